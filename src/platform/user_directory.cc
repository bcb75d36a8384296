// SPDX-License-Identifier: MIT
#include "platform/user_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/os2_types.h"

namespace torvisk::platform {
namespace {

// These live as long as the process (never destroyed): segments may be
// closed from exit handlers after static destruction.
std::mutex& DirectoryOverrideMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::string& DirectoryOverride() {
  static auto* path = new std::string;
  return *path;
}

// Set by the first note or by silencing it, and never cleared again.
std::atomic<bool> g_noted{false};

// "uid N (name)", or "uid N" when the name cannot be had.
std::string Owner(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  std::vector<char> buffer(4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  // An unknown uid can return 0 with found left null, so both are checked; on any failure the bare
  // number stands.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    text += std::string(" (") + found->pw_name + ")";
  return text;
}

}  // namespace

// The mask 077 covers every group and other bit: modes 0700 and 0600 pass, 0710 does not.
bool IsPrivateToUs(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string SemDirectoryPath() {
  {
    std::lock_guard<std::mutex> lock(DirectoryOverrideMutex());
    // Returns a copy made under the lock, so a later change of the override cannot alter the
    // string a caller holds.
    if (!DirectoryOverride().empty()) return DirectoryOverride();
  }
  return "/dev/shm/torvisk-" + std::to_string(geteuid());
}

void SetSemDirectoryForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(DirectoryOverrideMutex());
  DirectoryOverride() = path;
}

// Checks the path by name, opens it, then checks the open descriptor against the first look.
// *directory is assigned only on success.
uint32_t OpenSemDirectory(UniqueFd* directory) {
  std::string path = SemDirectoryPath();
  struct stat before;
  if (lstat(path.c_str(), &before) != 0) {
    if (errno != ENOENT) return ERROR_ACCESS_DENIED;
    // EEXIST means another process made the path after the lstat above. It is looked at again and
    // must pass the same checks as one that was there from the start.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
    if (lstat(path.c_str(), &before) != 0) return ERROR_ACCESS_DENIED;
  }
  if (!S_ISDIR(before.st_mode) || !IsPrivateToUs(before)) {
    NoteUnfitSemDirectoryOnce(path);
    return ERROR_ACCESS_DENIED;
  }
  // O_NOFOLLOW makes the open fail if the last part of the path has become a link since lstat.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return ERROR_ACCESS_DENIED;
  // The same directory that lstat saw, not one swapped in since.
  struct stat after;
  // Device and inode together identify the directory; owner and mode are tested again because they
  // may have changed between the two looks.
  if (fstat(fd.get(), &after) != 0 || after.st_dev != before.st_dev ||
      after.st_ino != before.st_ino || !S_ISDIR(after.st_mode) || !IsPrivateToUs(after))
    return ERROR_ACCESS_DENIED;
  *directory = std::move(fd);
  return NO_ERROR;
}

uint32_t CheckSemFile(int fd, struct stat* out) {
  struct stat own;
  struct stat& st = out != nullptr ? *out : own;
  if (fstat(fd, &st) != 0) return ERROR_ACCESS_DENIED;
  return IsFitSemFile(st) ? NO_ERROR : ERROR_ACCESS_DENIED;
}

bool IsFitSemFile(const struct stat& st) {
  // A second link would be a file of the user's elsewhere, never to be
  // written through.
  return S_ISREG(st.st_mode) && IsPrivateToUs(st) && st.st_nlink == 1;
}

// Tests for a link, then the type, the owner and the mode, and reports only the first that fails.
// Because lstat does not follow links, a link to a perfectly fit directory is still described as a
// link.
std::string DescribeUnfitSemDirectory(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";
  const uid_t me = geteuid();
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(4096);
    ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    // readlink adds no terminating NUL, so the text is built from the returned length.
    std::string to = n > 0 ? std::string(target.data(), static_cast<size_t>(n)) : "?";
    return path + " is a symbolic link (to " + to + ") made by " + Owner(st.st_uid) +
           ", not a directory of " + Owner(me);
  }
  if (!S_ISDIR(st.st_mode)) return path + " is not a directory (owned by " + Owner(st.st_uid) + ")";
  if (st.st_uid != me) return path + " is owned by " + Owner(st.st_uid) + ", not by " + Owner(me);
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    // The mask 07777 keeps the set-id and sticky bits in view as well; a plain rwxr-xr-x directory
    // shows as 0755.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return path + " is open to group or others (mode " + mode + "; it must be 0700)";
  }
  return "";
}

void NoteUnfitSemDirectoryOnce(const std::string& path) {
  // The exchange hands false to one caller alone, so threads refused at the same moment print a
  // single note.
  if (g_noted.exchange(true)) return;
  const std::string problem = DescribeUnfitSemDirectory(path);
  if (problem.empty()) return;
  std::fprintf(stderr,
               "torvisk: %s: named semaphores cannot be used (5) until it is removed "
               "(an administrator: rm -rf %s)\n",
               problem.c_str(), path.c_str());
}

void SilenceUnfitSemDirectoryNote() { g_noted.store(true); }

}  // namespace torvisk::platform
