// SPDX-License-Identifier: MIT
// What an open semaphore handle names, whichever backend keeps the
// semaphore. The services (semaphores.cc) find one by handle and kind and
// call it; each backend implements these for its own objects. Results are
// the codes of os2_types.h.
#pragma once

#include <cstdint>

namespace torvisk::platform {

class SemObject {
 public:
  virtual ~SemObject() = default;
};

class MutexSem : public SemObject {
 public:
  virtual uint32_t Request(uint32_t timeoutMs) = 0;
  virtual uint32_t Release() = 0;
  virtual uint32_t Query(uint32_t* pid, uint32_t* tid, uint32_t* count) = 0;
  // Whether the calling thread owns it, judged as the backend judges ownership.
  virtual uint32_t QueryCaller(bool* callerOwns) = 0;
  // The fencing token of the calling thread's hold, 0 when it does not
  // own it (see DosQueryMutexSemFence).
  virtual uint32_t Fence(bool confirm, uint64_t* token) = 0;
  // Closing now would leave the caller's ownership behind.
  virtual bool BusyForClose() = 0;
};

class EventSem : public SemObject {
 public:
  virtual uint32_t Post() = 0;
  virtual uint32_t Reset(uint32_t* postCount) = 0;
  virtual uint32_t Query(uint32_t* postCount) = 0;
  virtual uint32_t Wait(uint32_t timeoutMs) = 0;
};

class SystemSem16 : public SemObject {
 public:
  virtual uint32_t Request(int32_t timeoutMs) = 0;  // -1: no limit
  virtual uint32_t Clear() = 0;
  // The fencing token of the calling process's hold, 0 when it does not
  // hold it.
  virtual uint32_t Fence(bool confirm, uint64_t* token) = 0;
  // This is the process's last handle to a semaphore it holds: nobody
  // could clear it after the close.
  virtual bool BusyForClose() = 0;
};

}  // namespace torvisk::platform
