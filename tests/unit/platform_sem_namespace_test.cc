// SPDX-License-Identifier: MIT
// The per-user namespace: canonical names, file names, and the refusal of
// a directory or file that someone else could reach.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <random>

#include "platform/os2_types.h"
#include "other_user.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/semaphores.h"

namespace torvisk::test {
namespace {

using platform::CanonicalSemName;
using platform::SemKind;

// Checks how semaphore names become canonical names and file names, then how create and open
// respond when the directory or a file in it is not private to the user. The naming tests call the
// helpers directly; the others use a fixture that points the namespace at a path under a fresh
// parent and creates one mutex through the public call. The first successful create makes the
// directory, so a test either plants something at that path beforehand or creates once and then
// tampers with the files inside.
TEST(SemNamespace, CanonicalNames) {
  struct Case {
    SemKind kind;
    const char* name;
    uint32_t rc;
    const char* canonical;
  };
  const Case cases[] = {
      {SemKind::kMutex, "\\sem32\\a", NO_ERROR, "\\SEM32\\A"},
      {SemKind::kMutex, "/SEM32/A", NO_ERROR, "\\SEM32\\A"},
      {SemKind::kEvent, "/Sem32/Jobs\\q1", NO_ERROR, "\\SEM32\\JOBS\\Q1"},
      {SemKind::kMutex, "\\SEM32\\\xe4", NO_ERROR, "\\SEM32\\\xe4"},  // ASCII only
      {SemKind::kSystem16, "/sem/x", NO_ERROR, "\\SEM\\X"},
      {SemKind::kMutex, "\\SEM32\\", ERROR_INVALID_NAME, ""},
      {SemKind::kMutex, "SEM32\\A", ERROR_INVALID_NAME, ""},
      {SemKind::kMutex, "\\SEM\\A", ERROR_INVALID_NAME, ""},
      {SemKind::kSystem16, "\\SEM32\\A", ERROR_INVALID_NAME, ""},
      {SemKind::kSystem16, "\\SEM\\", ERROR_INVALID_NAME, ""},
      {SemKind::kEvent, "", ERROR_INVALID_NAME, ""},
  };
  for (const Case& c : cases) {
    std::string canonical;
    EXPECT_EQ(CanonicalSemName(c.kind, c.name, &canonical), c.rc) << c.name;
    // The output string is compared only on success; what a refused name leaves in it is not part
    // of the check.
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(canonical, c.canonical) << c.name;
    }
  }
  std::string canonical;
  EXPECT_EQ(CanonicalSemName(SemKind::kMutex, nullptr, &canonical), ERROR_INVALID_NAME);
  // The prefix has 7 characters, so 7 + 248 = 255 is the longest name accepted and one more
  // character is refused.
  std::string at255 = "\\SEM32\\" + std::string(248, 'x');
  EXPECT_EQ(CanonicalSemName(SemKind::kMutex, at255.c_str(), &canonical), NO_ERROR);
  EXPECT_EQ(CanonicalSemName(SemKind::kMutex, (at255 + "x").c_str(), &canonical),
            ERROR_INVALID_NAME);
}

TEST(SemNamespace, FileNamesSeparateTheKinds) {
  std::string m = platform::local::internal::SemFileName(SemKind::kMutex, "\\SEM32\\A");
  std::string e = platform::local::internal::SemFileName(SemKind::kEvent, "\\SEM32\\A");
  EXPECT_NE(m, e);
  EXPECT_EQ(m.substr(0, 5), "mtx2-");
  EXPECT_EQ(e.substr(0, 5), "evt2-");
  EXPECT_TRUE(platform::local::internal::IsSemFileName(m.c_str()));
  EXPECT_FALSE(platform::local::internal::IsSemFileName("sem.lock"));
  EXPECT_NE(platform::HashSemName("\\SEM32\\A"), platform::HashSemName("\\SEM32\\B"));
}

// Each test gets a directory of its own in a private parent.
class SemDirectory : public testing::Test {
 protected:
  // Only the parent is made here. dir_ stays a bare path, so that each test decides what the
  // namespace finds there.
  void SetUp() override {
    parent_ = "/tmp/semlayer-ns-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
    mkdir(parent_.c_str(), 0700);
    dir_ = parent_ + "/torvisk";
    platform::SetSemDirectoryForTesting(dir_);
  }
  void TearDown() override {
    platform::SetSemDirectoryForTesting("");
    std::string cmd = "rm -rf '" + parent_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Returns the code of the create alone. On success the handle is closed at once, and as the last
  // close removes the semaphore's file, the next call has to create it again.
  uint32_t CreateMutex() {
    HMTX h = 0;
    uint32_t rc = DosCreateMutexSem("\\SEM32\\NS", &h, DC_SEM_SHARED, 0);
    if (rc == NO_ERROR) DosCloseMutexSem(h);
    return rc;
  }
  std::string parent_, dir_;
};

// chown takes a bare number, so no such account need exist, but giving files away needs root.
constexpr uid_t kOtherUser = 54321;

TEST_F(SemDirectory, IsCreatedPrivate) {
  // With an empty mask the 0700 checked below must come from the namespace code, not from the
  // caller's umask. The old mask is put back before the first assertion, which could leave the
  // test early.
  mode_t old = umask(0);
  uint32_t rc = CreateMutex();
  umask(old);
  ASSERT_EQ(rc, NO_ERROR);
  struct stat st;
  ASSERT_EQ(lstat(dir_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(SemDirectory, RefusesALink) {
  std::string real = parent_ + "/real";
  // The target is the user's own directory with mode 0700, so the link itself is the only ground
  // for refusal.
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), dir_.c_str()), 0);
  EXPECT_EQ(CreateMutex(), ERROR_ACCESS_DENIED);
  HMTX h = 0;
  EXPECT_EQ(DosOpenMutexSem("\\SEM32\\NS", &h), ERROR_ACCESS_DENIED);
}

TEST_F(SemDirectory, RefusesAnotherUsersDirectory) {
  TORVISK_REQUIRE_ROOT("gives a directory to another user");
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir_.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(CreateMutex(), ERROR_ACCESS_DENIED);
}

TEST_F(SemDirectory, RefusesADirectoryOpenToOthers) {
  for (mode_t mode : {0750, 0705, 0777, 01777}) {
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    // mkdir filters its mode through the umask, for example 0777 to 0755 under 022, so the exact
    // mode is set separately.
    ASSERT_EQ(chmod(dir_.c_str(), mode), 0);
    EXPECT_EQ(CreateMutex(), ERROR_ACCESS_DENIED) << std::oct << mode;
    // rmdir works only on an empty directory, so this also shows that the refused create left
    // nothing behind.
    ASSERT_EQ(rmdir(dir_.c_str()), 0);
  }
}

TEST_F(SemDirectory, RefusesAFileOfAnotherUserOrOpenToOthers) {
  ASSERT_EQ(CreateMutex(), NO_ERROR);  // makes the directory
  std::string file =
      dir_ + "/" + platform::local::internal::SemFileName(SemKind::kMutex, "\\SEM32\\NS");
  // The close inside CreateMutex has already removed this file, so an empty one is planted with
  // the right owner and mode; each step below then spoils one property.
  int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(CreateMutex(), ERROR_ACCESS_DENIED);
    HMTX h = 0;
    EXPECT_EQ(DosOpenMutexSem("\\SEM32\\NS", &h), ERROR_ACCESS_DENIED);
    // Ownership is restored so that the next refusal can only be due to the mode.
    ASSERT_EQ(chown(file.c_str(), geteuid(), getegid()), 0);
  }
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(CreateMutex(), ERROR_ACCESS_DENIED);
  // A link planted under the semaphore's file name is not followed.
  ASSERT_EQ(unlink(file.c_str()), 0);
  std::string target = parent_ + "/target";
  // The target does not exist, so a create that followed the link would bring it into being, which
  // the access check would notice.
  ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
  EXPECT_EQ(CreateMutex(), ERROR_ACCESS_DENIED);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
  // Placed last so that the mode and link checks above run without root as well.
  TORVISK_REQUIRE_ROOT("the file of another user");
}

// A file of the user's linked into the directory under a name the
// namespace uses is refused, never written through.
TEST_F(SemDirectory, NeverWritesThroughALink) {
  ASSERT_EQ(CreateMutex(), NO_ERROR);  // makes the directory and the lock file
  const std::string precious = "a file of the user's own\n";
  for (const std::string& name :
       {platform::local::internal::SemFileName(SemKind::kMutex, "\\SEM32\\NS"),
        std::string("sem.lock")}) {
    SCOPED_TRACE(name);
    std::string own = parent_ + "/own-" + name;
    int fd = open(own.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, precious.data(), precious.size()), static_cast<ssize_t>(precious.size()));
    close(fd);
    std::string at = dir_ + "/" + name;
    // The result is ignored because the mutex file is already gone while the lock file still
    // exists. Either way the name must be free, since link fails on an existing one.
    unlink(at.c_str());
    // A hard link is no symlink: the name leads to a regular file with the user as owner and mode
    // 0600, so the owner and mode checks of the earlier tests would not stop it.
    ASSERT_EQ(link(own.c_str(), at.c_str()), 0);
    EXPECT_EQ(CreateMutex(), ERROR_ACCESS_DENIED);
    char back[256] = {};
    fd = open(own.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The buffer is larger than the text, so appended bytes would show up as well as overwritten
    // ones.
    EXPECT_EQ(std::string(back, static_cast<size_t>(read(fd, back, sizeof back))), precious);
    close(fd);
    // Without the link, all is well again.
    ASSERT_EQ(unlink(at.c_str()), 0);
    // In the second round this create starts without a lock file, so it has to make a new one.
    EXPECT_EQ(CreateMutex(), NO_ERROR);
  }
  // A FIFO there is refused at once, never waited on.
  std::string fifo =
      dir_ + "/" + platform::local::internal::SemFileName(SemKind::kMutex, "\\SEM32\\NS");
  // A plain read-only or write-only open of a FIFO blocks until the other end is opened, which
  // nobody does here, so a mistake would show as a hanging test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CreateMutex(), ERROR_ACCESS_DENIED);
  HMTX h = 0;
  EXPECT_EQ(DosOpenMutexSem("\\SEM32\\NS", &h), ERROR_ACCESS_DENIED);
}

TEST_F(SemDirectory, RefusesALockFileOfAnotherUser) {
  TORVISK_REQUIRE_ROOT("gives the lock file to another user");
  ASSERT_EQ(CreateMutex(), NO_ERROR);
  std::string lock = dir_ + "/sem.lock";
  // The create above made the lock file, and the directory and its mode stay as they were, so only
  // the lock file's owner can cause the refusal.
  ASSERT_EQ(chown(lock.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(CreateMutex(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace torvisk::test
