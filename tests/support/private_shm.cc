// SPDX-License-Identifier: MIT
#include "private_shm.h"

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

namespace torvisk::test {

bool EnterPrivateShm(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root for a mount namespace";
    return false;
  }
  if (unshare(CLONE_NEWNS) != 0) {
    *why = std::string("no mount namespace: ") + strerror(errno);
    return false;
  }
  // New mounts must not propagate back to the namespace this one was
  // copied from. Making everything private fails in a chroot, whose root
  // is no mount point; there /dev/shm's own mount is made private, which
  // is all the tmpfs below needs, since mounts propagate through their
  // parent.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
      mount(nullptr, "/dev/shm", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("cannot make /dev/shm private: ") + strerror(errno);
    return false;
  }
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    *why = std::string("cannot mount a tmpfs on /dev/shm: ") + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace torvisk::test
