// The converters that write ASCII themselves (see kvt_ascii_run_converter.h).
#include "foundation/kvt_ascii_run_converter.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/kvt_factory.h"
#include "foundation/kvt_platform_string.h"

namespace {

// A run of fewer ASCII characters than this between two other characters goes to the
// wrapped converter with them: one call through it costs more than a few characters.
constexpr unsigned kShortestDirectRun = 8;

bool isAsciiUnit(const unsigned char* unit, unsigned width) {
  return width == 1 ? unit[0] < 0x80 : unit[0] == 0 && unit[1] < 0x80;
}
bool isSurrogateUnit(const unsigned char* unit, unsigned width) {
  return width == 2 && unit[0] >= 0xD8 && unit[0] <= 0xDF;
}

#if defined(__SSE2__)
// The high bytes of eight UCS-2 units, read little-endian as x86 reads them, and the
// top bit of their low bytes: all zero in a run of ASCII.
inline __m128i notAsciiUcs2(__m128i units) { return _mm_and_si128(units, _mm_set1_epi16(0x80FF)); }
inline bool allZero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
#endif

// The end of the run of ASCII units from bytes[i] on: the position of the first other
// unit, or n.
unsigned asciiRunEnd(const unsigned char* bytes, unsigned i, unsigned n, unsigned width) {
  unsigned end = i;
#if defined(__SSE2__)
  if (width == 2) {
    for (; end + 32 <= n; end += 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + end));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + end + 16));
      if (!allZero(_mm_or_si128(notAsciiUcs2(a), notAsciiUcs2(b)))) break;
    }
  }
#endif
  // Eight bytes at a time while they last: in a word read from memory in either byte
  // order, the high bytes of four ASCII UCS-2 units are zero and their low bytes below
  // 0x80; eight ASCII bytes are all below 0x80.
  const bool little = std::endian::native == std::endian::little;
  const std::uint64_t notAscii = width == 1 ? 0x8080808080808080ull
                                 : little   ? 0x80FF80FF80FF80FFull
                                            : 0xFF80FF80FF80FF80ull;
  for (; end + 8 <= n; end += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + end, 8);
    if ((word & notAscii) != 0) break;
  }
  while (end < n && isAsciiUnit(bytes + end, width)) end += width;
  return end;
}

// Writes the ASCII units from bytes[i] on, one byte each, to out; gives the position of
// the first other unit (or n).
unsigned copyAsciiRun(const unsigned char* bytes, unsigned i, unsigned n, unsigned width,
                      std::string& out) {
  const unsigned end = asciiRunEnd(bytes, i, n, width);
  if (width == 1) {
    out.append(reinterpret_cast<const char*>(bytes) + i, end - i);
    return end;
  }
  const std::size_t at = out.size();
  out.resize(at + (end - i) / 2);
  char* to = out.data() + at;
  unsigned j = i;
#if defined(__SSE2__)
  // Sixteen units at a time: their low bytes, packed.
  for (; j + 32 <= end; j += 32, to += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
#endif
  for (; j < end; j += 2) *to++ = static_cast<char>(bytes[j + 1]);
  return end;
}

// Writes the n ASCII bytes at `bytes` as UCS-2 big-endian units to `to` (2n bytes).
void widenAscii(const unsigned char* bytes, unsigned n, char* to) {
  unsigned i = 0;
#if defined(__SSE2__)
  // Sixteen at a time: a zero byte before each.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16, to += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(zero, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_unpackhi_epi8(zero, v));
  }
#endif
  for (; i < n; ++i) {
    *to++ = '\0';
    *to++ = static_cast<char>(bytes[i]);
  }
}

}  // namespace

bool kvtIsAsciiRunCodeSet(const KVTString& codeSet) {
  static const char* const kSafe[] = {
      "UTF-8",      "CP1250",     "CP1251",     "CP1252",      "CP1253",      "CP1254",
      "CP1255",     "CP1256",     "CP1257",     "CP1258",      "ISO8859-1",   "ISO8859-2",
      "ISO8859-3",  "ISO8859-4",  "ISO8859-5",  "ISO8859-6",   "ISO8859-7",   "ISO8859-8",
      "ISO8859-9",  "ISO8859-10", "ISO8859-13", "ISO8859-14",  "ISO8859-15",  "ISO8859-16",
      "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",  "ISO-8859-5",  "ISO-8859-6",
      "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14",
      "ISO-8859-15", "ISO-8859-16", "IBM874",   "GBK",         "CP949",       "WINDOWS-31J"};
  for (const char* name : kSafe)
    if (codeSet == name) return true;
  return false;
}

