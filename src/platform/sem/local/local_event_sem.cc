// SPDX-License-Identifier: MIT
// The local backend's 32-bit event semaphores, named (shared by every
// process of the user) or anonymous (private to the process).
#include <memory>
#include <new>
#include <string>

#include "platform/os2_types.h"
#include "platform/sem/local/event_state.h"
#include "platform/sem/local/local_backend.h"
#include "platform/sem/local/sem_segment.h"

namespace torvisk::platform::local {

using namespace internal;  // the backend's own parts

namespace {

class LocalEventSem : public EventSem {
 public:
  explicit LocalEventSem(std::shared_ptr<SemSegment> segment)
      : segment_(std::move(segment)),
        state_(static_cast<EventState*>(segment_->state())),
        seal_(segment_->seal()) {}
  explicit LocalEventSem(std::unique_ptr<EventState> privateState)
      : private_(std::move(privateState)), state_(private_.get()),
        seal_(SemSeal::Private()) {}

  // A damaged state is not touched, and nothing read from it is reported.
  uint32_t Post() override {
    if (seal_.broken()) return ERROR_INVALID_DATA;
    return Checked(PostEvent(state_));
  }
  uint32_t Reset(uint32_t* postCount) override {
    return Counted(seal_.broken() ? ERROR_INVALID_DATA : Checked(ResetEvent(state_, postCount)),
                   postCount);
  }
  uint32_t Query(uint32_t* postCount) override {
    return Counted(seal_.broken() ? ERROR_INVALID_DATA : Checked(QueryEvent(state_, postCount)),
                   postCount);
  }
  uint32_t Wait(uint32_t timeoutMs) override {
    if (seal_.broken()) return ERROR_INVALID_DATA;
    return Checked(WaitEvent(state_, timeoutMs, &seal_));
  }

 private:
  // The shared state is gone from under us (its chunk was damaged): report
  // that rather than the result of working on a stand-in.
  uint32_t Checked(uint32_t rc) const { return seal_.broken() ? ERROR_INVALID_DATA : rc; }
  static uint32_t Counted(uint32_t rc, uint32_t* postCount) {
    if (rc == ERROR_INVALID_DATA && postCount) *postCount = 0;
    return rc;
  }

  std::shared_ptr<SemSegment> segment_;
  std::unique_ptr<EventState> private_;
  EventState* state_;
  SemSeal seal_;
};

uint32_t Made(LocalEventSem* made, std::shared_ptr<EventSem>* out) {
  if (!made) return ERROR_NOT_ENOUGH_MEMORY;
  out->reset(made);
  return NO_ERROR;
}

}  // namespace

uint32_t CreateEventSem(const std::string* canonical, uint32_t attributes, bool posted,
                        std::shared_ptr<EventSem>* out) {
  if (canonical == nullptr) {
    std::unique_ptr<EventState> state(new (std::nothrow) EventState);
    if (!state) return ERROR_NOT_ENOUGH_MEMORY;
    InitEventState(state.get(), attributes, posted);
    return Made(new (std::nothrow) LocalEventSem(std::move(state)), out);
  }
  std::shared_ptr<SemSegment> segment;
  uint32_t rc = SemSegment::Create(
      SemKind::kEvent, *canonical,
      [&](void* state) { InitEventState(static_cast<EventState*>(state), attributes, posted); },
      nullptr, &segment);
  if (rc != NO_ERROR) return rc;
  return Made(new (std::nothrow) LocalEventSem(std::move(segment)), out);
}

uint32_t OpenEventSem(const std::string& canonical, std::shared_ptr<EventSem>* out) {
  std::shared_ptr<SemSegment> segment;
  uint32_t rc = SemSegment::Open(SemKind::kEvent, canonical, nullptr, &segment);
  if (rc != NO_ERROR) return rc;
  return Made(new (std::nothrow) LocalEventSem(std::move(segment)), out);
}

}  // namespace torvisk::platform::local
