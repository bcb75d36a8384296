// SPDX-License-Identifier: MIT
// Where a cluster semaphore's keys live:
//
//   /torvisk/<user>/<kind>/<name>/o/<lease>-<n>        an opener (lease-bound)
//   /torvisk/<user>/<kind>/<name>/w/<lease>-<tid>-<n>  a waiter (lease-bound)
//   /torvisk/<user>/<kind>/<name>/h                    the holder's waiter key
//   /torvisk/<user>/<kind>/<name>/v                    an event's state
//   /torvisk/<user>/<kind>/<name>/l                    the semaphore's lease
//
// h, v and l are bound to the semaphore's lease, which every process that
// has it open renews: they outlive any one opener (a dead holder's h tells
// the next owner so) and go one lease time after the last.
//
// <kind> is m, e or s; user and canonical name are escaped so that no byte
// of theirs can reach past their own part of the key.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sem/sem_names.h"

namespace torvisk::platform::cluster::internal {

// Letters, digits and "._-" stay; every other byte becomes %XX.
std::string EscapeKeyPart(const std::string& bytes);

// The first key after every key that starts with the prefix: a range end.
std::string PrefixEnd(const std::string& prefix);

struct SemKeys {
  std::string base;     // ends with '/'
  std::string openers;  // prefix
  std::string waiters;  // prefix
  std::string holder;
  std::string state;
  std::string lease;
};

SemKeys KeysFor(const std::string& user, SemKind kind, const std::string& canonical);

std::string LeaseHex(int64_t lease);

}  // namespace torvisk::platform::cluster::internal
