// A throw-away installation for running tlld in tests and benchmarks: a temporary
// folder (a kvt::test::TempDir the sandbox owns) with the "tessel" tree, the two configuration files, a registry file, an
// NFS user-entry store and a copy of the fake accounts' password store, and the
// service itself started on a free loopback port (KVT_TLLD_PORT).
//
// The process using it must run with the fake accounts (kvt_use_fake_accounts or
// with-fake-accounts.sh); the service inherits that environment.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ntshim/registry/registry.h"
#include "tests/support/kvt_temp_dir.h"
#include "tests/tlld/tlld_client.h"

namespace tlld::test {

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A port the service can bind on every address: one the kernel finds free for an
// unrestricted bind, so that no connection of any local address (one still in
// TIME-WAIT included) holds it.
inline int freeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

class TlldSandbox {
 public:
  // `passdb` is the fake accounts' password store, copied so a test may change it;
  // `catalogue` is the event message file (empty: the built-in texts).
  TlldSandbox(const std::string& tlldBinary, const std::string& passdb,
              const std::string& catalogue = "")
      : binary_(tlldBinary) {
    tessel_ = dir_ + "/tessel";
    for (const char* d : {"/tessel", "/tessel/davirizu", "/tessel/davirizu/bin", "/tessel/prodbase",
                          "/tessel/prodbase/configs", "/tessel/userbase", "/tessel/userbase/home",
                          "/tessel/userbase/users", "/log"})
      ::mkdir((dir_ + d).c_str(), 0755);
    writeFile(tessel_ + "/davirizu/bin/tlldnt.cfg",
              "kvt_userconfig_mount_type = MOUNT_TFTP\n"
              "kvt_userconfig_directory = /tessel/userbase/users\n"
              "kvt_prod_sysdefaults_directory = /tessel/prodbase\n"
              "home_mount_type = MOUNT_RFS\n"
              "home_directory = /tessel/userbase/home/%s\n");
    writeFile(tessel_ + "/prodbase/configs/tllduser.cfg",
              "lab = 10.9.9.9 10.0.0.0 255.0.0.0\n"
              "loop = server-lo 127.0.0.0 255.0.0.0\n");
    writeFile(dir_ + "/passdb", readFile(passdb));
    setenv("KVT_REGISTRY", (dir_ + "/registry.ini").c_str(), 1);
    setenv("KVT_NFS_USER_ENTRIES", (dir_ + "/nfs_user_entries").c_str(), 1);
    setenv("PAM_MATRIX_PASSWD", (dir_ + "/passdb").c_str(), 1);
    using namespace ntshim;
    const bool stored =
        regSetString(kProductKey, "Location", tessel_) == kRegOk &&
        regSetDword(kProductKey, "InstallLcid", 0x0407) == kRegOk &&
        regSetString(kProductKey, "EventLogDir", dir_ + "/log") == kRegOk &&
        regSetDword(kTlldKey, "nextUID", 5000) == kRegOk &&
        // The fake accounts' PAM service asks no failure delay; nor does the service
        // wait one unless a test asks for it (usePamFailDelay).
        regSetDword(kTlldKey, "FailureDelay", 0) == kRegOk &&
        regSetString(kProductOptionsKey, "ProductType", "ServerNT") == kRegOk &&
        regSetString(std::string(kEventLogKey) + "\\tlld", "EventMessageFile",
                     catalogue.empty() ? dir_ + "/no-such-catalogue.dll" : catalogue) == kRegOk;
    // A sandbox whose registry could not be written is none: dir() says so (empty).
    if (!stored) dir_.clear();
  }

  ~TlldSandbox() { stop(); }

  TlldSandbox(const TlldSandbox&) = delete;
  TlldSandbox& operator=(const TlldSandbox&) = delete;

  const std::string& dir() const { return dir_; }

  // Gives the service a PAM service "tlld" of its own whose account stack is `account`,
  // one line per step (control, module, arguments), the other steps as in the fake
  // accounts' service. Takes effect at the next start.
  void usePamAccountStack(const std::vector<std::string>& account) {
    std::istringstream in(fixturePamService("tlld"));
    std::string text, line;
    while (std::getline(in, line)) {
      if (line.rfind("account", 0) != 0) {
        text += line + "\n";
        continue;
      }
      for (const std::string& step : account) text += "account   " + step + "\n";
    }
    usePamService(text);
  }
  // Gives the service the fake accounts' service with PAM's failure delay
  // ("kvt-faildelay": 2 s after a failed password check) as its PAM service "tlld",
  // and the service its own failure delay as installed (FailureDelay: 2 s and a draw
  // of up to half a second more, which replaces PAM's). Takes effect at the next start.
  void usePamFailDelay() {
    usePamService(fixturePamService("kvt-faildelay"));
    const long deleted = ntshim::regDeleteValue(ntshim::kTlldKey, "FailureDelay");
    if (deleted != ntshim::kRegOk && deleted != ntshim::kRegNotFound)
      std::fprintf(stderr, "the failure delay could not be put back (%ld)\n", deleted);
  }
  // Makes every password check of the service's PAM service (the fake accounts' one
  // unless set above) take `seconds` longer (fractions allowed), as a costly password
  // hash would: a step that waits first. Takes effect at the next start.
  void usePamSlowPasswordCheck(const std::string& seconds) {
    addPamAuthStep("required", "sleep=" + seconds);
  }
  // Appends a line "PAM_USER=<user>" to `file` for every password check the service's
  // PAM service makes. Takes effect at the next start.
  void usePamCheckLog(const std::string& file) {
    checkLog_ = file;
    addPamAuthStep("optional", "log=" + file);
  }
  // How many password checks the log set above holds: each is written as it begins.
  int pamChecksBegun() const {
    const std::string log = readFile(checkLog_);
    int n = 0;
    for (std::size_t at = log.find("PAM_USER="); at != std::string::npos;
         at = log.find("PAM_USER=", at + 1))
      ++n;
    return n;
  }
  // Starts the service with these limits on open files (RLIMIT_NOFILE).
  void limitOpenFiles(rlim_t soft, rlim_t hard) { openFiles_ = rlimit{soft, hard}; }

