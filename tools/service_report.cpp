#include "tools/service_report.h"

#include <mntent.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "ntshim/commands/command_help.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/nls/lcid.h"
#include "loginsvc/tll_login_port.h"
#include "ntshim/registry/registry.h"
#include "ntshim/door/tree_access.h"
#include "tools/registry_access.h"
#include "tools/report_sources.h"
#include "ntshim/bypath/given_paths.h"
#include "ntshim/bypath/system_files.h"

namespace kvttools {
namespace {

constexpr const char* kCgiHeader = "PRAGMA:NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n";
constexpr const char* kReturnLink = "<br><a href=\"#Top\">Return to Top of Page</a><br>\n";
constexpr std::size_t kPiece = 127;  // command output and files are shown in pieces this long
constexpr std::size_t kBuildLevelMax = 4096;

constexpr const char* kCgiVariables[] = {
    "AUTH_TYPE",       "CONTENT_ENCODING", "CONTENT_LENGTH", "CONTENT_TYPE",    "GATEWAY_INTERFACE",
    "HTTP_ACCEPT",     "HTTP_HOST",        "HTTP_USER_AGENT", "PATH",           "PATH_INFO",
    "PATH_TRANSLATED", "QUERY_STRING",     "REFERER_URL",    "REMOTE_ADDR",     "REMOTE_HOST",
    "REMOTE_USER",     "REQUEST_METHOD",   "SERVER_NAME",    "SERVER_PORT",     "SERVER_PROTOCOL",
    "SERVER_SOFTWARE", "TEMP"};

// Sets the C library's locale for the report and puts the previous one back.
class LocaleGuard {
 public:
  LocaleGuard() {
    if (const char* current = std::setlocale(LC_ALL, nullptr)) saved_ = current;
  }
  ~LocaleGuard() {
    if (!saved_.empty()) std::setlocale(LC_ALL, saved_.c_str());
  }
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  std::string saved_;
};

// The installation's language ("InstallLcid") as the C library's locale, when the
// system has it. Failures are not reported: the report is then in the C locale.
void applyInstallLocale() {
  std::uint32_t lcid = 0;
  if (ntshim::regQueryDword(ntshim::kProductKey, "InstallLcid", lcid) != ntshim::kRegOk) return;
  const char* language = ntshim::languageForLcid(lcid);
  if (language == nullptr || *language == '\0') return;
  std::string name = language;  // "EN_US" -> "en_US"
  if (name.size() == 5 && name[2] == '_') {
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    name[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[1])));
  }
  for (const std::string& candidate : {name + ".UTF-8", name}) {
    if (std::setlocale(LC_ALL, candidate.c_str()) != nullptr) return;
  }
}

