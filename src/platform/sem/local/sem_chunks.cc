// SPDX-License-Identifier: MIT
#include "platform/sem/local/sem_chunks.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/os2_types.h"
#include "platform/sem/local/sem_header.h"
#include "platform/unique_fd.h"

namespace torvisk::platform {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kChunkStride = (kSemChunkSize + kPage - 1) / kPage * kPage;
constexpr size_t kRegionSize = kChunkStride * kMaxSemChunks;

// What this process holds of one chunk. Made under the namespace lock and
// kept for the life of the process: its slots' addresses are handed out.
struct LocalChunk {
  int fd = -1;
  uint64_t heldHere[kSemSlotsPerChunk / 64] = {};
};

char* g_region = nullptr;  // written once under the namespace lock
LocalChunk* g_chunks[kMaxSemChunks];
volatile uint8_t g_broken[kMaxSemChunks];
// The chunks mapped here, in the order they were mapped, and where the
// amortised sweep goes on among their slots.
uint32_t g_mapped[kMaxSemChunks];
uint32_t g_mappedCount = 0;
uint64_t g_sweepCursor = 0;
uint32_t g_lastAllocated = kMaxSemChunks;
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

// A fault inside the region: the chunk's file was shrunk. Private zero
// pages take the place of the chunk so the faulting access completes, and
// the chunk is marked broken for the operations to report. Anything else
// is the host's.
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
  g_region = static_cast<char*>(p);
  return NO_ERROR;
}

// Gives the chunk's place back to the reservation.
void Unmap(uint32_t index) {
  mmap(ChunkBase(index), kChunkStride, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED |
       MAP_NORESERVE, -1, 0);
}

struct flock SlotLock(short type, uint32_t slot) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(SemSlotOffset(slot));
  lock.l_len = 1;
  return lock;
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

}  // namespace

void SemChunks::ChunkFileName(uint32_t index, char (&name)[32]) {
  snprintf(name, sizeof name, "chunk-%04u", index);
}

uint32_t SemChunks::Map(int directory, uint32_t index, bool create) {
  if (index >= kMaxSemChunks) return ERROR_NOT_ENOUGH_MEMORY;
  if (g_chunks[index]) return NO_ERROR;
  uint32_t rc = ReserveRegion();
  if (rc != NO_ERROR) return rc;
  char name[32];
  ChunkFileName(index, name);
  UniqueFd fd(openat(directory, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0),
                     0600));
  if (!fd.valid()) {
    if (errno == ENOENT) return ERROR_SEM_NOT_FOUND;
    if (errno == EMFILE || errno == ENFILE) return ERROR_TOO_MANY_OPEN_FILES;
    return ERROR_ACCESS_DENIED;
  }
  rc = CheckSemFile(fd.get());
  if (rc != NO_ERROR) return rc;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return ERROR_ACCESS_DENIED;
  bool fresh = false;
  if (st.st_size == 0 && create) {
    if (ftruncate(fd.get(), kSemChunkSize) != 0) return ERROR_NOT_ENOUGH_MEMORY;
    fresh = true;
  } else if (st.st_size != static_cast<off_t>(kSemChunkSize)) {
    return ERROR_INVALID_DATA;
  }
  auto* local = new (std::nothrow) LocalChunk;
  if (!local) return ERROR_NOT_ENOUGH_MEMORY;
  void* p = mmap(ChunkBase(index), kSemChunkSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                 fd.get(), 0);
  if (p == MAP_FAILED) {
    delete local;
    Unmap(index);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  SemChunkHeader* header = Header(index);
  // A creator killed between sizing and writing the header leaves zeros.
  if (header->magic == 0 && create) fresh = true;
  if (fresh) {
    memset(header, 0, sizeof *header);
    header->version = kSemChunkVersion;
    header->index = index;
    header->magic = kSemChunkMagic;
  } else if (header->magic != kSemChunkMagic || header->version != kSemChunkVersion ||
             header->index != index || header->usedCount > kSemSlotsPerChunk || g_broken[index]) {
    delete local;
    Unmap(index);
    return ERROR_INVALID_DATA;
  }
  local->fd = fd.release();
  g_chunks[index] = local;
  g_mapped[g_mappedCount++] = index;
  return NO_ERROR;
}

