// SPDX-License-Identifier: MIT
// Semaphore name forms, handle texts, timeout texts and event options.
#include <gtest/gtest.h>

#include "platform/os2_types.h"
#include "sem/event_record.h"
#include "sem/handle_strings.h"
#include "sem/name_rules.h"
#include "sem/wait_arguments.h"

namespace torvisk {
namespace {

// Runs literal tables through the parsing rules, one loop per table, and streams the input text
// into the message so that a failure names its row. Each name goes through both the 32-bit and the
// 16-bit rule, since a name valid for one must be refused by the other. The handle, timeout and
// keyword tables fix what malformed text yields.
TEST(NameRules, TableOfNames) {
  struct Case {
    const char* name;
    bool sem32;
    bool sem16;
  };
  const Case cases[] = {
      {"\\SEM32\\X", true, false},        {"\\sem32\\Jobs\\Q1", true, false},
      {"/SEM32/X", true, false},          {"/sEm32/a/b", true, false},
      {"\\SEM32\\", false, false},        {"\\SEM32\\X\\", false, false},
      {"\\SEM32\\A/B", false, false},     {"\\SEM32/X", false, false},
      {"SEM32\\X", false, false},         {"\\SEM\\X", false, true},
      {"/sem/X", false, true},            {"\\SEM\\X\\", false, true},
      {"\\SEM\\", false, false},          {"\\SEM\\A/B", false, false},
      {"/SEM\\X", false, false},          {"\\SEX32\\X", false, false},
      {"", false, false},                 {"\\", false, false},
      {"\\SEM32X\\Y", false, false},      {"\\SEM16\\X", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FollowsSem32NameRule(c.name), c.sem32) << c.name;
    EXPECT_EQ(FollowsSem16NameRule(c.name), c.sem16) << c.name;
  }
  EXPECT_FALSE(FollowsSem32NameRule(nullptr));
  EXPECT_FALSE(FollowsSem16NameRule(nullptr));
}

TEST(HandleStrings, FormatPadsToEightDigits) {
  EXPECT_EQ(MutexHandleString(0), "SP00000000");
  EXPECT_EQ(EventHandleString(12), "EV00000012");
  // Eight digits is a minimum width: a longer number is written out in full, not cut.
  EXPECT_EQ(MutexHandleString(123456789), "SP123456789");
  EXPECT_EQ(EventHandleString(4294967295u), "EV4294967295");
}

TEST(HandleStrings, ParseTableOfTexts) {
  struct Case {
    const char* text;
    bool accepted;
    uint32_t number;
  };
  // The prefix must match in exact case. After it, text without a number counts as 0, as in "SP"
  // and "SPX", but anything left over after digits is refused, as in "SP3 " and "SP00000003X". A
  // minus sign wraps and too large a number stops at 4294967295.
  const Case cases[] = {
      {"SP00000003", true, 3}, {"SP3", true, 3},          {"SP 3", true, 3},
      {"SP", true, 0},         {"SPX", true, 0},          {"SP+7", true, 7},
      {"SP-1", true, 4294967295u}, {"SP99999999999", true, 4294967295u},
      {"sp00000003", false, 0}, {"Sp3", false, 0},        {"SP00000003X", false, 0},
      {"SP3 ", false, 0},      {"EV00000003", false, 0},  {"S", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at a number no row expects, so the accepted rows with result 0 prove that it was
    // written.
    uint32_t number = 12345;
    EXPECT_EQ(ParseHandleNumber(c.text, "SP", &number), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(number, c.number) << c.text;
    }
  }
  uint32_t number = 0;
  EXPECT_TRUE(ParseHandleNumber("EV12", "EV", &number));
  EXPECT_EQ(number, 12u);
  EXPECT_FALSE(ParseHandleNumber("SP12", "EV", &number));
}

TEST(WaitArguments, TimeoutReadsAsStrtoulBaseZero) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // A leading 0 means octal, so "010" is 8 and "08" stops after the 0. Where unsigned long has 64
  // bits, neither plain truncation nor plain clamping fits the table: 4294967296 must become
  // 4294967295, not 0, while "-0x10" must wrap to 4294967280, not clamp.
  const Case cases[] = {
      {"500", 500},       {"  42", 42},         {"+9", 9},          {"0x10", 16},
      {"0X1f", 31},       {"010", 8},           {"08", 0},          {"0", 0},
      {"", 0},            {"abc", 0},           {"12ms", 12},       {"0x", 0},
      {"0xg", 0},         {"-1", 4294967295u},  {"-0x10", 4294967280u},
      {"4294967295", 4294967295u}, {"4294967296", 4294967295u},
      {"99999999999999999999999", 4294967295u},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadTimeoutArgument(c.text), c.value) << c.text;
}

TEST(EventKeywords, SubstringsInAnyCase) {
  struct Case {
    const char* text;
    uint32_t flags;
  };
  // A keyword counts wherever it occurs, even inside a longer word, but it must be unbroken: "POST
  // ONE" sets nothing.
  const Case cases[] = {
      {"", 0},
      {"postone", DCE_POSTONE},
      {"AutoReset", DCE_AUTORESET},
      {"POSTONE AUTORESET", DCE_POSTONE | DCE_AUTORESET},
      {"xautoresetpostonex", DCE_POSTONE | DCE_AUTORESET},
      {"XPOSTONEX", DCE_POSTONE},
      {"POST ONE", 0},
      {"shared", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseEventKeywords(c.text), c.flags) << c.text;
}

}  // namespace
}  // namespace torvisk
