// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/cluster_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace torvisk::platform::cluster::internal {
namespace {

// Builds the cluster configuration from environment variables and decides which canonical names
// belong to the cluster. ReadClusterConfig gets its reader as a parameter and so works on any
// source of values, while ProcessClusterConfig runs it once on the real environment and keeps the
// result. Unset and empty variables are treated alike, and a lease time or timeout out of range
// leaves the default in place.
std::string Value(const EnvironmentReader& getenv, const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Brings a prefix into the form it is compared in: "/sem32/x/" becomes "\SEM32\X\". Only ASCII
// letters change, whatever the locale.
std::string Canonical(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The part of a canonical name after its kind's prefix; false when it has
// neither prefix.
bool AfterKindPrefix(const std::string& name, std::string* rest) {
  // The closing backslash keeps "\SEM\" from matching a "\SEM32\" name, so the order of the two
  // does not matter.
  for (const char* prefix : {"\\SEM32\\", "\\SEM\\"}) {
    std::string p(prefix);
    if (name.compare(0, p.size(), p) == 0) {
      *rest = name.substr(p.size());
      return true;
    }
  }
  return false;
}

std::string LocalUserName() {
  uid_t uid = geteuid();
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  // An account without a passwd entry still gets a stable name, such as "uid1000".
  return "uid" + std::to_string(uid);
}

// True when `name` is a local account other than the effective user.
bool AnotherLocalUser(const std::string& name) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // Comparing ids rather than names means a second account name with the same uid is not another
  // user. An unknown name leaves found null and gives false.
  return getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
         found->pw_uid != geteuid();
}

std::string HostName() {
  // The array starts zeroed and its last byte is never offered to gethostname, so even a cut-off
  // name ends in a null.
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

ClusterConfig ReadClusterConfig(const EnvironmentReader& getenv) {
  ClusterConfig config;
  std::string endpoints = Value(getenv, "TORVISK_CLUSTER");
  size_t start = 0;
  while (start <= endpoints.size()) {
    size_t comma = endpoints.find(',', start);
    if (comma == std::string::npos) comma = endpoints.size();
    std::string e = Trim(endpoints.substr(start, comma - start));
    while (!e.empty() && e.back() == '/') e.pop_back();
    if (!e.empty()) {
      if (e.find("://") == std::string::npos) e = "http://" + e;
      config.etcd.endpoints.push_back(e);
    }
    start = comma + 1;
  }
  config.enabled = !config.etcd.endpoints.empty();
  std::string names = Value(getenv, "TORVISK_CLUSTER_NAMES");
  if (!names.empty()) config.namesPrefix = Canonical(names);
  std::string ttl = Value(getenv, "TORVISK_CLUSTER_TTL");
  if (!ttl.empty()) {
    // Text without a leading number gives 0, which fails the range test and keeps the default.
    long seconds = strtol(ttl.c_str(), nullptr, 10);
    // etcd refuses leases shorter than its minimum; 2 s is the shortest asked.
    if (seconds >= 2 && seconds <= 86400) config.ttlSeconds = static_cast<uint32_t>(seconds);
  }
  std::string timeout = Value(getenv, "TORVISK_CLUSTER_TIMEOUT");
  if (!timeout.empty()) {
    double seconds = strtod(timeout.c_str(), nullptr);
    // Fractions count: 2.5 becomes 2500 ms.
    if (seconds >= 0.1 && seconds <= 3600) config.etcd.timeoutMs = static_cast<uint32_t>(seconds * 1000);
  }
  config.etcd.caCertFile = Value(getenv, "TORVISK_CLUSTER_CACERT");
  config.etcd.certFile = Value(getenv, "TORVISK_CLUSTER_CERT");
  config.etcd.keyFile = Value(getenv, "TORVISK_CLUSTER_KEY");
  config.etcd.user = Value(getenv, "TORVISK_CLUSTER_USER");
  config.etcd.passwordFile = Value(getenv, "TORVISK_CLUSTER_PASSWORD_FILE");
  config.hostId = Value(getenv, "TORVISK_CLUSTER_HOST");
  if (config.hostId.empty()) config.hostId = HostName();
  config.userName = LocalUserName();
  // One etcd user and role per OS user is the access control; a shared
  // etcd user that is no local account (say "torvisk") stays allowed.
  config.credentialsOfAnotherUser = !config.etcd.user.empty() &&
                                    config.etcd.user != config.userName &&
                                    AnotherLocalUser(config.etcd.user);
  return config;
}

const ClusterConfig& ProcessClusterConfig() {
  // Never freed, so the reference stays valid while static destructors run.
  static const ClusterConfig* config =
      new ClusterConfig(ReadClusterConfig([](const char* name) { return ::getenv(name); }));
  return *config;
}

bool NameUnderPrefix(SemKind, const std::string& canonical, const std::string& prefix) {
  std::string nameRest, prefixRest;
  // With prefix "\SEM32\X\" the name "\SEM\X\A" is compared as "X\A" against "X\" and matches.
  if (AfterKindPrefix(prefix, &prefixRest) && AfterKindPrefix(canonical, &nameRest))
    return nameRest.compare(0, prefixRest.size(), prefixRest) == 0;
  // Without a kind prefix on both sides the whole texts are compared, so a prefix of "\SEM" covers
  // both kinds.
  return canonical.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace torvisk::platform::cluster::internal
