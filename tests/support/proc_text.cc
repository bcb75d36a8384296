// SPDX-License-Identifier: MIT
#include "proc_text.h"

#include <fcntl.h>
#include <unistd.h>

namespace torvisk::test {

// Reads in pieces of up to 4096 bytes until the end or an error and returns what had arrived by
// then; a file that cannot be opened gives an empty string.
std::string ReadProcText(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace torvisk::test