KvtAsciiWrappingConverter::KvtAsciiWrappingConverter(Converter* converter, const char* to,
                                                     const char* from)
    : Converter(to, from), wrapped(converter) {
  openFailed = wrapped->isOpenFailed();
  openError = wrapped->getOpenError();
}

KvtAsciiWrappingConverter::~KvtAsciiWrappingConverter() { KVTFactory::deleteConverter(wrapped); }

int KvtAsciiWrappingConverter::Convert(char* in, int& inLen, char* out, int& outLen, int& rc) {
  return wrapped->Convert(in, inLen, out, outLen, rc);
}

void KvtAsciiWrappingConverter::LogConversionErr(int where, int errorNumber) {
  wrapped->LogConversionErr(where, errorNumber);
}

KvtAsciiRunConverter::KvtAsciiRunConverter(Converter* converter, const char* to, const char* from)
    : KvtAsciiWrappingConverter(converter, to, from),
      unitBytes(std::strcmp(from, kKvtUcs2CodeSet) == 0 ? 2 : 1) {}

int KvtAsciiRunConverter::Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) {
  std::string converted;
  const int result = convertRuns(in.data(), in.length(), converted, rc);
  if (result == kWhole) return wrapped->Convert(in, out, rc);
  if (result != -1) out = KvtPlatformString(converted);
  return result;
}

int KvtAsciiRunConverter::Convert(KVTString& in, KVTString& out, int& rc) {
  std::string converted;
  const int result = convertRuns(static_cast<const char*>(in), in.length(), converted, rc);
  if (result == kWhole) return wrapped->Convert(in, out, rc);
  if (result != -1) out = KVTString(converted.data(), static_cast<unsigned>(converted.size()));
  return result;
}

int KvtAsciiRunConverter::convertRuns(const char* in, unsigned n, std::string& converted, int& rc) {
  // What the wrapped converter refuses, it refuses (and logs) for the whole text, as
  // before; so does an empty text or a converter that did not open.
  const unsigned width = unitBytes;
  if (openFailed != 0 || n == 0 || n % width != 0) return kWhole;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  converted.reserve(n / width + 16);
  int result = 0;
  unsigned i = 0;
  while ((i = copyAsciiRun(bytes, i, n, width, converted)) < n) {
    // The other characters from here, with any short ASCII runs between them.
    if (isSurrogateUnit(bytes + i, width)) return kWhole;
    unsigned end = i + width;
    unsigned ascii = 0;
    for (unsigned j = end; j < n && ascii < kShortestDirectRun; j += width) {
      if (isAsciiUnit(bytes + j, width)) {
        ++ascii;
      } else if (isSurrogateUnit(bytes + j, width)) {
        return kWhole;
      } else {
        ascii = 0;
        end = j + width;
      }
    }
    KVTString run(in + i, end - i);
    KVTString runConverted;
    int runRc = 0;
    const int runResult = wrapped->Convert(run, runConverted, runRc);
    if (runResult == -1) {
      // Well-formed UCS-2 converts whole or with substitutes; should a run fail all the
      // same, the whole text goes the plain way. A Latin-1 byte that the code page
      // lacks fails here as it would in the whole text.
      if (width == 2) return kWhole;
      rc = runRc;
      return -1;
    }
    if (runResult == -2) result = -2;
    converted.append(static_cast<const char*>(runConverted), runConverted.length());
    i = end;
  }
  rc = result == -2 ? -1 : 0;
  return result;
}

KvtAsciiTextConverter::KvtAsciiTextConverter(Converter* converter, const char* to, const char* from)
    : KvtAsciiWrappingConverter(converter, to, from),
      outUnitBytes(std::strcmp(to, kKvtUcs2CodeSet) == 0 ? 2 : 1) {}

int KvtAsciiTextConverter::Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) {
  std::string converted;
  if (!convertAscii(in.data(), in.length(), converted)) return wrapped->Convert(in, out, rc);
  out = KvtPlatformString(converted);
  rc = 0;
  return 0;
}

int KvtAsciiTextConverter::Convert(KVTString& in, KVTString& out, int& rc) {
  std::string converted;
  if (!convertAscii(static_cast<const char*>(in), in.length(), converted))
    return wrapped->Convert(in, out, rc);
  out = KVTString(converted.data(), static_cast<unsigned>(converted.size()));
  rc = 0;
  return 0;
}

bool KvtAsciiTextConverter::convertAscii(const char* in, unsigned n, std::string& converted) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  if (openFailed != 0 || n == 0 || asciiRunEnd(bytes, 0, n, 1) != n) return false;
  if (outUnitBytes == 1) {
    converted.assign(in, n);
  } else {
    converted.resize(static_cast<std::size_t>(n) * 2);
    widenAscii(bytes, n, converted.data());
  }
  return true;
}
