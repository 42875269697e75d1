// The start-up and shut-down module of the CGI programs and kvtmigr.
#include "pages/framework/cgi_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <malloc.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_ffdc.h"
#include "foundation/kvt_http_answer.h"
#include "ntshim/door/tree_access.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_list.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_message_table.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_trace.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/registry/registry.h"
#include "ntshim/sysfiles/settings_text.h"
#include "pages/framework/kvt_accounts.h"
#include "platform/vor_kvt.h"
#include "ntshim/bypath/given_paths.h"
#include "ntshim/bypath/system_files.h"

const char* exeDisplayVersionString = "7710-K42, NT KVT R3.11, Compiled on: " __DATE__ " " __TIME__;

namespace {

const char kDllName[] = "kvtcglb1.dll";

// Freed memory a process keeps, and the size from which a block is mapped on its own.
constexpr int kKeptFreeMemory = 32 << 20;
// Standard output's buffer: as large as nearly every page.
constexpr std::size_t kPageBuffer = 64 << 10;

char messageCatalogPath[128] = "kvtmsg";

VorLogTarget kvtLogTarget = {messageCatalogPath, 0, 1, "kvtcgi", 0, 0, nullptr, 0};
VorTraceTarget kvtTraceTarget = {2, 0, 0, {'k', 'v', 't', '\0'}, ""};
// Level 1 holds the messages that report success or nothing to do (KVT7050, KVT7059):
// their records are information, not errors (event-type index 5).
VorLevelEntry kvtLevelTable[6] = {
    {6, 6, nullptr, 0x1, 0},    {1, 5, nullptr, 0x3, 1}, {2, 2, nullptr, 0x1001, 1},
    {4, 4, nullptr, 0x3, 1},    {3, 3, nullptr, 0x3, 1}, {8, 8, nullptr, 0x3, 1},
};

bool fileExists(const std::string& path) {
  struct stat st {};
  tree_access::Refusal refusal;
  return tree_access::statEntry(path, st, refusal) == 0;
}

// The debugging hook: a breakpoint only when someone is there to catch it, so a
// stray ".brk" file never kills a request.
void debuggingHook() {
  if (!fileExists("kvtall.brk") && !fileExists(std::string(cgiFileName) + ".brk")) return;
  if (cgi_entry_detail::debuggerAttached()) raise(SIGTRAP);
}

bool isVersionArgument(const char* arg) {
  return arg != nullptr && (strcasecmp(arg, "-v") == 0 || strcasecmp(arg, "/v") == 0);
}

// The server's language directory name; "EN_US" when it cannot be found.
KVTString serverLanguage() {
  error_code_struct err;
  err.bytesProvided = 1040;
  err.bytesAvailable = 0;
  std::memcpy(err.messageId, "       ", 7);
  KVTString langId = getLangIdFromPlatform(KVTString(), err, KVTString());
  if (err.bytesAvailable < 1) {
    int rc = 0;
    KVTString nlv = KVTLang::getKvtNLVFromServer(langId, rc);
    if (rc == 0 && nlv.length() != 0) return nlv;
  }
  return KVTString("EN_US");
}

}  // namespace

namespace cgi_entry_detail {

std::string programFileName(const char* argv0) {
  std::string name = argv0 ? argv0 : "";
  size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name = name.substr(sep + 1);
  if (name.size() > 19) name.resize(19);
  // A NUL inside argv[0] cannot occur; the name is a C string from here on.
  bool hasSuffix = name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
  if (!hasSuffix && name.size() + 4 < 20) name += ".exe";
  return name;
}

bool isGroupwareServer(const char* serverSoftware) {
  if (serverSoftware == nullptr) return false;
  std::string text(serverSoftware, strnlen(serverSoftware, 49));
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("kestrin") != std::string::npos;
}

bool debuggerAttached() {
  std::string status;
  if (!ntshim::readSystemFile(bypath::SystemFile::kProcessStatus, status)) return false;
  bool traced = false;
  ntshim::forEachLine(status, [&traced](std::string_view line) {
    if (line.rfind("TracerPid:", 0) == 0) traced = std::atol(std::string(line.substr(10)).c_str()) != 0;
  });
  return traced;
}

}  // namespace cgi_entry_detail

