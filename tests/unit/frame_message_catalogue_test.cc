// SPDX-License-Identifier: MIT
// The built-in catalogue's bundles, the message reader and insertion.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "frame/message_catalogue.h"
#include "frame/report_error.h"
#include "platform/modules/modules.h"
#include "platform/modules/resource_table.h"

namespace {

// Checks the message texts from storage to finished message. The first tests walk the raw string
// bundles of the built-in resource table, the next ones read single messages by number through
// LoadMessageString, and the last ones fill markers with DosInsertMessage. Messages sit sixteen to
// a bundle, so message id lives in bundle id / 16 + 1: message 112 is entry 0 of bundle 8. Bundle
// numbers and message numbers in the tests must agree with that rule.
TEST(BuiltinCatalogue, HoldsExactlyTheExpectedBundles) {
  std::set<uint32_t> expected = {1, 2, 7, 8, 9, 10, 11, 12, 19, 20, 21, 22, 23, 24, 63, 64, 65, 66, 69, 70, 71};
  std::set<uint32_t> found;
  // Asking for every id from 0 to 299 makes an extra bundle fail the test as well as a lacking
  // one.
  for (uint32_t id = 0; id < 300; ++id) {
    const void* bytes = nullptr;
    uint32_t size = 0;
    if (DosGetResource(DosOwnModule(), RT_STRING, id, &bytes, &size) == NO_ERROR) {
      found.insert(id);
      DosFreeResource(bytes);
    }
  }
  EXPECT_EQ(found, expected);
}

TEST(BuiltinCatalogue, BundlesAreCodePageThenSixteenEntries) {
  for (uint32_t i = 0; i < torvisk_builtin_resource_table.count; ++i) {
    const TorviskResource& bundle = torvisk_builtin_resource_table.entries[i];
    ASSERT_EQ(bundle.type, RT_STRING);
    ASSERT_GE(bundle.size, 2u);
    // The code page is stored low byte first: 0x52, 0x03 gives 0x0352, which is 850.
    EXPECT_EQ(bundle.bytes[0] | bundle.bytes[1] << 8, 850) << "bundle " << bundle.id;
    uint32_t pos = 2;
    for (int entry = 0; entry < 16; ++entry) {
      ASSERT_LT(pos, bundle.size) << "bundle " << bundle.id << " entry " << entry;
      // An entry is a length byte, the text and a NUL. The length counts the NUL but not itself,
      // so an empty entry is the two bytes 1, 0.
      uint32_t length = bundle.bytes[pos];
      ASSERT_GE(length, 1u);  // the NUL is counted
      ASSERT_LE(pos + length, bundle.size - 1 + 1);
      EXPECT_EQ(bundle.bytes[pos + length], 0) << "bundle " << bundle.id << " entry " << entry;
      uint32_t id = (bundle.id - 1) * 16 + static_cast<uint32_t>(entry);
      // Odd ids continue the even id before them and are expected empty. Id 1 is exempt because it
      // holds a text of its own.
      if (id % 2 == 1 && id > 2) {
        EXPECT_EQ(length, 1u) << "continuation " << id << " is empty";
      }
      pos += 1 + length;
    }
    // Ending exactly at the size rules out trailing bytes after the sixteenth entry.
    EXPECT_EQ(pos, bundle.size) << "bundle " << bundle.id << " has exactly 16 entries";
  }
}

TEST(BuiltinCatalogue, MissingBundleIsNotFound) {
  const void* bytes = nullptr;
  EXPECT_NE(DosGetResource(DosOwnModule(), RT_STRING, 3, &bytes), NO_ERROR);
  EXPECT_EQ(bytes, nullptr);
}

TEST(LoadMessageString, ReadsTextsByteForByte) {
  struct Case {
    uint32_t id;
    const char* text;
  } cases[] = {
      {1, "ERROR: %1"},
      {2, "ERROR: %1 (System Error: %2)"},
      {10, "SEM0010E: Bad handle %2 passed in to %1."},
      {112, "SEM0112E: Invalid 32-bit mutex semaphore name.  Names must start with \"\\SEM32\\\"."},
      {184, "SEM0184E: Unknown error creating mutex sempahore."},
      {1112, "SEM1112E: Argument 4 of %1 must be a 'T' (for text mode) or a 'B' (for binary mode, default).  \"%2\" is unrecognized."},
      {1122, "SEM1122E: Unknown error setting size to %1 rows, %2 columns."},
      {11, ""},
  };
  for (const Case& c : cases) {
    char buffer[512];
    // The size goes in as the buffer's capacity and comes back as the bytes used with the NUL, so
    // it is set again for each case: "ERROR: %1" gives 10.
    uint32_t size = sizeof buffer;
    ASSERT_EQ(torvisk::LoadMessageString(c.id, buffer, &size), NO_ERROR) << c.id;
    EXPECT_STREQ(buffer, c.text) << c.id;
    EXPECT_EQ(size, std::string(c.text).size() + 1) << c.id;
  }
}

TEST(LoadMessageString, CutsToTheBuffer) {
  char buffer[8];
  uint32_t size = sizeof buffer;
  // Eight bytes hold seven characters and the NUL, and the cut still counts as success.
  ASSERT_EQ(torvisk::LoadMessageString(10, buffer, &size), NO_ERROR);
  EXPECT_STREQ(buffer, "SEM0010");
  EXPECT_EQ(size, 8u);
}

TEST(LoadMessageString, MissingBundlePrintsAndReturnsTheCode) {
  char buffer[64];
  uint32_t size = sizeof buffer;
  testing::internal::CaptureStdout();
  // Message 40 falls in bundle 3 (40 / 16 + 1), which the catalogue does not have.
  uint32_t rc = torvisk::LoadMessageString(40, buffer, &size);  // bundle 3
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(rc, NO_ERROR);
  EXPECT_EQ(out, "GetResource failed: rc = " + std::to_string(rc) + "\n");
}

// Returns the filled text, or "<failed>" for any error code. The template length passed includes
// its NUL, while the length that comes back does not. The size must not exceed the 2048 bytes of
// the local buffer.
std::string Insert(const std::string& templ, std::initializer_list<const char*> inserts,
                   uint32_t size = 1024, uint32_t* rc = nullptr) {
  char buffer[2048];
  uint32_t length = 0;
  uint32_t result = DosInsertMessage(inserts.begin(), static_cast<uint32_t>(inserts.size()),
                                     templ.c_str(), static_cast<uint32_t>(templ.size() + 1),
                                     buffer, size, &length);
  if (rc) *rc = result;
  return result == NO_ERROR ? std::string(buffer, length) : std::string("<failed>");
}

TEST(InsertMessage, ReplacesMarkersInOrder) {
  struct Case {
    std::string templ;
    std::initializer_list<const char*> inserts;
    std::string expected;
  } cases[] = {
      {"Bad handle %2 passed in to %1.", {"F", "SPx"}, "Bad handle SPx passed in to F."},
      {"%1%1%2", {"a", "b"}, "aab"},
      {"no markers", {"a"}, "no markers"},
      {"%3 stays", {"a", "b"}, "%3 stays"},
      {"%0 and %% and %", {"a"}, "%0 and %% and %"},
      {"%9", {"1", "2", "3", "4", "5", "6", "7", "8", "nine"}, "nine"},
      {"%1", {""}, ""},
      {"%1x", {"%2"}, "%2x"},  // an insert is not searched for markers
  };
  for (const Case& c : cases) EXPECT_EQ(Insert(c.templ, c.inserts), c.expected) << c.templ;
}

TEST(InsertMessage, RefusesTooManyInsertsAndTooLongResults) {
  uint32_t rc = 0;
  // Ten inserts are one more than the digits 1 to 9 can name.
  Insert("%1", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 1024, &rc);
  EXPECT_EQ(rc, ERROR_MR_INV_IVCOUNT);
  std::string big(1100, 'x');
  Insert("%1", {big.c_str()}, 1024, &rc);
  EXPECT_EQ(rc, ERROR_MR_MSG_TOO_LONG);
  Insert("12345678", {}, 8, &rc);  // no room for the NUL
  EXPECT_EQ(rc, ERROR_MR_MSG_TOO_LONG);
  EXPECT_EQ(Insert("1234567", {}, 8, &rc), "1234567");
}

}  // namespace
