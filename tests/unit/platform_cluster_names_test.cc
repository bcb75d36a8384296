// SPDX-License-Identifier: MIT
// The cluster backend's pure parts: which names it owns, how names become
// keys, the configuration it reads, and the gateway's base64.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sem/cluster/base64.h"
#include "platform/sem/cluster/cluster_config.h"
#include "platform/sem/cluster/cluster_keys.h"

namespace torvisk::platform::cluster::internal {
namespace {

// Checks the parts of the cluster backend that need no server, by passing values in and comparing
// what comes out. A semaphore name is first matched against the configured prefix, then escaped
// and built into keys under its user and kind. Configuration is read through a lookup function
// given by the caller, so the tests supply variables from a map or a lambda and leave the real
// environment alone. Base64 is checked by encoding and decoding again.
struct PrefixCase {
  SemKind kind;
  const char* name;
  const char* prefix;
  bool owned;
};

TEST(ClusterNames, PrefixCoversBothMutexKindsBySameRule) {
  const PrefixCase cases[] = {
      {SemKind::kMutex, "\\SEM32\\CLUSTER\\JOB", "\\SEM32\\CLUSTER\\", true},
      {SemKind::kEvent, "\\SEM32\\CLUSTER\\JOB", "\\SEM32\\CLUSTER\\", true},
      {SemKind::kSystem16, "\\SEM\\CLUSTER\\JOB", "\\SEM32\\CLUSTER\\", true},
      {SemKind::kMutex, "\\SEM32\\CLUSTERX", "\\SEM32\\CLUSTER\\", false},
      {SemKind::kMutex, "\\SEM32\\LOCAL\\JOB", "\\SEM32\\CLUSTER\\", false},
      {SemKind::kSystem16, "\\SEM\\LOCAL", "\\SEM32\\CLUSTER\\", false},
      {SemKind::kMutex, "\\SEM32\\CLUSTER\\JOB", "\\SEM\\CLUSTER\\", true},
      {SemKind::kMutex, "\\SEM32\\ANY", "\\SEM32\\", true},
  };
  for (const PrefixCase& c : cases)
    EXPECT_EQ(NameUnderPrefix(c.kind, c.name, c.prefix), c.owned) << c.name << " under " << c.prefix;
}

TEST(ClusterNames, EveryByteOfANameStaysInsideItsKeyPart) {
  std::string name = "\\SEM32\\A/B%C\x01\xff ";
  std::string escaped = EscapeKeyPart(name);
  // A slash separates the parts of a key, so one left in a name would split it into further parts.
  EXPECT_EQ(escaped.find('/'), std::string::npos);
  EXPECT_EQ(escaped, "%5CSEM32%5CA%2FB%25C%01%FF%20");
  // One name is the beginning of the other, the case where a careless key range would take in
  // both.
  SemKeys a = KeysFor("u", SemKind::kMutex, "\\SEM32\\A");
  SemKeys ab = KeysFor("u", SemKind::kMutex, "\\SEM32\\AB");
  // A name's key range never holds another name's keys.
  EXPECT_FALSE(ab.holder >= a.base && ab.holder < PrefixEnd(a.base));
  EXPECT_NE(KeysFor("u", SemKind::kMutex, "\\SEM32\\A").base, KeysFor("u", SemKind::kEvent, "\\SEM32\\A").base);
  EXPECT_NE(KeysFor("u", SemKind::kMutex, "\\SEM32\\A").base, KeysFor("v", SemKind::kMutex, "\\SEM32\\A").base);
  // A search with rfind at position 0 only tests how the key begins; the user's slash has become
  // %2F.
  EXPECT_EQ(KeysFor("u/x", SemKind::kMutex, "\\SEM32\\A").base.rfind("/torvisk/u%2Fx/m/", 0), 0u);
}

TEST(ClusterNames, PrefixEndIsTheFirstKeyPastThePrefix) {
  // The last byte is raised by one, and '0' follows '/' in ASCII. A 0xFF byte cannot be raised, so
  // it is dropped and the byte before it goes up instead: "a\xff" gives "b".
  EXPECT_EQ(PrefixEnd("/a/"), "/a0");
  EXPECT_EQ(PrefixEnd(std::string("a\xff", 2)), "b");
}

TEST(ClusterConfig, ReadsTheVariables) {
  std::map<std::string, std::string> env = {
      {"TORVISK_CLUSTER", " host1:2379 , https://h2:2379/ ,"},
      {"TORVISK_CLUSTER_NAMES", "/sem32/shared/"},
      {"TORVISK_CLUSTER_TTL", "3"},
      {"TORVISK_CLUSTER_TIMEOUT", "1.5"},
      {"TORVISK_CLUSTER_HOST", "test-host"},
      {"TORVISK_CLUSTER_USER", "alice"},
      {"TORVISK_CLUSTER_PASSWORD_FILE", "/p"}};
  // The returned pointer belongs to the map's string, so the map must outlive the read and stay
  // unchanged during it.
  ClusterConfig c = ReadClusterConfig([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  EXPECT_TRUE(c.enabled);
  ASSERT_EQ(c.etcd.endpoints.size(), 2u);
  EXPECT_EQ(c.etcd.endpoints[0], "http://host1:2379");
  EXPECT_EQ(c.etcd.endpoints[1], "https://h2:2379");
  EXPECT_EQ(c.namesPrefix, "\\SEM32\\SHARED\\");
  EXPECT_EQ(c.ttlSeconds, 3u);
  EXPECT_EQ(c.etcd.timeoutMs, 1500u);
  EXPECT_EQ(c.hostId, "test-host");
  EXPECT_EQ(c.etcd.user, "alice");
}

// The etcd user may be this OS user's own or a shared one that is no
// local account; another local account's name means that user's
// credentials (and role) would be used for this user's keys.
TEST(ClusterConfig, AnotherLocalUsersCredentialsAreRefused) {
  passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  // The name is copied at once, because getpwnam may overwrite the record that getpwuid returned.
  std::string mine = me->pw_name;
  std::string other;
  // Takes the first of these accounts that exists here under another user id. Where there is none,
  // the refused case is left out.
  for (const char* candidate : {"daemon", "nobody", "bin", "root"})
    if (passwd* p = getpwnam(candidate); p && p->pw_uid != geteuid()) {
      other = candidate;
      break;
    }
  struct Case {
    std::string user;
    bool refused;
  };
  std::vector<Case> cases = {{"", false}, {mine, false}, {"torvisk-shared-no-account", false}};
  if (!other.empty()) cases.push_back({other, true});
  for (const Case& c : cases) {
    ClusterConfig config = ReadClusterConfig([&](const char* name) -> const char* {
      if (std::string(name) == "TORVISK_CLUSTER") return "127.0.0.1:2379";
      if (std::string(name) == "TORVISK_CLUSTER_USER") return c.user.c_str();
      return nullptr;
    });
    EXPECT_EQ(config.credentialsOfAnotherUser, c.refused) << "user \"" << c.user << "\"";
  }
}

TEST(ClusterConfig, UnsetMeansLocalWithDefaults) {
  ClusterConfig c = ReadClusterConfig([](const char*) -> const char* { return nullptr; });
  EXPECT_FALSE(c.enabled);
  EXPECT_EQ(c.namesPrefix, "\\SEM32\\CLUSTER\\");
  EXPECT_EQ(c.ttlSeconds, 10u);
  EXPECT_EQ(c.etcd.timeoutMs, 5000u);
  // Without a configured host the reader still has to come up with some identifier.
  EXPECT_FALSE(c.hostId.empty());
}

TEST(ClusterBase64, RoundTripsEveryLength) {
  std::string bytes;
  // Lengths 0 to 19 cover each remainder modulo 3, and so each kind of padding. The bytes include
  // zero and values above 127, such as 4 * 37 = 148.
  for (int i = 0; i < 20; ++i) {
    std::string decoded;
    ASSERT_TRUE(Base64Decode(Base64Encode(bytes), &decoded));
    EXPECT_EQ(decoded, bytes);
    bytes += static_cast<char>(i * 37);
  }
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  std::string out;
  EXPECT_FALSE(Base64Decode("Zm9v!", &out));
}

}  // namespace
}  // namespace torvisk::platform::cluster::internal
