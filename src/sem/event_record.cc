// SPDX-License-Identifier: MIT
#include "sem/event_record.h"

#include "frame/text.h"
#include "platform/sem/semaphores.h"
#include "sem/create_or_open.h"
#include "sem/name_rules.h"

namespace torvisk {

// Wraps the handle of one system event semaphore and turns option text into creation flags. A zero
// handle means that nothing is open, and createOrOpen and close decide by it. The handle and name
// are stored only after the system succeeded, so a failed create leaves the record as it was.
uint32_t ParseEventKeywords(const std::string& option) {
  std::string upper = ToUpperAscii(option);
  uint32_t flags = 0;
  if (upper.find("POSTONE") != std::string::npos) flags |= DCE_POSTONE;
  if (upper.find("AUTORESET") != std::string::npos) flags |= DCE_AUTORESET;
  return flags;
}

CreateResult EventRecord::createOrOpen(const char* eventName, uint32_t flags) {
  if (!FollowsSem32NameRule(eventName)) return kRefused;
  if (handle != 0) return kRefused;
  HEV created = 0;
  uint32_t rc = CreateOrOpen(
      [&] { return DosCreateEventSem(eventName, &created, flags | DC_SEM_SHARED, 0); },
      [&] {
        // The open starts from a zero handle, whatever the create attempt left there.
        created = 0;
        return DosOpenEventSem(eventName, &created);
      },
      ERROR_DUPLICATE_NAME);
  if (rc != NO_ERROR) return rc;
  handle = created;
  name = eventName;
  return 0;
}

bool EventRecord::post(uint32_t* systemResult) {
  uint32_t rc = DosPostEventSem(handle);
  if (systemResult != nullptr) *systemResult = rc;
  // Other failures also give true; only *systemResult tells them from success.
  return rc != ERROR_ALREADY_POSTED;
}

bool EventRecord::close() {
  if (handle == 0) return true;
  // The handle is kept on failure, so close can be tried again.
  if (DosCloseEventSem(handle) != NO_ERROR) return false;
  handle = 0;
  return true;
}

}  // namespace torvisk
