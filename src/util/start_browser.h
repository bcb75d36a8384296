// SPDX-License-Identifier: MIT
// Starts the browser when none runs.
#pragma once

#include "util/netscape_request.h"

namespace torvisk {

// Starts `netscape` from PATH, else `xdg-open`, with the URL as its one
// argument and no shell between, detached: the call returns once the
// program has been started and leaves no child behind. Its outcome is not
// reported.
void StartBrowser(const NetscapeRequest& request);

}  // namespace torvisk
