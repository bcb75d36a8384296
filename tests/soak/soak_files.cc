// SPDX-License-Identifier: MIT
#include "soak_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace torvisk::soak {

// Supplies the scratch directory and the line files through which processes report progress.
// Readers return only lines ended by a newline, so a record still being written is not taken for a
// finished one. AppendFile matches this by passing text and newline to a single write in append
// mode.
std::string MakeWorkDirectory() {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/torvisk-soak-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return "";
  return dir;
}

void RemoveWorkDirectory(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

namespace {

std::vector<std::string> SplitWholeLines(const std::string& text, bool dropFirst) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A tail cut out of a longer file may start inside a line, so everything up to the first newline
  // goes; with no newline, nothing is left.
  if (dropFirst) {
    size_t nl = text.find('\n');
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return SplitWholeLines(text, false);
}

std::vector<std::string> TailLines(const std::string& path, size_t bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  std::string text;
  bool cut = false;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    // For a file of 1000 bytes and a limit of 256, reading starts at offset 744.
    off_t from = st.st_size > static_cast<off_t>(bytes) ? st.st_size - bytes : 0;
    cut = from > 0;
    text.resize(st.st_size - from);
    ssize_t n = pread(fd, text.data(), text.size(), from);
    // The file may have changed since fstat, so only the bytes pread delivered count; a failed
    // read leaves no text.
    text.resize(n > 0 ? n : 0);
  }
  close(fd);
  return SplitWholeLines(text, cut);
}

std::string LastLine(const std::string& path) {
  // In a file longer than 256 bytes, a last line that fills the whole tail is dropped as cut, and
  // the result is empty.
  std::vector<std::string> lines = TailLines(path, 256);
  return lines.empty() ? "" : lines.back();
}

std::string QuotedTail(const std::string& path) {
  std::string text;
  for (const std::string& line : TailLines(path, 400)) text += "\n    | " + line;
  return text;
}

off_t FileSize(const std::string& path) {
  struct stat st;
  // -1 marks a file that can't be examined, apart from 0 for an empty one.
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

AppendFile::AppendFile(const std::string& path)
    : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}

AppendFile::~AppendFile() {
  if (fd_ >= 0) close(fd_);
}

void AppendFile::Line(const std::string& text) {
  std::string line = text + "\n";
  if (fd_ >= 0 && write(fd_, line.data(), line.size()) < 0) {
    // Nothing to do: the checks then report the missing line.
  }
}

// Opening creates the file if needed and leaves existing content alone; the descriptor closes on
// return.
void TouchFile(const std::string& path) { AppendFile touch(path); }

}  // namespace torvisk::soak
