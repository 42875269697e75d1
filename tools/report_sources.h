// What the diagnostics report gathers beyond simple system calls: the kind of server,
// the registry values named in "svc.ini", and the identification strings of the
// installed program files.
//
// Functions that print take the ReportWriter of the report; they own nothing beyond
// their call. Every file and folder the report reads lies below the install location,
// some in folders the web account can write (prodbase/mods): each is reached one
// folder at a time without following a symbolic link (ntshim/door/tree_access.h), and only
// a plain file with one name is read (tree_access::openSingleLinkFile), so a link or a hard
// link planted there never shows what it leads to. Tables read from files are bounded (kSvcIniMaxEntries entries, fields of
// at most kCountedStringMax bytes).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/report_writer.h"

namespace kvttools {

enum class ServerType { kPdc, kBdc, kStandAlone };

struct ServerInfo {
  ServerType type = ServerType::kStandAlone;
  std::string accountServer;  // empty: the local computer
};

// 1 with info set; -1 when the primary domain controller cannot be found; -2 when the
// product type is neither "LanmanNT" nor "ServerNT".
int determineServerType(ServerInfo& info);

// "PDC Server", "BDC Server" or "Stand Alone Server".
const char* serverTypeName(ServerType type);

// One line of "svc.ini": "key path,value name".
struct SvcIniEntry {
  std::string keyPath;
  std::string valueName;
};

constexpr std::size_t kSvcIniMaxEntries = 128;
constexpr std::size_t kCountedStringMax = 255;

// Reads "svc.ini". False when it cannot be opened. Lines without a comma are skipped;
// lines after the table is full are ignored. The value name loses its line end (LF or
// CR LF) and nothing else.
[[nodiscard]] bool readSvcIni(const std::string& path, std::vector<SvcIniEntry>& entries);

// At most `limit` bytes from the start of the plain file with one name at path, reached
// as tree_access::openSingleLinkFile reaches it. False, with no text, when it cannot be
// opened or read.
[[nodiscard]] bool readPlainPath(const std::string& path, std::size_t limit, std::string& text);

// One row of the registry section.
void printRegistryValue(ReportWriter& out, const std::string& keyPath, const std::string& valueName);

// The identification strings of a file: the text after each "@(#)" marker up to a
// double quote, ">", line end, backslash or NUL; empty ones are left out. At most kMaxWhatStrings strings of at
// most kCountedStringMax bytes each.
constexpr std::size_t kMaxWhatStrings = 64;
bool whatStrings(const std::string& path, std::vector<std::string>& strings);

// One table (HTML) or block (text) of the executables section: every regular file of
// the directory whose name matches the pattern (without regard to case), in name
// order, with its identification strings. Returns 1.
int printWhatStrings(ReportWriter& out, const std::string& directory, const std::string& pattern);

}  // namespace kvttools
