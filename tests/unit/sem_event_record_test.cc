// SPDX-License-Identifier: MIT
// The package's record of an event semaphore over the real system
// services: open keeps the kind, post reports an event already posted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/os2_types.h"
#include "platform/sem/semaphores.h"
#include "sem/event_record.h"

namespace torvisk {
namespace {

TEST(EventRecord, OpenKeepsTheKindAndPostReportsAPostedEvent) {
  std::string name = "\\SEM32\\TVEVREC" + std::to_string(getpid());
  EventRecord plain, opened;
  ASSERT_EQ(plain.createOrOpen(name.c_str(), 0), 0);
  ASSERT_EQ(opened.createOrOpen(name.c_str(), DCE_AUTORESET | DCE_POSTONE), 0);
  EXPECT_STREQ(opened.nameText(), name.c_str());
  EXPECT_TRUE(plain.post());
  EXPECT_FALSE(opened.post()) << "already posted";
  EXPECT_EQ(DosWaitEventSem(opened.handle, 0), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(opened.handle, 0), NO_ERROR) << "still a plain event";
  uint32_t count = 0;
  EXPECT_EQ(DosQueryEventSem(plain.handle, &count), NO_ERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(plain.createOrOpen(name.c_str(), 0), kRefused) << "already open";
  EXPECT_TRUE(plain.close());
  EXPECT_FALSE(plain.isOpen());
  EXPECT_TRUE(plain.close());
  EXPECT_TRUE(opened.close());
  EventRecord bad;
  EXPECT_EQ(bad.createOrOpen("\\SEM32\\", 0), kRefused);
  EXPECT_EQ(bad.createOrOpen("\\SEM\\X", 0), kRefused);
  EXPECT_EQ(bad.nameText(), nullptr);
}

}  // namespace
}  // namespace torvisk
