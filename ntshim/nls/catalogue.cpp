// Message catalogues: source parsing, binary image, checked reading and the insert
// formatter. The file layout is described in catalogue.h.
#include "ntshim/nls/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <utility>

#include "ntshim/escapes/hex_text.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/reading/descriptor_read.h"
#include "ntshim/door/tree_access.h"

namespace ntshim {
namespace {

constexpr char kMagic[8] = {'K', 'V', 'T', 'M', 'S', 'G', 'C', '\0'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntrySize = 12;
// A catalogue is a few hundred messages; anything far beyond that is not one of ours.
constexpr std::size_t kMaxFileSize = 64u * 1024u * 1024u;

// Checks no bounds: the caller must know that four bytes lie at `at`. Going through unsigned char
// keeps a byte of 0x80 or more from being sign-extended, and the shifts give the same value on a
// host of either byte order: 59 1B 00 00 reads as 0x1B59, which is 7001.
std::uint32_t getU32(const std::string& b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void putU32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string trim(std::string_view s) {
  std::size_t a = 0, e = s.size();
  while (a < e && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (e > a && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(a, e - a));
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits "Key = Value" when Key is one of the header keywords.
bool headerLine(const std::string& line, std::string& key, std::string& value) {
  auto eq = line.find('=');
  if (eq == std::string::npos) return false;
  std::string k = trim(std::string_view(line).substr(0, eq));
  for (const char* known : {"MessageId", "SymbolicName", "Language"}) {
    if (iequals(k, known)) {
      // Hands back the table's spelling, not the source's, so the caller can compare with ==:
      // "messageid = 0x10" gives "MessageId" and "0x10".
      key = known;
      value = trim(std::string_view(line).substr(eq + 1));
      return true;
    }
  }
  return false;
}

bool parseId(const std::string& v, std::uint32_t& id) {
  if (v.empty()) return false;
  int base = 10;
  std::size_t at = 0;
  // A bare "0x" is too short for this branch and then fails in decimal at the 'x'. A leading 0
  // alone does not mean octal: "010" is ten.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    at = 2;
  }
  std::uint64_t n = 0;
  for (; at < v.size(); ++at) {
    const char c = v[at];
    const int d = base == 16 ? hexDigitValue(c) : c >= '0' && c <= '9' ? c - '0' : -1;
    if (d < 0) return false;
    n = n * base + d;
    // Tested after each digit, so n fits 32 bits before the next step and the 64-bit product
    // cannot overflow, however long the digits run. 4294967296 is refused at its last digit.
    if (n > 0xFFFFFFFFull) return false;
  }
  id = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

bool parseCatalogueSource(std::istream& in, std::vector<CatalogueMessage>& messages,
                          std::string& error) {
  messages.clear();
  std::string line;
  int lineNo = 0;
  // The first three describe the current message and are reset at its closing "."; haveId means it
  // had a MessageId line of its own. anyId and lastId carry over, since a message without a number
  // counts on from the one before.
  bool inText = false, inHeader = false, haveId = false, anyId = false;
  std::uint32_t lastId = 0;
  CatalogueMessage cur;
  auto fail = [&](const std::string& what) {
    error = std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // A stream opened in binary mode leaves the CR of a CR LF ending in the line. With it a "."
    // line would not match, and stored lines would end in CR CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos) return fail("NUL byte in the source");
    if (!inText) {
      std::string key, value;
      if (headerLine(line, key, value)) {
        inHeader = true;
        if (key == "MessageId") {
          if (haveId) return fail("second MessageId in one message");
          if (value.empty()) {
            // Counting on needs an earlier id, and the range has to be tested before the addition,
            // which would wrap to 0.
            if (!anyId) return fail("the first MessageId needs a number");
            if (lastId == 0xFFFFFFFFu) return fail("MessageId out of range");
            cur.id = lastId + 1;
          } else if (!parseId(value, cur.id)) {
            return fail("MessageId is not a number: " + value);
          }
          haveId = anyId = true;
          lastId = cur.id;
        } else if (key == "SymbolicName") {
          cur.symbolicName = value;
        }
        continue;
      }
      // Skipping applies only between messages. After a keyword line, a blank line or one starting
      // with ';' falls through and becomes the first line of the text.
      if (!inHeader) {
        std::string t = trim(line);
        if (t.empty() || t[0] == ';') continue;  // comments and blank lines between messages
        return fail("expected MessageId=");
      }
      // First line that is not a header keyword: the text begins, with this line.
      if (!haveId) {
        if (!anyId) return fail("message without MessageId");
        if (lastId == 0xFFFFFFFFu) return fail("MessageId out of range");
        cur.id = ++lastId;
      }
      inText = true;
    }
    if (line == ".") {  // the end of the text (which may be empty)
      messages.push_back(cur);
      cur = CatalogueMessage();
      inText = inHeader = haveId = false;
      continue;
    }
    cur.text += line;
    cur.text += "\r\n";
  }
  // A read that failed ends the loop as the end of the source does: it is no end, and
  // what came before it is no catalogue.
  if (in.bad()) return fail("the source could not be read whole");
  // The counter moves one past the last line read, to where the closing "." was expected: a source
  // of two lines without it is reported at 3.
  if (inText || inHeader) {
    ++lineNo;
    return fail("message text not ended by a line holding only \".\"");
  }
  std::vector<std::uint32_t> ids;
  for (const auto& m : messages) ids.push_back(m.id);
  std::sort(ids.begin(), ids.end());
  auto dup = std::adjacent_find(ids.begin(), ids.end());
  if (dup != ids.end()) {
    lineNo = 0;
    return fail("MessageId " + std::to_string(*dup) + " given twice");
  }
  return true;
}

// Takes the messages by value because it sorts them. Entries and texts follow in the same order,
// with offsets counted from the start of the image: two texts of 7 and 6 bytes start at 16 + 2 *
// 12 = 40 and at 47, and the image has 53 bytes.
std::optional<std::string> encodeCatalogue(std::vector<CatalogueMessage> messages) {
  std::sort(messages.begin(), messages.end(),
            [](const CatalogueMessage& a, const CatalogueMessage& b) { return a.id < b.id; });
  for (std::size_t i = 1; i < messages.size(); ++i)
    if (messages[i].id == messages[i - 1].id) return std::nullopt;
  std::string out(kMagic, sizeof kMagic);
  putU32(out, kVersion);
  putU32(out, static_cast<std::uint32_t>(messages.size()));
  std::size_t offset = kHeaderSize + kEntrySize * messages.size();
  for (const auto& m : messages) {
    if (m.text.find('\0') != std::string::npos) return std::nullopt;
    putU32(out, m.id);
    putU32(out, static_cast<std::uint32_t>(offset));
    putU32(out, static_cast<std::uint32_t>(m.text.size()));
    offset += m.text.size();
  }
  // This also covers the narrowing casts above: a count, offset or length too big for 32 bits
  // pushes the final offset over the limit, so no image with a truncated number is returned.
  if (offset > kMaxFileSize) return std::nullopt;
  for (const auto& m : messages) out += m.text;
  return out;
}

bool writeCatalogueFile(const std::string& path, const std::vector<CatalogueMessage>& messages,
                        std::string& error) {
  auto image = encodeCatalogue(messages);
  if (!image) {
    error = "duplicate message ids, a NUL byte in a text, or too large";
    return false;
  }
  PendingFile pending(path);
  // Each step runs only when those before it gave 0, so a failed create or write never reaches
  // commit.
  int rc = pending.create(0644);
  if (rc == 0) rc = pending.writeAll(*image);
  if (rc == 0) rc = pending.commit();
  if (rc != 0) {
    error = path + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

MessageCatalogue::MessageCatalogue(std::string&& bytes, std::size_t count)
    : bytes_(std::move(bytes)), count_(count) {}

// The checks run from the outside in, each making the reads of the next one lie inside b. Once
// they pass, find() uses offsets and lengths without checking them again. A count of 0 is accepted
// as an empty catalogue.
std::optional<MessageCatalogue> MessageCatalogue::fromBytes(std::string b, std::string* error) {
  auto fail = [&](const char* what) -> std::optional<MessageCatalogue> {
    if (error) *error = what;
    return std::nullopt;
  };
  if (b.size() > kMaxFileSize) return fail("file too large for a message catalogue");
  if (b.size() < kHeaderSize || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0)
    return fail("not a message catalogue");
  if (getU32(b, 8) != kVersion) return fail("unknown message catalogue version");
  std::size_t count = getU32(b, 12);
  // Dividing the room instead of multiplying the count keeps a huge count from overflowing, and
  // the size check above keeps the subtraction from wrapping. 53 bytes leave room for (53 - 16) /
  // 12 = 3 entries at most.
  if (count > (b.size() - kHeaderSize) / kEntrySize) return fail("entry table beyond end of file");
  std::size_t textStart = kHeaderSize + count * kEntrySize;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = kHeaderSize + i * kEntrySize;
    std::uint32_t id = getU32(b, at);
    std::size_t off = getU32(b, at + 4), len = getU32(b, at + 8);
    if (i > 0 && id <= getU32(b, at - kEntrySize)) return fail("entry table not sorted");
    // off is compared with the size before the subtraction, and off + len is never formed, so
    // nothing wraps. An empty text at the very end, with off equal to the size, passes.
    if (off < textStart || off > b.size() || len > b.size() - off)
      return fail("message text beyond end of file");
    if (std::memchr(b.data() + off, '\0', len) != nullptr) return fail("NUL byte in a text");
  }
  return MessageCatalogue(std::move(b), count);
}

std::optional<MessageCatalogue> MessageCatalogue::open(const std::string& path,
                                                       std::string* error) {
  // Through the door (tree_access.h): a link, FIFO, device or folder at the path is
  // named and never followed, opened or waited on.
  tree_access::Refusal refusal;
  const tree_access::Fd fd = tree_access::openFileAllowingHardLinks(path, refusal);
  if (!fd.valid()) {
    if (error) {
      *error = tree_access::isRefused(refusal.error)
                   ? (refusal.at.empty() ? path : refusal.at) + " is " +
                         tree_access::refusedWhat(refusal.error) + ", not a message catalogue: it was not opened"
                   : path + ": " + std::strerror(refusal.error != 0 ? refusal.error : EIO);
    }
    return std::nullopt;
  }
  std::string bytes;
  if (const int err = readToEnd(fd.get(), bytes, kMaxFileSize); err == EFBIG) {
    if (error) *error = path + ": file too large for a message catalogue";
    return std::nullopt;
  } else if (err != 0) {
    if (error) *error = path + ": " + std::strerror(err);
    return std::nullopt;
  }
  std::string why;
  auto cat = fromBytes(std::move(bytes), &why);
  if (!cat && error) *error = path + ": " + why;
  return cat;
}

namespace {

// Reads exactly n bytes at `at` into out, or fails.
bool readExactlyAt(int fd, std::string& out, std::size_t at, std::size_t n) {
  out.resize(n);
  std::size_t got = 0;
  // A short read is a failure too, even when readAt reports no error: the file ended before the
  // bytes asked for.
  return readAt(fd, out.data(), n, static_cast<off_t>(at), got) == 0 && got == n;
}

}  // namespace

// Keeps only the entry table in memory and leaves the texts in the file. Offsets and lengths are
// checked against the size at this moment; NUL bytes are looked for later, by read(), in the one
// text it loads.
std::optional<CatalogueFile> CatalogueFile::open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& what) -> std::optional<CatalogueFile> {
    if (error) *error = path + ": " + what;
    return std::nullopt;
  };
  tree_access::Refusal refusal;
  const int fd = tree_access::openFileAllowingHardLinks(path, refusal).release();
  if (fd < 0) return fail(std::strerror(refusal.error != 0 ? refusal.error : errno));
  // Closes the file unless it was handed to the result.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size > kMaxFileSize) return fail("file too large for a message catalogue");
  std::string head;
  if (size < kHeaderSize || !readExactlyAt(fd, head, 0, kHeaderSize) ||
      std::memcmp(head.data(), kMagic, sizeof kMagic) != 0)
    return fail("not a message catalogue");
  if (getU32(head, 8) != kVersion) return fail("unknown message catalogue version");
  const std::size_t count = getU32(head, 12);
  if (count > (size - kHeaderSize) / kEntrySize) return fail("entry table beyond end of file");
  std::string table;
  if (!readExactlyAt(fd, table, kHeaderSize, count * kEntrySize))
    return fail("entry table beyond end of file");
  const std::size_t textStart = kHeaderSize + count * kEntrySize;
  for (std::size_t i = 0; i < count; ++i) {
    // table begins with the first entry, not with the header, so kHeaderSize is not added here as
    // it is in fromBytes.
    const std::size_t at = i * kEntrySize;
    if (i > 0 && getU32(table, at) <= getU32(table, at - kEntrySize))
      return fail("entry table not sorted");
    const std::size_t off = getU32(table, at + 4), len = getU32(table, at + 8);
    if (off < textStart || off > size || len > size - off)
      return fail("message text beyond end of file");
  }
  // From here the result owns the descriptor. Were the closer left armed, it would close the file
  // under the object being returned.
  closer.fd = -1;
  return CatalogueFile(fd, path, std::move(table));
}

std::optional<std::string> CatalogueFile::read(std::uint32_t id, std::string* error) const {
  // Cleared first because nullopt has two meanings: with error empty the id is absent, with error
  // set the text could not be read.
  if (error) error->clear();
  // The table is sorted by id (open checked it).
  std::size_t lo = 0, hi = table_.size() / kEntrySize;
  // Searches the half-open range [lo, hi). With ids 3, 5 and 7001 and a search for 4, mid 1 holds
  // 5, so hi becomes 1; mid 0 holds 3, so lo becomes 1, and the empty range ends the loop.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint32_t v = getU32(table_, mid * kEntrySize);
    if (v < id) {
      lo = mid + 1;
    } else if (v > id) {
      hi = mid;
    } else {
      std::string text;
      // Can fail although open() checked the bounds, for instance when the file was shortened
      // since.
      if (!readExactlyAt(fd_, text, getU32(table_, mid * kEntrySize + 4), getU32(table_, mid * kEntrySize + 8))) {
        if (error) *error = path_ + ": message text beyond end of file";
        return std::nullopt;
      }
      if (text.find('\0') != std::string::npos) {
        if (error) *error = path_ + ": NUL byte in a text";
        return std::nullopt;
      }
      return text;
    }
  }
  return std::nullopt;
}

// Leaves -1 behind, so the source's destructor closes nothing and the descriptor keeps one owner.
CatalogueFile::CatalogueFile(CatalogueFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      table_(std::move(other.table_)) {}

CatalogueFile& CatalogueFile::operator=(CatalogueFile&& other) noexcept {
  // Without this test, self-assignment would close the descriptor the object goes on holding.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    table_ = std::move(other.table_);
  }
  return *this;
}

CatalogueFile::~CatalogueFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string_view> MessageCatalogue::find(std::uint32_t id) const {
  std::size_t lo = 0, hi = count_;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    std::size_t at = kHeaderSize + mid * kEntrySize;
    std::uint32_t v = getU32(bytes_, at);
    if (v == id) {
      // Offsets count from the start of bytes_, header included, and the view points into bytes_
      // without copying.
      return std::string_view(bytes_).substr(getU32(bytes_, at + 4), getU32(bytes_, at + 8));
    }
    if (v < id) lo = mid + 1;
    else hi = mid;
  }
  return std::nullopt;
}

std::string formatMessageInserts(std::string_view text, const std::vector<std::string>& inserts,
                                 std::size_t maxLength) {
  std::string out;
  auto add = [&](std::string_view s) {
    // Clips a piece that does not fit instead of dropping it, counting bytes. The size test keeps
    // the subtraction from wrapping.
    if (out.size() < maxLength) out.append(s.substr(0, maxLength - out.size()));
  };
  std::size_t i = 0;
  while (i < text.size() && out.size() < maxLength) {
    char c = text[i];
    if (c != '%' || i + 1 >= text.size()) {
      add(text.substr(i, 1));
      ++i;
      continue;
    }
    char n = text[i + 1];
    if (n >= '1' && n <= '9') {
      std::size_t j = i + 2;
      std::size_t number = static_cast<std::size_t>(n - '0');
      // A second digit is taken whatever the number of inserts: with three inserts "%12" is
      // reference 12 and is kept, not insert 1 followed by "2". A third digit is plain text.
      if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
        number = number * 10 + static_cast<std::size_t>(text[j] - '0');
        ++j;
      }
      if (number > inserts.size()) {  // nothing to put there: keep the reference
        add(text.substr(i, j - i));
        i = j;
        continue;
      }
      // Skips up to the closing '!', so "%1!s!" gives just insert 1. Without a closing one j
      // stays, and the '!' is copied as text in the next round.
      if (j < text.size() && text[j] == '!') {
        auto close = text.find('!', j + 1);
        if (close != std::string_view::npos) j = close + 1;
      }
      // The insert goes straight to out while i moves on in text only, so a "%2" inside an insert
      // is not expanded.
      add(inserts[number - 1]);
      i = j;
      continue;
    }
    switch (n) {
      case '0': return out;
      case '%': add("%"); break;
      case 'n': add("\r\n"); break;
      case 'r': add("\r"); break;
      case 't': add("\t"); break;
      case '.': add("."); break;
      case '!': add("!"); break;
      case ' ': add(" "); break;
      default: add(text.substr(i, 2)); break;
    }
    i += 2;
  }
  return out;
}

}  // namespace ntshim
