/*
 * Starts a sign-on service and a lighttpd as child processes for one test, sends them requests
 * through curl, and picks hidden form fields out of the pages that come back. The WebServer
 * constructor runs the whole start: it makes the folders, waits for the sign-on socket, then fills
 * in the configuration template and launches lighttpd until it listens. What the two children
 * share is the folder state_, which holds the configuration, socket, logs and pid file. The
 * request methods build curl arguments and pass them through request() to runProgram(), which
 * turns curl's raw output into a Response. Callers check started() first, since a failed start
 * mostly shows there rather than as an exception.
 */
#include "tests/web/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kvt_web_test {
namespace {

// An unset variable and an empty one look the same to callers, which is how the constructor and
// sourceDir() treat them.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string sourceDir() {
  std::string s = env("KVT_SOURCE_DIR");
  return s.empty() ? std::string(KVT_TEST_SOURCE_DIR) : s;
}

// A file that cannot be opened reads as an empty string. The wait for lighttpd's pid file and the
// log readers count on that, since those files may not exist yet.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a replacement that itself contains `from` is
  // not replaced again. `from` must not be empty: it would be found at every position and the loop
  // would not end.
  for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size())
    text.replace(p, from.size(), to);
}

// Binding to port 0 makes the kernel choose a free port, and getsockname reads back which one. The
// port is free again once the socket closes, so another program can take it before lighttpd does;
// the constructor's retries cover that. Returns 0 when binding fails.
int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The programs' environment: where the tree's registry and key are, and the fake
// accounts (lighttpd hands its own environment on only in part).
std::string cgiEnvironment(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> vars = {
      {"KVT_REGISTRY", root + "/etc/kvt_registry.ini"},
      {"KVT_TAGKEY_FILE", root + "/etc/kvt_tagkey"},
  };
  for (const char* name :
       {"LD_PRELOAD", "NSS_WRAPPER_PASSWD", "NSS_WRAPPER_GROUP", "PAM_WRAPPER",
        "PAM_WRAPPER_SERVICE_DIR", "PAM_MATRIX_PASSWD", "PAM_WRAPPER_DISABLE_DEEPBIND",
        "NSS_WRAPPER_DISABLE_DEEPBIND", "UID_WRAPPER_DISABLE_DEEPBIND", "ASAN_OPTIONS",
        "UBSAN_OPTIONS", "LSAN_OPTIONS", "KVT_LOGIN_DEFS", "NSS_WRAPPER_HOSTS", "KVT_LOCK_WAIT_MS"}) {
    std::string v = env(name);
    // A variable the test does not have is left out rather than handed on as an empty setting.
    if (!v.empty()) vars.emplace_back(name, v);
  }
  std::string out = "    setenv.set-environment = (\n";
  for (auto& [n, v] : vars) out += "      \"" + n + "\" => \"" + v + "\",\n";
  return out + "    )";
}

bool acceptsAt(const std::string& socketPath) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Ends a child and waits for it.
void stop(int& pid) {
  // The test for a positive pid matters: kill with -1 would signal every process the caller may
  // signal, and with 0 its own process group. Setting pid to -1 afterwards makes a second call do
  // nothing.
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

std::string configurationTemplate() {
  return readFile(sourceDir() + "/data/lighttpd/kvtweb.conf.in");
}

}  // namespace

