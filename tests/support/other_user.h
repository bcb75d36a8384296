// SPDX-License-Identifier: MIT
// Tests that act as another user. Only root can; and a process of the
// other user must never need the checkout (which may sit in a folder only
// its owner can enter): what it reads is copied to a folder it can read.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace torvisk::test {

// The other user: nobody.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// Skips the running test, saying why, unless it runs as root.
#define TORVISK_REQUIRE_ROOT(why)                                                   \
  do {                                                                               \
    if (geteuid() != 0)                                                              \
      GTEST_SKIP() << "needs root (" << (why) << "); make check as root runs it";   \
  } while (0)

// A folder under /tmp that every user may enter, holding copies of this
// build's module and language modules; removed with what it holds by the
// process that made it.
class ReadableModuleCopy {
 public:
  ReadableModuleCopy();
  ~ReadableModuleCopy();
  ReadableModuleCopy(const ReadableModuleCopy&) = delete;
  ReadableModuleCopy& operator=(const ReadableModuleCopy&) = delete;

  // False when the folder or a copy could not be made.
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // Writes a file into the folder, readable by everyone; its path.
  std::string AddFile(const std::string& name, const std::string& bytes);
  // REGINA_ADDON_DIR and LD_LIBRARY_PATH for a regina run from the copy.
  std::string AddonDirSetting() const { return "REGINA_ADDON_DIR=" + path_; }
  std::string LibraryPathSetting() const { return "LD_LIBRARY_PATH=" + path_; }
  // Sets both in this process's environment (for a child about to exec).
  void UseInEnvironment() const;

 private:
  pid_t owner_;
  std::string path_;
  bool ok_ = false;
};

}  // namespace torvisk::test
