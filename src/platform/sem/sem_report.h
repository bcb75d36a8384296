// SPDX-License-Identifier: MIT
// What a report says of one semaphore, whichever backend keeps it: the
// local report (local/sem_report.h) and the cluster's (cluster/
// cluster_report.h) both fill these.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sem/sem_names.h"

namespace torvisk::platform {

struct SemReport {
  SemKind kind = SemKind::kMutex;
  std::string canonical;     // e.g. \SEM32\JOBS
  std::string fileName;      // its name file in the per-user directory
  int openCount = 0;         // processes that have it open; 0: left by processes gone
  bool held = false;         // mutex or 16-bit: owned / set
  bool ownerDied = false;    // mutex: the owner died holding it
  uint32_t ownerPid = 0;     // mutex owner; 16-bit holder
  std::string ownerHost;     // cluster: the host of the owner's process
  uint32_t ownerTid = 0;
  uint32_t requestCount = 0;
  uint32_t eventAttributes = 0;  // DCE_POSTONE | DCE_AUTORESET
  bool posted = false;
  uint32_t postCount = 0;
  bool cluster = false;  // lives in the etcd cluster; fileName is its key prefix
  // Its chunk file was damaged (shrunk, truncated, overwritten) while
  // processes still have it open; the state fields then say nothing.
  bool damaged = false;
};

}  // namespace torvisk::platform
