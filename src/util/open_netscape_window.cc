// SPDX-License-Identifier: MIT
// OpenNetscapeWindow(url [, NEW|OLD]): shows the URL in the browser, through
// DDE when it runs, else by starting it. The value is "0" once the
// arguments are right, whatever the browser makes of it.
#include <string>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "frame/text.h"
#include "platform/process/process_owner.h"
#include "proc/scan_processes.h"
#include "util/dde_exchange.h"
#include "util/netscape_request.h"
#include "util/start_browser.h"

namespace {

constexpr uint32_t kMsgNeedsUrl = 1000;

// Only the caller's own browser counts: another user's cannot take up the
// conversation, and would keep the caller's browser from being started.
int NoteOwnBrowser(PID pid, const char*, void* context) {
  bool& found = *static_cast<bool*>(context);
  if (!found) found = torvisk::platform::IsCallersOwnProcess(pid);
  return 1;
}

bool BrowserIsRunning() {
  const char* const names[] = {"NETSCAPE"};
  bool found = false;
  torvisk::ScanProcesses(names, 1, NoteOwnBrowser, &found, torvisk::ModuleNameMatches);
  return found;
}

}  // namespace

TORVISK_FUNCTION(OPENNETSCAPEWINDOW, OpenNetscapeWindow) {
  using namespace torvisk;
  if (args.count() == 0 || args.count() > 2 || args.holdsNul(0))
    return ReportError(result, kMsgNeedsUrl, {name});
  int newWindow = 1;
  // An omitted second argument takes the default, as an absent one does;
  // an empty one is a wrong keyword.
  if (args.count() == 2 && !args.omitted(1)) {
    if (EqualsIgnoringCase(args.view(1), "OLD")) {
      newWindow = 0;
    } else if (!EqualsIgnoringCase(args.view(1), "NEW")) {
      return ReportError(result, kMsgNeedsUrl, {name});
    }
  }
  // A URL that begins with '-' would be the started browser's first
  // option; the browsers started take no "--" that would end the options
  // (xdg-open refuses it), so such a URL is refused.
  const std::string url = args.text(0);
  if (!url.empty() && url.front() == '-') return ReportError(result, kMsgNeedsUrl, {name});
  NetscapeRequest request(url.c_str(), newWindow);
  // A browser that takes up no conversation is as good as none.
  if (!BrowserIsRunning() || !RunDdeExchange(request)) StartBrowser(request);
  return SetReturnString(result, "0");
}
