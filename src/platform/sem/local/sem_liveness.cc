// SPDX-License-Identifier: MIT
#include "platform/sem/local/sem_liveness.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/os2_types.h"
#include "platform/sem/local/local_errors.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/sem_process.h"
#include "platform/unique_fd.h"

namespace torvisk::platform::local::internal {

std::atomic<uint64_t> g_semLivenessPublished{0};

namespace {

std::mutex& LivenessMutex() {
  static auto* m = new std::mutex;
  return *m;
}
int g_file = -1;                        // this incarnation's locked file

// A child is another incarnation: it closes its copy of the parent's
// descriptor (which keeps the parent's lock, not its own) and publishes
// its own when it needs to.
void ForgetInChild() {
  new (&LivenessMutex()) std::mutex;  // perhaps held by a thread the child lacks
  if (g_file >= 0) close(g_file);
  g_file = -1;
  g_semLivenessPublished.store(0);
}
struct LivenessForkPart {
  LivenessForkPart() { SemOnForkedChild(ForgetInChild); }
} g_livenessForkPart;

void FileName(uint64_t incarnation, const char* prefix, char (&name)[40]) {
  snprintf(name, sizeof name, "%s-%016llx", prefix, static_cast<unsigned long long>(incarnation));
}

bool LockExclusive(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

uint32_t SemPublishLiveness() {
  uint64_t incarnation = SemIncarnation();
  // Published once per incarnation; every later request only looks.
  if (g_semLivenessPublished.load(std::memory_order_acquire) == incarnation) return NO_ERROR;
  std::lock_guard<std::mutex> guard(LivenessMutex());
  if (g_semLivenessPublished.load() == incarnation && g_file >= 0) return NO_ERROR;
  UniqueFd directory;
  uint32_t rc = OpenSemDirectoryInUse(&directory);
  if (rc != NO_ERROR) return rc;
  char temporary[40], final[40];
  FileName(incarnation, "tmp", temporary);
  FileName(incarnation, "inc", final);
  // Locked before it appears under its name, so nobody ever sees it
  // unlocked while we live.
  UniqueFd fd;
  // A clean that finds the half-made file before it is locked takes it for
  // a dead process's: made again, a few times.
  for (int attempt = 0;; ++attempt) {
    fd.reset(openat(directory.get(), temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
    if (!fd.valid()) return LocalOpenError(errno);
    if (LockExclusive(fd.get()) &&
        renameat(directory.get(), temporary, directory.get(), final) == 0)
      break;
    bool removed = errno == ENOENT;
    unlinkat(directory.get(), temporary, 0);
    if (!removed || attempt >= 3) return ERROR_ACCESS_DENIED;
  }
  if (g_file >= 0) close(g_file);
  g_file = fd.release();
  g_semLivenessPublished.store(incarnation, std::memory_order_release);
  return NO_ERROR;
}

bool SemIncarnationAlive(uint64_t incarnation) {
  if (incarnation == SemIncarnation()) return true;
  UniqueFd directory;
  if (OpenSemDirectoryInUse(&directory) != NO_ERROR) return true;  // cannot tell: not gone
  char name[40];
  FileName(incarnation, "inc", name);
  // Without waiting: a FIFO put in its place would wait for a writer.
  UniqueFd fd(openat(directory.get(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // In a directory removed under us every file went with it, those of the
  // living too: a missing one says nothing there.
  if (!fd.valid()) return errno != ENOENT || !SemDirectoryStillAtPath(directory.get());
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) return true;
  if (probe.l_type != F_UNLCK) return true;
  unlinkat(directory.get(), name, 0);
  return false;
}

namespace {

constexpr uint64_t kSeenAliveNs = 10 * 1000000ull;
constexpr int kSeenAliveEntries = 16;

struct SeenAlive {
  uint64_t incarnation;
  uint64_t untilNs;
};
thread_local SeenAlive t_seenAlive[kSeenAliveEntries] = {};
thread_local unsigned t_seenAliveNext = 0;

uint64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

bool SemIncarnationSeenAlive(uint64_t incarnation, bool fresh) {
  uint64_t now = MonotonicNs();
  SeenAlive* entry = nullptr;
  for (auto& e : t_seenAlive)
    if (e.incarnation == incarnation) entry = &e;
  if (entry && !fresh && now < entry->untilNs) return true;
  bool alive = SemIncarnationAlive(incarnation);
  if (!alive) {
    if (entry) *entry = {0, 0};
    return false;
  }
  if (!entry) entry = &t_seenAlive[t_seenAliveNext++ % kSeenAliveEntries];
  *entry = {incarnation, now + kSeenAliveNs};
  return true;
}

void SemWithdrawLiveness() {
  std::lock_guard<std::mutex> guard(LivenessMutex());
  if (g_file < 0 || g_semLivenessPublished.load() != SemIncarnation()) return;
  UniqueFd directory;
  if (OpenSemDirectoryInUse(&directory) == NO_ERROR) {
    char name[40];
    FileName(g_semLivenessPublished.load(), "inc", name);
    unlinkat(directory.get(), name, 0);
  }
  close(g_file);
  g_file = -1;
  g_semLivenessPublished.store(0);
}

}  // namespace torvisk::platform::local::internal
