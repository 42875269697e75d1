// TLMgrCGI: construction, output, the environment steps and the converters.
#include "pages/framework/tl_mgr_cgi.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_exports.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_ffdc.h"
#include "foundation/kvt_http_answer.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_trace.h"

namespace {

const char kTraceMarker[] = "tessel/davirizu/cgi-bin/traceOn";
const char kBrindleMarker[] = "tessel/userbase/SysDef/Quorra.ins";

// 1 when a marker file exists; a file object that cannot be made counts as absent.
int markerExists(const KVTString& path, const Converter* pathConverter) {
  KvtFile* file = KVTFactory::createSimpleFile(path, pathConverter);
  int rc = 0;
  int exists = file != nullptr && file->fileExist(rc) == 1;
  KVTFactory::deleteKvtFile(file);
  return exists;
}

}  // namespace

TLMgrCGI::TLMgrCGI() : quote("\""), quoteEntity("&quot;") {
  KVT_TRACE_FUNCTION(0x1900);
  std::memset(&errorCode, 0, sizeof errorCode);  // no stray id or text before a failure
  errorCode.reset();
  const char* current = std::setlocale(LC_ALL, nullptr);
  savedLocale = strdup(current != nullptr ? current : "C");
  codeToJob = getCodeToJobConverter();
  jobToCode = getJobToCodeConverter();
  KVTString marker(kTraceMarker);
  if (codeToJob != nullptr) {
    int rc = 0;
    zrbk_FFDCTrace(0x1900, 2);
    int result = codeToJob->Convert(quote, quote, rc);
    zrbk_FFDCTraceBytes(&result, 4);
    result = codeToJob->Convert(quoteEntity, quoteEntity, rc);
    zrbk_FFDCTraceBytes(&result, 4);
    result = codeToJob->Convert(marker, marker, rc);
    zrbk_FFDCTraceBytes(&result, 4);
  }
  hiddenPrefix = KVTString("<INPUT TYPE=") + quote + "HIDDEN" + quote + " NAME=" + quote;
  tagPrefix = quote + "KVT_SUB_";
  // Tracing stays on only while the marker exists; once off it stays off. While it is on,
  // a fatal signal's dump files show the local time.
  if (!markerExists(marker, nullptr)) {
    gIsTraceOn = 0;
  } else if (gIsTraceOn != 0) {
    zrbk_PrepareDumpTime();
  }
}

TLMgrCGI::~TLMgrCGI() {
  KVT_TRACE_FUNCTION(0x1901);
  zrbk_FFDCTrace(0x1901, 4);
  for (Converter** c : {&codeToJob, &jobToCode, &latin1ToTarget, &targetToLatin1, &ucs2ToTarget,
                        &targetToUcs2, &outputConverter, &formConverter}) {
    KVTFactory::deleteConverter(*c);
  }
  if (savedLocale != nullptr) {
    std::setlocale(LC_ALL, savedLocale);
    std::free(savedLocale);
    savedLocale = nullptr;
  }
}

void TLMgrCGI::writeString(const KVTString& text) {
  KVT_TRACE_FUNCTION(0x1933);
  // The header first, once the page writes its body (writeContentType); no body after a
  // header that did not go out.
  if (sendHeldHttpHeader() != 0) return;
  // Written by length: a NUL byte inside a posted value cannot cut the page. A failed
  // header was answered above; nothing else can fail here.
  if (outputConverter != nullptr) {
    KVTString converted(text);
    int rc = 0;
    outputConverter->Convert(converted, converted, rc);
    (void)writeAnswer(static_cast<const char*>(converted), converted.length());  // see above
  } else {
    (void)writeAnswer(static_cast<const char*>(text), text.length());  // see above
  }
}

void TLMgrCGI::writeHeader(const KVTString& header) {
  if (htmlHeaderSent != 0) return;
  KVTString bytes(header);
  if (outputConverter != nullptr) {
    int rc = 0;
    outputConverter->Convert(bytes, bytes, rc);
  }
  // A header that does not go out is answered again to whatever writes the body
  // (writeString), which then writes none.
  (void)sendHttpHeader(static_cast<const char*>(bytes), bytes.length());
}

void TLMgrCGI::writeContentType() {
  KVT_TRACE_FUNCTION(0x1934);
  if (htmlHeaderSent != 0) return;
  // Held until the body is written: a page that ends on a refusal sends it with the
  // status that fits (renderErrorHtml).
  KVTString bytes = KVTString(answerStatus != nullptr ? answerStatus : "") + kHtmlPageHeader;
  if (outputConverter != nullptr) {
    int rc = 0;
    outputConverter->Convert(bytes, bytes, rc);
  }
  holdHttpHeader(static_cast<const char*>(bytes), bytes.length());
}

