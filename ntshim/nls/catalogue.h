// Message catalogues: the texts of numbered messages in one language, kept in a plain
// data file of our own ("tessel/davirizu/NLS/<NLV>/kvt<NLV>.dll", tlld's
// "EventMessageFile"). The file is only ever read as data.
//
// Source format (UTF-8 text, compiled by `kvtmsgc <source.txt> <out.dll>`):
//
//   ; a comment line (only outside a message text)
//   MessageId=7001                  decimal or 0x-hex; omitted: the previous id + 1
//   SymbolicName=KVT_NO_TEMPLATE_MSG    optional, for the reader of the source only
//   Language=English                 optional, ignored
//   Unable to access HTML file %1.   the text: every line up to a line holding
//                                    only "."
//   .
//
// The header lines of a message are the keyword lines (matched without regard to case)
// before its text; the text begins at the first other line, so a text may hold blank
// lines and lines beginning with ";". Each text line is stored with CR LF after it, as
// the message compiler of the original platform stored them: "first level\r\n\r\n
// second level\r\n". A line that ends in CR LF in the source counts as ending in LF.
// Message ids are unique and at most 0xFFFFFFFF; a text holds no NUL byte.
//
// Binary format (all integers 32-bit little-endian):
//   offset 0   8 bytes  magic "KVTMSGC\0"
//   offset 8   version (1)
//   offset 12  count
//   offset 16  count entries of { message id, text offset, text length },
//              sorted by message id, ids unique
//   then       the texts, without terminating NUL; every offset/length lies inside
//              the file after the entry table.
// MessageCatalogue::open checks all of this before it hands out a single text.
//
// formatMessageInserts is the one formatter of catalogue texts: a text is never used
// as a printf format.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ntshim {

struct CatalogueMessage {
  std::uint32_t id = 0;
  std::string symbolicName;  // may be empty
  std::string text;          // as stored: lines each followed by CR LF
};

// An opened catalogue file; owns a copy of the file's bytes.
class MessageCatalogue {
 public:
  // Reads and checks `path`. On failure returns nullopt and, when given, sets `error`.
  static std::optional<MessageCatalogue> open(const std::string& path,
                                              std::string* error = nullptr);
  // Checks and adopts an in-memory image (as written by encodeCatalogue).
  static std::optional<MessageCatalogue> fromBytes(std::string bytes,
                                                   std::string* error = nullptr);

  // The text of message `id`, or nullopt when the catalogue has none. The view lives
  // as long as this object.
  std::optional<std::string_view> find(std::uint32_t id) const;
  std::size_t size() const { return count_; }

 private:
  // Out of line: inlined into open() across an optimised link, GCC 12 takes the moved
  // string for its short-string buffer and reports an overflow that cannot happen.
  [[gnu::noinline]] MessageCatalogue(std::string&& bytes, std::size_t count);
  std::string bytes_;
  std::size_t count_ = 0;
};

// A catalogue file read a message at a time, for a program that shows a message or a
// few, not a catalogue's worth: open() reads and checks the header and the whole entry
// table as MessageCatalogue::open checks them, and keeps the file open; read() reads
// one text and checks it. Move-only; closes the file when destroyed.
class CatalogueFile {
 public:
  // On failure returns nullopt and, when given, sets `error` ("<path>: <what>").
  static std::optional<CatalogueFile> open(const std::string& path, std::string* error = nullptr);

  // The text of message `id`. nullopt when the catalogue has no such message (`error`,
  // when given, left empty) or its text cannot be read (`error` set).
  std::optional<std::string> read(std::uint32_t id, std::string* error = nullptr) const;

  CatalogueFile(CatalogueFile&& other) noexcept;
  CatalogueFile& operator=(CatalogueFile&& other) noexcept;
  CatalogueFile(const CatalogueFile&) = delete;
  CatalogueFile& operator=(const CatalogueFile&) = delete;
  ~CatalogueFile();

 private:
  CatalogueFile(int fd, std::string path, std::string table)
      : fd_(fd), path_(std::move(path)), table_(std::move(table)) {}
  int fd_ = -1;
  std::string path_;
  std::string table_;  // the checked entry table
};

// Parses the source format above. On error returns false and sets `error` to
// "<line>: <what>".
bool parseCatalogueSource(std::istream& in, std::vector<CatalogueMessage>& messages,
                          std::string& error);

// The binary image of `messages` (sorted by id here). Duplicate ids: returns nullopt.
std::optional<std::string> encodeCatalogue(std::vector<CatalogueMessage> messages);

// Writes the image atomically (temporary file in the same folder, fsync, rename),
// through the door (rewrite/pending_file.h). kvtmsgc, which writes into the build
// folder, writes encodeCatalogue's image as a build output (commands/build_output.h).
bool writeCatalogueFile(const std::string& path, const std::vector<CatalogueMessage>& messages,
                        std::string& error);

// Formats a message text with inserts by the rules of message texts:
//   %1 .. %99   insert n (1-based), exactly as given, never re-scanned; an optional
//               "!printf-spec!" after the number is skipped. A number beyond the
//               inserts given is kept as written.
//   %%  "%"     %n  CR LF     %r  CR     %t  tab     %0  ends the text here
//   %.  "."     %!  "!"       "% " blank
//   any other "%" is kept as written.
// The result holds at most `maxLength` bytes.
std::string formatMessageInserts(std::string_view text, const std::vector<std::string>& inserts,
                                 std::size_t maxLength = 2999);

}  // namespace ntshim
