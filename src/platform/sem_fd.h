// One owner for one file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace torvisk::platform {

// Owns one file descriptor, with -1 for none. Moving hands it over and leaves the source at -1, so
// only the last owner closes it.
class SemFd {
 public:
  SemFd() = default;
  explicit SemFd(int fd) : fd_(fd) {}
  SemFd(SemFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SemFd& operator=(SemFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  SemFd(const SemFd&) = delete;
  SemFd& operator=(const SemFd&) = delete;
  ~SemFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The caller must close the descriptor from here on; the destructor will find -1.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace torvisk::platform
