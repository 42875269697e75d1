// KvtUcs2File: UCS-2 text behind the mark FE FF, each unit most significant byte first;
// a stored file that is rewritten keeps its own order and mark (or lack of one).
#include "foundation/kvt_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_trace.h"
#include "foundation/kvt_ucs2_file_text.h"

namespace {

std::string_view viewOf(const KVTString& s) { return {static_cast<const char*>(s), s.length()}; }

}  // namespace

const char KvtUcs2File::bomArray[2] = {'\xFE', '\xFF'};
const char KvtUcs2File::LEGAL_ORDER[2] = {'\xFE', '\xFF'};
const char KvtUcs2File::ILLEGAL_ORDER[2] = {'\xFF', '\xFE'};

KvtUcs2File::KvtUcs2File(KVTString path, Converter* pathConverter)
    : KvtFile(path, pathConverter) {
  KVT_TRACE_FUNCTION(0x4C00);
  swapNeeded = std::memcmp(bomArray, LEGAL_ORDER, 2) == 0 ? 0 : 1;
  readSwapNeeded = swapNeeded;
}

KvtUcs2File::~KvtUcs2File() {
  KVT_TRACE_FUNCTION(0x4C01);
  int rc = 0;
  closeFileAbort(rc);
}

int KvtUcs2File::getFileSize(int& size, int& rc) {
  KVT_TRACE_FUNCTION(0x4C02);
  int result = fileImpl->getFileSize(size, rc);
  if (size >= markLength) size -= markLength;
  return result;
}

int KvtUcs2File::skipMark(int& rc) {
  KVTString mark;
  int got = 0;
  readSwapNeeded = swapNeeded;
  markLength = 2;
  readAt = 0;
  notUcs2 = KVTString();
  int result = fileImpl->readFile(mark, 2, got, rc);
  if (result != 1) return result;
  readAt = got;
  if (got == 2 && std::memcmp(static_cast<const char*>(mark), LEGAL_ORDER, 2) == 0) {
    readSwapNeeded = 0;
    return 1;
  }
  if (got == 2 && std::memcmp(static_cast<const char*>(mark), ILLEGAL_ORDER, 2) == 0) {
    readSwapNeeded = 1;
    return 1;
  }
  // Nothing, or the first byte of a mark alone, holds no text.
  if (got == 0 || (got == 1 && (mark[1] == LEGAL_ORDER[0] || mark[1] == ILLEGAL_ORDER[0]))) {
    return 1;
  }
  return readWithoutMark(rc);
}

int KvtUcs2File::readWithoutMark(int& rc) {
  // The text begins at the first byte: dropping two bytes as a mark would lose its
  // first character and read every unit across two characters. Its order shows in
  // its first bytes (the whole file may be too large to read here).
  constexpr unsigned kSample = 64 * 1024;
  markLength = 0;
  int size = 0;
  KVTString bytes;
  int got = 0;
  if (!fileImpl->getFileSize(size, rc) || !fileImpl->setPosition(0, rc) ||
      !fileImpl->readFile(bytes, kSample, got, rc) || !fileImpl->setPosition(0, rc)) {
    return 0;
  }
  readAt = 0;
  const KvtUcs2Order order =
      size % 2 != 0 ? KvtUcs2Order::kNotUcs2 : kvtUcs2OrderWithoutMark(viewOf(bytes));
  switch (order) {
    case KvtUcs2Order::kBigEndian:
      readSwapNeeded = 0;
      break;
    case KvtUcs2Order::kLittleEndian:
      readSwapNeeded = 1;
      break;
    case KvtUcs2Order::kNotUcs2:
      notUcs2 = "it has no mark FE FF and its bytes are no UCS-2 text, but perhaps text in a code page";
      break;
  }
  return 1;
}

int KvtUcs2File::openFile(int mode, int& rc, int existRule, int createDirs,
                          unsigned ownerAccess, unsigned groupAccess, unsigned otherAccess,
                          KVTString owner, ownertype ownerType) {
  KVT_TRACE_FUNCTION(0x4C03);
  KVTString mark(bomArray, 2);
  int written = 0;
  markLength = 2;
  readAt = 0;
  notUcs2 = KVTString();
  writeSwapNeeded = swapNeeded;
  writeMark = mark;
  switch (mode) {
    case 1:
      if (!fileImpl->openFile(mode, rc, existRule, createDirs, ownerAccess, groupAccess,
                              otherAccess, 0, owner, ownerType)) {
        return 0;
      }
      return skipMark(rc);
    case 2:
      // A stored file that is replaced keeps its form, as a rewrite does (mode 3).
      if (existRule != 2) takeStoredForm();
      if (!fileImpl->openFile(mode, rc, existRule, createDirs, ownerAccess, groupAccess,
                              otherAccess, 0, owner, ownerType)) {
        return 0;
      }
      if (writeMark.length() == 0) return 1;
      mark = writeMark;
      return fileImpl->writeFile(mark, written, rc);
    case 3: {
      int existRc = 0;
      const int existed = fileExist(existRc);
      if (existRc != 0) {
        rc = existRc;
        return 0;
      }
      if (!fileImpl->openFile(mode, rc, existRule, createDirs, ownerAccess, groupAccess,
                              otherAccess, 0, owner, ownerType)) {
        return 0;
      }
      if (existed == 1 && !skipMark(rc)) return 0;
      // A stored file is rewritten in its own form: its order, with its mark or without
      // one. A new file, and one whose bytes are no UCS-2 text, get the files' form.
      if (existed == 1 && notUcs2.length() == 0) {
        writeSwapNeeded = readSwapNeeded;
        writeMark = markLength == 0 ? KVTString()
                                    : KVTString(readSwapNeeded == 1 ? ILLEGAL_ORDER : LEGAL_ORDER, 2);
      }
      if (writeMark.length() == 0) return 1;
      mark = writeMark;
      return fileImpl->writeFile(mark, written, rc);
    }
    default:
      KvtFileImpl::forgetLastFailure();  // refused here: no system call failed
      rc = kFileErrInvalid;
      return 0;
  }
}

