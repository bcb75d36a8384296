// SPDX-License-Identifier: MIT
#include "platform/sem/local/sem_chunks.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os2_types.h"
#include "platform/sem/local/local_errors.h"
#include "platform/sem/local/sem_header.h"
#include "platform/sem/sem_process.h"
#include "platform/unique_fd.h"

namespace torvisk::platform::local::internal {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kChunkStride = (kSemChunkSize + kPage - 1) / kPage * kPage;
constexpr size_t kRegionSize = kChunkStride * kMaxSemChunks;

// What this process holds of one chunk. Changed under the namespace lock
// (the held bits also by a close at exit that could not have the lock).
struct LocalChunk {
  bool mapped;
  bool visited;  // mapped or let go of under the lock now held
  // Found damaged while mapped: kept mapped for the life of the process,
  // since a thread here that owned a mutex of it still keeps the mutex's
  // address among its holds, which its exit writes through.
  bool pinned;
  // This process's liveness lock is held through `fd` (see
  // SemLivenessByte): taken with the first slot held here, kept while the
  // descriptor is open, given up at module end.
  bool liveness;
  int fd;  // read without the lock by waiters asking about an owner
  // The identity of the file `fd` opened, which no later change to the
  // file can alter.
  dev_t dev;
  ino_t ino;
  // Its size was found right under the lock hold of this number (see
  // g_lockHolds); 0: not under the one now.
  uint64_t sizeFitUnder;
  uint64_t seal;
  uint64_t heldHere[kSemSlotsPerChunk / 64];
};

char* g_region = nullptr;  // written once under the namespace lock
LocalChunk g_local[kMaxSemChunks];
volatile uint8_t g_broken[kMaxSemChunks];
// The chunks touched under the lock now held, to let go of as it is let go.
uint32_t g_visited[kMaxSemChunks];
uint32_t g_visitedCount = 0;
uint32_t g_lastAllocated = kMaxSemChunks;
// Counts the namespace lock's releases: one fstat of a chunk's size serves
// every check of it within one hold, the next hold looks again.
uint64_t g_lockHolds = 1;
struct sigaction g_previousBus;

char* ChunkBase(uint32_t index) { return g_region + static_cast<size_t>(index) * kChunkStride; }
SemChunkHeader* Header(uint32_t index) { return reinterpret_cast<SemChunkHeader*>(ChunkBase(index)); }

// A fault the kernel raised for an access (not a signal some process
// sent: those carry SI_USER, SI_QUEUE or SI_TKILL, and a kill(2) can name
// any address).
bool IsMemoryFault(const siginfo_t* info) { return info->si_code > 0 && info->si_code != SI_KERNEL; }

// The host's disposition of SIGBUS, as if ours were not installed: its
// handler runs with the mask it asked for, SA_RESETHAND is honoured, an
// ignored signal stays ignored, and the default ends the process with
// SIGBUS.
void PassToHost(int signo, siginfo_t* info, void* context) {
  const struct sigaction host = g_previousBus;
  // SIG_DFL and SIG_IGN are what they are whatever the flags say.
  if (host.sa_handler != SIG_DFL && host.sa_handler != SIG_IGN) {
    if (host.sa_flags & SA_RESETHAND) {
      g_previousBus.sa_flags &= ~SA_SIGINFO;
      g_previousBus.sa_handler = SIG_DFL;
    }
    sigset_t mask = host.sa_mask, saved;
    if ((host.sa_flags & (SA_NODEFER | SA_RESETHAND)) == 0) sigaddset(&mask, signo);
    pthread_sigmask(SIG_BLOCK, &mask, &saved);
    if (host.sa_flags & SA_SIGINFO)
      host.sa_sigaction(signo, info, context);
    else
      host.sa_handler(signo);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return;
  }
  if (host.sa_handler == SIG_IGN) {
    // The kernel does not let a fault be ignored: the access it would
    // retry for ever ends the process, as it would have without us.
    if (IsMemoryFault(info)) signal(signo, SIG_DFL);
    return;
  }
  // The default: the process ends of this signal. A fault ends it when
  // the access is retried; a sent signal is sent again, now unblocked.
  signal(signo, SIG_DFL);
  if (IsMemoryFault(info)) return;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signo);
}

