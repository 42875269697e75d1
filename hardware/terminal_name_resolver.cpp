/*
 * Composes the terminals' name-resolver statements from the server's DNS settings and host names,
 * then replaces the file with them. Settings and lookups come through a source object, so the
 * composing part touches neither registry nor network itself. Values pass an address or host-name
 * check before they enter the text, and rejected ones go to the trace. The text is complete before
 * the file is opened, and each failure after that has its own return code.
 */
#include "hardware/terminal_name_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_trace.h"
#include "ntshim/registry/registry.h"

namespace {

inline constexpr std::uint16_t kTraceUnit = 0x33;

constexpr std::uint16_t fn(std::uint16_t number) { return kvtFunctionId(kTraceUnit, number); }

constexpr const char* kParametersKey = "system\\currentcontrolset\\services\\tcpip\\parameters";
constexpr const char* kHostsPath = "tessel/prodbase/configs/hosts.kvt";
constexpr unsigned kValueBuffer = 128;
constexpr unsigned kOwnerAccess = 4;
constexpr unsigned kReadAccess = 5;

// Matches by text prefix, so it expects a dotted-decimal address.
bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

void traceLeftOut(const char* what, const std::string& text) {
  zrbk_FFDCTrace(fn(1), 1);
  zrbk_FFDCTraceText(what);
  // At most the first 56 characters of a rejected value reach the trace.
  zrbk_FFDCTraceText(text.substr(0, 56).c_str());
}

std::string hostRow(const std::string& name, const std::string& address) {
  return "{\"" + name + "\" \"" + address + "\" 0}\n";
}

}  // namespace

// Quotes, braces, blanks and line ends all fail here, so an accepted name cannot break the quoted
// statements it is put into. The empty name fails too; a caller that allows it must test for that
// itself.
int isValidHostName(const std::string& name) {
  if (name.empty() || name.size() > 253) return 0;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return 0;
  }
  return 1;
}

bool SystemNameResolverSource::value(const char* name, std::string& text) const {
  char buffer[kValueBuffer] = {};
  unsigned long size = sizeof buffer;
  if (ntshim::regQueryString(kParametersKey, name, buffer, &size) != ntshim::kRegOk) return false;
  // The bounded length keeps the copy inside the buffer even if the value fills it without a NUL.
  text.assign(buffer, strnlen(buffer, sizeof buffer));
  return true;
}

bool SystemNameResolverSource::lookupHost(const std::string& name, HostEntry& entry) const {
  hostent result {};
  hostent* found = nullptr;
  int error = 0;
  std::vector<char> work(8192);
  // ERANGE means the work area was too small. It doubles from 8192 bytes up to 1 MiB, and after a
  // failure at that size the lookup counts as not found.
  while (gethostbyname_r(name.c_str(), &result, work.data(), work.size(), &found, &error) ==
             ERANGE &&
         work.size() < (1u << 20))
    work.resize(work.size() * 2);
  if (found == nullptr || found->h_addrtype != AF_INET) return false;
  // The names and addresses point into the work area, which ends with this call, so they are
  // copied into the entry.
  entry.officialName = found->h_name != nullptr ? found->h_name : "";
  for (char** a = found->h_aliases; a != nullptr && *a != nullptr; ++a) entry.aliases.push_back(*a);
  for (char** a = found->h_addr_list; a != nullptr && *a != nullptr; ++a) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, *a, text, sizeof text) != nullptr) entry.addresses.push_back(text);
  }
  return true;
}

bool SystemNameResolverSource::reverseLookup(const std::string& address, std::string& name) const {
  in_addr addr {};
  if (inet_pton(AF_INET, address.c_str(), &addr) != 1) return false;
  hostent result {};
  hostent* found = nullptr;
  int error = 0;
  std::vector<char> work(8192);
  while (gethostbyaddr_r(&addr, sizeof addr, AF_INET, &result, work.data(), work.size(), &found,
                         &error) == ERANGE &&
         work.size() < (1u << 20))
    work.resize(work.size() * 2);
  if (found == nullptr || found->h_name == nullptr) return false;
  name = found->h_name;
  return true;
}

