// SPDX-License-Identifier: MIT
#include "platform/sem/local/event_state.h"

#include <new>
#include <optional>

#include "platform/sem/futex.h"
#include "platform/os2_types.h"
#include "platform/sem/adaptive_spin.h"
#include "platform/sem/sem_deadline.h"
#include "platform/stop_signal_watch.h"

namespace torvisk::platform::local::internal {
namespace {

// word: bit 31 posted, bit 30 sleepers, bits 16..29 post generation, bits
// 0..15 post count. A waiter sets the sleepers bit before it sleeps; the
// post that finds it set clears it and wakes.
constexpr uint32_t kPosted = 1u << 31;
constexpr uint32_t kSleepers = 1u << 30;
constexpr uint32_t kGenerationMask = 0x3FFFu;
constexpr uint32_t kCountMask = 0xFFFFu;
constexpr uint64_t kWaitSliceMs = 100;

uint32_t Count(uint32_t w) { return w & kCountMask; }
uint32_t Generation(uint32_t w) { return (w >> 16) & kGenerationMask; }
bool Posted(uint32_t w) { return (w & kPosted) != 0; }
bool Sleepers(uint32_t w) { return (w & kSleepers) != 0; }
uint32_t Make(bool posted, uint32_t generation, uint32_t count) {
  return (posted ? kPosted : 0) | ((generation & kGenerationMask) << 16) | (count & kCountMask);
}

bool PostOne(const EventState* s) { return (s->attributes & DCE_POSTONE) != 0; }
bool AutoReset(const EventState* s) { return (s->attributes & DCE_AUTORESET) != 0; }

// Sleeps while the word still reads `seen`. 0 to look again, or the
// result that ends the wait.
class EventSleeper {
 public:
  EventSleeper(EventState* state, uint32_t timeoutMs, const SemSeal* seal)
      : state_(state),
        seal_(seal),
        deadline_(timeoutMs == SEM_INDEFINITE_WAIT ? SemDeadline::Indefinite()
                                                   : SemDeadline::AfterMs(timeoutMs)) {}

  uint32_t Sleep(uint32_t seen) {
    if (!spun_) {
      // A poster that answers within microseconds is met here, awake.
      spun_ = true;
      if (SpinUntil(&state_->spinEstimate, [&] {
            return state_->word.load(std::memory_order_acquire) != seen;
          }))
        return NO_ERROR;
    }
    if (!watch_) watch_.emplace();
    if (deadline_.expired()) return ERROR_TIMEOUT;
    // Tell posters that someone sleeps; if the word moved meanwhile, look again.
    uint32_t marked = seen | kSleepers;
    if (!Sleepers(seen) &&
        !state_->word.compare_exchange_strong(seen, marked, std::memory_order_acq_rel))
      return NO_ERROR;
    FutexWaitResult r = FutexWaitUntil(&state_->word, marked, deadline_.SliceEnd(kWaitSliceMs));
    if (r == FutexWaitResult::kWoken) return NO_ERROR;
    // A damaged state is never posted again: the wait ends.
    if (seal_ && seal_->broken()) return ERROR_INVALID_DATA;
    if (watch_->stopRequested()) return ERROR_INTERRUPT;
    return NO_ERROR;  // a slice ended or another signal: look again
  }

