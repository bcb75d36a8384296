// SPDX-License-Identifier: MIT
// The byte sum, the text-mode transform and the file reader.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/os2_types.h"
#include "util/checksum.h"
#include "util/file_checksum.h"
#include "util/text_mode_transform.h"

namespace torvisk {
namespace {

// Compares fast or incremental code with a slow, obvious model of the same result. Byte sums are
// checked against this loop, and the block-wise text transform against a function that sees the
// whole stream at once. The file tests then combine both through ChecksumOfFile, using small files
// in a temporary directory.
uint32_t NaiveSum(uint32_t sum, const std::vector<unsigned char>& bytes, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i) sum += bytes[i];
  return sum;
}

// The vector sum and the portable one kept for other machines.
using SumFunction = uint32_t (*)(uint32_t, const unsigned char*, size_t);
// Both implementations run through the same checks, and the name beside each appears in the
// failure message.
const std::pair<const char*, SumFunction> kSums[] = {{"AddBytes", AddBytes},
                                                     {"AddBytesPortable", AddBytesPortable}};

TEST(AddBytes, MatchesByteByByteAtEveryLengthAndAlignment) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<unsigned char> bytes(300);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  // Offsets 0 to 32 shift the start through the alignments of a 32-byte block. Lengths run through
  // 0 to 8 one by one and then grow by an eighth, 8, 10, 12, 14, to reach 300 quickly. The start
  // value lies 256 below the wrap, so most sums also overflow.
  for (const auto& [name, sum] : kSums)
    for (size_t from = 0; from < 33; ++from)
      for (size_t n = 0; from + n <= bytes.size(); n += 1 + n / 8)
        ASSERT_EQ(sum(0xFFFFFF00u, bytes.data() + from, n), NaiveSum(0xFFFFFF00u, bytes, from, n))
            << name << " from " << from << " length " << n;
}

TEST(AddBytes, WrapsModulo2To32) {
  // 17 MiB of FF bytes: the true total needs more than 32 bits.
  std::vector<unsigned char> bytes(17u << 20, 0xFF);
  // 17825792 bytes of 255 make 4545576960, above 4294967296. With the start value 5 the expected
  // 32-bit result is 250609669.
  uint64_t exact = uint64_t{255} * bytes.size();
  for (const auto& [name, sum] : kSums)
    EXPECT_EQ(sum(5, bytes.data(), bytes.size()), static_cast<uint32_t>(exact + 5)) << name;
}

TEST(MaskSum, Bits) {
  // 294 is 256 + 38, and eight bits keep the 38.
  EXPECT_EQ(MaskSum(294, 8), 38u);
  // Full width needs care in the implementation: shifting a 32-bit value by 32 is undefined in
  // C++.
  EXPECT_EQ(MaskSum(0xFFFFFFFFu, 32), 0xFFFFFFFFu);
  EXPECT_EQ(MaskSum(0xFFFFFFFFu, 31), 0x7FFFFFFFu);
  EXPECT_EQ(MaskSum(3, 1), 1u);
}

// What text mode delivers, computed over the whole stream at once.
std::string TextModeReference(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // Drops a carriage return only directly before a line feed, so "\r\r\n" keeps its first one
    // and becomes "\r\n".
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    // Drops the end-of-file character only as the very last byte: "a\x1a\x1a" keeps the first of
    // the two.
    if (in[i] == '\x1a' && i + 1 == in.size()) continue;
    out += in[i];
  }
  return out;
}

std::string TransformInBlocks(const std::string& in, const std::vector<size_t>& cuts) {
  TextModeTransform transform;
  std::string out;
  // Has room beyond the input because a call can also deliver a byte held back earlier. A carriage
  // return at the end of a block cannot be judged until the next byte is known.
  std::vector<unsigned char> buffer(in.size() + 2);
  size_t at = 0;
  // Cuts must be in ascending order, since cut - at is unsigned. Equal cuts are allowed and feed
  // an empty block.
  for (size_t cut : cuts) {
    size_t n = transform.Feed(reinterpret_cast<const unsigned char*>(in.data()) + at, cut - at,
                              buffer.data());
    out.append(reinterpret_cast<char*>(buffer.data()), n);
    at = cut;
  }
  // Feeds what follows the last cut, or the whole stream when there are no cuts.
  size_t n = transform.Feed(reinterpret_cast<const unsigned char*>(in.data()) + at,
                            in.size() - at, buffer.data());
  out.append(reinterpret_cast<char*>(buffer.data()), n);
  // Must come last: only here does the transform learn that no byte follows, which decides whether
  // a held byte is delivered or dropped.
  n = transform.Finish(buffer.data());
  out.append(reinterpret_cast<char*>(buffer.data()), n);
  return out;
}

