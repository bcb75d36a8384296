// SPDX-License-Identifier: MIT
// Text-mode reading of a byte stream, one block at a time: a carriage
// return directly followed by a line feed is read as the line feed alone,
// and a Ctrl-Z that is the stream's last byte is dropped. A pair split
// between two blocks, and a Ctrl-Z at the end of a block, are handled by
// holding that block's last byte back until the next block (or the end)
// shows what follows it.
#pragma once

#include <cstddef>

namespace torvisk {

class TextModeTransform {
 public:
  // Transforms the next block into `out`, which holds at least size + 1
  // bytes (a byte held back from the block before may come first).
  // Returns the number of bytes written.
  size_t Feed(const unsigned char* in, size_t size, unsigned char* out);
  // Ends the stream: writes a held-back carriage return (at most one byte).
  size_t Finish(unsigned char* out);

 private:
  bool holding_ = false;
  unsigned char held_ = 0;
};

}  // namespace torvisk
