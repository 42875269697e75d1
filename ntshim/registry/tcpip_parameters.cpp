/*
 * Answers a lookup by value name from the running machine: the host name comes from a system call,
 * the rest from one pass over the resolver configuration. Value names match in any case, keywords
 * only in lower case.
 */
#include "ntshim/registry/tcpip_parameters.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "ntshim/sysfiles/settings_text.h"

namespace ntshim {

namespace {

}  // namespace

bool machineTcpipValue(const std::string& name, std::string& value) {
  value.clear();
  if (strcasecmp(name.c_str(), "Hostname") == 0) {
    char host[HOST_NAME_MAX + 1] = {};
    // The byte held back keeps the zeroed buffer terminated if the name is cut.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return false;
    value = host;
    // Without a dot, find gives npos and the whole name stays.
    value = value.substr(0, value.find('.'));
    return true;
  }
  const bool domain = strcasecmp(name.c_str(), "Domain") == 0;
  const bool servers = strcasecmp(name.c_str(), "NameServer") == 0;
  if (!domain && !servers) return false;
  std::string text;
  if (!readSystemFile(bypath::SystemFile::kResolverConf, text)) return false;
  std::string domainLine, searchFirst;
  bool found = false;
  forEachLine(text, [&](std::string_view line) {
    std::string_view words[2];
    if (leadingWords(line, words, 2) < 2 || words[0][0] == '#' || words[0][0] == ';') return;
    const std::string_view keyword = words[0], first = words[1];
    // The last domain line wins, but the first search line.
    if (keyword == "domain") domainLine = first;
    if (keyword == "search" && searchFirst.empty()) searchFirst = first;
    if (keyword == "nameserver" && servers) {
      // The parsed address is discarded; parsing only filters out non-IPv4 words.
      in_addr addr {};
      if (inet_pton(AF_INET, std::string(first).c_str(), &addr) != 1) return;
      if (found) value += " ";
      value += first;
      found = true;
    }
  });
  if (domain) {
    value = !domainLine.empty() ? domainLine : searchFirst;
    return !value.empty();
  }
  return found;
}

}  // namespace ntshim
