// SPDX-License-Identifier: MIT
#include "soak_names.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/os2_types.h"
#include "platform/sem/local/sem_report.h"
#include "platform/sem/sem_names.h"
#include "platform/sem/semaphores.h"
#include "platform/user_directory.h"

namespace torvisk::soak {
namespace {

// One kind's semaphore of that name, in either spelling, from the report of
// every kind's: ERROR_SEM_NOT_FOUND when that kind has none.
uint32_t ReportOfKind(platform::SemKind kind, const std::string& name, platform::SemReport* out) {
  std::vector<platform::SemReport> named;
  uint32_t rc = platform::ReportSemaphoresNamed(name, &named);
  if (rc != NO_ERROR) return rc;
  for (platform::SemReport& one : named)
    if (one.kind == kind) {
      *out = std::move(one);
      return NO_ERROR;
    }
  return ERROR_SEM_NOT_FOUND;
}


// The switch has no default, so a compiler can warn when an enumerator is added without a case
// here; events take the return after it.
platform::SemKind PlatformKind(NameKind kind) {
  switch (kind) {
    case NameKind::kMutex32: return platform::SemKind::kMutex;
    case NameKind::kMutex16: return platform::SemKind::kSystem16;
    case NameKind::kEvent: break;
  }
  return platform::SemKind::kEvent;
}

// Leftovers hashes this form rather than the text the scripts pass, because the directory's
// entries are matched by the hash of the canonical name.
std::string Canonical(const SemName& name) {
  std::string canonical;
  platform::CanonicalSemName(PlatformKind(name.kind), name.text.c_str(), &canonical);
  return canonical;
}

// The tag starts as this process's pid on first use and is handed out by reference, so SetNameTag
// can replace it. Names made earlier keep the old tag, so a replacement must come before the first
// MakeSemName.
std::string& Tag() {
  static std::string tag = std::to_string(getpid());
  return tag;
}

}  // namespace

void SetNameTag(const std::string& tag) { Tag() = tag; }
const std::string& NameTag() { return Tag(); }

SemName MakeSemName(NameKind kind, const std::string& what) {
  std::string prefix = kind == NameKind::kMutex16 ? "\\SEM\\" : "\\SEM32\\";
  return {kind, prefix + "TVSOAK" + Tag() + "_" + what};
}

std::string SemDirectory() { return platform::SemDirectoryPath(); }

std::vector<std::string> Leftovers(const std::vector<SemName>& names) {
  std::vector<std::string> hashes;
  for (const SemName& name : names) {
    // Sixteen padded digits and the terminator need 17 bytes. The padding matters for the search
    // below: a hash of 0x2a is looked for as 000000000000002a.
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(platform::HashSemName(Canonical(name))));
    hashes.push_back(hex);
  }
  std::vector<std::string> found;
  DIR* dir = opendir(SemDirectory().c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    std::string file = entry->d_name;
    for (const std::string& hash : hashes)
      if (file.find(hash) != std::string::npos) found.push_back(file);
  }
  closedir(dir);
  // A semaphore may live on in shared state without a file of its own.
  for (const SemName& name : names) {
    platform::SemReport seen;
    // Not found is the one good answer. Any other error is listed too, so a failed inspection
    // can't pass for nothing left.
    uint32_t rc = ReportOfKind(PlatformKind(name.kind), name.text, &seen);
    if (rc == NO_ERROR)
      found.push_back(name.text + " (still exists, open in " + std::to_string(seen.openCount) +
                      " processes)");
    else if (rc != ERROR_SEM_NOT_FOUND)
      found.push_back(name.text + " (cannot be inspected: error " + std::to_string(rc) + ")");
  }
  // This comes last because its creates sweep the shared state that the lookups above have just
  // inspected.
  for (std::string& left : NamespaceLeftovers()) found.push_back(std::move(left));
  return found;
}

std::vector<std::string> NamespaceLeftovers() {
  // Whatever processes gone left (the round's killed workers, or anyone
  // else's) is swept by later creates, within 16 per chunk file: a few
  // more than that are made here before anything counts as left.
  const SemName sweeper = MakeSemName(NameKind::kEvent, "SWEEP");
  platform::SemUsage usage;
  uint32_t rc = NO_ERROR;
  for (uint32_t creates = 0;; ++creates) {
    // Usage is read again before each create, so the loop stops as soon as nothing stale remains,
    // and the figures reported below are from after the last create.
    rc = platform::ReportSemUsage(&usage);
    if (rc != NO_ERROR || (usage.staleSlots == 0 && usage.emptyChunks == 0)) break;
    // The bound follows the current number of chunk files: with 3 of them it is 17 * 4 + 64 = 132,
    // so the loop gives up after 133 tries. Failed creates count as well, which keeps the loop
    // finite.
    if (creates > 17 * (usage.chunkFiles + 1) + 64) break;
    HEV e = 0;
    if (DosCreateEventSem(sweeper.text.c_str(), &e, DC_SEM_SHARED, 0) == NO_ERROR) DosCloseEventSem(e);
  }
  std::vector<std::string> found;
  // After a failed report the usage figures mean nothing, so only the error is returned.
  if (rc != NO_ERROR) {
    found.push_back("chunk files (cannot be inspected: error " + std::to_string(rc) + ")");
    return found;
  }
  if (usage.staleSlots)
    found.push_back(std::to_string(usage.staleSlots) + " slots of processes gone, in " +
                    std::to_string(usage.chunkFiles) + " chunk files, after the sweep's bound of creates");
  if (usage.emptyChunks)
    found.push_back(std::to_string(usage.emptyChunks) + " chunk files with no semaphore");
  return found;
}

}  // namespace torvisk::soak
