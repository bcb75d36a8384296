// SPDX-License-Identifier: MIT
#include "frame/message_catalogue.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "frame/module_state.h"
#include "platform/modules/modules.h"

namespace torvisk {
namespace {

// Looks up a message by number and copies its text into the caller's buffer. LoadMessageString
// finds the bundle in the module currently selected and ReadBundleString walks its length-prefixed
// entries. The shared catalogue lock is held throughout, so the module cannot be switched midway.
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
  // Each step skips a length byte and its text: with lengths 3 and 5 first, entry 2 starts at 2 +
  // 4 + 6 = 12.
  for (uint32_t i = 0; i < entry && pos < bundleSize; ++i) pos += 1u + bundle[pos];
  if (pos >= bundleSize) return ERROR_INVALID_DATA;
  uint32_t entryLength = bundle[pos];
  const char* text = reinterpret_cast<const char*>(bundle + pos + 1);
  uint32_t available = bundleSize - pos - 1;
  if (entryLength > available) entryLength = available;
  // The entry's length counts its NUL; the text ends at the first NUL.
  const void* nul = std::memchr(text, '\0', entryLength);
  uint32_t textLength = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - text) : entryLength;
  // Leaves room for the NUL; *size is at least 1 here, so the subtraction cannot wrap.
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
  // Bundles are numbered from 1: string 104 is in bundle 104 / 16 + 1 = 7, as entry 104 % 16 = 8.
  uint32_t rc = DosGetResource(module.messageModule, RT_STRING, stringId / kEntriesPerBundle + 1,
                               &bytes, &bundleSize);
  if (rc != NO_ERROR) {
    std::printf("GetResource failed: rc = %lu\n", static_cast<unsigned long>(rc));
    std::fflush(stdout);
    return rc;
  }
  rc = ReadBundleString(static_cast<const unsigned char*>(bytes), bundleSize,
                        stringId % kEntriesPerBundle, buffer, size);
  // Released after the copy, since bytes points into the resource itself.
  DosFreeResource(bytes);
  return rc;
}

}  // namespace torvisk
