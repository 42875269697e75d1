// TLMgrCGI: reading a template, and finding and replacing its tags, over the
// whole text (htmlText) and streaming through the page's KVTBuffer.
//
// A tag is a quoted name beginning "KVT_SUB_", bare or as the whole content of
// an HTML comment: "<!--" quote name quote "-->". A replacement covers the bare
// form from quote to quote and the comment form from "<" to ">".
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "pages/framework/measured_text.h"
#include "pages/framework/page_sections.h"
#include "pages/framework/template_pass.h"
#include "pages/framework/tl_mgr_cgi.h"

namespace {

char firstByte(const KVTString& text) {
  return text.length() > 0 ? static_cast<const char*>(text)[0] : '"';
}

// Replaces the tag whose name starts at namePos in text; gives the position just
// behind the inserted value (0 when nothing was replaced).
unsigned replaceTagAt(KVTString& text, const KVTString& quote, const KVTString& value,
                      unsigned namePos) {
  unsigned start = 0, end = 0;
  if (!TLMgrCGI::tagBounds(text, quote, namePos, start, end)) return 0;
  text.replace(value, start, end);
  return start + value.length();
}

// The bounds as tagBounds gives them, with the text's searches for the quote and
// for ">" (1-based, 0 when nowhere) made by the caller's findQuote and findGt.
template <class FindQuote, class FindGt>
bool tagBoundsBy(const KVTString& text, unsigned namePos, FindQuote findQuote, FindGt findGt,
                 unsigned& start, unsigned& end, bool* comment) {
  if (namePos < 2 || namePos > text.length() + 1) return false;
  const char* bytes = static_cast<const char*>(text);
  // The comment form starts five bytes before the name, with "<!--" before the
  // quote. A tag without that opener (a bare tag after a "-", or one too near
  // the start of the text) is bare, so no text before the tag is ever lost.
  bool isComment = namePos > 5 && std::memcmp(bytes + namePos - 6, "<!--", 4) == 0;
  start = isComment ? namePos - 5 : namePos - 1;
  unsigned open = findQuote(start);
  if (open == 0) return false;
  unsigned close = findQuote(open + 1);
  if (close == 0) close = text.length();  // no closing quote: the tag ends with the text
  end = close;
  if (close < text.length() && bytes[close] == '-') {
    unsigned gt = findGt(close + 1);
    if (gt != 0) end = gt;
  }
  if (comment != nullptr) *comment = isComment;
  return true;
}

}  // namespace

bool TLMgrCGI::tagBounds(const KVTString& text, const KVTString& quote, unsigned namePos,
                         unsigned& start, unsigned& end, bool* comment) {
  return tagBoundsBy(
      text, namePos, [&](unsigned from) { return text.indexOf(quote, from); },
      [&](unsigned from) { return text.indexOf('>', from); }, start, end, comment);
}

bool TLMgrCGI::tagBounds(const KVTString& text, std::string_view measured, const KVTString& quote,
                         unsigned namePos, unsigned& start, unsigned& end, bool* comment) {
  const std::string_view quoteBytes = viewOf(quote);
  return tagBoundsBy(
      text, namePos, [&](unsigned from) { return findFrom(measured, quoteBytes, from); },
      [&](unsigned from) { return findFrom(measured, '>', from); }, start, end, comment);
}

void TLMgrCGI::fillCharset() {
  htmlText.change(tagPrefix + "CHARSET" + quote, quote + getHtmlCharset(pageCodeSet) + quote);
}