int startProgram(const KVTString& /*programId*/, int argc, char** argv) {
  KVT_TRACE_FUNCTION(kFunIdStartUp);

  // Each request is a process of its own that lives a moment: memory it frees stays
  // with it for its next allocations instead of going back to the system and being
  // faulted in afresh (lists of thousands of accounts build and drop large arrays).
  mallopt(M_MMAP_THRESHOLD, kKeptFreeMemory);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
  // A page goes to the web server in one write rather than in pieces of the pipe's
  // block size, each of which the server wakes up to read. (The header is written
  // apart, as soon as it is known: see sendHttpHeader.)
  static char pageBuffer[kPageBuffer];  // glibc takes a size only with the buffer
  bufferAnswer(pageBuffer, sizeof pageBuffer);
  // A request is answered from the registry as it stood when first read: a page asks
  // for a dozen values, and need not look at the file before each.
  ntshim::holdRegistryReadCopy();
  // So are its account look-ups: the signed-on user and the product groups are asked
  // for several times, and each look-up in large account files reads from the top.
  ntshim::rememberAccountLookups();

  // 1. Every later step is covered by the first-failure handler, whose event record
  // is ready before the handler can run.
  zrbk_PrepareSignalEvent();
  for (int sig : kKvtFatalSignals) std::signal(sig, signalHandler);

  // 2. Fresh page state; the code-page directory, relative to the root set below.
  ErrorMsgHtml = 0;
  htmlHeaderSent = 0;
  setenv("LOCPATH", "tessel/davirizu/locale", 1);

  // 3. The program's file name: the job name of messages and the dump files' name.
  std::string name = cgi_entry_detail::programFileName(argc > 0 ? argv[0] : nullptr);
  std::memset(cgiFileName, 0, sizeof cgiFileName);
  std::memcpy(cgiFileName, name.data(), name.size());

  // 4. Debugging hook (files in the web server's working directory).
  debuggingHook();

  // 5. Version request, before the registry, the platform library and the log.
  // Words on a command line; a page, with its header (and the browser's device cookie:
  // sendHttpHeader), for the web.
  if (argc > 1 && isVersionArgument(argv[1])) {
    const std::string words = std::string("\n") + cgiFileName + ", " + exeDisplayVersionString + "\n" + kDllName +
                              ", " + dllDisplayVersionString + "\n";
    (void)writeAnswer(words.data(), words.size());  // no header is held: nothing can fail first
    flushAnswer();
    return kProgramVersionShown;
  }
  const char* query = std::getenv("QUERY_STRING");
  if (query != nullptr && strcasecmp(query, "v") == 0) {
    const std::string page = std::string("\n<HTML>\n<H2>Version Display</H2>\n") + cgiFileName + ", " +
                             exeDisplayVersionString + "<br>\n" + kDllName + ", " + dllDisplayVersionString +
                             "\n</HTML>\n";
    // A header that did not go out takes the page with it: the server lost the answer.
    if (sendHttpHeader(kHtmlPageHeader, sizeof kHtmlPageHeader - 1) == 0) (void)writeAnswer(page.data(), page.size());
    flushAnswer();
    return kProgramVersionShown;
  }

  // 6. Every data path is relative to the parent of the installation folder.
  unsigned char location[128] = {0};
  unsigned long size = sizeof location;
  unsigned long type = 0;
  if (getNTRegKey(ntshim::kProductKey, "Location", location, &size, &type) == 0) {
    location[sizeof location - 1] = '\0';
    if (bypath::enterGivenFolder(reinterpret_cast<const char*>(location)) == 0) {
      // Left where it is when it cannot go up: the pages' file accesses report the problem.
      (void)bypath::enterGivenFolder("..");
    }
  }
  // A page reads a dozen files from a few folders: each folder is walked to once (a
  // save walks afresh once it takes the settings lock).
  tree_access::keepWalkedFolders();

  // 7. The groupware web server hands over the password; lighttpd never does. The
  // logon check fails closed: a refusal is recorded and the page refuses the user.
  const char* software = std::getenv("SERVER_SOFTWARE");
  if (cgi_entry_detail::isGroupwareServer(software)) {
    KVTBrindleWebServer = 1;
    KVTLogonUser();
  } else {
    KVTBrindleWebServer = 0;
  }

  // 8. The platform library.
  if (vorSystemInitialize() != 0) return kProgramNoPlatform;

  // 9, 10. The catalogue of the server's language.
  KVTString nlv = serverLanguage();
  std::snprintf(messageCatalogPath, sizeof messageCatalogPath, "tessel/davirizu/NLS/%s/kvt%s.dll",
                static_cast<const char*>(nlv), static_cast<const char*>(nlv));
  kvtLogTarget.messageFile = messageCatalogPath;

  // 11. The log, through which kvtcglb1 logs and fetches its texts.
  if (vorLogInitialize(&pMessageTable, kvtMessageTable, kKvtMessageCount, &kvtLogTarget,
                       &kvtTraceTarget, kvtLevelTable, 6) != 0) {
    return kProgramNoLog;
  }
  // The signal page is prepared now that the catalogue's texts are in.
  zrbk_PrepareSignalPage();
  return kProgramReady;
}

void endAnswer() {
  // A web server stops a program that outlives its answer (lighttpd sends SIGTERM once
  // the response is complete). What is left is the process winding down: not to be cut
  // short, nor taken for a failure by the fatal-signal handler.
  std::signal(SIGTERM, SIG_IGN);
  // A page that wrote no body still sends the header it holds. One that does not go out
  // leaves nothing more to do: the server has lost the answer, and the process ends.
  (void)sendHeldHttpHeader();
  flushAnswer();
  // The server ends the response when the last descriptor of its pipe closes. The
  // null device takes descriptor 1 in its place rather than leaving it free: a file
  // the process opened later would otherwise become standard output.
  const int null = bypath::openNullDevice(O_WRONLY);
  if (null < 0) return;  // the answer then ends with the process
  if (null != STDOUT_FILENO) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

void cleanup(const KVTString& /*programId*/, int& /*startResult*/) {
  KVT_TRACE_FUNCTION(kFunIdShutDown);
  KVTNoKeyElement::cleanUp();
}