bool TestBit(const uint64_t* bits, uint32_t i) { return (bits[i / 64] >> (i % 64)) & 1; }
void SetBit(uint64_t* bits, uint32_t i) { bits[i / 64] |= 1ull << (i % 64); }
void ClearBit(uint64_t* bits, uint32_t i) { bits[i / 64] &= ~(1ull << (i % 64)); }
// The lowest index whose bit is `value`, or kMaxSemChunks.
uint32_t Lowest(const uint64_t* bits, bool value) {
  for (uint32_t word = 0; word < kMaxSemChunks / 64; ++word) {
    uint64_t w = value ? bits[word] : ~bits[word];
    if (w) return word * 64 + static_cast<uint32_t>(__builtin_ctzll(w));
  }
  return kMaxSemChunks;
}

bool HeldHere(uint32_t chunk, uint32_t slot) {
  return (__atomic_load_n(&g_local[chunk].heldHere[slot / 64], __ATOMIC_RELAXED) >> (slot % 64)) & 1;
}
bool AnyHeldHere(uint32_t chunk) {
  for (uint64_t& word : g_local[chunk].heldHere)
    if (__atomic_load_n(&word, __ATOMIC_RELAXED)) return true;
  return false;
}

void Visit(uint32_t chunk) {
  if (g_local[chunk].visited) return;
  g_local[chunk].visited = true;
  g_visited[g_visitedCount++] = chunk;
}

// A fault inside the region: the chunk's file was shrunk. Private zero
// pages take the place of the chunk so the faulting access completes; its
// seal then reads 0, which every operation on its semaphores notices.
// Anything else is the host's.
void OnBusError(int signo, siginfo_t* info, void* context) {
  char* address = static_cast<char*>(info->si_addr);
  if (IsMemoryFault(info) && g_region && address >= g_region && address < g_region + kRegionSize) {
    size_t index = static_cast<size_t>(address - g_region) / kChunkStride;
    void* p = mmap(ChunkBase(static_cast<uint32_t>(index)), kSemChunkSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p != MAP_FAILED) {
      g_broken[index] = 1;
      return;
    }
  }
  PassToHost(signo, info, context);
}

// Gives the chunk's place back to the reservation and forgets the chunk.
void Unmap(uint32_t index) {
  mmap(ChunkBase(index), kChunkStride, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED |
       MAP_NORESERVE, -1, 0);
  LocalChunk& local = g_local[index];
  int fd = local.fd;
  __atomic_store_n(&local.fd, -1, __ATOMIC_RELAXED);
  if (fd >= 0) close(fd);
  local.mapped = false;
  local.liveness = false;
  local.sizeFitUnder = 0;
  local.seal = 0;
  for (uint64_t& word : local.heldHere) __atomic_store_n(&word, 0, __ATOMIC_RELAXED);
  g_broken[index] = 0;
  if (g_lastAllocated == index) g_lastAllocated = kMaxSemChunks;
}

// Unmaps a chunk this process holds no slot of, unless it is damaged.
void LetGo(uint32_t c) {
  if (!g_local[c].mapped || g_local[c].pinned) return;
  if (SemChunks::Damaged(c)) {
    g_local[c].pinned = true;
    return;
  }
  Unmap(c);
}

// The chunks mapped only for the work under the lock go as it is let go.
void LetGoOfVisits() {
  ++g_lockHolds;
  for (uint32_t i = 0; i < g_visitedCount; ++i) {
    uint32_t c = g_visited[i];
    g_local[c].visited = false;
    if (g_local[c].mapped && !AnyHeldHere(c)) LetGo(c);
  }
  g_visitedCount = 0;
}