// Splits text the way a read of at most `size` characters per piece does: a piece ends
// after a line end or when it is full.
std::vector<std::string> pieces(const std::string& text, std::size_t size = kPiece) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    end = std::min(end, start + size);
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string joinArgs(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

std::string notRunMessage(const std::vector<std::string>& argv, const CommandResult& result) {
  return joinArgs(argv) + ": the command could not be run (" + std::strerror(result.startError) + ")";
}

struct Section {
  const char* anchor;     // nullptr: none
  const char* tableOpen;  // "<TABLE BORDER>\n" or "<Table Border>\n"
  const char* title;
  const char* heading;    // text mode
  int columns = 2;
};

void openSection(ReportWriter& out, const Section& s) {
  if (!out.html()) {
    out.markup(s.heading);
    return;
  }
  if (s.anchor) out.markup("<a name=\"").markup(s.anchor).markup("\"></a><br>\n");
  out.markup(s.tableOpen)
      .markup("<TR ALIGN=CENTER><TH COLSPAN=")
      .markup(std::to_string(s.columns))
      .markup(">")
      .markup(s.title)
      .markup("</TH></TR>\n");
}

void closeSection(ReportWriter& out) {
  if (out.html()) out.markup("</TABLE>\n").markup(kReturnLink);
}

// A row of one cell: "<TD>%s</TD></TR>\n" / "%s" plus the given text-mode ending.
void singleRow(ReportWriter& out, const std::string& value, const char* textEnd = "") {
  if (out.html()) {
    out.markup("<TD>").text(value).markup("</TD></TR>\n");
  } else {
    out.text(value).markup(textEnd);
  }
}

// A row of gathered lines (a piece of a command's output, which ends its line).
void linesRow(ReportWriter& out, const std::string& piece) {
  if (out.html()) {
    out.markup("<TD>").lines(piece).markup("</TD></TR>\n");
  } else {
    out.lines(piece);
  }
}

void printHead(ReportWriter& out) {
  if (out.html()) {
    out.markup("<HTTP>\n")
        .markup("<a name=\"Top\"></a>")
        .markup("<TITLE>KVT Service Tool for NT</TITLE>")
        // No picture: the page is read from a file as often as from the web server,
        // and no address of a picture holds for both.
        .markup("<table><tr>")
        .markup("<th><h1>Service Utility for Corvel Tessel Manager</h1></th></tr></table>");
  } else {
    out.markup("Service Utility for Corvel Tessel Manager\n\n");
  }
  out.flush();
}

void printBuildLevel(ReportWriter& out, const std::string& location) {
  std::string level;
  // A build level that cannot be read shows as none: the report goes on without it.
  if (!readPlainPath(location + "/davirizu/bin/kvtbld.lvl", kBuildLevelMax, level)) level.clear();
  for (const auto& piece : pieces(level)) out.lines(piece).markup(" ");
  if (out.html()) out.markup("<br><br>\n");
}

void printTime(ReportWriter& out, std::time_t now) {
  std::tm local {};
  ::localtime_r(&now, &local);
  char text[64] = {};
  ::asctime_r(&local, text);
  // asctime's line ends in a line feed of its own.
  out.markup("\nExecution time:\t\t\t").lines(text).markup("\n");
  if (out.html()) out.markup("<br><br>");
}

void printIndex(ReportWriter& out) {
  if (!out.html()) return;
  out.markup("<a href=\"#Web\">Web Server Environment Variables</a><br>\n")
      .markup("<a href=\"#Disk\">Current Disk Information</a><br>\n")
      .markup("<a href=\"#Reg\">Registry Entry Settings</a><br>\n")
      .markup("<a href=\"#Svc\">List of Running Services</a><br>\n")
      .markup("<a href=\"#Net\">Network Port Status</a><br>\n")
      .markup("<a href=\"#Core\">TCP/IP Information</a><br>\n")
      .markup("<a href=\"#User\">Current User Information</a><br>\n")
      .markup("<a href=\"#Exe\">Executable Information</a><br>\n");
}

void printWebVariables(ReportWriter& out, const ReportSystem& system) {
  openSection(out, {"Web", "<TABLE BORDER>\n", "Web server environment variables",
                    "Web server environment variables:\n---------------------------------\n"});
  for (const char* name : kCgiVariables) {
    const char* value = system.env(name);
    const std::string shown = value ? value : "Not defined";
    if (out.html()) {
      out.markup("<TD>").text(name).markup("&nbsp</TD><TD>").text(shown).markup("&nbsp</TD></TR>\n");
    } else {
      out.text(name).markup(" ").text(shown).markup("\n");
    }
  }
  closeSection(out);
}

// The file system holding a path: its mount point (the "drive"), source and type.
struct MountInfo {
  std::string mountPoint;
  std::string source;
  std::string type;
};

MountInfo mountOf(const std::string& path) {
  MountInfo best;
  char resolved[PATH_MAX];
  const std::string target = bypath::resolveGivenPath(path.c_str(), resolved) ? resolved : path;
  std::unique_ptr<FILE, int (*)(FILE*)> mounts(bypath::openMountTable(), ::endmntent);
  if (!mounts) return best;
  mntent entry {};
  char buffer[4096];
  while (::getmntent_r(mounts.get(), &entry, buffer, sizeof buffer)) {
    const std::string dir = entry.mnt_dir;
    const bool contains = dir == "/" || target == dir || target.rfind(dir + "/", 0) == 0;
    if (contains && dir.size() >= best.mountPoint.size()) {
      best = {dir, entry.mnt_fsname, entry.mnt_type};
    }
  }
  return best;
}

void printDisk(ReportWriter& out, const std::string& location, const ServerInfo& server) {
  openSection(out, {"Disk", "<Table Border>\n", "Current Disk Information",
                    "\n\nCurrent Disk Information:\n-------------------------\n"});
  const MountInfo mount = mountOf(location);
  char cwd[PATH_MAX] = {};
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  std::uint64_t freeBytes = 0;
  struct statvfs fs {};
  if (bypath::workingFolderRoom(&fs) == 0) freeBytes = std::uint64_t{fs.f_bavail} * fs.f_frsize;

  const auto row = [&](const char* label, const std::string& value, const char* textLabel) {
    if (out.html()) {
      out.markup("<TD>").markup(label).markup("&nbsp</TD><TD>").text(value).markup("&nbsp</TD></TR>\n");
    } else {
      out.markup(textLabel).text(value).markup("\n");
    }
  };
  row("Current drive", mount.mountPoint, "Current drive: ");
  row("Drive volume", mount.source, "Drive volume: ");
  row("File system", mount.type, "File system: ");
  row("Current working directory", cwd, "Current working directory: ");
  if (out.html()) {
    out.markup("<TD>Free disk space&nbsp</TD><TD>").text(formatMegabytes(freeBytes)).markup(" MB&nbsp</TD></TR>\n");
    out.markup("<TD>Server Type&nbsp</TD>").markup("<TD>").text(serverTypeName(server.type)).markup("&nbsp</TD></TR>\n");
  } else {
    out.markup("Free disk space:").text(formatMegabytes(freeBytes)).markup(" MB\n");
    out.markup("Server Type: ").text(serverTypeName(server.type)).markup("\n\n");
  }
  closeSection(out);
}

void printRegistrySection(ReportWriter& out, const std::string& location) {
  std::vector<SvcIniEntry> entries;
  if (!readSvcIni(location + "/davirizu/bin/svc.ini", entries)) {
    out.markup("svc.ini file not found.\n");
    return;
  }
  openSection(out, {"Reg", "<TABLE BORDER>\n", "Registry Entries", "\nRegistry Entries\n----------------\n"});
  for (const auto& entry : entries) printRegistryValue(out, entry.keyPath, entry.valueName);
  if (out.html()) out.markup("</TABLE>\n").markup("<br><a href=#Top>Return to Top of Page</a><br>\n");
}

// One row per service unit systemd knows, with its state.
void printServices(ReportWriter& out, ReportSystem& system) {
  openSection(out, {"Svc", "<Table Border>\n", "Services", "\n\nServices:\n---------\n"});
  const auto row = [&](const std::string& name, const std::string& state) {
    if (out.html()) {
      out.markup("<TD>").text(name).markup("</TD><TD>").text(state).markup("</TD></TR>\n ");
    } else {
      out.text(fixedWidth(name, 40)).markup(" ").text(state).markup("\n");
    }
  };
  if (!system.systemdRunning()) {
    singleRow(out, "systemd is not running: the services cannot be listed", "\n");
  } else {
    const std::vector<std::string> argv{"systemctl", "list-units", "--type=service", "--all",
                                        "--no-legend", "--no-pager", "--plain"};
    const CommandResult result = system.commands().run(argv);
    if (!result.started) {
      singleRow(out, notRunMessage(argv, result), "\n");
    } else {
      std::istringstream lines(result.output);
      std::string line;
      while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string unit, load, active, sub, description;
        if (!(fields >> unit >> load >> active >> sub)) continue;
        std::getline(fields >> std::ws, description);
        const char* state = " Unknown:";
        if (active == "active" && sub == "running") state = " Running";
        if (active == "inactive" || active == "failed") state = " Stopped";
        row(description.empty() ? unit : description, state);
      }
      if (result.exitStatus != 0 && result.output.empty()) {
        singleRow(out, joinArgs(argv) + ": ended with status " + std::to_string(result.exitStatus), "\n");
      }
    }
  }
  if (out.html()) out.markup("</TABLE>").markup(kReturnLink);
}

