// SPDX-License-Identifier: MIT
// The conversations of the message layer: initiate and respond, DDE posts
// between processes, and the socket traffic a waiting queue takes in.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/dde/dde_socket.h"
#include "platform/dde/message_layer.h"
#include "platform/dde/shared_memory.h"

namespace torvisk::dde {

namespace {

// How long an initiate waits for each server to answer.
constexpr int kInitiateTimeoutMs = 2000;

constexpr uint32_t kReceivedBlockFlags = PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE;

// WM_DDE_INITIATE is left out because an initiate travels as a frame kind of its own and reaches
// the window by a direct call, not through the queue.
bool IsDdeBlockMessage(uint32_t msg) { return msg > WM_DDE_INITIATE && msg <= WM_DDE_TERMINATE; }

// The count wraps after about 49.7 days, so times may be compared only by unsigned subtraction, as
// Initiate does.
uint32_t NowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Compares addresses without following c, so it can be asked about a conversation that a handler
// has already removed.
bool Contains(const std::vector<std::shared_ptr<Conversation>>& list, const Conversation* c) {
  for (const auto& item : list)
    if (item.get() == c) return true;
  return false;
}

// Frees a posted block that did not pass to a receiver.
class PostedBlock {
 public:
  PostedBlock(DDESTRUCT* block, uint32_t options)
      : block_(block), sendersToKeep_((options & DDEPM_NOFREE) != 0) {}
  PostedBlock(const PostedBlock&) = delete;
  PostedBlock& operator=(const PostedBlock&) = delete;
  ~PostedBlock() {
    if (block_ != nullptr && !sendersToKeep_ && !handedOver_) DosFreeMem(block_);
  }
  bool sendersToKeep() const { return sendersToKeep_; }
  void HandedOver() { handedOver_ = true; }

 private:
  DDESTRUCT* block_;
  bool sendersToKeep_;
  bool handedOver_ = false;
};

}  // namespace

// Ends the conversations in which this side terminated first and the partner's terminate has come
// in. The side that answered a terminate keeps its entry until DrainConversation finds the socket
// finished.
void MessageLayer::CloseFinishedConversations(MessageQueue* queue) {
  std::vector<Conversation*> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : queue->conversations) {
      if (!c->terminated || !c->terminatedFirst) continue;
      // Kept while a message of it still waits: its window may answer that.
      bool waiting = false;
      for (const QMSG& m : queue->messages) waiting = waiting || HWNDFROMMP(m.mp1) == c->remote;
      if (!waiting) finished.push_back(c.get());
    }
  }
  // Done after the lock is released, since EndConversation takes mutex_ itself and erases from the
  // list walked above.
  for (Conversation* c : finished) EndConversation(queue, c, false);
}

// Makes one poll pass over everything the queue listens to. True means only that the awaited
// server has answered; a timeout, a signal or other traffic gives false, so a caller with time
// left calls again.
bool MessageLayer::Pump(MessageQueue* queue, int timeoutMs, Conversation* awaiting,
                        Frame* answer) {
  CloseFinishedConversations(queue);
  const auto conversations = queue->conversations;  // handlers may change the list
  // Once handlers have run, these pointers are mere identities: a window procedure may have
  // dropped a listener, so each is looked up in queue->listeners again before use.
  std::vector<Listener*> listeners;
  for (const auto& l : queue->listeners) listeners.push_back(l.get());

  // The order is wake, conversations, listeners, awaited socket. The index i walks it in step, so
  // the loops below must advance i for skipped entries too.
  std::vector<pollfd> fds;
  fds.push_back({queue->wake.get(), POLLIN, 0});
  for (const auto& c : conversations) fds.push_back({c->fd.get(), POLLIN, 0});
  for (Listener* l : listeners) fds.push_back({l->fd.get(), POLLIN, 0});
  if (awaiting != nullptr) fds.push_back({awaiting->fd.get(), POLLIN, 0});

  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return false;  // EINTR: caller loops
  size_t i = 0;
  if (fds[i++].revents != 0) {
    uint64_t count;
    // Takes the wake-up off the descriptor; left unread, it would make the next poll return at
    // once.
    ssize_t ignored = read(queue->wake.get(), &count, sizeof count);
    (void)ignored;
  }
  bool answered = false;
  // Conversations first: what a partner sent before answering an initiate
  // is queued before that answer is handled.
  for (const auto& c : conversations) {
    if (fds[i++].revents != 0 && Contains(queue->conversations, c.get()))
      DrainConversation(queue, c);
  }
  for (Listener* l : listeners) {
    const pollfd& polled = fds[i++];
    if (polled.revents == 0) continue;
    // Still registered, and still the socket that was polled.
    for (const auto& own : queue->listeners) {
      if (own.get() == l && own->fd.get() == polled.fd) {
        AcceptClients(queue, l);
        break;
      }
    }
  }
  if (awaiting != nullptr && fds[i].revents != 0) {
    Frame frame;
    ReceiveStatus status = ReceiveFrame(awaiting->fd.get(), &frame);
    // With nothing complete to read, answered stays false and Initiate goes on waiting.
    if (status != ReceiveStatus::kNothing) {
      answered = true;
      if (status == ReceiveStatus::kFrame && (frame.kind == FrameKind::kInitiateAck ||
                                              frame.kind == FrameKind::kInitiateRefused)) {
        *answer = std::move(frame);
      } else {
        // A closed socket or an unexpected frame counts as a refusal, so Initiate moves to the
        // next server without waiting out its time.
        answer->kind = FrameKind::kInitiateRefused;
      }
    }
  }
  return answered;
}

