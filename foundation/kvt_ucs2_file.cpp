// KvtUcs2File: UCS-2 text behind the mark FE FF, each unit most significant byte first.
#include "foundation/kvt_file.h"

#include <cstring>

#include "foundation/kvt_trace.h"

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
  if (size >= 2) size -= 2;
  return result;
}

int KvtUcs2File::skipMark(int& rc) {
  KVTString mark;
  int got = 0;
  int result = fileImpl->readFile(mark, 2, got, rc);
  readSwapNeeded = swapNeeded;
  if (result == 1 && got == 2) {
    if (std::memcmp(static_cast<const char*>(mark), LEGAL_ORDER, 2) == 0) {
      readSwapNeeded = 0;
    } else if (std::memcmp(static_cast<const char*>(mark), ILLEGAL_ORDER, 2) == 0) {
      readSwapNeeded = 1;
    }
  }
  return result;
}

int KvtUcs2File::openFile(int mode, int& rc, int existRule, int createDirs,
                          unsigned ownerAccess, unsigned groupAccess, unsigned otherAccess,
                          KVTString owner, ownertype ownerType) {
  KVT_TRACE_FUNCTION(0x4C03);
  KVTString mark(bomArray, 2);
  int written = 0;
  switch (mode) {
    case 1:
      if (!fileImpl->openFile(mode, rc, existRule, createDirs, ownerAccess, groupAccess,
                              otherAccess, 0, owner, ownerType)) {
        return 0;
      }
      return skipMark(rc);
    case 2:
      if (!fileImpl->openFile(mode, rc, existRule, createDirs, ownerAccess, groupAccess,
                              otherAccess, 0, owner, ownerType)) {
        return 0;
      }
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
      if (!fileImpl->writeFile(mark, written, rc)) return 0;
      return existed == 1 ? skipMark(rc) : 1;
    }
    default:
      KvtFileImpl::forgetLastFailure();  // refused here: no system call failed
      rc = kFileErrInvalid;
      return 0;
  }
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
  if (readSwapNeeded == 1) swapBytes(text);
  return convertRead(text, rc);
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
  if (swapNeeded == 1) swapBytes(text);
  return fileImpl->writeFile(text, written, rc);
}

int KvtUcs2File::clearFile(int& rc) {
  KVT_TRACE_FUNCTION(0x4C09);
  if (!fileImpl->clearFile(rc)) return 0;
  KVTString mark(bomArray, 2);
  int written = 0;
  return fileImpl->writeFile(mark, written, rc);
}

int KvtUcs2File::setPosition(int position, int& rc) {
  KVT_TRACE_FUNCTION(0x4C0A);
  return fileImpl->setPosition(position + 2, rc);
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
