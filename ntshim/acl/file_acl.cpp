// POSIX ACLs for the system's access lists (see file_acl.h).
#include "ntshim/acl/file_acl.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>
#include <utility>
#include <strings.h>

#include "ntshim/accounts/accounts.h"
#include "ntshim/loader/lazy_library.h"
#include "ntshim/registry/registry.h"
#include "ntshim/bypath/default_lists.h"
#include "ntshim/door/tree_access.h"

namespace ntshim {
namespace {

// libacl is opened when a program first reads or sets an access list: the pages that
// only show something never do, and a save copies the list without it. Each function
// below stands for the libacl function of the same name; without the library it fails
// as that function fails, with ENOSYS.
namespace lazy {

LazyLibrary& library() {
  static LazyLibrary lib("libacl.so.1");
  return lib;
}

// F is the real function's type, named by decltype alone: a template argument that
// referred to the function itself would have the debug information of some compilers
// (clang's) refer to it too, and the program then needs libacl at link time after all.
template <typename F, typename... Args>
auto call(const char* name, Args... args) {
  using Result = decltype(std::declval<F&>()(args...));
  if (F* fn = library().function<F>(name)) return fn(args...);
  errno = ENOSYS;
  if constexpr (std::is_pointer_v<Result>) {
    return Result{nullptr};
  } else {
    return Result{-1};
  }
}

#define KVT_LAZY_ACL(fn) \
  template <typename... Args> \
  auto fn(Args... args) { return call<decltype(::fn)>(#fn, args...); }
KVT_LAZY_ACL(acl_add_perm)
KVT_LAZY_ACL(acl_calc_mask)
KVT_LAZY_ACL(acl_clear_perms)
KVT_LAZY_ACL(acl_create_entry)
KVT_LAZY_ACL(acl_free)
KVT_LAZY_ACL(acl_get_entry)
KVT_LAZY_ACL(acl_get_fd)
KVT_LAZY_ACL(acl_get_perm)
KVT_LAZY_ACL(acl_get_permset)
KVT_LAZY_ACL(acl_get_qualifier)
KVT_LAZY_ACL(acl_get_tag_type)
KVT_LAZY_ACL(acl_init)
KVT_LAZY_ACL(acl_set_fd)
KVT_LAZY_ACL(acl_set_permset)
KVT_LAZY_ACL(acl_set_qualifier)
KVT_LAZY_ACL(acl_set_tag_type)
KVT_LAZY_ACL(acl_valid)
#undef KVT_LAZY_ACL

}  // namespace lazy

// Owns one acl_t.
class Acl {
 public:
  explicit Acl(acl_t acl) : acl_(acl) {}
  ~Acl() {
    if (acl_ != nullptr) lazy::acl_free(acl_);
  }
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;
  acl_t get() const { return acl_; }
  acl_t* ptr() { return &acl_; }

 private:
  acl_t acl_;
};

int addEntry(acl_t* acl, acl_tag_t tag, const unsigned* qualifier, unsigned rights) {
  acl_entry_t entry;
  acl_permset_t perms;
  if (lazy::acl_create_entry(acl, &entry) != 0 || lazy::acl_set_tag_type(entry, tag) != 0) return errno;
  if (qualifier != nullptr) {
    // uid_t and gid_t are both 32-bit unsigned on Linux.
    id_t id = *qualifier;
    if (lazy::acl_set_qualifier(entry, &id) != 0) return errno;
  }
  if (lazy::acl_get_permset(entry, &perms) != 0 || lazy::acl_clear_perms(perms) != 0) return errno;
  if ((rights & kAclRead) && lazy::acl_add_perm(perms, ACL_READ) != 0) return errno;
  if ((rights & kAclWrite) && lazy::acl_add_perm(perms, ACL_WRITE) != 0) return errno;
  if ((rights & kAclExecute) && lazy::acl_add_perm(perms, ACL_EXECUTE) != 0) return errno;
  if (lazy::acl_set_permset(entry, perms) != 0) return errno;
  return 0;
}

// Merges entries naming the same principal (their rights are the union), keeping the
// order of first appearance.
std::vector<AclEntry> merged(const std::vector<AclEntry>& entries, bool inheritedOnly) {
  std::vector<AclEntry> out;
  for (const AclEntry& e : entries) {
    if (inheritedOnly && !e.inherit) continue;
    bool found = false;
    for (AclEntry& o : out) {
      if (o.who == e.who) {
        o.rights |= e.rights;
        o.inherit = o.inherit || e.inherit;
        found = true;
      }
    }
    if (!found) out.push_back(e);
  }
  return out;
}

// Builds an ACL: the file's own owner gets ownerRights, its owning group and others
// nothing, every listed principal its rights; the mask is the union.
int buildAcl(const std::vector<AclEntry>& entries, unsigned ownerRights, unsigned rightsMask,
             Acl& acl) {
  *acl.ptr() = lazy::acl_init(static_cast<int>(entries.size()) + 4);
  if (acl.get() == nullptr) return errno;
  if (int rc = addEntry(acl.ptr(), ACL_USER_OBJ, nullptr, ownerRights & rightsMask)) return rc;
  if (int rc = addEntry(acl.ptr(), ACL_GROUP_OBJ, nullptr, kAclNone)) return rc;
  if (int rc = addEntry(acl.ptr(), ACL_OTHER, nullptr, kAclNone)) return rc;
  for (const AclEntry& e : entries) {
    acl_tag_t tag = e.who.isGroup ? ACL_GROUP : ACL_USER;
    if (int rc = addEntry(acl.ptr(), tag, &e.who.id, e.rights & rightsMask)) return rc;
  }
  // A list of the owner, group and others alone is the file's mode and no more: a mask
  // would make it an access list of its own ("+" in ls) that grants nothing.
  if (!entries.empty() && lazy::acl_calc_mask(acl.ptr()) != 0) return errno;
  if (lazy::acl_valid(acl.get()) != 0) return errno != 0 ? errno : EINVAL;
  return 0;
}

unsigned rightsOf(acl_entry_t entry) {
  acl_permset_t perms;
  if (lazy::acl_get_permset(entry, &perms) != 0) return kAclNone;
  unsigned r = kAclNone;
  if (lazy::acl_get_perm(perms, ACL_READ) == 1) r |= kAclRead;
  if (lazy::acl_get_perm(perms, ACL_WRITE) == 1) r |= kAclWrite;
  if (lazy::acl_get_perm(perms, ACL_EXECUTE) == 1) r |= kAclExecute;
  return r;
}

bool groupByName(const std::string& name, AclPrincipal& out) {
  gid_t gid = 0;
  if (findGroupId(name, gid) != Lookup::kFound) return false;
  out.isGroup = true;
  out.id = gid;
  return true;
}

bool userByName(const std::string& name, AclPrincipal& out) {
  AccountInfo a;
  if (!lookupAccount(name, a)) return false;
  out.isGroup = false;
  out.id = a.uid;
  return true;
}

}  // namespace

unsigned rightsOfAccessCode(unsigned code) {
  switch (code) {
    case 1: return kAclRead;
    case 2: return kAclWrite;
    case 3: return kAclExecute;
    case 4: return kAclAll;
    case 5: return kAclRead | kAclExecute;
    case 6: return kAclRead | kAclWrite;
    case 7: return kAclWrite | kAclExecute;
    default: return kAclNone;
  }
}

int lookupPrincipal(const std::string& rawName, int ownerType, AclPrincipal& out) {
  std::string name = stripDomain(rawName);
  if (name.empty()) return ENOENT;
  // Callers name the product groups by their product names.
  if (strcasecmp(name.c_str(), "KVTAdmin") == 0) return adminGroupPrincipal(out);
  if (strcasecmp(name.c_str(), "KVTUser") == 0) return userGroupPrincipal(out);
  if (ownerType == kAclOwnerUser) {
    if (userByName(name, out) || groupByName(name, out)) return 0;
  } else {
    if (groupByName(name, out) || userByName(name, out)) return 0;
  }
  return ENOENT;
}

AclPrincipal administratorsPrincipal() { return AclPrincipal{false, 0}; }

int systemPrincipal(AclPrincipal& out) {
  std::string name;
  if (regQueryString(kProductKey, "ServiceAccount", name) == kRegOk && !name.empty()) {
    return userByName(stripDomain(name), out) ? 0 : ENOENT;
  }
  out = AclPrincipal{false, static_cast<unsigned>(geteuid())};
  return 0;
}

int adminGroupPrincipal(AclPrincipal& out) { return groupByName(adminGroupName(), out) ? 0 : ENOENT; }

int userGroupPrincipal(AclPrincipal& out) { return groupByName(userGroupName(), out) ? 0 : ENOENT; }

namespace {

// The default list of an open folder, set through "/proc/self/fd/N".
int applyDefaultList(int fd, const std::vector<AclEntry>& entries) {
  std::vector<AclEntry> inherited = merged(entries, true);
  if (inherited.empty()) {
    if (bypath::removeDefaultListOf(fd) != 0) return errno;
    return 0;
  }
  Acl def(nullptr);
  if (int rc = buildAcl(inherited, kAclAll, kAclAll, def)) return rc;
  if (bypath::setDefaultListOf(fd, def.get()) != 0) return errno;
  return 0;
}

// Execute means traverse; a data file is never run.
unsigned rightsMaskOf(bool isDirectory) { return isDirectory ? kAclAll : (kAclRead | kAclWrite); }

}  // namespace

int applyAccessList(int fd, const std::vector<AclEntry>& entries) {
  return applyAccessList(fd, entries, false);
}

int applyAccessList(int fd, const std::vector<AclEntry>& entries, bool isDirectory) {
  Acl access(nullptr);
  if (int rc = buildAcl(merged(entries, false), kAclAll, rightsMaskOf(isDirectory), access)) return rc;
  if (lazy::acl_set_fd(fd, access.get()) != 0) return errno;
  return isDirectory ? applyDefaultList(fd, entries) : 0;
}

int buildSystemAccessList(const std::string& owner, int ownerType, unsigned ownerAccess,
                          unsigned otherAccess, bool isFile, std::vector<AclEntry>& out) {
  out.clear();
  AclPrincipal ownerWho;
  if (int rc = lookupPrincipal(owner, ownerType, ownerWho)) return rc;
  AclPrincipal system;
  if (int rc = systemPrincipal(system)) return rc;

  out.push_back({ownerWho, rightsOfAccessCode(ownerAccess), true});
  out.push_back({administratorsPrincipal(), kAclAll, true});
  out.push_back({system, kAclAll, true});
  AclPrincipal group;
  if (adminGroupPrincipal(group) == 0) out.push_back({group, kAclAll, true});
  if (userGroupPrincipal(group) == 0) {
    if (ownerType == kAclOwnerSystem) {
      unsigned rights = rightsOfAccessCode(otherAccess);
      if (!isFile) rights |= kAclRead | kAclExecute;
      out.push_back({group, rights, true});
    } else if (!isFile) {
      // A folder made for one user's or group's file: members of KVTUser may pass
      // through it but neither list it nor inherit access to what is put in it.
      out.push_back({group, kAclExecute, false});
    }
  }
  return 0;
}

int setSystemAccessList(int fd, const std::string& owner, int ownerType, unsigned ownerAccess,
                        unsigned otherAccess) {
  return setSystemAccessList(fd, owner, ownerType, ownerAccess, otherAccess, true);
}

int setSystemAccessList(int fd, const std::string& owner, int ownerType, unsigned ownerAccess,
                        unsigned otherAccess, bool isFile) {
  std::vector<AclEntry> entries;
  if (int rc = buildSystemAccessList(owner, ownerType, ownerAccess, otherAccess, isFile, entries)) {
    return rc;
  }
  return applyAccessList(fd, entries, !isFile);
}

namespace {

int readEntries(Acl& acl, bool defaultList, std::vector<AclEntry>& out) {
  out.clear();
  if (acl.get() == nullptr) return errno;
  unsigned mask = kAclAll;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; lazy::acl_get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (lazy::acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK) mask = rightsOf(entry);
  }
  for (int which = ACL_FIRST_ENTRY; lazy::acl_get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (lazy::acl_get_tag_type(entry, &tag) != 0) return errno;
    if (tag != ACL_USER && tag != ACL_GROUP) continue;
    void* q = lazy::acl_get_qualifier(entry);
    if (q == nullptr) return errno;
    AclEntry e;
    e.who.isGroup = (tag == ACL_GROUP);
    e.who.id = *static_cast<id_t*>(q);
    lazy::acl_free(q);
    e.rights = rightsOf(entry) & mask;
    e.inherit = defaultList;
    out.push_back(e);
  }
  return 0;
}

bool namesIn(const std::vector<AclEntry>& entries, const AclPrincipal& who) {
  for (const AclEntry& e : entries) {
    if (e.who == who) return true;
  }
  return false;
}

}  // namespace

int readAccessList(const std::string& path, bool defaultList, std::vector<AclEntry>& out) {
  out.clear();
  // Through the door, so the path's list is read from the very file it names.
  tree_access::Refusal refusal;
  struct ::stat st {};
  if (const int rc = tree_access::statEntry(path, st, refusal); rc != 0) return rc;
  const tree_access::Fd fd = S_ISDIR(st.st_mode) ? tree_access::openFolder(path, refusal)
                                                 : tree_access::openFileAllowingHardLinks(path, refusal);
  if (!fd.valid()) return refusal.error != 0 ? refusal.error : EIO;
  return readAccessList(fd.get(), defaultList, out);
}

int readAccessList(int fd, bool defaultList, std::vector<AclEntry>& out) {
  out.clear();
  if (!defaultList) {
    Acl acl(lazy::acl_get_fd(fd));
    return readEntries(acl, false, out);
  }
  Acl acl(bypath::defaultListOf(fd));
  return readEntries(acl, true, out);
}

bool accessListNames(int fd, const AclPrincipal& who) {
  std::vector<AclEntry> entries;
  return readAccessList(fd, false, entries) != 0 || namesIn(entries, who);
}

}  // namespace ntshim
