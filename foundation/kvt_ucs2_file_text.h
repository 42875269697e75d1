// What KvtUcs2File (kvt_file.h) checks in the bytes it reads before it converts them:
// which order a stored file without the mark FE FF is in, if it is UCS-2 at all, and
// what is wrong with text that is no sequence of UCS-2 units. The files are edited by
// hand, so each fault is described in words that name the place, for the message
// that names the file.
//
// A file without the mark is taken for UCS-2 only when its bytes say so plainly: text
// in a code page holds no zero bytes, while UCS-2 text of statements (names, ":",
// blanks and line ends are ASCII) holds a zero byte in most of its units, on the same
// side of each unit. Anything less clear is refused rather than guessed.
#ifndef KVT_FOUNDATION_KVT_UCS2_FILE_TEXT_H_
#define KVT_FOUNDATION_KVT_UCS2_FILE_TEXT_H_

#include <string>
#include <string_view>

enum class KvtUcs2Order { kBigEndian, kLittleEndian, kNotUcs2 };

// The order of the whole stored bytes of a file that does not begin with a mark: an
// even count of bytes whose units are at least a quarter ASCII characters written in
// one order, and more of them in that order than in the other. An empty file is
// big-endian (it holds no text).
KvtUcs2Order kvtUcs2OrderWithoutMark(std::string_view bytes);

// What is wrong with UCS-2 text (most significant byte first) that no converter
// should be given: an odd count of bytes, or a surrogate that is not one half of a
// pair. Empty when nothing is. firstByte is the place of text's first byte in the
// file, so the fault is named where an editor shows it.
std::string kvtUcs2TextFault(std::string_view units, long firstByte);

// Why sound UCS-2 text could not be converted: a character beyond UCS-2 (a surrogate
// pair) where there is one, else a character the converter does not take.
std::string kvtUcs2ConversionFault(std::string_view units, long firstByte);

#endif  // KVT_FOUNDATION_KVT_UCS2_FILE_TEXT_H_
