// KvtFile: the file object through which every data file of the system is read and
// written, and its two kinds, KvtSimpleFile (bytes in a code page) and KvtUcs2File
// (UCS-2 behind the byte-order mark FE FF, each unit most significant byte first). A
// UCS-2 file that replaces a stored file (mode 2, or mode 3 for reading and writing) is
// written in the form the stored file has: little-endian stays little-endian, and a
// file without the mark stays without it, so a file edited elsewhere keeps its
// encoding through a save. A new file is big-endian behind the mark.
//
// File objects are made only by the KVTFactory create functions and destroyed only by
// KVTFactory::deleteKvtFile. A file object owns its implementation object (a
// KvtPlatFileImpl, kvt_file_impl.h), which keeps the path and does the work: opens
// through the door, every write into a temporary file that replaces the stored file
// at closeFile. The two converters belong to the caller and must outlive the reads and
// writes; null means no conversion.
//
// Calling order: create; setConverters; openFile; reads and writes; closeFile (or
// closeFileAbort); deleteKvtFile. Destroying an open file object discards what was
// written since the open. Every operation returns 1 or 0 and sets rc to 0 or a file
// layer error number (kvt_file_impl.h). Sizes, counts and positions are bytes; for a
// UCS-2 file they leave out the two bytes of the mark (of a stored file that has one).
#pragma once

#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_string.h"

class Converter;

class KvtFile {
 public:
  // The path is converted through pathConverter (with the separators "/" and "\"), and
  // one trailing separator is dropped from a path longer than one character.
  KvtFile(KVTString& path, Converter* pathConverter);
  virtual ~KvtFile();
  KvtFile(const KvtFile&) = delete;
  KvtFile& operator=(const KvtFile&) = delete;

  [[nodiscard]] virtual int getFileSize(int& size, int& rc) = 0;
  // mode 1 read, 2 write, 3 read and write; existRule 0 must exist, 1 open or create,
  // 2 must not exist; createDirs non-zero makes the missing folders of a new file. The
  // access codes, owner and owner kind shape the access list of what the open creates.
  [[nodiscard]] virtual int openFile(int mode, int& rc, int existRule, int createDirs, unsigned ownerAccess,
                                     unsigned groupAccess, unsigned otherAccess, KVTString owner,
                                     ownertype ownerType) = 0;
  [[nodiscard]] virtual int closeFile(int& rc) = 0;
  virtual int closeFileAbort(int& rc) = 0;
  [[nodiscard]] virtual int readAllFile(KVTString& text, int& bytesRead, int& rc) = 0;
  [[nodiscard]] virtual int readFile(KVTString& text, unsigned count, int& bytesRead, int& rc) = 0;
  [[nodiscard]] virtual int setPosition(int position, int& rc) = 0;
  // Converts (and for UCS-2 orders) text in place, then writes it.
  [[nodiscard]] virtual int writeFile(KVTString& text, int& written, int& rc) = 0;
  [[nodiscard]] virtual int clearFile(int& rc) = 0;
  [[nodiscard]] virtual int deleteFile(int& rc);
  [[nodiscard]] virtual int getAuthorities(unsigned& ownerAccess, unsigned& groupAccess,
                                           unsigned& otherAccess, int& rc);

  void setConverters(Converter* readConverter, Converter* writeConverter);
  [[nodiscard]] int returnTempFileContents(KVTString& text, int& bytesRead, int& rc);
  [[nodiscard]] int fileExist(int& rc);
  [[nodiscard]] int isDirectory(int& rc);
  KVTString getFileName() const;

 protected:
  // Applies readConverter to text read: -1 gives 0 (text as read), -2 throws
  // KvtConversionException with the file's name.
  [[nodiscard]] int convertRead(KVTString& text, int& rc);
  // Applies writeConverter: -1 gives 0; -2 goes on with the converted text.
  [[nodiscard]] int convertWrite(KVTString& text, int& rc);

  Converter* readConverter = nullptr;
  Converter* writeConverter = nullptr;
  KvtFileImpl* fileImpl = nullptr;
};

