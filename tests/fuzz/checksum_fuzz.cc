// SPDX-License-Identifier: MIT
// The byte sums, vector and portable, against a plain loop: any length,
// any alignment, any start value, and the mask of every bit count.
#include <memory>

#include "fuzz_support.h"
#include "util/checksum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t start = input.u32();
  const size_t offset = input.byte() % 16;
  const uint32_t bits = input.byte() % 33;
  std::string_view bytes = input.rest();

  // The bytes at the chosen misalignment, in a block of exactly that size.
  std::unique_ptr<unsigned char[]> block(new unsigned char[offset + bytes.size()]);
  std::memcpy(block.get() + offset, bytes.data(), bytes.size());
  const unsigned char* p = block.get() + offset;

  uint32_t expected = start;
  for (size_t i = 0; i < bytes.size(); ++i) expected += p[i];
  FUZZ_CHECK(torvisk::AddBytes(start, p, bytes.size()) == expected);
  FUZZ_CHECK(torvisk::AddBytesPortable(start, p, bytes.size()) == expected);
  // A sum carried across two pieces is the sum of the whole.
  const size_t half = bytes.size() / 2;
  FUZZ_CHECK(torvisk::AddBytes(torvisk::AddBytes(start, p, half), p + half, bytes.size() - half) ==
             expected);

  if (bits >= 1) {
    uint64_t modulus = uint64_t{1} << bits;
    FUZZ_CHECK(torvisk::MaskSum(expected, bits) == static_cast<uint32_t>(expected % modulus));
  }
  return 0;
}