int TLMgrCGI::readHtmlTemplate(int errorPage) {
  KVT_TRACE_FUNCTION(0x1935);
  KvtFile* file = KVTFactory::createHtmlTemplateFile(htmlFileName, codeToJob);
  int rc = 0;
  int result = 0;
  int reason = 2;
  if (file != nullptr) {
    file->setConverters(ucs2ToTarget, targetToUcs2);
    if (file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) {
      reason = 1;
      int bytesRead = 0;
      try {
        result = file->readAllFile(htmlText, bytesRead, rc);
      } catch (const KvtConversionException& e) {
        // Substitute characters may show; the page is still usable. The log names the
        // file as the pages' refusals do, with what is wrong with it when that is known.
        KvtMessage message(KvtMessageId("KVT7053"));
        KVTString name = e.namedFile();
        message.addParm(name, 255);
        message.sendMsg();
        // A template that is no UCS-2 text at all gave no page: it cannot be used.
        result = e.getReason().length() == 0 ? 1 : 0;
      }
      int closeRc = 0;
      (void)file->closeFile(closeRc);  // opened to read: a failed close loses nothing
    }
  }
  if (result == 0) {
    zrbk_FFDCTrace(0x1935, 1);
    zrbk_FFDCTraceBytes(&reason, 4);
    zrbk_FFDCTraceBytes(&rc, 4);
    if (errorPage == 1) {
      KvtMessage message(KvtMessageId("KVT7001"));
      KVTString name = file != nullptr ? file->getFileName() : htmlFileName;
      message.addParm(name, 255);
      message.addJobInfo();
      KVTFactory::deleteKvtFile(file);
      renderErrorHtml(message, KvtMessage(rc));
    }
  }
  KVTFactory::deleteKvtFile(file);
  htmlText.stripTrailing();
  if (result == 1) {
    fillCharset();
    resolvePageState();
  }
  return result;
}

bool TLMgrCGI::sectionHolds(std::string_view name) const {
  constexpr std::string_view client = "CLIENT_";
  if (name.substr(0, client.size()) == client)
    return clientType == KVTString(std::string(name.substr(client.size())).c_str());
  if (name == "ADMIN") return adminFlag == 1;
  if (name == "USER") return adminFlag != 1;
  const bool terminals = clientType == "TERMINAL" || clientType == "PRINTER";
  const bool user = isUserScope(scope);
  const bool self = user && adminFlag != 1 && updateObject == kvtUser;
  if (name == "FOR_ALL_USERS") return scope == kScopeSystem && !terminals;
  if (name == "FOR_ALL_TERMINALS") return scope == kScopeSystem && terminals;
  if (name == "FOR_USER") return user && !self;
  if (name == "FOR_SELF") return self;
  if (name == "FOR_GROUP") return scope == kScopeGroup;
  if (name == "FOR_TERMINAL") return isTerminalScope(scope);
  // An ordinary user may read more than they may save (checkUpdateObjectAccess): a
  // page they may only read offers no Save that could only be refused.
  const bool maySave = adminFlag == 1 || (user && updateObject == kvtUser);
  if (name == "MAY_SAVE") return maySave;
  if (name == "READ_ONLY") return !maySave;
  if (name == "SETTINGS_CHANGED") return settingsChangedMeanwhile;
  if (name == "SETTINGS_BUSY") return settingsBusy;
  if (name == "MAIN_MENU") return !refusesAccount;
  if (name == "REFUSED_VALUE") return holdsRefusedValue();
  if (name == "FOR_UCS2_FILE") return refusedFileIsUcs2;
  if (name == "REFUSED_SECRET")
    return holdsRefusedValue() && holdsSecret(std::string_view(static_cast<const char*>(refusedField), refusedField.length()));
  // The scope page shown again with a typed name that opened nothing: that choice.
  if (name == "TYPED_USER") return holdsRefusedValue() && refusedField == "KVT_TAG_USER";
  if (name == "TYPED_GROUP") return holdsRefusedValue() && refusedField == "KVT_TAG_GROUP";
  if (name == "REFUSED_EMPTY")
    return holdsRefusedValue() && (refusedWhy == RefusedWhy::kRowKey || refusedWhy == RefusedWhy::kNameNotTyped);
  if (name == "REFUSED_TO_OPEN")
    return holdsRefusedValue() && (refusedWhy == RefusedWhy::kTerminalName || refusedWhy == RefusedWhy::kNameNotTyped ||
                                   refusedWhy == RefusedWhy::kObjectName || refusedWhy == RefusedWhy::kUnknownObject);
  // Which control character a refused value holds.
  constexpr std::string_view control = "CONTROL_";
  if (name.substr(0, control.size()) == control) {
    if (!holdsRefusedValue() || refusedWhy != RefusedWhy::kControl) return false;
    const std::string_view which = name.substr(control.size());
    switch (refusedControl) {
      case '\t': return which == "TAB";
      case '\r': return which == "CR";
      case '\n': return which == "LF";
      case '\0': return which == "NUL";
      default: return which == "OTHER";
    }
  }
  constexpr std::string_view refused = "REFUSED_";
  if (name.substr(0, refused.size()) == refused)
    return holdsRefusedValue() && name.substr(refused.size()) == refusedWord(refusedWhy);
  return false;
}

