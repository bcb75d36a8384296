// SPDX-License-Identifier: MIT
#include "frame/report_error.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "frame/insert_fit.h"
#include "frame/module_state.h"
#include "frame/return_string.h"
#include "platform/modules/modules.h"

namespace torvisk {
namespace {

constexpr uint32_t kIncorrectCall = 40;
constexpr uint32_t kTemplateSize = 512;
constexpr uint32_t kMessageSize = 1024;
constexpr uint32_t kWrapperPlain = 1;
constexpr uint32_t kWrapperWithCode = 2;
constexpr uint32_t kEntriesPerBundle = 16;
constexpr uint32_t kCodePageBytes = 2;

}  // namespace

uint32_t ReadBundleString(const unsigned char* bundle, uint32_t bundleSize, uint32_t entry,
                          char* buffer, uint32_t* size) {
  if (bundle == nullptr || buffer == nullptr || size == nullptr || *size == 0)
    return ERROR_INVALID_PARAMETER;
  // Walk past the code page and the entries before ours, never past the
  // bundle's end (a language module's bundle may be malformed).
  uint32_t pos = kCodePageBytes;
  for (uint32_t i = 0; i < entry && pos < bundleSize; ++i) pos += 1u + bundle[pos];
  if (pos >= bundleSize) return ERROR_INVALID_DATA;
  uint32_t entryLength = bundle[pos];
  const char* text = reinterpret_cast<const char*>(bundle + pos + 1);
  uint32_t available = bundleSize - pos - 1;
  if (entryLength > available) entryLength = available;
  // The entry's length counts its NUL; the text ends at the first NUL.
  const void* nul = std::memchr(text, '\0', entryLength);
  uint32_t textLength = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - text) : entryLength;
  if (textLength > *size - 1) textLength = *size - 1;
  std::memcpy(buffer, text, textLength);
  buffer[textLength] = '\0';
  *size = textLength + 1;
  return NO_ERROR;
}

uint32_t LoadMessageString(uint32_t stringId, char* buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr || *size == 0) return ERROR_INVALID_PARAMETER;
  ModuleState& module = Module();
  std::shared_lock<std::shared_mutex> reading(module.catalogueLock);
  const void* bytes = nullptr;
  uint32_t bundleSize = 0;
  uint32_t rc = DosGetResource(module.messageModule, RT_STRING, stringId / kEntriesPerBundle + 1,
                               &bytes, &bundleSize);
  if (rc != NO_ERROR) {
    std::printf("GetResource failed: rc = %lu\n", static_cast<unsigned long>(rc));
    std::fflush(stdout);
    return rc;
  }
  rc = ReadBundleString(static_cast<const unsigned char*>(bytes), bundleSize,
                        stringId % kEntriesPerBundle, buffer, size);
  DosFreeResource(bytes);
  return rc;
}

uint32_t ReportError(PRXSTRING result, uint32_t messageId, const char* const* inserts,
                     uint32_t insertCount, uint32_t systemCode) {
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
  const size_t withoutMessage[] = {0, std::strlen(code)};
  const size_t withOneByte[] = {1, std::strlen(code)};
  const size_t overhead = FilledLength(wrapperText, withoutMessage, 2);
  const size_t uses = FilledLength(wrapperText, withOneByte, 2) - overhead;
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
