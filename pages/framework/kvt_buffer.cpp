#include "pages/framework/kvt_buffer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_ffdc.h"
#include "foundation/kvt_http_answer.h"

namespace {

// Writes n bytes to standard output, whatever they hold (NUL bytes included).
void writeBytes(const char* bytes, size_t n) {
  // The page's header goes before its first byte (held by TLMgrCGI::writeContentType).
  // A header that did not go out takes the body with it: the web server has lost the
  // answer, and bytes after a cut header would only read as more of it.
  (void)writeAnswer(bytes, n);  // a failed header took the answer with it: nothing left to write to
}

}  // namespace

KVTBuffer::KVTBuffer() = default;

KVTBuffer::~KVTBuffer() { release(); }

void KVTBuffer::release() {
  delete[] data;
  delete[] out;
  data = nullptr;
  out = nullptr;
}

void KVTBuffer::init(const KVTString& text, int size, Converter* converter) {
  release();
  outConverter = converter;
  source = &text;
  textLength = static_cast<int>(text.length());
  if (size < 1) size = 2 * textLength + 1;
  out = new char[size];
  outCapacity = size;
  outPos = readPos = repStart = repEnd = repPos = 1;
  repTextLength = 0;
  repText = KVTString();
  data = new char[textLength > 0 ? textLength : 1];
  if (textLength > 0) std::memcpy(data, static_cast<const char*>(text), textLength);
}

void KVTBuffer::checkBufferSize(int n) {
  if (n <= 0 || outCapacity - outPos >= n) return;  // outPos + n <= outCapacity
  long grown = static_cast<long>(outCapacity) + n + 1000;
  if (grown > INT_MAX) grown = INT_MAX;
  char* area = new char[grown];
  if (outPos > 1) std::memcpy(area, out, outPos - 1);
  delete[] out;
  out = area;
  outCapacity = static_cast<int>(grown);
}

void KVTBuffer::write(const char* text, int n) {
  if (text == nullptr) return;
  if (n == -1) n = static_cast<int>(std::strlen(text));
  if (n <= 0) return;
  checkBufferSize(n);
  std::memcpy(out + outPos - 1, text, n);
  outPos += n;
}

void KVTBuffer::write(const KVTString& text) {
  write(static_cast<const char*>(text), static_cast<int>(text.length()));
}

void KVTBuffer::copy(int to) {
  if (data == nullptr || readPos > textLength || readPos >= to) return;
  to = std::min(to, textLength + 1);
  write(data + readPos - 1, to - readPos);
  readPos = to;
}

void KVTBuffer::skip(int from, int to) {
  copy(from);
  // The read position only moves forward: dropped text is never written again
  // and text already written is never dropped twice.
  readPos = std::max(readPos, std::min(to, textLength + 1));
}

void KVTBuffer::skip(int to) { skip(readPos, to); }

void KVTBuffer::replace(int from, int to, const KVTString& text) {
  skip(from, to);
  write(text);
}

void KVTBuffer::replace(int from, int to, const char* text, int n) {
  skip(from, to);
  write(text, n);
}

char* KVTBuffer::newText(const char* from, int n, int* count) const {
  if (n < 0) n = 0;
  char* text = new char[n + 1];
  if (n > 0) std::memcpy(text, from, n);
  text[n] = '\0';
  if (count != nullptr) *count = n;
  return text;
}

std::string_view KVTBuffer::view(int from, int to) const {
  from = std::max(from, 1);
  to = std::min(to, textLength + 1);
  if (data == nullptr || from >= to) return {};
  return {data + from - 1, static_cast<std::size_t>(to - from)};
}

char* KVTBuffer::read(int from, int to, int& n) {
  const std::string_view bytes = view(from, to);
  return newText(bytes.data(), static_cast<int>(bytes.size()), &n);
}

char* KVTBuffer::read(int from, int to) {
  int n = 0;
  return read(from, to, n);
}

char KVTBuffer::charAt(unsigned position) const {
  if (data == nullptr || position < 1 || position > static_cast<unsigned>(textLength)) return 0;
  return data[position - 1];
}

