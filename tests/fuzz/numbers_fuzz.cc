// SPDX-License-Identifier: MIT
// The number readers of the arguments against a model of their rules
// written out plainly, so that no C library's reading (a locale, a newer
// prefix) can move the reference.
#include <string>

#include "frame/number_reader.h"
#include "frame/text.h"
#include "fuzz_support.h"
#include "sem/wait_arguments.h"

namespace {

struct Model {
  bool digits = false;
  bool negative = false;
  std::string run;  // the digits read, in the base read
  unsigned base = 10;
  size_t end = 0;   // offset after the digits, 0 without digits
};

bool IsDigitOf(char c, unsigned base) {
  std::string all = "0123456789abcdef";
  std::string lower(1, c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  size_t at = all.find(lower);
  return at != std::string::npos && at < base;
}

unsigned ValueOf(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Blanks are exactly these six; one sign; with prefixes, "0x" or "0X" and
// a hex digit mean hex, another leading 0 octal; nothing else is a prefix.
Model Read(const std::string& text, bool prefixed) {
  Model m;
  size_t i = 0;
  while (i < text.size() && std::string(" \t\n\v\f\r").find(text[i]) != std::string::npos)
    ++i;
  if (i < text.size() && text[i] == '-') {
    m.negative = true;
    ++i;
  } else if (i < text.size() && text[i] == '+') {
    ++i;
  }
  if (prefixed && i < text.size() && text[i] == '0') {
    m.base = 8;
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        IsDigitOf(text[i + 2], 16)) {
      m.base = 16;
      i += 2;
    }
  }
  size_t first = i;
  while (i < text.size() && IsDigitOf(text[i], m.base)) m.run += text[i++];
  m.digits = i > first;
  m.end = m.digits ? i : 0;
  return m;
}

// The run's value when it is at most `limit`; otherwise false.
bool ValueAtMost(const Model& m, unsigned long long limit, unsigned long long* value) {
  unsigned long long v = 0;
  for (char c : m.run) {
    // v * base + digit > limit, asked without overflowing.
    if (v > (limit - ValueOf(c)) / m.base) return false;
    v = v * m.base + ValueOf(c);
  }
  *value = v;
  return true;
}

uint32_t Unsigned32(const Model& m) {
  if (!m.digits) return 0;
  unsigned long long v = 0;
  if (!ValueAtMost(m, 4294967295ull, &v)) return 4294967295u;
  uint32_t value = static_cast<uint32_t>(v);
  return m.negative ? static_cast<uint32_t>(4294967296ull - value) : value;
}

int32_t Signed32(const Model& m) {
  if (!m.digits) return 0;
  unsigned long long v = 0;
  if (m.negative) {
    if (!ValueAtMost(m, 2147483648ull, &v)) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<long long>(v));
  }
  if (!ValueAtMost(m, 2147483647ull, &v)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const Model decimal = Read(text, false);
  const Model prefixed = Read(text, true);

  size_t end = 0;
  uint32_t value = torvisk::ReadUnsignedDecimal(text, &end);
  FUZZ_CHECK(value == Unsigned32(decimal));
  FUZZ_CHECK(end == decimal.end);
  FUZZ_CHECK(torvisk::ReadUnsignedDecimal(text) == value);

  FUZZ_CHECK(torvisk::ReadTimeoutArgument(text) == Unsigned32(prefixed));
  FUZZ_CHECK(torvisk::ReadSignedDecimal(text) == Signed32(decimal));

  const torvisk::NumberRead read = torvisk::ReadNumber(text, torvisk::NumberBase::kPrefixed);
  FUZZ_CHECK(read.digits == prefixed.digits);
  FUZZ_CHECK(read.end == prefixed.end);
  FUZZ_CHECK(read.negative == prefixed.negative);

  // Digits only read as themselves.
  if (torvisk::IsAllDigits(text)) FUZZ_CHECK(end == text.size());
  return 0;
}
