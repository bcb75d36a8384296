// OpenNetscapeWindow(url [, NEW|OLD]): shows the URL in the browser, through
// DDE when it runs, else by starting it. The value is "0" once the
// arguments are right, whatever the browser makes of it.
#include <string>

#include "frame/report_error.h"
#include "frame/return_string.h"
#include "frame/rexx_function.h"
#include "frame/text.h"
#include "proc/scan_processes.h"
#include "util/dde_exchange.h"
#include "util/netscape_request.h"
#include "util/start_browser.h"

namespace {

constexpr uint32_t kMsgNeedsUrl = 1000;

bool BrowserIsRunning() {
  const char* const names[] = {"NETSCAPE"};
  return torvisk::ScanProcesses(names, 1, nullptr, nullptr, torvisk::ModuleNameMatches) !=
         torvisk::NoProcessFound;
}

}  // namespace

TORVISK_FUNCTION(OPENNETSCAPEWINDOW, OpenNetscapeWindow) {
  using namespace torvisk;
  if (args.count() == 0 || args.count() > 2) return ReportError(result, kMsgNeedsUrl, {name});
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
  const std::string url = args.text(0);
  NetscapeRequest request(url.c_str(), newWindow);
  if (BrowserIsRunning()) {
    RunDdeExchange(request);
  } else {
    StartBrowser(request);
  }
  return SetReturnString(result, "0");
}
