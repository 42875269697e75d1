// Platform utilities: the platform questions of the CGI programs and the migration
// library. Reading a registry value, the server's language, this server's host and
// port, which code-page flavour of the pages a browser gets, the converters a page
// needs, and the fixed values the sign-on page hands on.
//
// Marker files ("kvtlang", "kvtcpiso", "kvtcpwin") are looked up below
// "tessel/davirizu/cgi-bin/", relative to the working directory the start-up set.
// The converter getters return converters the caller owns and frees with
// KVTFactory::deleteConverter; they open only code sets the system knows (those of the
// language table, their ISO substitutes, CP1252 and UCS-2), so text from a request
// never names an iconv module. Single-threaded.
#ifndef KVT_FOUNDATION_KVT_PLATFORM_UTILS_H_
#define KVT_FOUNDATION_KVT_PLATFORM_UTILS_H_

#include "foundation/kvt_message.h"
#include "foundation/kvt_string.h"

class Converter;

// Registry value types, as the callers test them.
inline constexpr unsigned long kKvtRegSz = 1;
inline constexpr unsigned long kKvtRegDword = 4;

// Reads valueName of keyPath (HKEY_LOCAL_MACHINE) into data: *dataSize is the buffer
// size on entry and the value's size on return; *valueType receives its type. 0 or the
// Windows error code (2 not found, 234 buffer too small).
long getNTRegKey(const char* keyPath, const char* valueName, const unsigned char* data,
                 unsigned long* dataSize, unsigned long* valueType);

// The server's three-letter language id: the "InstallLcid" locale's abbreviation mapped
// through the language table, overridden by the first word of "kvtlang". A registry
// failure fills errorCode (KVT7501) and still gives an id ("ENU").
KVTString getLangIdFromPlatform(const KVTString& selector, error_code_struct& errorCode,
                                KVTString unused);

// Records a failed language mapping (tag, two texts) and reports it (zrbk_LogFFDC).
void logLangIdMappingError(const KVTString& tag, const KVTString& text1, const KVTString& text2);

// The code set of programs that are not CGI programs: Windows code page 1252.
KVTString getNonCgiCodePage();

// HTTP_HOST when it is a host name or address with an optional numeric port; else
// SERVER_NAME, with ":" SERVER_PORT unless that is empty or "80". The converter is
// not used.
KVTString getKvtHostValue(Converter* unused);

// 'x' when a non-Windows browser (or the "kvtcpiso" marker) meets one of the locales
// RU_RU, PL_PL, HU_HU, EL_GR, CS_CZ; else '*'.
char getBrowserCodPDirPrefix(const KVTString& locale);

// The locale's code set (text after its last '.'); browserCodePage gets the code set
// or, for 'x' browsers, its ISO substitute.
KVTString getLocaleCodePages(const KVTString& locale, KVTString& browserCodePage);

// True for the code sets the converter getters open.
bool isKvtKnownCodeSet(const KVTString& codeSet);

Converter* getCodeToJobConverter();  // null: no conversion
Converter* getJobToCodeConverter();  // null: no conversion
Converter* getLatin1ToTargetConverter(const KVTString& target);
Converter* getTargetToLatin1Converter(const KVTString& target);
Converter* getUCS2ToTargetConverter(const KVTString& target);
Converter* getTargetToUCS2Converter(const KVTString& target);

KVTString getShowLogonValue();  // "NO"
KVTString getPlatformValue();   // "NT"
void insertLineFeeds(KVTString& text);  // leaves the text as it is

#endif  // KVT_FOUNDATION_KVT_PLATFORM_UTILS_H_
