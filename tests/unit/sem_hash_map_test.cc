// SPDX-License-Identifier: MIT
// The chained hash map: chains, replacement, removal, deleter calls and
// the walk order (buckets ascending, each chain newest first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sem/hash_map.h"

namespace torvisk {
namespace {

// Checks the map through two observations: the order in which an iterator visits keys, and the
// list of values handed to the deleter. KeyMap passes RecordDeleted to the map by default, and
// that function appends to this shared vector. The fixture empties it before each test, since maps
// destroyed at the end of an earlier test have added their values too.
std::vector<int> deleted;
void RecordDeleted(int value) { deleted.push_back(value); }

class KeyMap : public HashMap<uint32_t, int> {
 public:
  explicit KeyMap(uint32_t buckets, ValueDeleter deleter = RecordDeleted)
      : HashMap(buckets, deleter) {}
  // The key is its own hash, so a test can choose the bucket: with 30 buckets, keys 0 and 30 both
  // land in bucket 0 and key 33 in bucket 3.
  uint32_t hash(const uint32_t& key) const override { return key; }
};

std::vector<uint32_t> WalkKeys(const KeyMap& map) {
  std::vector<uint32_t> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

class HashMapTest : public ::testing::Test {
 protected:
  void SetUp() override { deleted.clear(); }
};

TEST_F(HashMapTest, KeysSharingABucketAreFoundAndWalkedNewestFirst) {
  KeyMap map(30);
  map.insertOrReplace(0, 100);
  map.insertOrReplace(1, 101);
  map.insertOrReplace(30, 130);
  // Starts at a value that is no bucket of this map, so the check for 0 proves that find wrote it.
  uint32_t bucket = 99;
  ASSERT_NE(map.find(30, &bucket), nullptr);
  EXPECT_EQ(bucket, 0u);
  EXPECT_EQ(map.find(0)->value, 100);
  EXPECT_EQ(map.find(30)->value, 130);
  EXPECT_EQ(map.find(2), nullptr);
  // Bucket 0 holds 30 in front of 0 because 30 was inserted later; key 1 follows from bucket 1.
  EXPECT_EQ(WalkKeys(map), (std::vector<uint32_t>{30, 0, 1}));
}

TEST_F(HashMapTest, ReplacingDisposesOfTheOldValueOnlyWhenItDiffers) {
  KeyMap map(30);
  int* stored = map.insertOrReplace(5, 1);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, 1);
  // Storing the equal value again must not call the deleter: for values that are pointers, it
  // would destroy the object the map still holds.
  map.insertOrReplace(5, 1);
  EXPECT_TRUE(deleted.empty());
  map.insertOrReplace(5, 2);
  EXPECT_EQ(deleted, std::vector<int>{1});
  EXPECT_EQ(map.find(5)->value, 2);
  EXPECT_EQ(WalkKeys(map), std::vector<uint32_t>{5}) << "no second node for one key";
}

TEST_F(HashMapTest, AThirtyFirstKeyJoinsAnOccupiedChain) {
  KeyMap map(30);
  for (uint32_t k = 0; k <= 30; ++k) ASSERT_NE(map.insertOrReplace(k, static_cast<int>(k)), nullptr);
  for (uint32_t k = 0; k <= 30; ++k) {
    ASSERT_NE(map.find(k), nullptr) << k;
    EXPECT_EQ(map.find(k)->value, static_cast<int>(k));
  }
  // Key 30 wraps to bucket 0 and goes in front of key 0. The other buckets hold one key each, so
  // the walk continues with 1 to 29.
  std::vector<uint32_t> expected{30, 0};
  for (uint32_t k = 1; k < 30; ++k) expected.push_back(k);
  EXPECT_EQ(WalkKeys(map), expected);
}

TEST_F(HashMapTest, RemovingAnAbsentKeyOrTwiceChangesNothing) {
  KeyMap map(30);
  map.insertOrReplace(7, 70);
  map.remove(8);
  EXPECT_TRUE(deleted.empty());
  map.remove(7);
  EXPECT_EQ(deleted, std::vector<int>{70});
  map.remove(7);
  EXPECT_EQ(deleted, std::vector<int>{70});
  EXPECT_TRUE(map.empty());
}

TEST_F(HashMapTest, RemovingFromAChainKeepsTheRestInOrder) {
  struct Case {
    uint32_t removed;
    std::vector<uint32_t> left;
  };
  // Chain of bucket 3, newest first: 63, 33, 3.
  const Case cases[] = {{33, {63, 3}}, {63, {33, 3}}, {3, {63, 33}}};
  for (const Case& c : cases) {
    KeyMap map(30);
    for (uint32_t k : {3u, 33u, 63u}) map.insertOrReplace(k, static_cast<int>(k));
    map.remove(c.removed);
    EXPECT_EQ(WalkKeys(map), c.left) << "removed " << c.removed;
    EXPECT_EQ(map.find(c.removed), nullptr);
  }
}

TEST_F(HashMapTest, EmptyMapWalkEndsAtOnce) {
  KeyMap map(30);
  EXPECT_TRUE(map.begin() == map.end());
  EXPECT_TRUE(map.empty());
  // Puts the key in the last bucket, so begin has to skip 29 empty ones and the first step must
  // recognise the end.
  map.insertOrReplace(29, 1);
  EXPECT_FALSE(map.empty());
  auto it = map.begin();
  EXPECT_EQ(it.key(), 29u);
  ++it;
  EXPECT_TRUE(it == map.end());
  ++it;  // advancing at the end stays at the end
  EXPECT_TRUE(it == map.end());
}

TEST_F(HashMapTest, DestructionDisposesOfEveryValueInWalkOrder) {
  {
    // The inner scope makes the destructor run before the recorded values are compared.
    KeyMap map(30);
    for (uint32_t k : {0u, 1u, 30u, 31u, 2u}) map.insertOrReplace(k, static_cast<int>(k));
  }
  // Bucket 0 gives 30 then 0, bucket 1 gives 31 then 1, bucket 2 gives 2. Values equal keys here,
  // so this is also the key order.
  EXPECT_EQ(deleted, (std::vector<int>{30, 0, 31, 1, 2}));
}

TEST_F(HashMapTest, WithoutADeleterValuesAreLeftAlone) {
  {
    // Passes through the three places where a value is dropped: replacement, removal and, for key
    // 2, destruction at the end of the scope.
    KeyMap map(30, nullptr);
    map.insertOrReplace(1, 1);
    map.insertOrReplace(1, 2);
    map.remove(1);
    map.insertOrReplace(2, 3);
  }
  EXPECT_TRUE(deleted.empty());
}

TEST_F(HashMapTest, MapWithoutBucketsFindsNothingAndStoresNothing) {
  // With no buckets a hash cannot be reduced to an index, so insertion has to report failure by a
  // null pointer and lookup and removal have to do nothing.
  KeyMap map(0);
  EXPECT_EQ(map.bucketCount(), 0u);
  EXPECT_EQ(map.insertOrReplace(1, 1), nullptr);
  EXPECT_EQ(map.find(1), nullptr);
  map.remove(1);
  EXPECT_TRUE(map.empty());
}

TEST_F(HashMapTest, TheHashIsTheMapsOwn) {
  // Every key in one bucket: the walk is the reverse insertion order.
  class OneBucket : public HashMap<std::string, int> {
   public:
    OneBucket() : HashMap(30) {}
    uint32_t hash(const std::string&) const override { return 17; }
  };
  OneBucket map;
  for (const char* k : {"a", "b", "c"}) map.insertOrReplace(k, 0);
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "b", "a"}));
  uint32_t bucket = 0;
  ASSERT_NE(map.find("b", &bucket), nullptr);
  // The reported bucket is the overridden hash, 17, unchanged because it is below 30.
  EXPECT_EQ(bucket, 17u);
}

}  // namespace
}  // namespace torvisk
