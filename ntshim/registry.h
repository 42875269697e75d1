// The registry stand-in: HKEY_LOCAL_MACHINE kept in one UTF-8 text file.
//
// The file holds one section per key path ("[SOFTWARE\Corvel\...]", matched without
// regard to case) and typed values (string or DWORD) below it. Its path is the
// environment variable KVT_REGISTRY when set, else KVT_DEFAULT_REGISTRY.
// Results are the Windows codes callers already test for: kRegOk, kRegNotFound,
// kRegMoreData. Writers lock a side file, re-read, and replace the file atomically;
// readers take no lock and always see a whole file.
// "ComputerName" (any key) is answered from the host name when the file has none.
#pragma once

#include <cstdint>
#include <string>

namespace ntshim {

constexpr long kRegOk = 0;
constexpr long kRegNotFound = 2;      // ERROR_FILE_NOT_FOUND
constexpr long kRegAccessDenied = 5;  // ERROR_ACCESS_DENIED (file cannot be written)
constexpr long kRegMoreData = 234;    // ERROR_MORE_DATA: the buffer is too small
constexpr long kRegBadType = 13;      // ERROR_INVALID_DATA: the value has the other type

// The product key every program reads its values from.
inline constexpr const char* kProductKey =
    "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion";

// Path of the registry file in force (KVT_REGISTRY or the compiled-in default).
std::string registryPath();

// Reads a string value. With a buffer: size is in/out in bytes including the NUL;
// kRegMoreData sets size to what is needed and leaves the buffer unterminated.
long regQueryString(const std::string& key, const std::string& name, char* buffer,
                    unsigned long* size);
long regQueryString(const std::string& key, const std::string& name, std::string& value);
long regQueryDword(const std::string& key, const std::string& name, std::uint32_t& value);

long regSetString(const std::string& key, const std::string& name, const std::string& value);
long regSetDword(const std::string& key, const std::string& name, std::uint32_t value);
long regDeleteValue(const std::string& key, const std::string& name);

// Atomically reads a DWORD (default `initial` when absent), stores value+1 and returns
// the value read: for counters such as tlld's "nextUID".
long regIncrementDword(const std::string& key, const std::string& name, std::uint32_t initial,
                       std::uint32_t& valueBefore);

}  // namespace ntshim