// Two pipes carry the program's input and output, and its error output is dropped. The program is
// started by execve, which searches no PATH, so argv[0] has to be a path. A program that cannot be
// executed gives exit code 127.
std::string runProgram(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extraEnv, const std::string& input,
                       int& exitCode) {
  int out[2];
  int in[2];
  if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    // The child gives up its copy of the input pipe's write end; while it held one, reading its
    // own standard input would never reach the end.
    close(in[1]);
    close(out[0]);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const std::string& e : extraEnv) envs.push_back(e);
    std::vector<char*> ev;
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    std::vector<char*> av;
    for (auto& a : const_cast<std::vector<std::string>&>(argv)) av.push_back(a.data());
    av.push_back(nullptr);
    execve(av[0], av.data(), ev.data());
    // _exit rather than exit, so the forked copy of the test neither runs the test's exit handlers
    // nor flushes its buffered output a second time.
    _exit(127);
  }
  close(in[0]);
  // The read loop below ends when no write end of this pipe is left open, so the parent has to
  // close its own.
  close(out[1]);
  // Writing to a program that has already gone then fails with an error instead of killing the
  // test. The setting holds for the whole test process from here on.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    // the program did not read its input; its answer says why
  }
  close(in[1]);
  std::string result;
  char buf[8192];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // Waited for after the output has been read to its end: a program with more output than the pipe
  // holds would otherwise block in its write while the parent blocks here.
  waitpid(pid, &status, 0);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The sign-on service, in the foreground, its records in kvtwebauth.out; its socket's
// folder is the server account's to enter (root's, group the account's) or, without
// one, the test account's alone.
bool WebServer::startSignOn(const std::optional<ServerAccount>& account,
                            std::optional<int> authCacheSeconds,
                            const std::vector<std::string>& signOnArgs) {
  const std::string folder = state_ + "/signon";
  std::filesystem::create_directories(folder);
  if (account && chown(folder.c_str(), 0, account->gid) != 0)
    throw std::runtime_error("cannot give " + folder + " to " + account->name);
  // Set explicitly, because the umask affects the mode create_directories gives. With an account,
  // its group may enter the folder but not write to it; otherwise the owner alone gets in.
  chmod(folder.c_str(), account ? 0750 : 0700);
  const std::string socketPath = folder + "/socket";
  std::vector<std::string> argv = {root_ + "/tessel/davirizu/bin/kvtwebauth", "-s", socketPath,
                                   "-d", "0"};
  if (authCacheSeconds) argv.insert(argv.end(), {"-k", std::to_string(*authCacheSeconds)});
  argv.insert(argv.end(), signOnArgs.begin(), signOnArgs.end());
  // Taken before the fork so that the child can compare. If the test died before the child's prctl
  // call, no death signal would come; getppid then differs from this value and the child exits by
  // itself.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int log = open((state_ + "/kvtwebauth.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 1);
    dup2(log, 2);
    std::vector<char*> av;
    for (std::string& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  signOnPid_ = pid;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < giveUp) {
    // Notices a service that ended during its start, without blocking. The call also reaps it, so
    // the pid is forgotten at once: the system may give that number to another process, which
    // stop() must not signal.
    if (waitpid(signOnPid_, nullptr, WNOHANG) == signOnPid_) {
      signOnPid_ = -1;
      return false;
    }
    if (acceptsAt(socketPath)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop(signOnPid_);
  return false;
}

// Without KVT_WEB_ROOT nothing is created or started, and started() stays false. A failed chown
// throws before any child has been forked; that order matters because the destructor does not run
// for an object whose constructor threw.
WebServer::WebServer(std::optional<ServerAccount> account, std::optional<int> authCacheSeconds,
                     std::vector<std::string> signOnArgs) {
  root_ = env("KVT_WEB_ROOT");
  if (root_.empty()) return;
  temp_ = std::make_unique<kvt::test::TempDir>("kvt_web_");
  state_ = temp_->path();
  std::filesystem::create_directories(state_ + "/docroot");
  std::filesystem::create_directories(state_ + "/upload");
  std::string accountLines;
  if (account) {
    // As scripts/run sets it up: the server's folder and its uploads are the account's.
    for (const std::string& folder : {state_, state_ + "/upload"}) {
      if (chown(folder.c_str(), account->uid, account->gid) != 0)
        throw std::runtime_error("cannot give " + folder + " to " + account->name);
    }
    accountLines = "server.username = \"" + account->name + "\"\nserver.groupname = \"" +
                   account->name + "\"";
  }

  // The sign-on service comes first, so its socket already accepts connections when lighttpd
  // starts. If it fails, pid_ keeps its -1 and started() says no.
  if (!startSignOn(account, authCacheSeconds, signOnArgs)) return;

  // Each attempt takes a new port and writes the configuration anew. If lighttpd hangs every time,
  // the five waits of 90 s add up to 450 s, after up to 90 s for the sign-on service.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = freeLoopbackPort();
    std::string conf = configurationTemplate();
    replaceAll(conf, "@KVT_TESSEL@", tessel());
    replaceAll(conf, "@KVT_STATE@", state_);
    replaceAll(conf, "@KVT_BIND@", "127.0.0.1");
    replaceAll(conf, "@KVT_PORT@", std::to_string(port_));
    replaceAll(conf, "@KVT_SERVER_ACCOUNT@", accountLines);
    replaceAll(conf, "@KVT_CGI_ENVIRONMENT@", cgiEnvironment(root_));
    replaceAll(conf, "@KVT_SIGNON_SOCKET@", state_ + "/signon/socket");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // lighttpd is forked.
    std::ofstream(state_ + "/lighttpd.conf") << conf;

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      // The server ends with the test even when the test is killed or times out: an
      // orphaned server would keep its port and its PAM test state.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      int log = open((state_ + "/lighttpd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(log, 1);
      dup2(log, 2);
      // With -D lighttpd stays in the foreground and keeps the forked pid. The pid file
      // comparison, waitpid and the death signal all depend on that.
      execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", (state_ + "/lighttpd.conf").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    pid_ = pid;
    // Up to 90 s (a loaded machine) for the server to listen; a server that ended
    // (port taken) is started again on another port. lighttpd writes its pid file once
    // it listens: a connection alone could reach another program that took the port
    // meanwhile.
    const std::string pidFile = state_ + "/lighttpd.pid";
    bool up = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!up && std::chrono::steady_clock::now() < giveUp) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // With pid_ back at -1 the outer loop's condition lets the next attempt run.
        pid_ = -1;
        break;
      }
      // For child 4321 the file must hold exactly "4321" and a newline, so a missing, half-written
      // or foreign pid file counts as not ready. The connection is tried once that matches.
      up = readFile(pidFile) == std::to_string(pid_) + "\n" && accepts(port_);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      std::filesystem::remove(pidFile);  // lighttpd refuses to start over one left behind
    }
  }
}

