// SPDX-License-Identifier: MIT
// torvisk-sem: shows the calling user's named semaphores (kind, name,
// state, how many processes have each open) and removes what no process
// holds. Reads through the platform layer's inspection, which never changes
// a semaphore's state and waits a bounded time for the namespace lock.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os2_types.h"
#include "platform/sem/cluster/cluster_report.h"
#include "platform/sem/local/sem_report.h"
#include "platform/sem/local/sem_namespace.h"
#include "platform/sem/sem_names.h"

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

std::string StateText(const SemReport& s) {
  switch (s.kind) {
    case SemKind::kMutex:
      if (s.ownerDied)
        return "owner died (was pid " + std::to_string(s.ownerPid) + " tid " +
               std::to_string(s.ownerTid) + ")";
      if (!s.held) return "free";
      return "held by pid " + std::to_string(s.ownerPid) + " tid " + std::to_string(s.ownerTid) +
             ", " + Plural(s.requestCount, "request", "requests");
    case SemKind::kSystem16:
      return s.held ? "held by pid " + std::to_string(s.ownerPid) : "free";
    case SemKind::kEvent:
      return std::string(s.posted ? "posted" : "reset") + ", " +
             Plural(s.postCount, "post", "posts");
  }
  return "";
}

// A name as text for a terminal: control characters shown as \xHH, so a
// name cannot send commands to the terminal.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  const uint32_t second = byte(i + 1);
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) ||
      (c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90))
    return 0;  // overlong, surrogate or beyond U+10FFFF
  return n;
}

// A JSON string. Names are bytes: valid UTF-8 is kept, any other byte
// above 127 is written as the code point of the same number (\u00XX).
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char hex[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else if (c >= 0x80) {
      if (size_t n = Utf8Length(text, i)) {
        out.append(text, i, n);
        i += n;
        continue;
      }
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string JsonObject(const SemReport& s) {
  std::string kind = s.kind == SemKind::kMutex ? "mutex" : s.kind == SemKind::kEvent ? "event" : "16-bit";
  std::string json = "{\"kind\": \"" + kind + "\", \"name\": " + JsonString(s.canonical) +
                     ", \"file\": " + JsonString(s.fileName) +
                     ", \"open\": " + std::to_string(s.openCount);
  if (s.cluster) json += ", \"cluster\": true";
  const auto number = [&](const char* key, uint32_t value) {
    json += std::string(", \"") + key + "\": " + std::to_string(value);
  };
  switch (s.kind) {
    case SemKind::kMutex:
      json += std::string(", \"state\": \"") +
              (s.ownerDied ? "owner died" : s.held ? "held" : "free") + "\"";
      if (s.held || s.ownerDied) {
        number("ownerPid", s.ownerPid);
        number("ownerTid", s.ownerTid);
        number("requests", s.requestCount);
      }
      break;
    case SemKind::kSystem16:
      json += std::string(", \"state\": \"") + (s.held ? "held" : "free") + "\"";
      if (s.held) number("holderPid", s.ownerPid);
      break;
    case SemKind::kEvent:
      json += ", \"eventKind\": \"" + EventKind(s) + "\"";
      json += std::string(", \"state\": \"") + (s.posted ? "posted" : "reset") + "\"";
      number("posts", s.postCount);
      break;
  }
  return json + "}";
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
    if (s.openCount == 0 && !s.cluster) open += " (left by processes gone; clean removes it)";
    std::printf("%-*s  %-*s  %-*s  %s\n", static_cast<int>(kindWidth), KindText(s).c_str(),
                static_cast<int>(nameWidth), Printable(s.canonical).c_str(),
                static_cast<int>(stateWidth), StateText(s).c_str(), open.c_str());
  }
}

void PrintJson(const std::vector<SemReport>& all) {
  std::printf("[");
  for (size_t i = 0; i < all.size(); ++i)
    std::printf("%s\n  %s", i == 0 ? "" : ",", JsonObject(all[i]).c_str());
  std::printf("%s]\n", all.empty() ? "" : "\n");
}

// Says what went wrong, in the user's terms; the exit status.
int Fail(uint32_t rc, const std::string& what) {
  const std::string dir = torvisk::platform::SemDirectoryPath();
  switch (rc) {
    case ERROR_ACCESS_DENIED:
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

int Usage(const char* complaint) {
  if (complaint != nullptr) std::fprintf(stderr, "torvisk-sem: %s\n", complaint);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int List(bool json) {
  std::vector<SemReport> all;
  if (uint32_t rc = torvisk::platform::ReportSemaphores(&all)) return Fail(rc, "list");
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
  uint32_t rc = torvisk::platform::ReportSemaphoresNamed(name, &found);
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
  if (uint32_t rc = torvisk::platform::CleanStaleSemaphores(&removed)) return Fail(rc, "clean");
  std::vector<std::string> inCluster;
  if (uint32_t rc = torvisk::platform::CleanClusterSemaphores(&inCluster))
    return Fail(rc, "clean (cluster)");
  removed.insert(removed.end(), inCluster.begin(), inCluster.end());
  // Semaphores by name; the files of processes gone by file name.
  for (const std::string& name : removed)
    std::printf("removed %s%s\n", name.rfind('\\', 0) == 0 ? "" : "file ", Printable(name).c_str());
  if (removed.empty()) std::printf("nothing to remove\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
