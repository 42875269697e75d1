// TLMgrCGI: the fingerprint of what a form was shown from, and the notice of a save
// that found it changed.
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_exports.h"
#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "ntshim/tree_access.h"
#include "pages/framework/tl_mgr_cgi.h"

namespace {

const char kStateField[] = "KVT_TAG_FILESTATE";
constexpr unsigned kDigestHex = 2 * SHA256_DIGEST_SIZE;

void addMark(sha256_ctx& context, const std::string& mark) {
  sha256_update(&context, mark.size(), reinterpret_cast<const std::uint8_t*>(mark.data()));
}

// Adds a file's bytes, or a mark of its absence, to the digest. A file that exists
// but cannot be read adds its error, so that it never matches a file that was read.
void addFile(sha256_ctx& context, const KVTString& path) {
  const KVTString osName = KvtFileImpl::osPath(path);
  const std::string name(static_cast<const char*>(osName), osName.length());
  // Opened as the file layer opens a stored file, through the door and without
  // waiting: a link, a FIFO or a device at the name or on the way is neither followed
  // nor opened. Only a regular file has bytes to compare.
  tree_access::Refusal refusal;
  tree_access::Fd opened = tree_access::openStoredFile(name, O_RDONLY, refusal);
  if (!opened.valid()) {
    addMark(context, refusal.error == ENOENT ? "absent;"
                     : tree_access::isRefused(refusal.error) || refusal.error == EISDIR
                         ? "not a file;"
                         : "unreadable " + std::to_string(refusal.error) + ";");
    return;
  }
  const int fd = opened.get();
  // Each file's bytes are framed by their count, so no two lists of files give the
  // same stream.
  sha256_ctx file;
  sha256_init(&file);
  std::uint64_t total = 0;
  std::uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) total = ~std::uint64_t{0};
      break;
    }
    sha256_update(&file, static_cast<size_t>(n), chunk);
    total += static_cast<std::uint64_t>(n);
  }
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&file, sizeof digest, digest);
  addMark(context, "file " + std::to_string(total) + ";");
  sha256_update(&context, sizeof digest, digest);
}

