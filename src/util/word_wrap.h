// SPDX-License-Identifier: MIT
// Re-flowing a text for a text screen of a given width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvisk {

// The most bytes WrapWords can write for a text of `size` bytes: each break
// adds one byte, and at most every second byte can be one.
constexpr size_t MaxWrappedSize(size_t size) { return size + (size + 1) / 2; }

// Copies the whole text (a NUL byte is a word character like any other) into `out`, which must hold
// MaxWrappedSize(text.size()) bytes, putting CR LF in place of the white
// space in front of each word that would bring the line to `width`
// characters or more; tabs and line feeds become spaces. Returns the
// number of bytes written (no NUL is added).
size_t WrapWords(std::string_view text, uint32_t width, char* out);

}  // namespace torvisk
