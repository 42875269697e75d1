#include "ntshim/registry/registry.h"
#include "ntshim/registry/tcpip_parameters.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "kvt_config.h"
#include "ntshim/locks/lock_file.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/registry/registry_file.h"
#include "ntshim/reading/descriptor_read.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/bypath/within_folder.h"

namespace ntshim {
namespace {

using tree_access::Fd;

thread_local RegistryFailure gFailure;

// kRegAccessDenied, with the cause kept for lastRegistryFailure.
long deniedBy(int error, const std::string& at) {
  gFailure.error = error;
  gFailure.at = at;
  return kRegAccessDenied;
}

// Reads the whole file, reached through the door (tree_access.h): a link, FIFO or
// device at its name or on the way is not read. A missing file is an empty registry.
long readFile(const std::string& path, std::string& text) {
  text.clear();
  tree_access::Refusal refusal;
  Fd fd = tree_access::openSingleLinkFile(path, O_RDONLY, refusal);
  if (!fd.valid()) return refusal.error == ENOENT ? kRegOk : deniedBy(refusal.error, path);
  const int rc = readToEnd(fd.get(), text);
  return rc == 0 ? kRegOk : deniedBy(rc, path);
}

long loadDocument(RegistryDocument& doc) {
  std::string text;
  long rc = readFile(registryPath(), text);
  if (rc == kRegOk) doc = RegistryDocument::parse(text);
  return rc;
}

// Readers share one parsed copy of the file per process: a page asks for a dozen values
// and would otherwise read and parse the file for each. The copy is taken again when
// the file in force is another (a writer renames a new file into place; a hand edit
// changes the size or the change time) or when KVT_REGISTRY names another file.
class ReadCache {
 public:
  // Runs `use` on the current document under the cache's lock.
  long with(const std::function<void(const RegistryDocument&)>& use) {
    std::string path = registryPath();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (hold_ && valid_ && path == path_) {
        use(doc_);
        return kRegOk;
      }
    }
    struct stat st {};
    tree_access::Refusal refusal;
    bool exists = tree_access::statEntry(path, st, refusal) == 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_ || path != path_ || exists != exists_ ||
        (exists && !sameFile(st, stat_))) {
      RegistryDocument doc;
      if (long rc = loadDocument(doc); rc != kRegOk) {
        valid_ = false;
        return rc;
      }
      doc_ = std::move(doc);
      path_ = path;
      exists_ = exists;
      stat_ = st;
      valid_ = true;
    }
    use(doc_);
    return kRegOk;
  }

  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  // A writer of this process changed the file: the next reader takes it again.
  void invalidate() {
    std::lock_guard<std::mutex> lock(mutex_);
    valid_ = false;
  }

 private:
  static bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }

  std::mutex mutex_;
  bool hold_ = false;  // the copy taken serves the process without looking at the file
  bool valid_ = false;
  std::string path_;
  bool exists_ = false;
  struct stat stat_ {};
  RegistryDocument doc_;
};

ReadCache& readCache() {
  static ReadCache* cache = new ReadCache();  // never destroyed: readers may run at exit
  return *cache;
}

// Replaces the file by `text` through a pending file, so a reader sees the old or the
// new file and never a part, and a writer stopped half-way leaves nothing that lasts.
// The new file keeps the old one's mode, access list and, where allowed, its owner.
long replaceFile(const std::string& path, const std::string& text) {
  PendingFile pending(path);
  int rc = pending.createReplacing(0644);
  if (rc == 0) rc = pending.writeAll(text);
  if (rc == 0) rc = pending.commit();
  return rc == 0 ? kRegOk : deniedBy(rc, path);
}

// Earlier releases wrote through "<file>.tmpXXXXXX" (mkostemp) under this same lock
// and left it behind when stopped; whoever holds the lock now knows no writer of
// one is at work, so any found is removed.
void removeEarlierTemporaries(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string prefix =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
  tree_access::Refusal refusal;
  const tree_access::Fd opened = tree_access::openFolder(folder, refusal);
  std::vector<std::string> names;
  if (!opened.valid()) return;
  // A folder read in part is cleared as far as it was read; the next writer clears again.
  (void)tree_access::listNames(opened.get(), names);
  for (const std::string& name : names) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                    [](unsigned char c) { return std::isalnum(c) != 0; }))
      (void)bypath::removeIn(opened.get(), name.c_str(), 0);  // one that stays is tried again next time
  }
}

