#include "migration/write_record.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <unordered_set>

#include "migration/held_file.h"
#include "migration/kvtmigr.h"
#include "migration/migration_plan.h"

#ifndef KVT_SHIPPED_DEFAULTS_SHA256
#define KVT_SHIPPED_DEFAULTS_SHA256 ""
#endif

namespace migration_record {

namespace {

constexpr const char* kRecordName = "MigrationRecord";
// The notes of a run's start and clean end, lines no entry can be (an entry starts with
// 64 hex digits and a space).
constexpr std::string_view kBegun = "run begun";
constexpr std::string_view kEnded = "run ended";

struct State {
  tree_access::Fd file;
  std::string loc;  // the install folder, with a trailing "/"
  bool takeOld = false;
  std::unordered_map<std::string, std::unordered_set<Digest>> written;  // path below loc -> digests
  std::set<std::string> kept;
  std::set<std::string> torn;
  bool cutShort = false;  // the run before this one began and did not end
};

State& state() {
  static State s;
  return s;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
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
bool shipped(const std::string& key, const Digest& digest) {
  return key == "prodbase/configs/defaults.kvt" && digest == KVT_SHIPPED_DEFAULTS_SHA256;
}

void load(const std::string& bytes) {
  State& s = state();
  s.cutShort = false;
  for (std::size_t begin = 0; begin < bytes.size();) {
    std::size_t end = bytes.find('\0', begin);
    if (end == std::string::npos) break;  // a line a killed run left unfinished
    const std::string line = bytes.substr(begin, end - begin);
    begin = end + 1;
    if (line == kBegun) s.cutShort = true;
    else if (line == kEnded) s.cutShort = false;
    else if (line.size() > 65 && line[64] == ' ') s.written[line.substr(65)].insert(line.substr(0, 64));
  }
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

void reportTorn(const std::string& path) {
  if (!state().torn.insert(path).second) return;
  reportNamed(path, "was left empty by an earlier run that was cut short (killed, or a power failure): it was "
                    "replaced");
}

}  // namespace

Digest digestOf(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return hex(digest, sizeof digest);
}

Digest digestOfFile(int fd) {
  sha256_ctx context;
  sha256_init(&context);
  std::uint8_t buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) break;
    sha256_update(&context, static_cast<std::size_t>(n), buffer);
    at += n;
  }
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return hex(digest, sizeof digest);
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
  std::string bytes;
  if (!readAll(file.get(), bytes)) return false;
  s.written.clear();
  s.kept.clear();
  s.torn.clear();
  load(bytes);
  // An entry a killed run left unfinished is ended, so the next one starts a line.
  if (!bytes.empty() && bytes.back() != '\0' && !writeAll(file.get(), std::string_view("\0", 1))) return false;
  // This run's start is on disk, name and all, before it writes anything: whatever
  // else a power failure takes, the next run knows this one did not end.
  if (!note(file.get(), kBegun) || ::fsync(folder.get()) != 0) return false;
  s.file = std::move(file);
  s.loc = loc;
  if (s.loc.empty() || s.loc.back() != '/') s.loc += '/';
  s.takeOld = takeOld;
  return true;
}

bool noteEnd() {
  if (!active()) return true;
  return note(state().file.get(), kEnded);
}

void close() {
  State& s = state();
  s.file = tree_access::Fd();
  s.loc.clear();
  s.written.clear();
  s.cutShort = false;
}

bool active() { return state().file.valid(); }

bool tracks(const std::string& path) { return active() && !keyOf(path).empty(); }

Verdict verdictFor(const std::string& path, int existing, const Digest& wanted) {
  State& s = state();
  const std::string key = keyOf(path);
  if (!active() || key.empty()) return Verdict::kWrite;
  const Digest there = digestOfFile(existing);
  if (!there.empty() && there == wanted) return Verdict::kSame;
  if (s.takeOld) return Verdict::kWrite;
  const auto found = s.written.find(key);
  if (!there.empty() && ((found != s.written.end() && found->second.count(there) != 0) || shipped(key, there)))
    return Verdict::kWrite;
  if (tornByEarlierRun(key, existing)) {
    reportTorn(path);
    return Verdict::kWrite;
  }
  return Verdict::kKeep;
}

void willWrite(const std::string& path, const Digest& digest) {
  State& s = state();
  const std::string key = keyOf(path);
  if (!active() || key.empty() || digest.empty()) return;
  if (!s.written[key].insert(digest).second) return;
  // A record that cannot be extended only costs the next run this file's protection.
  writeAll(s.file.get(), digest + " " + key + '\0');
}

bool heldAsWritten(const std::string& path, int fd) {
  State& s = state();
  const std::string key = keyOf(path);
  const auto found = s.written.find(key);
  return (found != s.written.end() && found->second.count(digestOfFile(fd)) != 0) || tornByEarlierRun(key, fd);
}

void reportKept(const std::string& path) {
  State& s = state();
  if (!s.kept.insert(path).second) return;
  reportNamed(path,
              "was changed since a migration wrote it, or was saved before the first one: it was kept. "
              "To take the previous release's version instead, run kvtmigr again with --take-old");
}

}  // namespace migration_record
