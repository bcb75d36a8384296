// SPDX-License-Identifier: MIT
// The item texts of a browser request at the edge of their buffer, and the
// process type switch around an exchange.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/process/info_blocks.h"
#include "util/netscape_request.h"
#include "util/process_type_guard.h"

namespace torvisk {
namespace {

// Formats into `size` bytes of a larger buffer and checks nothing beyond
// them was touched.
bool FormatGuarded(const NetscapeRequest& request, bool openUrl, size_t size, std::string* text) {
  // The 16 '#' bytes behind `size` act as a fence: the formatter is told only `size`, so a write
  // past it changes the fence and fails the expectation below.
  std::string buffer(size + 16, '#');
  bool ok = openUrl ? request.FormatOpenUrlItem(&buffer[0], size)
                    : request.FormatActivateItem(&buffer[0], size);
  EXPECT_EQ(buffer.substr(size), std::string(16, '#')) << "wrote past the buffer";
  *text = buffer.c_str();
  // The text was read up to its first NUL, so a refused item compares equal to "" only if the
  // formatter put a NUL in byte 0.
  return ok;
}

TEST(NetscapeRequest, ItemTextsOfTheWindowChoice) {
  std::string text;
  NetscapeRequest fresh("http://a/", 1);
  ASSERT_TRUE(FormatGuarded(fresh, true, kDdeItemBufferSize, &text));
  EXPECT_EQ(text, "http://a/,,0x0,0x0,,,");
  ASSERT_TRUE(FormatGuarded(fresh, false, kDdeItemBufferSize, &text));
  EXPECT_EQ(text, "0x0,0x0");
  NetscapeRequest front("http://a/", 0);
  ASSERT_TRUE(FormatGuarded(front, true, kDdeItemBufferSize, &text));
  EXPECT_EQ(text, "http://a/,,0xFFFFFFFF,0x0,,,");
  ASSERT_TRUE(FormatGuarded(front, false, kDdeItemBufferSize, &text));
  EXPECT_EQ(text, "0xFFFFFFFF,0x0");
}

TEST(NetscapeRequest, AUrlTooLongForTheBufferIsRefusedNotCut) {
  struct {
    size_t urlLength;
    int newWindow;
    // The largest length that fits leaves room for the fields and the NUL: 987 + 12 for
    // ",,0x0,0x0,,," + 1 = 1000, and 980 + 19 for ",,0xFFFFFFFF,0x0,,," + 1 = 1000.
    bool fits;
  } cases[] = {{987, 1, true}, {988, 1, false}, {980, 0, true}, {981, 0, false}, {5000, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.urlLength) + (c.newWindow ? " NEW" : " OLD"));
    const std::string url(c.urlLength, 'u');
    NetscapeRequest request(url.c_str(), c.newWindow);
    std::string text;
    EXPECT_EQ(FormatGuarded(request, true, kDdeItemBufferSize, &text), c.fits);
    if (c.fits) {
      EXPECT_EQ(text.size(), kDdeItemBufferSize - 1);
    } else {
      EXPECT_EQ(text, "");
    }
  }
  std::string text;
  NetscapeRequest tiny("x", 1);
  EXPECT_FALSE(FormatGuarded(tiny, false, 7, &text));  // "0x0,0x0" needs 8
  EXPECT_TRUE(FormatGuarded(tiny, false, 8, &text));
}

// Asks for the process block anew on each call, so a test sees the type as it is at that moment.
uint32_t ProcessType() {
  PIB* pib = nullptr;
  DosGetInfoBlocks(nullptr, &pib);
  return pib->pib_ultype;
}

TEST(ProcessTypeGuard, MakesTheProcessADesktopOneForItsLifeOnly) {
  const uint32_t before = ProcessType();
  // Were the type already the desktop one, the checks below could not tell a working guard from
  // one that does nothing.
  ASSERT_NE(before, ProcessTypeGuard::kDesktopProcessType);
  {
    ProcessTypeGuard guard;
    EXPECT_EQ(ProcessType(), 3u);
  }
  EXPECT_EQ(ProcessType(), before);
  try {
    ProcessTypeGuard guard;
    // Unwinding destroys the guard before the handler is entered, so the last check covers an exit
    // by exception.
    throw std::runtime_error("leaving early");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ProcessType(), before);
}

TEST(ProcessTypeGuard, OverlappingGuardsRestoreTheTypeOnlyWhenTheLastEnds) {
  const uint32_t before = ProcessType();
  // Held by pointer so that the first can end before the second, which nested scopes would not
  // allow. Guards that each put back the type they found would fail here: the first would restore
  // it too early, the second would leave 3 behind.
  auto first = std::make_unique<ProcessTypeGuard>();
  auto second = std::make_unique<ProcessTypeGuard>();
  first.reset();  // the first exchange ends while the second still runs
  EXPECT_EQ(ProcessType(), 3u);
  second.reset();
  EXPECT_EQ(ProcessType(), before);
}

}  // namespace
}  // namespace torvisk
