// ChecksumFile's reading: a file of any bytes sums, in binary mode, to the
// plain sum of its bytes and, in text mode, to the sum of the bytes the
// text-mode rules deliver (CR LF as LF, a Ctrl-Z at the very end dropped).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "util/file_checksum.h"

namespace {

uint32_t TextSum(uint32_t sum, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (bytes[i] == '\x1a' && i + 1 == bytes.size()) continue;
    sum += static_cast<unsigned char>(bytes[i]);
  }
  return sum;
}

uint32_t BinarySum(uint32_t sum, std::string_view bytes) {
  for (unsigned char c : bytes) sum += c;
  return sum;
}

// One file for the whole run, rewritten for each input.
const std::string& ScratchFile() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/torvisk-fuzz-XXXXXX";
    int fd = mkstemp(pattern.data());
    FUZZ_CHECK(fd >= 0);
    close(fd);
    return pattern;
  }();
  return path;
}

void RemoveScratchFile() { unlink(ScratchFile().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = std::atexit(RemoveScratchFile) == 0;
  FUZZ_CHECK(registered);
  fuzz::Input input(data, size);
  const uint32_t start = input.u32();
  std::string_view bytes = input.rest();

  FILE* file = std::fopen(ScratchFile().c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  FUZZ_CHECK(std::fclose(file) == 0);

  uint32_t sum = 0;
  FUZZ_CHECK(torvisk::ChecksumOfFile(ScratchFile().c_str(), torvisk::ReadMode::kBinary, start,
                                     &sum) == 0);
  FUZZ_CHECK(sum == BinarySum(start, bytes));
  FUZZ_CHECK(torvisk::ChecksumOfFile(ScratchFile().c_str(), torvisk::ReadMode::kText, start,
                                     &sum) == 0);
  FUZZ_CHECK(sum == TextSum(start, bytes));
  return 0;
}
