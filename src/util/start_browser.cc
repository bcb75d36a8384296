// SPDX-License-Identifier: MIT
#include "util/start_browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace torvisk {

namespace {

// Spawn settings for the browser: its own session, default signal
// dispositions and an empty mask, stdin from /dev/null. Built before the
// fork, so the intermediate process only spawns and exits.
class SpawnSettings {
 public:
  SpawnSettings() {
    attrReady_ = posix_spawnattr_init(&attr_) == 0;
    actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ready_ = attrReady_ && actionsReady_ &&
             posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF) == 0 &&
             posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
             posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY,
                                              0) == 0;
  }
  ~SpawnSettings() {
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
    if (attrReady_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  bool ready() const { return ready_; }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool ready_ = false;
  bool attrReady_ = false;
  bool actionsReady_ = false;
};

// Runs in the intermediate process.
[[noreturn]] void SpawnAndExit(const SpawnSettings& settings, char* const netscape[],
                               char* const opener[]) {
  pid_t pid;
  if (posix_spawnp(&pid, netscape[0], settings.actions(), settings.attr(), netscape, environ) != 0)
    posix_spawnp(&pid, opener[0], settings.actions(), settings.attr(), opener, environ);
  _exit(0);
}

}  // namespace

void StartBrowser(const NetscapeRequest& request) {
  SpawnSettings settings;
  if (!settings.ready()) return;
  char netscapeName[] = "netscape";
  char openerName[] = "xdg-open";
  char* url = const_cast<char*>(request.url());
  char* const netscape[] = {netscapeName, url, nullptr};
  char* const opener[] = {openerName, url, nullptr};

  // The browser is the intermediate's child; once the intermediate has
  // exited and been reaped here, the browser belongs to init, which reaps
  // it in turn: no zombie is left in the caller.
  const pid_t intermediate = fork();
  if (intermediate == 0) SpawnAndExit(settings, netscape, opener);
  if (intermediate < 0) return;
  int status;
  while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace torvisk
