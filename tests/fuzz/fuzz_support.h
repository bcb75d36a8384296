// SPDX-License-Identifier: MIT
// Helpers shared by the harnesses: a check that always aborts (the fuzzer
// reports the input), and a reader that splits one input into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t left() const { return size_ - at_; }

  // One byte, 0 when the input is used up.
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  uint32_t u32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | byte();
    return value;
  }

  // A part of at most `max` bytes, its length taken from the next byte.
  std::string_view part(size_t max = 255) {
    size_t n = byte();
    if (n > max) n = max;
    if (n > left()) n = left();
    std::string_view out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

  // Everything not yet read.
  std::string_view rest() {
    std::string_view out(reinterpret_cast<const char*>(data_ + at_), left());
    at_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz
