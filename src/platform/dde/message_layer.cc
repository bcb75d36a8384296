// SPDX-License-Identifier: MIT
#include "platform/dde/message_layer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/dde/shared_memory.h"

namespace torvisk::dde {

namespace {

// Gives each thread its own message queue and lets any thread of the process post to its windows.
// A thread calls Initialize, then CreateQueue, then creates windows; Post appends to the queue of
// the window's owner, GetMessage takes messages out there, and Dispatch hands them to the window
// procedure. One mutex guards the handle tables and the queued messages, and it is released before
// a window procedure runs, since procedures may call back into the layer. A queue's conversations
// and listeners are changed here only by the thread that owns it. Teardown runs from Terminate
// through DestroyQueue to DestroyWindow.
uint32_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The messages whose mp2 is a memory block that must be freed if nobody takes it. WM_DDE_INITIATE
// itself is outside the range.
bool IsDdeBlockMessage(uint32_t msg) { return msg > WM_DDE_INITIATE && msg <= WM_DDE_TERMINATE; }

// Filter 0 accepts every window, and the range 0 to 0 every message. With first above last the
// range wraps: 0x400 to 0x10 accepts 0x400 and up, or 0x10 and below.
bool Matches(const QMSG& m, HWND filter, uint32_t first, uint32_t last) {
  if (filter != 0 && m.hwnd != filter) return false;
  if (first == 0 && last == 0) return true;
  if (first <= last) return m.msg >= first && m.msg <= last;
  return m.msg >= first || m.msg <= last;  // a range that wraps
}

}  // namespace

// Removes the socket's name from the directory, so clients stop finding a server that has gone.
Listener::~Listener() {
  if (!path.empty()) unlink(path.c_str());
}

MessageLayer& MessageLayer::Instance() {
  static MessageLayer* layer = new MessageLayer;  // used until the process ends
  return *layer;
}

MessageLayer::ThreadState& MessageLayer::Current() {
  thread_local ThreadState state;
  return state;
}

HWND MessageLayer::NewHandle() { return nextHandle_++; }  // under mutex_

// Returns a copy of the pointer so that the caller can invoke it after the lock is released.
PFNWP MessageLayer::ProcOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.proc;
}

bool MessageLayer::OwnedByCaller(HWND hwnd) {
  MessageQueue* own = Current().queue;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(hwnd);
  return own != nullptr && it != windows_.end() && it->second.queue == own;
}

HAB MessageLayer::Initialize() {
  ThreadState& state = Current();
  // A repeated call on the same thread gives back the same handle.
  if (state.hab != 0) return state.hab;
  std::lock_guard<std::mutex> lock(mutex_);
  state.hab = NewHandle();
  return state.hab;
}

bool MessageLayer::Terminate(HAB hab) {
  ThreadState& state = Current();
  if (hab == 0 || state.hab != hab) return false;
  // The queue goes first, while hab is still set, because window procedures run during its
  // teardown.
  if (state.queue != nullptr) DestroyQueue(state.queue->handle);
  state.hab = 0;
  return true;
}

HMQ MessageLayer::CreateQueue(HAB hab) {
  ThreadState& state = Current();
  if (hab == 0 || state.hab != hab || state.queue != nullptr) return 0;
  auto queue = std::make_unique<MessageQueue>();
  // Non-blocking, so a write to a full counter fails at once and does not stall a poster that
  // holds mutex_.
  queue->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!queue->wake.valid()) return 0;
  queue->hab = hab;
  queue->thread = gettid();
  std::lock_guard<std::mutex> lock(mutex_);
  queue->handle = NewHandle();
  state.queue = queue.get();
  HMQ handle = queue->handle;
  queues_[handle] = std::move(queue);
  return handle;
}

bool MessageLayer::DestroyQueue(HMQ hmq) {
  ThreadState& state = Current();
  if (state.queue == nullptr || state.queue->handle != hmq) return false;
  MessageQueue* queue = state.queue;
  // The handles are collected first: DestroyWindow takes mutex_ itself and erases from windows_,
  // which would break this loop.
  std::vector<HWND> own;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [hwnd, record] : windows_)
      if (record.queue == queue) own.push_back(hwnd);
  }
  for (HWND hwnd : own) DestroyWindow(hwnd);
  // Declared outside the locked block so that the queue is destroyed only when the function
  // returns, with mutex_ free.
  std::unique_ptr<MessageQueue> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queues_.find(hmq);
    gone = std::move(it->second);
    queues_.erase(it);
    for (const auto& conversation : gone->conversations)
      if (conversation->remote != 0) remotes_.erase(conversation->remote);
  }
  FreeQueuedBlocks(&gone->messages);
  state.queue = nullptr;
  return true;
}

bool MessageLayer::RegisterClass(HAB hab, const char* name, PFNWP proc) {
  if (hab == 0 || Current().hab != hab || name == nullptr || *name == '\0' || proc == nullptr)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering a name again replaces its procedure for later windows; existing ones keep the
  // pointer copied into their record.
  classes_[name] = proc;
  return true;
}