// In a forked child: the parent's descriptions of the chunk files carry
// the parent's slot and liveness locks, so the child closes its copies
// (which unlocks nothing while the parent has its own) and maps afresh
// what it opens. A mapping holds its description too, and would keep the
// parent's locks, and so the parent alive to its peers, for as long as
// the child lives: each mapping is replaced by private zero pages, since
// addresses in it may still be among what the child copied (its zero seal
// says broken to anything that looks).
void ForgetParentChunks() {
  if (!g_region) return;  // nothing mapped, no descriptor opened yet
  for (uint32_t c = 0; c < kMaxSemChunks; ++c) {
    LocalChunk& local = g_local[c];
    if (local.mapped)
      mmap(ChunkBase(c), kSemChunkSize, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (local.fd >= 0) close(local.fd);
    local.fd = -1;
    local.mapped = false;
    local.visited = false;
    local.pinned = false;
    local.liveness = false;
    local.sizeFitUnder = 0;
    local.seal = 0;
    for (uint64_t& word : local.heldHere) word = 0;
    g_broken[c] = 0;
  }
  g_visitedCount = 0;
  g_lastAllocated = kMaxSemChunks;
}
struct ChunksForkPart {
  ChunksForkPart() { SemOnForkedChild(ForgetParentChunks); }
} g_chunksForkPart;

uint32_t ReserveRegion() {
  if (g_region) return NO_ERROR;
  void* p = mmap(nullptr, kRegionSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                 0);
  if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
  // The host's disposition is read before ours is in place, so a fault
  // on another thread never finds it half written.
  if (sigaction(SIGBUS, nullptr, &g_previousBus) != 0) {
    munmap(p, kRegionSize);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  struct sigaction ours {};
  ours.sa_sigaction = OnBusError;
  ours.sa_flags = SA_SIGINFO | SA_NODEFER | (g_previousBus.sa_flags & SA_ONSTACK);
  sigemptyset(&ours.sa_mask);
  if (sigaction(SIGBUS, &ours, nullptr) != 0) {
    munmap(p, kRegionSize);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  for (LocalChunk& local : g_local) local.fd = -1;
  __atomic_store_n(&g_region, static_cast<char*>(p), __ATOMIC_RELEASE);
  SetSemBeforeUnlockHook(LetGoOfVisits);
  return NO_ERROR;
}

// The bytes whose locks are holds of slots (the liveness locks lie past
// them).
constexpr off_t kSlotBytes = static_cast<off_t>(kSemChunkSize);

struct flock LivenessLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(SemLivenessByte(SemIncarnation()));
  lock.l_len = 1;
  return lock;
}

struct flock SlotLock(short type, uint32_t slot) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(SemSlotOffset(slot));
  lock.l_len = 1;
  return lock;
}

// Whether any description but `fd`'s own holds a lock on the bytes
// [start, start + length) of its file; true when that cannot be told.
bool OthersLock(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

uint64_t NewSeal() {
  uint64_t seal = 0;
  if (getrandom(&seal, sizeof seal, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seal)) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    seal = (static_cast<uint64_t>(now.tv_sec) * 1000000007ull) ^ static_cast<uint64_t>(now.tv_nsec) ^
           (static_cast<uint64_t>(getpid()) << 40);
  }
  return seal ? seal : 1;
}

bool HeaderFits(uint32_t index) {
  const SemChunkHeader* h = Header(index);
  return h->magic == kSemChunkMagic && h->version == kSemChunkVersion && h->index == index &&
         h->usedCount <= kSemSlotsPerChunk && h->seal.load(std::memory_order_relaxed) != 0;
}

// A damaged file's seal is zeroed, so that every process holding a slot
// of it notices on its next operation, whatever the damage was. (A file of
// the previous layout, which a running older build may use, is left be.)
void BreakSealOf(int fd) {
  unsigned char first[8] = {};
  ssize_t n = pread(fd, first, sizeof first, 0);
  if (n < static_cast<ssize_t>(sizeof first)) return;
  uint32_t oldMagic;
  uint16_t oldVersion;
  memcpy(&oldMagic, first, sizeof oldMagic);
  memcpy(&oldVersion, first + 4, sizeof oldVersion);
  if (oldMagic == kSemChunkMagic && oldVersion < kSemChunkVersion) return;
  static const unsigned char zero[8] = {};
  if (memcmp(first, zero, sizeof zero) != 0 && pwrite(fd, zero, sizeof zero, 0) != 8) {
    // Not written: those that map it still meet the damage themselves.
  }
}

// Whether the file mapped here is still the one at its path. One removed
// or replaced under its holders is damage: whoever makes the name again
// finds another file, so the holders of this one learn through its seal,
// every one at its next operation. (In a directory removed or replaced
// whole, every file went with it: that says nothing of any one chunk, and
// its holders keep their semaphores.)
bool StillAtPath(int directory, uint32_t index) {
  char name[32];
  SemChunks::ChunkFileName(index, name);
  struct stat named;
  if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (named.st_dev == g_local[index].dev && named.st_ino == g_local[index].ino) return true;
  } else if (errno != ENOENT) {
    return true;
  }
  if (!SemDirectoryStillAtPath(directory)) return true;
  if (!g_broken[index]) BreakSealOf(g_local[index].fd);
  return false;
}

