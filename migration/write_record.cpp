#include "migration/write_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/kvt_sha256.h"
#include "migration/held_file.h"
#include "migration/kvtmigr.h"
#include "migration/line_reader.h"
#include "migration/migration_plan.h"
#include "ntshim/escapes/hex_text.h"
#include "ntshim/rewrite/pending_file.h"

#ifndef KVT_SHIPPED_DEFAULTS_SHA256
#define KVT_SHIPPED_DEFAULTS_SHA256 ""
#endif
#ifndef KVT_SHIPPED_DEFAULTS_SIZE
#define KVT_SHIPPED_DEFAULTS_SIZE -1
#endif

namespace migration_record {

namespace {

constexpr const char* kRecordName = "MigrationRecord";
// The notes of a run's start and clean end, lines no entry can be (an entry starts with
// 64 hex digits and a space).
constexpr std::string_view kBegun = "run begun";
constexpr std::string_view kEnded = "run ended";
constexpr std::string_view kFailed = "run failed";

// What the runs wrote at one path: the digests, and the sizes of what they wrote
// (anySize for an entry of an earlier release, which noted none).
// Kept compact (a digest in its 32 bytes, small vectors rather than sets): a record
// holds an entry for every file of every user, and a path has one or a few.
struct Written {
  using Bytes = std::array<unsigned char, 32>;
  std::vector<Bytes> digests;
  std::vector<off_t> sizes;
  bool anySize = false;
  static Bytes bytesOf(const Digest& hex) {
    Bytes out{};
    for (std::size_t i = 0; i < out.size() && 2 * i + 1 < hex.size(); ++i)
      out[i] = static_cast<unsigned char>(ntshim::hexPairValue(hex[2 * i], hex[2 * i + 1]));
    return out;
  }
  bool holdsDigest(const Digest& hex) const {
    if (hex.size() != 64) return false;
    const Bytes wanted = bytesOf(hex);
    return std::find(digests.begin(), digests.end(), wanted) != digests.end();
  }
  bool hasSize(off_t size) const { return std::find(sizes.begin(), sizes.end(), size) != sizes.end(); }
  bool holdsSize(off_t size) const { return anySize || hasSize(size); }
  void addDigest(const Digest& hex) {
    if (!holdsDigest(hex)) digests.push_back(bytesOf(hex));
  }
  void addSize(off_t size) {
    if (!hasSize(size)) sizes.push_back(size);
  }
};

using WrittenMap = std::unordered_map<std::string, Written>;  // path below loc -> what was written

// The user whose files a key is ("userbase/users/<user>/..." and "userbase/home/<user>/..."),
// "" for the system's. A run carries one user's files at a time, so it holds the
// record's entries of the system and of one user only; for the other users it holds
// where their entries of earlier runs stand in the record, and reads them when asked.
std::string_view scopeOf(std::string_view key) {
  for (std::string_view base : {std::string_view("userbase/users/"), std::string_view("userbase/home/")}) {
    if (key.compare(0, base.size(), base) != 0) continue;
    const std::size_t slash = key.find('/', base.size());
    if (slash == std::string_view::npos || slash == base.size()) return {};
    return key.substr(base.size(), slash - base.size());
  }
  return {};
}

// The key of an entry line ("<digest>:<size> <key>" or "<digest> <key>"), "" when it is
// none.
std::string_view keyOfLine(std::string_view line) {
  if (line.size() < 66) return {};
  if (line[64] == ' ') return line.substr(65);
  const std::size_t space = line.find(' ', 65);
  return space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
}

// Lines of the record that follow one another and hold entries of one user.
struct Stretch {
  std::string user;
  off_t begin = 0, end = 0;
};

struct State {
  tree_access::Fd file;
  std::string loc;  // the install folder, with a trailing "/"
  bool takeOld = false;
  WrittenMap system;  // the system's entries
  // The entries of one user, the last one a path was asked about.
  std::string scope;
  bool scopeLoaded = false;
  WrittenMap scoped;
  // Where the users' entries of earlier runs stand in the record, sorted by user (the
  // stretches of one user in the record's order): a few bytes a user, where the entries
  // themselves would take megabytes. A deque: it grows without copying itself, so its
  // peak is its size. highest: the greatest user loaded so far.
  std::deque<Stretch> stretches;
  std::string highest;
  bool anyLoaded = false;
  off_t ownStart = 0;  // where this run's own entries begin in the record
  std::set<std::string> kept;
  std::set<std::string> torn;
  // A run was cut short since the last one that completed: empty files may be its.
  bool cutShort = false;
  bool broken = false;  // an append failed: nothing more is noted
};

State& state() {
  static State s;
  return s;
}

// The path below the install as the record keys it ("" for a path outside it or in a
// work folder of the run): doubled separators taken as one.
std::string keyOf(const std::string& path) {
  const State& s = state();
  std::string clean;
  clean.reserve(path.size());
  for (char c : path)
    if (c != '/' || clean.empty() || clean.back() != '/') clean += c;
  if (s.loc.empty() || clean.compare(0, s.loc.size(), s.loc) != 0) return "";
  std::string key = clean.substr(s.loc.size());
  for (const char* work : {"OldUserBase/", "OldConfigs/", "MigrationWork/"})
    if (key.compare(0, std::char_traits<char>::length(work), work) == 0) return "";
  return key;
}

// What the product ships at a path of the new tree, which a run may replace as if a
// run had written it.
constexpr const char* kShippedKey = "prodbase/configs/defaults.kvt";
bool shipped(const std::string& key, const Digest& digest) {
  return key == kShippedKey && digest == KVT_SHIPPED_DEFAULTS_SHA256;
}
bool shippedSize(const std::string& key, off_t size) {
  return key == kShippedKey && size == static_cast<off_t>(KVT_SHIPPED_DEFAULTS_SIZE);
}

bool isHexDigest(std::string_view text) { return KvtSha256::isHex(text); }

// One entry: "<digest>:<size> <key>", or "<digest> <key>" as earlier releases wrote it.
// Anything else (a line an earlier release left half written) is no entry.
void loadEntry(WrittenMap& into, std::string_view line) {
  if (line.size() < 66 || !isHexDigest(line.substr(0, 64))) return;
  Written* at = nullptr;
  if (line[64] == ' ') {
    at = &into[std::string(line.substr(65))];
    at->anySize = true;
  } else if (line[64] == ':') {
    const std::size_t space = line.find(' ', 65);
    const std::string_view digits = line.substr(65, space == std::string_view::npos ? 0 : space - 65);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos ||
        space + 1 >= line.size())
      return;
    at = &into[std::string(line.substr(space + 1))];
    at->addSize(static_cast<off_t>(std::stoll(std::string(digits))));
  } else {
    return;
  }
  at->addDigest(std::string(line.substr(0, 64)));
}

// Reads the record at fd (its size given) a buffer at a time: the notes of runs' starts
// and ends, the system's entries into memory and where the users' stand. endsLine tells
// whether the record's last line is whole. False (errno set) when the record cannot be
// read: nothing of that load is to be trusted then.
bool load(int fd, off_t size, bool& endsLine) {
  State& s = state();
  s.cutShort = false;
  bool open = false;  // a run began and has not ended
  LineReader reader(fd, 0, size);
  for (std::string_view line; reader.peek(line); reader.next()) {
    if (line == kBegun) {
      if (open) s.cutShort = true;
      open = true;
    } else if (line == kEnded) {
      open = false;
      s.cutShort = false;
    } else if (line == kFailed) {
      open = false;
    } else if (const std::string_view user = scopeOf(keyOfLine(line)); user.empty()) {
      loadEntry(s.system, line);
    } else if (line.size() >= 66 && isHexDigest(line.substr(0, 64))) {
      const off_t begin = reader.offset(), end = begin + static_cast<off_t>(line.size()) + 1;
      if (!s.stretches.empty() && s.stretches.back().user == user && s.stretches.back().end == begin)
        s.stretches.back().end = end;
      else
        s.stretches.push_back(Stretch{std::string(user), begin, end});
    }
  }
  if (reader.failed()) {
    errno = errno != 0 ? errno : EIO;
    return false;
  }
  // By user, and the stretches of one user in the record's order (sorted in place: a
  // stable sort's buffer would double the list at its peak).
  std::sort(s.stretches.begin(), s.stretches.end(), [](const Stretch& a, const Stretch& b) {
    return a.user != b.user ? a.user < b.user : a.begin < b.begin;
  });
  // A line a killed run left unfinished is none.
  endsLine = size == 0 || reader.rest().empty();
  if (open) s.cutShort = true;
  return true;
}

// Forgets what was loaded.
void forgetLoaded() {
  State& s = state();
  WrittenMap().swap(s.system);
  WrittenMap().swap(s.scoped);
  s.scope.clear();
  s.scopeLoaded = false;
  std::deque<Stretch>().swap(s.stretches);
  s.highest.clear();
  s.anyLoaded = false;
}

// Makes the entries of user `scope` the ones held: those of earlier runs from where the
// record holds them, and those this run appended. A user asked about for the first time
// has none of this run's yet; one asked about again has this run's own entries read
// from the record as well.
void loadScope(const std::string& scope) {
  State& s = state();
  if (s.scopeLoaded && s.scope == scope) return;
  WrittenMap().swap(s.scoped);
  s.scope = scope;
  s.scopeLoaded = true;
  const auto take = [&s, &scope](off_t begin, off_t end) {
    LineReader reader(s.file.get(), begin, end);
    for (std::string_view line; reader.peek(line); reader.next())
      if (scopeOf(keyOfLine(line)) == scope) loadEntry(s.scoped, line);
  };
  for (auto at = std::lower_bound(s.stretches.begin(), s.stretches.end(), scope,
                                  [](const Stretch& a, const std::string& user) { return a.user < user; });
       at != s.stretches.end() && at->user == scope; ++at)
    take(at->begin, at->end);
  if (!s.anyLoaded || scope > s.highest) {
    s.highest = scope;
    s.anyLoaded = true;
    return;
  }
  struct stat st {};
  if (::fstat(s.file.get(), &st) == 0) take(s.ownStart, st.st_size);
}

// The entries held for key's user (the system's for a key of none).
WrittenMap& entriesFor(const std::string& key) {
  State& s = state();
  const std::string_view scope = scopeOf(key);
  if (scope.empty()) return s.system;
  loadScope(std::string(scope));
  return s.scoped;
}

// What the runs wrote at key; null when nothing.
const Written* writtenAt(const std::string& key) {
  const WrittenMap& entries = entriesFor(key);
  const auto found = entries.find(key);
  return found == entries.end() ? nullptr : &found->second;
}

off_t sizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

bool writeAll(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends a note to the record and syncs it.
bool note(int fd, std::string_view what) {
  std::string line(what);
  line += '\0';
  return writeAll(fd, line) && ::fdatasync(fd) == 0;
}

// True when the file open at fd, at the record's key, is what a write cut short by a
// power failure during the run before this one leaves: no content at all.
bool tornByEarlierRun(const std::string& key, int fd) {
  struct stat st {};
  return state().cutShort && !key.empty() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// False when the file open at fd, at the record's key, cannot hold anything a run
// wrote there (nor what the product ships, nor a torn file): its size is none of theirs.
bool holdsRunsSize(const std::string& key, int fd) {
  const State& s = state();
  const off_t size = sizeOf(fd);
  if (size < 0) return false;
  if (size == 0 && s.cutShort) return true;
  const Written* found = writtenAt(key);
  return (found != nullptr && found->holdsSize(size)) || shippedSize(key, size);
}

}  // namespace

Digest digestOf(std::string_view bytes) { return KvtSha256::hexOf(bytes); }

Digest digestOfFile(int fd) {
  // Read from the start, and left where it stood for the caller's own reads.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ::lseek(fd, 0, SEEK_SET) < 0) return "";
  KvtSha256 sha;
  const int err = sha.addFile(fd);
  if (::lseek(fd, at, SEEK_SET) < 0 || err != 0) return "";
  return sha.hex();
}

bool open(const std::string& loc, bool takeOld) {
  close();
  State& s = state();
  tree_access::Refusal refusal;
  tree_access::Fd folder = tree_access::openFolder(loc, refusal);
  if (!folder.valid()) {
    errno = refusal.error;
    return false;
  }
  // Only a record of root's, which no one else may read or change, is trusted: one
  // that is not is named and replaced, and every file then counts as not written by a
  // run (kept, unless --take-old).
  bool replaced = false;
  tree_access::Fd file = openRunsOwnFile(folder.get(), kRecordName, O_RDWR | O_APPEND, &replaced);
  if (!file.valid()) return false;
  if (replaced) reportNamed(loc + "/" + kRecordName, "was not root's alone: it was not trusted and was replaced");
  s.kept.clear();
  s.torn.clear();
  s.loc = loc;
  if (s.loc.empty() || s.loc.back() != '/') s.loc += '/';
  // A record that cannot be opened in full leaves nothing held: the run stops.
  struct Undo {
    bool done = false;
    ~Undo() {
      if (!done) migration_record::close();
    }
  } undo;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return false;
  bool endsLine = true;
  // The record's descriptor is the state's from here: the users' entries are read
  // through it.
  s.file = std::move(file);
  if (!load(s.file.get(), st.st_size, endsLine)) return false;
  // An entry a killed run left unfinished is ended, so the next one starts a line.
  if (!endsLine && !writeAll(s.file.get(), std::string_view("\0", 1))) return false;
  // This run's start is on disk, name and all, before it writes anything: whatever
  // else a power failure takes, the next run knows this one did not end.
  if (!note(s.file.get(), kBegun) || ::fsync(folder.get()) != 0) return false;
  if (::fstat(s.file.get(), &st) != 0) return false;
  s.ownStart = st.st_size;
  undo.done = true;
  s.broken = false;
  s.takeOld = takeOld;
  return true;
}

bool noteEnd(bool completed) {
  if (!active()) return true;
  if (state().broken) {
    errno = EIO;
    return false;
  }
  return note(state().file.get(), completed ? kEnded : kFailed);
}

void close() {
  State& s = state();
  s.file = tree_access::Fd();
  s.loc.clear();
  forgetLoaded();
  s.cutShort = false;
  s.broken = false;
}

bool active() { return state().file.valid(); }

std::string folder() {
  const State& s = state();
  return active() && s.loc.size() > 1 ? s.loc.substr(0, s.loc.size() - 1) : std::string();
}

bool tracks(const std::string& path) { return active() && !keyOf(path).empty(); }

Verdict verdictFor(const std::string& path, int existing, const Digest& wanted, off_t wantedSize) {
  State& s = state();
  const std::string key = keyOf(path);
  if (!active() || key.empty()) return Verdict::kWrite;
  const off_t size = sizeOf(existing);
  // Read only what may hold the wanted content, or what a run wrote there.
  if (size == wantedSize || holdsRunsSize(key, existing)) {
    const Digest there = digestOfFile(existing);
    if (!there.empty() && there == wanted) return Verdict::kSame;
    const Written* found = writtenAt(key);
    if (!there.empty() && ((found != nullptr && found->holdsDigest(there)) || shipped(key, there)))
      return Verdict::kWrite;
  }
  if (tornByEarlierRun(key, existing)) return Verdict::kTorn;
  return s.takeOld ? Verdict::kTaken : Verdict::kKeep;
}

bool mayReplace(const std::string& path, int existing) {
  const std::string key = keyOf(path);
  if (!active() || key.empty() || state().takeOld) return true;
  return holdsRunsSize(key, existing);
}

bool willWrite(const std::string& path, const Digest& digest, off_t size) {
  State& s = state();
  const std::string key = keyOf(path);
  if (!active() || key.empty() || digest.empty()) return true;
  Written& at = entriesFor(key)[key];
  if (at.holdsDigest(digest) && at.hasSize(size)) return true;
  if (s.broken) {
    errno = EIO;
    return false;
  }
  // The entry is on the record before the file is in place: a file whose entry could
  // not be appended is not written, or the next run would keep the run's own file as
  // changed. A half-written entry stays half: no entry is appended after it.
  if (!writeAll(s.file.get(), digest + ":" + std::to_string(size) + " " + key + '\0')) {
    s.broken = true;
    return false;
  }
  at.addDigest(digest);
  at.addSize(size);
  return true;
}

bool heldAsWritten(const std::string& path, int fd) {
  const std::string key = keyOf(path);
  if (tornByEarlierRun(key, fd)) return true;
  const Written* found = writtenAt(key);
  if (found == nullptr || !found->holdsSize(sizeOf(fd))) return false;
  return found->holdsDigest(digestOfFile(fd));
}

bool wroteAt(const std::string& path) {
  const std::string key = keyOf(path);
  return !key.empty() && writtenAt(key) != nullptr;
}

void reportKept(const std::string& path, const std::string& source) {
  State& s = state();
  if (!s.kept.insert(path).second) return;
  reportNamed(path,
              "was changed since a migration wrote it, or was saved before the first one: it was kept. "
              "To take the previous release's version instead, run kvtmigr again with --take-old",
              source, Named::kKept);
}

void reportReplaced(const std::string& path, Verdict verdict, const std::string& source) {
  if (verdict != Verdict::kTorn && verdict != Verdict::kTaken) return;
  if (!state().torn.insert(path).second) return;
  if (verdict == Verdict::kTorn)
    reportNamed(path, "was left empty by an earlier run that was cut short (killed, or a power failure): it was "
                      "replaced", source, Named::kTorn);
  else
    reportNamed(path, "was replaced with the previous release's version (--take-old), though it had changed "
                      "since a migration wrote it, or was saved before the first one", source, Named::kTaken);
}

namespace {
// The digest of a folder's entry: no content has it.
const Digest kFolderDigest(64, '0');
std::string folderKeyPath(const std::string& path) {
  std::string plain = plainPath(path);
  if (plain.empty() || plain.back() != '/') plain += '/';
  return plain;
}
}  // namespace

bool noteFolderMade(const std::string& path) { return willWrite(folderKeyPath(path), kFolderDigest, 0); }

bool madeFolder(const std::string& path) {
  const std::string key = keyOf(folderKeyPath(path));
  if (!active() || key.empty()) return false;
  const Written* found = writtenAt(key);
  return found != nullptr && found->holdsDigest(kFolderDigest);
}

}  // namespace migration_record