HWND MessageLayer::CreateObjectWindow(const char* className) {
  MessageQueue* queue = Current().queue;
  if (queue == nullptr || className == nullptr) return 0;
  HWND hwnd;
  PFNWP proc;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = classes_.find(className);
    if (it == classes_.end()) return 0;
    proc = it->second;
    hwnd = NewHandle();
    // Entered before WM_CREATE is sent, so the procedure can already post to its own handle.
    windows_[hwnd] = WindowRecord{proc, queue, false};
  }
  // A window procedure refuses its creation by answering WM_CREATE with true.
  if (proc(hwnd, WM_CREATE, nullptr, nullptr) != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.erase(hwnd);
    return 0;
  }
  return hwnd;
}

bool MessageLayer::DestroyWindow(HWND hwnd) {
  if (!OwnedByCaller(hwnd)) return false;
  MessageQueue* queue = Current().queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end() || it->second.destroying) return false;  // again, from WM_DESTROY
    // The record stays until WM_DESTROY has been handled, so the procedure can still use its
    // window; the flag stops a nested call from starting over.
    it->second.destroying = true;
  }
  if (PFNWP proc = ProcOf(hwnd)) proc(hwnd, WM_DESTROY, nullptr, nullptr);

  // Its conversations and server registrations end with it.
  std::vector<std::shared_ptr<Conversation>> ended;
  auto& conversations = queue->conversations;
  for (auto it = conversations.begin(); it != conversations.end();) {
    if ((*it)->local == hwnd || (*it)->listenerWindow == hwnd) {
      // The copied shared_ptr keeps the conversation alive after its removal from the list, as its
      // remote handle is still needed below.
      ended.push_back(*it);
      it = conversations.erase(it);
    } else {
      ++it;
    }
  }
  auto& listeners = queue->listeners;
  for (auto it = listeners.begin(); it != listeners.end();)
    it = (*it)->window == hwnd ? listeners.erase(it) : it + 1;

  std::deque<QMSG> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& conversation : ended)
      if (conversation->remote != 0) remotes_.erase(conversation->remote);
    // Record and queued messages go under one lock. Post looks the window up under the same lock,
    // so no message for it can slip in between.
    windows_.erase(hwnd);
    std::deque<QMSG> kept;
    for (const QMSG& m : queue->messages) (m.hwnd == hwnd ? dropped : kept).push_back(m);
    queue->messages.swap(kept);
  }
  FreeQueuedBlocks(&dropped);
  return true;
}

// The queue owns the blocks of undelivered messages, so dropping a message means freeing its block
// here.
void MessageLayer::FreeQueuedBlocks(std::deque<QMSG>* messages) {
  for (const QMSG& m : *messages)
    if (IsDdeBlockMessage(m.msg) && m.mp2 != nullptr) DosFreeMem(m.mp2);
  messages->clear();
}

void MessageLayer::Enqueue(MessageQueue* queue, const QMSG& qmsg) {
  queue->messages.push_back(qmsg);  // under mutex_
  uint64_t one = 1;
  ssize_t ignored = write(queue->wake.get(), &one, sizeof one);
  (void)ignored;  // a full counter already wakes the reader
}

// On false nothing was queued and mp2 is not freed, so a block remains the caller's.
bool MessageLayer::Post(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return false;
  // Still under mutex_, which DestroyQueue needs to take the queue out of the table, so the queue
  // cannot vanish here.
  Enqueue(it->second.queue, QMSG{hwnd, msg, mp1, mp2, MonotonicMs(), {0, 0}, 0});
  return true;
}

bool MessageLayer::GetMessage(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last) {
  MessageQueue* queue = Current().queue;
  if (qmsg == nullptr) return false;
  *qmsg = QMSG{};
  if (queue == nullptr || hab == 0 || queue->hab != hab) {
    qmsg->msg = WM_QUIT;  // no queue: nothing will ever arrive
    return false;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& messages = queue->messages;
      // Takes the oldest match and leaves the others in order. WM_QUIT passes through the same
      // filter, so a narrow range can leave it waiting.
      for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (Matches(*it, filter, first, last)) {
          *qmsg = *it;
          messages.erase(it);
          return qmsg->msg != WM_QUIT;
        }
      }
    }
    // Called without mutex_, so other threads can post meanwhile. A post made just before the wait
    // is not lost, because the eventfd counter holds its wake until it is read.
    Pump(queue, -1, nullptr, nullptr);
  }
}

MRESULT MessageLayer::Dispatch(HAB hab, const QMSG* qmsg) {
  if (qmsg == nullptr || hab == 0 || Current().hab != hab) return nullptr;
  PFNWP proc = ProcOf(qmsg->hwnd);
  if (proc == nullptr) {
    // Nobody will take the block of a message whose window is gone.
    if (IsDdeBlockMessage(qmsg->msg) && qmsg->mp2 != nullptr) DosFreeMem(qmsg->mp2);
    return nullptr;
  }
  return proc(qmsg->hwnd, qmsg->msg, qmsg->mp1, qmsg->mp2);
}

// Looks among this process's windows first, then among the handles that stand for remote partners.
// Either output may be null, and both stay unchanged for an unknown handle.
bool MessageLayer::QueryProcess(HWND hwnd, PID* pid, TID* tid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = windows_.find(hwnd); it != windows_.end()) {
    if (pid) *pid = static_cast<PID>(getpid());
    if (tid) *tid = static_cast<TID>(it->second.queue->thread);
    return true;
  }
  if (auto it = remotes_.find(hwnd); it != remotes_.end()) {
    if (pid) *pid = it->second->peerPid;
    if (tid) *tid = 0;  // the partner's thread is not known here
    return true;
  }
  return false;
}

}  // namespace torvisk::dde