bool FindFree(uint32_t chunk, uint32_t* slot) {
  SemChunkHeader* header = Header(chunk);
  if (header->usedCount >= kSemSlotsPerChunk) return false;
  for (uint32_t word = 0; word < kSemSlotsPerChunk / 64; ++word) {
    uint64_t free = ~header->used[word];
    while (free) {
      uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(free));
      free &= free - 1;
      uint32_t s = word * 64 + bit;
      // A clear bit with a holder would be damage from outside: skip it.
      if (SemChunks::Held(chunk, s)) continue;
      *slot = s;
      return true;
    }
  }
  return false;
}

void ForgetChunk(SemIndex* index, uint32_t chunk) {
  ClearBit(index->present, chunk);
  ClearBit(index->roomy, chunk);
  while (index->chunkCount > 0 && !TestBit(index->present, index->chunkCount - 1))
    --index->chunkCount;
}

void SweepNextChunk(SemIndex* index) {
  index->sweepSlot = 0;
  if (++index->sweepChunk >= index->chunkCount) index->sweepChunk = 0;
}

// A slot used, held by nobody: its processes are gone. Its name file goes
// with it when it still points here.
void Reclaim(SemNamespaceLock& lock, uint32_t c, uint32_t s) {
  SemSlotHeader* slot = SemChunks::Slot(c, s);
  if (slot->kind >= static_cast<uint16_t>(SemKind::kMutex) &&
      slot->kind <= static_cast<uint16_t>(SemKind::kSystem16)) {
    RemoveSemNameFileAt(lock.directory(),
                        SemFileNameForHash(static_cast<SemKind>(slot->kind), slot->nameHash), c, s,
                        slot->generation.load(std::memory_order_relaxed));
  }
  SemChunks::Free(lock, c, s);
}

// Reclaims what nobody holds among the slots [from, to) of a mapped chunk;
// stops after the chunk's file went with its last slot. The slot it
// stopped at.
uint32_t SweepSlots(SemNamespaceLock& lock, uint32_t c, uint32_t from, uint32_t to,
                    uint32_t* freed) {
  // One probe of the whole run tells whether anyone else holds any of it:
  // when nobody does, the slots need no probe each.
  bool othersHoldSome = OthersLock(g_local[c].fd, static_cast<off_t>(SemSlotOffset(from)),
                                   static_cast<off_t>((to - from) * kSemSlotSize));
  for (uint32_t s = from; s < to; ++s) {
    if (!SemChunks::Used(c, s) || HeldHere(c, s)) continue;
    if (othersHoldSome && SemChunks::Held(c, s)) continue;
    Reclaim(lock, c, s);
    ++*freed;
    if (!g_local[c].mapped) return s + 1;
  }
  return to;
}

}  // namespace

void SemChunks::ChunkFileName(uint32_t index, char (&name)[32]) {
  snprintf(name, sizeof name, "chunk-%04u", index);
}

bool SemChunks::Damaged(uint32_t chunk) {
  LocalChunk& local = g_local[chunk];
  if (!local.mapped) return false;
  bool damaged = g_broken[chunk];
  if (!damaged && local.sizeFitUnder != g_lockHolds) {
    struct stat st;
    damaged = fstat(local.fd, &st) != 0 || st.st_size != static_cast<off_t>(kSemChunkSize);
    if (!damaged) local.sizeFitUnder = g_lockHolds;
  }
  damaged = damaged || Header(chunk)->seal.load(std::memory_order_relaxed) != local.seal ||
            !HeaderFits(chunk);
  // Whatever the damage, the seal tells every holder of the chunk's slots.
  if (damaged && !g_broken[chunk]) BreakSealOf(local.fd);
  return damaged;
}

