// ChecksumFile where the script alone cannot set the scene: a file the
// caller may not read, a file larger than 4 GiB, and a process with few
// descriptors to spare.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "regina_runner.h"

namespace torvisk::test {
namespace {

void PrepareEnvironment() {
  setenv("REGINA_ADDON_DIR", TORVISK_TEST_BUILD_DIR, 1);
  std::string ld = TORVISK_TEST_BUILD_DIR;
  if (const char* old = getenv("LD_LIBRARY_PATH")) ld += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", ld.c_str(), 1);
#ifdef TORVISK_TEST_ASAN_RUNTIME
  setenv("LD_PRELOAD", TORVISK_TEST_ASAN_RUNTIME, 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
#endif
}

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
  PrepareEnvironment();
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
  // Root reads any file: run the script as an unprivileged user then.
  std::vector<std::string> argv;
  if (geteuid() == 0)
    argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  argv.insert(argv.end(), {TORVISK_TEST_REGINA, script, secret});
  int exitCode = -1;
  std::string out = RunProgram(argv, &exitCode);
  EXPECT_EQ(exitCode, 0) << out;
  EXPECT_EQ(out, "ERROR: SEM0018E: CHECKSUMFILE - cannot open file \"" + secret + "\".\nerror 40\n");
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
