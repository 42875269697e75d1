#include "loginsvc/tll_service.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <exception>
#include <new>
#include <thread>

#include "loginsvc/tll_accounts.h"
#include "loginsvc/tll_console.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_refusals.h"
#include "loginsvc/tll_server.h"
#include "loginsvc/tll_settings.h"
#include "ntshim/accounts/accounts.h"
#include "loginsvc/tll_login_port.h"
#include "ntshim/registry/registry.h"
#include "ntshim/door/tree_access.h"

namespace tlld {

namespace {
constexpr const char* kEventSourceKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tlld";
constexpr const char* kWinLogonKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon";
constexpr const char* kReadyFdVariable = "KVT_TLLD_READY_FD";

// Tells whoever started the service that it serves (it listens, and its settings were
// read), through the descriptor KVT_TLLD_READY_FD names: one line "ready", then the
// descriptor is closed. A start that ends before says so by the descriptor closing
// with nothing written (scripts/run waits on it). Standard input, output and error
// are never taken for it.
void announceReady() {
  const char* text = std::getenv(kReadyFdVariable);
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || fd <= STDERR_FILENO || fd > INT_MAX) return;
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0) return;
  static constexpr char kReady[] = "ready\n";
  // Whoever waits and finds no line takes the start for failed: nothing to add here.
  (void)!::write(static_cast<int>(fd), kReady, sizeof kReady - 1);
  ::close(static_cast<int>(fd));
}
}  // namespace

ServiceSettings& tllSettings() {
  static ServiceSettings settings;
  return settings;
}

std::mutex& tllCriticalSection() {
  static std::mutex m;
  return m;
}

void tllExit(int code) {
  if (tllEventSourceOpen()) tllEventLogError(29, {std::to_string(code)});
  std::fflush(nullptr);
  std::_Exit(code);
}

void tllReportCallFailure(const char* call, const char* function, long code) {
  if (tllEventSourceOpen()) tllEventLogError(55, {call, function, std::to_string(code)});
}

void tllReportException(const char* function, unsigned long code) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%lx", code);
  if (tllEventSourceOpen()) tllEventLogError(60, {function, hex});
}

void init_tll() {
  ServiceSettings& s = tllSettings();
  if (const int rc = tllSystemInitialize(); rc != 0) {
    tllReportCallFailure("vorSystemInitialize", "init_tll", rc);
    tllExit(kExitInitFailed);
  }
  std::string messageFile;
  if (readRegistryString(kEventSourceKey, "EventMessageFile", messageFile, true) != 0)
    tllExit(kExitInitFailed);
  if (const int rc = tllLogOpen(messageFile); rc != 0) {
    tllReportCallFailure("vorLogInitialize", "init_tll", rc);
    tllExit(kExitInitFailed);
  }
  if (readRegistryDword(ntshim::kProductKey, "InstallLcid", s.lcid, true) != 0)
    tllExit(kExitInitFailed);
  const LocaleChoice choice = tllLocaleFor(languageAbbreviation(s.lcid));
  s.locale = choice.locale;
  s.lang = choice.lang;
  if (readRegistryString(ntshim::kProductKey, "Location", s.location, true) != 0)
    tllExit(kExitInitFailed);
  while (s.location.size() > 1 && (s.location.back() == '/' || s.location.back() == '\\'))
    s.location.pop_back();
  // The location is the administrator's, taken as given; what lies below it is
  // reached through the door (ntshim/door/tree_access.h).
  tree_access::setBases({s.location});
  s.serverConfigPath = s.location + "/davirizu/bin/tlldnt.cfg";
  s.subnetPath = s.location + "/prodbase/configs/tllduser.cfg";
  if (readRegistryString(ntshim::kComputerNameKey, "ComputerName", s.computerName, true) != 0)
    tllExit(kExitInitFailed);
  // A missing cached domain is the normal case on this system.
  if (readRegistryString(kWinLogonKey, "CachePrimaryDomain", s.domain, false) != 0)
    s.domain.clear();
  s.userGroup = ntshim::userGroupName();
  std::string productType;
  if (readRegistryString(ntshim::kProductOptionsKey, "ProductType", productType, true) != 0)
    tllExit(kExitInitFailed);
  if (productType == "LanmanNT" && !s.domain.empty()) {
    s.dcMode = true;
  } else if (productType == "ServerNT" || productType == "SERVERNT") {
    s.dcMode = false;
  } else {
    tllLog(TLL7115);
    tllExit(kExitInitFailed);
  }
}

void tllMain(const std::vector<std::string>& args) {
  ServiceSettings& s = tllSettings();
  int listenSocket = -1;
  try {
    init_tll();
    s.options = tllParseOptions(args);
    tllBoundConsole(readConsoleMaxSize());
    s.limits = readConnectionLimits();
    s.limits.maxConnections = connectionCapacity(s.limits, raiseOpenFileLimit());
    static RefusalLog refusals(s.limits.refusalLogSeconds);
    tllSetRefusalLog(&refusals);
    // The report (kvtsvctool) takes the port by the same rule (loginsvc/tll_login_port.h).
    const char* port = std::getenv(kLoginPortVariable);
    const std::optional<int> number = loginPort(port);
    if (!number) {
      tllLog(TLL7169, port);
      tllExit(kExitInitFailed);
    }
    s.port = *number;
    if (s.options.debug) {
      tllLog(TLL7117, static_cast<int>(s.lcid), s.locale.c_str(), s.userGroup.c_str(),
             s.computerName.c_str());
      if (!s.domain.empty()) tllLog(TLL7118, s.domain.c_str());
      if (!s.dcMode) tllLog(TLL7121);
    }
    listenSocket = createListenSocket(s.port);
    if (const int rc = ::listen(listenSocket, listenBacklog()); rc != 0) {
      // Two sockets that both allow reuse may bind one port; the second then fails here.
      if (!reportPortTaken(s.port, errno)) tllLog(TLL7036, rc);
      tllExit(kExitListen);
    }
    if (s.options.debug) tllLog(TLL7123);
    if (const int rc = GetServerData(s.serverConfigPath, s.subnetPath, s.serverData, s.subnets);
        rc != 0) {
      tllLog(TLL7049, rc);
      tllExit(kExitServerData);
    }
  } catch (const std::exception&) {
    tllReportException("tllMain", 0);
    tllExit(kExitInitFailed);
  }
  if (s.options.debug)
    tllLog(TLL7124, s.serverData.prodSysDefaultsDir.c_str(), s.serverData.userConfigDir.c_str());
  announceReady();
  acceptLoop(listenSocket);
}

int tllServiceRun(int argc, char** argv) {
  tllOpenEventSource();
  // The stop request is taken by this thread alone; every other thread, started from
  // here, inherits the blocked set.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args{"tlld"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::thread service([args] { tllMain(args); });
  service.detach();

  int received = 0;
  while (sigwait(&stop, &received) != 0) {
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tlld
