// SPDX-License-Identifier: MIT
#include "catalogue_source.h"

#include <string>

namespace msgc {
namespace {

// The entry's length byte counts the NUL too, so 254 + 1 = 255 is the most it can hold.
constexpr size_t kMaxText = 254;
constexpr int kEntriesPerBundle = 16;

// Cuts a UTF-8 text at or before `limit` bytes without splitting a character.
size_t CutPoint(const std::string& text, size_t limit) {
  // `text` must be longer than `limit`, since the byte at the cut is looked at. While that byte is
  // a continuation byte the cut moves back: a three-byte character starting at 253 moves it from
  // 254 to 253.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

bool Refuse(SourceError* error, int line, const char* what) {
  error->line = line;
  error->what = what;
  return false;
}

}  // namespace

bool CompileCatalogue(std::istream& in, Bundles* bundles, SourceError* error) {
  unsigned codePage = 850;
  std::map<unsigned, std::string> strings;
  // Keeps the source line of each id, for errors found only after the whole source has been read.
  std::map<unsigned, int> lineOf;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("codepage ", 0) == 0) {
      // One decimal number with blanks around it, read once it is known to be one.
      size_t first = line.find_first_not_of(' ', 9);
      std::string number;
      if (first != std::string::npos)
        number = line.substr(first, line.find_last_not_of(' ') + 1 - first);
      // std::stoul throws on text without digits, so the digits are checked first.
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return Refuse(error, lineNo, "expected a code page number");
      // The length test comes first and keeps std::stoul in range; leading zeros count towards the
      // nine digits. The upper bound is what the two bytes in the bundle can hold.
      if (number.size() > 9 || std::stoul(number) > 0xFFFF)
        return Refuse(error, lineNo, "code page out of range");
      // The last such line decides for all bundles, also for strings given before it.
      codePage = static_cast<unsigned>(std::stoul(number));
      continue;
    }
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9) return Refuse(error, lineNo, "expected an id");
    unsigned id = static_cast<unsigned>(std::stoul(line.substr(0, digits)));
    std::string text;
    // An id alone on its line gives an empty string. Just one blank is dropped, so further blanks
    // belong to the text.
    if (digits < line.size()) {
      if (line[digits] != ' ') return Refuse(error, lineNo, "expected one blank after the id");
      text = line.substr(digits + 1);
    }
    if (text.find('\0') != std::string::npos) return Refuse(error, lineNo, "NUL in text");
    if (strings.count(id)) return Refuse(error, lineNo, "id given twice");
    strings[id] = text;
    lineOf[id] = lineNo;
  }

  // Long messages continue in the odd id behind them.
  for (auto it = strings.begin(); it != strings.end(); ++it) {
    // Inserting into a std::map keeps `it` valid. The new odd id is visited next and passes here,
    // as its text is within the limit.
    if (it->second.size() <= kMaxText) continue;
    if (it->first % 2 != 0 || strings.count(it->first + 1))
      return Refuse(error, lineOf[it->first], "text longer than 254 bytes");
    size_t cut = CutPoint(it->second, kMaxText);
    std::string rest = it->second.substr(cut);
    it->second.resize(cut);
    if (rest.size() > kMaxText) return Refuse(error, lineOf[it->first], "text longer than 508 bytes");
    strings[it->first + 1] = rest;
  }

  // The output is touched only once the source is accepted; after a refusal it still holds what it
  // held before.
  bundles->clear();
  // Indexing alone creates the bundle: ids 0 to 15 give bundle 1, id 16 gives bundle 2. An even id
  // and its continuation always share one.
  for (const auto& [id, text] : strings) (*bundles)[id / kEntriesPerBundle + 1];
  for (auto& [number, bytes] : *bundles) {
    bytes.push_back(static_cast<unsigned char>(codePage & 0xFF));
    bytes.push_back(static_cast<unsigned char>(codePage >> 8));
    for (int entry = 0; entry < kEntriesPerBundle; ++entry) {
      // The reverse of the division above: bundle 2, entry 3 is id 19.
      unsigned id = (number - 1) * kEntriesPerBundle + static_cast<unsigned>(entry);
      auto it = strings.find(id);
      std::string text = it == strings.end() ? std::string() : it->second;
      bytes.push_back(static_cast<unsigned char>(text.size() + 1));
      bytes.insert(bytes.end(), text.begin(), text.end());
      bytes.push_back(0);
    }
  }
  return true;
}

}  // namespace msgc