int KVTBuffer::findByteIn(const char* text, int length, char c, int from) {
  if (from > length) return from;
  if (from < 1 || text == nullptr) {
    // Positions outside the text, and every position while there is no text, read as NUL.
    if (c == '\0') return from;
    if (text == nullptr) return length + 1;
    from = 1;
  }
  const void* hit = std::memchr(text + from - 1, static_cast<unsigned char>(c),
                                static_cast<std::size_t>(length - from + 1));
  return hit == nullptr ? length + 1 : static_cast<int>(static_cast<const char*>(hit) - text) + 1;
}

int KVTBuffer::findByte(char c, int from) const { return findByteIn(data, textLength, c, from); }

unsigned KVTBuffer::indexOf(const KVTString& text, unsigned start) const {
  return source == nullptr ? 0 : source->indexOf(text, start);
}
unsigned KVTBuffer::indexOf(const char* text, unsigned start) const {
  return source == nullptr ? 0 : source->indexOf(text, start);
}
unsigned KVTBuffer::indexOf(const KVTString& text) const { return indexOf(text, readPos); }
unsigned KVTBuffer::indexOf(const char* text) const { return indexOf(text, readPos); }

void KVTBuffer::repInit(int from, int to) {
  copy(from);
  from = std::max(readPos, std::min(from, textLength + 1));
  to = std::max(from, std::min(to, textLength + 1));
  repStart = from;
  repEnd = to;
  repTextLength = to - from;
  repPos = 1;
  repText = KVTString(data + from - 1, static_cast<unsigned>(repTextLength));
}

void KVTBuffer::repInit(int to) { repInit(readPos, to); }

void KVTBuffer::repCopy(int to) {
  if (data == nullptr || repPos > repTextLength || repPos >= to) return;
  to = std::min(to, repTextLength + 1);
  write(data + repStart + repPos - 2, to - repPos);
  repPos = to;
}

void KVTBuffer::repSkip(int from, int to) {
  repCopy(from);
  repPos = std::max(repPos, std::min(to, repTextLength + 1));
}

void KVTBuffer::repReplace(int from, int to, const KVTString& text) {
  repSkip(from, to);
  write(text);
}

void KVTBuffer::repReplace(int from, int to, const char* text, int n) {
  repSkip(from, to);
  write(text, n);
}

std::string_view KVTBuffer::repView(int from, int to) const {
  from = std::max(from, 1);
  to = std::min(to, repTextLength + 1);
  if (data == nullptr || from >= to) return {};
  return {data + repStart + from - 2, static_cast<std::size_t>(to - from)};
}

char* KVTBuffer::repRead(int from, int to, int& n) {
  const std::string_view bytes = repView(from, to);
  return newText(bytes.data(), static_cast<int>(bytes.size()), &n);
}

char* KVTBuffer::repRead(int from, int to) {
  int n = 0;
  return repRead(from, to, n);
}

char KVTBuffer::repCharAt(unsigned position) const {
  if (data == nullptr || position < 1 || position > static_cast<unsigned>(repTextLength)) return 0;
  return data[repStart + position - 2];
}

int KVTBuffer::repFindByte(char c, int from) const {
  return findByteIn(data == nullptr ? nullptr : data + repStart - 1, repTextLength, c, from);
}

unsigned KVTBuffer::repIndexOf(const KVTString& text) const { return repText.indexOf(text, repPos); }
unsigned KVTBuffer::repIndexOf(const KVTString& text, unsigned start) const {
  return repText.indexOf(text, start);
}
unsigned KVTBuffer::repIndexOf(const char* text, unsigned start) const {
  return repText.indexOf(text, start);
}

void KVTBuffer::skipRepBlock() { skip(readPos, repEnd); }

void KVTBuffer::writeOutput() {
  int n = outPos - 1;
  if (out == nullptr || n <= 0) return;
  if (outConverter == nullptr) {
    writeBytes(out, n);
    return;
  }
  // Four bytes out per byte in covers every code-set pair the pages use, so the
  // converter never runs short of room and the page is never cut. Should a
  // conversion fail all the same, the page goes out unconverted rather than not
  // at all.
  long size = 4L * n + 16;
  char* area = new char[size];
  int inLen = n;
  int outLen = static_cast<int>(std::min<long>(size, INT_MAX));
  const int provided = outLen;
  int rc = 0;
  int result = outConverter->Convert(out, inLen, area, outLen, rc);
  if (result == -1) {
    writeBytes(out, n);
  } else {
    writeBytes(area, provided - outLen);
  }
  delete[] area;
}