// A section of the command's output, after `note` when there is one; no command, no
// output.
void printCommandSection(ReportWriter& out, ReportSystem& system, const Section& section,
                         const std::vector<std::string>& argv, const std::string& note = "") {
  openSection(out, section);
  if (!note.empty()) singleRow(out, note, "\n");
  if (argv.empty()) {
    closeSection(out);
    out.flush();
    return;
  }
  const CommandResult result = system.commands().run(argv);
  if (!result.started) {
    singleRow(out, notRunMessage(argv, result), "\n");
  } else {
    for (const auto& piece : pieces(result.output)) linesRow(out, piece);
    if (result.truncated) singleRow(out, joinArgs(argv) + ": the output was cut short", "\n");
    if (result.timedOut)
      singleRow(out, joinArgs(argv) + ": stopped after " + std::to_string(ProcessRunner::kMaxWaitMs / 1000) +
                         " seconds without finishing; what it printed until then is above", "\n");
  }
  closeSection(out);
  out.flush();
}

// The listening TCP and UDP sockets (the services this server offers, the product's
// among them), then the connections of the product's own ports: tlld's, and the web
// server's when the web server runs the report. Numbers, not names, so no name service
// is asked. Other sockets (the local ones above all, thousands on a desktop) tell
// nothing about the product and are left out; so are the protocols the kernel may not
// have (asking for them all makes ss print "RTNETLINK answers: Invalid argument" for
// DCCP where the kernel has none).
// tlld's port is taken as tlld takes it (loginsvc/tll_login_port.h): a KVT_TLLD_PORT that
// names no port, with which tlld does not start, is named instead of guessed at.
void printNetwork(ReportWriter& out, ReportSystem& system) {
  printCommandSection(out, system,
                      {"Net", "<Table Border>\n", "Network Port Information",
                       "\n\nNetwork Port Information\n------------------------\n"},
                      {"ss", "-tuln"});

  const Section section{nullptr, "<Table Border>\n", "Connections of the product's ports",
                        "\nConnections of the product's ports\n----------------------------------\n"};
  std::vector<std::string> ports;
  const char* tlldValue = system.env(tlld::kLoginPortVariable);
  const std::optional<int> tlldPort = tlld::loginPort(tlldValue);
  if (tlldPort) ports.push_back(std::to_string(*tlldPort));
  if (const std::optional<int> web = tlld::portNumber(system.env("SERVER_PORT"))) {
    ports.push_back(std::to_string(*web));
  }
  std::string note;
  if (!tlldPort) {
    note = std::string(tlld::kLoginPortVariable) + " is set to \"" + tlldValue +
           "\", which is not a port number (1 to 65535): tlld does not start with it, and its "
           "connections are not listed";
  }
  std::vector<std::string> connections;
  if (!ports.empty()) {
    connections = {"ss", "-tn", "state", "connected", "("};
    for (const std::string& port : ports) {
      if (connections.back() != "(") connections.push_back("or");
      connections.insert(connections.end(), {"sport", "=", ":" + port});
    }
    connections.push_back(")");
  }
  printCommandSection(out, system, section, connections, note);
}

