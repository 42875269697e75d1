// A sandboxed web server for the end-to-end tests: lighttpd (the binary
// /usr/sbin/lighttpd, in the foreground) on a free loopback port, configured from
// data/lighttpd/kvtweb.conf.in over an installed tree, with the fake accounts of
// tests/fixtures/accounts: the test process runs under libnss-wrapper and
// libpam-wrapper, lighttpd and the sign-on service inherit them (so the service checks
// the fixture passwords), and the programs get them through the configuration's
// environment.
//
// The installed tree (KVT_WEB_ROOT) is made once by the ctest fixture "web_install";
// each WebServer has its own temporary folder for configuration, logs and pid, and
// stops its lighttpd when destroyed. Requests go through curl.
//
// By default lighttpd and the programs run as the test's own account. Given a
// ServerAccount (the test running as root), lighttpd takes that account on once it
// listens (server.username), as an installation runs it, so the programs meet the
// install tree's owners and access lists as they would there.
//
// Beside lighttpd runs the sign-on service of the installed tree (kvtwebauth, as the
// configuration's FastCGI authorizer) with the same wrappers, its socket in a folder
// that only the server's account reaches. It checks passwords with the
// PAM_MATRIX_PASSWD it inherits from the test; a test that changes one points that
// variable at a copy of its own before it starts the server. Given authCacheSeconds,
// the service keeps checked passwords that long instead of its default time, so a
// test can see a change taken without waiting that time out. The service answers a
// refused sign-on at once (-d 0: the fake accounts' PAM asks for no delay);
// signOnArgs are further switches of kvtwebauth, which take precedence.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/kvt_temp_dir.h"

namespace kvt_web_test {

struct Response {
  int status = 0;                         // HTTP status; 0 when curl failed
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Runs a program (no shell) with extra environment entries; its standard output.
// exitCode receives the exit status (-1 when it did not exit normally).
std::string runProgram(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extraEnv, const std::string& input,
                       int& exitCode);

// An account for the web server: its name as NSS answers it (the programs look it up)
// and its ids, for the server's own folder.
struct ServerAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

class WebServer {
 public:
  explicit WebServer(std::optional<ServerAccount> account = std::nullopt,
                     std::optional<int> authCacheSeconds = std::nullopt,
                     std::vector<std::string> signOnArgs = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool started() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string root() const { return root_; }  // the install prefix
  std::string tessel() const { return root_ + "/tessel"; }
  // The pages' event log (the source kvtcgi keeps its records in a folder of its own).
  std::string pagesEventLog() const { return root_ + "/var/log/kvtcgi/kvtcgi.evt"; }
  std::string stateDir() const { return state_; }
  // lighttpd's error log and output, and the sign-on service's records.
  std::string errorLog() const;
  std::string signOnLog() const;

  // user and password: HTTP Basic credentials, none when user is empty.
  Response get(const std::string& path, const std::string& user = "",
               const std::string& password = "",
               const std::vector<std::string>& headers = {}) const;
  // As get, sent from `source`, another loopback address (127.0.0.2): another client.
  Response getFrom(const std::string& source, const std::string& path, const std::string& user,
                   const std::string& password) const;
  Response post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& form,
                const std::string& user, const std::string& password,
                const std::vector<std::string>& headers = {}) const;
  // Posts body as it is (application/x-www-form-urlencoded); headers may override
  // what curl would send, Content-Length included.
  Response postBody(const std::string& path, const std::string& body, const std::string& user,
                    const std::string& password, const std::vector<std::string>& headers = {}) const;

 private:
  Response request(std::vector<std::string> args) const;
  bool startSignOn(const std::optional<ServerAccount>& account, std::optional<int> authCacheSeconds,
                   const std::vector<std::string>& signOnArgs);

  std::string root_;
  std::unique_ptr<kvt::test::TempDir> temp_;
  std::string state_;
  int port_ = 0;
  int pid_ = -1;
  int signOnPid_ = -1;
};

// The hidden fields of a page, in order: name and value (entities decoded).
std::vector<std::pair<std::string, std::string>> hiddenFields(const std::string& page);
// The value of a hidden field, or "<none>".
std::string hiddenValue(const std::string& page, const std::string& name);

}  // namespace kvt_web_test
