// SPDX-License-Identifier: MIT
// ChecksumFile where the script alone cannot set the scene: a file the
// caller may not read, a file whose read fails, a file larger than 4 GiB,
// and a process with few descriptors to spare.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "other_user.h"
#include "regina_runner.h"
#include "util/file_checksum.h"

namespace torvisk::test {
namespace {

// A directory every user may enter, removed with what it holds.
class SceneDirectory {
 public:
  SceneDirectory() {
    char dir[] = "/tmp/tvck-scene-XXXXXX";
    path_ = mkdtemp(dir) ? dir : "";
    chmod(path_.c_str(), 0755);
  }
  ~SceneDirectory() {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string Add(const std::string& name, const std::string& bytes, mode_t mode) {
    std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
    files_.push_back(path);
    return path;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::string RunProgram(const std::vector<std::string>& argv, int* exitCode) {
  PrepareReginaEnvironment();
  ChildProcess child = ChildProcess::SpawnCommand(argv);
  std::string out, line;
  while (child.ReadLine(&line, 120000)) out += line + "\n";
  *exitCode = child.WaitExit();
  return out;
}

const char kLoad[] =
    "call RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad\n"
    "call RxFuncAdd 'ChecksumFile', 'torvisk', 'ChecksumFile'\n";

TEST(ChecksumFileAccess, AFileThatCannotBeReadGivesMessage18) {
  SceneDirectory scene;
  std::string secret = scene.Add("secret", "abc", 0000);
  std::string script = scene.Add("read.rexx",
                                 std::string(kLoad) +
                                     "parse arg file\n"
                                     "call SemReturnValidAlways 'YES'\n"
                                     "say ChecksumFile(file)\n"
                                     "call SemReturnValidAlways 'NO'\n"
                                     "signal on syntax\n"
                                     "call ChecksumFile file\n"
                                     "say 'read' result\n"
                                     "exit 0\n"
                                     "syntax: say 'error' rc; exit 0\n",
                                 0644);
  // Root reads any file: run the script as an unprivileged user then, with
  // the module copied where that user can read it.
  std::vector<std::string> argv;
  ReadableModuleCopy modules;
  if (geteuid() == 0) {
    ASSERT_TRUE(modules.ok()) << modules.path();
    argv = {"setpriv", "--reuid=" + std::to_string(kOtherUid), "--regid=" + std::to_string(kOtherGid),
            "--clear-groups", "--", "env", modules.AddonDirSetting(), modules.LibraryPathSetting()};
  }
  argv.insert(argv.end(), {TORVISK_TEST_REGINA, script, secret});
  int exitCode = -1;
  std::string out = RunProgram(argv, &exitCode);
  EXPECT_EQ(exitCode, 0) << out;
  EXPECT_EQ(out, "ERROR: SEM0018E: CHECKSUMFILE - cannot open file \"" + secret + "\".\nerror 40\n");
}

// Runs regina with every read of one block (the checksum reader's request
// size) failing with EIO, as a disk with a bad sector fails it: a seccomp
// filter installed just before the exec. Other reads are left alone.
TORVISK_TEST_CHILD(regina_with_failing_block_reads) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(kChecksumBlockSize), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2]) + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::printf("NO-SECCOMP %d\n", errno);
    return 77;
  }
  std::vector<char*> argv;
  std::vector<std::string> copy(args);
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  dup2(STDOUT_FILENO, STDERR_FILENO);
  execv(argv[0], argv.data());
  return 127;
}

TEST(ChecksumFileReadError, AFileThatOpensButCannotBeReadGivesMessage18WithTheCode) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the read-fault filter is written for x86-64";
#endif
  SceneDirectory scene;
  std::string file = scene.Add("unreadable", std::string(3000, 'a'), 0644);
  std::string script = scene.Add("fault.rexx",
                                 std::string(kLoad) +
                                     "parse arg file\n"
                                     "call SemReturnValidAlways 'YES'\n"
                                     "say ChecksumFile(file)\n"
                                     "say ChecksumFile(file, 5, 8, 'T')\n"
                                     "say ChecksumString('abc')\n"
                                     "call SemReturnValidAlways 'NO'\n"
                                     "signal on syntax\n"
                                     "call ChecksumFile file\n"
                                     "say 'read' result\n"
                                     "exit 0\n"
                                     "syntax: say 'error' rc; exit 0\n",
                                 0644);
  PrepareReginaEnvironment();
  ChildProcess child = ChildProcess::Spawn("regina_with_failing_block_reads",
                                           {TORVISK_TEST_REGINA, script, file});
  std::string out, line;
  while (child.ReadLine(&line, 120000)) out += line + "\n";
  int exitCode = child.WaitExit();
  if (exitCode == 77) GTEST_SKIP() << "no seccomp filters here: " << out;
  EXPECT_EQ(exitCode, 0) << out;
  const std::string failed =
      "ERROR: SEM0018E: CHECKSUMFILE - cannot open file \"" + file + "\". (System Error: 30)\n";
  EXPECT_EQ(out, failed + failed + "294\nerror 40\n");
}

TEST(ChecksumFileSize, FilesLargerThan4GiBAreReadToTheEndAndWrap) {
  SceneDirectory scene;
  std::string big = scene.Add("big", "", 0644);
  {
    int fd = open(big.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Sparse: bytes at the start and just past the 4 GiB mark, zeros between.
    ASSERT_EQ(pwrite(fd, "abc", 3, 0), 3);
    ASSERT_EQ(pwrite(fd, "\x01", 1, (off_t{1} << 32) + 5), 1);
    close(fd);
  }
  std::string script = scene.Add("big.rexx",
                                 std::string(kLoad) +
                                     "parse arg file\n"
                                     "say ChecksumFile(file, 4294967200)\n",
                                 0644);
  int exitCode = -1;
  std::string out = RunProgram({TORVISK_TEST_REGINA, script, big}, &exitCode);
  EXPECT_EQ(exitCode, 0) << out;
  // (4294967200 + 97 + 98 + 99 + 1) mod 2^32
  EXPECT_EQ(out, "199\n");
}

TEST(ChecksumFileDescriptors, TenThousandCallsWithFewDescriptors) {
  SceneDirectory scene;
  std::string file = scene.Add("small", "a\r\nb\r\n", 0644);
  std::string script = scene.Add("many.rexx",
                                 std::string(kLoad) +
                                     "parse arg file\n"
                                     "call SemReturnValidAlways 'YES'\n"
                                     "good = 0\n"
                                     "do i = 1 to 10000\n"
                                     "  mode = substr('BT', 1 + i // 2, 1)\n"
                                     "  if ChecksumFile(file, , , mode) = 241 - 26 * (mode = 'T')\n"
                                     "    then good = good + 1\n"
                                     "  if i // 10 = 0 then call ChecksumFile file'.none'\n"
                                     "end\n"
                                     "say good ChecksumFile(file)\n",
                                 0644);
  // With a leak, the calls would run out of descriptors within a few dozen.
  int exitCode = -1;
  std::string out = RunProgram({"sh", "-c", "ulimit -n 32 && exec \"$0\" \"$@\"", TORVISK_TEST_REGINA,
                         script, file},
                        &exitCode);
  EXPECT_EQ(exitCode, 0) << out;
  EXPECT_EQ(out, "10000 241\n");
}

}  // namespace
}  // namespace torvisk::test