uint32_t SemChunks::Map(int directory, uint32_t index, bool create) {
  if (index >= kMaxSemChunks) return ERROR_NOT_ENOUGH_MEMORY;
  if (g_local[index].mapped)
    return Damaged(index) || !StillAtPath(directory, index) ? ERROR_INVALID_DATA : NO_ERROR;
  uint32_t rc = ReserveRegion();
  if (rc != NO_ERROR) return rc;
  char name[32];
  ChunkFileName(index, name);
  UniqueFd fd(openat(directory, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0),
                     0600));
  if (!fd.valid()) {
    return errno == ENOENT ? ERROR_SEM_NOT_FOUND : LocalOpenError(errno);
  }
  struct stat st;
  rc = CheckSemFile(fd.get(), &st);
  if (rc != NO_ERROR) return rc;
  bool fresh = false;
  if (st.st_size == 0 && create) {
    // Empty and held: truncated under its holders, not new.
    if (OthersLock(fd.get(), 0, kSlotBytes)) return ERROR_INVALID_DATA;
    if (ftruncate(fd.get(), kSemChunkSize) != 0) return ERROR_NOT_ENOUGH_MEMORY;
    fresh = true;
  } else if (st.st_size != static_cast<off_t>(kSemChunkSize)) {
    BreakSealOf(fd.get());
    return ERROR_INVALID_DATA;
  }
  void* p = mmap(ChunkBase(index), kSemChunkSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                 fd.get(), 0);
  if (p == MAP_FAILED) {
    Unmap(index);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  SemChunkHeader* header = Header(index);
  // A creator killed between sizing and writing the header leaves zeros;
  // so does a truncation under holders, which their locks tell apart.
  if (create && !fresh && header->magic == 0 && header->seal.load() == 0) {
    if (OthersLock(fd.get(), 0, kSlotBytes)) {
      Unmap(index);
      return ERROR_INVALID_DATA;
    }
    fresh = true;
  }
  if (fresh) {
    memset(static_cast<void*>(header), 0, sizeof *header);
    header->version = kSemChunkVersion;
    header->index = index;
    header->magic = kSemChunkMagic;
    header->seal.store(NewSeal());
  } else if (!HeaderFits(index) || g_broken[index]) {
    Unmap(index);
    BreakSealOf(fd.get());
    return ERROR_INVALID_DATA;
  }
  LocalChunk& local = g_local[index];
  __atomic_store_n(&local.fd, fd.release(), __ATOMIC_RELAXED);
  local.dev = st.st_dev;
  local.ino = st.st_ino;
  local.sizeFitUnder = 0;
  local.liveness = false;
  local.seal = header->seal.load();
  local.mapped = true;
  Visit(index);
  return NO_ERROR;
}

