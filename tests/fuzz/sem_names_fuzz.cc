// SPDX-License-Identifier: MIT
// Semaphore names as scripts write them: what the package's name rules let
// through, the platform layer must accept as the same kind and spell
// canonically; a name the layer accepts is its own canonical spelling once
// canonical.
#include <string>

#include "fuzz_support.h"
#include "platform/os2_types.h"
#include "platform/sem/sem_names.h"
#include "sem/name_rules.h"

namespace {

using torvisk::platform::CanonicalSemName;
using torvisk::platform::SemKind;

void CheckKind(SemKind kind, const std::string& name, bool packageAccepts) {
  std::string canonical;
  uint32_t rc = CanonicalSemName(kind, name.c_str(), &canonical);
  FUZZ_CHECK(rc == NO_ERROR || rc == ERROR_INVALID_NAME);
  if (packageAccepts && name.size() <= torvisk::platform::kMaxSemNameLength)
    FUZZ_CHECK(rc == NO_ERROR);
  if (rc != NO_ERROR) return;
  FUZZ_CHECK(canonical.size() == name.size());
  FUZZ_CHECK(canonical.find('/') == std::string::npos);
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    char expected = c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    FUZZ_CHECK(canonical[i] == expected);
  }
  std::string again;
  FUZZ_CHECK(CanonicalSemName(kind, canonical.c_str(), &again) == NO_ERROR && again == canonical);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 400) return 0;
  // Names reach both as C strings: a NUL byte ends the name.
  std::string name(reinterpret_cast<const char*>(data), size);
  name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));

  const bool sem32 = torvisk::FollowsSem32NameRule(name.c_str());
  const bool sem16 = torvisk::FollowsSem16NameRule(name.c_str());
  CheckKind(SemKind::kMutex, name, sem32);
  CheckKind(SemKind::kEvent, name, sem32);
  CheckKind(SemKind::kSystem16, name, sem16);
  FUZZ_CHECK(!torvisk::FollowsSem32NameRule(nullptr) && !torvisk::FollowsSem16NameRule(nullptr));
  return 0;
}