TEST(TextModeTransform, EveryCutOfTrickyStreams) {
  const std::string streams[] = {
      "a\r\nb\r\n", "\r\n", "\r", "\r\r\n\n", "\x1a", "ab\x1a", "a\x1a\x1a", "\x1a\r\n",
      "\r\x1a",     "\n\r", "x\r\r\r\nq\x1a", "",
  };
  for (const std::string& s : streams) {
    std::string expected = TextModeReference(s);
    EXPECT_EQ(TransformInBlocks(s, {}), expected) << "whole";
    for (size_t cut = 0; cut <= s.size(); ++cut)
      EXPECT_EQ(TransformInBlocks(s, {cut}), expected) << "cut at " << cut;
    // Two cuts give three blocks, including empty ones when a equals b, so held-back state must
    // survive a call without input.
    for (size_t a = 0; a <= s.size(); ++a)
      for (size_t b = a; b <= s.size(); ++b)
        ASSERT_EQ(TransformInBlocks(s, {a, b}), expected) << "cuts " << a << "," << b;
  }
}

TEST(TextModeTransform, RandomStreamsInRandomBlocks) {
  std::mt19937 random(11);
  const char alphabet[] = {'\r', '\n', '\x1a', 'a'};
  for (int round = 0; round < 300; ++round) {
    std::string s(random() % 40, ' ');
    for (char& c : s) c = alphabet[random() % 4];
    std::vector<size_t> cuts;
    // Steps of 0 to 3 bytes, starting with a cut at 0. A step of 0 repeats a cut and so produces
    // an empty block.
    for (size_t at = 0; at < s.size(); at += random() % 4) cuts.push_back(at);
    ASSERT_EQ(TransformInBlocks(s, cuts), TextModeReference(s)) << "round " << round;
  }
}

class FileChecksum : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tvck-unit-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // The files must be removed before the directory, which has to be empty for rmdir. Write
    // records each path for this purpose.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// The count includes the entries "." and ".." and the descriptor opendir itself uses. These are
// the same each time, so two counts can be compared although neither is the exact number of open
// files.
size_t OpenDescriptors() {
  size_t count = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++count;
  closedir(d);
  return count;
}

TEST_F(FileChecksum, ModesAndStartValue) {
  std::string path = Write("crlf", "a\r\nb\r\n");
  uint32_t sum = 0;
  ASSERT_EQ(ChecksumOfFile(path.c_str(), ReadMode::kBinary, 0, &sum), NO_ERROR);
  // 97+13+10+98+13+10 in binary mode. Text mode drops the two carriage returns, 26 less, which
  // gives 215.
  EXPECT_EQ(sum, 241u);
  ASSERT_EQ(ChecksumOfFile(path.c_str(), ReadMode::kText, 0, &sum), NO_ERROR);
  EXPECT_EQ(sum, 215u);
  ASSERT_EQ(ChecksumOfFile(path.c_str(), ReadMode::kText, 0xFFFFFFFFu, &sum), NO_ERROR);
  // The start value is one below the wrap, so adding 215 gives 214.
  EXPECT_EQ(sum, 214u);
}

TEST_F(FileChecksum, MissingFileIsReported) {
  uint32_t sum = 1;
  EXPECT_EQ(ChecksumOfFile((dir_ + "/none").c_str(), ReadMode::kBinary, 9, &sum),
            ERROR_FILE_NOT_FOUND);
  // On failure the output holds the start value, replacing the 1 that was there before.
  EXPECT_EQ(sum, 9u);
}

TEST_F(FileChecksum, NoDescriptorStaysOpen) {
  std::string path = Write("small", "abc\r\n\x1a");
  size_t before = OpenDescriptors();
  // Enough rounds that even one descriptor lost per call would be obvious. The modes alternate,
  // and the missing file covers the failing path as well.
  for (int i = 0; i < 10000; ++i) {
    uint32_t sum = 0;
    ASSERT_EQ(ChecksumOfFile(path.c_str(), i % 2 ? ReadMode::kText : ReadMode::kBinary, 0, &sum),
              NO_ERROR);
    ChecksumOfFile((dir_ + "/none").c_str(), ReadMode::kBinary, 0, &sum);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace torvisk