thread_local std::string lastLockProblem;

// Runs `change` on the current document under the writers' lock and stores the result
// when `change` returns kRegOk and says the document changed.
long modify(const std::function<long(RegistryDocument&, bool& changed)>& change) {
  std::string path = registryPath();
  // flock needs no write access: the lock is a file only its holders can open, and a
  // writer waits for it a while, never for good.
  lock_file::Outcome outcome;
  const Fd lock = lock_file::open(path + ".lock", outcome);
  if (!lock.valid() ||
      lock_file::lockWithin(lock.get(), lock_file::Deadline::usual(kRegistryLockWaitMs), outcome) != 0) {
    lastLockProblem = "the registry's lock " + lock_file::describe(outcome);
    if (outcome.error == EWOULDBLOCK || outcome.error == EPERM) return kRegLockNotHad;
    // A folder that is not there (or cannot be read or written) is the file's own failure.
    return deniedBy(outcome.error, path + ".lock");
  }
  removeEarlierTemporaries(path);
  RegistryDocument doc;
  long rc = loadDocument(doc);
  if (rc != kRegOk) return rc;
  bool wasEmpty = doc.empty();
  bool changed = false;
  rc = change(doc, changed);
  if (rc != kRegOk || !changed) return rc;
  if (wasEmpty) {
    doc.addPreambleLine("; Tessel Manager registry (HKEY_LOCAL_MACHINE). Change it with kvtreg.");
  }
  rc = replaceFile(path, doc.serialise());
  readCache().invalidate();
  return rc;
  // The lock is released when `lock` closes.
}

long checkNames(const std::string& key, const std::string& name) {
  return validKeyPath(key) && validValueName(name) ? kRegOk : kRegInvalidParameter;
}

long findValue(const std::string& key, const std::string& name, RegValue& out) {
  if (long rc = checkNames(key, name); rc != kRegOk) return rc;
  bool found = false;
  if (long rc = readCache().with([&](const RegistryDocument& doc) {
        if (const RegValue* v = doc.find(key, name)) {
          out = *v;
          found = true;
        }
      });
      rc != kRegOk) {
    return rc;
  }
  if (found) return kRegOk;
  if (equalsNoCase(key, kTcpipParametersKey) && machineTcpipValue(name, out.text)) {
    out.name = name;
    out.type = RegType::kString;
    return kRegOk;
  }
  if (equalsNoCase(name, "ComputerName")) {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
      out.name = name;
      out.type = RegType::kString;
      out.text = host;
      return kRegOk;
    }
  }
  return kRegNotFound;
}

long store(const std::string& key, const RegValue& value, bool onlyIfAbsent) {
  if (long rc = checkNames(key, value.name); rc != kRegOk) return rc;
  return modify([&](RegistryDocument& doc, bool& changed) {
    if (onlyIfAbsent && doc.find(key, value.name) != nullptr) return kRegOk;
    doc.set(key, value);
    changed = true;
    return kRegOk;
  });
}

RegValue stringValue(const std::string& name, const std::string& text) {
  RegValue v;
  v.name = name;
  v.type = RegType::kString;
  v.text = text;
  return v;
}

RegValue dwordValue(const std::string& name, std::uint32_t value) {
  RegValue v;
  v.name = name;
  v.type = RegType::kDword;
  v.dword = value;
  return v;
}

}  // namespace

std::string registryLockProblem() { return lastLockProblem; }

void holdRegistryReadCopy() { readCache().hold(); }

const RegistryFailure& lastRegistryFailure() { return gFailure; }