bool isDigestText(const KVTString& text) {
  if (text.length() != kDigestHex) return false;
  const char* bytes = static_cast<const char*>(text);
  for (unsigned i = 0; i < kDigestHex; ++i) {
    const char c = bytes[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

KVTString TLMgrCGI::shownFingerprint(const std::vector<KVTString>& shownTexts,
                                     const std::vector<KVTString>& wholeFiles) {
  sha256_ctx context;
  sha256_init(&context);
  for (const KVTString& text : shownTexts) {
    addMark(context, "shown " + std::to_string(text.length()) + ";");
    sha256_update(&context, text.length(), reinterpret_cast<const std::uint8_t*>(static_cast<const char*>(text)));
  }
  for (const KVTString& path : wholeFiles) {
    if (path.length() != 0) addFile(context, path);
  }
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return KVTString(text.c_str());
}

void TLMgrCGI::keepPostedFilesState() {
  const KVTString posted = formData.ValueOf(kStateField);
  if (isDigestText(posted)) filesState = posted;
}

void TLMgrCGI::appendFilesState() {
  if (filesState.length() != 0) appendHiddenString(kStateField, filesState);
}

bool TLMgrCGI::refuseStaleForm(const KVTString& now) {
  const KVTString posted = formData.ValueOf(kStateField);
  if (!isDigestText(posted)) refuseField(kStateField);
  const bool changed = posted != now;
  zrbk_FFDCTrace(0x1949, 1);
  zrbk_FFDCTraceBytes(&changed, sizeof changed);
  if (changed) settingsChangedMeanwhile = true;
  return changed;
}

void TLMgrCGI::fillSettingsChangedNotice() {
  const KVTString tag = tagPrefix + "SETTINGS_CHANGED_TEXT" + quote;
  if (htmlText.indexOf(tag) == 0) return;
  KVTString first, second;
  KVTString text;
  if (getMessage("KVT7058", nullptr, 0, first, second) == 0) {
    first.stripTrailing();
    second.stripTrailing();
    text = first;
    if (second.length() != 0) text += KVTString(" ") + second;
  }
  const KVTString shown = kvtHtmlEscape(text);
  htmlText.change(KVTString("<!--") + tag + "-->", shown);
  htmlText.change(tag, shown);
}

void TLMgrCGI::noteRefusedValue(const KVTString& field, const KVTString& typed, RefusedWhy why) {
  if (holdsRefusedValue()) return;
  zrbk_FFDCTrace(0x1949, 2);
  zrbk_FFDCTraceText(static_cast<const char*>(field));
  refusedField = field;
  refusedTyped = typed;
  refusedWhy = why;
}

void TLMgrCGI::noteRefusedCharacter(const KVTString& field, const KVTString& typed,
                                    unsigned long character, const KVTString& file, bool ucs2File) {
  if (holdsRefusedValue()) return;
  noteRefusedValue(field, typed, RefusedWhy::kCharacter);
  refusedCharacter = character;
  refusedFile = file;
  refusedFileIsUcs2 = ucs2File;
}

void TLMgrCGI::passRefusalTo(TLMgrCGI& view) const {
  view.refusedField = refusedField;
  view.refusedTyped = refusedTyped;
  view.refusedWhy = refusedWhy;
  view.refusedCharacter = refusedCharacter;
  view.refusedFile = refusedFile;
  view.refusedFileIsUcs2 = refusedFileIsUcs2;
}

const char* TLMgrCGI::refusedWord(RefusedWhy why) {
  switch (why) {
    case RefusedWhy::kCharacter: return "CHARACTER";
    case RefusedWhy::kControl: return "CONTROL";
    case RefusedWhy::kNumber: return "NUMBER";
    case RefusedWhy::kChoice: return "CHOICE";
    case RefusedWhy::kJavaSize: return "JAVA_SIZE";
    case RefusedWhy::kJavaProperty: return "JAVA_PROPERTY";
    case RefusedWhy::kTerminalName: return "TERMINAL_NAME";
    case RefusedWhy::kPasswordLength: return "PASSWORD_LENGTH";
    case RefusedWhy::kBootFile: return "BOOT_FILE";
    case RefusedWhy::kRowKey: return "ROW_KEY";
  }
  return "";
}

namespace {

// The text of the label the page gives the control named field, as page text;
// empty when it has none, or one holding markup.
KVTString labelOf(const KVTString& page, const KVTString& field) {
  const std::string_view text(static_cast<const char*>(page), page.length());
  const std::string named = "name=\"" + std::string(static_cast<const char*>(field), field.length()) + "\"";
  std::size_t at = text.find(named);
  if (at == std::string_view::npos) {
    // Upper-case attribute names, as some templates write them.
    std::string upper = named;
    for (std::size_t i = 0; i < 4; ++i) upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    at = text.find(upper);
  }
  const std::size_t open = at == std::string_view::npos ? at : text.rfind('<', at);
  const std::size_t close = text.find('>', at == std::string_view::npos ? 0 : at);
  if (open == std::string_view::npos || close == std::string_view::npos) return KVTString();
  const std::string_view tag = text.substr(open, close - open);
  const std::size_t id = tag.find(" id=\"");
  if (id == std::string_view::npos) return KVTString();
  const std::size_t idEnd = tag.find('"', id + 5);
  if (idEnd == std::string_view::npos) return KVTString();
  const std::string label = "<label for=\"" + std::string(tag.substr(id + 5, idEnd - id - 5)) + "\">";
  const std::size_t start = text.find(label);
  if (start == std::string_view::npos) return KVTString();
  const std::size_t end = text.find("</label>", start + label.size());
  if (end == std::string_view::npos) return KVTString();
  const std::string_view words = text.substr(start + label.size(), end - start - label.size());
  if (words.empty() || words.find('<') != std::string_view::npos) return KVTString();
  return KVTString(words.data(), static_cast<unsigned>(words.size()));
}

// Puts shown (page text) in place of every form of the tag in text.
void fillTag(KVTString& text, const KVTString& tag, const KVTString& shown, const KVTString& quote) {
  // As an attribute's value the text keeps its quotes.
  text.change(KVTString("=") + tag, KVTString("=") + quote + shown + quote);
  text.change(KVTString("<!--") + tag + "-->", shown);
  text.change(tag, shown);
}

}  // namespace

void TLMgrCGI::fillRefusedValueNotice() {
  const KVTString fieldTag = tagPrefix + "REFUSED_VALUE_";
  if (htmlText.indexOf(fieldTag) == 0) return;
  KVTString label = labelOf(htmlText, refusedField);
  if (label.length() == 0) label = kvtHtmlEscape(refusedField);
  // What was typed, a character the page's code page lacks shown as the character.
  const KVTString typed = kvtHtmlEscapeKeepingReferences(refusedTyped, ucs2ToTarget);
  fillTag(htmlText, fieldTag + "FIELD" + quote, label, quote);
  fillTag(htmlText, fieldTag + "TYPED" + quote, typed, quote);
  fillTag(htmlText, fieldTag + "CHARACTER" + quote,
          refusedCharacter != 0 ? kvtShownCharacter(refusedCharacter) : KVTString(), quote);
  fillTag(htmlText, fieldTag + "FILE" + quote, kvtHtmlEscape(refusedFile), quote);
}