// Handles frames until the socket has no more. A window procedure run on the way may end the
// conversation, hence the test of the list before each read; the caller's shared_ptr keeps c valid
// meanwhile.
void MessageLayer::DrainConversation(MessageQueue* queue,
                                     const std::shared_ptr<Conversation>& conversation) {
  Conversation* c = conversation.get();
  while (Contains(queue->conversations, c)) {
    Frame frame;
    ReceiveStatus status = ReceiveFrame(c->fd.get(), &frame);
    if (status == ReceiveStatus::kNothing) return;
    if (status != ReceiveStatus::kFrame) {
      EndConversation(queue, c, true);
      return;
    }
    // An accepted client must send its initiate first, and after that only messages. No window is
    // tied to the conversation yet, so a wrong first frame ends it without telling one.
    if (c->initiatePending) {
      if (frame.kind == FrameKind::kInitiate) {
        OfferConversation(queue, conversation, frame);
      } else {
        EndConversation(queue, c, false);
      }
    } else if (frame.kind == FrameKind::kMessage) {
      QueueDdeMessage(queue, c, frame);
    } else {
      EndConversation(queue, c, true);
    }
  }
}

void MessageLayer::AcceptClients(MessageQueue* queue, Listener* listener) {
  bool more = true;
  while (more) {
    PID peer = 0;
    platform::UniqueFd fd = AcceptClient(listener->fd.get(), &peer, &more);
    // A failed accept skips that client only; the loop ends when AcceptClient clears more.
    if (!fd.valid()) continue;
    auto c = std::make_shared<Conversation>();
    c->fd = std::move(fd);
    c->peerPid = peer;
    c->listenerWindow = listener->window;
    c->initiatePending = true;
    // The new socket is not in the current poll set, so its initiate frame is read by a later
    // Pump.
    queue->conversations.push_back(std::move(c));
  }
}

void MessageLayer::OfferConversation(MessageQueue* queue,
                                     const std::shared_ptr<Conversation>& conversation,
                                     const Frame& frame) {
  Conversation* c = conversation.get();
  std::string app, topic;
  std::vector<unsigned char> rest;
  if (!DecodeNames(frame.payload, &app, &topic, &rest)) {
    EndConversation(queue, c, false);
    return;
  }
  CONVCONTEXT context{};
  // A context of any other size is not copied, and the window then gets a null context pointer.
  const bool hasContext = rest.size() == sizeof context;
  if (hasContext) std::memcpy(&context, rest.data(), sizeof context);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The handle must be registered before the window is called, because Respond finds the
    // conversation by it.
    c->remote = NewHandle();
    remotes_[c->remote] = conversation;
  }
  c->initiatePending = false;
  DDEINIT init{sizeof(DDEINIT), app.c_str(), topic.c_str(), hasContext ? &context : nullptr};
  // Runs with mutex_ free, since the window procedure accepts by calling Respond, which locks it.
  // If the window has no procedure any more, responded stays false and the client is refused
  // below.
  if (PFNWP proc = ProcOf(c->listenerWindow))
    proc(c->listenerWindow, WM_DDE_INITIATE, MPFROMHWND(c->remote), MPFROMP(&init));
  if (!c->responded && Contains(queue->conversations, c)) {
    Frame refusal;
    refusal.kind = FrameKind::kInitiateRefused;
    SendFrame(c->fd.get(), refusal);
    EndConversation(queue, c, false);
  }
}

