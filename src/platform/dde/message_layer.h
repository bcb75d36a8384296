// SPDX-License-Identifier: MIT
// State of the desktop message layer in this process: windows, queues,
// classes and the conversations with other processes. The Win* functions
// of pm_windows.h are its public face.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dde/dde_wire.h"
#include "platform/dde/pm_types.h"
#include "platform/unique_fd.h"

namespace torvisk::dde {

// One connection: one conversation between a window here and one there.
struct Conversation {
  platform::UniqueFd fd;
  PID peerPid = 0;
  HWND remote = 0;             // the far window's handle here; 0 until initiated
  std::atomic<HWND> local{0};  // our window; 0 until the server side responds
  HWND listenerWindow = 0;     // server side: the window the client asked
  bool initiatePending = false;  // server side: the client's kInitiate is awaited
  bool responded = false;
  std::atomic<bool> terminated{false};  // the partner posted WM_DDE_TERMINATE
  // We posted it first; once the partner's answer is in, we close. The
  // partner keeps its end until then, so what we post meanwhile arrives.
  std::atomic<bool> terminatedFirst{false};
};

struct Listener {
  platform::UniqueFd fd;
  std::string path;
  HWND window = 0;
  ~Listener();
};

struct MessageQueue {
  HMQ handle = 0;
  HAB hab = 0;
  pid_t thread = 0;
  platform::UniqueFd wake;                   // eventfd: a post from another thread
  std::deque<QMSG> messages;       // guarded by the layer's mutex
  // Owned and used by the queue's thread alone.
  std::vector<std::shared_ptr<Conversation>> conversations;
  std::vector<std::unique_ptr<Listener>> listeners;
};

class MessageLayer {
 public:
  static MessageLayer& Instance();

  HAB Initialize();
  bool Terminate(HAB hab);
  HMQ CreateQueue(HAB hab);
  bool DestroyQueue(HMQ hmq);
  bool RegisterClass(HAB hab, const char* name, PFNWP proc);
  HWND CreateObjectWindow(const char* className);
  bool DestroyWindow(HWND hwnd);
  bool Post(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
  bool GetMessage(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last);
  MRESULT Dispatch(HAB hab, const QMSG* qmsg);
  bool QueryProcess(HWND hwnd, PID* pid, TID* tid);

  bool Initiate(HWND client, const char* app, const char* topic, const CONVCONTEXT* context);
  bool Respond(HWND client, HWND server, const char* app, const char* topic);
  bool DdePost(HWND to, HWND from, uint32_t msg, DDESTRUCT* block, uint32_t options);
  bool RegisterServer(HWND server, const char* app);

 private:
  struct WindowRecord {
    PFNWP proc;
    MessageQueue* queue;
    bool destroying = false;  // WM_DESTROY is being handled
  };
  struct ThreadState {
    HAB hab = 0;
    MessageQueue* queue = nullptr;
  };

  static ThreadState& Current();
  HWND NewHandle();
  PFNWP ProcOf(HWND hwnd);
  bool OwnedByCaller(HWND hwnd);
  void Enqueue(MessageQueue* queue, const QMSG& qmsg);
  void FreeQueuedBlocks(std::deque<QMSG>* messages);

  // Waits for socket traffic of the queue (up to timeoutMs, -1 for no
  // limit) and turns it into queued messages. With `awaiting`, stops when
  // that client connection receives its answer and gives the frame.
  bool Pump(MessageQueue* queue, int timeoutMs, Conversation* awaiting, Frame* answer);
  void DrainConversation(MessageQueue* queue, const std::shared_ptr<Conversation>& conversation);
  void AcceptClients(MessageQueue* queue, Listener* listener);
  void OfferConversation(MessageQueue* queue, const std::shared_ptr<Conversation>& conversation,
                         const Frame& frame);
  void QueueDdeMessage(MessageQueue* queue, Conversation* conversation, const Frame& frame);
  void EndConversation(MessageQueue* queue, Conversation* conversation, bool tellWindow);
  // Closes the conversations we ended whose end the partner has answered.
  void CloseFinishedConversations(MessageQueue* queue);

  std::mutex mutex_;
  uintptr_t nextHandle_ = 0x10000;
  std::map<HWND, WindowRecord> windows_;
  std::map<HWND, std::shared_ptr<Conversation>> remotes_;
  std::map<std::string, PFNWP> classes_;
  std::map<HMQ, std::unique_ptr<MessageQueue>> queues_;
};

}  // namespace torvisk::dde
