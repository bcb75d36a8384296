// SPDX-License-Identifier: MIT
// Tells a blocked semaphore wait that the process was asked to stop.
//
// The host (regina) catches SIGINT, SIGTERM and SIGHUP, notes a halt and
// returns, expecting the running function to come back soon. A wait cannot
// see which handler ran, so while waits are in progress a small handler is
// placed in front of the host's: it counts the signal and calls the host's
// handler unchanged. A signal with the default action needs no help (it
// ends the process), and an ignored one asks nothing.
#pragma once

#include <cstdint>

namespace torvisk::platform {

class StopSignalWatch {
 public:
  StopSignalWatch();  // makes sure the counting handlers are in place
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

  // True once a stop signal arrived since this watch began.
  bool stopRequested() const;

 private:
  uint64_t start_;
};

}  // namespace torvisk::platform