 private:
  static std::string fixturePamService(const std::string& name) {
    const char* fixture = std::getenv("KVT_FAKE_ACCOUNTS_DIR");
    return fixture != nullptr ? readFile(std::string(fixture) + "/pam.d/" + name) : "";
  }
  // Puts a step of the fake accounts' test module (pam_kvt_test_step.so, which waits or
  // records in the service's own process) with `arguments` first in the auth stack of
  // the service's PAM service (the fake accounts' one unless set before).
  void addPamAuthStep(const std::string& control, const std::string& arguments) {
    const char* fixture = std::getenv("KVT_FAKE_ACCOUNTS_DIR");
    if (fixture == nullptr) return;
    const std::string current = pamService_.empty() ? fixturePamService("tlld") : pamService_;
    const std::string step = "auth      " + control + "  " + fixture + "/pam_kvt_test_step.so " +
                             arguments + "\n";
    const std::size_t auth = current.find("\nauth");
    usePamService(auth == std::string::npos ? step + current
                                            : current.substr(0, auth + 1) + step +
                                                  current.substr(auth + 1));
  }
  void usePamService(const std::string& text) {
    if (text.empty()) return;
    pamService_ = text;
    ::mkdir((dir_ + "/pam.d").c_str(), 0755);
    writeFile(dir_ + "/pam.d/tlld", text);
    // PAM reads "other" beside every service, and says "no default config other" at
    // each start where it is missing: a line that reads like a fault but is none.
    writeFile(dir_ + "/pam.d/other", fixturePamService("other"));
    setenv("PAM_WRAPPER_SERVICE_DIR", (dir_ + "/pam.d").c_str(), 1);
  }

 public:
  // Sends the service's console (standard output and error) to the file console() names instead
  // of the test's own; takes effect at the next start.
  void captureConsole() { console_ = dir_ + "/console.txt"; }
  const std::string& console() const { return console_; }

  const std::string& tessel() const { return tessel_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Starts tlld with the given switches; true once it accepts connections, false when
  // it ended first (exitStatus() then tells how).
  bool start(std::vector<std::string> args = {}, int port = 0) {
    // A free port can be taken by another process between the probe and tlld's bind
    // (tests run side by side): a start that ends with the bind failure (-2) on a
    // port chosen here is tried again on another one.
    for (int attempt = 0;; ++attempt) {
      const bool up = startOnce(args, port);
      if (up || port != 0 || attempt == 4 || !WIFEXITED(status_) || WEXITSTATUS(status_) != 254)
        return up;
    }
  }

 private:
  bool startOnce(std::vector<std::string> args, int port) {
    status_ = 0;
    port_ = port != 0 ? port : freeLoopbackPort();
    setenv("KVT_TLLD_PORT", std::to_string(port_).c_str(), 1);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The service ends with the test even when the test is killed or times out.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      if (!console_.empty()) {
        const int fd = ::open(console_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
          ::dup2(fd, 1);
          ::dup2(fd, 2);
        }
      }
      if (openFiles_.rlim_max != 0) ::setrlimit(RLIMIT_NOFILE, &openFiles_);
      std::vector<char*> argv{binary_.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary_.c_str(), argv.data());
      _exit(127);
    }
    // A loaded machine can take many seconds to start a process built with the
    // sanitizers; the wait ends as soon as the service answers.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < giveUp) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        pid_ = -1;
        return false;
      }
      if (Terminal(port_).connected()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 public:
  // Waits for the service to end by itself; its exit code (256 - n for exit(-n)).
  int waitExit() {
    if (pid_ > 0) {
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1000;
  }

  // Sends the stop request (SIGTERM); the exit code.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return waitExit();
  }

 private:
  std::string binary_;
  kvt::test::TempDir temp_{"tlld_sandbox_"};
  std::string dir_ = temp_.path(), tessel_, console_, pamService_, checkLog_;
  rlimit openFiles_{0, 0};
  int port_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace tlld::test
