// Test support for the account, list and page tests of the framework: a private
// install tree in a temporary folder (the tests' working directory while they run),
// small files in it, UCS-2 templates made from UTF-8 text, and a runner that drives
// a page through the page protocol in a child process, as a CGI program runs.
// Accounts come from the fake account files (alice in kvtadmin, bob and carol in
// kvtuser, mallory in neither).
#pragma once

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kvt_exports.h"

namespace kvt_test {

class InstallTree {
 public:
  InstallTree() {
    char folder[] = "/tmp/kvt_lists_XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) previous = cwd;
    setenv("KVT_REGISTRY", (root + "/registry.ini").c_str(), 1);
    mkdirs("tessel/davirizu/cgi-bin");
    if (chdir(root.c_str()) != 0) std::abort();
  }
  ~InstallTree() {
    if (!previous.empty() && chdir(previous.c_str()) != 0) return;
    unsetenv("KVT_REGISTRY");
    (void)std::system(("rm -rf '" + root + "'").c_str());
  }
  InstallTree(const InstallTree&) = delete;
  InstallTree& operator=(const InstallTree&) = delete;

  void mkdirs(const std::string& relative) const {
    std::string path = root;
    std::stringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/')) {
      if (part.empty()) continue;
      path += "/" + part;
      mkdir(path.c_str(), 0700);
    }
  }
  // Writes a file (making its folders).
  void file(const std::string& relative, const std::string& content = "x") const {
    size_t slash = relative.rfind('/');
    if (slash != std::string::npos) mkdirs(relative.substr(0, slash));
    std::ofstream(root + "/" + relative, std::ios::binary) << content;
  }
  void remove(const std::string& relative) const {
    (void)std::system(("rm -rf '" + root + "/" + relative + "'").c_str());
  }

  std::string root;
  std::string previous;
};

inline std::string ucs2Template(const std::string& utf8) {
  iconv_t cd = iconv_open("UCS-2BE", "UTF-8");
  std::string out("\xFE\xFF", 2);
  std::vector<char> buf(utf8.size() * 2 + 4);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = buf.data();
  size_t outLeft = buf.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.append(buf.data(), buf.size() - outLeft);
  return out;
}

inline std::string urlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

struct PageRun {
  int status = -1;
  std::string output;
};

// Runs body() in a child process with env set, the form posted on standard input and
// standard output caught; the exit status is 0 when body returns.
inline PageRun runPage(const InstallTree& tree, const std::map<std::string, std::string>& form,
                       const std::map<std::string, std::string>& env,
                       const std::function<void()>& body) {
  std::string posted;
  for (const auto& [name, value] : form) {
    if (!posted.empty()) posted += "&";
    posted += name + "=" + urlEncode(value);
  }
  std::string in = tree.root + "/stdin", out = tree.root + "/stdout";
  std::ofstream(in, std::ios::binary) << posted;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    for (const char* v : {"HTTP_ORIGIN", "HTTP_SEC_FETCH_SITE", "SERVER_NAME", "SERVER_PORT",
                          "SERVER_SOFTWARE", "KVT_AUTH_STRING"})
      unsetenv(v);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    setenv("CONTENT_LENGTH", std::to_string(posted.size()).c_str(), 1);
    int inFd = open(in.c_str(), O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(inFd, 0);
    dup2(outFd, 1);
    htmlHeaderSent = 0;
    body();
    std::fflush(stdout);
    _exit(0);
  }
  PageRun r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  r.output = ss.str();
  return r;
}

}  // namespace kvt_test
