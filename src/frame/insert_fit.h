// SPDX-License-Identifier: MIT
// Cutting the inserts of a message so that the filled-in message fits
// the space it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvisk {

// What a cut insert ends with.
constexpr std::string_view kInsertCutMark = "...";

// The length of the template with %1 to %9 replaced by texts of the given
// lengths (lengths[i] for %(i+1)); a marker without an insert stays as
// written, as DosInsertMessage leaves it.
size_t FilledLength(std::string_view templ, const size_t* lengths, uint32_t count);

// The inserts of a template, cut where need be so that the filled-in
// template is at most `room` characters long: the longest inserts are cut
// to one common length, as little as fits, each ending in "...". Inserts
// that already fit are passed through untouched (no copy).
class FittedInserts {
 public:
  FittedInserts(std::string_view templ, const char* const* inserts, uint32_t count, size_t room);
  FittedInserts(const FittedInserts&) = delete;
  FittedInserts& operator=(const FittedInserts&) = delete;

  const char* const* get() const { return pointers_.data(); }
  bool cut() const { return !cuts_.empty(); }

 private:
  std::vector<std::string> cuts_;
  std::vector<const char*> pointers_;
};

}  // namespace torvisk
