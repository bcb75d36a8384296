// SPDX-License-Identifier: MIT
#include "platform/sem/local/sem_liveness.h"

#include <fcntl.h>

#include <ctime>

#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/sem/local/sem_chunks.h"
#include "platform/sem/sem_process.h"

namespace torvisk::platform::local::internal {

// Asks the kernel whether an incarnation's lock byte is still locked, and keeps positive answers
// per thread for a short time. A death is not cached, and a failed probe counts as alive, so a
// live owner's state is not taken over on a doubtful answer.
bool SemIncarnationAlive(uint64_t incarnation, const void* state) {
  // The probe cannot see our own locks, so without this we would look dead to ourselves.
  if (incarnation == SemIncarnation()) return true;
  int fd = SemChunks::DescriptorOf(state);
  if (fd < 0) return true;  // cannot tell: not gone
  // Our own description's locks never conflict with the probe: it sees
  // only other descriptions', the owner's among them.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(SemLivenessByte(incarnation));
  // A length of 0 would reach to the end of the file and meet other incarnations' bytes.
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

namespace {

constexpr uint64_t kSeenAliveNs = 10 * 1000000ull;
constexpr int kSeenAliveEntries = 16;

struct SeenAlive {
  uint64_t incarnation;
  uint64_t untilNs;
};
// Zeroed entries have untilNs 0, so they never pass as recently seen.
thread_local SeenAlive t_seenAlive[kSeenAliveEntries] = {};
thread_local unsigned t_seenAliveNext = 0;

uint64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

bool SemIncarnationSeenAlive(uint64_t incarnation, const void* state, bool fresh) {
  uint64_t now = MonotonicNs();
  SeenAlive* entry = nullptr;
  for (auto& e : t_seenAlive)
    if (e.incarnation == incarnation) entry = &e;
  if (entry && !fresh && now < entry->untilNs) return true;
  bool alive = SemIncarnationAlive(incarnation, state);
  if (!alive) {
    if (entry) *entry = {0, 0};
    return false;
  }
  // Replaces in turn: the 17th new incarnation overwrites entry 0, which costs only another probe.
  if (!entry) entry = &t_seenAlive[t_seenAliveNext++ % kSeenAliveEntries];
  *entry = {incarnation, now + kSeenAliveNs};
  return true;
}

void SemWithdrawLiveness() { SemChunks::WithdrawLiveness(); }

}  // namespace torvisk::platform::local::internal
