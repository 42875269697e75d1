// Test support for the account, list and page tests of the framework: a private
// install tree in a temporary folder (a kvt::test::TempDir owned by the InstallTree;
// the tests' working directory while they run),
// small files in it, UCS-2 templates made from UTF-8 text, and a runner that drives
// a page through the page protocol in a child process, as a CGI program runs.
// Accounts come from the fake account files (alice in kvtadmin, bob and carol in
// kvtuser, mallory in neither).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_message_table.h"
#include "foundation/kvt_message_test_log.h"
#include "ntshim/registry/registry.h"
#include "platform/vor_kvt.h"
#include "pages/framework/kvt_sign_key.h"
#include "pages/framework/tl_mgr_cgi.h"
#include "tests/support/kvt_temp_dir.h"

namespace kvt_test {

class InstallTree {
  kvt::test::TempDir temp_{"kvt_lists_"};  // declared first: root is its path

 public:
  InstallTree() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) previous = cwd;
    setenv("KVT_REGISTRY", (root + "/registry.ini").c_str(), 1);
    mkdirs("tessel/davirizu/cgi-bin");
    if (chdir(root.c_str()) != 0) std::abort();
  }
  ~InstallTree() {
    if (!previous.empty() && chdir(previous.c_str()) != 0) return;
    unsetenv("KVT_REGISTRY");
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
    std::error_code ignored;
    std::filesystem::remove_all(temp_.file(relative), ignored);
  }
  // A file's bytes ("" when it cannot be read).
  std::string read(const std::string& relative) const {
    std::ifstream in(temp_.file(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& relative) const {
    return std::filesystem::exists(temp_.file(relative));
  }

  std::string root = temp_.path();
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

// Runs body() in a child process with env set, `posted` (a url-encoded form) on
// standard input and standard output caught in files of the folder `root`; the exit
// status is 0 when body returns.
inline PageRun runPageIn(const std::string& root, const std::string& posted,
                         const std::map<std::string, std::string>& env,
                         const std::function<void()>& body) {
  std::string in = root + "/stdin", out = root + "/stdout";
  std::ofstream(in, std::ios::binary) << posted;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    for (const char* v : {"HTTP_ORIGIN", "HTTP_REFERER", "HTTP_SEC_FETCH_SITE", "SERVER_NAME",
                          "SERVER_PORT", "SERVER_SOFTWARE", "KVT_AUTH_STRING"})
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

// The form as a url-encoded body.
inline std::string formBody(const std::map<std::string, std::string>& form) {
  std::string posted;
  for (const auto& [name, value] : form) {
    if (!posted.empty()) posted += "&";
    posted += name + "=" + urlEncode(value);
  }
  return posted;
}

// runPageIn in the install tree, with the form posted.
inline PageRun runPage(const InstallTree& tree, const std::map<std::string, std::string>& form,
                       const std::map<std::string, std::string>& env,
                       const std::function<void()>& body) {
  return runPageIn(tree.root, formBody(form), env, body);
}

// A signed-on request for the pages: the install tree with a language directory of
// UCS-2 templates (and its error pages), the key-signing secret, the posted sign-on
// fields of a user and the CGI environment.
class PageRequest {
 public:
  static constexpr const char* kNlv = "tessel/davirizu/Tmpls/EN_US";
  static constexpr const char* kHeader = "PRAGMA: NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n";

  PageRequest() {
    tree.mkdirs(kNlv);
    tree.mkdirs("etc");
    std::string secret = tree.root + "/etc/kvt_tagkey";
    std::ofstream(secret, std::ios::binary) << std::string(32, 's');
    chmod(secret.c_str(), 0600);
    setenv("KVT_TAGKEY_FILE", secret.c_str(), 1);
    templateFile("error1.htm", "<HTML>[\"KVT_SUB_ESCAPE_ID\"][\"KVT_SUB_ESCAPE_L1\"]</HTML>");
    templateFile("error2.htm",
                 "<HTML>[\"KVT_SUB_ESCAPE_ID\"][\"KVT_SUB_ESCAPE_L1\"][\"KVT_SUB_DIAG_ID\"]</HTML>");
    signOn("alice", "YES");
    openLog();
  }
  ~PageRequest() { unsetenv("KVT_TAGKEY_FILE"); }

  // The sign-on fields of user with the administrator flag ("YES" or "NO").
  void signOn(const std::string& user, const std::string& admin) {
    std::string key;
    issueSignKey(user, std::time(nullptr), key);
    form = {{"KVT_TAG_LOCALE", "EN_US"},      {"KVT_TAG_NLV", kNlv},
            {"KVT_TAG_KVTUSER", user},        {"KVT_TAG_KVTTERM", "NO"},
            {"KVT_TAG_KVTIPADDR", "10.0.0.9"}, {"KVT_TAG_KVTADMIN", admin},
            {"KVT_TAG_KEY", key},             {"KVT_TAG_SERVER", "posted"},
            {"KVT_TAG_CLIENT", "TL5250"}};
    env = {{"REQUEST_METHOD", "POST"}, {"REMOTE_USER", user}, {"HTTP_HOST", "kvt.example:8080"}};
  }

  // signOn, then the fields of a page about one object: the client type, the scope
  // and, at USER, GROUP or TERM scope, the object's name in its field.
  void signOnAt(const std::string& user, const std::string& admin, const std::string& client,
                const std::string& scope, const std::string& object) {
    signOn(user, admin);
    form["KVT_TAG_CLIENT"] = client;
    form["KVT_TAG_SCOPE"] = scope;
    if (scope == "USER") form["KVT_TAG_USER"] = object;
    if (scope == "GROUP") form["KVT_TAG_GROUP"] = object;
    if (scope == "TERM") form["KVT_TAG_TERM"] = object;
  }

  void templateFile(const std::string& name, const std::string& utf8) const {
    tree.file(std::string(kNlv) + "/" + name, ucs2Template(utf8));
  }

  // The hidden fields of the common page for the signed-on request.
  std::string hiddenFields(const std::string& warning = "") {
    std::string fields;
    auto field = [&](const std::string& name, const std::string& value) {
      fields += "<INPUT TYPE=\"HIDDEN\" NAME=\"" + name + "\" VALUE=\"" + value + "\">\n";
    };
    field("KVT_TAG_KVTUSER", form["KVT_TAG_KVTUSER"]);
    field("KVT_TAG_KVTIPADDR", form["KVT_TAG_KVTIPADDR"]);
    field("KVT_TAG_KVTTERM", "NO");
    field("KVT_TAG_KVTADMIN", form["KVT_TAG_KVTADMIN"]);
    field("KVT_TAG_KEY", form["KVT_TAG_KEY"]);
    field("KVT_TAG_NLV", kNlv);
    field("KVT_TAG_LOCALE", "EN_US.CP1252");
    field("KVT_TAG_SERVER", "&lt;BASE HREF=http://kvt.example:8080/tesquill/EN_US/&gt;");
    field("KVT_TAG_WARNING", warning);
    field("KVT_TAG_CLIENT", form["KVT_TAG_CLIENT"]);
    return fields;
  }

  // The form as the page's view would have given it just now: the fingerprint of the
  // files the page reads (relative to the tree, in the page's order; "" for none).
  void shownNow(const std::vector<std::string>& files) {
    std::vector<KVTString> paths;
    for (const std::string& f : files) paths.emplace_back(f.c_str());
    const KVTString state = TLMgrCGI::filesFingerprint(paths);
    form["KVT_TAG_FILESTATE"] = std::string(static_cast<const char*>(state), state.length());
  }

  // The form as the page's view (View, a get page with serveRequest, whose template
  // the test provides) gives it just now: its fingerprint of what it shows, taken by serving the same form (with
  // "KVT_TAG_VERIFY", as a view is asked for).
  template <typename View>
  void shownByView() {
    std::map<std::string, std::string> asked = form;
    asked.emplace("KVT_TAG_VERIFY", "YES");
    const PageRun r = runPage(tree, asked, env, [] {
      View view;
      view.serveRequest();
      std::printf("\n@STATE@%s@", static_cast<const char*>(view.filesState));
    });
    const std::size_t at = r.output.rfind("\n@STATE@");
    const std::size_t end = at == std::string::npos ? at : r.output.find('@', at + 8);
    if (r.status != 0 || end == std::string::npos || end - at - 8 != 64) {
      // A form the view refuses has no fingerprint: the save must refuse it too.
      form.erase("KVT_TAG_FILESTATE");
      return;
    }
    form["KVT_TAG_FILESTATE"] = r.output.substr(at + 8, 64);
  }

  PageRun run(const std::function<void()>& body) { return runPage(tree, form, env, body); }
  // run, with a new page object of type Page serving the request as its program does.
  template <typename Page>
  PageRun serve() {
    return run([] {
      Page page;
      page.serveRequest();
    });
  }

  // The error page of messageId (status 255, header first, nothing of the page).
  static ::testing::AssertionResult refused(const PageRun& r, const std::string& id) {
    if (r.status != 255) return ::testing::AssertionFailure() << "status " << r.status << ": " << r.output;
    // A refusal's status line, when it has one, comes before the header.
    std::string header = kHeader;
    if (r.output.rfind("Status: ", 0) == 0) header = r.output.substr(0, r.output.find(kHeader)) + kHeader;
    if (r.output.rfind(header, 0) != 0) return ::testing::AssertionFailure() << "no header: " << r.output;
    // The language's error template, or the minimal page before the language is known.
    if (r.output.find("[" + id + "]") == std::string::npos &&
        r.output.find("<P>" + id + "<P>") == std::string::npos)
      return ::testing::AssertionFailure() << "not " << id << ": " << r.output;
    return ::testing::AssertionSuccess();
  }

  InstallTree tree;
  std::map<std::string, std::string> form;
  std::map<std::string, std::string> env;

 private:
  // The log over the EN_US catalogue of the build, as the start-up opens it, so the
  // pages show the catalogue's texts; its event log lives in the tree. Once per process.
  void openLog() {
    tree.mkdirs("log");
    ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "EventLogDir", tree.root + "/log"), ntshim::kRegOk);
    kvtOpenTestCatalogue();
  }
  static void issueSignKey(const std::string& user, std::time_t now, std::string& key) {
    kvt::issueSignKey(user, now, key);
  }
};

}  // namespace kvt_test
