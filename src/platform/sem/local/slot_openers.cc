// SPDX-License-Identifier: MIT
#include "platform/sem/local/slot_openers.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/proc_files.h"
#include "platform/sem/local/sem_chunk_layout.h"
#include "platform/unique_fd.h"

namespace torvisk::platform::local::internal {
namespace {

struct Descriptor {
  pid_t pid;
  int fd;
};

bool AllDigits(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// Whether a descriptor's link ("/dev/shm/torvisk-0/chunk-0003") names a
// chunk file of some user's semaphore directory, seen from wherever. Only
// those are looked at more closely: a stat of every descriptor's file
// could hang on an unreachable network file system.
bool LooksLikeChunkFile(const std::string& link) {
  size_t slash = link.rfind('/');
  if (slash == std::string::npos || link.compare(slash + 1, 6, "chunk-") != 0 ||
      !AllDigits(link.c_str() + slash + 7))
    return false;
  size_t parent = link.rfind('/', slash - 1);
  return parent != std::string::npos && slash > parent && link.compare(parent + 1, 8, "torvisk-") == 0;
}

// The slot offsets covered by the read locks listed in one fdinfo file:
// "lock:\t1: OFDLCK ADVISORY  READ -1 00:1a:1234 4160 4160".
std::vector<off_t> SlotLocksIn(const std::string& fdinfo) {
  std::vector<off_t> offsets;
  std::istringstream lines(fdinfo);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 5, "lock:") != 0) continue;
    std::istringstream in(line.substr(5));
    std::string number, type, advisory, mode, pid, device, start, end;
    if (!(in >> number >> type >> advisory >> mode >> pid >> device >> start >> end)) continue;
    if (type != "OFDLCK" || mode != "READ") continue;
    long long from = atoll(start.c_str());
    long long to = end == "EOF" ? from : atoll(end.c_str());
    const long long header = static_cast<long long>(kSemChunkHeaderSize);
    const long long size = static_cast<long long>(kSemSlotSize);
    if (to < header) continue;
    // Adjacent slots of one holder merge into one run.
    long long first = from <= header ? 0 : (from - header + size - 1) / size;
    long long last = (to - header) / size;
    if (last >= static_cast<long long>(kSemSlotsPerChunk)) last = kSemSlotsPerChunk - 1;
    for (long long slot = first; slot <= last; ++slot) offsets.push_back(header + slot * size);
  }
  return offsets;
}

// 0 when both are one open file description; otherwise 1 or 2 as a total
// order the kernel keeps, or -1 when it cannot say.
int CompareDescriptions(const Descriptor& a, const Descriptor& b) {
  long r = syscall(SYS_kcmp, a.pid, b.pid, KCMP_FILE, a.fd, b.fd);
  return r == 0 || r == 1 || r == 2 ? static_cast<int>(r) : -1;
}

// Whether the descriptor still names an open file of a live process.
bool StillOpen(const Descriptor& d) { return CompareDescriptions(d, d) == 0; }

// The descriptions already counted for one chunk file, kept in the
// kernel's order so that a shared one is found in a few comparisons.
class Seen {
 public:
  // False when `d` is a description counted before, or one its process
  // closed or ended with while the processes were read.
  bool Add(const Descriptor& d) {
    size_t low = 0, high = ordered_.size();
    while (low < high) {
      size_t middle = (low + high) / 2;
      int r = CompareDescriptions(d, ordered_[middle]);
      if (r == 0) return false;
      if (r < 0) {
        if (!StillOpen(d)) return false;
        if (StillOpen(ordered_[middle])) return true;  // cannot tell: count it
        // Closed or ended since it was counted: it can no longer be told
        // apart from the others, so it leaves the order. Were it compared
        // with, a forked child that shares its parent's description would
        // be counted once more.
        ordered_.erase(ordered_.begin() + static_cast<ptrdiff_t>(middle));
        --high;
        continue;
      }
      if (r == 1)
        high = middle;
      else
        low = middle + 1;
    }
    ordered_.insert(ordered_.begin() + static_cast<ptrdiff_t>(low), d);
    return true;
  }

 private:
  std::vector<Descriptor> ordered_;
};

// The locks one process's descriptors of the chunk files hold.
void ReadProcess(pid_t pid, const std::set<FileIdentity>& chunkFiles, std::map<FileIdentity, Seen>* seen,
                 SlotCounts* counts) {
  // A process that ends meanwhile, or that this one may not look into,
  // simply has nothing to read.
  char path[32];
  snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
  UniqueFd pidDir(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!pidDir.valid()) return;
  UniqueFd fdDirFd(openat(pidDir.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fdDirFd.valid()) return;
  DIR* fds = fdopendir(fdDirFd.get());
  if (!fds) return;
  fdDirFd.release();
  std::string info;
  while (dirent* entry = readdir(fds)) {
    if (!AllDigits(entry->d_name)) continue;
    char link[4096];
    ssize_t length = readlinkat(dirfd(fds), entry->d_name, link, sizeof link - 1);
    if (length <= 0 || !LooksLikeChunkFile(std::string(link, static_cast<size_t>(length)))) continue;
    struct stat st;
    if (fstatat(dirfd(fds), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    const FileIdentity file{st.st_dev, st.st_ino};
    if (!chunkFiles.count(file)) continue;
    if (!ReadFileAt(pidDir.get(), ("fdinfo/" + std::string(entry->d_name)).c_str(), &info)) continue;
    std::vector<off_t> offsets = SlotLocksIn(info);
    if (offsets.empty() || !(*seen)[file].Add(Descriptor{pid, atoi(entry->d_name)})) continue;
    for (off_t offset : offsets) (*counts)[{file, offset}]++;
  }
  closedir(fds);
}

}  // namespace

void SlotOpeners::Read(const std::set<FileIdentity>& chunkFiles) {
  counts_.clear();
  std::vector<pid_t> pids;
  if (chunkFiles.empty() || !ListProcessIds("/proc", &pids)) return;
  std::map<FileIdentity, Seen> seen;
  for (pid_t pid : pids) ReadProcess(pid, chunkFiles, &seen, &counts_);
}

int SlotOpeners::Count(const FileIdentity& chunkFile, off_t offset) const {
  auto it = counts_.find({chunkFile, offset});
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace torvisk::platform::local::internal