void MessageLayer::QueueDdeMessage(MessageQueue* queue, Conversation* c, const Frame& frame) {
  if (!IsDdeBlockMessage(frame.msg) || c->local == 0) {
    EndConversation(queue, c, true);
    return;
  }
  void* block = nullptr;
  if (!frame.payload.empty()) {
    if (!IsWellFormedDdeBlock(frame.payload.data(), frame.payload.size())) {
      EndConversation(queue, c, true);
      return;
    }
    if (DosAllocSharedMem(&block, nullptr, static_cast<uint32_t>(frame.payload.size()),
                          kReceivedBlockFlags) != NO_ERROR)
      return;  // no memory for it: the message is lost, the conversation goes on
    std::memcpy(block, frame.payload.data(), frame.payload.size());
  }
  // Set before queueing, so that a socket closing afterwards does not make EndConversation queue a
  // second terminate.
  if (frame.msg == WM_DDE_TERMINATE) c->terminated = true;
  std::lock_guard<std::mutex> lock(mutex_);
  Enqueue(queue, QMSG{c->local, frame.msg, MPFROMHWND(c->remote), block, NowMs(), {0, 0}, 0});
}

void MessageLayer::EndConversation(MessageQueue* queue, Conversation* c, bool tellWindow) {
  // The list may hold the last reference, so this one keeps c usable after the erase. Being
  // declared before the lock, it is released after mutex_ is.
  std::shared_ptr<Conversation> keep;
  auto& list = queue->conversations;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == c) {
      keep = *it;
      list.erase(it);
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (c->remote != 0) remotes_.erase(c->remote);
  // The window learns that its partner is gone, as if it had said so.
  if (tellWindow && c->local != 0 && !c->terminated && windows_.count(c->local) != 0)
    Enqueue(queue, QMSG{c->local, WM_DDE_TERMINATE, MPFROMHWND(c->remote), nullptr, NowMs(),
                        {0, 0}, 0});
}

// Offers the conversation to each registered server in turn and can open several. True means the
// request was valid, even when no server accepted.
bool MessageLayer::Initiate(HWND client, const char* app, const char* topic,
                            const CONVCONTEXT* context) {
  std::string canonical;
  if (!OwnedByCaller(client) || topic == nullptr || !CanonicalApplicationName(app, &canonical))
    return false;
  MessageQueue* queue = Current().queue;
  CONVCONTEXT sent{};
  if (context != nullptr) sent = *context;
  // Overwrites the size copied from the caller, so the structure always states the length really
  // sent.
  sent.cb = sizeof sent;

  for (const std::string& path : RegisteredServers(canonical)) {
    auto c = std::make_shared<Conversation>();
    c->fd = ConnectToServer(path, &c->peerPid);
    if (!c->fd.valid()) continue;
    Frame offer;
    offer.kind = FrameKind::kInitiate;
    offer.payload = EncodeNames(app, topic, &sent, sizeof sent);
    if (!SendFrame(c->fd.get(), offer)) continue;

    const uint32_t start = NowMs();
    Frame answer;
    bool answered = false;
    for (;;) {
      // Unsigned subtraction survives the wrap: a start of 0xFFFFFF00 and a present time of 0x100
      // give 512 ms elapsed and 1488 left.
      const int left = kInitiateTimeoutMs - static_cast<int>(NowMs() - start);
      if (answered || left <= 0) break;
      // Pump serves the whole queue, so a listener on this same queue can accept the offer and
      // answer it during the wait.
      answered = Pump(queue, left, c.get(), &answer);
    }
    if (!OwnedByCaller(client)) break;  // a window procedure destroyed it meanwhile
    if (!answered || answer.kind != FrameKind::kInitiateAck) continue;
    std::string serverApp, serverTopic;
    if (!DecodeNames(answer.payload, &serverApp, &serverTopic, nullptr)) continue;

    c->local = client;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      c->remote = NewHandle();
      remotes_[c->remote] = c;
    }
    // Joins the list only now: had it been there during the wait, DrainConversation would have
    // read the acknowledgement and ended the conversation. It must be there before the window is
    // told, as the procedure may post at once.
    queue->conversations.push_back(c);
    DDEINIT init{sizeof(DDEINIT), serverApp.c_str(), serverTopic.c_str(), nullptr};
    if (PFNWP proc = ProcOf(client))
      proc(client, WM_DDE_INITIATEACK, MPFROMHWND(c->remote), MPFROMP(&init));
  }
  return true;
}

