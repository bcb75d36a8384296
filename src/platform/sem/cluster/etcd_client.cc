// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/etcd_client.h"

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/os2_types.h"
#include "platform/sem/cluster/curl_library.h"
#include "platform/sem/cluster/etcd_requests.h"

namespace torvisk::platform::cluster {
namespace {

// Members may be down or electing a leader; a short pause before the next
// try keeps a retrying client from spinning.
constexpr long kRetryPauseMs = 50;
constexpr long kMaxConnectMs = 2000;

// Only reached with a handle in hand, which only a loaded library gives.
const CurlLibrary& Lib() { return *Curl(); }

// No handle: the library could not be loaded, or no memory.
uint32_t NoHandleCode() { return Curl() ? ERROR_NOT_ENOUGH_MEMORY : ERROR_UNEXP_NET_ERR; }

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

long RemainingMs(const SemDeadline& deadline) {
  timespec now = SemDeadline::Now();
  const timespec& end = deadline.end();
  long ms = static_cast<long>((end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000);
  return ms;
}

void Pause(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

enum class Verdict { kDone, kRetry, kReauthenticate, kUnknown, kDenied, kInvalid };

// What an error answer of the gateway means for the request.
Verdict JudgeError(const Json& answer) {
  int code = 0;
  std::string text;
  auto c = answer.find("code");
  if (c != answer.end() && c->is_number_integer()) code = c->get<int>();
  auto e = answer.find("error");
  if (e != answer.end() && e->is_string()) text = e->get<std::string>();
  auto m = answer.find("message");
  if (text.empty() && m != answer.end() && m->is_string()) text = m->get<std::string>();
  if (text.find("invalid auth token") != std::string::npos ||
      text.find("auth: revision in header is old") != std::string::npos || code == 16)
    return Verdict::kReauthenticate;
  if (text.find("authentication failed") != std::string::npos || code == 7)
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

EtcdClient::EtcdClient(EtcdSettings settings) : settings_(std::move(settings)) {}

EtcdClient::~EtcdClient() {
  for (void* handle : pool_) Lib().easy_cleanup(static_cast<CURL*>(handle));
}

void EtcdClient::AbandonConnections() {
  MutexLock lock(poolMutex_);
  pool_.clear();  // leaked on purpose: cleaning up would talk on the parent's sockets
}

void* EtcdClient::TakeHandle() {
  {
    MutexLock lock(poolMutex_);
    if (!pool_.empty()) {
      void* handle = pool_.back();
      pool_.pop_back();
      return handle;
    }
  }
  const CurlLibrary* curl = Curl();
  return curl ? curl->easy_init() : nullptr;
}

void EtcdClient::GiveBack(void* handle) {
  if (!handle) return;
  MutexLock lock(poolMutex_);
  try {
    pool_.push_back(handle);
  } catch (...) {
    Lib().easy_cleanup(static_cast<CURL*>(handle));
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

uint32_t EtcdClient::Authenticate(uint64_t seenGeneration) {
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
  uint32_t rc = Call("/v3/auth/authenticate", body, &reply, true);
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

int AskStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const std::function<bool()>*>(user);
  return (*stop)() ? 1 : 0;
}

}  // namespace

uint32_t EtcdClient::Call(const char* path, const Json& body, Json* reply, bool idempotent,
                          uint32_t timeoutMs, const std::function<bool()>* stop) {
  if (exiting_.load() && unansweredAtExit_.load()) return ERROR_UNEXP_NET_ERR;
  uint32_t rc = CallWithinBound(path, body, reply, idempotent, timeoutMs, stop);
  if ((rc == ERROR_UNEXP_NET_ERR || rc == kOutcomeUnknown) && exiting_.load())
    unansweredAtExit_.store(true);
  return rc;
}

uint32_t EtcdClient::CallWithinBound(const char* path, const Json& body, Json* reply, bool idempotent,
                                     uint32_t timeoutMs, const std::function<bool()>* stop) {
  if (settings_.endpoints.empty()) return ERROR_UNEXP_NET_ERR;
  SemDeadline deadline = SemDeadline::AfterMs(timeoutMs ? timeoutMs : settings_.timeoutMs);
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
      uint32_t rc = Authenticate(generation);
      if (rc != NO_ERROR) return rc;
    }
  }
  bool reauthenticated = false;
  size_t tried = 0;
  for (;;) {
    long remaining = RemainingMs(deadline);
    if (remaining <= 0) return ERROR_UNEXP_NET_ERR;
    size_t index = 0;
    std::string url = Endpoint(&index) + path;
    CURL* curl = static_cast<CURL*>(TakeHandle());
    if (!curl) return NoHandleCode();
    curl_slist* headers = authenticating ? Lib().slist_append(nullptr, "Content-Type: application/json")
                                         : static_cast<curl_slist*>(Headers());
    std::string answer;
    Prepare(curl, url, text, remaining, headers);
    Lib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    Lib().easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (stop && *stop) {
      Lib().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AskStop);
      Lib().easy_setopt(curl, CURLOPT_XFERINFODATA, stop);
      Lib().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    CURLcode rc = Lib().easy_perform(curl);
    long status = 0;
    long requestSize = 0;
    Lib().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    Lib().easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestSize);
    Lib().easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    Lib().slist_free_all(headers);
    GiveBack(curl);

    if (rc == CURLE_ABORTED_BY_CALLBACK) return requestSize > 0 && !idempotent ? kOutcomeUnknown : ERROR_INTERRUPT;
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
        uint32_t arc = Authenticate(generation);
        if (arc != NO_ERROR) return arc;
        continue;
      }
      case Verdict::kUnknown:
        if (!idempotent) return kOutcomeUnknown;
        break;
      case Verdict::kRetry:
        break;
    }
    MoveOn(index);
    if (++tried % settings_.endpoints.size() == 0) Pause(kRetryPauseMs);
    if (stop && *stop && (*stop)()) return ERROR_INTERRUPT;
  }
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
                           const SemDeadline& deadline, const std::function<bool()>& stop,
                           const std::function<bool()>& afterCreated) {
  if (settings_.endpoints.empty()) return ERROR_UNEXP_NET_ERR;
  if (!settings_.user.empty()) {
    uint64_t generation = 0;
    if (Token(&generation).empty()) {
      uint32_t rc = Authenticate(generation);
      if (rc != NO_ERROR) return rc;
    }
  }
  std::string text;
  try {
    text = Json{{"create_request", createRequest}}.dump();
  } catch (...) {
    return ERROR_INVALID_DATA;
  }
  size_t index = 0;
  std::string url = Endpoint(&index) + "/v3/watch";
  CURL* curl = static_cast<CURL*>(TakeHandle());
  if (!curl) return NoHandleCode();
  CURLM* multi = Lib().multi_init();
  if (!multi) {
    GiveBack(curl);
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
    long wait = 100;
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
  if (result == NO_ERROR || result == ERROR_TIMEOUT || result == ERROR_INTERRUPT) {
    // The stream was cut on purpose: its connection is in no state to reuse.
    Lib().easy_cleanup(curl);
  } else {
    Lib().easy_cleanup(curl);
    MoveOn(index);
    if (state.denied) {
      uint64_t generation = 0;
      Token(&generation);
      Authenticate(generation);
    }
  }
  return result;
}

}  // namespace torvisk::platform::cluster
