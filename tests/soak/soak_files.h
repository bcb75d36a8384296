// SPDX-License-Identifier: MIT
// The soak's own files: its work directory, the shared files and ledgers
// the workers append to, and the driver's own lines in them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace torvisk::soak {

// A fresh private directory under TMPDIR (or /tmp); "" on failure.
std::string MakeWorkDirectory();
// Removes it and what it holds.
void RemoveWorkDirectory(const std::string& path);

// Every whole line of a file (a last line without its newline is dropped:
// a writer killed mid-line never finished it). Empty when it cannot be read.
std::vector<std::string> ReadLines(const std::string& path);
// The whole lines in the last `bytes` bytes of a file (the first, likely
// cut, is dropped unless the tail is the whole file).
std::vector<std::string> TailLines(const std::string& path, size_t bytes);
// The last whole line, or "".
std::string LastLine(const std::string& path);
off_t FileSize(const std::string& path);
// The last lines of a worker's output, indented for a report; "" if none.
std::string QuotedTail(const std::string& path);

// Appends one line with a single write to a file open in append mode.
class AppendFile {
 public:
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  void Line(const std::string& text);

 private:
  int fd_ = -1;
};

void TouchFile(const std::string& path);

}  // namespace torvisk::soak