void TLMgrCGI::answerWithStatus(const char* statusLine) {
  answerStatus = statusLine;
  writeContentType();
}

void TLMgrCGI::setupEnvironment() {
  KVT_TRACE_FUNCTION(0x192D);
  zrbk_FFDCTrace(0x192D, 62);
  envSet = 1;
}

void TLMgrCGI::restoreEnvironment() {
  KVT_TRACE_FUNCTION(0x192E);
  zrbk_FFDCTrace(0x192E, 64);
  zrbk_FFDCTraceBytes(&envSet, 4);
  if (envSet == 1) envSet = 0;
}

void TLMgrCGI::createFileConverters(const KVTString& localeName) {
  KVT_TRACE_FUNCTION(0x1942);
  KVTString browser;
  KVTString target = getLocaleCodePages(localeName, browser);
  pageCodeSet = browser;
  latin1ToTarget = getLatin1ToTargetConverter(target);
  targetToLatin1 = getTargetToLatin1Converter(target);
  ucs2ToTarget = getUCS2ToTargetConverter(target);
  targetToUcs2 = getTargetToUCS2Converter(target);
  findUndefinedBytes(browser, target);
  if (target != browser) {
    // A second call replaces the pair; the first pair is freed, not leaked.
    KVTFactory::deleteConverter(outputConverter);
    KVTFactory::deleteConverter(formConverter);
    outputConverter = KVTFactory::createConverter(browser, target);
    formConverter = KVTFactory::createConverter(target, browser);
    formData.ConvertValues(formConverter);
  }
}

void TLMgrCGI::findUndefinedBytes(const KVTString& browser, const KVTString& target) {
  // Every posted value arrives in the page's code page and is taken from it here: a
  // byte that code page does not define (0x81 of windows-1252) is no character, and
  // no file could hold it. Such a field is refused by its label (checkPostedValues),
  // never left to fail as a write.
  undefinedBytes.clear();
  Converter* fromPage = browser == target ? targetToUcs2 : getTargetToUCS2Converter(browser);
  if (fromPage == nullptr) return;
  const auto isText = [fromPage](const char* bytes, unsigned length) {
    KVTString text(bytes, length);
    int rc = 0;
    return fromPage->Convert(text, text, rc) != -1;
  };
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    const char* bytes = entry->value;
    const unsigned length = entry->value.length();
    bool ascii = true;
    for (unsigned i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    if (ascii || isText(bytes, length)) continue;
    // The byte to name: the first that is no character alone (none in a code page of
    // several bytes a character, where the notice names no byte).
    unsigned char named = 0;
    for (unsigned i = 0; i < length && named == 0; ++i) {
      if (static_cast<unsigned char>(bytes[i]) >= 0x80 && !isText(bytes + i, 1)) named = static_cast<unsigned char>(bytes[i]);
    }
    undefinedBytes.emplace(std::string(static_cast<const char*>(entry->name), entry->name.length()), named);
  }
  if (fromPage != targetToUcs2) KVTFactory::deleteConverter(fromPage);
}

void TLMgrCGI::deleteFileConverters() {
  KVT_TRACE_FUNCTION(0x1943);
  KVTFactory::deleteConverter(latin1ToTarget);
  KVTFactory::deleteConverter(targetToLatin1);
  KVTFactory::deleteConverter(ucs2ToTarget);
  KVTFactory::deleteConverter(targetToUcs2);
}

void TLMgrCGI::processReplText(KVTString& text, int flag) {
  KVT_TRACE_FUNCTION(0x193D);
  insertLineFeeds(text);
  text.stripLeading();
  text.stripTrailing();
  if (quote.length() == 0) return;
  unsigned pos = flag != 0 ? 1 : 2;
  while ((pos = text.indexOf(quote, pos)) != 0) {
    if (flag == 0 && pos == text.length()) break;  // the closing quote of a quoted value
    text.replace(quoteEntity, pos, pos + quote.length() - 1);
    pos += quoteEntity.length();
  }
}

void TLMgrCGI::removeLineFeeds(KVTString& text) {
  KVT_TRACE_FUNCTION(0x193F);
  unsigned pos = 1;
  while ((pos = text.indexOf('\n', pos)) != 0) text.remove(pos, 1);
}

int TLMgrCGI::showBrindle() {
  KVT_TRACE_FUNCTION(0x1946);
  if (!markerExists(KVTString(kBrindleMarker), codeToJob)) return 0;
  const char* agent = std::getenv("HTTP_USER_AGENT");
  if (agent != nullptr && std::strstr(agent, "NAV") != nullptr) return 0;
  return 1;
}