KVTString TLMgrCGI::objectDisplayName() const {
  if (scope == kScopeSystem || scope == kScopeNone) return KVTString();
  if (isTerminalScope(scope)) {
    KVTString object(updateObject);
    object.strip();
    return object.numWords() > 0 ? object.word(1) : KVTString();
  }
  return updateObject;
}

void TLMgrCGI::resolvePageState() {
  const std::string_view text(static_cast<const char*>(htmlText), htmlText.length());
  if (text.find("KVT_SUB_WHEN_") != std::string_view::npos) {
    const std::string page = keepPageSections(
        text, std::string_view(static_cast<const char*>(quote), quote.length()),
        [this](std::string_view name) {
          constexpr std::string_view negated = "NOT_";
          if (name.substr(0, negated.size()) == negated) return !sectionHolds(name.substr(negated.size()));
          return sectionHolds(name);
        });
    htmlText = KVTString(page.data(), static_cast<unsigned>(page.size()));
  }
  fillSettingsNotices();
  fillRefusedValueNotice();
  // A page that shows a refused value again tells what posted it that nothing was saved.
  if (holdsRefusedValue()) answerWithStatus("Status: 400 Bad Request\n");
  // A save refused because its form was shown from settings changed since: a conflict
  // with that change, the current view shown in its place.
  else if (settingsChangedMeanwhile) answerWithStatus("Status: 409 Conflict\n");
  // A save held up by another writer of the settings: the same save goes through once
  // that writer is done.
  else if (settingsBusy) answerWithStatus("Status: 503 Service Unavailable\nRetry-After: 5\n");
  boundTextFields();
  // As an attribute's value (="KVT_SUB_OBJECT_NAME") the name keeps the quotes; in
  // text, bare or as a comment, the whole tag becomes the name.
  const KVTString nameTag = tagPrefix + "OBJECT_NAME" + quote;
  if (htmlText.indexOf(nameTag) == 0) return;
  const KVTString name = kvtHtmlEscape(objectDisplayName());
  htmlText.change(KVTString("=") + nameTag, KVTString("=") + quote + name + quote);
  htmlText.change(KVTString("<!--") + nameTag + "-->", name);
  htmlText.change(nameTag, name);
}

KVTString TLMgrCGI::getVariable(const int quotePos) {
  KVT_TRACE_FUNCTION(0x1936);
  if (quotePos < 1 || static_cast<unsigned>(quotePos) > htmlText.length()) return KVTString();
  unsigned from = static_cast<unsigned>(quotePos) + 1;
  unsigned close = htmlText.indexOf(quote, from);
  if (close == 0) close = htmlText.length() + 1;
  return htmlText.subString(from, close - from);
}

void TLMgrCGI::replaceVariable(const KVTString& value, const int namePos) {
  KVT_TRACE_FUNCTION(0x1937);
  if (namePos < 2) return;
  replaceTagAt(htmlText, quote, value, static_cast<unsigned>(namePos));
}