void printUsers(ReportWriter& out) {
  openSection(out, {"User", "<Table Border>\n", "Users", "Users:\n------\n", 3});
  out.either("<TD>User Name</TD><TD>KVTAdmin</TD><TD>KVTUser</TD></TR>\n",
             "User Name     KVTAdmin     KVTUser\n----------------------------------\n");
  std::vector<ntshim::AccountInfo> accounts;
  const int rc = ntshim::listAccounts(accounts);
  if (rc != 0) {
    out.markup(rc == EACCES || rc == EPERM ? "* Bad return from NetUserEnum API -> ERROR_ACCESS_DENIED *"
                                           : "* Bad return from NetUserEnum API -> Unknown error *");
  } else {
    const std::string admins = ntshim::adminGroupName();
    const std::string users = ntshim::userGroupName();
    for (const auto& account : accounts) {
      std::string name = account.name.substr(0, 255);
      if (!name.empty() && name.back() == '$') continue;  // machine accounts
      const bool admin = ntshim::isMemberOfGroup(name, admins);
      const bool user = ntshim::isMemberOfGroup(name, users);
      if (out.html()) {
        out.markup("<TD>").text(name).markup("</TD>");
        out.markup(admin ? "<TD ALIGN=CENTER>X</TD>" : "<TD>&nbsp</TD>");
        out.markup(user ? "<TD ALIGN=CENTER>X</TD>" : "<TD>&nbsp</TD>");
        out.markup("</TR>\n");
      } else {
        out.text(fixedWidth(name, 15)).markup(admin ? "    X    " : "         ");
        if (user) out.markup("      X   ");
        out.markup("\n");
      }
    }
  }
  out.either("</TABLE><br>\n", "\n\n");
}

void printGroups(ReportWriter& out, const ServerInfo& server) {
  // Unix accounts know no domain-wide groups, so a domain controller lists none.
  if (server.type != ServerType::kStandAlone) {
    openSection(out, {nullptr, "<Table Border>\n", "Global Groups", "Global Groups\n-------------\n"});
    out.either("</TABLE><br>\n", "\n\n");
  }
  openSection(out, {nullptr, "<Table Border>\n", "Local Groups", "Local Groups\n------------\n"});
  std::vector<ntshim::GroupInfoEntry> groups;
  const int rc = ntshim::listGroups(groups);
  if (rc != 0) {
    singleRow(out, std::string("The groups cannot be listed (") + std::strerror(rc) + ")", "\n");
  } else {
    for (const auto& group : groups) singleRow(out, group.name, "\n");
  }
  if (out.html()) {
    out.markup("</TABLE>\n").markup(kReturnLink).markup("<a name=\"Exe\"></a><br>\n");
  } else {
    out.markup("\n\n");
  }
}