// lighttpd goes before the service it asks for sign-ons, and both have ended before temp_ is
// destroyed, as members go after the destructor's body.
WebServer::~WebServer() {
  stop(pid_);
  stop(signOnPid_);
}

std::string WebServer::errorLog() const {
  return readFile(state_ + "/error.log") + readFile(state_ + "/lighttpd.out") + signOnLog();
}

std::string WebServer::signOnLog() const { return readFile(state_ + "/kvtwebauth.out"); }

Response WebServer::request(std::vector<std::string> args) const {
  // -i puts the status line and headers in front of the body, for the parsing below. --path-as-is
  // keeps sequences such as "/../" in the URL as the test wrote them, and --noproxy keeps proxy
  // settings in the environment from diverting the request.
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-i", "--max-time", "60",
                                   "--noproxy", "*", "--path-as-is"};
  argv.insert(argv.end(), args.begin(), args.end());
  int rc = 0;
  // curl itself must not run under the account wrappers' preload.
  std::string raw = runProgram(argv, {"LD_PRELOAD="}, "", rc);
  Response r;
  size_t end = raw.find("\r\n\r\n");
  // A curl failure, its 60 s limit included, gives the default Response with status 0 and no
  // headers or body.
  if (rc != 0 || end == std::string::npos) return r;
  std::string head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  // In "HTTP/1.1 200 OK" the first nine characters are the version and a space, so atoi starts at
  // the 2 and stops at the next space, giving 200.
  if (line.size() > 9) r.status = std::atoi(line.c_str() + 9);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t v = line.find_first_not_of(' ', colon + 1);
    // For "Content-Type: text/html" the colon is at 12 and the value starts at 14, stored under
    // "content-type". When a header is repeated, the last one replaces those before it.
    r.headers[name] = v == std::string::npos ? "" : line.substr(v);
  }
  return r;
}

