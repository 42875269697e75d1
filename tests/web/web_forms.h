// Helpers of the end-to-end page tests: the fake accounts' credentials, stored
// files as bytes, and the form of a page as a browser would post it.
#pragma once

#include <sys/acl.h>
#include <sys/stat.h>

#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/web/web_server.h"

namespace kvt_web_test {

using Form = std::vector<std::pair<std::string, std::string>>;

struct Account {
  const char* name;
  const char* password;
};
inline const Account kAlice{"alice", "alice-secret-1"};
inline const Account kBob{"bob", "bob-secret-2"};

inline std::string ucs2(const std::string& ascii) {
  std::string out = "\xFE\xFF";
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

// A text of UCS-2 characters as a file's bytes, behind the mark.
inline std::string ucs2(const std::u16string& text) {
  std::string out = "\xFE\xFF";
  for (char16_t u : text) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The access list of a file as text ("user::rw-\nuser:bob:rw-\n..."); the tests
// that call it link libacl.
inline std::string aclOf(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "<none>";
  char* text = acl_to_text(acl, nullptr);
  std::string out = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return out;
}

// A stored file as it was: absent, or its bytes and inode (a rewrite makes a new one).
struct FileState {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
  bool operator==(const FileState&) const = default;
};
inline FileState stateOf(const std::string& path) {
  FileState s;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) s = {true, readBytes(path), st.st_ino};
  return s;
}

// A page's title after "Tessel Manager - ", or "<none>".
inline std::string titleOf(const std::string& page) {
  const size_t open = page.find("<title>Tessel Manager - ");
  const size_t close = page.find("</title>");
  if (open == std::string::npos || close == std::string::npos) return "<none>";
  return page.substr(open + 24, close - open - 24);
}

// A value as a browser reads it from a page and sends it back, written here apart from
// the pages' own code: the page's line breaks (CR LF, CR, LF) are read as one LF each;
// a text field's value loses them; any other value sends each as CR LF.
inline std::string browserSends(const std::string& shown, bool textField) {
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\r' && shown[i] != '\n') {
      out += shown[i];
      continue;
    }
    if (shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') ++i;
    if (!textField) out += "\r\n";
  }
  return out;
}

// The form of a page that posts to action, as a browser would send it unchanged:
// hidden and text inputs with their values (an input without one, empty), each text
// area, each select with its selected options (a single-choice list with none selected,
// its first). With asBrowser, each value as a browser sends it back (browserSends);
// without, as the page wrote it.
inline Form formOf(const std::string& page, const std::string& action, bool asBrowser = false) {
  const std::string opener = "action=\"../cgi-bin/" + action + "\"";
  size_t at = page.find(opener);
  if (at == std::string::npos) return {};
  std::string html = page.substr(at, page.find("</form>", at) - at);
  auto unescape = [](std::string v) {
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"},
                            {"&amp;", "&"}}) {
      for (size_t p = 0; (p = v.find(from, p)) != std::string::npos; p += std::strlen(to))
        v.replace(p, std::strlen(from), to);
    }
    return v;
  };
  Form form;
  static const std::regex input(R"re(<input\s[^>]*>)re", std::regex::icase);
  static const std::regex named(R"re(\sname="([^"]*)")re", std::regex::icase);
  static const std::regex valued(R"re(\svalue="([^"]*)")re", std::regex::icase);
  // An input without a value (a field the page shows empty) sends an empty one; buttons
  // are sent only when pressed.
  static const std::regex button(R"re(type="(submit|button|reset|image)")re", std::regex::icase);
  static const std::regex area(R"re(<textarea\s[^>]*?name="([^"]*)"[^>]*>([\s\S]*?)</textarea>)re",
                               std::regex::icase);
  static const std::regex select(R"re(<select [^>]*?name="([^"]*)"([^>]*)>([\s\S]*?)</select>)re",
                                 std::regex::icase);
  // Quoted values (which may hold blanks) or bare ones; "selected" before or after the
  // value.
  static const std::regex option(
      R"re(<option(\s+selected)?\s+value=(?:"([^"]*)"|([^">\s]*))(\s+selected)?[^>]*>)re", std::regex::icase);
  // A check box or radio button is sent only when it is checked.
  static const std::regex unchecked(R"re(type="(checkbox|radio)")re", std::regex::icase);
  static const std::regex checked(R"re(\schecked[\s>])re", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), input); it != std::sregex_iterator(); ++it) {
    const std::string element = (*it)[0];
    std::smatch name, value;
    if (!std::regex_search(element, name, named)) continue;
    const bool hasValue = std::regex_search(element, value, valued);
    if (!hasValue && std::regex_search(element, button)) continue;
    if (std::regex_search(element, unchecked) && !std::regex_search(element, checked)) continue;
    std::string v = hasValue ? unescape(value[1]) : std::string();
    static const std::regex textType(R"re(type="(text|password|search|email|url|tel)")re", std::regex::icase);
    static const std::regex anyType(R"re(\stype=)re", std::regex::icase);
    const bool textField = std::regex_search(element, textType) || !std::regex_search(element, anyType);
    if (asBrowser) v = browserSends(v, textField);
    form.emplace_back(name[1], v);
  }
  for (auto it = std::sregex_iterator(html.begin(), html.end(), area); it != std::sregex_iterator(); ++it) {
    // A line break right after the opening tag is no part of the text, as browsers read it.
    std::string text = (*it)[2];
    if (text.rfind("\r\n", 0) == 0) text.erase(0, 2);
    else if (text.rfind('\n', 0) == 0) text.erase(0, 1);
    form.emplace_back((*it)[1], asBrowser ? browserSends(unescape(text), false) : unescape(text));
  }
  for (auto it = std::sregex_iterator(html.begin(), html.end(), select); it != std::sregex_iterator(); ++it) {
    const bool multiple = std::string((*it)[2]).find("multiple") != std::string::npos;
    std::string options = (*it)[3];
    std::vector<std::string> chosen;
    std::string first;
    bool any = false;
    for (auto o = std::sregex_iterator(options.begin(), options.end(), option);
         o != std::sregex_iterator(); ++o) {
      const std::string value = unescape((*o)[2].matched ? (*o)[2] : (*o)[3]);
      if (!any) first = value;
      any = true;
      if ((*o)[1].matched || (*o)[4].matched) chosen.push_back(value);
    }
    if (!multiple && !chosen.empty()) chosen = {chosen.back()};
    // A list with no option selected sends its first one, as a browser does.
    if (!multiple && chosen.empty() && any) chosen = {first};
    for (const std::string& v : chosen) form.emplace_back((*it)[1], asBrowser ? browserSends(v, false) : v);
  }
  return form;
}

// The status a refusal answers with: 400 for a form that is not the pages' own, 403
// for a refusal of rights or of another site, 404 for a user or group that is no
// account, and 500 for an error page of a failure on
// the server's side (message is then a message of another kind).
inline int refusalStatus(const std::string& message) {
  // No message number but what a page shows again with what was typed (a field it
  // names, its notice): a bad request too.
  if (message.rfind("KVT7", 0) != 0) return 400;
  for (const char* id : {"KVT7002", "KVT7004", "KVT7057"})
    if (message == id) return 400;
  for (const char* id : {"KVT7005", "KVT7020", "KVT7062", "KVT7069", "KVT7070"})
    if (message == id) return 403;
  for (const char* id : {"KVT7034", "KVT7039", "KVT7018"})
    if (message == id) return 404;
  return 500;
}

// A request a page must refuse: what it stands for, who sends it, and a text the
// refusal page shows (a message number, or the field it names).
struct RefusedRequest {
  const char* what;
  Account account;
  Form form;
  const char* message;
  // The answer's status when it is not the message's own (refusalStatus): 400 for a
  // value no browser sends from the page (a carriage return typed into a text field,
  // say), which the error page names.
  int status = 0;
};

inline Form with(Form form, const std::string& name, const std::string& value) {
  bool found = false;
  for (auto& [n, v] : form) {
    if (n == name) {
      v = value;
      found = true;
    }
  }
  if (!found) form.emplace_back(name, value);
  return form;
}

inline Form without(Form form, const std::string& name) {
  std::erase_if(form, [&](const auto& f) { return f.first == name; });
  return form;
}

inline std::string valueIn(const Form& form, const std::string& name) {
  for (auto& [n, v] : form)
    if (n == name) return v;
  return "<none>";
}

// The fields a settings page of the signed-on account carries: the sign-on fields
// of the main menu, then client, scope, the edited object and the verify flag.
inline Form pageRequest(const WebServer& server, const Account& a, const std::string& client,
                        const std::string& scope, const std::string& object = "") {
  Response menu = server.post("/tesquill/cgi-bin/kvtcgain.exe", {{"KVT_USERID", "x"}}, a.name, a.password);
  Form form;
  for (auto& f : hiddenFields(menu.body)) {
    bool again = false;
    for (auto& g : form) again = again || g.first == f.first;
    if (again) break;
    form.push_back(f);
  }
  form.resize(10);
  form.emplace_back("KVT_TAG_CLIENT", client);
  form.emplace_back("KVT_TAG_SCOPE", scope);
  if (scope == "USER") form.emplace_back("KVT_TAG_USER", object);
  if (scope == "GROUP") form.emplace_back("KVT_TAG_GROUP", object);
  if (scope == "TERM") form.emplace_back("KVT_TAG_TERM", object);
  form.emplace_back("KVT_TAG_VERIFY", "YES");
  return form;
}

// Environment variables set for as long as the object lives (a web server started
// meanwhile, and its programs, inherit them), then put back as they were.
class EnvironmentOverride {
 public:
  EnvironmentOverride() = default;
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
  ~EnvironmentOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kvt_web_test
