// KvtSimpleFile: text stored as the bytes of a code page, nothing added.
#include <cerrno>
#include <string>

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_trace.h"

namespace {

// The first line (counted from 1) of text that the converter does not take, or 0.
unsigned firstUnconvertedLine(const KVTString& text, Converter* converter) {
  const char* bytes = static_cast<const char*>(text);
  unsigned line = 1;
  for (unsigned start = 0; start < text.length(); ++line) {
    unsigned end = start;
    while (end < text.length() && bytes[end] != '\n') ++end;
    // The piece is a copy, so converting it in place leaves text as it was.
    KVTString piece(bytes + start, end - start);
    int rc = 0;
    if (converter->Convert(piece, piece, rc) == -1) return line;
    start = end + 1;
  }
  return 0;
}

}  // namespace

// Gives 1 when text is converted and 0, with rc for the caller, when the failure is not about the
// bytes; bytes that do not fit the code page end in an exception instead.
int KvtSimpleFile::convertText(KVTString& text, int& rc) {
  if (convertRead(text, rc)) return 1;
  // Bytes that are no text of the file's code page (a file saved in another one): the
  // text is at fault, not the file's access, and its editor needs to know where.
  if (rc == EILSEQ || rc == EINVAL) {
    std::string why = "bytes that are no text of the code page the file is read in";
    // A 0 here means that every line converted by itself; the message then names no line.
    if (const unsigned line = firstUnconvertedLine(text, readConverter)) {
      why += ", on line " + std::to_string(line);
    }
    throw KvtConversionException(getFileName(), KVTString(why.c_str()));
  }
  return 0;
}

KvtSimpleFile::KvtSimpleFile(KVTString path, Converter* pathConverter)
    : KvtFile(path, pathConverter) {
  KVT_TRACE_FUNCTION(0x4B00);
}

KvtSimpleFile::~KvtSimpleFile() {
  KVT_TRACE_FUNCTION(0x4B01);
  int rc = 0;
  // Uses the abort close rather than the normal one, and drops rc because a destructor has nobody
  // to hand it to.
  closeFileAbort(rc);
}

int KvtSimpleFile::getFileSize(int& size, int& rc) {
  KVT_TRACE_FUNCTION(0x4B02);
  return fileImpl->getFileSize(size, rc);
}

int KvtSimpleFile::openFile(int mode, int& rc, int existRule, int createDirs,
                            unsigned ownerAccess, unsigned groupAccess, unsigned otherAccess,
                            KVTString owner, ownertype ownerType) {
  KVT_TRACE_FUNCTION(0x4B03);
  return fileImpl->openFile(mode, rc, existRule, createDirs, ownerAccess, groupAccess,
                            otherAccess, 0, owner, ownerType);
}

int KvtSimpleFile::closeFile(int& rc) {
  KVT_TRACE_FUNCTION(0x4B04);
  return fileImpl->closeFile(rc);
}

int KvtSimpleFile::closeFileAbort(int& rc) {
  KVT_TRACE_FUNCTION(0x4B05);
  return fileImpl->closeFileAbort(rc);
}

int KvtSimpleFile::readAllFile(KVTString& text, int& bytesRead, int& rc) {
  KVT_TRACE_FUNCTION(0x4B06);
  int size = 0;
  if (fileImpl->holdsStoredFile() || fileExist(rc) == 1) {
    // The position is set back to 0 so that the whole file is read wherever earlier reads stopped.
    // When there is no file, size stays 0 and the read below decides the outcome.
    if (!getFileSize(size, rc) || !setPosition(0, rc)) return 0;
  }
  if (!fileImpl->readFile(text, static_cast<unsigned>(size), bytesRead, rc)) return 0;
  return convertText(text, rc);
}

// count is in bytes of the file, before conversion, so text can come back with a length other than
// bytesRead.
int KvtSimpleFile::readFile(KVTString& text, unsigned count, int& bytesRead, int& rc) {
  KVT_TRACE_FUNCTION(0x4B07);
  if (!fileImpl->readFile(text, count, bytesRead, rc)) return 0;
  return convertText(text, rc);
}

int KvtSimpleFile::writeFile(KVTString& text, int& written, int& rc) {
  KVT_TRACE_FUNCTION(0x4B08);
  rc = 0;
  // The conversion works on the caller's own string, which may hold code page bytes afterwards
  // instead of the text handed in.
  if (!convertWrite(text, rc)) return 0;
  return fileImpl->writeFile(text, written, rc);
}

int KvtSimpleFile::clearFile(int& rc) {
  KVT_TRACE_FUNCTION(0x4B09);
  return fileImpl->clearFile(rc);
}

int KvtSimpleFile::setPosition(int position, int& rc) {
  KVT_TRACE_FUNCTION(0x4B0A);
  return fileImpl->setPosition(position, rc);
}
