// SPDX-License-Identifier: MIT
// The common face of the package's mutex semaphores, 32-bit and 16-bit,
// so that the registry and the mutex functions treat both kinds alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sem/create_or_open.h"

namespace torvisk {

class ScriptMutex {
 public:
  ScriptMutex() = default;
  virtual ~ScriptMutex() = default;
  ScriptMutex(const ScriptMutex&) = delete;
  ScriptMutex& operator=(const ScriptMutex&) = delete;

  // 0, kRefused or the system's result. Records the name; kinds check
  // their rule (which refuses a null name) and reach the system first.
  virtual CreateResult createOrOpen(const char* name) {
    name_ = name;
    return 0;
  }
  // The system's result; 0 when the semaphore is held.
  virtual uint32_t request(uint32_t timeoutMs) = 0;
  // True when released, or when the caller did not own it (nothing to do).
  // *systemResult, when given, is the service's own result: 0,
  // ERROR_NOT_OWNER, or the failure (a hold lost before the release, a
  // cluster that could not be told, a damaged semaphore).
  virtual bool release(uint32_t* systemResult = nullptr) = 0;
  // The fencing token of the caller's hold, a number that grows with every
  // new owner; 0 when the caller does not hold it. With `confirm` a cluster
  // semaphore's hold must be confirmed by the cluster.
  virtual uint64_t fenceToken(bool confirm) = 0;
  virtual bool close() = 0;
  virtual bool isClaimed() = 0;
  virtual bool isOpen() const = 0;

  // The name as given when the semaphore was created or opened; null for
  // an anonymous one or before creation.
  const char* name() const { return name_ ? name_->c_str() : nullptr; }

 private:
  std::optional<std::string> name_;
};

}  // namespace torvisk