void TLMgrCGI::substituteWholeText(const TagValueFn& valueOf) {
  // (valueOf leaves htmlText alone: a refusal's error page, which reads a template of
  // its own, ends the process.)
  TemplatePass pass(htmlText, quote);
  unsigned pos = 1;
  unsigned found = 0;
  while ((found = pass.find(tagPrefix, pos)) != 0) {
    const KVTString name = pass.nameAt(found);
    if (name == "KVT_SUB_STOP") break;
    KVTString value;
    unsigned start = 0, end = 0;
    if (valueOf(name, value) == 1 && pass.bounds(found + 1, start, end, nullptr)) {
      pass.replace(start, end, value);
      pos = pass.resumeAt();
    } else {
      pos = found + 1;  // the tag stays as written
    }
  }
  const std::string& page = pass.finish();
  char* to = htmlText.assignSpace(static_cast<unsigned>(page.size()));
  if (!page.empty()) std::memcpy(to, page.data(), page.size());
}

// ---------------------------------------------------------------------------
// Streaming

namespace {

void assignName(KVTString& name, std::string_view bytes) {
  const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), '\0', bytes.size());
  const std::size_t n = nul == nullptr ? bytes.size() : static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
  char* to = name.assignSpace(static_cast<unsigned>(n));
  if (n > 0) std::memcpy(to, bytes.data(), n);
}

}  // namespace

std::string_view TLMgrCGI::variableBytes(int& start, int& end) {
  char q = firstByte(quote);
  if (buffer.charAt(static_cast<unsigned>(start)) == q) ++start;
  end = buffer.findByte(q, start);
  return buffer.view(start, end);
}

std::string_view TLMgrCGI::repVariableBytes(int& start, int& end) {
  char q = firstByte(quote);
  if (buffer.repCharAt(static_cast<unsigned>(start)) == q) ++start;
  end = buffer.repFindByte(q, start);
  return buffer.repView(start, end);
}

char* TLMgrCGI::getVariable(int& start, int& end) {
  variableBytes(start, end);
  return buffer.read(start, end);
}

char* TLMgrCGI::getRepVariable(int& start, int& end) {
  repVariableBytes(start, end);
  return buffer.repRead(start, end);
}

void TLMgrCGI::readVariable(int& start, int& end, KVTString& name) { assignName(name, variableBytes(start, end)); }

void TLMgrCGI::readRepVariable(int& start, int& end, KVTString& name) {
  assignName(name, repVariableBytes(start, end));
}

void TLMgrCGI::getVariableBounds(int pos, int& start, int& end) {
  char q = firstByte(quote);
  start = pos;
  if (buffer.charAt(static_cast<unsigned>(start)) == q) ++start;
  if (start > 5 && buffer.charAt(static_cast<unsigned>(start - 2)) == '-' &&
      buffer.charAt(static_cast<unsigned>(start - 5)) == '<') {
    start -= 5;
    end += 4;
  } else {
    start -= 1;
    end += 1;
  }
}

void TLMgrCGI::getRepVariableBounds(int pos, int& start, int& end) {
  char q = firstByte(quote);
  start = pos;
  if (buffer.repCharAt(static_cast<unsigned>(start)) == q) ++start;
  if (start > 5 && buffer.repCharAt(static_cast<unsigned>(start - 2)) == '-' &&
      buffer.repCharAt(static_cast<unsigned>(start - 5)) == '<') {
    start -= 5;
    end += 4;
  } else {
    start -= 1;
    end += 1;
  }
}

void TLMgrCGI::replaceVariable(const KVTString& value, int start, int end) {
  getVariableBounds(start, start, end);
  buffer.replace(start, end, value);
}

void TLMgrCGI::replaceVariable(const char* value, int start, int end) {
  getVariableBounds(start, start, end);
  buffer.replace(start, end, value, -1);
}

void TLMgrCGI::replaceRepVariable(const KVTString& value, int start, int end) {
  getRepVariableBounds(start, start, end);
  buffer.repReplace(start, end, value);
}

void TLMgrCGI::replaceRepVariable(const char* value, int start, int end) {
  getRepVariableBounds(start, start, end);
  buffer.repReplace(start, end, value, -1);
}
