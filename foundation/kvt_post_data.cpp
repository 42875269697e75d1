// Reading and decoding the posted form.
#include "foundation/kvt_post_data.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_platform_string.h"
#include "foundation/kvt_trace.h"
#include "ntshim/escapes/hex_text.h"
#include "ntshim/reading/descriptor_read.h"

namespace {

std::string bytesOf(const KVTString& s) {
  return std::string(static_cast<const char*>(s), s.length());
}

KVTString fromBytes(const std::string& s) {
  return KVTString(s.data(), static_cast<unsigned>(s.size()));
}

void plusToBlank(std::string& s) {
  for (char& c : s)
    if (c == '+') c = ' ';
}

bool isDbcsLocale(const std::string& part) {
  return part == "JA_JP" || part == "KO_KR" || part == "ZH_TW" || part == "ZH_CN";
}

// KVT7042 with the locale and the job information.
void logLocaleNotSet(const std::string& locale) {
  KvtMessage message(KvtMessageId("KVT7042"));
  KVTString value = fromBytes(locale);
  message.addParm(value, 255);
  message.addJobInfo();
  message.sendMsg();
}

}  // namespace

POSTentry::POSTentry(const KVTString& n, const KVTString& v) : name(n), value(v) {}

POSTentry::POSTentry(const char* n, const char* v) : name(n), value(v) {}

POSTentry::~POSTentry() = default;

int POSTentry::keyMatched(const KVTString& key) const {
  return std::strcmp(static_cast<const char*>(key), static_cast<const char*>(name)) == 0 ? 1 : 0;
}

CPOSTDataBase::CPOSTDataBase()
    : received(0), escapeConverter(nullptr), valueConverter(nullptr) {
  KVT_TRACE_FUNCTION(0x2700);
}

CPOSTDataBase::~CPOSTDataBase() { KVT_TRACE_FUNCTION(0x2701); }

int CPOSTDataBase::GetPOSTData() {
  KVT_TRACE_FUNCTION(0x2702);
  received = 1;
  const char* method = std::getenv("REQUEST_METHOD");
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    received = 0;
    return 0;
  }
  KVTString raw;
  int result = ReadPOSTIn(raw);
  if (raw.length() == 0) return result;
  const int rc = SetConverter(escapeConverter);
  if (rc != 0) return rc;
  rawText = raw;
  raw += "&";
  Internationalize(raw);

  const std::string body = bytesOf(raw);
  // Entries by name, so that a large form costs no more than its length.
  std::unordered_map<std::string, POSTentry*> byName;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t amp = body.find('&', start);
    if (amp == std::string::npos) amp = body.size();
    const std::string field = body.substr(start, amp - start);
    start = amp + 1;
    if (field.empty()) continue;  // "&&": nothing posted here

    // The name ends at the field's own "=" (a field without one is all name).
    const std::size_t eq = field.find('=');
    std::string rawName = field.substr(0, eq);
    plusToBlank(rawName);
    // Names are decoded as values are: a client may escape any byte of a name
    // ("KVT_SUB_ENV%2ANAME_1"), and the page looks it up by the decoded name.
    KVTString decodedName = fromBytes(rawName);
    ConvertEscapeChars(decodedName);
    const std::string name = bytesOf(decodedName);
    KVTString value;
    if (eq != std::string::npos && eq + 1 < field.size()) {
      std::string v = field.substr(eq + 1);
      plusToBlank(v);  // before the escapes, so "%2B" stays a "+"
      value = fromBytes(v);
      ConvertEscapeChars(value);
    }

    // Names match as C strings, as keyMatched compares them.
    const std::string cName = name.substr(0, name.find('\0'));
    if (auto found = byName.find(cName); found != byName.end()) {
      found->second->value += ",";
      found->second->value += value;
    } else {
      if (valueConverter != nullptr) valueConverter->Convert(value, value, result);
      auto* entry = new POSTentry(fromBytes(name), value);
      entries.add(entry);
      byName.emplace(cName, entry);
    }
  }
  KVTFactory::deleteConverter(escapeConverter);
  return result;
}

KVTString CPOSTDataBase::ValueOf(const KVTString& name) const {
  KVT_TRACE_FUNCTION(0x2703);
  KVTElementCursor cursor(entries);
  if (entries.locateElementWithKey(name, cursor))
    return static_cast<POSTentry*>(entries.elementAt(cursor))->value;
  return KVTString();
}

void CPOSTDataBase::ConvertValues(Converter* c) {
  KVT_TRACE_FUNCTION(0x2704);
  valueConverter = c;
  if (c == nullptr) return;
  KVTElementCursor cursor(entries);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    auto* entry = static_cast<POSTentry*>(entries.elementAt(cursor));
    int rc = 0;
    c->Convert(entry->value, entry->value, rc);
  }
}

