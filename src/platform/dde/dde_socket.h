// SPDX-License-Identifier: MIT
// The sockets of the DDE transport: a server listens on
// /dev/shm/torvisk-<uid>/dde-<APPNAME>.<pid>-<n>.sock; a client connects to
// each socket of the application. Only peers of the caller's own user are
// accepted on either side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/os2_types.h"

namespace torvisk::dde {

// Application names are 1 to 64 letters, digits, '_' or '-', matched
// without regard to case. False for any other name.
bool CanonicalApplicationName(const char* name, std::string* canonical);

// Listens for conversations of the application. The socket appears under
// its final name only once it listens, so a client never meets a socket
// that refuses it while its server lives.
uint32_t ListenForApplication(const std::string& canonicalApp, platform::UniqueFd* listener,
                              std::string* socketPath);

// Sockets of every registered server of the application.
std::vector<std::string> RegisteredServers(const std::string& canonicalApp);

// Connects to a server socket and checks the peer. A socket nobody
// listens on any more is removed. Invalid on any failure.
platform::UniqueFd ConnectToServer(const std::string& socketPath, PID* peerPid);

// Accepts one waiting client of the caller's user. Invalid when the peer
// is another user's (that connection is closed) or nobody waits; *more
// turns false once nobody waits.
platform::UniqueFd AcceptClient(int listener, PID* peerPid, bool* more);

}  // namespace torvisk::dde
