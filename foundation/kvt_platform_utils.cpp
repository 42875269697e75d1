// Platform utilities over the registry stand-in, the environment and marker files.
#include "foundation/kvt_platform_utils.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/kvt_ascii_run_converter.h"
#include "foundation/kvt_converter.h"
#include "ntshim/door/tree_access.h"
#include "foundation/kvt_deferred_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_ffdc.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_trace.h"
#include "ntshim/nls/lcid.h"
#include "ntshim/reading/descriptor_read.h"
#include "ntshim/registry/registry.h"

namespace {

// Marker names are appended directly, so the trailing slash is required.
constexpr const char kMarkerFolder[] = "tessel/davirizu/cgi-bin/";
// Stands in for a code-set name the system does not know: iconv refuses it.
constexpr const char kInvalidCodeSet[] = "KVT-UNKNOWN-CODE-SET";

// Only presence counts, not content. The refusal is dropped, so a marker that cannot be examined
// is treated as absent.
bool fileExists(const char* name) {
  struct stat st;
  tree_access::Refusal refusal;
  return tree_access::statEntry(std::string(kMarkerFolder) + name, st, refusal) == 0;
}

// An unset variable and an empty one look the same to the callers.
std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

bool isHostLabelChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// A host name, an IPv4 address or a bracketed IPv6 address, with an optional port of
// 1 to 5 digits.
bool isHostWithPort(const std::string& value) {
  // The limit covers the whole value, port included.
  if (value.empty() || value.size() > 255) return false;
  std::size_t end = 0;
  if (value[0] == '[') {
    end = value.find(']');
    // Refuses a missing closing bracket and the empty pair "[]".
    if (end == std::string::npos || end == 1) return false;
    for (std::size_t i = 1; i < end; ++i) {
      const char c = value[i];
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    // Steps past the bracket, so both branches leave end at the first character after the host.
    // For "[::1]:8080" that is 5, the colon before the port.
    ++end;
  } else {
    while (end < value.size() && isHostLabelChar(value[end])) ++end;
    if (end == 0 || value[0] == '-' || value[0] == '.') return false;
  }
  if (end == value.size()) return true;
  // Nothing but a port may follow the host, so a blank, a slash or a path refuses the value.
  if (value[end] != ':') return false;
  const std::string port = value.substr(end + 1);
  // A colon with nothing after it is refused as well.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Takes the target first and the source second. The result can be null when memory runs out, which
// the wrappers below check for.
Converter* createKnown(const KVTString& to, const KVTString& from) {
  // Between two known code sets the converter opens when first used; a page uses few
  // of the four it makes. Any other fails to open now, and is logged now.
  if (isKvtKnownCodeSet(to) && isKvtKnownCodeSet(from))
    return new (std::nothrow) KvtDeferredConverter(static_cast<const char*>(to), static_cast<const char*>(from));
  // An unrecognised name is replaced before it reaches the factory, so a code set outside the
  // known list is not opened even if the system supports it.
  const char* toName = isKvtKnownCodeSet(to) ? static_cast<const char*>(to) : kInvalidCodeSet;
  const char* fromName = isKvtKnownCodeSet(from) ? static_cast<const char*>(from) : kInvalidCodeSet;
  return KVTFactory::createConverter(toName, fromName);
}

// The converter itself, or a KvtAsciiRunConverter over it when the target takes ASCII as it
// is: the pages read their templates and data files through these.
Converter* withAsciiRuns(Converter* converter, const KVTString& target, const char* source) {
  // A null or failed converter goes back unwrapped, so the caller can still see the failure.
  if (converter == nullptr || converter->isOpenFailed() != 0 || !kvtIsAsciiRunCodeSet(target))
    return converter;
  Converter* direct = new (std::nothrow) KvtAsciiRunConverter(converter, target, source);
  // The wrapper is optional: without memory for it the plain converter is returned.
  return direct != nullptr ? direct : converter;
}

// The converter itself, or a KvtAsciiTextConverter over it when the source is a code
// set whose ASCII texts are plain ASCII: the saves write their files through these.
Converter* withAsciiText(Converter* converter, const char* target, const KVTString& source) {
  // The mirror of withAsciiRuns: here the source is tested, since that is the side whose bytes are
  // examined for ASCII.
  if (converter == nullptr || converter->isOpenFailed() != 0 || !kvtIsAsciiRunCodeSet(source))
    return converter;
  Converter* direct = new (std::nothrow) KvtAsciiTextConverter(converter, target, source);
  return direct != nullptr ? direct : converter;
}

}  // namespace

// Tries the value as a number first and as a string only when the registry reports another type.
// dataSize holds the buffer's room on entry and the value's size afterwards.
long getNTRegKey(const char* keyPath, const char* valueName, const unsigned char* data,
                 unsigned long* dataSize, unsigned long* valueType) {
  KVT_TRACE_FUNCTION(0x352A);
  if (keyPath == nullptr || valueName == nullptr || dataSize == nullptr) return ntshim::kRegNotFound;
  // The parameter is const, yet the value is written through it, so callers must pass a writable
  // buffer or null.
  unsigned char* out = const_cast<unsigned char*>(data);
  std::uint32_t number = 0;
  long rc = ntshim::regQueryDword(keyPath, valueName, number);
  if (rc == ntshim::kRegOk) {
    if (valueType != nullptr) *valueType = kKvtRegDword;
    // Saved first, because the next line replaces the caller's room with the size needed.
    const unsigned long room = *dataSize;
    *dataSize = 4;
    // The type and the size 4 are already set, so a caller can ask with a null buffer and come
    // back with enough room.
    if (out == nullptr || room < 4) return ntshim::kRegMoreData;
    // Lowest byte first, whatever the machine's byte order: 0x0409 is stored as 09 04 00 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((number >> (8 * i)) & 0xFF);
    return ntshim::kRegOk;
  }
  // Any other error, such as a missing value, is passed on with valueType untouched.
  if (rc != ntshim::kRegBadType) return rc;
  if (valueType != nullptr) *valueType = kKvtRegSz;
  return ntshim::regQueryString(keyPath, valueName, reinterpret_cast<char*>(out), dataSize);
}

// Takes the installed language number from the registry, maps it to an abbreviation and then to a
// server id, and finally lets the marker file override it. The two unnamed parameters have no
// effect.
KVTString getLangIdFromPlatform(const KVTString&, error_code_struct& errorCode, KVTString) {
  KVT_TRACE_FUNCTION(0x351B);
  errorCode.reset();
  unsigned char buffer[128] = {};
  unsigned long size = sizeof buffer;
  unsigned long type = 0;
  const char* valueName = "InstallLcid";
  const long rc = getNTRegKey(ntshim::kProductKey, valueName, buffer, &size, &type);
  // Stays in force when the registry read fails. The error is then reported in errorCode, even if
  // the marker supplies an id afterwards.
  KVTString id("ENU");
  if (rc != 0) {
    char text[1024];
    std::snprintf(text, sizeof text, "Error in NT registry entry %s\\%s.  RC=%ld",
                  ntshim::kProductKey, valueName, rc);
    errorCode.set("KVT7501", text);
  } else {
    unsigned lcid = 0;
    if (type == kKvtRegDword) {
      // Reassembles the bytes in the order getNTRegKey stored them.
      for (int i = 0; i < 4; ++i) lcid |= static_cast<unsigned>(buffer[i]) << (8 * i);
    } else {
      // Base 0 accepts both notations, so "1033" and "0x409" give the same number.
      lcid = static_cast<unsigned>(std::strtoul(reinterpret_cast<char*>(buffer), nullptr, 0));
    }
    const char* abbrev = ntshim::abbrevLangNameForLcid(lcid);
    // A number without an abbreviation is passed on as an empty one, leaving the choice of id to
    // the mapping function.
    id = getServerLangIdFromAbbrev(KVTString(abbrev != nullptr ? abbrev : ""));
  }

  // The "kvtlang" marker overrides the id with the first word of its first line.
  tree_access::Refusal refusal;
  tree_access::Fd marker = tree_access::openSingleLinkFile(std::string(kMarkerFolder) + "kvtlang", O_RDONLY, refusal);
  std::string line;
  // The first line, of 19 bytes at most.
  if (marker.valid() && ntshim::readUpTo(marker.get(), line, 19) == 0) {
    // Cuts off later lines, so a blank first line yields no word and the id stands.
    if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end + 1);
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r') ++p;
    std::string word;
    // Takes at most three characters in upper case: "enux" becomes "ENU".
    while (*p != '\0' && *p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && word.size() < 3)
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
    if (!word.empty()) id = KVTString(word.c_str());
  }
  return id;
}

void logLangIdMappingError(const KVTString& tag, const KVTString& text1, const KVTString& text2) {
  KVT_TRACE_FUNCTION(0x3520);
  zrbk_FFDCTrace(0x3520, 43);
  // The failure code is the function id 0x3520 shifted left by 16 bits.
  zrbk_FFDCFail(static_cast<const char*>(tag), 0x35200000u);
  zrbk_FFDCFailText(static_cast<const char*>(text1));
  zrbk_FFDCFailText(static_cast<const char*>(text2));
  zrbk_LogFFDC(0);
}

KVTString getNonCgiCodePage() {
  KVT_TRACE_FUNCTION(0x3521);
  return KVTString(kKvtLatin1CodeSet);
}

KVTString getKvtHostValue(Converter*) {
  KVT_TRACE_FUNCTION(0x3523);
  const std::string httpHost = envOrEmpty("HTTP_HOST");
  // The header comes from the client, so it is used only when the whole value has the form of a
  // host with an optional port.
  if (!httpHost.empty() && isHostWithPort(httpHost)) return KVTString(httpHost.c_str());
  // No usable Host header: the server's own name and port.
  std::string host = envOrEmpty("SERVER_NAME");
  // A name that already contains a colon gets no port added. Otherwise "web1" with port 8080
  // becomes "web1:8080", and with port 80 it stays "web1".
  if (host.find(':') == std::string::npos) {
    const std::string port = envOrEmpty("SERVER_PORT");
    if (!port.empty() && port != "80") host += ":" + port;
  }
  return KVTString(host.c_str());
}

char getBrowserCodPDirPrefix(const KVTString& locale) {
  KVT_TRACE_FUNCTION(0x3527);
  const char* agentValue = std::getenv("HTTP_USER_AGENT");
  // The substitute text contains "Windows", so a request without the header counts as a Windows
  // browser.
  const std::string agent =
      agentValue != nullptr ? agentValue : "Error - HTTP_USER_AGENT not retrieved.  Windows.";
  bool windows = false;
  for (const char* mark : {"Windows", "WinNT", "Win95", "KX/7"})
    if (agent.find(mark) != std::string::npos) windows = true;
  // The markers overrule the browser's own claim, and kvtcpiso wins when both exist.
  if (fileExists("kvtcpiso"))
    windows = false;
  else if (fileExists("kvtcpwin"))
    windows = true;
  bool special = false;
  // The names have no code set part, so the caller must pass only the first five characters of the
  // locale.
  for (const char* name : {"RU_RU", "PL_PL", "HU_HU", "EL_GR", "CS_CZ"})
    if (locale == name) special = true;
  return (!windows && special) ? 'x' : '*';
}

// Returns the locale's own code set and sets browserCodePage to the one for the browser. They can
// differ only when the prefix is 'x'.
KVTString getLocaleCodePages(const KVTString& locale, KVTString& browserCodePage) {
  KVT_TRACE_FUNCTION(0x3513);
  const unsigned dot = locale.lastIndexOf('.');
  // For "PL_PL.ISO8859-2" the dot is at 6, so 9 characters are taken from position 7. Without a
  // dot the whole text serves as the code set.
  KVTString codeSet = dot == 0 ? locale : locale.subString(dot + 1, locale.length() - dot);
  KVTString prefix = locale.length() >= 5 ? locale.subString(1, 5) : locale;
  if (getBrowserCodPDirPrefix(prefix) == 'x')
    browserCodePage = getIsoSubstituteCodePage(codeSet);
  else
    browserCodePage = codeSet;
  return codeSet;
}

// Accepts the two fixed code sets, those named in the language table and their ISO substitutes, so
// both results of getLocaleCodePages pass for a locale in that table.
bool isKvtKnownCodeSet(const KVTString& codeSet) {
  if (codeSet == kKvtLatin1CodeSet || codeSet == kKvtUcs2CodeSet) return true;
  for (int r = 0; KVTLang::LangLocaleArray[r][0] != nullptr; ++r) {
    const std::string locale = KVTLang::LangLocaleArray[r][KVTLang::kLocale];
    // Without a dot rfind gives npos, and adding 1 wraps to 0, so the whole entry is taken.
    const KVTString own(locale.substr(locale.rfind('.') + 1).c_str());
    if (codeSet == own || codeSet == getIsoSubstituteCodePage(own)) return true;
  }
  return false;
}

// Always null, like its counterpart below, so callers must be ready to work without a converter.
Converter* getCodeToJobConverter() {
  KVT_TRACE_FUNCTION(0x3514);
  return nullptr;
}

Converter* getJobToCodeConverter() {
  KVT_TRACE_FUNCTION(0x3515);
  return nullptr;
}

Converter* getLatin1ToTargetConverter(const KVTString& target) {
  KVT_TRACE_FUNCTION(0x3516);
  // The target comes first in createKnown, and its ASCII handling decides about the wrapper.
  return withAsciiRuns(createKnown(target, kKvtLatin1CodeSet), target, kKvtLatin1CodeSet);
}

Converter* getTargetToLatin1Converter(const KVTString& target) {
  KVT_TRACE_FUNCTION(0x3517);
  // Here the named code set is the source, so withAsciiText tests it instead of the Latin-1 side.
  return withAsciiText(createKnown(kKvtLatin1CodeSet, target), kKvtLatin1CodeSet, target);
}

Converter* getUCS2ToTargetConverter(const KVTString& target) {
  KVT_TRACE_FUNCTION(0x3518);
  return withAsciiRuns(createKnown(target, kKvtUcs2CodeSet), target, kKvtUcs2CodeSet);
}

Converter* getTargetToUCS2Converter(const KVTString& target) {
  KVT_TRACE_FUNCTION(0x3519);
  return withAsciiText(createKnown(kKvtUcs2CodeSet, target), kKvtUcs2CodeSet, target);
}

KVTString getShowLogonValue() {
  KVT_TRACE_FUNCTION(0x3510);
  return KVTString("NO");
}

KVTString getPlatformValue() {
  KVT_TRACE_FUNCTION(0x3511);
  return KVTString("NT");
}

// Leaves the text unchanged; only the trace runs.
void insertLineFeeds(KVTString&) { KVT_TRACE_FUNCTION(0x351A); }