std::string registryPath() {
  const char* env = std::getenv("KVT_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  return KVT_DEFAULT_REGISTRY;
}

long regListSubkeys(const std::string& key, std::vector<std::string>& names) {
  names.clear();
  if (!validKeyPath(key)) return kRegInvalidParameter;
  return readCache().with([&](const RegistryDocument& doc) { names = doc.subkeys(key); });
}

long regQueryString(const std::string& key, const std::string& name, std::string& value) {
  RegValue v;
  if (long rc = findValue(key, name, v); rc != kRegOk) return rc;
  if (v.type != RegType::kString) return kRegBadType;
  value = v.text;
  return kRegOk;
}

long regQueryString(const std::string& key, const std::string& name, char* buffer,
                    unsigned long* size) {
  if (size == nullptr) return kRegInvalidParameter;
  std::string text;
  if (long rc = regQueryString(key, name, text); rc != kRegOk) return rc;
  unsigned long needed = text.size() + 1;
  if (buffer == nullptr) {  // a size query
    *size = needed;
    return kRegOk;
  }
  if (*size < needed) {
    *size = needed;
    return kRegMoreData;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *size = needed;
  return kRegOk;
}

long regQueryDword(const std::string& key, const std::string& name, std::uint32_t& value) {
  RegValue v;
  if (long rc = findValue(key, name, v); rc != kRegOk) return rc;
  if (v.type != RegType::kDword) return kRegBadType;
  value = v.dword;
  return kRegOk;
}

long regQueryValue(const std::string& key, const std::string& name, unsigned char* data,
                   unsigned long* size, unsigned long* type) {
  if (data != nullptr && size == nullptr) return kRegInvalidParameter;
  RegValue v;
  if (long rc = findValue(key, name, v); rc != kRegOk) return rc;
  std::string bytes;
  if (v.type == RegType::kString) {
    bytes.assign(v.text.c_str(), v.text.size() + 1);
  } else {
    bytes.assign(reinterpret_cast<const char*>(&v.dword), sizeof v.dword);
  }
  if (type != nullptr) *type = v.type == RegType::kString ? kRegTypeString : kRegTypeDword;
  if (size == nullptr) return kRegOk;
  unsigned long needed = bytes.size();
  if (data != nullptr && *size < needed) {
    *size = needed;
    return kRegMoreData;
  }
  if (data != nullptr) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return kRegOk;
}

long regSetValue(const std::string& key, const std::string& name, unsigned long type,
                 const unsigned char* data, unsigned long size) {
  if (data == nullptr && size != 0) return kRegInvalidParameter;
  if (type == kRegTypeString) {
    const char* text = reinterpret_cast<const char*>(data);
    unsigned long len = 0;
    while (len < size && text[len] != '\0') ++len;
    return regSetString(key, name, std::string(text ? text : "", len));
  }
  if (type == kRegTypeDword && size == sizeof(std::uint32_t)) {
    std::uint32_t v;
    std::memcpy(&v, data, sizeof v);
    return regSetDword(key, name, v);
  }
  return kRegInvalidParameter;
}

long regSetString(const std::string& key, const std::string& name, const std::string& value) {
  return store(key, stringValue(name, value), false);
}

long regSetDword(const std::string& key, const std::string& name, std::uint32_t value) {
  return store(key, dwordValue(name, value), false);
}

long regSetStringIfAbsent(const std::string& key, const std::string& name,
                          const std::string& value) {
  return store(key, stringValue(name, value), true);
}

long regSetDwordIfAbsent(const std::string& key, const std::string& name, std::uint32_t value) {
  return store(key, dwordValue(name, value), true);
}

long regDeleteValue(const std::string& key, const std::string& name) {
  if (long rc = checkNames(key, name); rc != kRegOk) return rc;
  return modify([&](RegistryDocument& doc, bool& changed) {
    changed = doc.remove(key, name);
    return changed ? kRegOk : kRegNotFound;
  });
}

long regIncrementDword(const std::string& key, const std::string& name, std::uint32_t initial,
                       std::uint32_t& valueBefore) {
  if (long rc = checkNames(key, name); rc != kRegOk) return rc;
  std::uint32_t before = initial;
  long rc = modify([&](RegistryDocument& doc, bool& changed) {
    if (const RegValue* v = doc.find(key, name)) {
      if (v->type != RegType::kDword) return kRegBadType;
      before = v->dword;
    }
    doc.set(key, dwordValue(name, before + 1));
    changed = true;
    return kRegOk;
  });
  if (rc == kRegOk) valueBefore = before;
  return rc;
}

}  // namespace ntshim
