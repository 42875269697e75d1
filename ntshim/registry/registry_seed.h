// The registry values the install step creates (kvtreg seed).
//
// seedRegistry writes every value an installed system reads at start-up, each only when
// it is not there yet, so running the install again keeps what an administrator changed.
// The paths are built from the install prefix, the folder that holds "tessel/", "etc/"
// and "var/log/".
#pragma once

#include <cstdint>
#include <string>

namespace ntshim {

// Where the event-log store keeps its files: a value under kProductKey (the common
// folder) and under a source's own key (that source's folder).
inline constexpr const char* kEventLogDirValue = "EventLogDir";
// The size a record file may reach (eventlog.h): a DWORD under kEventLogKey, in
// bytes, and what it is when absent or 0.
inline constexpr const char* kEventLogMaxSizeValue = "MaxSize";
inline constexpr std::uint32_t kEventLogDefaultMaxSize = 4u << 20;
// "InstallType" of a full installation; only a value beginning with "BOOT SERVER"
// means something else to the programs.
inline constexpr const char* kFullServerInstallType = "FULL SERVER";
// The first uid the login service hands out for an NFS entry of its own.
inline constexpr unsigned kInitialNextUid = 1000;

// Returns kRegOk or the registry result of the first write that failed; `failed` then
// names the key and value.
[[nodiscard]] long seedRegistry(const std::string& installPrefix, std::string& failed);

}  // namespace ntshim
