// SPDX-License-Identifier: MIT
#include "platform/sem/local/liveness_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/os2_types.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/unique_fd.h"

namespace torvisk::platform::local::internal {
namespace {

// This process's place in the directory: the listing, which directory it
// lists, and which process opened it (a forked child starts its own).
DIR* g_listing = nullptr;
dev_t g_device = 0;
ino_t g_inode = 0;
pid_t g_opener = 0;

bool IsLivenessFile(const char* name) {
  if (strncmp(name, "inc-", 4) != 0 || strlen(name) != 20) return false;
  for (const char* p = name + 4; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  return true;
}

// A liveness file is locked from before it appears under its name until
// its process withdraws it or dies, so one nobody locks is a dead one's.
void RemoveIfUnlocked(int directory, const char* name) {
  UniqueFd fd(openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || CheckSemFile(fd.get()) != NO_ERROR) return;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK) return;
  unlinkat(directory, name, 0);
}

bool Listing(int directory) {
  struct stat st;
  if (fstat(directory, &st) != 0) return false;
  if (g_listing && g_opener == getpid() && st.st_dev == g_device && st.st_ino == g_inode) return true;
  if (g_listing) closedir(g_listing);
  g_listing = nullptr;
  int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  g_listing = fdopendir(fd);
  if (!g_listing) {
    close(fd);
    return false;
  }
  g_device = st.st_dev;
  g_inode = st.st_ino;
  g_opener = getpid();
  return true;
}

}  // namespace

void SweepLivenessFiles(int directory, int entries) {
  if (!Listing(directory)) return;
  for (int i = 0; i < entries; ++i) {
    dirent* entry = readdir(g_listing);
    if (!entry) {
      rewinddir(g_listing);  // the next create starts the next pass
      return;
    }
    if (IsLivenessFile(entry->d_name)) RemoveIfUnlocked(directory, entry->d_name);
  }
}

}  // namespace torvisk::platform::local::internal
