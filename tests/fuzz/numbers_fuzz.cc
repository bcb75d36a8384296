// The number readers of the arguments, against the C library's own
// strtoul and strtol, with the original's 32-bit unsigned long.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "frame/text.h"
#include "fuzz_support.h"
#include "sem/wait_arguments.h"
#include "util/signed_decimal.h"

namespace {

struct Read32 {
  bool digits;
  uint32_t value;
  size_t end;  // offset after the digits
};

// What a 32-bit strtoul reads: the magnitude in 64 bits (a larger one is
// out of range anyway), then the sign applied modulo 2^32.
Read32 Strtoul32(const std::string& text, int base) {
  std::string unsigned_text = text;
  size_t i = 0;
  while (i < unsigned_text.size() && unsigned_text[i] != '\0' &&
         std::strchr(" \t\n\v\f\r", unsigned_text[i]) != nullptr)
    ++i;
  bool negative = i < unsigned_text.size() && unsigned_text[i] == '-';
  if (negative) unsigned_text[i] = '+';
  const char* begin = unsigned_text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long magnitude = std::strtoul(begin, &end, base);
  bool range = errno == ERANGE;
  Read32 out{end != begin, 0, static_cast<size_t>(end - begin)};
  if (!out.digits) {
    out.end = 0;
    return out;
  }
  if (range || magnitude > 0xFFFFFFFFul) out.value = 0xFFFFFFFFu;
  else out.value = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
  return out;
}

int32_t Strtol32(const std::string& text) {
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  size_t end = 0;
  uint32_t value = torvisk::ReadUnsignedDecimal(text, &end);
  Read32 decimal = Strtoul32(text, 10);
  FUZZ_CHECK(value == decimal.value);
  FUZZ_CHECK(end == decimal.end);
  FUZZ_CHECK(torvisk::ReadUnsignedDecimal(text) == value);

  FUZZ_CHECK(torvisk::ReadTimeoutArgument(text) == Strtoul32(text, 0).value);
  FUZZ_CHECK(torvisk::ReadSignedDecimal(text) == Strtol32(text));

  // Digits only read as themselves.
  if (torvisk::IsAllDigits(text)) FUZZ_CHECK(end == text.size());
  return 0;
}
