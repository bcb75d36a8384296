// SPDX-License-Identifier: MIT
// The REXX functions on event semaphores: create or open, post, reset,
// query the post count, wait, close, close all.
#include <string>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "platform/sem/semaphores.h"
#include "platform/sem/sem_call_bound.h"
#include "sem/event_record.h"
#include "sem/registries.h"
#include "sem/wait_arguments.h"

TORVISK_FUNCTION(SEMECREATE, SemECreate) {
  using namespace torvisk;
  if (args.count() < 1 || args.count() > 3 || args.holdsNul(1) || args.holdsNul(2))
    return ReportError(result, 300, {name});
  std::string eventName = args.text(0);
  uint32_t number = 0;
  EventRecord* record = RegisterEvent(result, &number);
  if (record == nullptr) return ReportError(result, 304, {}, ERROR_NOT_ENOUGH_MEMORY);
  uint32_t flags = 0;
  if (args.given(1)) flags |= ParseEventKeywords(args.text(1));
  if (args.given(2)) flags |= ParseEventKeywords(args.text(2));
  // A name holding a NUL byte is refused like any other bad name: its C
  // string would name another event.
  CreateResult rc = eventName.size() != args.length(0)
                        ? kRefused
                        : record->createOrOpen(eventName.c_str(), flags);
  if (rc.ok()) return 0;
  RemoveEventNumber(number);
  if (rc.refused()) return ReportError(result, 302, {});
  return ReportError(result, 304, {}, rc.code());
}

TORVISK_FUNCTION(SEMEPOST, SemEPost) {
  using namespace torvisk;
  if (args.count() != 1) return ReportError(result, 320, {name});
  std::string handle = args.text(0);
  // The handle is looked up with its whole text: a NUL byte and what
  // follows it are trailing characters, which make a bad handle.
  EventRecord* record = LookupEvent(args.view(0));
  if (record == nullptr) return ReportError(result, 10, {name, handle.c_str()});
  // Posting an event that is posted already is no error (the post counts);
  // a post that did not happen, as past 65535 posts, is one.
  uint32_t rc = NO_ERROR;
  record->post(&rc);
  if (rc != NO_ERROR && rc != ERROR_ALREADY_POSTED) return ReportError(result, 320, {name}, rc);
  return SetReturnString(result, "0");
}

TORVISK_FUNCTION(SEMERESET, SemEReset) {
  using namespace torvisk;
  if (args.count() != 1) return ReportError(result, 330, {name});
  std::string handle = args.text(0);
  EventRecord* record = LookupEvent(args.view(0));
  if (record == nullptr) return ReportError(result, 10, {name, handle.c_str()});
  uint32_t count = 0;
  // Resetting an event that is reset already is no error (the count is 0);
  // a service that failed must not pass for a count of 0.
  uint32_t rc = DosResetEventSem(record->handle, &count);
  if (rc != NO_ERROR && rc != ERROR_ALREADY_RESET) return ReportError(result, 330, {name}, rc);
  return SetReturnString(result, std::to_string(count));
}

TORVISK_FUNCTION(SEMEQUERYPOSTCOUNT, SemEQueryPostCount) {
  using namespace torvisk;
  if (args.count() != 1) return ReportError(result, 350, {name});
  std::string handle = args.text(0);
  EventRecord* record = LookupEvent(args.view(0));
  if (record == nullptr) return ReportError(result, 10, {name, handle.c_str()});
  uint32_t count = 0;
  uint32_t rc = DosQueryEventSem(record->handle, &count);
  if (rc != NO_ERROR) return ReportError(result, 350, {name}, rc);
  return SetReturnString(result, std::to_string(count));
}

TORVISK_FUNCTION(SEMEWAIT, SemEWait) {
  using namespace torvisk;
  SetReturnString(result, "CLAIMED");
  if (args.count() < 1 || args.count() > 3) return ReportError(result, 340, {name});
  std::string handle = args.text(0);
  EventRecord* record = LookupEvent(args.view(0));
  if (record == nullptr) return ReportError(result, 10, {name, handle.c_str()});
  bool unbounded = !args.given(1);
  uint32_t timeout = unbounded ? SEM_INDEFINITE_WAIT : ReadTimeoutArgument(args.text(1));
  // The wait as a whole, its first look included, keeps to its timeout.
  if (timeout > 0) platform::SemCallLimitWait(timeout);
  uint32_t rc = DosWaitEventSem(record->handle, SEM_IMMEDIATE_RETURN);
  // A wait without limit waits on when the look found a cluster out of
  // reach: it rides the outage out.
  if (rc == ERROR_TIMEOUT || (unbounded && rc == ERROR_UNEXP_NET_ERR)) {
    if (args.count() == 3 && args.given(2)) ShowWaitingText(args.text(2));
    if (!unbounded) {
      if (timeout > 0) rc = DosWaitEventSem(record->handle, timeout);
    } else {
      rc = DosWaitEventSem(record->handle, SEM_INDEFINITE_WAIT);
    }
  }
  if (rc != NO_ERROR) SetReturnString(result, "TIMEOUT");
  return 0;
}

TORVISK_FUNCTION(SEMECLOSE, SemEClose) {
  using namespace torvisk;
  if (args.count() != 1) return ReportError(result, 310, {name});
  std::string handle = args.text(0);
  EventRecord* record = LookupEvent(args.view(0));
  if (record == nullptr) return ReportError(result, 10, {name, handle.c_str()});
  record->close();
  RemoveEvent(args.view(0));
  return SetReturnString(result, "0");
}

TORVISK_FUNCTION(SEMECLOSEALL, SemECloseAll) {
  using namespace torvisk;
  if (args.count() != 0) return ReportError(result, 12, {name});
  CloseAllEvents();
  return SetReturnString(result, "0");
}
