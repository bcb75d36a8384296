// SPDX-License-Identifier: MIT
#include "platform/process/process_control.h"

#include <signal.h>

#include <cerrno>
#include <new>
#include <vector>

#include "platform/process/process_tree.h"

namespace {

constexpr PID kHighestProcessId = 0x7FFFFFFFu;

uint32_t Terminate(pid_t pid) {
  if (kill(pid, SIGTERM) == 0) return NO_ERROR;
  if (errno == EPERM) return ERROR_ACCESS_DENIED;
  return ERROR_INVALID_PROCID;
}

}  // namespace

uint32_t DosKillProcess(uint32_t action, PID pid) {
  if (action != DKP_PROCESS && action != DKP_PROCESSTREE) return ERROR_INVALID_PARAMETER;
  if (pid == 0 || pid > kHighestProcessId) return ERROR_INVALID_PROCID;
  const pid_t target = static_cast<pid_t>(pid);
  if (action == DKP_PROCESS) return Terminate(target);
  // The whole tree is listed before any signal, so children that the end
  // of their parent hands to another parent are still reached.
  std::vector<pid_t> tree;
  try {
    if (!torvisk::platform::ProcessTreeOf(target, &tree)) return ERROR_INVALID_PROCID;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  uint32_t rc = Terminate(target);
  for (size_t i = 1; i < tree.size(); ++i) Terminate(tree[i]);
  return rc;
}
