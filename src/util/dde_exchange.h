// SPDX-License-Identifier: MIT
// The DDE exchange with a running browser: two short conversations, one
// to activate a window and one to open the URL.
#pragma once

#include "platform/dde/pm_types.h"
#include "util/netscape_request.h"

namespace torvisk {

// What the window procedure needs during one exchange.
struct DdeExchangeState {
  const NetscapeRequest* request = nullptr;
  HWND serverWindow = 0;  // the server that acknowledged last; 0 for none
  bool answered = false;  // a server took up one of the conversations
};

// Runs the whole exchange on the calling thread. True when a server took
// up at least one of the conversations; false when none did or a setup
// step failed (each earlier step is undone).
bool RunDdeExchange(const NetscapeRequest& request);

// Window procedure of the class "ddensClass".
MRESULT DdeWindowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);

// One conversation: initiate, post the request for the item, terminate.
void RequestItem(const char* application, const char* topic, const char* item, HWND client);

}  // namespace torvisk