// Returns false when the report must end here.
bool printExecutables(ReportWriter& out, const std::string& location) {
  if (!registryReadable()) {
    out.markup("Unable to open install Type registry key.\n");
    return false;
  }
  std::string installType;
  // No install type (or none that can be read) is a full install: every program is listed.
  if (ntshim::regQueryString(ntshim::kProductKey, "InstallType", installType) != ntshim::kRegOk)
    installType.clear();
  if (installType.compare(0, 11, "BOOT SERVER") != 0) {
    printWhatStrings(out, location + "/davirizu/cgi-bin/", "kvtc*.exe");
    printWhatStrings(out, location + "/davirizu/bin/", "*.dll");
    printWhatStrings(out, location + "/davirizu/bin/", "*.so");
  }
  printWhatStrings(out, location + "/prodbase/mods/", "*.tlm");
  printWhatStrings(out, location + "/prodbase/mods/", "*.63a");
  return true;
}

std::string productLocation(bool& found) {
  std::string location;
  found = registryReadable() &&
          ntshim::regQueryString(ntshim::kProductKey, "Location", location) == ntshim::kRegOk;
  while (location.size() > 1 && (location.back() == '/' || location.back() == '\\')) location.pop_back();
  return location;
}

bool adminRequest(const ReportSystem& system) {
  const char* remoteUser = system.env("REMOTE_USER");
  if (remoteUser == nullptr || *remoteUser == '\0') return false;
  return ntshim::isMemberOfGroup(ntshim::stripDomain(remoteUser), ntshim::adminGroupName());
}

void printRefusal(std::ostream& out) {
  out << "Status: 403 Forbidden\n" << kCgiHeader
      << "<HTML><HEAD><TITLE>KVT Service Tool for NT</TITLE></HEAD><BODY>\n"
         "<H1>Access denied</H1>\n"
         "<P>The service report is available only to members of KVTAdmin.</P>\n"
         "</BODY></HTML>\n";
  out.flush();
}

}  // namespace

int runServiceReport(int argc, const char* const* argv, std::ostream& stream, ReportSystem& system) {
  // Asked on the console only: a request's query is no command line.
  if (!isCgiRequest(system) && ntshim::asksForHelp(argc, argv)) {
    stream << "usage: kvtsvctool [-html]\n"
              "Prints the server's diagnostics report, as HTML with -html; also runs as a\n"
              "CGI program, for administrators.\n";
    return stream.flush() ? 0 : 1;
  }
  const ReportMode mode = selectMode(argc, argv, system);
  if (isCgiRequest(system) && !adminRequest(system)) {
    printRefusal(stream);
    return 0;
  }
  ReportWriter out(stream, mode);
  // The CGI header comes before anything else, failure texts included.
  if (out.html()) out.markup(kCgiHeader);

  LocaleGuard locale;
  applyInstallLocale();

  ServerInfo server;
  if (determineServerType(server) != 1) {
    out.markup("Unable to find server type\n");
    out.flush();
    return 0;
  }
  bool found = false;
  const std::string location = productLocation(found);
  if (!found) {
    out.markup("Unable to open install location registry key.\n");
    out.flush();
    return 0;
  }
  // The install location is the administrator's; below it nothing is followed.
  tree_access::setBases({location});

  printHead(out);
  printBuildLevel(out, location);
  printTime(out, system.now());
  printIndex(out);
  printWebVariables(out, system);
  printDisk(out, location, server);
  printRegistrySection(out, location);
  printServices(out, system);
  printNetwork(out, system);
  printCommandSection(out, system,
                      {"Core", "<Table Border>\n", "TCP/IP Information", "\n\nTCP/IP Information:\n-------------------\n"},
                      {"ip", "addr"});
  printUsers(out);
  printGroups(out, server);
  if (printExecutables(out, location) && out.html()) out.markup("</HTTP>\n");
  out.flush();
  return 0;
}

}  // namespace kvttools