uint32_t SemChunks::Allocate(SemNamespaceLock& lock, uint32_t* chunk, uint32_t* slot) {
  SemIndex* index = lock.index();
  const int directory = lock.directory();
  uint32_t found = kMaxSemChunks;
  // The chunk this process allocated in last, while it still maps it.
  if (g_lastAllocated < kMaxSemChunks && g_local[g_lastAllocated].mapped &&
      !Damaged(g_lastAllocated) && FindFree(g_lastAllocated, slot))
    found = g_lastAllocated;
  // The lowest chunk said to have room, so the low chunks fill first and
  // the high ones empty and go. Hints proven wrong are corrected.
  auto fromRoomy = [&] {
    for (int tries = 0; tries < 8 && found == kMaxSemChunks; ++tries) {
      uint32_t c = Lowest(index->roomy, true);
      if (c >= kMaxSemChunks) return;
      uint32_t rc = Map(directory, c, false);
      if (rc == NO_ERROR && FindFree(c, slot)) {
        found = c;
        return;
      }
      ClearBit(index->roomy, c);
      if (rc == ERROR_SEM_NOT_FOUND) ForgetChunk(index, c);
      if (rc == ERROR_INVALID_DATA) RemoveIfUnused(lock, c);
      if (rc == ERROR_TOO_MANY_OPEN_FILES || rc == ERROR_NOT_ENOUGH_MEMORY) return;
    }
  };
  fromRoomy();
  // Slots left by processes gone, before a new chunk.
  if (found == kMaxSemChunks && SweepSome(lock, kSemSweepBeforeGrowing) > 0) fromRoomy();
  uint32_t rc = NO_ERROR;
  for (uint32_t c = Lowest(index->present, false); found == kMaxSemChunks && c < kMaxSemChunks;
       ++c) {
    if (TestBit(index->present, c)) continue;
    rc = Map(directory, c, true);
    if (rc == NO_ERROR) {
      SetBit(index->present, c);
      if (c + 1 > index->chunkCount) index->chunkCount = c + 1;
      if (FindFree(c, slot)) found = c;
    } else if (rc == ERROR_INVALID_DATA) {
      // Damaged and still held: it stays until its holders are gone.
      SetBit(index->present, c);
      if (c + 1 > index->chunkCount) index->chunkCount = c + 1;
    } else if (rc == ERROR_TOO_MANY_OPEN_FILES || rc == ERROR_NOT_ENOUGH_MEMORY) {
      return rc;
    }
  }
  if (found == kMaxSemChunks) return rc == NO_ERROR ? ERROR_NOT_ENOUGH_MEMORY : rc;
  *chunk = found;
  g_lastAllocated = found;
  SemChunkHeader* header = Header(found);
  header->used[*slot / 64] |= 1ull << (*slot % 64);
  header->usedCount++;
  SetBit(index->present, found);
  if (header->usedCount >= kSemSlotsPerChunk)
    ClearBit(index->roomy, found);
  else
    SetBit(index->roomy, found);
  return NO_ERROR;
}

void SemChunks::Free(SemNamespaceLock& lock, uint32_t chunk, uint32_t slot) {
  if (Damaged(chunk)) {
    RemoveIfUnused(lock, chunk);
    return;
  }
  SemChunkHeader* header = Header(chunk);
  Slot(chunk, slot)->generation.fetch_add(1, std::memory_order_relaxed);
  uint64_t bit = 1ull << (slot % 64);
  if (header->used[slot / 64] & bit) {
    header->used[slot / 64] &= ~bit;
    if (header->usedCount > 0) header->usedCount--;
  }
  SetBit(lock.index()->roomy, chunk);
  if (header->usedCount == 0) RemoveIfUnused(lock, chunk);
}

namespace {

// Removes the chunk's file, `fd` one description of it, unless another
// holds a lock on a slot of it.
bool RemoveUnheld(SemNamespaceLock& lock, uint32_t chunk, const char* name, int fd) {
  // Nobody holds a slot of it, so nobody maps it but under this lock.
  if (OthersLock(fd, 0, kSlotBytes)) return false;
  if (unlinkat(lock.directory(), name, 0) != 0) return false;
  ForgetChunk(lock.index(), chunk);
  if (g_local[chunk].mapped) LetGo(chunk);
  return true;
}

}  // namespace

