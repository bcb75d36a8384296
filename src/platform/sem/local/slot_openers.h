// SPDX-License-Identifier: MIT
// How many processes hold each slot's lifetime lock (a read lock on the
// slot's first byte), counted exactly from the lock list the kernel keeps
// for each open file, /proc/<pid>/fdinfo/<fd>. Unlike /proc/locks, which
// the kernel hands out a page at a time while locks come and go, each of
// those lists is read in one piece.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <utility>

namespace torvisk::platform::local::internal {

using FileIdentity = std::pair<dev_t, ino_t>;
// Processes holding each slot's lock, by chunk file and the slot's offset.
using SlotCounts = std::map<std::pair<FileIdentity, off_t>, int>;

class SlotOpeners {
 public:
  // Reads the locks on the given chunk files, from every process this one
  // may look into. Descriptions a forked child shares with its parent
  // count once.
  void Read(const std::set<FileIdentity>& chunkFiles);
  // The processes seen holding the lock of the slot at byte `offset`.
  int Count(const FileIdentity& chunkFile, off_t offset) const;

 private:
  SlotCounts counts_;
};

}  // namespace torvisk::platform::local::internal