bool MessageLayer::Respond(HWND client, HWND server, const char* app, const char* topic) {
  if (!OwnedByCaller(server)) return false;
  std::shared_ptr<Conversation> c;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = remotes_.find(client);
    if (it == remotes_.end()) return false;
    c = it->second;
  }
  // An offer can be accepted once, and only from the queue that received it. A non-zero local also
  // rules out conversations this process initiated.
  if (c->responded || c->local != 0 || !Contains(Current().queue->conversations, c.get()))
    return false;
  // Set before the acknowledgement goes out, because QueueDdeMessage ends a conversation that has
  // no local window.
  c->local = server;
  c->responded = true;
  Frame ack;
  ack.kind = FrameKind::kInitiateAck;
  ack.payload = EncodeNames(app ? app : "", topic ? topic : "", nullptr, 0);
  return SendFrame(c->fd.get(), ack);
}

bool MessageLayer::DdePost(HWND to, HWND from, uint32_t msg, DDESTRUCT* block,
                           uint32_t options) {
  // Built ahead of the checks, so that each early return frees the block unless DDEPM_NOFREE
  // leaves it with the sender.
  PostedBlock posted(block, options);
  if (!IsDdeBlockMessage(msg)) return false;
  const size_t size = block == nullptr ? 0 : SharedBlockSize(block);
  if (block != nullptr && size == 0) return false;

  std::shared_ptr<Conversation> c;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto w = windows_.find(to); w != windows_.end()) {
      // A partner in this process gets the block itself, or a copy of one
      // the sender keeps.
      void* delivered = block;
      if (block != nullptr && posted.sendersToKeep()) {
        if (DosAllocSharedMem(&delivered, nullptr, static_cast<uint32_t>(size),
                              kReceivedBlockFlags) != NO_ERROR)
          return false;
        std::memcpy(delivered, block, size);
      }
      Enqueue(w->second.queue, QMSG{to, msg, MPFROMHWND(from), delivered, NowMs(), {0, 0}, 0});
      posted.HandedOver();
      return true;
    }
    auto it = remotes_.find(to);
    if (it == remotes_.end()) return false;
    c = it->second;
  }
  // Only the window tied to this conversation may post on it.
  if (c->local != from) return false;
  Frame frame;
  frame.kind = FrameKind::kMessage;
  frame.msg = msg;
  if (block != nullptr) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    if (!IsWellFormedDdeBlock(bytes, size) || !SharedBlockGivenTo(block, c->peerPid))
      return false;
    // The partner gets a copy of the bytes, so HandedOver is not called and the original is freed
    // on success too, unless the sender keeps it.
    frame.payload.assign(bytes, bytes + size);
  }
  if (!SendFrame(c->fd.get(), frame)) return false;
  // Set only if the partner's terminate has not been taken in yet; CloseFinishedConversations uses
  // it to decide which side closes.
  if (msg == WM_DDE_TERMINATE && !c->terminated) c->terminatedFirst = true;
  return true;
}

bool MessageLayer::RegisterServer(HWND server, const char* app) {
  std::string canonical;
  if (!OwnedByCaller(server) || !CanonicalApplicationName(app, &canonical)) return false;
  auto listener = std::make_unique<Listener>();
  if (ListenForApplication(canonical, &listener->fd, &listener->path) != NO_ERROR) return false;
  listener->window = server;
  // The queue owns the listener from here on, and Pump polls it from its next pass.
  Current().queue->listeners.push_back(std::move(listener));
  return true;
}

}  // namespace torvisk::dde