class KvtSimpleFile : public KvtFile {
 public:
  KvtSimpleFile(KVTString path, Converter* pathConverter);
  ~KvtSimpleFile() override;

  [[nodiscard]] int getFileSize(int& size, int& rc) override;
  [[nodiscard]] int openFile(int mode, int& rc, int existRule, int createDirs, unsigned ownerAccess,
                             unsigned groupAccess, unsigned otherAccess, KVTString owner,
                             ownertype ownerType) override;
  [[nodiscard]] int closeFile(int& rc) override;
  int closeFileAbort(int& rc) override;
  [[nodiscard]] int readAllFile(KVTString& text, int& bytesRead, int& rc) override;
  [[nodiscard]] int readFile(KVTString& text, unsigned count, int& bytesRead, int& rc) override;
  [[nodiscard]] int setPosition(int position, int& rc) override;
  [[nodiscard]] int writeFile(KVTString& text, int& written, int& rc) override;
  [[nodiscard]] int clearFile(int& rc) override;

 private:
  // convertRead, except that bytes the read converter does not take as text of its code
  // page throw KvtConversionException naming the first line that holds them.
  [[nodiscard]] int convertText(KVTString& text, int& rc);
};

class KvtUcs2File : public KvtFile {
 public:
  // The mark written at the start of every UCS-2 file (FE FF), and U+FEFF in the order
  // in which the converters hold UCS-2 text in memory and in the other order. The
  // converters ("UCS-2BE") hold it most significant byte first, as the files do.
  static const char bomArray[2];
  static const char LEGAL_ORDER[2];
  static const char ILLEGAL_ORDER[2];

  KvtUcs2File(KVTString path, Converter* pathConverter);
  ~KvtUcs2File() override;

  [[nodiscard]] int getFileSize(int& size, int& rc) override;
  [[nodiscard]] int openFile(int mode, int& rc, int existRule, int createDirs, unsigned ownerAccess,
                             unsigned groupAccess, unsigned otherAccess, KVTString owner,
                             ownertype ownerType) override;
  [[nodiscard]] int closeFile(int& rc) override;
  int closeFileAbort(int& rc) override;
  [[nodiscard]] int readAllFile(KVTString& text, int& bytesRead, int& rc) override;
  [[nodiscard]] int readFile(KVTString& text, unsigned count, int& bytesRead, int& rc) override;
  [[nodiscard]] int setPosition(int position, int& rc) override;
  [[nodiscard]] int writeFile(KVTString& text, int& written, int& rc) override;
  [[nodiscard]] int clearFile(int& rc) override;

  // Exchanges the two bytes of each whole 16-bit unit; an odd last byte stays.
  void swapBytes(KVTString& text);

 private:
  // Reads and drops the mark; a stored file that begins with the other order's mark is
  // read with every unit exchanged. A stored file without a mark is read from its
  // first byte, in the order its bytes show, when they are UCS-2 text; when they are
  // not (code-page text), every read of it throws KvtConversionException saying so
  // (kvt_ucs2_file_text.h).
  [[nodiscard]] int skipMark(int& rc);
  [[nodiscard]] int readWithoutMark(int& rc);
  // Reads, orders and converts; text that is no UCS-2 text, or that cannot be
  // converted, throws KvtConversionException naming what is wrong and where.
  [[nodiscard]] int readSwapped(KVTString& text, unsigned count, int& bytesRead, int& rc);
  // Makes the writes of a file that replaces a stored one (mode 2) take the stored
  // file's form, seen in its first bytes: its order, and its mark or none. A stored
  // file that cannot be read, or whose bytes are no UCS-2 text, leaves the files' form.
  void takeStoredForm();

  int swapNeeded = 0;      // memory order differs from the order of the files written
  int readSwapNeeded = 0;  // memory order differs from the order of the file being read
  int writeSwapNeeded = 0; // memory order differs from the order of this file's writes
  KVTString writeMark;     // the mark this file's writes begin with; empty for none
  int markLength = 2;      // bytes of the mark the stored file begins with: 2, or 0
  long readAt = 0;         // the stored file's next byte to read, the mark counted
  KVTString notUcs2;       // why the stored file is no UCS-2 text; empty when it is
};