std::string composeNameResolverText(const NameResolverSource& source) {
  KVT_TRACE_FUNCTION(fn(0));
  std::string text = "#version R3M0\n";
  std::string value;
  if (source.value("Domain", value)) {
    // An empty domain is written as an empty setting, although it is no valid host name.
    if (isValidHostName(value) || value.empty())
      text += "set tcpip-dns-default-domain=\"" + value + "\"\n";
    else
      traceLeftOut("DOMAIN", value);
  }
  if (source.value("NameServer", value)) {
    std::string servers;
    size_t pos = 0;
    while (pos <= value.size()) {
      size_t blank = value.find(' ', pos);
      std::string piece = value.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
      in_addr addr {};
      if (!piece.empty() && inet_pton(AF_INET, piece.c_str(), &addr) == 1 && !isLoopback(piece))
        servers += "{\"" + piece + "\"}\n";
      else if (!piece.empty())
        traceLeftOut("NAMESERVER", piece);
      if (blank == std::string::npos) break;
      pos = blank + 1;
    }
    // Written even when no server was accepted, as an empty list.
    text += "set tcpip-name-servers={\n" + servers + "}\n";
  }
  std::string host;
  HostEntry entry;
  // The order matters: the lookup needs the host name just read, and the official name is filled
  // in only by a successful lookup.
  if (source.value("Hostname", host) && !host.empty() && source.lookupHost(host, entry) &&
      entry.officialName != "LOOPBACK") {
    std::string rows;
    bool handled = false;
    for (const std::string& address : entry.addresses) {
      if (isLoopback(address)) continue;
      // Set for any address that is not loopback, even if no row comes of it, so the table may be
      // written empty. With loopback addresses alone the whole statement is left out.
      handled = true;
      std::string full;
      if (source.reverseLookup(address, full)) {
        if (isValidHostName(full)) {
          // "srv.example.com" gives a row for "srv" and one for the full name. Without a dot,
          // substr takes the whole name and the second row is skipped, which avoids a duplicate.
          const size_t dot = full.find('.');
          rows += hostRow(full.substr(0, dot), address);
          if (dot != std::string::npos) rows += hostRow(full, address);
        } else {
          traceLeftOut("NAME", full);
        }
      }
      // Aliases get rows for each address kept, whether or not its reverse lookup succeeded.
      for (const std::string& alias : entry.aliases) {
        if (isValidHostName(alias)) rows += hostRow(alias, address);
        else traceLeftOut("ALIAS", alias);
      }
    }
    if (handled) text += "set tcpip-name-local-cache={\n" + rows + "}\n";
  }
  return text;
}

int updateTerminalNameResolver(int& rc, Converter* codeToJob, Converter* readConverter,
                               Converter* writeConverter, const NameResolverSource* source) {
  KVT_TRACE_FUNCTION(fn(2));
  rc = 0;
  SystemNameResolverSource system;
  // Composing first means that slow name lookups do not hold the file open.
  const std::string composed = composeNameResolverText(source != nullptr ? *source : system);
  KvtFile* file = KVTFactory::createTermPrefFile(KVTString(kHostsPath), codeToJob);
  if (file == nullptr) {
    rc = kFileErrOther;
    return 102;
  }
  file->setConverters(readConverter, writeConverter);
  KVTString admin("KVTAdmin");
  // The administrator name is converted in place before it is passed to the open call; without a
  // converter it goes as it stands.
  if (codeToJob != nullptr) {
    int convRc = 0;
    codeToJob->Convert(admin, admin, convRc);
  }
  // Nothing is open yet when this fails, so the file object is deleted without an abort.
  if (!file->openFile(2, rc, 1, 1, kOwnerAccess, 0, kReadAccess, admin, OWNER_SYSTEM)) {
    KVTFactory::deleteKvtFile(file);
    return 102;
  }
  KVTString text(composed.c_str());
  int written = 0;
  int ignored = 0;
  // A nonzero rc counts as a failure even if the call itself reports success.
  if (!file->writeFile(text, written, rc) || rc != 0) {
    // The abort reports into a separate variable, so that rc keeps the code of the write that
    // failed.
    file->closeFileAbort(ignored);
    KVTFactory::deleteKvtFile(file);
    return 103;
  }
  // A failed close is aborted as well, which leaves the old file in place.
  if (!file->closeFile(rc)) {
    file->closeFileAbort(ignored);
    KVTFactory::deleteKvtFile(file);
    return 104;
  }
  KVTFactory::deleteKvtFile(file);
  return 0;
}
