// SPDX-License-Identifier: MIT
#include "util/dde_exchange.h"

#include "platform/dde/pm_windows.h"
#include "platform/dde/shared_memory.h"
#include "util/dde_block.h"
#include "util/process_type_guard.h"

namespace torvisk {

namespace {

constexpr char kClassName[] = "ddensClass";
constexpr char kApplication[] = "NETSCAPE";
constexpr char kActivateTopic[] = "WWW_Activate";
constexpr char kOpenUrlTopic[] = "WWW_OpenURL";

// The exchange under way, for the window procedure. One per thread: the
// window and its procedure belong to the thread that runs the exchange, and
// exchanges on two threads must not write into each other's state.
thread_local DdeExchangeState* currentExchange = nullptr;

// Points the reference at one state for one exchange.
class CurrentExchange {
 public:
  // The state lives on the stack of RunDdeExchange; clearing the pointer in the destructor keeps
  // the window procedure from reaching it after the exchange.
  explicit CurrentExchange(DdeExchangeState* state) { currentExchange = state; }
  ~CurrentExchange() { currentExchange = nullptr; }
  CurrentExchange(const CurrentExchange&) = delete;
  CurrentExchange& operator=(const CurrentExchange&) = delete;
};

// Each setup step of the exchange, undone when it goes out of scope.
class AnchorBlock {
 public:
  // A handle of 0 means the step failed; the destructor then has nothing to undo. The queue and
  // window classes below follow the same rule.
  AnchorBlock() : hab_(WinInitialize(0)) {}
  ~AnchorBlock() {
    if (hab_ != 0) WinTerminate(hab_);
  }
  AnchorBlock(const AnchorBlock&) = delete;
  AnchorBlock& operator=(const AnchorBlock&) = delete;
  HAB get() const { return hab_; }

 private:
  HAB hab_;
};

class QueueOfThread {
 public:
  explicit QueueOfThread(HAB hab) : hmq_(WinCreateMsgQueue(hab, 0)) {}
  ~QueueOfThread() {
    if (hmq_ != 0) WinDestroyMsgQueue(hmq_);
  }
  QueueOfThread(const QueueOfThread&) = delete;
  QueueOfThread& operator=(const QueueOfThread&) = delete;
  HMQ get() const { return hmq_; }

 private:
  HMQ hmq_;
};

class ObjectWindow {
 public:
  // A child of HWND_OBJECT is never shown and serves to receive messages. The class has to be
  // registered before this runs.
  ObjectWindow()
      : hwnd_(WinCreateWindow(HWND_OBJECT, kClassName, nullptr, 0, 0, 0, 0, 0, 0, HWND_BOTTOM, 0,
                              nullptr, nullptr)) {}
  ~ObjectWindow() {
    if (hwnd_ != 0) WinDestroyWindow(hwnd_);
  }
  ObjectWindow(const ObjectWindow&) = delete;
  ObjectWindow& operator=(const ObjectWindow&) = delete;
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_;
};

// Runs inside the handling of WM_USER: first the activation, then the URL, each skipped on its own
// if its item does not fit the buffer.
void HoldConversations(HWND hwnd) {
  if (currentExchange != nullptr && currentExchange->request != nullptr) {
    const NetscapeRequest& request = *currentExchange->request;
    char item[kDdeItemBufferSize];
    if (request.FormatActivateItem(item, sizeof item))
      RequestItem(kApplication, kActivateTopic, item, hwnd);
    // A URL too long for the item is not sent at all rather than cut.
    if (request.FormatOpenUrlItem(item, sizeof item))
      RequestItem(kApplication, kOpenUrlTopic, item, hwnd);
  }
  // Posted even when there was no request to send, since WM_QUIT is what ends the message loop in
  // RunDdeExchange.
  WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
}

// The data itself is not read; the block is acknowledged if the sender asked for that, and then
// freed.
void AcknowledgeData(HWND hwnd, HWND sender, DDESTRUCT* received) {
  if (received == nullptr) return;
  if (received->fsStatus & DDE_FACKREQ) {
    // The acknowledgement copies the item name out of the received block, so it must be built
    // before that block is freed.
    if (DDESTRUCT* ack = MakeDdeBlock(sender, DDES_PSZITEMNAME(received), DDE_FACK | DDE_FRESPONSE))
      WinDdePostMsg(sender, hwnd, WM_DDE_ACK, ack, DDEPM_RETRY);
  }
  DosFreeMem(received);
}

}  // namespace

// The order of the locals matters. They are destroyed in reverse: window, queue, anchor block,
// process type, and last the pointer to the state. The window procedure can therefore still use
// the state while the window is being destroyed, and the desktop type covers the whole life of the
// queue.
bool RunDdeExchange(const NetscapeRequest& request) {
  DdeExchangeState state;
  state.request = &request;
  CurrentExchange current(&state);
  ProcessTypeGuard processType;

  AnchorBlock anchor;
  if (anchor.get() == 0) return false;
  QueueOfThread queue(anchor.get());
  if (queue.get() == 0) return false;
  if (!WinRegisterClass(anchor.get(), kClassName, DdeWindowProc, CS_SIZEREDRAW, 0)) return false;
  ObjectWindow window;
  if (window.get() == 0) return false;
  // The conversations do not start here: the message waits in the queue until the loop below
  // dispatches it to DdeWindowProc.
  if (!WinPostMsg(window.get(), WM_USER, nullptr, nullptr)) return false;

  QMSG qmsg;
  while (WinGetMsg(anchor.get(), &qmsg, 0, 0, 0)) WinDispatchMsg(anchor.get(), &qmsg);
  return state.answered;
}

MRESULT DdeWindowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_USER:
      HoldConversations(hwnd);
      return nullptr;
    case WM_DDE_INITIATEACK:
      if (currentExchange != nullptr) {
        // Hands the server's window to RequestItem, which reads it once WinDdeInitiate has
        // returned.
        currentExchange->serverWindow = HWNDFROMMP(mp1);
        currentExchange->answered = true;
      }
      return MRFROMLONG(1);
    case WM_DDE_DATA:
      AcknowledgeData(hwnd, HWNDFROMMP(mp1), static_cast<DDESTRUCT*>(PVOIDFROMMP(mp2)));
      return nullptr;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

void RequestItem(const char* application, const char* topic, const char* item, HWND client) {
  if (currentExchange == nullptr) return;
  // Cleared for each conversation, so that the second cannot go to a server that answered only the
  // first.
  currentExchange->serverWindow = 0;
  CONVCONTEXT context{};
  context.cb = sizeof context;
  if (!WinDdeInitiate(client, application, topic, &context)) return;
  // Acknowledgements reach DdeWindowProc while WinDdeInitiate is still running, so the field is
  // already filled in here if a server answered.
  const HWND server = currentExchange->serverWindow;
  if (server == 0) return;  // nobody took up the conversation
  if (DDESTRUCT* block = MakeDdeBlock(server, item, 0))
    WinDdePostMsg(server, client, WM_DDE_REQUEST, block, DDEPM_RETRY);
  // Posted even if no block could be made, because the server has already taken up the
  // conversation.
  WinDdePostMsg(server, client, WM_DDE_TERMINATE, nullptr, DDEPM_RETRY);
}

}  // namespace torvisk
