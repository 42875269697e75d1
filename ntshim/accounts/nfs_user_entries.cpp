#include "ntshim/accounts/nfs_user_entries.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "kvt_config.h"
#include "ntshim/locks/lock_file.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/reading/descriptor_read.h"
#include "ntshim/door/tree_access.h"

namespace ntshim {
namespace {

struct StoredEntry {
  std::string name;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

bool validName(const char* name) {
  const std::size_t n = strnlen(name, sizeof(NfsUserEntry::name));
  if (n == 0 || n > kNfsNameMax) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x21 || c == 0x7F) return false;
  }
  return true;
}

bool nssByName(const char* name, std::uint32_t& uid, std::uint32_t& gid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
    return false;
  uid = pw.pw_uid;
  gid = pw.pw_gid;
  return true;
}

bool nssByUid(std::uint32_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  return getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr;
}

// Lines "name uid gid"; a line that does not parse is skipped. 0, or the errno value of
// an open or read that failed: only a store that does not exist is empty, and a store
// that could not be read whole is never taken for what it holds (a change written from
// it would drop the entries it did not see).
// The store is read through the door (tree_access.h): a link, FIFO or device at its
// name is not read.
[[nodiscard]] int readStore(const std::string& path, std::vector<StoredEntry>& out) {
  out.clear();
  tree_access::Refusal refusal;
  const tree_access::Fd fd = tree_access::openSingleLinkFile(path, O_RDONLY, refusal);
  if (!fd.valid()) return refusal.error == ENOENT ? 0 : (refusal.error != 0 ? refusal.error : EIO);
  std::string text;
  if (const int err = readToEnd(fd.get(), text); err != 0) return err;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    StoredEntry e;
    if (fields >> e.name >> e.uid >> e.gid && e.name.size() <= kNfsNameMax)
      out.push_back(e);
  }
  return 0;
}

// Writes the whole store through a pending file, which keeps the store's mode and
// access list and leaves nothing behind should the writer be stopped.
[[nodiscard]] bool writeStore(const std::string& path, const std::vector<StoredEntry>& entries) {
  // Earlier releases wrote "<store>.tmp" under the same lock and could leave it.
  tree_access::Refusal refusal;
  // Best effort: a file left there is only clutter, and the store is written apart from it.
  (void)tree_access::removePath(path + ".tmp", false, refusal);
  std::string text;
  for (const auto& e : entries)
    text += e.name + " " + std::to_string(e.uid) + " " + std::to_string(e.gid) + "\n";
  PendingFile pending(path);
  return pending.createReplacing(0600) == 0 && pending.writeAll(text) == 0 &&
         pending.commit() == 0;
}

// Holds the writers' lock on the side file for its lifetime.
class StoreLock {
 public:
  // A lock file only its holders can open (root's, 0600), waited for a while, never for
  // good: a change that cannot have it fails and leaves the store as it is.
  explicit StoreLock(const std::string& path) {
    lock_file::Outcome outcome;
    fd_ = lock_file::open(path + ".lock", outcome);
    if (fd_.valid() && lock_file::lockWithin(fd_.get(), lock_file::Deadline::usual(kStoreLockWaitMs), outcome) != 0)
      fd_ = tree_access::Fd();
  }
  static constexpr int kStoreLockWaitMs = 10000;
  bool held() const { return fd_.valid(); }

 private:
  tree_access::Fd fd_;
};

void fill(NfsUserEntry* entry, const std::string& name, std::uint32_t uid, std::uint32_t gid) {
  if (entry == nullptr) return;
  std::memset(entry, 0, sizeof *entry);
  std::snprintf(entry->name, sizeof entry->name, "%s", name.c_str());
  entry->uid = uid;
  entry->gid = gid;
}

}  // namespace

std::string nfsUserEntryPath() {
  const char* env = std::getenv("KVT_NFS_USER_ENTRIES");
  if (env != nullptr && *env != '\0') return env;
  return KVT_INSTALL_PREFIX "/var/lib/tessel/nfs_user_entries";
}

std::uint8_t get_user_entry_file_by_name(const char* name, NfsUserEntry* entry) {
  if (name == nullptr || !validName(name)) return 0;
  std::uint32_t uid = 0, gid = 0;
  if (nssByName(name, uid, gid)) {
    fill(entry, name, uid, gid);
    return 1;
  }
  std::vector<StoredEntry> entries;
  if (readStore(nfsUserEntryPath(), entries) != 0) return 0;  // unknown is not "found"
  for (const auto& e : entries) {
    if (e.name == name) {
      fill(entry, e.name, e.uid, e.gid);
      return 1;
    }
  }
  return 0;
}

std::uint8_t get_user_entry_file_by_uid(std::uint32_t uid, NfsUserEntry* entry) {
  if (nssByUid(uid)) {
    if (entry != nullptr) {
      std::memset(entry, 0, sizeof *entry);
      entry->uid = uid;
    }
    return 1;
  }
  std::vector<StoredEntry> entries;
  if (readStore(nfsUserEntryPath(), entries) != 0) return 0;  // unknown is not "found"
  for (const auto& e : entries) {
    if (e.uid == uid) {
      fill(entry, e.name, e.uid, e.gid);
      return 1;
    }
  }
  return 0;
}

std::uint8_t add_user_entry_file(const NfsUserEntry* entry) {
  if (entry == nullptr || !validName(entry->name)) return 0;
  const std::string name(entry->name);
  std::uint32_t uid = 0, gid = 0;
  if (nssByName(name.c_str(), uid, gid) || nssByUid(entry->uid)) return 0;
  const std::string path = nfsUserEntryPath();
  StoreLock lock(path);
  if (!lock.held()) return 0;
  std::vector<StoredEntry> entries;
  if (readStore(path, entries) != 0) return 0;
  for (const auto& e : entries)
    if (e.name == name || e.uid == entry->uid) return 0;
  entries.push_back(StoredEntry{name, entry->uid, entry->gid});
  return writeStore(path, entries) ? 1 : 0;
}

std::uint8_t del_user_entry_file(const NfsUserEntry* entry) {
  if (entry == nullptr) return 0;
  const std::string name(entry->name, strnlen(entry->name, sizeof entry->name));
  const std::string path = nfsUserEntryPath();
  StoreLock lock(path);
  if (!lock.held()) return 0;
  std::vector<StoredEntry> entries;
  if (readStore(path, entries) != 0) return 0;
  const std::size_t before = entries.size();
  std::erase_if(entries, [&](const StoredEntry& e) { return e.name == name && e.uid == entry->uid; });
  if (entries.size() == before) return 0;
  return writeStore(path, entries) ? 1 : 0;
}

}  // namespace ntshim
