// SPDX-License-Identifier: MIT
// The number reader's own rules, which hold on every C library: the blanks,
// the sign, the two prefixes and nothing else, the 32-bit bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/number_reader.h"
#include "sem/wait_arguments.h"

namespace torvisk {
namespace {

TEST(NumberReader, DecimalAndPrefixedTable) {
  struct Case {
    std::string text;
    uint32_t decimal;   // ReadUnsignedDecimal
    size_t end;         // its end offset
    int32_t signed32;   // ReadSignedDecimal
    uint32_t prefixed;  // ReadTimeoutArgument
  };
  const Case cases[] = {
      {"42", 42, 2, 42, 42},
      {" \t\n\v\f\r7", 7, 7, 7, 7},
      // Only the six C-locale blanks: not NUL, not a non-breaking space.
      {std::string("\0" "5", 2), 0, 0, 0, 0},
      {"\xa0" "5", 0, 0, 0, 0},
      {"+9", 9, 2, 9, 9},
      {"-1", 4294967295u, 2, -1, 4294967295u},
      {"--1", 0, 0, 0, 0},
      {"- 1", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"-", 0, 0, 0, 0},
      {"12ms", 12, 2, 12, 12},
      // Prefixes: hex with a digit after the x, octal, and no binary.
      {"0x1F", 0, 1, 0, 31},
      {"0X1f", 0, 1, 0, 31},
      {"0x", 0, 1, 0, 0},
      {"0xg", 0, 1, 0, 0},
      {"010", 10, 3, 10, 8},
      {"08", 8, 2, 8, 0},
      {"0b101", 0, 1, 0, 0},
      {"0B1x\\\xfe", 0, 1, 0, 0},
      {"-0b1", 0, 2, 0, 0},
      {"1b1", 1, 1, 1, 1},
      {"-0x10", 0, 2, 0, 4294967280u},
      // The 32-bit bounds, and far beyond them.
      {"4294967295", 4294967295u, 10, INT32_MAX, 4294967295u},
      {"4294967296", 4294967295u, 10, INT32_MAX, 4294967295u},
      {"-4294967295", 1, 11, INT32_MIN, 1},
      {"-4294967296", 4294967295u, 11, INT32_MIN, 4294967295u},
      {"0xFFFFFFFF", 0, 1, 0, 4294967295u},
      {"0x100000000", 0, 1, 0, 4294967295u},
      {"037777777777", 4294967295u, 12, INT32_MAX, 4294967295u},
      {"2147483647", 2147483647u, 10, INT32_MAX, 2147483647u},
      {"2147483648", 2147483648u, 10, INT32_MAX, 2147483648u},
      {"-2147483648", 2147483648u, 11, INT32_MIN, 2147483648u},
      {"-2147483649", 2147483647u, 11, INT32_MIN, 2147483647u},
      {"99999999999999999999999999", 4294967295u, 26, INT32_MAX, 4294967295u},
      {"000000000000000000000000017", 17, 27, 17, 15},
  };
  for (const Case& c : cases) {
    size_t end = 99;
    EXPECT_EQ(ReadUnsignedDecimal(c.text, &end), c.decimal) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
    EXPECT_EQ(ReadSignedDecimal(c.text), c.signed32) << c.text;
    EXPECT_EQ(ReadTimeoutArgument(c.text), c.prefixed) << c.text;
  }
}

TEST(NumberReader, ReportsWhatItRead) {
  NumberRead read = ReadNumber("  -0x1Azz", NumberBase::kPrefixed);
  EXPECT_TRUE(read.digits);
  EXPECT_TRUE(read.negative);
  EXPECT_EQ(read.magnitude, 26u);
  EXPECT_EQ(read.end, 7u);

  read = ReadNumber("  -0x1Azz", NumberBase::kDecimal);
  EXPECT_TRUE(read.digits);
  EXPECT_EQ(read.magnitude, 0u);
  EXPECT_EQ(read.end, 4u);

  // The magnitude stops at 2^32 however long the digits run.
  read = ReadNumber(std::string(5000, '9'), NumberBase::kDecimal);
  EXPECT_EQ(read.magnitude, uint64_t{1} << 32);
  EXPECT_EQ(read.end, 5000u);

  read = ReadNumber("x1", NumberBase::kPrefixed);
  EXPECT_FALSE(read.digits);
  EXPECT_EQ(read.end, 0u);
}

TEST(ReadSignedDecimal, AsStrtolReads) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"80", 80},         {"80x", 80},       {" 25", 25},   {"\t\n-7", -7},
      {"+12", 12},        {"", 0},           {"abc", 0},    {"- 5", 0},
      {"2147483647", 2147483647},            {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},  {"-2147483648", INT32_MIN},
      {"-99999999999999", INT32_MIN},        {"0065536", 65536},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadSignedDecimal(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace torvisk
