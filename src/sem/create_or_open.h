// SPDX-License-Identifier: MIT
// Create a named semaphore, or open the one that exists. The two are apart:
// another process may close the last handle of the existing one in between,
// so that it is gone when the open comes. Then it can be created again.
#pragma once

#include <cstdint>
#include <ostream>

#include "platform/os2_types.h"

namespace torvisk {

// What a create or open of a semaphore object gave: refused before the
// system was asked (a name that breaks the kind's rule, or an object that
// is open already), or the system's own code, 0 when it succeeded. A
// refusal is no system code and never passes for one.
class CreateResult {
 public:
  constexpr CreateResult(uint32_t systemCode) : code_(systemCode) {}  // NOLINT: a code is a result
  static constexpr CreateResult Refused() { return CreateResult(0, true); }

  constexpr bool ok() const { return !refused_ && code_ == NO_ERROR; }
  constexpr bool refused() const { return refused_; }
  // The system's code; meaningless for a refusal.
  constexpr uint32_t code() const { return code_; }

  friend constexpr bool operator==(CreateResult a, CreateResult b) {
    return a.refused_ == b.refused_ && a.code_ == b.code_;
  }
  friend constexpr bool operator!=(CreateResult a, CreateResult b) { return !(a == b); }
  friend std::ostream& operator<<(std::ostream& out, CreateResult r) {
    return r.refused_ ? out << "refused" : out << r.code_;
  }

 private:
  constexpr CreateResult(uint32_t code, bool refused) : code_(code), refused_(refused) {}
  uint32_t code_;
  bool refused_ = false;
};

inline constexpr CreateResult kRefused = CreateResult::Refused();

// Each retry follows a semaphore that another process made and ended in
// the meantime; the bound only keeps a pathological churn from holding the
// caller for ever.
constexpr int kCreateOrOpenAttempts = 1000;

// create() and open() return the services' results; `exists` is what
// create() returns for a name that is taken.
template <typename Create, typename Open>
uint32_t CreateOrOpen(Create create, Open open, uint32_t exists) {
  uint32_t rc = ERROR_SEM_NOT_FOUND;
  for (int attempt = 0; attempt < kCreateOrOpenAttempts && rc == ERROR_SEM_NOT_FOUND; ++attempt) {
    rc = create();
    if (rc == exists) rc = open();
  }
  return rc;
}

}  // namespace torvisk
