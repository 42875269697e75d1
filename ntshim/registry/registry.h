// The registry stand-in: HKEY_LOCAL_MACHINE kept in one UTF-8 text file.
//
// The file holds one section per key path ("[SOFTWARE\Corvel\...]", matched without
// regard to case) and typed values (string or DWORD) below it. Its path is the
// environment variable KVT_REGISTRY when set, else KVT_DEFAULT_REGISTRY.
// Results are the Windows codes callers already test for: kRegOk, kRegNotFound,
// kRegMoreData. Writers lock a side file, re-read, and replace the file atomically;
// readers take no lock and always see a whole file.
// "ComputerName" (any key) is answered from the host name when the file has none.
//
// The file format, one item per line:
//   ; a comment (kept when the file is rewritten, as is a line that cannot be parsed)
//   [SOFTWARE\Corvel\Corvel Tessel Manager\CurrentVersion]
//   "Location"=string:"/opt/kvt/tessel"
//   "InstallLcid"=dword:1033
// Names and string values are quoted; inside the quotes \\, \", \n, \r, \t and \xHH
// stand for a backslash, a quote, the control characters and any other byte below 0x20.
// A DWORD is written in decimal; 0x followed by hexadecimal digits is read too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ntshim {

constexpr long kRegOk = 0;
constexpr long kRegNotFound = 2;      // ERROR_FILE_NOT_FOUND
constexpr long kRegAccessDenied = 5;  // ERROR_ACCESS_DENIED: the file cannot be read or written
constexpr long kRegMoreData = 234;    // ERROR_MORE_DATA: the buffer is too small
constexpr long kRegBadType = 13;      // ERROR_INVALID_DATA: the value has the other type
constexpr long kRegInvalidParameter = 87;  // ERROR_INVALID_PARAMETER: unusable key or name
constexpr long kRegLockNotHad = 33;   // ERROR_LOCK_VIOLATION: the writers' lock was not had
                                      // (registryLockProblem says why)

// The product key every program reads its values from.
inline constexpr const char* kProductKey =
    "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion";

// Other keys the programs read. "ComputerName" is answered from the host name.
inline constexpr const char* kTlldKey =
    "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion\\tlld";  // "nextUID", tlld's bounds
inline constexpr const char* kEventLogKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";  // + "\\<source>"
inline constexpr const char* kProductOptionsKey =
    "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";  // "ProductType"
inline constexpr const char* kComputerNameKey =
    "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName";

// Path of the registry file in force (KVT_REGISTRY or the compiled-in default).
std::string registryPath();

// Why the last call of this thread that answered kRegAccessDenied could not read or
// write the registry: the errno value (ENOSPC, EROFS, EACCES, or what the door found,
// ELOOP and the like) and the file it concerned (the registry file or its lock file).
// Read it right after the failure: later calls replace it. error 0 when none is known.
struct RegistryFailure {
  int error = 0;
  std::string at;
};
const RegistryFailure& lastRegistryFailure();

// The writers' lock: "<registry file>.lock", a file only root (the account that writes
// the registry: kvtreg, tlld) can open, mode 0600 (ntshim/locks/lock_file.h). A writer
// waits for it at most kRegistryLockWaitMs, then fails with kRegLockNotHad.
constexpr int kRegistryLockWaitMs = 10000;
// Words naming the lock and what kept this thread's last writer from it.
std::string registryLockProblem();

// For a process that lives one request: the copy of the file that a reader took first
// answers every later question without a look at the file (a write of this process is
// still seen). Without it, a reader looks at the file each time and takes it again when
// another is in place, as long-running readers must.
void holdRegistryReadCopy();

// Reads a string value. With a buffer: size is in/out in bytes including the NUL;
// kRegMoreData sets size to what is needed and leaves the buffer unterminated.
[[nodiscard]] long regQueryString(const std::string& key, const std::string& name, char* buffer,
                                  unsigned long* size);
[[nodiscard]] long regQueryString(const std::string& key, const std::string& name, std::string& value);
[[nodiscard]] long regQueryDword(const std::string& key, const std::string& name, std::uint32_t& value);

// Untyped access in the manner of RegQueryValueExA / RegSetValueExA, for callers that
// read a value's bytes whatever its type. A string's data is its text and a NUL; a DWORD's
// data is 4 bytes in the machine's byte order. data == nullptr asks for the size only;
// a buffer that is too small gives kRegMoreData with *size set to what is needed.
// `type` (may be nullptr) receives kRegTypeString or kRegTypeDword.
constexpr unsigned long kRegTypeString = 1;  // REG_SZ
constexpr unsigned long kRegTypeDword = 4;   // REG_DWORD
[[nodiscard]] long regQueryValue(const std::string& key, const std::string& name, unsigned char* data,
                                 unsigned long* size, unsigned long* type);
// A string is taken up to its first NUL (or `size` bytes); a DWORD needs size 4.
[[nodiscard]] long regSetValue(const std::string& key, const std::string& name, unsigned long type,
                               const unsigned char* data, unsigned long size);

[[nodiscard]] long regSetString(const std::string& key, const std::string& name, const std::string& value);
[[nodiscard]] long regSetDword(const std::string& key, const std::string& name, std::uint32_t value);
[[nodiscard]] long regDeleteValue(const std::string& key, const std::string& name);

// The names of the keys directly below key (RegEnumKeyEx's answer), in file order.
[[nodiscard]] long regListSubkeys(const std::string& key, std::vector<std::string>& names);

// Install-time seeding: store the value only when the key has no value of that name
// (of either type); an existing value is left as it is and the result is kRegOk.
[[nodiscard]] long regSetStringIfAbsent(const std::string& key, const std::string& name,
                                        const std::string& value);
[[nodiscard]] long regSetDwordIfAbsent(const std::string& key, const std::string& name, std::uint32_t value);

// Atomically reads a DWORD (default `initial` when absent), stores value+1 and returns
// the value read: for counters such as tlld's "nextUID".
[[nodiscard]] long regIncrementDword(const std::string& key, const std::string& name, std::uint32_t initial,
                                     std::uint32_t& valueBefore);

}  // namespace ntshim
