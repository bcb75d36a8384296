// SPDX-License-Identifier: MIT
// The text-mode read of ChecksumFile: the stream cut into blocks of any
// sizes reads as the whole stream does (CR LF as LF, a Ctrl-Z at the very
// end dropped), each block's output within the room it is given.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/text_mode_transform.h"

namespace {

std::string Reference(std::string_view stream) {
  std::string out;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') continue;
    if (stream[i] == '\x1a' && i + 1 == stream.size()) continue;
    out += stream[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  // The block sizes come first: a byte each, 0 ending the list.
  std::vector<size_t> blocks;
  while (input.left() > 0 && blocks.size() < 16) {
    uint8_t b = input.byte();
    if (b == 0) break;
    blocks.push_back(b % 17 + 1);
  }
  std::string_view stream = input.rest();

  torvisk::TextModeTransform transform;
  std::string got;
  size_t at = 0;
  size_t next = 0;
  while (at < stream.size()) {
    size_t n = blocks.empty() ? stream.size() : blocks[next++ % blocks.size()];
    if (n > stream.size() - at) n = stream.size() - at;
    // Exactly the room the transform asks for: the block and one byte.
    std::unique_ptr<unsigned char[]> in(new unsigned char[n]);
    std::memcpy(in.get(), stream.data() + at, n);
    std::unique_ptr<unsigned char[]> out(new unsigned char[n + 1]);
    size_t written = transform.Feed(in.get(), n, out.get());
    FUZZ_CHECK(written <= n + 1);
    got.append(reinterpret_cast<char*>(out.get()), written);
    at += n;
  }
  unsigned char last[1];
  size_t tail = transform.Finish(last);
  FUZZ_CHECK(tail <= 1);
  got.append(reinterpret_cast<char*>(last), tail);
  const std::string expected = Reference(stream);
  FUZZ_CHECK(got == expected);

  return 0;
}
