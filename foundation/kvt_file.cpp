// KvtFile: the facade shared by both kinds of file object (see kvt_file.h).
#include "foundation/kvt_file.h"

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_trace.h"

namespace {

// True when text ends with the bytes of tail.
bool endsWith(const KVTString& text, const KVTString& tail) {
  // KVTString counts from 1, so the last n bytes of text start at length - n + 1. For "dir/" and
  // "/", the one comparison is text[4] with tail[1].
  const unsigned n = tail.length();
  // An empty tail never matches, so a separator that converts to nothing removes nothing.
  if (n == 0 || text.length() < n) return false;
  for (unsigned i = 1; i <= n; ++i) {
    if (text[text.length() - n + i] != tail[i]) return false;
  }
  return true;
}

}  // namespace

KvtFile::KvtFile(KVTString& path, Converter* pathConverter) {
  KVT_TRACE_FUNCTION(0x4500);
  KVTString slash("/");
  KVTString backslash("\\");
  if (pathConverter != nullptr) {
    // Separators are compared in the job's code page, like the path itself.
    int rc = 0;
    // Converts in place through the reference, so the caller's own string changes too.
    pathConverter->Convert(path, path, rc);
    pathConverter->Convert(slash, slash, rc);
    pathConverter->Convert(backslash, backslash, rc);
  }
  KVTString copy(path);
  // Leaves a lone "/" whole; trimming it would make the path empty.
  if (copy.length() > 1) {
    if (endsWith(copy, slash)) {
      // Uses the converted separator's length, which need not be one byte.
      copy.remove(copy.length() - slash.length() + 1, slash.length());
    } else if (endsWith(copy, backslash)) {
      copy.remove(copy.length() - backslash.length() + 1, backslash.length());
    }
  }
  fileImpl = KVTFactory::createFileImpl(copy);
}

KvtFile::~KvtFile() {
  KVT_TRACE_FUNCTION(0x4501);
  KVTFactory::deleteFileImpl(fileImpl);
}

KVTString KvtFile::getFileName() const {
  KVT_TRACE_FUNCTION(0x4502);
  return fileImpl->getFileName();
}

void KvtFile::setConverters(Converter* read, Converter* write) {
  KVT_TRACE_FUNCTION(0x4503);
  readConverter = read;
  writeConverter = write;
}

int KvtFile::returnTempFileContents(KVTString& text, int& bytesRead, int& rc) {
  KVT_TRACE_FUNCTION(0x4504);
  // Gives the bytes as written, with no converter applied, and an empty text with result 1 when
  // nothing is open for writing.
  return fileImpl->returnTempFileContents(text, bytesRead, rc);
}

int KvtFile::fileExist(int& rc) {
  KVT_TRACE_FUNCTION(0x4505);
  // Also 1 when a link or other refused entry stands on the path; rc is then non-zero, so test
  // both.
  return fileImpl->fileExist(rc);
}

int KvtFile::deleteFile(int& rc) {
  KVT_TRACE_FUNCTION(0x4506);
  return fileImpl->deleteFile(rc);
}

int KvtFile::getAuthorities(unsigned& ownerAccess, unsigned& groupAccess, unsigned& otherAccess,
                            int& rc) {
  KVT_TRACE_FUNCTION(0x4507);
  return fileImpl->getAuthorities(ownerAccess, groupAccess, otherAccess, rc);
}

int KvtFile::isDirectory(int& rc) {
  KVT_TRACE_FUNCTION(0x4508);
  // 0 means either a plain file or a failed lookup; only rc tells them apart.
  return fileImpl->isDirectory(rc);
}

int KvtFile::convertRead(KVTString& text, int& rc) {
  if (readConverter == nullptr) return 1;
  int convRc = 0;
  int result = readConverter->Convert(text, text, convRc);
  if (result == -1) {
    // Otherwise systemReasonOf could pair this rc with an older system error of the same number.
    KvtFileImpl::forgetLastFailure();  // the converter's failure: the system gave none
    rc = convRc;
    return 0;
  }
  if (result == -2) throw KvtConversionException(getFileName());
  return 1;
}

int KvtFile::convertWrite(KVTString& text, int& rc) {
  if (writeConverter == nullptr) return 1;
  // Kept apart so that rc changes only on -1.
  int convRc = 0;
  if (writeConverter->Convert(text, text, convRc) == -1) {
    KvtFileImpl::forgetLastFailure();  // the converter's failure: the system gave none
    rc = convRc;
    return 0;
  }
  return 1;
}
