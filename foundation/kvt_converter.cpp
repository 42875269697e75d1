// Code-page converters over glibc iconv, and their factory functions.
#include "foundation/kvt_converter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "foundation/kvt_factory.h"
#include "foundation/kvt_ffdc.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_string.h"
#include "foundation/kvt_trace.h"

namespace {

// The value iconv_open returns on failure. It also marks a descriptor that was never opened, so
// the destructor can tell whether sourceProbe needs closing.
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

}  // namespace

Converter::Converter(const char* to, const char* from)
    : openFailed(0), openError(0), toCodeSet(to), fromCodeSet(from) {
  KVT_TRACE_FUNCTION(0x4900);
}

Converter::~Converter() { KVT_TRACE_FUNCTION(0x4901); }

KvtPlat_Converter::KvtPlat_Converter(const char* to, const char* from)
    : Converter(to, from), descriptor(kNoDescriptor), sourceProbe(kNoDescriptor) {
  KVT_TRACE_FUNCTION(0x4910);
  // A missing name is refused here: iconv_open would read "" as the locale's code set.
  if (to != nullptr && from != nullptr) {
    descriptor = iconv_open(to, from);
  } else {
    // Set by hand so that the failure branch below reads a cause from errno just as it does after
    // a failed iconv_open.
    errno = EINVAL;
  }
  if (descriptor == kNoDescriptor) {
    openFailed = 1;
    openError = errno;
    zrbk_FFDCTrace(0x4910, 1);
    // The length takes in the closing NUL; a missing name is traced as the single zero byte of "".
    zrbk_FFDCTraceBytes(to != nullptr ? to : "", to != nullptr ? std::strlen(to) + 1 : 1);
    zrbk_FFDCTraceBytes(from != nullptr ? from : "", from != nullptr ? std::strlen(from) + 1 : 1);
    LogConversionErr(1, openError);
    return;
  }
  // Kept because sourceCharLength opens its own descriptor from this code set later, on first
  // need.
  sourceName = from;
  // The substitute for characters the target lacks: "?" as Windows writes it, else
  // U+FFFD, else nothing.
  iconv_t fromUcs4 = iconv_open(to, "UCS-4BE");
  if (fromUcs4 != kNoDescriptor) {
    // Both candidates are big-endian UCS-4 and contain zero bytes, so they are copied by size, not
    // as C strings. If neither converts, substitute stays empty and Convert drops the lacking
    // character but still counts it.
    for (const char* candidate : {"\x00\x00\x00\x3F", "\x00\x00\xFF\xFD"}) {
      char in[4];
      std::memcpy(in, candidate, 4);
      char out[16];
      char* ip = in;
      size_t il = 4;
      char* op = out;
      size_t ol = sizeof out;
      // Back to the initial state, so that a failed first candidate leaves nothing behind for the
      // second.
      iconv(fromUcs4, nullptr, nullptr, nullptr, nullptr);
      if (iconv(fromUcs4, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0) {
        substitute.assign(out, sizeof out - ol);
        break;
      }
    }
    iconv_close(fromUcs4);
  }
}

KvtPlat_Converter::~KvtPlat_Converter() {
  KVT_TRACE_FUNCTION(0x4911);
  if (openFailed == 0) iconv_close(descriptor);
  if (sourceProbe != kNoDescriptor) iconv_close(sourceProbe);
}

// Finds how many bytes the character at in takes by converting to UCS-4 with room for exactly one
// character. For UTF-8 input C5 81 41 the first character fills the four bytes, iconv stops with
// E2BIG, and used is 2. Returns -1 for malformed or cut-off input, which Convert then reports as
// an error.
int KvtPlat_Converter::sourceCharLength(const char* in, size_t left) {
  if (sourceProbe == kNoDescriptor) {
    sourceProbe = iconv_open("UCS-4BE", sourceName.c_str());
    if (sourceProbe == kNoDescriptor) {
      errno = EILSEQ;
      return -1;
    }
  }
  iconv(sourceProbe, nullptr, nullptr, nullptr, nullptr);
  char out[4];
  char* ip = const_cast<char*>(in);
  size_t il = left;
  char* op = out;
  size_t ol = sizeof out;
  const size_t r = iconv(sourceProbe, &ip, &il, &op, &ol);
  const int saved = errno;
  const size_t used = left - il;
  // One character fits the four bytes: E2BIG after it, or success when it was last.
  if (used > 0 && ol == 0 && (r != static_cast<size_t>(-1) || saved == E2BIG))
    return static_cast<int>(used);
  errno = (r == static_cast<size_t>(-1) && saved != E2BIG) ? saved : EILSEQ;
  return -1;
}

int KvtPlat_Converter::Convert(char* in, int& inLen, char* out, int& outLen, int& rc) {
  KVT_TRACE_FUNCTION(0x4912);
  rc = 0;
  if (openFailed == 1) {
    rc = openError;
    return -1;
  }
  if (inLen == 0) return 0;

  char* ip = in;
  size_t il = inLen < 0 ? 0 : static_cast<size_t>(inLen);
  char* op = out;
  size_t ol = outLen < 0 ? 0 : static_cast<size_t>(outLen);
  size_t irreversible = 0;
  for (;;) {
    // iconv moves ip and op past what it converted before it stopped, so after a substitution the
    // next round resumes right behind the replaced character.
    const size_t r = iconv(descriptor, &ip, &il, &op, &ol);
    if (r != static_cast<size_t>(-1)) {
      irreversible += r;
      break;
    }
    int error = errno;
    if (error == EILSEQ) {
      // A well-formed character that the target lacks: substitute and count it, as
      // converters that do not refuse such characters do. Malformed input stays an
      // error.
      const int n = sourceCharLength(ip, il);
      if (n > 0) {
        // A substitute that does not fit is reported as a full buffer (E2BIG), not as a bad
        // character.
        if (ol >= substitute.size()) {
          std::memcpy(op, substitute.data(), substitute.size());
          op += substitute.size();
          ol -= substitute.size();
          ip += n;
          il -= static_cast<size_t>(n);
          ++irreversible;
          continue;
        }
        error = E2BIG;
      }
    }
    rc = error;
    const int descriptorWord = static_cast<int>(reinterpret_cast<intptr_t>(descriptor));
    const int inLeft = static_cast<int>(il);
    const int outLeft = static_cast<int>(ol);
    zrbk_FFDCTrace(0x4912, 2);
    zrbk_FFDCTraceBytes(&descriptorWord, 4);
    zrbk_FFDCTraceBytes(&inLeft, 4);
    zrbk_FFDCTraceBytes(&outLeft, 4);
    LogConversionErr(2, rc);
    return -1;
  }
  if (il > 0) {
    rc = -1;
    zrbk_FFDCTrace(0x4912, 3);
    LogConversionErr(3, -1);
    return -1;
  }
  // On success or substitution both lengths become the bytes left over, not the bytes used; the
  // failure returns above leave the caller's values as they were.
  inLen = static_cast<int>(il);
  outLen = static_cast<int>(ol);
  if (irreversible > 0) {
    rc = -1;
    return -2;
  }
  return 0;
}

int KvtPlat_Converter::convertBytes(const char* in, unsigned n, std::string& converted, int& rc) {
  rc = 0;
  if (openFailed == 1) {
    rc = openError;
    return -1;
  }
  // Three output bytes per input byte. Five CP1252 letters going to UCS-2 get 15 bytes and use 10,
  // so outLen comes back as 5 and the text is 15 - 5 = 10 bytes long. Output that needs more room
  // fails with E2BIG.
  const std::size_t size = static_cast<std::size_t>(n) * 3;
  std::string input(in, n);  // iconv takes a non-const input pointer
  std::string buffer(size, '\0');
  int inLen = static_cast<int>(n);
  int outLen = static_cast<int>(size);
  const int result = Convert(input.data(), inLen, buffer.data(), outLen, rc);
  // A result of -2 still delivers its text, with the substitutes in it; only -1 leaves converted
  // empty, and the string forms of Convert then leave out untouched.
  if (result != -1) converted.assign(buffer.data(), size - static_cast<std::size_t>(outLen));
  return result;
}

int KvtPlat_Converter::Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) {
  KVT_TRACE_FUNCTION(0x4913);
  std::string converted;
  const int result = convertBytes(in.data(), in.length(), converted, rc);
  if (result != -1) out = KvtPlatformString(converted);
  return result;
}