 private:
  EventState* state_;
  const SemSeal* seal_;
  SemDeadline deadline_;
  std::optional<StopSignalWatch> watch_;
  bool spun_ = false;
};

// Post-one kinds: each post is a token that exactly one wait takes.
uint32_t WaitForToken(EventState* state, uint32_t timeoutMs, const SemSeal* seal) {
  EventSleeper sleeper(state, timeoutMs, seal);
  uint32_t w = state->word.load(std::memory_order_acquire);
  for (;;) {
    uint32_t c = Count(w);
    if (c > 0) {
      if (state->word.compare_exchange_weak(w, Make(c > 1, Generation(w), c - 1) | (w & kSleepers),
                                            std::memory_order_acq_rel))
        return NO_ERROR;
      continue;
    }
    if (timeoutMs == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
    uint32_t rc = sleeper.Sleep(w);
    if (rc != NO_ERROR) return rc;
    w = state->word.load(std::memory_order_acquire);
  }
}

// Plain and auto-reset kinds: a wait passes when the event is posted, or
// when a post happened since the wait began (even if reset since).
uint32_t WaitForPost(EventState* state, uint32_t timeoutMs, const SemSeal* seal) {
  bool autoReset = AutoReset(state);
  uint32_t w = state->word.load(std::memory_order_acquire);
  while (Posted(w)) {
    if (!autoReset) return NO_ERROR;
    // A pending post: this wait consumes it.
    if (state->word.compare_exchange_weak(w, Make(false, Generation(w), 0) | (w & kSleepers),
                                          std::memory_order_acq_rel))
      return NO_ERROR;
  }
  if (timeoutMs == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  uint32_t startGeneration = Generation(w);
  EventSleeper sleeper(state, timeoutMs, seal);
  for (;;) {
    uint32_t rc = sleeper.Sleep(w);
    w = state->word.load(std::memory_order_acquire);
    if (Generation(w) != startGeneration) {
      // If exactly the post that released us is still pending, its poster
      // found nobody asleep yet (we were just arriving): it is ours to reset.
      if (autoReset && Posted(w) && Generation(w) == ((startGeneration + 1) & kGenerationMask))
        state->word.compare_exchange_strong(w, Make(false, Generation(w), 0) | (w & kSleepers),
                                            std::memory_order_acq_rel);
      return NO_ERROR;
    }
    if (rc != NO_ERROR) return rc;
  }
}

}  // namespace

void InitEventState(EventState* state, uint32_t attributes, bool posted) {
  new (&state->word) std::atomic<uint32_t>(Make(posted, 0, posted ? 1 : 0));
  state->attributes = attributes & (DCE_POSTONE | DCE_AUTORESET);
  new (&state->spinEstimate) std::atomic<uint32_t>(0);
}

uint32_t PostEvent(EventState* state) {
  uint32_t w = state->word.load(std::memory_order_acquire);
  uint32_t posted;
  do {
    if (Count(w) >= kMaxEventPosts) return ERROR_TOO_MANY_POSTS;
    posted = Make(true, Generation(w) + 1, Count(w) + 1);
  } while (!state->word.compare_exchange_weak(w, posted, std::memory_order_acq_rel));
  // Everyone asleep wakes; for post-one kinds only one of them takes the post.
  int woken = Sleepers(w) ? FutexWake(&state->word) : 0;
  if (AutoReset(state) && !PostOne(state) && woken > 0) {
    // Released the waiters of this moment: reset, unless the word moved on.
    uint32_t expected = posted;
    state->word.compare_exchange_strong(expected, Make(false, Generation(posted), 0),
                                        std::memory_order_acq_rel);
  }
  return Posted(w) ? ERROR_ALREADY_POSTED : NO_ERROR;
}

uint32_t ResetEvent(EventState* state, uint32_t* postCount) {
  uint32_t w = state->word.load(std::memory_order_acquire);
  do {
    if (!Posted(w)) {
      if (postCount) *postCount = 0;
      return ERROR_ALREADY_RESET;
    }
  } while (!state->word.compare_exchange_weak(w, Make(false, Generation(w), 0) | (w & kSleepers),
                                              std::memory_order_acq_rel));
  if (postCount) *postCount = Count(w);
  return NO_ERROR;
}

uint32_t QueryEvent(EventState* state, uint32_t* postCount) {
  if (postCount) *postCount = Count(state->word.load(std::memory_order_acquire));
  return NO_ERROR;
}

uint32_t WaitEvent(EventState* state, uint32_t timeoutMs, const SemSeal* seal) {
  return PostOne(state) ? WaitForToken(state, timeoutMs, seal) : WaitForPost(state, timeoutMs, seal);
}

}  // namespace torvisk::platform::local::internal
