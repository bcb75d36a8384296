// SPDX-License-Identifier: MIT
// Cutting message inserts to the room the message has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/insert_fit.h"

namespace torvisk {
namespace {

struct FitCase {
  const char* templ;
  std::vector<std::string> inserts;
  size_t room;
  std::vector<std::string> expected;
};

TEST(FittedInserts, CutsTheLongestToOneCommonLength) {
  const std::string a(30, 'a'), b(30, 'b'), c(5, 'c');
  const FitCase cases[] = {
      {"%1-%2", {a, c}, 100, {a, c}},                                  // fits: untouched
      {"%1-%2", {a, c}, 20, {std::string(11, 'a') + "...", c}},        // only the long one
      {"%1-%2", {a, b}, 21, {"aaaaaaa...", "bbbbbbb..."}},             // both, to 10 each
      {"%1%1.", {a}, 11, {"aa..."}},                                   // a marker used twice
      {"%1 %3", {a, b, c}, 20, {std::string(11, 'a') + "...", b, c}},  // %2 unused: kept
      {"%1 %5", {a}, 10, {"aaaa..."}},                                 // %5 has no insert: stays
      {"fixed text", {a}, 3, {a}},                                     // no marker: nothing cut
      {"0123456789%1", {a}, 5, {"..."}},                               // no room: the mark alone
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " room " + std::to_string(c.room));
    std::vector<const char*> pointers;
    for (const std::string& s : c.inserts) pointers.push_back(s.c_str());
    FittedInserts fitted(c.templ, pointers.data(), static_cast<uint32_t>(pointers.size()), c.room);
    std::vector<std::string> got(fitted.get(), fitted.get() + pointers.size());
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(fitted.cut(), got != c.inserts);
  }
}

TEST(FilledLength, CountsEveryMarkerThatHasAnInsert) {
  const size_t lengths[] = {4, 10};
  EXPECT_EQ(FilledLength("ERROR: %1 (System Error: %2)", lengths, 2), 7u + 4 + 16 + 10 + 1);
  EXPECT_EQ(FilledLength("%1%1%3", lengths, 2), 4u + 4 + 2);
  EXPECT_EQ(FilledLength("100%", lengths, 2), 4u);
}

}  // namespace
}  // namespace torvisk
