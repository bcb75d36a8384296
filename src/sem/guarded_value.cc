// SPDX-License-Identifier: MIT
#include "sem/guarded_value.h"

#include "platform/os2_types.h"

namespace torvisk {

// Guards an integer with the inherited mutex: the constructor creates it unnamed, and get and set
// bracket each access with request and release.
GuardedValue::GuardedValue(int32_t initial) : value_(initial) { createAnonymous(); }

GuardedValue::~GuardedValue() = default;

int32_t GuardedValue::get() {
  request(SEM_INDEFINITE_WAIT);
  int32_t copy = value_;
  release();
  return copy;
}

void GuardedValue::set(int32_t value) {
  request(SEM_INDEFINITE_WAIT);
  value_ = value;
  release();
}

}  // namespace torvisk
