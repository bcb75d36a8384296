// SPDX-License-Identifier: MIT
// Checksums and word wrap beside the system's tools, in one run:
//   ChecksumFile (binary and text mode) on a 1 GiB file in the page cache,
//   called from REXX and in process, beside cat FILE >/dev/null (the read
//   ceiling), cksum and sum;
//   WordWrap of a 20 MiB text at width 72, called from REXX and in process,
//   beside fold -s -w 72.
// Prints the best of a few runs of each. The big files are removed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_table.h"
#include "util/file_checksum.h"
#include "util/word_wrap.h"

// Times the package's checksum and word-wrap code against standard command-line tools. main
// prepares the environment and a scratch directory, then each table function generates its own
// input file there, measures, prints rows and removes what it wrote. In-process calls and plain
// commands go through BestSeconds, while calls made from REXX go through Interleaved, which drives
// one interpreter child over two pipes. Children receive this process's environment, so main's
// setenv calls have to come before the first spawn.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Also the number of go/took exchanges in Interleaved, and the "best of" figure in the printed
// text.
constexpr int kRuns = 9;

// Takes the minimum rather than the mean, because other activity on the machine can only lengthen
// a run. The starting 1e30 loses to the first real measurement.
double BestSeconds(const std::function<void()>& run, int runs = kRuns) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Runs a command with its output to /dev/null (or to a file) and waits.
void RunCommand(const std::vector<std::string>& argv, const char* output = "/dev/null") {
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the spawn; posix_spawnp wants char* but
  // does not modify the text.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC makes repeated runs rewrite an output file from empty instead of leaving an older tail
  // behind.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_TRUNC | O_CREAT, 0644);
  pid_t pid = -1;
  // The p variant searches PATH, so bare names such as "cat" work. Waiting here makes a timed call
  // cover the child's whole life, from process start to exit.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Best seconds of one statement timed with time('E') inside a regina
// process, each call right after one timed run of `reference`, so that
// both see the machine in the same state: {statement, reference}.
std::pair<double, double> Interleaved(const std::string& dir, const std::string& setup,
                                      const std::string& statement, const std::string& after,
                                      const std::vector<std::string>& args,
                                      const std::function<void()>& reference) {
  std::string script = dir + "/bench.rexx";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    // Setup runs once, before the loop. The elapsed time is saved in e before the `after`
    // statement runs, so that clean-up is not counted. Any line other than go leaves the loop, and
    // so does end of input, which reads as an empty word.
    std::fprintf(f,
                 "/* */\ncall RxFuncAdd 'SemLoad', 'torvisk', 'SemLoad'; call SemLoad\n%s"
                 "do forever\n  parse pull word\n  if word \\= 'go' then leave\n"
                 "  call time 'R'\n  %s\n  e = time('E')\n  %s\n  say 'took' e\nend\n",
                 setup.c_str(), statement.c_str(), after.c_str());
    std::fclose(f);
  }
  // Zeros mean that nothing was measured, and are what the caller gets if a pipe, the spawn or the
  // first exchange fails.
  std::pair<double, double> best{0, 0};
  int in[2], out[2];
  // Close-on-exec keeps the raw pipe ends out of the interpreter and out of the reference commands
  // started later. A stray copy of the write end would stop the script from seeing end of input.
  // The dup2 copies made below do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return best;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return best;
  }
  std::vector<std::string> argv{TORVISK_BENCH_REGINA, script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  // The pid is unspecified after a failed spawn, so it is reset for the pid > 0 tests below.
  if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it held out[1] open, fgets would block forever
  // after the child's death instead of seeing end of file.
  close(in[0]);
  close(out[1]);
  FILE* answers = fdopen(out[0], "r");
  for (int run = 0; run < kRuns && pid > 0 && answers != nullptr; ++run) {
    // The interpreter is blocked reading its next word while the reference runs, so the two do not
    // compete for the machine.
    double ref = BestSeconds(reference, 1);
    if (write(in[1], "go\n", 3) != 3) break;
    char line[256];
    if (std::fgets(line, sizeof line, answers) == nullptr) break;
    // "took 0.41" is parsed from offset 5 and gives 0.41; a line without that prefix, such as an
    // error text, gives 0 and ends the measurement.
    double ours = std::strncmp(line, "took ", 5) == 0 ? std::atof(line + 5) : 0;
    if (ours <= 0) break;
    // Zero stands for no value yet. The two minima are kept apart and may come from different
    // rounds: (0.30, 0.20) then (0.28, 0.22) leaves {0.28, 0.20}.
    best.first = best.first > 0 ? std::min(best.first, ours) : ours;
    best.second = best.second > 0 ? std::min(best.second, ref) : ref;
  }
  // Closing the pipe right below ends the script's loop as well, so the wait does not depend on
  // this write.
  if (write(in[1], "stop\n", 5) < 0) {
  }
  close(in[1]);
  // fclose also closes out[0]; the bare descriptor needs closing just when fdopen gave no stream.
  if (answers != nullptr)
    std::fclose(answers);
  else
    close(out[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  unlink(script.c_str());
  return best;
}

// Writes in 1 MiB blocks, so a 1 GiB file needs no more memory than a small one. The same block is
// handed to fill each time, still holding its previous contents.
bool WriteFile(const std::string& path, size_t size, const std::function<void(std::vector<char>*)>& fill) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<char> block(size_t{1} << 20);
  for (size_t done = 0; done < size; done += block.size()) {
    fill(&block);
    // The last block is cut to what remains: a size of 2.5 MiB ends with a half-block write.
    std::fwrite(block.data(), 1, std::min(block.size(), size - done), f);
  }
  return std::fclose(f) == 0;
}

// GB here is 10^9 bytes: 1 GiB in 0.5 s prints 2.15 GB/s, and against a 0.25 s reference 2.00x.
void Row(const char* what, double seconds, double bytes, double reference) {
  std::printf("  %-34s %8.3f s %8.2f GB/s %7.2fx\n", what, seconds, bytes / seconds / 1e9,
              seconds / reference);
}

void ChecksumTable(const std::string& dir) {
  const size_t size = size_t{1} << 30;
  std::string path = dir + "/checksum-1g.bin";
  // A fixed seed gives the same bytes on each run of the benchmark, so results stay comparable.
  std::mt19937_64 random(1);
  // Random bytes with CR LF pairs sprinkled in, so text mode has work to do.
  if (!WriteFile(path, size, [&](std::vector<char>* block) {
        for (size_t i = 0; i + 8 <= block->size(); i += 8) {
          uint64_t r = random();
          std::copy_n(reinterpret_cast<const char*>(&r), 8, block->data() + i);
        }
        // Runs after the random fill, which would overwrite the pairs. They start at 0, 997, 1994
        // and so on, and the bound keeps the LF inside the block.
        for (size_t i = 0; i + 1 < block->size(); i += 997) (*block)[i] = '\r', (*block)[i + 1] = '\n';
      })) {
    std::printf("cannot write %s\n", path.c_str());
    return;
  }
  RunCommand({"cat", path});  // into the page cache
  uint32_t sum = 0;
  // SemLoad leaves ChecksumFile out: a script registers it itself.
  const std::string setup = "call RxFuncAdd 'ChecksumFile', 'torvisk', 'ChecksumFile'\nparse arg file\n";
  auto cat = [&] { RunCommand({"cat", path}); };
  auto [rexxBinary, catBinary] = Interleaved(dir, setup, "s = ChecksumFile(file)", "nop", {path}, cat);
  auto [rexxText, catText] = Interleaved(dir, setup, "s = ChecksumFile(file, , , 'T')", "nop", {path}, cat);
  double binary = BestSeconds([&] { torvisk::ChecksumOfFile(path.c_str(), torvisk::ReadMode::kBinary, 0, &sum); });
  double text = BestSeconds([&] { torvisk::ChecksumOfFile(path.c_str(), torvisk::ReadMode::kText, 0, &sum); });
  double cksum = BestSeconds([&] { RunCommand({"cksum", path}); }, 3);
  double bsdSum = BestSeconds([&] { RunCommand({"sum", path}); }, 3);
  // The printed rows share one divisor, the faster of the two cat series; the TableRow ratios
  // below use the cat timed alongside their own series.
  const double catBest = std::min(catBinary, catText);
  std::printf("Checksum of a 1 GiB file in the page cache (best of %d; x = time / cat)\n", kRuns);
  Row("cat FILE >/dev/null (read ceiling)", catBest, size, catBest);
  Row("ChecksumFile binary, from REXX", rexxBinary, size, catBest);
  Row("ChecksumFile text, from REXX", rexxText, size, catBest);
  Row("ChecksumFile binary, in process", binary, size, catBest);
  Row("ChecksumFile text, in process", text, size, catBest);
  Row("cksum FILE", cksum, size, catBest);
  Row("sum FILE", bsdSum, size, catBest);
  std::printf("\n");
  const std::string timed = "one `ChecksumFile` call from REXX, `time('E')`; `cat FILE >/dev/null` as a "
                            "whole process just before each call; best of " + std::to_string(kRuns) + " each";
  bench::TableRow("`ChecksumFile` of 1 GiB in the page cache, binary", timed, bench::Duration(rexxBinary),
                  "`cat` " + bench::Duration(catBinary), bench::Ratio(rexxBinary, catBinary));
  bench::TableRow("`ChecksumFile` of 1 GiB in the page cache, text mode", timed, bench::Duration(rexxText),
                  "`cat` " + bench::Duration(catText), bench::Ratio(rexxText, catText));
  unlink(path.c_str());
}

void WordWrapTable(const std::string& dir) {
  const size_t size = size_t{20} << 20;
  std::mt19937 random(2);
  std::string text;
  text.reserve(size);
  // Words are one letter repeated 1 to 10 times, and about one separator in twelve is a newline.
  // The last word can overshoot the size by a few bytes, which the resize trims.
  while (text.size() < size) {
    text.append(1 + random() % 10, static_cast<char>('a' + random() % 26));
    text += random() % 12 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  std::string path = dir + "/wrap-20m.txt";
  std::string out = dir + "/wrap-20m.out";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // WrapWords is passed no capacity, so the buffer has to be large enough beforehand.
  std::vector<char> buffer(2 * text.size());
  size_t length = 0;
  double wrap = BestSeconds([&] { length = torvisk::WrapWords(text, 72, buffer.data()); });
  double foldToFile = BestSeconds([&] { RunCommand({"fold", "-s", "-w", "72", path}, out.c_str()); });
  // The text is read into t once, outside the timing, and the previous result is dropped between
  // timed calls.
  auto [rexx, fold] = Interleaved(dir, "parse arg file\nt = charin(file, 1, chars(file))\n",
                                  "w = WordWrap(t, 72)", "drop w", {path},
                                  [&] { RunCommand({"fold", "-s", "-w", "72", path}); });
  std::printf("WordWrap of a 20 MiB text at width 72 (best of %d; x = time / fold -s)\n", kRuns);
  Row("fold -s -w 72 FILE >/dev/null", fold, size, fold);
  Row("fold -s -w 72 FILE >FILE", foldToFile, size, fold);
  Row("WordWrap, the call from REXX", rexx, size, fold);
  Row("WordWrap in process (into its buffer)", wrap, size, fold);
  std::printf("  wrapped length %zu bytes\n\n", length);
  bench::TableRow("`WordWrap` of 20 MiB at width 72",
                  "one `w = WordWrap(text, 72)` from REXX, `time('E')` (regina's copies of the argument and "
                  "the result included); `fold -s -w 72 FILE >/dev/null` as a whole process just before "
                  "each call; best of " + std::to_string(kRuns) + " each",
                  bench::Duration(rexx), "`fold -s` " + bench::Duration(fold), bench::Ratio(rexx, fold));
  unlink(path.c_str());
  unlink(out.c_str());
}

}  // namespace

int main() {
  // Overwrite 0 keeps a directory the caller has already set, whereas LD_LIBRARY_PATH is replaced
  // below with the build directory put ahead of its old value.
  setenv("REGINA_ADDON_DIR", TORVISK_BENCH_BUILD_DIR, 0);
  std::string ld = TORVISK_BENCH_BUILD_DIR;
  if (const char* old = getenv("LD_LIBRARY_PATH")) ld += std::string(":") + old;
  setenv("LD_LIBRARY_PATH", ld.c_str(), 1);
  const char* tmp = getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/tvbench-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> dir(base.begin(), base.end());
  dir.push_back('\0');
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  ChecksumTable(dir.data());
  WordWrapTable(dir.data());
  // rmdir removes just an empty directory, which is why both tables unlink their files first.
  rmdir(dir.data());
  return 0;
}
