// SPDX-License-Identifier: MIT
// torvisk-sem: shows the calling user's named semaphores (kind, name,
// state, how many processes have each open) and removes what no process
// holds. Reads through the platform layer's inspection, which never changes
// a semaphore's state and waits a bounded time for the namespace lock.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os2_types.h"
#include "platform/sem/cluster/cluster_report.h"
#include "platform/sem/local/sem_report.h"
#include "platform/sem/sem_names.h"
#include "platform/terminal/terminal_text.h"
#include "platform/user_directory.h"

namespace {

using torvisk::platform::SemReport;
using torvisk::platform::SemKind;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: torvisk-sem list [--json]     the user's named semaphores, one per line\n"
    "       torvisk-sem show NAME [--json] one of them, by name (\\SEM32\\X or /sem32/x)\n"
    "       torvisk-sem clean             remove what no process holds any more\n"
    "       torvisk-sem --help\n";

// An event's kind, as the options of its create name it.
std::string EventKind(const SemReport& s) {
  const bool postOne = (s.eventAttributes & DCE_POSTONE) != 0;
  const bool autoReset = (s.eventAttributes & DCE_AUTORESET) != 0;
  if (postOne && autoReset) return "post-one auto-reset";
  if (postOne) return "post-one";
  if (autoReset) return "auto-reset";
  return "plain";
}

std::string KindText(const SemReport& s) {
  std::string where = s.cluster ? " in cluster" : "";
  switch (s.kind) {
    case SemKind::kMutex: return "mutex" + where;
    case SemKind::kSystem16: return "16-bit" + where;
    case SemKind::kEvent: break;
  }
  return "event (" + EventKind(s) + ")" + where;
}

std::string Plural(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "pid 12 on host-a" for a cluster owner, "pid 12" for a local one.
std::string PidText(const SemReport& s) {
  std::string text = "pid " + std::to_string(s.ownerPid);
  if (!s.ownerHost.empty()) text += " on " + s.ownerHost;
  return text;
}

std::string StateText(const SemReport& s) {
  if (s.damaged) return "damaged (its chunk file was changed by hand; state unknown)";
  switch (s.kind) {
    case SemKind::kMutex:
      if (s.ownerDied)
        return "owner died (was pid " + std::to_string(s.ownerPid) + " tid " +
               std::to_string(s.ownerTid) + ")";
      if (!s.held) return "free";
      return "held by " + PidText(s) + " tid " + std::to_string(s.ownerTid) + ", " +
             Plural(s.requestCount, "request", "requests");
    case SemKind::kSystem16:
      return s.held ? "held by " + PidText(s) : "free";
    case SemKind::kEvent:
      return std::string(s.posted ? "posted" : "reset") + ", " +
             Plural(s.postCount, "post", "posts");
  }
  return "";
}

// A name as text for a terminal: C0 and C1 controls and DEL shown as
// \xHH, so a name cannot send commands to the terminal.
std::string Printable(const std::string& name) { return torvisk::platform::EscapedForTerminal(name); }

// Names are bytes. "name" is the name as UTF-8 text, with U+FFFD for any
// byte outside UTF-8; such a name has "name_hex" beside it, its bytes in
// hexadecimal, so nothing is lost.
void AddName(nlohmann::ordered_json& object, const char* key, const std::string& name) {
  object[key] = name;
  if (torvisk::platform::IsWellFormedUtf8(name)) return;
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : name) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  object[std::string(key) + "_hex"] = hex;
}

nlohmann::ordered_json JsonObject(const SemReport& s) {
  nlohmann::ordered_json json;
  json["kind"] = s.kind == SemKind::kMutex ? "mutex" : s.kind == SemKind::kEvent ? "event" : "16-bit";
  AddName(json, "name", s.canonical);
  AddName(json, "file", s.fileName);
  json["open"] = s.openCount;
  if (s.cluster) json["cluster"] = true;
  if (s.damaged) {
    json["state"] = "damaged";
    return json;
  }
  switch (s.kind) {
    case SemKind::kMutex:
      json["state"] = s.ownerDied ? "owner died" : s.held ? "held" : "free";
      if (s.held || s.ownerDied) {
        if (!s.ownerHost.empty()) json["ownerHost"] = s.ownerHost;
        json["ownerPid"] = s.ownerPid;
        json["ownerTid"] = s.ownerTid;
        json["requests"] = s.requestCount;
      }
      break;
    case SemKind::kSystem16:
      json["state"] = s.held ? "held" : "free";
      if (s.held && !s.ownerHost.empty()) json["holderHost"] = s.ownerHost;
      if (s.held) json["holderPid"] = s.ownerPid;
      break;
    case SemKind::kEvent:
      json["eventKind"] = EventKind(s);
      json["state"] = s.posted ? "posted" : "reset";
      json["posts"] = s.postCount;
      break;
  }
  return json;
}

void PrintLines(const std::vector<SemReport>& all) {
  size_t kindWidth = 0, nameWidth = 0, stateWidth = 0;
  for (const SemReport& s : all) {
    kindWidth = std::max(kindWidth, KindText(s).size());
    nameWidth = std::max(nameWidth, Printable(s.canonical).size());
    stateWidth = std::max(stateWidth, StateText(s).size());
  }
  for (const SemReport& s : all) {
    std::string open = "open " + std::to_string(s.openCount);
    if (s.openCount == 0) open += " (left by processes gone; clean removes it)";
    std::printf("%-*s  %-*s  %-*s  %s\n", static_cast<int>(kindWidth), KindText(s).c_str(),
                static_cast<int>(nameWidth), Printable(s.canonical).c_str(),
                static_cast<int>(stateWidth), StateText(s).c_str(), open.c_str());
  }
}

// One object a line; any invalid UTF-8 left in a text is written as U+FFFD.
void PrintJson(const std::vector<SemReport>& all) {
  std::printf("[");
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string object =
        JsonObject(all[i]).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n  %s", i == 0 ? "" : ",", object.c_str());
  }
  std::printf("%s]\n", all.empty() ? "" : "\n");
}

