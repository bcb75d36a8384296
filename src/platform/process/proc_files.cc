// SPDX-License-Identifier: MIT
#include "platform/process/proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace torvisk::platform {

// When the open fails *out keeps its old contents, but a failed read leaves it holding the bytes
// gathered so far.
bool ReadFileAt(int dirFd, const char* path, std::string* out, int stop) {
  UniqueFd fd(openat(dirFd, path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  out->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // At the end of the file n is 0, which appends nothing and passes the short-read test below. A
    // file of exactly 4096 bytes therefore takes a second read.
    out->append(buffer, static_cast<size_t>(n));
    // stat and cmdline end at a short read.
    if (static_cast<size_t>(n) < sizeof buffer) return true;
    // Searching the newest chunk is enough, as a hit in an earlier one would have ended the loop.
    // The chunk was appended whole, so *out can run on past the stop byte.
    if (stop >= 0 && std::memchr(buffer, stop, static_cast<size_t>(n)) != nullptr) return true;
  }
}

// For "7 (a) b) S 1 ..." the first '(' and the last ')' give the name "a) b". The name and state
// are stored before the numbers are parsed, so a false result can leave *out partly filled.
bool ParseProcStat(const std::string& text, ProcStat* out) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out->command = text.substr(open + 1, close - open - 1);
  // After the name: state ppid pgrp session tty_nr tpgid flags ...
  const char* p = text.c_str() + close + 1;
  unsigned long fields[7] = {};
  for (int i = 0; i < 7; ++i) {
    while (*p == ' ') ++p;
    if (*p == '\0') return false;
    if (i == 0) {
      out->state = *p++;
    } else {
      char* end = nullptr;
      // A negative field such as a tpgid of -1 also parses, since strtoul accepts a sign.
      fields[i] = strtoul(p, &end, 10);
      if (end == p) return false;
      p = end;
    }
  }
  out->parent = static_cast<pid_t>(fields[1]);
  out->flags = fields[6];
  return true;
}

pid_t ParseProcessId(const char* entryName) {
  // Besides names like "self", this turns away the empty name, "0" and leading zeros.
  if (entryName[0] < '1' || entryName[0] > '9') return 0;
  unsigned long value = 0;
  for (const char* p = entryName; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    // Tested after each digit, so a long run of digits is dropped before it can wrap a 64-bit
    // value.
    if (value > 0x7FFFFFFFul) return 0;
  }
  return static_cast<pid_t>(value);
}

bool ListProcessIds(const char* directory, std::vector<pid_t>* out) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory), closedir);
  if (!dir) return false;
  out->clear();
  while (dirent* entry = readdir(dir.get())) {
    pid_t id = ParseProcessId(entry->d_name);
    if (id != 0) out->push_back(id);
  }
  return true;
}

}  // namespace torvisk::platform
