// SPDX-License-Identifier: MIT
#include "etcd_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace torvisk::test {
namespace {

// A port free now, below the range the kernel hands out as the local end
// of outgoing connections: a member killed and started again must find
// its port still free, and the many connections of tests running beside
// this one would otherwise take it meanwhile.
int FreePort() {
  int first = 0, last = 0;
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%d %d", &first, &last) != 2) first = 0;
    fclose(f);
  }
  // A kernel range that starts at 32768 gives ports 10000 to 32767; one that starts at 15000 gives
  // 1024 to 14999. An unreadable file, or a range that starts at 12000 or lower, falls back to
  // 10000 to 32767.
  int high = first > 12000 ? first - 1 : 32767;
  int low = high > 20000 ? 10000 : 1024;
  std::random_device device;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int port = low + static_cast<int>(device() % static_cast<unsigned>(high - low + 1));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A bind that succeeds shows that the port is free. The socket is closed before returning
    // because etcd has to bind the port itself.
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (free) return port;
  }
  // Any port the kernel picks.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  // The socket was bound with port 0, so the number the kernel chose has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Makes one single-quoted shell word. Nothing is special to the shell inside single quotes except
// the quote itself, which has to close the word, add an escaped quote and open it again: it's
// becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command to its end and returns its exit status. A result of -1 means that popen
// failed, in which case *output is left untouched, or that the shell did not exit normally.
int Run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starting, restarting and electing a leader, on a machine that may be
// running many tests at once: generous.
constexpr int kReadyMs = 90000;

}  // namespace

bool EtcdCluster::Available() {
  // etcd is looked for at a fixed path, etcdctl through the shell's own PATH search.
  return access("/usr/bin/etcd", X_OK) == 0 && Run("command -v etcdctl >/dev/null") == 0;
}

// Makes the directory, the certificates, the URLs and then the processes, and waits for the
// cluster before turning on authentication. Each failing step leaves error_ set, which makes ok()
// false; the destructor still cleans up whatever was made by then.
EtcdCluster::EtcdCluster(EtcdOptions options) : options_(options) {
  // On tmpfs etcd's fsync costs nothing, which keeps the tests quick.
  const char* tmp = getenv("TMPDIR");
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
  std::string pattern = base + "/torvisk-etcd-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    error_ = "cannot make a temporary directory";
    return;
  }
  dir_ = buffer.data();
  if (options_.tls && !MakeCertificates()) return;
  const char* scheme = options_.tls ? "https" : "http";
  std::string initial;
  // The URLs of all members are settled before the first one starts, because every command line
  // carries the whole list, in the form m0=URL,m1=URL.
  for (int i = 0; i < options_.members; ++i) {
    clientUrls_.push_back(std::string(scheme) + "://127.0.0.1:" + std::to_string(FreePort()));
    // Peer traffic stays plain http even with TLS on: the certificate options below concern the
    // client side only.
    peerUrls_.push_back("http://127.0.0.1:" + std::to_string(FreePort()));
    if (i) initial += ",";
    initial += "m" + std::to_string(i) + "=" + peerUrls_[i];
  }
  // The exec in the command keeps sh from remaining as the spawned process, where the signals sent
  // by Kill, Freeze and Pause would reach the shell and not what it started.
  for (int i = 0; i < options_.members; ++i) {
    std::string name = "m" + std::to_string(i);
    // A member ends with the test that started it, even a killed one. It
    // runs in a session of its own: a member the test stops stays stopped
    // (the kernel sends SIGHUP and SIGCONT to stopped members of a process
    // group that becomes orphaned, as the test's may when a runner's shell
    // ends).
    std::string command = std::string(access("/usr/bin/setsid", X_OK) == 0 ? "exec setsid " : "exec ") +
                          (access("/usr/bin/setpriv", X_OK) == 0 ? "setpriv --pdeathsig KILL etcd"
                                                                 : "etcd") +
                          " --name " + name + " --data-dir " + Quote(dir_ + "/" + name) +
                          " --listen-client-urls " + clientUrls_[i] + " --advertise-client-urls " +
                          clientUrls_[i] + " --listen-peer-urls " + peerUrls_[i] +
                          " --initial-advertise-peer-urls " + peerUrls_[i] + " --initial-cluster " +
                          initial + " --initial-cluster-state new --initial-cluster-token " +
                          Quote("t" + std::to_string(getpid())) +
                          // etcd's own timing: shorter ones make members of a
                          // loaded machine (a test run beside others) hold
                          // elections that leave the cluster without a leader
                          // for seconds.
                          " --heartbeat-interval 100 --election-timeout 1000";
    // With --client-cert-auth a client must present a certificate signed by this CA, so Etcdctl
    // and ClientEnvironment both pass on the client pair.
    if (options_.tls)
      command += " --cert-file " + Quote(dir_ + "/server.pem") + " --key-file " +
                 Quote(dir_ + "/server.key") + " --trusted-ca-file " + Quote(dir_ + "/ca.pem") +
                 " --client-cert-auth";
    command += " >>" + Quote(dir_ + "/" + name + ".log") + " 2>&1";
    // Restart runs this same string, so a member comes back with its old name, ports and data
    // directory, and its log is appended to, not overwritten.
    commands_.push_back(command);
    // The vectors of commands, processes and flags grow together, so one member index is valid in
    // each of them.
    processes_.push_back(ChildProcess::SpawnCommand({"sh", "-c", command}));
    alive_.push_back(true);
    frozen_.push_back(false);
  }
  // Users and roles are stored in the cluster itself, so it has to be healthy before SetUpAuth can
  // run.
  if (!WaitReady(kReadyMs)) {
    error_ = "etcd did not come up; see " + dir_;
    return;
  }
  if (options_.auth && !SetUpAuth()) error_ = "could not set up authentication";
}

