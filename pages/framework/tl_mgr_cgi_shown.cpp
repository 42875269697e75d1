// TLMgrCGI: the fingerprint of the stored files a form was shown from, and the
// notice of a save that found them changed.
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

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

KVTString TLMgrCGI::filesFingerprint(const std::vector<KVTString>& paths,
                                     const std::vector<KVTString>& madeHere) {
  sha256_ctx context;
  sha256_init(&context);
  for (const KVTString& path : paths) {
    if (path.length() == 0) continue;
    if (std::find(madeHere.begin(), madeHere.end(), path) != madeHere.end()) {
      addMark(context, "absent;");
    } else {
      addFile(context, path);
    }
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

bool TLMgrCGI::filesChangedSinceShown(const std::vector<KVTString>& paths,
                                      const std::vector<KVTString>& madeHere) {
  const KVTString posted = formData.ValueOf(kStateField);
  if (!isDigestText(posted)) refuseField(kStateField);
  const bool changed = posted != filesFingerprint(paths, madeHere);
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
