// SPDX-License-Identifier: MIT
#include "platform/dde/pm_windows.h"

#include "platform/dde/message_layer.h"
#include "platform/dde/shared_memory.h"

using torvisk::dde::MessageLayer;

// Passes the Win* calls on to the one MessageLayer instance of the process, which holds the
// windows, queues and conversations; no state is kept here. Parameters the layer does not use stay
// unnamed and are dropped. Only WinCreateWindow and WinDefWindowProc decide something themselves.
HAB WinInitialize(uint32_t) { return MessageLayer::Instance().Initialize(); }

bool WinTerminate(HAB hab) { return MessageLayer::Instance().Terminate(hab); }

HMQ WinCreateMsgQueue(HAB hab, int32_t) { return MessageLayer::Instance().CreateQueue(hab); }

bool WinDestroyMsgQueue(HMQ hmq) { return MessageLayer::Instance().DestroyQueue(hmq); }

// Style and window data size are ignored: to the layer a class is its name and procedure.
bool WinRegisterClass(HAB hab, const char* className, PFNWP windowProc, uint32_t, uint32_t) {
  return MessageLayer::Instance().RegisterClass(hab, className, windowProc);
}

HWND WinCreateWindow(HWND parent, const char* className, const char*, uint32_t, int32_t, int32_t,
                     int32_t, int32_t, HWND, HWND, uint32_t, void*, void*) {
  // Nothing here is ever shown: object windows are the only kind.
  if (parent != HWND_OBJECT) return 0;
  return MessageLayer::Instance().CreateObjectWindow(className);
}

bool WinDestroyWindow(HWND hwnd) { return MessageLayer::Instance().DestroyWindow(hwnd); }

bool WinPostMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return MessageLayer::Instance().Post(hwnd, msg, mp1, mp2);
}

bool WinGetMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last) {
  return MessageLayer::Instance().GetMessage(hab, qmsg, filter, first, last);
}

MRESULT WinDispatchMsg(HAB hab, const QMSG* qmsg) {
  return MessageLayer::Instance().Dispatch(hab, qmsg);
}

MRESULT WinDefWindowProc(HWND, uint32_t msg, MPARAM, MPARAM mp2) {
  // Covers 0x00A1 to 0x00A8, whose second parameter is a block the receiver owns. WM_DDE_INITIATE
  // (0x00A0) and WM_DDE_INITIATEACK (0x00A9) stay out because they carry a DDEINIT, which is no
  // block. A procedure that handles a DDE message without coming here has to free the block
  // itself.
  if (msg > WM_DDE_INITIATE && msg <= WM_DDE_TERMINATE && mp2 != nullptr) DosFreeMem(mp2);
  return nullptr;
}

bool WinQueryWindowProcess(HWND hwnd, PID* pid, TID* tid) {
  return MessageLayer::Instance().QueryProcess(hwnd, pid, tid);
}

bool WinDdeInitiate(HWND client, const char* appName, const char* topic,
                    const CONVCONTEXT* context) {
  return MessageLayer::Instance().Initiate(client, appName, topic, context);
}

bool WinDdeRespond(HWND client, HWND server, const char* appName, const char* topic,
                   const CONVCONTEXT*) {
  // The server's context goes no further: Respond takes only the windows and the names.
  return MessageLayer::Instance().Respond(client, server, appName, topic);
}

bool WinDdePostMsg(HWND to, HWND from, uint32_t msg, DDESTRUCT* block, uint32_t options) {
  return MessageLayer::Instance().DdePost(to, from, msg, block, options);
}

bool WinDdeRegisterServer(HWND server, const char* appName) {
  return MessageLayer::Instance().RegisterServer(server, appName);
}
