// SPDX-License-Identifier: MIT
// A small client of etcd's JSON gateway (the v3 API over HTTP/1.1):
// unary calls to /v3/kv/*, /v3/lease/* and /v3/auth/*, and the streaming
// /v3/watch. Every call is bounded in time; results are the system codes
// of os2_types.h, and for a request that must not be carried out twice a
// CallResult, which can also say that its outcome is unknown.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os2_types.h"
#include "platform/sem/sem_deadline.h"
#include "platform/thread_annotations.h"

namespace torvisk::platform::cluster::internal {

using Json = nlohmann::json;

struct EtcdSettings {
  std::vector<std::string> endpoints;  // "http://host:port" or "https://..."
  std::string caCertFile;              // TLS: the CA that signed the members
  std::string certFile, keyFile;       // TLS: this client's certificate
  std::string user;                    // etcd user; empty: no authentication
  std::string passwordFile;            // the user's password, first line
  uint32_t timeoutMs = 5000;           // bound of one call, retries included
};

// What became of a request that must not be carried out twice: the
// system's code (NO_ERROR with an answer), or unknown: it was sent and no
// answer came, so it may or may not have been applied, and the caller
// finds out by reading. An unknown outcome is no system code and never
// passes for one.
class CallResult {
 public:
  constexpr CallResult(uint32_t systemCode) : code_(systemCode) {}  // NOLINT: a code is a result
  static constexpr CallResult Unknown() { return CallResult(ERROR_UNEXP_NET_ERR, true); }

  constexpr bool ok() const { return !unknown_ && code_ == NO_ERROR; }
  constexpr bool unknown() const { return unknown_; }
  // The system's code; for an unknown outcome ERROR_UNEXP_NET_ERR, what a
  // caller reports that cannot find out.
  constexpr uint32_t code() const { return code_; }

  friend constexpr bool operator==(CallResult a, CallResult b) {
    return a.unknown_ == b.unknown_ && a.code_ == b.code_;
  }
  friend constexpr bool operator!=(CallResult a, CallResult b) { return !(a == b); }
  friend std::ostream& operator<<(std::ostream& out, CallResult r) {
    return r.unknown_ ? out << "unknown" : out << r.code_;
  }

 private:
  constexpr CallResult(uint32_t code, bool unknown) : code_(code), unknown_(unknown) {}
  uint32_t code_;
  bool unknown_ = false;
};

// How long one call may take, all members and retries together.
struct CallLimits {
  explicit CallLimits(const SemDeadline& end) : deadline(end) {}
  SemDeadline deadline;
  // One member's share of it; 0: the client's own (a part of its bound).
  // A member that does not answer within its share is left for the next
  // one, so a stalled member costs one share and not the whole bound.
  uint32_t attemptMs = 0;
  // Asked several times a second; the call ends with ERROR_INTERRUPT
  // when it says so.
  const std::function<bool()>* stop = nullptr;
  // Only this member (an index into the endpoints), one try.
  int member = -1;
};

class EtcdClient {
 public:
  explicit EtcdClient(EtcdSettings settings);
  ~EtcdClient();
  EtcdClient(const EtcdClient&) = delete;
  EtcdClient& operator=(const EtcdClient&) = delete;

  // POSTs the body to the path ("/v3/kv/txn") of one member, moving on to
  // the next member when one cannot be reached, is slow or has no leader.
  // NO_ERROR with the answer in *reply; ERROR_UNEXP_NET_ERR when no member
  // answered in time; ERROR_ACCESS_DENIED when the credentials or the
  // member's certificate are refused, or credentials are needed and none
  // were given; ERROR_INVALID_DATA for a request refused as malformed or
  // an answer not understood; ERROR_INTERRUPT.
  // The request may be repeated without harm: one whose answer was lost
  // is sent again, to the next member.
  uint32_t Call(const char* path, const Json& body, Json* reply, const CallLimits& limits);
  // Within the bound of the current REXX call (see sem_call_bound.h).
  uint32_t Call(const char* path, const Json& body, Json* reply);
  // The same for a request that must not be carried out twice: once it may
  // have reached a member, it is not sent again, and a lost answer, or a
  // stop after it was sent, is an unknown outcome.
  CallResult CallOnce(const char* path, const Json& body, Json* reply, const CallLimits& limits);
  CallResult CallOnce(const char* path, const Json& body, Json* reply);

  // Streams a watch (the create_request's fields). Each response's
  // "result" goes to onResult, which returns true to end the watch.
  // NO_ERROR when onResult ended it; ERROR_TIMEOUT at the deadline;
  // ERROR_INTERRUPT when stop() said so (asked every 100 ms);
  // ERROR_UNEXP_NET_ERR when the stream could not be opened, broke, was
  // cancelled or its member stopped answering: the caller looks again
  // (the next try goes to another member).
  //
  // The member of the stream is asked every second whether it still
  // answers with a leader behind it; a stalled or cut-off member would
  // otherwise hold the watch for ever without a word.
  //
  // A watch from a past revision is served by etcd's catch-up loop, which
  // runs only every 100 ms; one from now on is served at once. So waits
  // watch from now on and look once the watch stands (afterCreated, which
  // returns true to end): nothing between their last look and the watch
  // is missed, and nothing waits for the catch-up.
  uint32_t Watch(const Json& createRequest, const std::function<bool(const Json&)>& onResult,
                 const SemDeadline& deadline, const std::function<bool()>& stop,
                 const std::function<bool()>& afterCreated = nullptr);

  uint32_t timeoutMs() const { return settings_.timeoutMs; }
  // From the start of the process's exit, every call ends by one bound
  // from now: what they would have released goes with the process's
  // lease all the same.
  void BeginExit();

  // In a forked child: the connections are the parent's; never touch them.
  void AbandonConnections();

 private:
  struct Connection;
  Connection* TakeConnection();
  void GiveBack(Connection* connection);
  void Prepare(void* handle, const std::string& url, const std::string& body, long timeoutMs,
               void* headers);
  void* Headers();
  uint32_t Authenticate(uint64_t seenTokenGeneration, const CallLimits& limits);
  CallResult CallWithin(const char* path, const Json& body, Json* reply, bool idempotent,
                        const CallLimits& limits);
  CallLimits Bounded(const CallLimits& limits) const;
  bool MemberAnswers(size_t index, const Json& key);
  SemDeadline WithinExit(const SemDeadline& deadline) const;
  uint32_t AttemptMs(const CallLimits& limits) const;
  std::string Token(uint64_t* generation);
  std::string Endpoint(size_t* index);
  void MoveOn(size_t from);

  EtcdSettings settings_;
  Mutex poolMutex_;
  std::vector<Connection*> pool_ TORVISK_GUARDED_BY(poolMutex_);
  Mutex tokenMutex_;
  std::string token_ TORVISK_GUARDED_BY(tokenMutex_);
  uint64_t tokenGeneration_ TORVISK_GUARDED_BY(tokenMutex_) = 0;
  std::atomic<size_t> current_{0};
  std::atomic<int64_t> exitEndNs_{0};  // monotonic; 0 until the exit began
};

}  // namespace torvisk::platform::cluster::internal
