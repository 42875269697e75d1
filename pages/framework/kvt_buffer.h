// KVTBuffer is the streaming engine of the page renderers. A renderer starts a
// pass with init() on the template text, then walks it left to right: it copies
// template text to the output area, drops template text (a tag) and writes
// replacement text. A repeat block (a template section written once per list
// row) can be captured with repInit() and replayed with the rep* operations.
// writeOutput() finally sends the output area to standard output, converted to
// the browser's code page when a converter is set.
//
// Positions are 1-based, like KVTString's. A range (from, to) covers the
// positions from `from` up to `to` - 1. Every operation keeps its positions
// inside the template or the block: an out-of-range position is cut to the
// nearest valid one, so a caller's mistake can never read or write outside the
// arrays.
//
// The buffer owns its copy of the template and its output area; the template
// string given to init() (`source`) is borrowed and must stay alive and
// unchanged for the pass. The converter is borrowed too. The texts returned by
// read() and repRead() are new[] arrays that the caller releases with delete[];
// view() and repView() look into the buffer's own copy, valid until the next init().
#pragma once

#include <string_view>

#include "foundation/kvt_string.h"

class Converter;

class KVTBuffer {
 public:
  KVTBuffer();
  ~KVTBuffer();
  KVTBuffer(const KVTBuffer&) = delete;
  KVTBuffer& operator=(const KVTBuffer&) = delete;

  // Set-up and output.
  void init(const KVTString& text, int size, Converter* converter);
  void writeOutput();
  void checkBufferSize(int n);

  // Template side.
  void copy(int to);
  void skip(int from, int to);
  void skip(int to);
  void replace(int from, int to, const KVTString& text);
  void replace(int from, int to, const char* text, int n);
  char* read(int from, int to);
  char* read(int from, int to, int& n);
  std::string_view view(int from, int to) const;  // the bytes read() would copy
  char charAt(unsigned position) const;
  // The first position from `from` on whose byte is c, positions outside the template
  // counting as NUL bytes; length() + 1 when there is none (`from` itself when it lies
  // past the end).
  int findByte(char c, int from) const;
  unsigned indexOf(const KVTString& text) const;
  unsigned indexOf(const char* text) const;
  unsigned indexOf(const KVTString& text, unsigned start) const;
  unsigned indexOf(const char* text, unsigned start) const;
  int length() const { return textLength; }

  // Output side.
  void write(const KVTString& text);
  void write(const char* text, int n);

  // Repeat block.
  void repInit(int from, int to);
  void repInit(int to);
  void repCopy(int to);
  void repSkip(int from, int to);
  void repReplace(int from, int to, const KVTString& text);
  void repReplace(int from, int to, const char* text, int n);
  char* repRead(int from, int to);
  char* repRead(int from, int to, int& n);
  std::string_view repView(int from, int to) const;  // the bytes repRead() would copy
  char repCharAt(unsigned position) const;
  int repFindByte(char c, int from) const;  // as findByte, in the repeat block
  unsigned repIndexOf(const KVTString& text) const;
  unsigned repIndexOf(const KVTString& text, unsigned start) const;
  unsigned repIndexOf(const char* text, unsigned start) const;
  void repReset() { repPos = 1; }
  void skipRepBlock();
  int repLength() const { return repTextLength; }
  // The repeat block's text as repInit took it, for a renderer that scans a row itself.
  const KVTString& repBlock() const { return repText; }

  // What has been written so far (for tests and for renderers that post-process).
  const char* outputData() const { return out; }
  int outputLength() const { return outPos - 1; }
  int readPosition() const { return readPos; }
  int repPosition() const { return repPos; }
  int outputCapacity() const { return outCapacity; }

 private:
  void release();
  static int findByteIn(const char* text, int length, char c, int from);
  char* newText(const char* from, int n, int* count) const;

  KVTString repText;
  const KVTString* source = nullptr;
  char* data = nullptr;
  char* out = nullptr;
  int outCapacity = 0;
  int textLength = 0;
  int outPos = 1;
  int readPos = 1;
  int repStart = 1;
  int repEnd = 1;
  int repTextLength = 0;
  int repPos = 1;
  Converter* outConverter = nullptr;
};
