// vorCodePageTranslateBytes: code pages of the table converted through UTF-16 with
// glibc iconv. Code-page numbers map once to glibc names; 0 is the process's own.
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/vor_internal.h"

namespace {

struct Known {
  int number;
  const char* name;
};
constexpr Known kKnown[] = {
    {65001, "UTF-8"},     {20127, "ANSI_X3.4-1968"}, {1200, "UTF-16LE"}, {1201, "UTF-16BE"},
    {20932, "EUC-JP"},    {932, "CP932"},            {936, "CP936"},     {949, "CP949"},
    {950, "CP950"},       {20866, "KOI8-R"},         {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
    {28595, "ISO-8859-5"}, {28597, "ISO-8859-7"},    {28599, "ISO-8859-9"}, {28605, "ISO-8859-15"},
};

std::string iconvName(int codePage) {
  if (codePage == 0) return nl_langinfo(CODESET);
  for (const auto& k : kKnown)
    if (k.number == codePage) return k.name;
  return "CP" + std::to_string(codePage);
}

iconv_t openConverter(const std::string& to, const std::string& from) {
  return iconv_open(to.c_str(), from.c_str());
}

}  // namespace

// The code page that stands for the process's character set.
int vorInitialCodePage() {
  std::string cs = nl_langinfo(CODESET);
  for (const auto& k : kKnown)
    if (cs == k.name) return k.number;
  if (cs.rfind("CP", 0) == 0) {
    int n = std::atoi(cs.c_str() + 2);
    if (n > 0) return n;
  }
  if (cs == "SHIFT_JIS") return 932;
  if (cs == "GBK" || cs == "GB2312") return 936;
  if (cs == "BIG5") return 950;
  if (cs == "EUC-KR") return 949;
  return 20127;
}

extern "C" {

int vorCodePageOf(int index) {
  if (index < 0 || index > 5) return -1;
  return vor::control().codePages[index];
}

int vorCodePageTranslateBytes(int fromIndex, int toIndex, unsigned inLength, const char* in,
                              unsigned outSize, char* out) {
  if (fromIndex < 0 || fromIndex > 5 || toIndex < 0 || toIndex > 5) return VOR_BAD_ARGUMENT;
  const int* table = vor::control().codePages;
  int from = table[fromIndex], to = table[toIndex];
  if (from == -1 || to == -1) return VOR_BAD_ARGUMENT;
  if (from == to) {
    if (inLength > outSize) return VOR_BAD_ARGUMENT;
    if (inLength) std::memcpy(out, in, inLength);
    return VOR_OK;
  }
  if (inLength == 0 || !in || !out) return VOR_BAD_ARGUMENT;

  // Step 1: to UTF-16; a byte that does not convert becomes U+FFFD.
  iconv_t toWide = openConverter("UTF-16LE", iconvName(from));
  if (toWide == reinterpret_cast<iconv_t>(-1)) return VOR_BAD_ARGUMENT;
  std::string wide(static_cast<std::size_t>(inLength) * 4 + 4, '\0');
  char* src = const_cast<char*>(in);
  std::size_t srcLeft = inLength;
  char* dst = wide.data();
  std::size_t dstLeft = wide.size();
  while (srcLeft > 0) {
    if (iconv(toWide, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
    if ((errno == EILSEQ || errno == EINVAL) && dstLeft >= 2) {
      *dst++ = static_cast<char>(0xFD);
      *dst++ = static_cast<char>(0xFF);
      dstLeft -= 2;
      ++src;
      --srcLeft;
      continue;
    }
    break;
  }
  iconv_close(toWide);
  wide.resize(wide.size() - dstLeft);
  if (wide.empty()) return VOR_BAD_ARGUMENT;

  // Step 2: from UTF-16 into at most half of outSize bytes; a character the code page
  // lacks becomes "?". Text beyond that room is left out (whole characters only):
  // the call fails only when nothing at all could be written.
  iconv_t fromWide = openConverter(iconvName(to), "UTF-16LE");
  if (fromWide == reinterpret_cast<iconv_t>(-1)) return VOR_BAD_ARGUMENT;
  src = wide.data();
  srcLeft = wide.size();
  dst = out;
  dstLeft = outSize / 2;
  while (srcLeft > 0) {
    if (iconv(fromWide, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == EILSEQ && dstLeft >= 1) {
      *dst++ = '?';
      --dstLeft;
      src += 2;
      srcLeft = srcLeft >= 2 ? srcLeft - 2 : 0;
      continue;
    }
    break;  // the room is used up (E2BIG), or the rest cannot be converted
  }
  iconv_close(fromWide);
  return dst == out ? VOR_BAD_ARGUMENT : VOR_OK;
}

}  // extern "C"
