// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/etcd_client.h"

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "platform/os2_types.h"
#include "platform/sem/cluster/curl_library.h"
#include "platform/sem/cluster/etcd_requests.h"
#include "platform/sem/sem_call_bound.h"

namespace torvisk::platform::cluster::internal {
namespace {

// Members may be down or electing a leader; a short pause before the next
// try keeps a retrying client from spinning.
constexpr long kRetryPauseMs = 50;
constexpr long kMaxConnectMs = 2000;
// One member's share of a call: long enough for a leader election of a
// healthy cluster, short enough that a stalled member (stopped, swapping,
// cut off) costs a fraction of the bound before the next one is asked.
constexpr uint32_t kMinAttemptMs = 500;
constexpr uint32_t kMaxAttemptMs = 2000;
// How often a watch's member is asked whether it still answers, and how
// long it has to answer.
constexpr long kProbeEveryMs = 1000;
constexpr uint32_t kProbeAnswerMs = 1000;
// The longest a wait for network activity lasts before the stop and the
// deadline are looked at again.
constexpr int kPollMs = 100;

// Only reached with a handle in hand, which only a loaded library gives.
const CurlLibrary& Lib() { return *Curl(); }

// No handle: the library could not be loaded, or no memory.
uint32_t NoHandleCode() { return Curl() ? ERROR_NOT_ENOUGH_MEMORY : ERROR_UNEXP_NET_ERR; }

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

long RemainingMs(const SemDeadline& deadline) {
  if (deadline.indefinite()) return 1L << 30;
  timespec now = SemDeadline::Now();
  const timespec& end = deadline.end();
  long ms = static_cast<long>((end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000);
  return ms;
}

int64_t NowNs() {
  timespec t = SemDeadline::Now();
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

size_t RandomIndex(size_t count) {
  if (count < 2) return 0;
  std::random_device device;
  return device() % count;
}

void Pause(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

enum class Verdict { kDone, kRetry, kReauthenticate, kUnknown, kDenied, kInvalid };

// What an error answer of the gateway means for the request. A streamed
// call (a lease keep-alive, a watch) wraps it: {"error": {"code": 14,
// "message": "etcdserver: no leader"}} ("grpc_code" in older gateways).
Verdict JudgeError(const Json& answer) {
  auto e = answer.find("error");
  if (e != answer.end() && e->is_object()) return JudgeError(*e);
  int code = 0;
  std::string text;
  auto c = answer.find("code");
  if (c == answer.end() || !c->is_number_integer()) c = answer.find("grpc_code");
  if (c != answer.end() && c->is_number_integer()) code = c->get<int>();
  if (e != answer.end() && e->is_string()) text = e->get<std::string>();
  auto m = answer.find("message");
  if (text.empty() && m != answer.end() && m->is_string()) text = m->get<std::string>();
  if (text.find("invalid auth token") != std::string::npos ||
      text.find("auth: revision in header is old") != std::string::npos || code == 16)
    return Verdict::kReauthenticate;
  // Authentication is on and this client has no credentials: refused as
  // an invalid argument, but it is a refusal of access.
  if (text.find("authentication failed") != std::string::npos ||
      text.find("user name is empty") != std::string::npos ||
      text.find("permission denied") != std::string::npos || code == 7)
    return Verdict::kDenied;
  // Refused before any proposal: safe to send again.
  if (text.find("no leader") != std::string::npos ||
      text.find("not capable") != std::string::npos ||
      text.find("too many requests") != std::string::npos)
    return Verdict::kRetry;
  if (code == 14 || code == 4 || code == 10 || code == 13) return Verdict::kUnknown;
  return Verdict::kInvalid;
}

}  // namespace

// A pooled easy handle with the multi handle it runs in: the multi keeps
// the connection between calls, and lets a call wait in short slices.
struct EtcdClient::Connection {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// Processes spread over the members: each starts at one of its own and
// moves on from there.
EtcdClient::EtcdClient(EtcdSettings settings)
    : settings_(std::move(settings)), current_(RandomIndex(settings_.endpoints.size())) {}

EtcdClient::~EtcdClient() {
  for (Connection* c : pool_) {
    Lib().multi_cleanup(c->multi);
    Lib().easy_cleanup(c->easy);
    delete c;
  }
}

void EtcdClient::AbandonConnections() {
  MutexLock lock(poolMutex_);
  pool_.clear();  // leaked on purpose: cleaning up would talk on the parent's sockets
}

void EtcdClient::BeginExit() {
  int64_t end = NowNs() + static_cast<int64_t>(settings_.timeoutMs) * 1000000;
  int64_t none = 0;
  exitEndNs_.compare_exchange_strong(none, end);
}

SemDeadline EtcdClient::WithinExit(const SemDeadline& deadline) const {
  int64_t end = exitEndNs_.load();
  if (end == 0) return deadline;
  int64_t leftMs = (end - NowNs()) / 1000000;
  if (leftMs < 0) leftMs = 0;
  if (!deadline.indefinite() && RemainingMs(deadline) <= leftMs) return deadline;
  return SemDeadline::AfterMs(static_cast<uint64_t>(leftMs));
}

uint32_t EtcdClient::AttemptMs(const CallLimits& limits) const {
  if (limits.attemptMs) return limits.attemptMs;
  uint32_t share = settings_.timeoutMs / 4;
  if (share < kMinAttemptMs) share = kMinAttemptMs;
  if (share > kMaxAttemptMs) share = kMaxAttemptMs;
  return share;
}

EtcdClient::Connection* EtcdClient::TakeConnection() {
  {
    MutexLock lock(poolMutex_);
    if (!pool_.empty()) {
      Connection* c = pool_.back();
      pool_.pop_back();
      return c;
    }
  }
  const CurlLibrary* curl = Curl();
  if (!curl) return nullptr;
  auto* c = new (std::nothrow) Connection;
  if (!c) return nullptr;
  c->easy = curl->easy_init();
  c->multi = curl->multi_init();
  if (!c->easy || !c->multi) {
    if (c->easy) curl->easy_cleanup(c->easy);
    if (c->multi) curl->multi_cleanup(c->multi);
    delete c;
    return nullptr;
  }
  return c;
}

void EtcdClient::GiveBack(Connection* c) {
  if (!c) return;
  MutexLock lock(poolMutex_);
  try {
    pool_.push_back(c);
  } catch (...) {
    Lib().multi_cleanup(c->multi);
    Lib().easy_cleanup(c->easy);
    delete c;
  }
}

std::string EtcdClient::Endpoint(size_t* index) {
  *index = current_.load() % settings_.endpoints.size();
  return settings_.endpoints[*index];
}

void EtcdClient::MoveOn(size_t from) {
  size_t expected = from;
  current_.compare_exchange_strong(expected, (from + 1) % settings_.endpoints.size());
}

std::string EtcdClient::Token(uint64_t* generation) {
  MutexLock lock(tokenMutex_);
  *generation = tokenGeneration_;
  return token_;
}

void* EtcdClient::Headers() {
  curl_slist* headers = Lib().slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue" round before a larger body.
  headers = Lib().slist_append(headers, "Expect:");
  // A member that has lost its leader refuses at once (and ends its watch
  // streams) instead of holding the request until it finds one again.
  headers = Lib().slist_append(headers, "Grpc-Metadata-hasleader: true");
  if (!settings_.user.empty()) {
    uint64_t generation = 0;
    std::string token = Token(&generation);
    if (!token.empty()) headers = Lib().slist_append(headers, ("Authorization: " + token).c_str());
  }
  return headers;
}

void EtcdClient::Prepare(void* h, const std::string& url, const std::string& body, long timeoutMs,
                         void* headers) {
  CURL* curl = static_cast<CURL*>(h);
  Lib().easy_reset(curl);
  Lib().easy_setopt(curl, CURLOPT_URL, url.c_str());
  Lib().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  Lib().easy_setopt(curl, CURLOPT_POST, 1L);
  Lib().easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  Lib().easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  Lib().easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers));
  Lib().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  Lib().easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  if (timeoutMs > 0) Lib().easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  long connectMs = timeoutMs > 0 && timeoutMs < kMaxConnectMs ? timeoutMs : kMaxConnectMs;
  Lib().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  if (!settings_.caCertFile.empty()) Lib().easy_setopt(curl, CURLOPT_CAINFO, settings_.caCertFile.c_str());
  if (!settings_.certFile.empty()) Lib().easy_setopt(curl, CURLOPT_SSLCERT, settings_.certFile.c_str());
  if (!settings_.keyFile.empty()) Lib().easy_setopt(curl, CURLOPT_SSLKEY, settings_.keyFile.c_str());
}

uint32_t EtcdClient::Authenticate(uint64_t seenGeneration, const CallLimits& limits) {
  {
    MutexLock lock(tokenMutex_);
    if (tokenGeneration_ != seenGeneration && !token_.empty()) return NO_ERROR;  // another thread did
  }
  std::string password;
  {
    std::ifstream file(settings_.passwordFile);
    if (!file || !std::getline(file, password)) return ERROR_ACCESS_DENIED;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  Json body = {{"name", settings_.user}, {"password", password}};
  password.assign(password.size(), '\0');
  Json reply;
  CallLimits own = limits;
  own.member = -1;
  uint32_t rc = CallWithin("/v3/auth/authenticate", body, &reply, true, own).code();
  body = nullptr;
  if (rc != NO_ERROR) return rc;
  auto t = reply.find("token");
  if (t == reply.end() || !t->is_string()) return ERROR_ACCESS_DENIED;
  MutexLock lock(tokenMutex_);
  token_ = t->get<std::string>();
  ++tokenGeneration_;
  return NO_ERROR;
}

namespace {

// Runs one transfer of a connection in slices of at most kPollMs, so a
// stop and the deadline are seen within a slice, whatever the member does.
CURLcode Perform(CURL* easy, CURLM* multi, const SemDeadline& deadline,
                 const std::function<bool()>* stop) {
  if (Lib().multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OPERATION_TIMEDOUT;
  for (;;) {
    int running = 0;
    if (Lib().multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    bool done = false;
    while (CURLMsg* message = Lib().multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (running == 0) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (stop && *stop && (*stop)()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    long wait = kPollMs;
    long remaining = RemainingMs(deadline);
    if (remaining <= 0) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (remaining < wait) wait = remaining;
    Lib().multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
  }
  Lib().multi_remove_handle(multi, easy);
  return result;
}

}  // namespace

// An unbounded call gets the client's bound; from the exit on, every call
// ends within the exit's.
CallLimits EtcdClient::Bounded(const CallLimits& limits) const {
  CallLimits bounded = limits;
  bounded.deadline = WithinExit(limits.deadline);
  if (bounded.deadline.indefinite()) bounded.deadline = SemDeadline::AfterMs(settings_.timeoutMs);
  return bounded;
}

uint32_t EtcdClient::Call(const char* path, const Json& body, Json* reply) {
  return Call(path, body, reply, CallLimits(SemCallDeadline(settings_.timeoutMs)));
}

// An idempotent request is sent again after a lost answer, so its outcome
// is never unknown.
uint32_t EtcdClient::Call(const char* path, const Json& body, Json* reply, const CallLimits& limits) {
  return CallWithin(path, body, reply, true, Bounded(limits)).code();
}

CallResult EtcdClient::CallOnce(const char* path, const Json& body, Json* reply) {
  return CallOnce(path, body, reply, CallLimits(SemCallDeadline(settings_.timeoutMs)));
}

CallResult EtcdClient::CallOnce(const char* path, const Json& body, Json* reply,
                                const CallLimits& limits) {
  return CallWithin(path, body, reply, false, Bounded(limits));
}

CallResult EtcdClient::CallWithin(const char* path, const Json& body, Json* reply, bool idempotent,
                                  const CallLimits& limits) {
  if (settings_.endpoints.empty()) return ERROR_UNEXP_NET_ERR;
  const SemDeadline& deadline = limits.deadline;
  const std::function<bool()>* stop = limits.stop && *limits.stop ? limits.stop : nullptr;
  std::string text;
  try {
    text = body.dump();
  } catch (...) {
    return ERROR_INVALID_DATA;
  }
  bool authenticating = std::string(path) == "/v3/auth/authenticate";
  if (!settings_.user.empty() && !authenticating) {
    uint64_t generation = 0;
    if (Token(&generation).empty()) {
      uint32_t rc = Authenticate(generation, limits);
      if (rc != NO_ERROR) return rc;
    }
  }
  long attemptMs = AttemptMs(limits);
  bool reauthenticated = false;
  size_t tried = 0;
  for (;;) {
    long remaining = RemainingMs(deadline);
    if (remaining <= 0) return ERROR_UNEXP_NET_ERR;
    long thisAttempt = remaining < attemptMs ? remaining : attemptMs;
    size_t index = 0;
    std::string url;
    if (limits.member >= 0) {
      index = static_cast<size_t>(limits.member) % settings_.endpoints.size();
      url = settings_.endpoints[index] + path;
    } else {
      url = Endpoint(&index) + path;
    }
    Connection* connection = TakeConnection();
    if (!connection) return NoHandleCode();
    CURL* curl = connection->easy;
    curl_slist* headers = authenticating ? Lib().slist_append(nullptr, "Content-Type: application/json")
                                         : static_cast<curl_slist*>(Headers());
    std::string answer;
    Prepare(curl, url, text, thisAttempt, headers);
    Lib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    Lib().easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    CURLcode rc = Perform(curl, connection->multi, SemDeadline::AfterMs(thisAttempt + 50), stop);
    long status = 0;
    long requestSize = 0;
    Lib().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    Lib().easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestSize);
    Lib().easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    Lib().slist_free_all(headers);
    GiveBack(connection);

    if (rc == CURLE_ABORTED_BY_CALLBACK) return requestSize > 0 && !idempotent ? CallResult::Unknown() : ERROR_INTERRUPT;
    Verdict verdict = Verdict::kRetry;
    Json parsed;
    if (rc == CURLE_OK) {
      parsed = Json::parse(answer, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object()) {
        // A plain-text refusal (etcd's gateway refuses a client
        // certificate with a common name once authentication is on).
        if (status == 400 || status == 401 || status == 403) verdict = Verdict::kDenied;
        else verdict = status == 200 ? Verdict::kInvalid : Verdict::kUnknown;
      } else if (status == 200 && parsed.find("error") == parsed.end()) {
        verdict = Verdict::kDone;
      } else {
        verdict = JudgeError(parsed);
      }
    } else if (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE ||
               rc == CURLE_SSL_CERTPROBLEM) {
      verdict = Verdict::kDenied;
    } else if (requestSize > 0) {
      verdict = Verdict::kUnknown;  // sent, then the connection failed or timed out
    }

    switch (verdict) {
      case Verdict::kDone:
        *reply = std::move(parsed);
        return NO_ERROR;
      case Verdict::kDenied:
        return ERROR_ACCESS_DENIED;
      case Verdict::kInvalid:
        return ERROR_INVALID_DATA;
      case Verdict::kReauthenticate: {
        if (settings_.user.empty() || reauthenticated || authenticating) return ERROR_ACCESS_DENIED;
        reauthenticated = true;
        uint64_t generation = 0;
        Token(&generation);
        uint32_t arc = Authenticate(generation, limits);
        if (arc != NO_ERROR) return arc;
        continue;
      }
      case Verdict::kUnknown:
        if (!idempotent) {
          MoveOn(index);  // the next call does not wait on this member again
          return CallResult::Unknown();
        }
        break;
      case Verdict::kRetry:
        break;
    }
    if (limits.member >= 0) return ERROR_UNEXP_NET_ERR;
    MoveOn(index);
    if (++tried % settings_.endpoints.size() == 0) {
      long pause = RemainingMs(deadline);
      Pause(pause < kRetryPauseMs ? (pause > 0 ? pause : 0) : kRetryPauseMs);
    }
    if (stop && (*stop)()) return ERROR_INTERRUPT;
  }
}

bool EtcdClient::MemberAnswers(size_t index, const Json& key) {
  CallLimits limits(SemDeadline::AfterMs(kProbeAnswerMs));
  limits.attemptMs = kProbeAnswerMs;
  limits.member = static_cast<int>(index);
  Json reply;
  // A linearizable read: only a member in touch with a leader answers it.
  uint32_t rc = Call("/v3/kv/range", Json{{"key", key}, {"count_only", true}}, &reply, limits);
  return rc == NO_ERROR;
}

namespace {

// Splits a stream of JSON objects at the end of each top-level object.
class ObjectSplitter {
 public:
  // Appends data; calls onObject for each complete object. False when
  // onObject asked to stop.
  template <typename F>
  bool Feed(const char* data, size_t size, F&& onObject) {
    for (size_t i = 0; i < size; ++i) {
      char c = data[i];
      if (depth_ == 0 && c != '{') continue;  // separators between objects
      current_ += c;
      if (inString_) {
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '"') inString_ = false;
        continue;
      }
      if (c == '"') inString_ = true;
      else if (c == '{') ++depth_;
      else if (c == '}' && --depth_ == 0) {
        std::string object;
        object.swap(current_);
        if (!onObject(object)) return false;
      }
    }
    return true;
  }

 private:
  std::string current_;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

struct WatchState {
  ObjectSplitter splitter;
  const std::function<bool(const Json&)>* onResult;
  bool done = false;
  bool broken = false;
  bool denied = false;
  bool created = false;
};

size_t WatchData(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<WatchState*>(user);
  bool go = state->splitter.Feed(data, size * count, [state](const std::string& text) {
    Json object = Json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
      state->broken = true;
      return false;
    }
    auto result = object.find("result");
    if (result == object.end()) {
      if (JudgeError(object) == Verdict::kReauthenticate) state->denied = true;
      state->broken = true;
      return false;
    }
    if (Flag(*result, "created")) state->created = true;
    auto canceled = result->find("canceled");
    if (canceled != result->end() && canceled->is_boolean() && canceled->get<bool>()) {
      state->broken = true;
      return false;
    }
    try {
      if ((*state->onResult)(*result)) {
        state->done = true;
        return false;
      }
    } catch (...) {
      state->broken = true;
      return false;
    }
    return true;
  });
  return go ? size * count : 0;
}

}  // namespace

uint32_t EtcdClient::Watch(const Json& createRequest, const std::function<bool(const Json&)>& onResult,
                           const SemDeadline& until, const std::function<bool()>& stop,
                           const std::function<bool()>& afterCreated) {
  if (settings_.endpoints.empty()) return ERROR_UNEXP_NET_ERR;
  SemDeadline deadline = WithinExit(until);
  if (!settings_.user.empty()) {
    uint64_t generation = 0;
    if (Token(&generation).empty()) {
      CallLimits limits(deadline.indefinite() ? SemDeadline::AfterMs(settings_.timeoutMs) : deadline);
      limits.stop = stop ? &stop : nullptr;
      uint32_t rc = Authenticate(generation, limits);
      if (rc != NO_ERROR) return rc;
    }
  }
  std::string text;
  try {
    text = Json{{"create_request", createRequest}}.dump();
  } catch (...) {
    return ERROR_INVALID_DATA;
  }
  Json probeKey = createRequest.value("key", Json());
  size_t index = 0;
  std::string url = Endpoint(&index) + "/v3/watch";
  const CurlLibrary* lib = Curl();
  if (!lib) return ERROR_UNEXP_NET_ERR;
  // A stream's connection is its own: once cut it is in no state to reuse.
  CURL* curl = lib->easy_init();
  if (!curl) return ERROR_NOT_ENOUGH_MEMORY;
  CURLM* multi = lib->multi_init();
  if (!multi) {
    lib->easy_cleanup(curl);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  curl_slist* headers = static_cast<curl_slist*>(Headers());
  WatchState state;
  state.onResult = &onResult;
  Prepare(curl, url, text, 0, headers);
  Lib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, WatchData);
  Lib().easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  Lib().multi_add_handle(multi, curl);

  uint32_t result = ERROR_UNEXP_NET_ERR;
  bool lookedAfterCreated = false;
  int64_t nextProbeNs = NowNs() + kProbeEveryMs * 1000000;
  for (;;) {
    int running = 0;
    Lib().multi_perform(multi, &running);
    if (state.done) {
      result = NO_ERROR;
      break;
    }
    if (state.created && !lookedAfterCreated && afterCreated) {
      lookedAfterCreated = true;
      bool end = false;
      try {
        end = afterCreated();
      } catch (...) {
        break;
      }
      if (end) {
        result = NO_ERROR;
        break;
      }
    }
    if (state.broken || running == 0) break;
    if (!deadline.indefinite() && deadline.expired()) {
      result = ERROR_TIMEOUT;
      break;
    }
    if (stop && stop()) {
      result = ERROR_INTERRUPT;
      break;
    }
    if (NowNs() >= nextProbeNs) {
      // A stopped or cut-off member keeps the stream open and silent.
      if (!MemberAnswers(index, probeKey)) break;
      nextProbeNs = NowNs() + kProbeEveryMs * 1000000;
    }
    long wait = kPollMs;
    if (!deadline.indefinite()) {
      long left = RemainingMs(deadline);
      if (left < wait) wait = left < 1 ? 1 : left;
    }
    Lib().multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
  }
  Lib().multi_remove_handle(multi, curl);
  Lib().multi_cleanup(multi);
  Lib().easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  Lib().slist_free_all(headers);
  Lib().easy_cleanup(curl);
  if (result != NO_ERROR && result != ERROR_TIMEOUT && result != ERROR_INTERRUPT) {
    MoveOn(index);
    if (state.denied) {
      uint64_t generation = 0;
      Token(&generation);
      CallLimits limits(SemDeadline::AfterMs(settings_.timeoutMs));
      limits.stop = stop ? &stop : nullptr;
      Authenticate(generation, limits);
    }
  }
  return result;
}

}  // namespace torvisk::platform::cluster::internal
