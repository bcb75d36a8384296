// SPDX-License-Identifier: MIT
#include "frame/insert_fit.h"

#include <algorithm>
#include <cstring>

namespace torvisk {
namespace {

constexpr uint32_t kMaxInserts = 9;

// How often each marker with an insert occurs, and the length of the rest.
struct TemplateShape {
  size_t fixed = 0;
  size_t uses[kMaxInserts] = {};
};

TemplateShape ShapeOf(std::string_view templ, uint32_t count) {
  TemplateShape shape;
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] == '%' && i + 1 < templ.size() && templ[i + 1] >= '1' && templ[i + 1] <= '9') {
      uint32_t index = static_cast<uint32_t>(templ[i + 1] - '1');
      if (index < count) {
        ++shape.uses[index];
        ++i;
        continue;
      }
    }
    ++shape.fixed;
  }
  return shape;
}

// The filled length with every insert longer than `limit` cut to it.
size_t LengthWithLimit(const TemplateShape& shape, const size_t* lengths, uint32_t count,
                       size_t limit) {
  size_t total = shape.fixed;
  for (uint32_t i = 0; i < count; ++i) total += shape.uses[i] * std::min(lengths[i], limit);
  return total;
}

}  // namespace

size_t FilledLength(std::string_view templ, const size_t* lengths, uint32_t count) {
  count = std::min(count, kMaxInserts);
  return LengthWithLimit(ShapeOf(templ, count), lengths, count, SIZE_MAX);
}

FittedInserts::FittedInserts(std::string_view templ, const char* const* inserts, uint32_t count,
                             size_t room)
    : pointers_(inserts, inserts + count) {
  // More inserts than markers is the insertion's own error to report.
  if (count > kMaxInserts) return;
  size_t lengths[kMaxInserts] = {};
  size_t longest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    lengths[i] = inserts[i] ? std::strlen(inserts[i]) : 0;
    longest = std::max(longest, lengths[i]);
  }
  const TemplateShape shape = ShapeOf(templ, count);
  if (LengthWithLimit(shape, lengths, count, SIZE_MAX) <= room) return;

  // The longest common length that fits; the mark alone when none does.
  const size_t shortest = kInsertCutMark.size();
  size_t low = shortest, high = longest;
  while (low < high) {
    size_t mid = low + (high - low + 1) / 2;
    if (LengthWithLimit(shape, lengths, count, mid) <= room)
      low = mid;
    else
      high = mid - 1;
  }
  const size_t limit = low;
  cuts_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (lengths[i] <= limit || shape.uses[i] == 0) continue;
    cuts_.emplace_back(inserts[i], limit - kInsertCutMark.size());
    cuts_.back() += kInsertCutMark;
    pointers_[i] = cuts_.back().c_str();
  }
}

}  // namespace torvisk