// Says what went wrong, in the user's terms; the exit status.
int Fail(uint32_t rc, const std::string& what) {
  const std::string dir = torvisk::platform::SemDirectoryPath();
  switch (rc) {
    case ERROR_ACCESS_DENIED:
      if (const std::string problem = torvisk::platform::DescribeUnfitSemDirectory(dir);
          !problem.empty()) {
        std::fprintf(stderr,
                     "torvisk-sem: %s: %s: access denied (5); until it is removed nobody can use "
                     "semaphores as this user (an administrator: rm -rf %s)\n",
                     what.c_str(), Printable(problem).c_str(), Printable(dir).c_str());
        break;
      }
      std::fprintf(stderr,
                   "torvisk-sem: %s: %s or a file in it is not safe to use (it must be a directory "
                   "of yours, not a link, with no access for others): access denied (5)\n",
                   what.c_str(), dir.c_str());
      break;
    case ERROR_TIMEOUT:
      std::fprintf(stderr,
                   "torvisk-sem: %s: the lock of %s was not free within %llu ms (a process "
                   "holding it may be stopped); try again (640)\n",
                   what.c_str(), dir.c_str(),
                   static_cast<unsigned long long>(torvisk::platform::kSemReportLockMs));
      break;
    case ERROR_INTERRUPT:
      std::fprintf(stderr, "torvisk-sem: %s: interrupted (95)\n", what.c_str());
      break;
    default:
      std::fprintf(stderr, "torvisk-sem: %s: failed with system error %u\n", what.c_str(), rc);
  }
  return kExitFailure;
}

// Files of the namespace's kinds that were not read or removed: said on
// standard error, the command goes on.
void SaySkipped(const std::vector<torvisk::platform::SemSkipped>& skipped) {
  const std::string dir = torvisk::platform::SemDirectoryPath();
  for (const auto& one : skipped)
    std::fprintf(stderr,
                 "torvisk-sem: skipped %s/%s: it is %s, not a private regular file of yours\n",
                 Printable(dir).c_str(), Printable(one.fileName).c_str(), one.why.c_str());
}

