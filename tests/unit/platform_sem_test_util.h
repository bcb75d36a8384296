// SPDX-License-Identifier: MIT
// Small helpers shared by the semaphore service tests.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/sem/local/sem_namespace.h"

namespace torvisk::test {

// Names unique to this test process, so parallel test programs never meet.
inline std::string Sem32Name(const std::string& tag) {
  return "\\SEM32\\PLT" + std::to_string(getpid()) + "\\" + tag;
}
inline std::string Sem16Name(const std::string& tag) {
  return "\\SEM\\PLT" + std::to_string(getpid()) + "\\" + tag;
}

// Where the file of a name lives, whether it is there now.
inline bool SemFileExists(platform::SemKind kind, const std::string& name) {
  std::string canonical;
  if (platform::CanonicalSemName(kind, name.c_str(), &canonical) != 0) return false;
  std::string path =
      platform::SemDirectoryPath() + "/" + platform::local::internal::SemFileName(kind, canonical);
  return access(path.c_str(), F_OK) == 0;
}

// The namespace's chunk files: each holds the state of 512 semaphores.
inline int CountChunkFiles() {
  int n = 0;
  DIR* d = opendir(platform::SemDirectoryPath().c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d))
    if (strncmp(e->d_name, "chunk-", 6) == 0) ++n;
  closedir(d);
  return n;
}

class Stopwatch {
 public:
  long long ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

inline int CountOpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the listing's own descriptor
}

// Mappings of files: every mapping this layer makes is one. (Anonymous
// ones come and go with the allocator, sanitizer builds especially.)
inline int CountFileMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) {
    char perms[8], dev[16];
    unsigned long long start, end, offset, inode = 0;
    if (sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu", &start, &end, perms, &offset, dev,
               &inode) == 6 &&
        inode != 0)
      ++n;
  }
  return n;
}

// Reads and writes a counter in a file: a deliberately non-atomic increment
// that loses updates unless the callers exclude each other.
inline long ReadCounter(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return -1;
  long v = 0;
  if (fscanf(f, "%ld", &v) != 1) v = 0;
  fclose(f);
  return v;
}
inline void WriteCounter(const std::string& path, long v) {
  FILE* f = fopen(path.c_str(), "w");
  fprintf(f, "%ld\n", v);
  fclose(f);
}

}  // namespace torvisk::test
