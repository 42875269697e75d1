#include "tools/report_sources.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "ntshim/registry/registry.h"
#include "ntshim/reading/descriptor_read.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/bypath/within_folder.h"

namespace kvttools {
namespace {

constexpr const char* kComputerNameKey =
    "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName";
constexpr const char* kWinLogonKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon";
constexpr const char* kProductOptionsKey = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// A string value read into the 256-byte buffer of the report; empty when unreadable.
std::string readString(const std::string& key, const std::string& name) {
  char buffer[256] = {};
  unsigned long size = sizeof buffer;
  if (ntshim::regQueryString(key, name, buffer, &size) != ntshim::kRegOk) return {};
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

// There are no domains: no primary domain controller is ever found.
bool findPrimaryDomainController(std::string& /*name*/) { return false; }

std::string bounded(std::string text) {
  if (text.size() > kCountedStringMax) text.resize(kCountedStringMax);
  return text;
}

// svc.ini is a short table; more than this is not read.
constexpr std::size_t kSvcIniMaxBytes = 1 << 20;

}  // namespace

int determineServerType(ServerInfo& info) {
  const std::string serverName = "\\\\" + readString(kComputerNameKey, "ComputerName");

  std::string controller;
  bool haveController = false;
  std::string cached;
  if (ntshim::regQueryString(kWinLogonKey, "CachePrimaryDomain", cached) == ntshim::kRegOk) {
    if (!findPrimaryDomainController(controller)) return -1;
    haveController = true;
  }

  const std::string productType = readString(kProductOptionsKey, "ProductType");
  if (productType == "LanmanNT") {
    // Without a controller this server answers for its own accounts.
    if (!haveController || controller == serverName) {
      info.type = ServerType::kPdc;
      info.accountServer.clear();
    } else {
      info.type = ServerType::kBdc;
      info.accountServer = controller;
    }
    return 1;
  }
  if (productType == "ServerNT") {
    info.type = ServerType::kStandAlone;
    info.accountServer.clear();
    return 1;
  }
  return -2;
}

const char* serverTypeName(ServerType type) {
  switch (type) {
    case ServerType::kPdc: return "PDC Server";
    case ServerType::kBdc: return "BDC Server";
    case ServerType::kStandAlone: return "Stand Alone Server";
  }
  return "";
}

bool readPlainPath(const std::string& path, std::size_t limit, std::string& text) {
  tree_access::Refusal refusal;
  const tree_access::Fd file = tree_access::openSingleLinkFile(path, O_RDONLY, refusal);
  if (!file.valid()) return false;
  text.clear();
  // The start of the file is what is asked for: a longer file is no fault here.
  if (ntshim::readUpTo(file.get(), text, limit) == 0) return true;
  text.clear();
  return false;
}

bool readSvcIni(const std::string& path, std::vector<SvcIniEntry>& entries) {
  std::string text;
  if (!readPlainPath(path, kSvcIniMaxBytes, text)) return false;
  std::istringstream in(text);
  entries.clear();
  std::string line;
  while (entries.size() < kSvcIniMaxEntries && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    entries.push_back({bounded(line.substr(0, comma)), bounded(line.substr(comma + 1))});
  }
  return true;
}

void printRegistryValue(ReportWriter& out, const std::string& keyPath, const std::string& valueName) {
  const auto row = [&](const std::string& shown) {
    if (out.html()) {
      out.markup("<TD>").text(keyPath).markup(" ").text(valueName).markup("</TD><TD>").text(shown).markup("</TD></TR>\n");
    } else {
      out.text(keyPath).markup(" - ").text(valueName).markup(" - ").text(shown).markup("\n");
    }
  };

  char buffer[256] = {};
  unsigned long size = sizeof buffer;
  const long rc = ntshim::regQueryString(keyPath, valueName, buffer, &size);
  if (rc == ntshim::kRegOk) {
    row(std::string(buffer, ::strnlen(buffer, sizeof buffer)));
  } else if (std::uint32_t number = 0;
             rc == ntshim::kRegBadType && ntshim::regQueryDword(keyPath, valueName, number) == ntshim::kRegOk) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(number));
    row(hex);
  } else {
    row("not defined");
  }
  out.flush();
}