bool SemChunks::RemoveIfUnused(SemNamespaceLock& lock, uint32_t chunk) {
  if (chunk >= kMaxSemChunks) return false;
  const bool mapped = g_local[chunk].mapped;
  if (mapped && (AnyHeldHere(chunk) || (!Damaged(chunk) && Header(chunk)->usedCount != 0)))
    return false;
  char name[32];
  ChunkFileName(chunk, name);
  if (mapped) {
    // The file at the path must be the one mapped here, which this
    // process's own descriptor then probes: its own locks on that
    // description are no conflict, so only others' show.
    struct stat st;
    if (fstatat(lock.directory(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return false;
      ForgetChunk(lock.index(), chunk);
      LetGo(chunk);
      return false;
    }
    if (!S_ISREG(st.st_mode) || !IsPrivateToUs(st) || st.st_nlink != 1 ||
        g_local[chunk].dev != st.st_dev || g_local[chunk].ino != st.st_ino)
      return false;
    return RemoveUnheld(lock, chunk, name, g_local[chunk].fd);
  }
  UniqueFd fd(openat(lock.directory(), name, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) ForgetChunk(lock.index(), chunk);
    return false;
  }
  struct stat st;
  if (CheckSemFile(fd.get(), &st) != NO_ERROR) return false;
  if (st.st_size == static_cast<off_t>(kSemChunkSize)) {
    // Not mapped here: an intact chunk goes only when no slot is used.
    SemChunkHeader header;
    if (pread(fd.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
      return false;
    if (header.magic == kSemChunkMagic && header.version == kSemChunkVersion &&
        header.index == chunk && header.seal.load() != 0 && header.usedCount != 0)
      return false;
  }
  return RemoveUnheld(lock, chunk, name, fd.get());
}

void SemChunks::LetGoWithLock(uint32_t chunk) {
  if (chunk < kMaxSemChunks && g_local[chunk].mapped) Visit(chunk);
}

bool SemChunks::Used(uint32_t chunk, uint32_t slot) {
  return (Header(chunk)->used[slot / 64] >> (slot % 64)) & 1;
}

bool SemChunks::Hold(uint32_t chunk, uint32_t slot) {
  LocalChunk& local = g_local[chunk];
  // Before anything here can name this process as an owner, peers that
  // map the chunk must be able to see that it lives.
  if (!local.liveness) {
    struct flock alive = LivenessLock(F_WRLCK);
    if (fcntl(local.fd, F_OFD_SETLK, &alive) != 0) return false;
    local.liveness = true;
  }
  struct flock lock = SlotLock(F_RDLCK, slot);
  if (fcntl(local.fd, F_OFD_SETLK, &lock) != 0) return false;
  __atomic_fetch_or(&local.heldHere[slot / 64], 1ull << (slot % 64), __ATOMIC_RELAXED);
  return true;
}

void SemChunks::Drop(uint32_t chunk, uint32_t slot) {
  LocalChunk& local = g_local[chunk];
  struct flock lock = SlotLock(F_UNLCK, slot);
  fcntl(local.fd, F_OFD_SETLK, &lock);
  __atomic_fetch_and(&local.heldHere[slot / 64], ~(1ull << (slot % 64)), __ATOMIC_RELAXED);
}

bool SemChunks::Held(uint32_t chunk, uint32_t slot) {
  if (HeldHere(chunk, slot)) return true;
  // Our own description's locks never conflict with it: this asks only
  // about the other processes.
  struct flock probe = SlotLock(F_WRLCK, slot);
  if (fcntl(g_local[chunk].fd, F_OFD_GETLK, &probe) != 0) return true;  // unknown: assume held
  return probe.l_type != F_UNLCK;
}

bool SemChunks::HeldByAnyone(int directory, uint32_t chunk, uint32_t slot) {
  if (chunk >= kMaxSemChunks || slot >= kSemSlotsPerChunk) return false;
  if (g_local[chunk].mapped) {
    // Through the file mapped here, which need no longer be at the path.
    return HeldHere(chunk, slot) ||
           OthersLock(g_local[chunk].fd, static_cast<off_t>(SemSlotOffset(slot)), 1);
  }
  char name[32];
  ChunkFileName(chunk, name);
  UniqueFd fd(openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno != ENOENT;
  return OthersLock(fd.get(), static_cast<off_t>(SemSlotOffset(slot)), 1);
}

uint32_t SemChunks::SweepSome(SemNamespaceLock& lock, uint32_t slots) {
  SemIndex* index = lock.index();
  uint32_t freed = 0;
  while (slots > 0 && index->chunkCount > 0) {
    if (index->sweepChunk >= index->chunkCount) {
      index->sweepChunk = 0;
      index->sweepSlot = 0;
    }
    if (index->sweepSlot >= kSemSlotsPerChunk) SweepNextChunk(index);
    uint32_t c = index->sweepChunk;
    if (!TestBit(index->present, c)) {
      --slots;
      SweepNextChunk(index);
      continue;
    }
    uint32_t rc = Map(lock.directory(), c, false);
    if (rc != NO_ERROR) {
      if (rc == ERROR_SEM_NOT_FOUND) ForgetChunk(index, c);
      if (rc == ERROR_INVALID_DATA) RemoveIfUnused(lock, c);
      if (rc == ERROR_TOO_MANY_OPEN_FILES || rc == ERROR_NOT_ENOUGH_MEMORY) break;
      --slots;
      SweepNextChunk(index);
      continue;
    }
    uint32_t from = index->sweepSlot;
    uint32_t to = std::min<uint32_t>(kSemSlotsPerChunk, from + slots);
    uint32_t at = SweepSlots(lock, c, from, to, &freed);
    slots -= std::max<uint32_t>(1, at - from);
    if (!g_local[c].mapped || at >= kSemSlotsPerChunk) {
      if (g_local[c].mapped && Header(c)->usedCount == 0) RemoveIfUnused(lock, c);
      SweepNextChunk(index);
    } else {
      index->sweepSlot = at;
    }
    // The hint follows what the header says.
    if (g_local[c].mapped && Header(c)->usedCount < kSemSlotsPerChunk) SetBit(index->roomy, c);
  }
  return freed;
}

bool SemChunks::SweepChunk(SemNamespaceLock& lock, uint32_t c) {
  if (c >= kMaxSemChunks) return false;
  SemIndex* index = lock.index();
  char name[32];
  ChunkFileName(c, name);
  struct stat st;
  if (fstatat(lock.directory(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (TestBit(index->present, c)) ForgetChunk(index, c);
    return false;
  }
  // Found again where the index lost it.
  SetBit(index->present, c);
  if (c + 1 > index->chunkCount) index->chunkCount = c + 1;
  uint32_t rc = Map(lock.directory(), c, false);
  if (rc == ERROR_INVALID_DATA) {
    RemoveIfUnused(lock, c);
    return true;
  }
  if (rc != NO_ERROR) return true;
  uint32_t freed = 0;
  SweepSlots(lock, c, 0, kSemSlotsPerChunk, &freed);
  if (g_local[c].mapped && Header(c)->usedCount == 0) RemoveIfUnused(lock, c);
  if (g_local[c].mapped && Header(c)->usedCount < kSemSlotsPerChunk) SetBit(index->roomy, c);
  // One chunk at a time: a process may not have descriptors for all.
  if (g_local[c].mapped && !AnyHeldHere(c)) LetGo(c);
  return true;
}

bool SemChunks::ForgetAllIfUnused() {
  if (!g_region) return true;
  // A damaged chunk stays where it is for the life of the process.
  for (uint32_t c = 0; c < kMaxSemChunks; ++c)
    if (g_local[c].mapped && (g_local[c].pinned || AnyHeldHere(c))) return false;
  for (uint32_t c = 0; c < kMaxSemChunks; ++c)
    if (g_local[c].mapped) Unmap(c);
  g_lastAllocated = kMaxSemChunks;
  return true;
}

int SemChunks::DescriptorOf(const void* address) {
  const char* p = static_cast<const char*>(address);
  char* region = __atomic_load_n(&g_region, __ATOMIC_ACQUIRE);
  if (!region || p < region || p >= region + kRegionSize) return -1;
  size_t index = static_cast<size_t>(p - region) / kChunkStride;
  return __atomic_load_n(&g_local[index].fd, __ATOMIC_RELAXED);
}

void SemChunks::WithdrawLiveness() {
  if (!__atomic_load_n(&g_region, __ATOMIC_ACQUIRE)) return;
  for (LocalChunk& local : g_local) {
    if (!local.liveness || local.fd < 0) continue;
    struct flock gone = LivenessLock(F_UNLCK);
    fcntl(local.fd, F_OFD_SETLK, &gone);
    local.liveness = false;
  }
}

SemSlotHeader* SemChunks::Slot(uint32_t chunk, uint32_t slot) {
  return reinterpret_cast<SemSlotHeader*>(ChunkBase(chunk) + SemSlotOffset(slot));
}

SemSeal SemChunks::Seal(uint32_t chunk) {
  return SemSeal{&Header(chunk)->seal, g_local[chunk].seal};
}

}  // namespace torvisk::platform::local::internal