uint32_t SemChunks::Allocate(SemNamespaceLock& lock, uint32_t* chunk, uint32_t* slot) {
  SemIndex* index = lock.index();
  // The chunk this process allocated in last (it maps it already), the
  // shared hint, a few after it, then past the known end.
  uint32_t known = index->chunkCount;
  uint32_t found = kMaxSemChunks;
  if (g_lastAllocated < known && g_chunks[g_lastAllocated] && !g_broken[g_lastAllocated] &&
      FindFree(g_lastAllocated, slot))
    found = g_lastAllocated;
  for (uint32_t i = 0; i < 4 && i < known && found == kMaxSemChunks; ++i) {
    uint32_t c = (index->hintChunk + i) % known;
    if (Map(lock.directory(), c, true) == NO_ERROR && FindFree(c, slot)) found = c;
  }
  uint32_t rc = NO_ERROR;
  for (uint32_t c = known; found == kMaxSemChunks && c < kMaxSemChunks; ++c) {
    rc = Map(lock.directory(), c, true);
    if (rc == NO_ERROR && FindFree(c, slot)) found = c;
    else if (rc == ERROR_TOO_MANY_OPEN_FILES || rc == ERROR_NOT_ENOUGH_MEMORY) return rc;
  }
  if (found == kMaxSemChunks) return rc == NO_ERROR ? ERROR_NOT_ENOUGH_MEMORY : rc;
  *chunk = found;
  g_lastAllocated = found;
  if (found + 1 > index->chunkCount) index->chunkCount = found + 1;
  SemChunkHeader* header = Header(*chunk);
  header->used[*slot / 64] |= 1ull << (*slot % 64);
  header->usedCount++;
  index->hintChunk = *chunk;
  return NO_ERROR;
}

void SemChunks::Free(SemNamespaceLock& lock, uint32_t chunk, uint32_t slot) {
  SemChunkHeader* header = Header(chunk);
  Slot(chunk, slot)->generation.fetch_add(1, std::memory_order_relaxed);
  uint64_t bit = 1ull << (slot % 64);
  if (header->used[slot / 64] & bit) {
    header->used[slot / 64] &= ~bit;
    if (header->usedCount > 0) header->usedCount--;
  }
  lock.index()->hintChunk = chunk;
}

bool SemChunks::Used(uint32_t chunk, uint32_t slot) {
  return (Header(chunk)->used[slot / 64] >> (slot % 64)) & 1;
}

bool SemChunks::Hold(uint32_t chunk, uint32_t slot) {
  LocalChunk* local = g_chunks[chunk];
  struct flock lock = SlotLock(F_RDLCK, slot);
  if (fcntl(local->fd, F_OFD_SETLK, &lock) != 0) return false;
  local->heldHere[slot / 64] |= 1ull << (slot % 64);
  return true;
}

void SemChunks::Drop(uint32_t chunk, uint32_t slot) {
  LocalChunk* local = g_chunks[chunk];
  struct flock lock = SlotLock(F_UNLCK, slot);
  fcntl(local->fd, F_OFD_SETLK, &lock);
  local->heldHere[slot / 64] &= ~(1ull << (slot % 64));
}

bool SemChunks::Held(uint32_t chunk, uint32_t slot) {
  LocalChunk* local = g_chunks[chunk];
  if ((local->heldHere[slot / 64] >> (slot % 64)) & 1) return true;
  // Our own description's locks never conflict with it: this asks only
  // about the other processes.
  struct flock probe = SlotLock(F_WRLCK, slot);
  if (fcntl(local->fd, F_OFD_GETLK, &probe) != 0) return true;  // unknown: assume held
  return probe.l_type != F_UNLCK;
}

void SemChunks::SweepSome(SemNamespaceLock& lock, int count) {
  // Only chunks this process maps already: the sweep costs no descriptor
  // or mapping of its own. Every chunk in use is mapped by someone who
  // creates, so between them all the stale slots are found.
  if (g_mappedCount == 0) return;
  for (int i = 0; i < count; ++i) {
    uint64_t position = g_sweepCursor++ % (static_cast<uint64_t>(g_mappedCount) * kSemSlotsPerChunk);
    uint32_t c = g_mapped[position / kSemSlotsPerChunk];
    uint32_t s = static_cast<uint32_t>(position % kSemSlotsPerChunk);
    if (g_broken[c] || !Used(c, s) || Held(c, s)) continue;
    // Used, and held by nobody: its processes are gone.
    SemSlotHeader* slot = Slot(c, s);
    if (slot->kind >= static_cast<uint16_t>(SemKind::kMutex) &&
        slot->kind <= static_cast<uint16_t>(SemKind::kSystem16)) {
      RemoveSemNameFileAt(lock.directory(),
                          SemFileNameForHash(static_cast<SemKind>(slot->kind), slot->nameHash), c, s,
                          slot->generation.load(std::memory_order_relaxed));
    }
    Free(lock, c, s);
  }
}

SemSlotHeader* SemChunks::Slot(uint32_t chunk, uint32_t slot) {
  return reinterpret_cast<SemSlotHeader*>(ChunkBase(chunk) + SemSlotOffset(slot));
}

const volatile uint8_t* SemChunks::BrokenFlag(uint32_t chunk) { return &g_broken[chunk]; }

}  // namespace torvisk::platform
