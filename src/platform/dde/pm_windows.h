// SPDX-License-Identifier: MIT
// The desktop message layer: anchor blocks, message queues, object windows,
// posting and dispatching, and dynamic data exchange between processes.
//
// Only object windows (parent HWND_OBJECT) exist. A window belongs to the
// queue of the thread that created it; its procedure runs on that thread.
// A conversation partner in another process appears as a window handle of
// its own, valid until the conversation ends.
#pragma once

#include "platform/dde/pm_types.h"

HAB WinInitialize(uint32_t options);
bool WinTerminate(HAB hab);

HMQ WinCreateMsgQueue(HAB hab, int32_t queueSize);
bool WinDestroyMsgQueue(HMQ hmq);

bool WinRegisterClass(HAB hab, const char* className, PFNWP windowProc, uint32_t classStyle,
                      uint32_t windowDataBytes);
HWND WinCreateWindow(HWND parent, const char* className, const char* title, uint32_t style,
                     int32_t x, int32_t y, int32_t cx, int32_t cy, HWND owner, HWND behind,
                     uint32_t id, void* controlData, void* presParams);
bool WinDestroyWindow(HWND hwnd);

bool WinPostMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
// Waits for the next message (of the window, and in the range first..last,
// when given); false when it is WM_QUIT.
bool WinGetMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last);
MRESULT WinDispatchMsg(HAB hab, const QMSG* qmsg);
// Default handling: nothing, except that the block of a DDE message is
// freed, as the receiver owns it.
MRESULT WinDefWindowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);

bool WinQueryWindowProcess(HWND hwnd, PID* pid, TID* tid);

// Starts conversations with every server of the application that takes the
// topic. Each server that does answers before this returns, with
// WM_DDE_INITIATEACK to the client window (first parameter: the server's
// window). False only when the call itself is wrong.
bool WinDdeInitiate(HWND client, const char* appName, const char* topic,
                    const CONVCONTEXT* context);
// Server side: accepts the conversation offered by WM_DDE_INITIATE.
bool WinDdeRespond(HWND client, HWND server, const char* appName, const char* topic,
                   const CONVCONTEXT* context);
// Posts a DDE message with its block (or none) to the partner window. The
// block passes to the receiver: it is the sender's no longer, on every
// outcome, unless DDEPM_NOFREE is given. A block for another process must
// have been given to it (DosGiveSharedMem).
bool WinDdePostMsg(HWND to, HWND from, uint32_t msg, DDESTRUCT* block, uint32_t options);

// Makes the window a DDE server of the application: WM_DDE_INITIATE then
// reaches it, first parameter the client, second a DDEINIT. The
// registration ends with the window.
bool WinDdeRegisterServer(HWND server, const char* appName);
