// SPDX-License-Identifier: MIT
#include "frame/report_error.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "frame/insert_fit.h"
#include "frame/message_catalogue.h"
#include "frame/module_state.h"
#include "frame/return_string.h"
#include "platform/modules/modules.h"

namespace torvisk {
namespace {

// Turns a message number, its inserts and a system code into the calling function's return string
// and completion code. The text is built in two substitutions: the inserts go into the message,
// then message and code go into a wrapper string, both read from the catalogue. Each step returns
// its own error code at once, which leaves the return string untouched.
constexpr uint32_t kIncorrectCall = 40;
constexpr uint32_t kTemplateSize = 512;
constexpr uint32_t kMessageSize = 1024;
constexpr uint32_t kWrapperPlain = 1;
constexpr uint32_t kWrapperWithCode = 2;

}  // namespace

uint32_t ReportError(PRXSTRING result, uint32_t messageId, const char* const* inserts,
                     uint32_t insertCount, uint32_t systemCode) {
  // With the switch off the catalogue is not read at all, so a bad message number goes unnoticed
  // here.
  if (ReturnValidAlways() == 0) {
    if (result->strptr != nullptr && result->strlength > 0) result->strptr[0] = '\0';
    result->strlength = 0;
    return kIncorrectCall;
  }

  // The message is its string followed directly by its continuation.
  char templ[kTemplateSize];
  uint32_t size = kTemplateSize;
  uint32_t rc = LoadMessageString(messageId, templ, &size);
  if (rc != NO_ERROR) return rc;
  // The size comes back counting the NUL, and the continuation is loaded over that NUL: sizes 20
  // and 5 put it at offset 19 and make templLength 24.
  uint32_t used = size - 1;
  uint32_t rest = kTemplateSize - used;
  rc = LoadMessageString(messageId + 1, templ + used, &rest);
  if (rc != NO_ERROR) return rc;
  uint32_t templLength = used + rest;  // with the NUL

  // Long inserts are cut (ending in "...") so that the whole text fits:
  // the message first into its own buffer, then, once the wrapper is
  // known, into the room the wrapper leaves it.
  const std::string_view templText(templ, templLength - 1);
  char message[kMessageSize];
  uint32_t messageLength = 0;
  auto fillMessage = [&](size_t room) {
    FittedInserts fitted(templText, inserts, insertCount, room);
    uint32_t filled = DosInsertMessage(fitted.get(), insertCount, templ, templLength, message,
                                       kMessageSize, &messageLength);
    if (filled == NO_ERROR) message[messageLength] = '\0';
    return filled;
  };
  rc = fillMessage(kMessageSize - 1);
  if (rc != NO_ERROR) return rc;

  char wrapper[kTemplateSize];
  size = kTemplateSize;
  rc = LoadMessageString(systemCode != 0 ? kWrapperWithCode : kWrapperPlain, wrapper, &size);
  if (rc != NO_ERROR) return rc;

  char code[16];
  std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(systemCode));
  const std::string_view wrapperText(wrapper, size - 1);
  // Measuring the wrapper with a message of 0 and then of 1 byte shows its fixed length and how
  // often it inserts the message. An overhead of 23 and one use leave (1023 - 23) / 1 = 1000
  // bytes.
  const size_t withoutMessage[] = {0, std::strlen(code)};
  const size_t withOneByte[] = {1, std::strlen(code)};
  const size_t overhead = FilledLength(wrapperText, withoutMessage, 2);
  const size_t uses = FilledLength(wrapperText, withOneByte, 2) - overhead;
  // A wrapper that never inserts the message gives uses 0, which must not reach the division.
  if (uses > 0 && overhead < kMessageSize - 1) {
    const size_t room = (kMessageSize - 1 - overhead) / uses;
    if (messageLength > room) {
      rc = fillMessage(room);
      if (rc != NO_ERROR) return rc;
    }
  }
  const char* wrapperInserts[] = {message, code};
  char text[kMessageSize];
  uint32_t textLength = 0;
  rc = DosInsertMessage(wrapperInserts, 2, wrapper, size, text, kMessageSize, &textLength);
  if (rc != NO_ERROR) return rc;

  return SetReturnString(result, std::string_view(text, textLength));
}

}  // namespace torvisk