void KvtUcs2File::takeStoredForm() {
  int rc = 0;
  if (fileImpl->fileExist(rc) != 1) return;
  KVTString path = fileImpl->getFileName();
  KvtFileImpl* probe = KVTFactory::createFileImpl(path);
  if (probe == nullptr) return;
  constexpr unsigned kSample = 64 * 1024;
  KVTString bytes;
  int got = 0;
  int size = 0;
  if (probe->openFile(1, rc, 0, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE) &&
      probe->getFileSize(size, rc) && probe->readFile(bytes, kSample, got, rc) && got >= 2) {
    const std::string_view view = viewOf(bytes);
    if (std::memcmp(view.data(), LEGAL_ORDER, 2) == 0 || std::memcmp(view.data(), ILLEGAL_ORDER, 2) == 0) {
      writeMark = KVTString(view.data(), 2);
      writeSwapNeeded = std::memcmp(view.data(), LEGAL_ORDER, 2) == 0 ? 0 : 1;
    } else if (size % 2 == 0) {
      const KvtUcs2Order order = kvtUcs2OrderWithoutMark(view);
      if (order != KvtUcs2Order::kNotUcs2) {
        writeMark = KVTString();
        writeSwapNeeded = order == KvtUcs2Order::kLittleEndian ? 1 : 0;
      }
    }
  }
  int closeRc = 0;
  (void)probe->closeFile(closeRc);  // opened to read: a failed close loses nothing
  KVTFactory::deleteFileImpl(probe);
  KvtFileImpl::forgetLastFailure();  // the form is a wish: the open reports what fails
}

int KvtUcs2File::closeFile(int& rc) {
  KVT_TRACE_FUNCTION(0x4C04);
  return fileImpl->closeFile(rc);
}

int KvtUcs2File::closeFileAbort(int& rc) {
  KVT_TRACE_FUNCTION(0x4C05);
  return fileImpl->closeFileAbort(rc);
}

int KvtUcs2File::readSwapped(KVTString& text, unsigned count, int& bytesRead, int& rc) {
  if (!fileImpl->readFile(text, count, bytesRead, rc)) return 0;
  if (notUcs2.length() != 0) throw KvtConversionException(getFileName(), notUcs2);
  const long firstByte = readAt;
  readAt += bytesRead;
  if (readSwapNeeded == 1) swapBytes(text);
  if (readConverter == nullptr) return 1;
  // A converter given broken units fails with nothing but an error number; the file's
  // editor needs to know what and where.
  const std::string fault = kvtUcs2TextFault(viewOf(text), firstByte);
  if (!fault.empty()) throw KvtConversionException(getFileName(), KVTString(fault.c_str()));
  if (convertRead(text, rc)) return 1;
  if (rc == EILSEQ || rc == EINVAL) {  // the text, not the converter: the units are as read
    const std::string why = kvtUcs2ConversionFault(viewOf(text), firstByte);
    throw KvtConversionException(getFileName(), KVTString(why.c_str()));
  }
  return 0;
}

int KvtUcs2File::readAllFile(KVTString& text, int& bytesRead, int& rc) {
  KVT_TRACE_FUNCTION(0x4C06);
  int size = 0;
  if (fileImpl->holdsStoredFile() || fileExist(rc) == 1) {
    if (!getFileSize(size, rc) || !setPosition(0, rc)) return 0;
  }
  return readSwapped(text, static_cast<unsigned>(size), bytesRead, rc);
}

int KvtUcs2File::readFile(KVTString& text, unsigned count, int& bytesRead, int& rc) {
  KVT_TRACE_FUNCTION(0x4C07);
  return readSwapped(text, count, bytesRead, rc);
}

int KvtUcs2File::writeFile(KVTString& text, int& written, int& rc) {
  KVT_TRACE_FUNCTION(0x4C08);
  rc = 0;
  if (!convertWrite(text, rc)) return 0;
  if (writeSwapNeeded == 1) swapBytes(text);
  return fileImpl->writeFile(text, written, rc);
}

int KvtUcs2File::clearFile(int& rc) {
  KVT_TRACE_FUNCTION(0x4C09);
  if (!fileImpl->clearFile(rc)) return 0;
  if (writeMark.length() == 0) return 1;
  KVTString mark(writeMark);
  int written = 0;
  return fileImpl->writeFile(mark, written, rc);
}

int KvtUcs2File::setPosition(int position, int& rc) {
  KVT_TRACE_FUNCTION(0x4C0A);
  readAt = static_cast<long>(position) + markLength;
  return fileImpl->setPosition(position + markLength, rc);
}

void KvtUcs2File::swapBytes(KVTString& text) {
  KVT_TRACE_FUNCTION(0x4C0C);
  const unsigned units = text.length() / 2;
  for (unsigned u = 0; u < units; ++u) {
    const unsigned pos = 2 * u + 1;
    char first = text[pos];
    text[pos] = text[pos + 1];
    text[pos + 1] = first;
  }
}