namespace {

// The identification strings of an open file, read from where it stands.
void whatStringsOf(int fd, std::vector<std::string>& strings) {
  // Not a string literal, so this program's own file holds no stray marker.
  static constexpr char kMarker[] = {'@', '(', '#', ')'};
  static constexpr std::size_t kMarkerLength = sizeof kMarker;
  strings.clear();

  // A small state machine over the bytes, so the file is read in pieces.
  std::size_t matched = 0;  // characters of the marker seen so far
  bool inString = false;
  std::string current;
  constexpr std::size_t kPiece = 8192;
  std::string piece;
  for (bool more = true; more && strings.size() < kMaxWhatStrings;) {
    piece.clear();
    // A read that fails ends the strings after what came, as the end of the file does.
    more = ntshim::readUpTo(fd, piece, kPiece) == 0 && piece.size() == kPiece;
    for (std::size_t i = 0; i < piece.size() && strings.size() < kMaxWhatStrings; ++i) {
      const char c = piece[i];
      if (inString) {
        if (c == '"' || c == '>' || c == '\n' || c == '\\' || c == '\0') {
          if (!current.empty()) strings.push_back(current);
          current.clear();
          inString = false;
        } else if (current.size() < kCountedStringMax) {
          current += c;
        }
        continue;
      }
      if (c == kMarker[matched]) {
        if (++matched == kMarkerLength) {
          inString = true;
          matched = 0;
        }
      } else {
        matched = c == kMarker[0] ? 1 : 0;
      }
    }
  }
  if (inString && !current.empty() && strings.size() < kMaxWhatStrings) strings.push_back(current);
}

}  // namespace

bool whatStrings(const std::string& path, std::vector<std::string>& strings) {
  tree_access::Refusal refusal;
  const tree_access::Fd file = tree_access::openSingleLinkFile(path, O_RDONLY, refusal);
  if (!file.valid()) return false;
  whatStringsOf(file.get(), strings);
  return true;
}

int printWhatStrings(ReportWriter& out, const std::string& directory, const std::string& pattern) {
  if (out.html()) {
    out.markup("<Table Border>").markup("<TR ALIGN=CENTER><TH COLSPAN=2>").text(directory).markup("</TH></TR>\n");
  } else {
    out.text(directory).markup("\n");
  }

  // Plain files only: a link, even to a plain file, is left out, never followed.
  std::vector<std::string> names;
  tree_access::Refusal refusal;
  const tree_access::Fd folder = tree_access::openFolder(directory, refusal);
  if (std::vector<std::string> all; folder.valid() && tree_access::listNames(folder.get(), all)) {
    for (const std::string& name : all) {
      if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
      struct stat st {};
      if (bypath::statIn(folder.get(), name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      names.push_back(name);
    }
  } else if (refusal.error == ELOOP) {
    const std::string said = refusal.at + " is a symbolic link: not followed";
    if (out.html()) {
      out.markup("<TD COLSPAN=2>").text(said).markup("</TD></TR>");
    } else {
      out.text(said).markup("\n");
    }
  }

  std::vector<std::string> strings;
  for (const auto& name : names) {
    strings.clear();
    // A file with a second name elsewhere may be another owner's, linked here by one
    // who can write the folder: named, not read.
    refusal = tree_access::Refusal{};
    if (const tree_access::Fd file = tree_access::openSingleLinkFile(folder.get(), name, O_RDONLY, refusal);
        file.valid()) {
      whatStringsOf(file.get(), strings);
    } else if (tree_access::isRefused(refusal.error)) {
      strings.push_back("is " + tree_access::refusedWhat(refusal.error) + ": not read");
    }
    if (out.html()) {
      out.markup("<TD>").text(name).markup("</TD><TD>");
      for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i > 0) out.markup("<br>");
        out.text(strings[i]);
      }
      out.markup("&nbsp</TD></TR>");
    } else {
      out.text(name).markup(":\n");
      for (const auto& s : strings) out.markup("\t").text(s).markup("\n");
    }
  }

  if (out.html()) out.markup("</TABLE><br><br>");
  out.flush();
  return 1;
}

}  // namespace kvttools