int KvtPlat_Converter::Convert(KVTString& in, KVTString& out, int& rc) {
  KVT_TRACE_FUNCTION(0x4914);
  std::string converted;
  const int result = convertBytes(static_cast<const char*>(in), in.length(), converted, rc);
  if (result != -1) out = KVTString(converted.data(), static_cast<unsigned>(converted.size()));
  return result;
}

void KvtPlat_Converter::LogConversionErr(int where, int errorNumber) {
  KVT_TRACE_FUNCTION(0x4915);
  // The low half of the code tells the place: 1 for opening, 2 for a conversion iconv refused, 3
  // for input left over, so a refused conversion is logged as 0x49150002.
  zrbk_FFDCFail("ICONVFAIL", 0x49150000u + static_cast<std::uint32_t>(where));
  zrbk_FFDCFailBytes(&errorNumber, 4);
  zrbk_LogFFDC(0);

  // Place 3 has no errno behind it, so its message carries -1.
  KvtMessage internal(where == 3 ? -1 : errorNumber);
  internal.sendMsg();

  KvtMessage message(KvtMessageId("KVT7012"));
  message.addJobInfo();
  message.sendMsg();
}

Converter* KVTFactory::createConverter(const char* toCodeSet, const char* fromCodeSet) {
  KVT_TRACE_FUNCTION(0x4A00);
  // Null comes back only when the object cannot be allocated. A code set iconv does not know still
  // gives an object, with openFailed set, whose Convert returns -1 and the saved errno in rc.
  return new (std::nothrow) KvtPlat_Converter(toCodeSet, fromCodeSet);
}

void KVTFactory::deleteConverter(Converter*& converter) {
  KVT_TRACE_FUNCTION(0x4A01);
  delete converter;
  // The caller's own pointer is cleared, so a second call with it deletes null, which does
  // nothing.
  converter = nullptr;
}