KVTString CPOSTDataBase::DumpNameValues() const {
  KVT_TRACE_FUNCTION(0x2705);
  KVTString out;
  KVTElementCursor cursor(entries);
  int number = 0;
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    const auto* entry = static_cast<POSTentry*>(entries.elementAt(cursor));
    out += "Element ";
    out += KVTString(++number);
    out += "<br>\nName = ";
    out += entry->name;
    out += "<br>\nvalue = ";
    out += entry->value;
    out += "<br>\n<br>\n";
  }
  return out;
}

KVTString CPOSTDataBase::DumpRawData() const {
  KVT_TRACE_FUNCTION(0x2706);
  KVTString out("Raw input data received via post is:<br>\n");
  out += rawText;
  out += "<br>\n<br>\n";
  return out;
}

void CPOSTDataBase::ConvertEscapeChars(KVTString& text) {
  KVT_TRACE_FUNCTION(0x2707);
  const std::string in = bytesOf(text);
  KVTString out;
  std::size_t i = 0;
  while (i < in.size()) {
    // A "%" without two hexadecimal digits behind it is an ordinary byte.
    if (in[i] != '%' || i + 2 >= in.size() || ntshim::hexPairValue(in[i + 1], in[i + 2]) < 0) {
      out += in[i];
      ++i;
      continue;
    }
    KVTString code(static_cast<char>(ConvertHexToDecimal(in[i + 1]) * 16 +
                                     ConvertHexToDecimal(in[i + 2])));
    if (escapeConverter != nullptr) {
      int rc = 0;
      escapeConverter->Convert(code, code, rc);
    }
    out += code;
    i += 3;
  }
  text = out;
}

int CPOSTDataBase::ConvertHexToDecimal(char c) const {
  KVT_TRACE_FUNCTION(0x2708);
  return ntshim::hexDigitValue(c);
}

void CPOSTDataBase::Internationalize(KVTString& body) {
  KVT_TRACE_FUNCTION(0x2709);
  const std::string text = bytesOf(body);
  const std::size_t tag = text.find("KVT_TAG_LOCALE");
  if (tag == std::string::npos) return;
  const std::size_t eq = text.find('=', tag);
  if (eq == std::string::npos) return;
  const std::size_t amp = text.find('&', eq + 1);
  if (amp == std::string::npos) return;
  std::string raw = text.substr(eq + 1, amp - eq - 1);
  plusToBlank(raw);
  KVTString decoded = fromBytes(raw);
  ConvertEscapeChars(decoded);
  std::string locale = bytesOf(decoded);

  const std::size_t u = locale.find('_');
  if (u == std::string::npos) return;
  std::string part;
  if (u >= 2) part = locale.substr(u - 2, 5);
  if (!part.empty() && locale == part) {
    int rc = 0;
    locale = bytesOf(KVTLang::getLocaleStringFromLangCountry(fromBytes(part), rc));
  }
  // Only the language table's own locale strings go to setlocale, by the name of their
  // folder. The pages need the character set alone (character lengths, case, the code
  // set's name); loading every other category would cost each request a dozen files.
  if (KVTLang::isTableLocale(fromBytes(locale)) &&
      std::setlocale(LC_CTYPE, KVTLang::localeFolder(fromBytes(locale)).c_str()) != nullptr) {
    if (isDbcsLocale(part) && !KvtPlatformString::isDBCSMode()) KvtPlatformString::setDBCSMode(1);
    return;
  }
  logLocaleNotSet(locale);
}

int CPOSTData::ReadPOSTIn(KVTString& raw) {
  KVT_TRACE_FUNCTION(0x4700);
  raw = KVTString();
  const char* lengthText = std::getenv("CONTENT_LENGTH");
  long n = 0;
  if (lengthText != nullptr && *lengthText != '\0') {
    // Digits only; a sign, blanks or anything else is refused, as is a body larger
    // than any form of the system.
    for (const char* p = lengthText; *p != '\0'; ++p)
      if (!std::isdigit(static_cast<unsigned char>(*p))) return EINVAL;
    if (std::strlen(lengthText) > 9) return EFBIG;
    n = std::strtol(lengthText, nullptr, 10);
    if (n > kMaxContentLength) return EFBIG;
  }
  if (n == 0) return 0;
  std::string buffer(static_cast<std::size_t>(n), '\0');
  std::size_t got = 0;
  if (const int error = ntshim::readInto(STDIN_FILENO, buffer.data(), buffer.size(), got); error != 0) return error;
  buffer.resize(got);  // a body that ends sooner: what was read is used
  // The text ends at an embedded NUL, as the body has always been read as a C string.
  buffer.resize(std::strlen(buffer.c_str()));
  raw = fromBytes(buffer);
  raw.stripTrailing();
  return 0;
}

int CPOSTData::SetConverter(Converter*& converter) {
  KVT_TRACE_FUNCTION(0x4701);
  converter = nullptr;
  return 0;
}