int Usage(const char* complaint) {
  if (complaint != nullptr) std::fprintf(stderr, "torvisk-sem: %s\n", complaint);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int List(bool json) {
  std::vector<SemReport> all;
  std::vector<torvisk::platform::SemSkipped> skipped;
  uint32_t local = torvisk::platform::ReportSemaphores(&all, &skipped);
  SaySkipped(skipped);
  if (local != NO_ERROR) return Fail(local, "list");
  if (uint32_t rc = torvisk::platform::ReportClusterSemaphores(&all)) return Fail(rc, "list (cluster)");
  if (json)
    PrintJson(all);
  else
    PrintLines(all);
  return 0;
}

// A \SEM32\ name may be a mutex and an event (separate namespaces): both
// are shown.
int Show(const std::string& name, bool json) {
  std::vector<SemReport> found;
  std::vector<torvisk::platform::SemSkipped> skipped;
  uint32_t rc = torvisk::platform::ReportSemaphoresNamed(name, &found, &skipped);
  SaySkipped(skipped);
  if (rc == ERROR_INVALID_NAME) {
    std::fprintf(stderr,
                 "torvisk-sem: \"%s\" is not a semaphore name (\\SEM32\\... or \\SEM\\..., at "
                 "most 255 characters) (123)\n",
                 Printable(name).c_str());
    return kExitFailure;
  }
  if (rc != NO_ERROR) return Fail(rc, "show " + Printable(name));
  // A cluster name lives in the cluster, not in this machine's files.
  std::vector<SemReport> cluster;
  if (uint32_t rc = torvisk::platform::ReportClusterSemaphores(&cluster))
    return Fail(rc, "show " + Printable(name) + " (cluster)");
  for (SemReport& s : cluster) {
    std::string canonical;
    if (torvisk::platform::CanonicalSemName(s.kind, name.c_str(), &canonical) == NO_ERROR &&
        canonical == s.canonical)
      found.push_back(std::move(s));
  }
  if (found.empty()) {
    std::fprintf(stderr, "torvisk-sem: no semaphore named %s (187)\n", Printable(name).c_str());
    return kExitFailure;
  }
  if (json)
    PrintJson(found);
  else
    PrintLines(found);
  return 0;
}

int Clean() {
  std::vector<std::string> removed;
  std::vector<torvisk::platform::SemSkipped> skipped;
  uint32_t rc = torvisk::platform::CleanStaleSemaphores(&removed, &skipped);
  SaySkipped(skipped);
  if (rc != NO_ERROR) return Fail(rc, "clean");
  std::vector<std::string> inCluster;
  if (uint32_t clusterRc = torvisk::platform::CleanClusterSemaphores(&inCluster))
    return Fail(clusterRc, "clean (cluster)");
  removed.insert(removed.end(), inCluster.begin(), inCluster.end());
  // Semaphores by name; the files of processes gone by file name.
  for (const std::string& name : removed)
    std::printf("removed %s%s\n", name.rfind('\\', 0) == 0 ? "" : "file ", Printable(name).c_str());
  if (removed.empty()) std::printf("nothing to remove\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The failures below say what is wrong with the directory themselves.
  torvisk::platform::SilenceUnfitSemDirectoryNote();
  std::vector<std::string> args(argv + 1, argv + argc);
  bool json = false;
  std::vector<std::string> words;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--json")
      json = true;
    else if (a.size() > 1 && a[0] == '-' && a[1] == '-')
      return Usage(("unknown option " + a).c_str());
    else
      words.push_back(a);
  }
  if (words.empty()) return Usage("no command given");
  const std::string& command = words[0];
  if (command == "list" && words.size() == 1) return List(json);
  if (command == "show" && words.size() == 2) return Show(words[1], json);
  if (command == "clean" && words.size() == 1 && !json) return Clean();
  if (command == "list" || command == "show" || command == "clean")
    return Usage(("wrong arguments for " + command).c_str());
  return Usage(("unknown command " + Printable(command)).c_str());
}