Response WebServer::get(const std::string& path, const std::string& user,
                        const std::string& password,
                        const std::vector<std::string>& headers) const {
  std::vector<std::string> args;
  // curl splits this argument at the first colon, so a password may contain colons but a user name
  // may not.
  if (!user.empty()) args.insert(args.end(), {"-u", user + ":" + password});
  for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
  args.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
  return request(args);
}

Response WebServer::getFrom(const std::string& source, const std::string& path,
                            const std::string& user, const std::string& password) const {
  // --interface binds curl's end of the connection to `source`, which the server then sees as the
  // client's address. Unlike get(), this sends credentials even when user is empty.
  return request({"--interface", source, "-u", user + ":" + password,
                  "http://127.0.0.1:" + std::to_string(port_) + path});
}

Response WebServer::post(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& form,
                         const std::string& user, const std::string& password,
                         const std::vector<std::string>& headers) const {
  std::vector<std::string> args;
  if (!user.empty()) args.insert(args.end(), {"-u", user + ":" + password});
  for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
  // Encoded here, not by curl: a value may hold a NUL, which no argument can.
  // An empty form still posts (a body of length 0).
  static const char kHex[] = "0123456789ABCDEF";
  // As curl's --data-urlencode "name=value": the name goes as it is, the value encoded.
  std::string body;
  for (auto& [n, v] : form) {
    if (!body.empty()) body += '&';
    body += n + "=";
    // The bytes are taken as unsigned so that the shift gives an index from 0 to 15. An ampersand,
    // 0x26, becomes %26 from digits 2 and 6; byte 0xE9 becomes %E9 from 14 and 9; a NUL becomes
    // %00.
    for (unsigned char c : v) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        body += static_cast<char>(c);
      } else {
        body += '%';
        body += kHex[c >> 4];
        body += kHex[c & 15];
      }
    }
  }
  // --data-raw, unlike --data, does not take a leading @ as the name of a file to send.
  args.insert(args.end(), {"--data-raw", body});
  args.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
  return request(args);
}

Response WebServer::postBody(const std::string& path, const std::string& body,
                             const std::string& user, const std::string& password,
                             const std::vector<std::string>& headers) const {
  // Going through a file lets the body hold NUL bytes and exceed the length of an argument, and
  // --data-binary keeps its line breaks. The name is fixed, so simultaneous calls on one WebServer
  // would overwrite each other's body.
  std::string file = state_ + "/body";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
  std::vector<std::string> args;
  if (!user.empty()) args.insert(args.end(), {"-u", user + ":" + password});
  for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
  args.insert(args.end(), {"--data-binary", "@" + file});
  args.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
  return request(args);
}

std::vector<std::pair<std::string, std::string>> hiddenFields(const std::string& page) {
  // Letter case is free, but the attributes must come in this order, with single spaces and double
  // quotes; a field written otherwise is passed over.
  static const std::regex field(R"re(<INPUT TYPE="HIDDEN" NAME="([^"]*)" VALUE="([^"]*)">)re",
                                std::regex::icase);
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), field);
       it != std::sregex_iterator(); ++it) {
    std::string v = (*it)[2];
    replaceAll(v, "&quot;", "\"");
    replaceAll(v, "&#39;", "'");
    replaceAll(v, "&lt;", "<");
    replaceAll(v, "&gt;", ">");
    // Decoded last, so that text escaped twice loses one level: "&amp;lt;" becomes "&lt;". Done
    // first, it would go on to become "<".
    replaceAll(v, "&amp;", "&");
    // The name is stored as the page has it; the decoding above applies to the value.
    out.emplace_back((*it)[1], v);
  }
  return out;
}

std::string hiddenValue(const std::string& page, const std::string& name) {
  for (auto& [n, v] : hiddenFields(page))
    if (n == name) return v;
  return "<none>";
}

}  // namespace kvt_web_test