// SIGKILL also ends a stopped member, so a frozen or paused one needs no SIGCONT first. All are
// signalled before any is waited for, and the directory goes last, once the members no longer
// write to it. An empty dir_ means that none was made.
EtcdCluster::~EtcdCluster() {
  for (size_t i = 0; i < processes_.size(); ++i)
    if (alive_[i]) processes_[i].Kill(SIGKILL);
  for (ChildProcess& p : processes_) p.WaitExit();
  if (!dir_.empty()) Run("rm -rf " + Quote(dir_));
}

bool EtcdCluster::MakeCertificates() {
  std::string d = Quote(dir_);
  std::string script =
      "cd " + d + " && "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=torvisk-test-ca "
      "-keyout ca.key -out ca.pem && "
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nextendedKeyUsage=serverAuth,clientAuth\\n' > ext && "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=member -keyout server.key -out server.csr && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile ext -out server.pem && "
      // No common name: etcd's gateway refuses a named client certificate
      // once authentication is on.
      "openssl req -newkey rsa:2048 -nodes -subj /O=torvisk-test -keyout client.key -out client.csr && "
      "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile ext -out client.pem";
  std::string output;
  if (Run(script, &output) != 0) {
    error_ = "openssl failed: " + output;
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> EtcdCluster::ClientEnvironment() const {
  std::vector<std::pair<std::string, std::string>> env = {{"TORVISK_CLUSTER", Endpoints()}};
  if (options_.tls) {
    env.push_back({"TORVISK_CLUSTER_CACERT", dir_ + "/ca.pem"});
    env.push_back({"TORVISK_CLUSTER_CERT", dir_ + "/client.pem"});
    env.push_back({"TORVISK_CLUSTER_KEY", dir_ + "/client.key"});
  }
  // The password is handed over as the path of the file that SetUpAuth writes.
  if (options_.auth) {
    env.push_back({"TORVISK_CLUSTER_USER", "torvisk"});
    env.push_back({"TORVISK_CLUSTER_PASSWORD_FILE", dir_ + "/password"});
  }
  return env;
}

// Each argument is quoted, so spaces and quotes in it reach etcdctl unchanged. The command timeout
// keeps a call to a stopped member from hanging.
int EtcdCluster::Etcdctl(const std::vector<std::string>& args, std::string* output) const {
  std::string command = "ETCDCTL_API=3 etcdctl --command-timeout=5s --endpoints " + Endpoints();
  if (options_.tls)
    command += " --cacert " + Quote(dir_ + "/ca.pem") + " --cert " + Quote(dir_ + "/client.pem") +
               " --key " + Quote(dir_ + "/client.key");
  // The marker file appears only after authentication has been enabled. Until then the setup steps
  // must run without a user, since root does not exist at first.
  if (options_.auth && access((dir_ + "/auth-on").c_str(), F_OK) == 0) command += " --user root:rootpw";
  for (const std::string& a : args) command += " " + Quote(a);
  return Run(command, output);
}

// Polls until etcdctl reports the members in the cluster's own list healthy, so another member
// that is down or stopped also keeps this from returning true. The deadline is checked only
// between attempts, so the return can come later than timeoutMs by the length of one etcdctl call.
bool EtcdCluster::WaitReady(int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (Etcdctl({"endpoint", "health", "--cluster"}) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool EtcdCluster::SetUpAuth() {
  {
    // The inner block closes the file, so its text is written out before the steps below run.
    std::ofstream password(dir_ + "/password");
    password << "s3cret pass\n";
  }
  // The order matters: a role must exist before it is granted, etcd refuses to enable
  // authentication without a root user, and enabling comes last because every call after it needs
  // credentials.
  std::vector<std::vector<std::string>> steps = {
      {"user", "add", "root", "--new-user-password=rootpw"},
      {"user", "add", "torvisk", "--new-user-password=s3cret pass"},
      {"role", "add", "torvisk-role"},
      {"role", "grant-permission", "torvisk-role", "--prefix=true", "readwrite", "/torvisk/"},
      {"user", "grant-role", "torvisk", "torvisk-role"},
      {"auth", "enable"}};
  for (const auto& step : steps)
    if (Etcdctl(step) != 0) return false;
  // From here on Etcdctl logs in as root. A step that failed above returns before this, so no
  // marker is left.
  std::ofstream(dir_ + "/auth-on") << "1\n";
  return true;
}

// Killed members stay in the list, in member order, so a client given this string also meets
// endpoints that do not answer.
std::string EtcdCluster::Endpoints() const {
  std::string out;
  for (size_t i = 0; i < clientUrls_.size(); ++i) out += (i ? "," : "") + clientUrls_[i];
  return out;
}

int EtcdCluster::Leader() const {
  // Members of a loaded machine may take a while to agree on one.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyMs);
  for (;;) {
    // The query comes before the deadline check, so it runs at least once, and -1 is returned only
    // after a last failed look.
    int leader = LeaderNow();
    if (leader >= 0 || std::chrono::steady_clock::now() >= end) return leader;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

int EtcdCluster::LeaderNow() const {
  std::string output;
  // A failing exit status is accepted as long as there is text: with a member down, etcdctl
  // reports an error yet still prints the blocks of those that answered. Text holding nothing but
  // an error matches no field below and ends in -1.
  if (Etcdctl({"endpoint", "status", "--cluster", "-w", "fields"}, &output) != 0 && output.empty())
    return -1;
  // Each member's block: "MemberID" : n, ..., "Leader" : n, ..., "Endpoint" : "..."
  std::istringstream lines(output);
  std::string line;
  uint64_t member = 0, leader = 0;
  while (std::getline(lines, line)) {
    // Returns the field's value if the current line starts with that field, without surrounding
    // quotes, and an empty string otherwise. The line "Leader" : 42 gives 42 for Leader and
    // nothing for MemberID.
    auto value = [&](const char* field) -> std::string {
      std::string key = std::string("\"") + field + "\" : ";
      size_t at = line.find(key);
      if (at != 0) return "";
      std::string v = line.substr(key.size());
      if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
      return v;
    };
    if (!value("MemberID").empty()) member = strtoull(value("MemberID").c_str(), nullptr, 10);
    if (!value("Leader").empty()) leader = strtoull(value("Leader").c_str(), nullptr, 10);
    std::string endpoint = value("Endpoint");
    // The endpoint comes after the two IDs in a block, so both belong to the same member by now.
    // Each block names the leader that its member sees; the leader is the member whose own ID
    // equals that value. An ID of 0 stands for none read yet.
    if (!endpoint.empty() && member != 0 && member == leader) {
      // The endpoint is the client URL the member was started to advertise, so comparing it with
      // clientUrls_ gives the index.
      for (size_t i = 0; i < clientUrls_.size(); ++i)
        if (clientUrls_[i] == endpoint && alive_[i]) return static_cast<int>(i);
    }
  }
  return -1;
}

// Waits for the process to end, so that its port and data directory are released before a Restart.
// Clearing frozen_ lets the restarted member be frozen again.
void EtcdCluster::Kill(int member) {
  if (!alive_[member]) return;
  processes_[member].Kill(SIGKILL);
  processes_[member].WaitExit();
  alive_[member] = false;
  frozen_[member] = false;
}

// Unlike Pause, this records the stop in frozen_: a second Freeze does nothing, and Thaw acts only
// on a member stopped here, not on one stopped by Pause.
void EtcdCluster::Freeze(int member) {
  if (!alive_[member] || frozen_[member]) return;
  processes_[member].Kill(SIGSTOP);
  frozen_[member] = true;
}

void EtcdCluster::Thaw(int member) {
  if (!frozen_[member]) return;
  processes_[member].Kill(SIGCONT);
  frozen_[member] = false;
}

// Keeps no record, so only Resume is its counterpart, and Thaw would leave the member stopped.
void EtcdCluster::Pause(int member) {
  if (alive_[member]) processes_[member].Kill(SIGSTOP);
}

void EtcdCluster::Resume(int member) {
  if (alive_[member]) processes_[member].Kill(SIGCONT);
}

// A member still marked alive returns true at once, without a health check, even if it is stopped.
// For a killed one the result is that of WaitReady, which looks at the other members too.
bool EtcdCluster::Restart(int member) {
  if (alive_[member]) return true;
  processes_[member] = ChildProcess::SpawnCommand({"sh", "-c", commands_[member]});
  alive_[member] = true;
  return WaitReady(kReadyMs);
}

ScopedEnvironment::ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = getenv(name.c_str());
    // The flag tells a variable that was unset from one that was set to an empty string, so each
    // can be put back as it was.
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Going backwards matters when a name occurs twice. With X unset and values X=1, X=2, the saved
  // states are unset and 1; undoing sets X to 1 and then unsets it, while forward order would
  // leave it at 1.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second.first) setenv(it->first.c_str(), it->second.second.c_str(), 1);
    else unsetenv(it->first.c_str());
  }
}

}  // namespace torvisk::test
