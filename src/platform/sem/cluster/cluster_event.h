// SPDX-License-Identifier: MIT
// Event semaphores in the cluster. The state key holds the kind, the
// posted flag, the post count and a post generation; every change is one
// transaction conditioned on the state read before it, so concurrent
// posters from any host lose no post. Waits watch the state key from the
// revision they read, so no post between the read and the watch is missed.
//
// Kinds as with local events: plain; auto-reset (the post that finds
// waiters resets the event in the same transaction, a post that finds
// none stays pending for the next wait); post-one (each post is a token
// that exactly one wait takes).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/os2_types.h"
#include "platform/sem/cluster/cluster_object.h"

namespace torvisk::platform::cluster::internal {

class ClusterEvent : public ClusterObject {
 public:
  ClusterEvent(ClusterSession& session, const std::string& canonical);
  ~ClusterEvent() override;

  uint32_t Create(uint32_t attributes, bool posted);  // ERROR_DUPLICATE_NAME when it exists
  uint32_t Open();                                     // ERROR_SEM_NOT_FOUND
  // 0, ERROR_ALREADY_POSTED (counted all the same), ERROR_TOO_MANY_POSTS.
  uint32_t Post();
  // 0 with the count it cleared, ERROR_ALREADY_RESET with 0.
  uint32_t Reset(uint32_t* count);
  uint32_t Query(uint32_t* count);
  // 0, ERROR_TIMEOUT, ERROR_INTERRUPT; a network failure's code.
  uint32_t Wait(uint32_t timeoutMs);

  uint32_t attributes() const { return attributes_; }

 private:
  struct State {
    uint32_t attributes = 0;
    bool posted = false;
    uint32_t count = 0;
    uint32_t generation = 0;
    int64_t modRevision = 0;
  };
  static bool Parse(const KeyValue& kv, State* state);
  static std::string Format(const State& state, const std::string& tag);
  // With `stop`, a read of a wait: a bound of its own, and it can be stopped.
  uint32_t Read(State* state, int64_t* revision, const std::function<bool()>* stop = nullptr);
  // Runs `ops` if the state is still `*seen`: *written true; otherwise
  // *seen becomes the state as it is.
  uint32_t WriteIf(State* seen, const std::vector<Json>& ops, const std::string& tag, bool* written);
  // Waits for a change of the state: onState gets the state once the
  // watch stands and then each new one, and returns true to end.
  uint32_t WatchState(const SemDeadline& deadline,
                      const std::function<bool()>& stop,
                      const std::function<bool(const State&)>& onState);
  uint32_t WaitForToken(uint32_t timeoutMs);
  uint32_t WaitForPost(uint32_t timeoutMs);

  uint32_t attributes_ = 0;
  std::mutex seenMutex_;
  State seen_;  // the state last read or written, to try a post without reading first
  bool haveSeen_ = false;
};

}  // namespace torvisk::platform::cluster::internal
