// SPDX-License-Identifier: MIT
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

// One file for the whole run, rewritten for each input. It is removed at
// once and reached through its descriptor, so that nothing is left behind
// however the run ends.
int ScratchFd() {
  static const int fd = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/torvisk-fuzz-XXXXXX";
    int made = mkstemp(pattern.data());
    FUZZ_CHECK(made >= 0);
    unlink(pattern.c_str());
    return made;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t start = input.u32();
  std::string_view bytes = input.rest();

  const int fd = ScratchFd();
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  uint32_t sum = 0;
  FUZZ_CHECK(torvisk::ChecksumOfFile(path.c_str(), torvisk::ReadMode::kBinary, start,
                                     &sum) == 0);
  FUZZ_CHECK(sum == BinarySum(start, bytes));
  FUZZ_CHECK(torvisk::ChecksumOfFile(path.c_str(), torvisk::ReadMode::kText, start,
                                     &sum) == 0);
  FUZZ_CHECK(sum == TextSum(start, bytes));
  return 0;
}
