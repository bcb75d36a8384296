// SPDX-License-Identifier: MIT
// The package's additive checksum: bytes summed modulo 2^32, then masked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvisk {

// Adds every byte (as 0..255) to the sum, wrapping modulo 2^32.
uint32_t AddBytes(uint32_t sum, const unsigned char* data, size_t size);

// The same sum without vector instructions: what AddBytes does on machines
// without SSE2.
uint32_t AddBytesPortable(uint32_t sum, const unsigned char* data, size_t size);

// Keeps the low `bits` bits (1..32) of the sum.
constexpr uint32_t MaskSum(uint32_t sum, uint32_t bits) {
  return bits >= 32 ? sum : sum & ((uint32_t{1} << bits) - 1);
}

}  // namespace torvisk
