// SPDX-License-Identifier: MIT
#include "platform/dde/dde_socket.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/os2_types.h"
#include "platform/user_directory.h"

namespace torvisk::dde {

namespace {

constexpr size_t kMaxApplicationName = 64;
constexpr int kSendTimeoutMs = 2000;

// The per-user directory where the servers put their sockets: the
// semaphore namespace's directory, under its checks (created 0700 when
// missing; a link, another user's or an open one is refused with
// ERROR_ACCESS_DENIED). Gives its path without a trailing slash.
uint32_t OpenUserDirectory(std::string* path) {
  platform::UniqueFd directory;
  if (uint32_t rc = platform::OpenSemDirectory(&directory); rc != NO_ERROR) return rc;
  *path = platform::SemDirectoryPath();
  return NO_ERROR;
}

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsSameUser(int fd, PID* peerPid) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  if (cred.uid != geteuid()) return false;
  if (peerPid != nullptr) *peerPid = static_cast<PID>(cred.pid);
  return true;
}

// A peer that stops reading must not hang the sender for good.
// (For a Unix-domain connect the same limit bounds the wait.)
void LimitSendTime(int fd) {
  timeval limit{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string ServerPrefix(const std::string& canonicalApp) { return "dde-" + canonicalApp + "."; }

}  // namespace

bool CanonicalApplicationName(const char* name, std::string* canonical) {
  if (name == nullptr) return false;
  std::string out;
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok || out.size() == kMaxApplicationName) return false;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (out.empty()) return false;
  *canonical = std::move(out);
  return true;
}

uint32_t ListenForApplication(const std::string& canonicalApp, platform::UniqueFd* listener,
                              std::string* socketPath) {
  std::string dir;
  if (uint32_t rc = OpenUserDirectory(&dir); rc != NO_ERROR) return rc;
  static std::atomic<unsigned> serial{0};
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++serial);
  const std::string temporary = dir + "/.dde-" + tag + ".tmp";
  const std::string final = dir + "/" + ServerPrefix(canonicalApp) + tag + ".sock";
  sockaddr_un address;
  // Both names must fit; the socket is bound under the temporary one.
  if (!MakeAddress(final, &address) || !MakeAddress(temporary, &address))
    return ERROR_INVALID_NAME;
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return ERROR_NOT_ENOUGH_MEMORY;
  unlink(temporary.c_str());
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return ERROR_ACCESS_DENIED;
  if (chmod(temporary.c_str(), 0600) != 0 || listen(fd.get(), 16) != 0 ||
      rename(temporary.c_str(), final.c_str()) != 0) {
    unlink(temporary.c_str());
    return ERROR_ACCESS_DENIED;
  }
  *listener = std::move(fd);
  *socketPath = final;
  return NO_ERROR;
}

std::vector<std::string> RegisteredServers(const std::string& canonicalApp) {
  std::vector<std::string> paths;
  std::string dir;
  if (OpenUserDirectory(&dir) != NO_ERROR) return paths;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return paths;
  const std::string prefix = ServerPrefix(canonicalApp);
  const std::string suffix = ".sock";
  while (dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      paths.push_back(dir + "/" + name);
  }
  closedir(stream);
  return paths;
}

platform::UniqueFd ConnectToServer(const std::string& socketPath, PID* peerPid) {
  sockaddr_un address;
  if (!MakeAddress(socketPath, &address)) return platform::UniqueFd();
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return platform::UniqueFd();
  LimitSendTime(fd.get());  // also bounds a connect to a server too busy to accept
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    struct stat st {};
    // Left behind by a server that died: nobody listens on it any more.
    if (errno == ECONNREFUSED && lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_uid == geteuid())
      unlink(socketPath.c_str());
    return platform::UniqueFd();
  }
  if (!PeerIsSameUser(fd.get(), peerPid)) return platform::UniqueFd();
  return fd;
}

platform::UniqueFd AcceptClient(int listener, PID* peerPid, bool* more) {
  platform::UniqueFd fd;
  do {
    fd.reset(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) {
    // ECONNABORTED: that client gave up; others may still wait.
    *more = errno == ECONNABORTED;
    return platform::UniqueFd();
  }
  *more = true;
  if (!PeerIsSameUser(fd.get(), peerPid)) return platform::UniqueFd();
  LimitSendTime(fd.get());
  return fd;
}

}  // namespace torvisk::dde
