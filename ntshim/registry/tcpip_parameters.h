// The TCP/IP parameters the programs read from the registry key
// "SYSTEM\CurrentControlSet\Services\Tcpip\Parameters", answered on Linux from
// the machine's resolver settings when the registry file holds no value of that
// name: "Domain" (the "domain" line of the resolver configuration, else the
// first word of its "search" line), "NameServer" (its IPv4 "nameserver"
// addresses, separated by one blank) and "Hostname" (the host name up to its
// first dot). The resolver configuration is "/etc/resolv.conf", or the file the
// environment variable KVT_RESOLV_CONF names.
#pragma once

#include <string>

namespace ntshim {

inline constexpr const char* kTcpipParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// False when the machine has no such value.
bool machineTcpipValue(const std::string& name, std::string& value);

}  // namespace ntshim
