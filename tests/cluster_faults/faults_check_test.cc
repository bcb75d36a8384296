// SPDX-License-Identifier: MIT
// The fault suite's checker on small made-up runs: which overlaps of two
// holds it puts down to the cluster, and which stay violations.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "faults_check.h"

namespace torvisk::faults {
namespace {

constexpr double kTtl = 5;

class FaultsCheck : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvisk-faults-check-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    files_.push_back(path);
    return path;
  }
  WorkerRecord Worker(const std::string& id, const std::string& ledger) {
    WorkerRecord w;
    w.id = id;
    w.ledger = Write("ledger-" + id, ledger);
    return w;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

MemberFault Fault(MemberFault::Kind kind, bool leader, double from, double to) {
  MemberFault f;
  f.kind = kind;
  f.member = 1;
  f.leader = leader;
  f.from = from;
  f.to = to;
  return f;
}

// w1 holds from 100.0 to 100.5 without being frozen; w2 comes in at 100.1
// and commits. Whether that overlap is the cluster's doing depends on the
// member faults around it and on what w1 saw and did.
TEST_F(FaultsCheck, AnOverlapIsPutDownToTheClusterOnlyWithItsEvidence) {
  const std::string told = "E 1 10 100.0\nA 1 owned\nX 1 100.5\nR 1\n";
  struct Case {
    const char* what;
    std::string earlierLedger;
    MemberFault fault;
    bool clusterEnded;
  } cases[] = {
      {"a leader stopped 3.9 s, resumed 25 ms before", told,
       Fault(MemberFault::kFreeze, true, 96.175, 100.075), true},
      {"a leader stopped just past a third of the TTL", told,
       Fault(MemberFault::kFreeze, true, 98.3, 100.0), true},
      {"a follower stopped 3.9 s", told, Fault(MemberFault::kFreeze, false, 96.175, 100.075), false},
      {"a leader stopped for less than the renewal interval", told,
       Fault(MemberFault::kFreeze, true, 98.6, 100.075), false},
      {"a leader resumed too long before", told, Fault(MemberFault::kFreeze, true, 93.0, 97.9), false},
      {"a leader resumed after the later hold came in", told,
       Fault(MemberFault::kFreeze, true, 96.3, 100.2), false},
      {"a leader killed 3.9 s", told, Fault(MemberFault::kKill, true, 96.175, 100.075), false},
      {"a leader cut off 3.9 s", told, Fault(MemberFault::kPartition, true, 96.175, 100.075), false},
      {"the earlier holder not told (fenced off by its token)", "E 1 10 100.0\nA 1 fence\nX 1 100.5\n",
       Fault(MemberFault::kFreeze, true, 96.175, 100.075), false},
      {"the earlier holder not told (it committed before)", "E 1 10 100.0\nC 1 1 100.05\nX 1 100.5\n",
       Fault(MemberFault::kFreeze, true, 96.175, 100.075), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool committed = c.earlierLedger.find("\nC ") != std::string::npos;
    std::string store = committed ? "1 10 w1 1\n2 12 w2 1\n" : "1 12 w2 1\n";
    CheckResult r = CheckRun(Write("store", store),
                             {Worker("w1", c.earlierLedger), Worker("w2", "E 1 12 100.1\nC 1 " +
                                                                         std::to_string(committed ? 2 : 1) +
                                                                         " 100.15\nX 1 100.2\nR 1\n")},
                             {c.fault}, kTtl);
    EXPECT_EQ(r.clusterEnded.size(), c.clusterEnded ? 1u : 0u);
    EXPECT_EQ(r.violations.size(), c.clusterEnded ? 0u : 1u);
    for (const std::string& v : r.violations)
      EXPECT_NE(v.find("two holders at once: w1#1 and w2#1"), std::string::npos) << v;
  }
}

// Every later hold that overlaps one the cluster ended is judged by the
// first of them: the hold had gone when that one came in.
TEST_F(FaultsCheck, EveryOverlapOfAHoldTheClusterEndedIsJudgedByTheFirstHoldAfterIt) {
  CheckResult r = CheckRun(
      Write("store", "1 12 w2 1\n2 14 w3 1\n"),
      {Worker("w1", "E 1 10 100.0\nA 1 owned\nX 1 103.0\n"),
       Worker("w2", "E 1 12 100.1\nC 1 1 100.15\nX 1 100.2\n"),
       Worker("w3", "E 1 14 102.5\nC 1 2 102.55\nX 1 102.6\n")},
      {Fault(MemberFault::kFreeze, true, 96.175, 100.075)}, kTtl);
  EXPECT_EQ(r.clusterEnded.size(), 2u);
  EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  EXPECT_EQ(r.figures["counter"], 2);
}

// A commit by the earlier holder after the later came in stays a violation
// whatever the cluster did, and so does a counter that is not exact.
TEST_F(FaultsCheck, ALateCommitOrALostIncrementFailsEvenAtALeadersResume) {
  MemberFault resume = Fault(MemberFault::kFreeze, true, 96.175, 100.075);
  CheckResult late = CheckRun(Write("store", "1 10 w1 1\n2 12 w2 1\n"),
                              {Worker("w1", "E 1 10 100.0\nC 1 1 100.3\nX 1 100.5\n"),
                               Worker("w2", "E 1 12 100.1\nC 1 2 100.35\nX 1 100.4\n")},
                              {resume}, kTtl);
  EXPECT_TRUE(late.clusterEnded.empty());
  ASSERT_EQ(late.violations.size(), 1u);
  EXPECT_NE(late.violations[0].find("committed: w1#1 and w2#1"), std::string::npos) << late.violations[0];

  CheckResult lost = CheckRun(Write("store", "1 10 w1 1\n1 12 w2 1\n"),
                              {Worker("w1", "E 1 10 99.0\nC 1 1 99.1\nX 1 99.2\n"),
                               Worker("w2", "E 1 12 100.1\nC 1 1 100.15\nX 1 100.2\n")},
                              {resume}, kTtl);
  ASSERT_EQ(lost.violations.size(), 1u);
  EXPECT_NE(lost.violations[0].find("lost or doubled increment"), std::string::npos);
}

}  // namespace
}  // namespace torvisk::faults
