#include "ntshim/accounts/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ntshim/accounts/account_directory.h"
#include "ntshim/accounts/secret_wipe.h"
#include "ntshim/loader/lazy_library.h"
#include "ntshim/registry/registry.h"

namespace ntshim {
namespace {

// PAM is opened at the first password check: most programs never make one.
// Without the library every check fails as a PAM error, never as a success.
namespace pam {

LazyLibrary& library() {
  static LazyLibrary lib("libpam.so.0");
  return lib;
}

template <typename F, typename... Args>
int call(const char* name, Args... args) {
  F* fn = library().function<F>(name);
  return fn != nullptr ? fn(args...) : PAM_SYSTEM_ERR;
}

int start(const char* service, const char* user, const pam_conv* conv, pam_handle_t** handle) {
  *handle = nullptr;
  return call<decltype(::pam_start)>("pam_start", service, user, conv, handle);
}
int end(pam_handle_t* handle, int status) {
  return call<decltype(::pam_end)>("pam_end", handle, status);
}
int authenticate(pam_handle_t* handle, int flags) {
  return call<decltype(::pam_authenticate)>("pam_authenticate", handle, flags);
}
int accountManagement(pam_handle_t* handle, int flags) {
  return call<decltype(::pam_acct_mgmt)>("pam_acct_mgmt", handle, flags);
}
int changeAuthToken(pam_handle_t* handle, int flags) {
  return call<decltype(::pam_chauthtok)>("pam_chauthtok", handle, flags);
}
int setItem(pam_handle_t* handle, int type, const void* item) {
  return call<decltype(::pam_set_item)>("pam_set_item", handle, type, item);
}

}  // namespace pam

// The buffer size the look-ups have needed so far. A group listing thousands of members
// needs tens of kilobytes, and each size that falls short reads the account files again:
// later look-ups start at the size that sufficed.
std::atomic<size_t> lookupBufferSize{1024};

// The reentrant NSS calls want a caller's buffer; grow it while they answer ERANGE.
// glibc returns the error number; some NSS modules (libnss-wrapper among them) return
// -1 and leave the number in errno. Both come back here as the error number.
template <typename Call>
int withBuffer(Call call) {
  size_t size = lookupBufferSize.load(std::memory_order_relaxed);
  for (;;) {
    // Not zeroed: the look-up fills what it uses.
    std::unique_ptr<char[]> buf(new char[size]);
    errno = 0;
    int rc = call(buf.get(), size);
    if (rc == -1) rc = errno != 0 ? errno : EIO;
    if (rc != ERANGE || size >= (1u << 24)) {
      if (rc != ERANGE && size > lookupBufferSize.load(std::memory_order_relaxed))
        lookupBufferSize.store(size, std::memory_order_relaxed);
      return rc;
    }
    size *= 2;
  }
}

// How the reentrant look-ups say "no such entry": glibc with 0 and no entry; other
// implementations (the test wrapper among them) with one of the codes POSIX lists for
// it. Any other error number means a source could not be asked.
bool isNotFound(int rc) {
  return rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM;
}

void fill(const passwd& pw, AccountInfo& out) {
  out.name = pw.pw_name ? pw.pw_name : "";
  out.uid = pw.pw_uid;
  out.gid = pw.pw_gid;
  std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
  out.fullName = gecos.substr(0, gecos.find(','));
  out.home = pw.pw_dir ? pw.pw_dir : "";
}

void fill(const passwd& pw, AccountIds& out) {
  out.name = pw.pw_name ? pw.pw_name : "";
  out.uid = pw.pw_uid;
  out.gid = pw.pw_gid;
}

void fill(const group& gr, GroupInfoEntry& out) {
  out.name = gr.gr_name ? gr.gr_name : "";
  out.gid = gr.gr_gid;
  out.comment.clear();
  out.listedMembers.clear();
  // Counted first: a group of thousands of members then takes one array, not a series.
  size_t count = 0;
  for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) ++count;
  out.listedMembers.reserve(count);
  for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) out.listedMembers.emplace_back(*m);
}

// The process-wide NSS enumeration state (setpwent/getpwent) is shared by every thread.
std::mutex& enumerationMutex() {
  static std::mutex m;
  return m;
}

// The gids of every group the account belongs to, its primary group first.
bool gidsOf(const AccountInfo& account, std::vector<gid_t>& gids) {
  int n = 32;
  for (int attempt = 0; attempt < 8; ++attempt) {
    gids.assign(static_cast<size_t>(n), 0);
    int count = n;
    int rc = 0;
    {
      // Some NSS implementations (the test wrapper among them) answer getgrouplist by
      // walking the process-wide group enumeration, so it must not overlap another
      // walk of it.
      std::lock_guard<std::mutex> lock(enumerationMutex());
      rc = ::getgrouplist(account.name.c_str(), account.gid, gids.data(), &count);
    }
    if (rc >= 0) {
      gids.resize(static_cast<size_t>(count));
      return true;
    }
    if (count <= n) n *= 2;  // glibc reports the size needed; be safe if it does not
    else n = count;
  }
  return false;
}

std::string groupNameFromRegistry(const char* valueName, const char* fallback) {
  std::string name;
  if (regQueryString(kProductKey, valueName, name) != kRegOk || name.empty()) return fallback;
  return name;
}

const char* nameOf(const passwd& pw) { return pw.pw_name; }
const char* nameOf(const group& gr) { return gr.gr_name; }

// Walks an NSS enumeration (setpwent/getpwent_r/endpwent and the group ones) with one
// buffer, handing each named entry to take (false from it ends the walk: the error is
// errno's). A buffer too small for an entry starts the walk again with a larger one,
// after restart: glibc steps back to that entry, but some modules (libnss-wrapper) step
// past it, and a new walk is right for both. The buffer grows eightfold: a group listing
// thousands of members needs room for the line and a pointer to each name, and each
// walk too short reads the files again. 0, or an errno value.
template <typename Entry, typename Restart, typename Take>
int walkEntries(void (*rewind)(), void (*finish)(), int (*next)(Entry*, char*, size_t, Entry**), Restart restart,
                Take take) {
  // Left uninitialised: the module writes what it gives, and a large buffer is touched
  // only as far as its entries reach.
  constexpr std::size_t kLargestBuffer = std::size_t{1} << 24;
  std::size_t size = 16384;
  std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(size);
  for (;;) {
    restart();
    rewind();
    int rc = 0;
    for (;;) {
      Entry entry{};
      Entry* found = nullptr;
      errno = 0;
      rc = next(&entry, buf.get(), size, &found);
      if (rc == -1) rc = errno != 0 ? errno : EIO;
      if (rc != 0 || found == nullptr) break;
      if (nameOf(entry) == nullptr) continue;
      errno = 0;
      if (!take(entry)) {
        rc = errno != 0 ? errno : EIO;
        break;
      }
    }
    finish();
    if (rc == ERANGE && size < kLargestBuffer) {
      size = std::min(size * 8, kLargestBuffer);
      buf = std::make_unique_for_overwrite<char[]>(size);
      continue;
    }
    if (rc != 0 && rc != ENOENT) return rc;  // ENOENT is the end of the list
    return 0;
  }
}

// The first entry of each name, sorted by name (without sortByName, every entry in the
// order given).
template <typename Entry, typename List>
int enumerate(void (*rewind)(), void (*finish)(), int (*next)(Entry*, char*, size_t, Entry**),
              List& out, bool sortByName = true) {
  using Info = typename List::value_type;
  List all;
  const int rc = walkEntries(
      rewind, finish, next, [&all] { all = List(); },
      [&all](const Entry& entry) {
        all.emplace_back();
        fill(entry, all.back());
        return true;
      });
  if (rc != 0) return rc;
  if (!sortByName) {
    out = std::move(all);
    return 0;
  }
  // The entries' places, sorted stably by name (entries of one name stay in the order
  // NSS gave them), so that the first of each run is the first entry of that name.
  // Only the places move while sorting; then each entry moves once, along the
  // permutation's cycles, within the one vector.
  std::vector<std::size_t> order(all.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto byName = [&all](std::size_t x, std::size_t y) { return all[x].name < all[y].name; };
  if (!std::is_sorted(order.begin(), order.end(), byName)) {
    std::stable_sort(order.begin(), order.end(), byName);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == i) continue;
      Info held = std::move(all[i]);
      std::size_t j = i;
      while (order[j] != i) {
        const std::size_t from = order[j];
        all[j] = std::move(all[from]);
        order[j] = j;
        j = from;
      }
      all[j] = std::move(held);
      order[j] = j;
    }
  }
  all.erase(std::unique(all.begin(), all.end(),
                        [](const Info& x, const Info& y) { return x.name == y.name; }),
            all.end());
  out = std::move(all);
  return 0;
}

// ---- PAM -------------------------------------------------------------------------------

// What the conversation answers. It points at the caller's strings: no copy of a
// password is kept here, and the copies handed to PAM are PAM's to wipe and free.
struct Answers {
  const std::string* password = nullptr;     // authentication, and "old/current" prompts
  const std::string* newPassword = nullptr;  // set while changing a password
};

bool containsNoCase(const char* text, const char* word) {
  return text != nullptr && ::strcasestr(text, word) != nullptr;
}

void freeResponses(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp != nullptr) {
      wipeSecret(responses[i].resp, std::strlen(responses[i].resp));
      std::free(responses[i].resp);
    }
  }
  std::free(responses);
}

int conversation(int count, const pam_message** messages, pam_response** responses,
                 void* appData) {
  if (count <= 0 || messages == nullptr || responses == nullptr) return PAM_CONV_ERR;
  const Answers* answers = static_cast<const Answers*>(appData);
  auto* out = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (out == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message* m = messages[i];
    if (m->msg_style != PAM_PROMPT_ECHO_OFF && m->msg_style != PAM_PROMPT_ECHO_ON) {
      continue;  // information and error texts: nobody to show them to
    }
    // While changing, prompts that name the new password get the new one; everything
    // else ("Current password", "Old password", "Password") the old one.
    const std::string* answer = answers->password;
    if (answers->newPassword != nullptr && containsNoCase(m->msg, "new")) {
      answer = answers->newPassword;
    }
    if (answer == nullptr || (out[i].resp = ::strdup(answer->c_str())) == nullptr) {
      freeResponses(out, count);
      return PAM_CONV_ERR;
    }
  }
  *responses = out;
  return PAM_SUCCESS;
}

// The hold of the calling thread, if it keeps one.
thread_local DeferredFailDelay* deferredFailDelay = nullptr;

// PAM calls this at the end of every authentication instead of sleeping the delay a
// module asked for: the delay of a failure is owed by the thread's hold.
void takeFailDelay(int status, unsigned microseconds, void*) {
  if (status != PAM_SUCCESS && deferredFailDelay != nullptr)
    deferredFailDelay->owe(microseconds);
}

// One PAM transaction, ended on every way out.
class PamSession {
 public:
  PamSession(const std::string& service, const std::string& user, Answers* answers) {
    conv_.conv = conversation;
    conv_.appdata_ptr = answers;
    status_ = pam::start(service.c_str(), user.c_str(), &conv_, &handle_);
    if (status_ != PAM_SUCCESS) {
      handle_ = nullptr;
      return;
    }
#ifdef PAM_FAIL_DELAY
    // Without a hold on this thread PAM sleeps the delay itself, as before. A PAM that
    // refuses the callback sleeps too: slower, never without the delay.
    if (deferredFailDelay != nullptr) {
      void (*callback)(int, unsigned, void*) = takeFailDelay;
      pam::setItem(handle_, PAM_FAIL_DELAY, reinterpret_cast<const void*>(callback));
    }
#endif
  }
  PamSession(const PamSession&) = delete;
  PamSession& operator=(const PamSession&) = delete;
  ~PamSession() {
    if (handle_ != nullptr) pam::end(handle_, status_);
  }
  bool started() const { return handle_ != nullptr; }
  int authenticate() { return status_ = pam::authenticate(handle_, PAM_DISALLOW_NULL_AUTHTOK); }
  int accountManagement() { return status_ = pam::accountManagement(handle_, PAM_DISALLOW_NULL_AUTHTOK); }
  int changeAuthToken() { return status_ = pam::changeAuthToken(handle_, 0); }

 private:
  pam_conv conv_{};
  pam_handle_t* handle_ = nullptr;
  int status_ = PAM_SUCCESS;
};

// PAM loads a service's modules when a transaction starts and unloads them when it
// ends; for a service that signs on many users that is most of its cost (mapping,
// relocating and unmapping each module every time). One transaction per service that
// is started and never ended, and never used for anything, keeps the modules loaded:
// every real transaction still has a handle, a conversation and module data of its
// own, and finds the modules' code already mapped.
void keepModulesLoaded(const std::string& service) {
  static std::mutex mutex;
  // Held for the life of the process, never destroyed, so the handles stay reachable.
  static auto* kept = new std::map<std::string, pam_handle_t*>;
  std::lock_guard<std::mutex> lock(mutex);
  if (kept->count(service) != 0) return;
  static const pam_conv noConversation{[](int, const pam_message**, pam_response**, void*) {
                                         return PAM_CONV_ERR;
                                       },
                                       nullptr};
  pam_handle_t* handle = nullptr;
  if (pam::start(service.c_str(), nullptr, &noConversation, &handle) == PAM_SUCCESS)
    kept->emplace(service, handle);
}

AuthResult fromAuthenticate(int rc) {
  switch (rc) {
    case PAM_SUCCESS: return kAuthOk;
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_CRED_INSUFFICIENT:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED: return kAuthBadPassword;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED: return kAuthPasswordExpired;
    case PAM_ACCT_EXPIRED: return kAuthAccountLocked;
    default: return kAuthError;
  }
}

AuthResult fromChange(int rc) {
  switch (rc) {
    case PAM_SUCCESS: return kAuthOk;
    case PAM_AUTHTOK_RECOVERY_ERR:
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN: return kAuthBadPassword;
    case PAM_AUTHTOK_ERR:
    case PAM_PERM_DENIED: return kAuthPasswordRejected;
    default: return kAuthError;
  }
}

// The account check runs only once the password was right, so whatever verdict it
// gives is on the account, never on the password. A stack that ends a failed account
// module in pam_deny (as the distribution's common-account does) reports an expired
// account as PAM_AUTH_ERR or PAM_PERM_DENIED, not as PAM_ACCT_EXPIRED.
AuthResult fromAccountCheck(int rc) {
  switch (rc) {
    case PAM_SUCCESS: return kAuthOk;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED: return kAuthPasswordExpired;
    case PAM_ACCT_EXPIRED:
    case PAM_AUTH_ERR:
    case PAM_PERM_DENIED:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES: return kAuthAccountLocked;
    default: return kAuthError;
  }
}

// Authentication and account check in one session. `allowExpired` lets a password
// change go on when the only complaint is that the password must be changed.
AuthResult signOn(PamSession& session, bool allowExpired) {
  if (!session.started()) return kAuthError;
  AuthResult r = fromAuthenticate(session.authenticate());
  if (r != kAuthOk) return r;
  int rc = session.accountManagement();
  if (rc == PAM_NEW_AUTHTOK_REQD && allowExpired) return kAuthOk;
  return fromAccountCheck(rc);
}

}  // namespace

DeferredFailDelay::DeferredFailDelay() : previous_(deferredFailDelay) {
  deferredFailDelay = this;
}

DeferredFailDelay::~DeferredFailDelay() { deferredFailDelay = previous_; }

void DeferredFailDelay::owe(unsigned long microseconds) {
  microseconds_ = std::max(microseconds_, microseconds);
}

std::string stripDomain(const std::string& name) {
  size_t sep = name.find_last_of("\\/");
  return sep == std::string::npos ? name : name.substr(sep + 1);
}

namespace {

// The answers rememberAccountLookups keeps, by the name asked (the prefix dropped):
// the entry, or none when NSS knows no such name. Touched only once it is called,
// which no process with threads does.
std::atomic<bool> lookupsRemembered{false};
template <class Out>
std::unordered_map<std::string, std::optional<Out>>& rememberedAnswers() {
  static std::unordered_map<std::string, std::optional<Out>> answers;
  return answers;
}

// The reading answerLookupsFromEveryAccount asks for: not yet made, made, or failed
// (then not tried again: the lists read on their own and report the failure).
enum class Reading { kOff, kPending, kMade, kFailed };
Reading everyAccount = Reading::kOff;
AccountDirectory& everyAccountDirectory() {
  static AccountDirectory directory;
  return directory;
}

// The entry of `name` in the reading of every account, made at the first call.
bool answerFromReading(const std::string& name, AccountInfo& out) {
  const AccountDirectory* read = everyAccountRead();
  const AccountIds* found = read != nullptr ? read->account(name) : nullptr;
  if (found == nullptr) return false;
  out = AccountInfo{};
  out.name = found->name;
  out.uid = found->uid;
  out.gid = found->gid;
  return true;
}
bool answerFromReading(const std::string& name, GroupInfoEntry& out) {
  const AccountDirectory* read = everyAccountRead();
  const GroupInfoEntry* found = read != nullptr ? read->group(name) : nullptr;
  if (found == nullptr) return false;
  out = *found;
  return true;
}

template <class Entry, class Out, class Get>
Lookup askByName(const std::string& key, Out& out, int* error, Get get) {
  Entry entry{};
  Entry* found = nullptr;
  bool ok = false;
  const int rc = withBuffer([&](char* buf, size_t len) {
    const int r = get(key.c_str(), &entry, buf, len, &found);
    if (r == 0 && found != nullptr) {
      fill(entry, out);  // copy out while the buffer is alive
      ok = true;
    }
    return r;
  });
  if (ok) return Lookup::kFound;
  if (isNotFound(rc)) return Lookup::kNotFound;
  if (error != nullptr) *error = rc;
  return Lookup::kFailed;
}

// One reentrant look-up by name (a "DOMAIN\" prefix dropped): kFound with `out`
// filled, kNotFound, or kFailed with the error number in *error.
// The answer a run's own reading of every account gives (answerAccountLookupsFrom).
AccountAnswer& runAnswer() {
  static AccountAnswer answer;
  return answer;
}

template <class Entry, class Out, class Get>
Lookup findByName(const std::string& name, Out& out, int* error, Get get) {
  const std::string key = stripDomain(name);
  if (key.empty()) return Lookup::kNotFound;
  if constexpr (std::is_same_v<Out, AccountInfo>) {
    if (AccountIds ids; runAnswer() && runAnswer()(key, ids)) {
      out = AccountInfo{};
      out.name = std::move(ids.name);
      out.uid = ids.uid;
      out.gid = ids.gid;
      return Lookup::kFound;
    }
  }
  if (!lookupsRemembered.load(std::memory_order_relaxed)) return askByName<Entry>(key, out, error, get);
  auto& answers = rememberedAnswers<Out>();
  if (const auto known = answers.find(key); known != answers.end()) {
    if (!known->second) return Lookup::kNotFound;
    out = *known->second;
    return Lookup::kFound;
  }
  if (everyAccount != Reading::kOff && answerFromReading(key, out)) return Lookup::kFound;
  const Lookup result = askByName<Entry>(key, out, error, get);
  if (result == Lookup::kFound) answers.emplace(key, out);
  else if (result == Lookup::kNotFound) answers.emplace(key, std::nullopt);
  return result;
}

}  // namespace

void answerAccountLookupsFrom(AccountAnswer answer) { runAnswer() = std::move(answer); }

void rememberAccountLookups() { lookupsRemembered.store(true, std::memory_order_relaxed); }

void forgetAccountLookups() {
  using Answers = std::remove_reference_t<decltype(rememberedAnswers<AccountInfo>())>;
  Answers().swap(rememberedAnswers<AccountInfo>());
}

void answerLookupsFromEveryAccount() {
  if (lookupsRemembered.load(std::memory_order_relaxed) && everyAccount == Reading::kOff)
    everyAccount = Reading::kPending;
}

AccountDirectory* everyAccountRead() {
  if (everyAccount == Reading::kPending)
    everyAccount = everyAccountDirectory().load() == 0 ? Reading::kMade : Reading::kFailed;
  return everyAccount == Reading::kMade ? &everyAccountDirectory() : nullptr;
}

Lookup findGroup(const std::string& name, GroupInfoEntry& out, int* error) {
  return findByName<group>(name, out, error, ::getgrnam_r);
}

Lookup findAccount(const std::string& name, AccountInfo& out, int* error) {
  return findByName<passwd>(name, out, error, ::getpwnam_r);
}

namespace {

// The group named, as findGroup finds it, lent from the remembered answers rather than
// copied (the product's users group may list tens of thousands of members, and a run
// that gives thousands of files their lists asks for it at each); found into spare
// when no answer is remembered. lent is set on kFound.
Lookup lendGroup(const std::string& name, GroupInfoEntry& spare, const GroupInfoEntry*& lent, int* error) {
  const std::string key = stripDomain(name);
  if (lookupsRemembered.load(std::memory_order_relaxed) && !key.empty()) {
    const auto& answers = rememberedAnswers<GroupInfoEntry>();
    if (const auto known = answers.find(key); known != answers.end()) {
      if (!known->second) return Lookup::kNotFound;
      lent = &*known->second;
      return Lookup::kFound;
    }
  }
  const Lookup result = findGroup(name, spare, error);
  if (result == Lookup::kFound) lent = &spare;
  return result;
}

}  // namespace

Lookup findGroupId(const std::string& name, gid_t& gid, int* error) {
  const std::string key = stripDomain(name);
  if (key.empty()) return Lookup::kNotFound;
  // The entry is read without copying its members: the users' group may list tens of
  // thousands.
  const auto idAlone = [&key, error](gid_t& id) {
    return eachListedMember(key, id, [](std::string_view) { return true; }, error);
  };
  if (!lookupsRemembered.load(std::memory_order_relaxed)) return idAlone(gid);
  // A group remembered whole answers; else its id alone is remembered, so that a
  // process asking for a group of tens of thousands of members holds none of them.
  if (const auto& answers = rememberedAnswers<GroupInfoEntry>(); answers.count(key) != 0) {
    GroupInfoEntry spare;
    const GroupInfoEntry* found = nullptr;
    const Lookup result = lendGroup(name, spare, found, error);
    if (result == Lookup::kFound) gid = found->gid;
    return result;
  }
  static std::unordered_map<std::string, std::optional<gid_t>> ids;
  if (const auto known = ids.find(key); known != ids.end()) {
    if (!known->second) return Lookup::kNotFound;
    gid = *known->second;
    return Lookup::kFound;
  }
  gid_t found = 0;
  const Lookup result = idAlone(found);
  if (result == Lookup::kFound) {
    gid = found;
    ids.emplace(key, found);
  } else if (result == Lookup::kNotFound) {
    ids.emplace(key, std::nullopt);
  }
  return result;
}

bool groupIdsOf(const AccountInfo& account, std::vector<gid_t>& gids) { return gidsOf(account, gids); }

Lookup eachListedMember(const std::string& name, gid_t& gid, const std::function<bool(std::string_view)>& take,
                        int* error) {
  const std::string key = stripDomain(name);
  if (key.empty()) return Lookup::kNotFound;
  group entry{};
  group* found = nullptr;
  bool taken = true;
  int takeError = 0;
  const int rc = withBuffer([&](char* buf, size_t len) {
    const int r = ::getgrnam_r(key.c_str(), &entry, buf, len, &found);
    if (r != 0 || found == nullptr) return r;
    // Handed over while the buffer is alive: nothing of the members is copied here.
    gid = entry.gr_gid;
    for (char** m = entry.gr_mem; taken && m != nullptr && *m != nullptr; ++m) {
      errno = 0;
      if (!take(*m)) {
        taken = false;
        takeError = errno != 0 ? errno : EIO;
      }
    }
    return r;
  });
  if (found != nullptr && rc == 0) {
    if (taken) return Lookup::kFound;
    if (error != nullptr) *error = takeError;
    return Lookup::kFailed;
  }
  if (isNotFound(rc)) return Lookup::kNotFound;
  if (error != nullptr) *error = rc;
  return Lookup::kFailed;
}

Lookup findMembershipFromAccount(const std::string& account, const std::string& group, int* error) {
  AccountInfo a;
  gid_t gid = 0;
  if (const Lookup r = findAccount(account, a, error); r != Lookup::kFound) return r;
  if (const Lookup r = findGroupId(group, gid, error); r != Lookup::kFound) return r;
  if (a.gid == gid) return Lookup::kFound;
  std::vector<gid_t> gids;
  if (!gidsOf(a, gids)) {
    if (error != nullptr) *error = ENOMEM;
    return Lookup::kFailed;
  }
  return std::find(gids.begin(), gids.end(), gid) != gids.end() ? Lookup::kFound : Lookup::kNotFound;
}

bool lookupAccount(const std::string& name, AccountInfo& out) {
  return findAccount(name, out) == Lookup::kFound;
}

bool lookupAccountByUid(uid_t uid, AccountInfo& out) {
  passwd pw{};
  passwd* found = nullptr;
  bool ok = false;
  withBuffer([&](char* buf, size_t len) {
    int rc = ::getpwuid_r(uid, &pw, buf, len, &found);
    if (rc == 0 && found != nullptr) {
      fill(pw, out);
      ok = true;
    }
    return rc;
  });
  return ok;
}

bool lookupGroup(const std::string& name, GroupInfoEntry& out) {
  return findGroup(name, out, nullptr) == Lookup::kFound;
}

bool lookupGroupByGid(gid_t gid, GroupInfoEntry& out) {
  group gr{};
  group* found = nullptr;
  bool ok = false;
  withBuffer([&](char* buf, size_t len) {
    int rc = ::getgrgid_r(gid, &gr, buf, len, &found);
    if (rc == 0 && found != nullptr) {
      fill(gr, out);
      ok = true;
    }
    return rc;
  });
  return ok;
}

std::string adminGroupName() { return groupNameFromRegistry("AdminGroup", "kvtadmin"); }
std::string userGroupName() { return groupNameFromRegistry("UserGroup", "kvtuser"); }

namespace {
bool isNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
}  // namespace

std::string withProductGroupNames(std::string text) {
  // Most texts name neither group: the registry is asked only for one that does.
  if (text.find("KVTAdmin") == std::string::npos && text.find("KVTUser") == std::string::npos)
    return text;
  const std::pair<const char*, std::string> groups[] = {{"KVTAdmin", adminGroupName()},
                                                        {"KVTUser", userGroupName()}};
  for (const auto& [word, name] : groups) {
    const std::size_t n = std::strlen(word);
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
      // Whole words only, so a name that merely begins so stays.
      const bool whole = (at == 0 || !isNameByte(text[at - 1])) &&
                         (at + n == text.size() || !isNameByte(text[at + n]));
      if (whole) {
        text.replace(at, n, name);
        at += name.size();
      } else {
        at += n;
      }
    }
  }
  return text;
}

Lookup findMembership(const std::string& account, const std::string& group, int* error) {
  AccountInfo a;
  GroupInfoEntry spare;
  const GroupInfoEntry* g = nullptr;
  if (const Lookup r = findAccount(account, a, error); r != Lookup::kFound) return r;
  if (const Lookup r = lendGroup(group, spare, g, error); r != Lookup::kFound) return r;
  if (a.gid == g->gid) return Lookup::kFound;
  // Listed by the group itself: a member, as its supplementary gids would say, without
  // walking every group (one of thousands of members is long to walk past).
  if (std::find(g->listedMembers.begin(), g->listedMembers.end(), a.name) != g->listedMembers.end())
    return Lookup::kFound;
  std::vector<gid_t> gids;
  if (!gidsOf(a, gids)) {
    if (error != nullptr) *error = ENOMEM;
    return Lookup::kFailed;
  }
  return std::find(gids.begin(), gids.end(), g->gid) != gids.end() ? Lookup::kFound
                                                                    : Lookup::kNotFound;
}

bool isMemberOfGroup(const std::string& account, const std::string& group) {
  return findMembership(account, group) == Lookup::kFound;
}

bool groupEntriesOf(const AccountInfo& account, std::vector<GroupInfoEntry>& groups) {
  std::vector<gid_t> gids;
  if (!gidsOf(account, gids)) return false;
  groups.clear();
  std::set<gid_t> seen;
  for (gid_t gid : gids) {
    GroupInfoEntry g;
    if (seen.insert(gid).second && lookupGroupByGid(gid, g)) groups.push_back(std::move(g));
  }
  return true;
}

bool groupsOfAccount(const std::string& account, std::vector<std::string>& groups) {
  AccountInfo a;
  std::vector<GroupInfoEntry> entries;
  if (!lookupAccount(account, a) || !groupEntriesOf(a, entries)) return false;
  groups.clear();
  for (GroupInfoEntry& g : entries) groups.push_back(std::move(g.name));
  return true;
}

int listAccounts(std::vector<AccountInfo>& accounts) {
  std::lock_guard<std::mutex> lock(enumerationMutex());
  return enumerate(::setpwent, ::endpwent, ::getpwent_r, accounts);
}

int listAccountIds(std::deque<AccountIds>& accounts) {
  std::lock_guard<std::mutex> lock(enumerationMutex());
  return enumerate(::setpwent, ::endpwent, ::getpwent_r, accounts, false);
}

int eachAccountId(const std::function<void()>& restart, const std::function<bool(const AccountIds&)>& take) {
  std::lock_guard<std::mutex> lock(enumerationMutex());
  AccountIds ids;
  return walkEntries(::setpwent, ::endpwent, ::getpwent_r, restart, [&](const passwd& entry) {
    fill(entry, ids);
    return take(ids);
  });
}

int listGroups(std::vector<GroupInfoEntry>& groups) {
  std::lock_guard<std::mutex> lock(enumerationMutex());
  return enumerate(::setgrent, ::endgrent, ::getgrent_r, groups);
}

int listGroupMembers(const std::string& groupName, std::vector<std::string>& members) {
  std::string name = stripDomain(groupName);
  if (name.empty()) return ENOENT;
  group gr{};
  group* found = nullptr;
  std::set<std::string> result;
  gid_t gid = 0;
  int rc = withBuffer([&](char* buf, size_t len) {
    int r = ::getgrnam_r(name.c_str(), &gr, buf, len, &found);
    if (r == 0 && found != nullptr) {
      gid = gr.gr_gid;
      for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) result.insert(*m);
    }
    return r;
  });
  if (rc != 0) return rc;
  if (found == nullptr) return ENOENT;
  std::vector<AccountInfo> accounts;
  if (int e = listAccounts(accounts); e != 0) return e;
  for (const AccountInfo& a : accounts) {
    if (a.gid == gid) result.insert(a.name);
  }
  members.assign(result.begin(), result.end());  // a std::set is already sorted
  return 0;
}

AuthResult authenticate(const std::string& service, const std::string& name,
                        const std::string& password) {
  std::string user = stripDomain(name);
  if (user.empty() || password.empty()) return kAuthBadPassword;
  keepModulesLoaded(service);
  Answers answers;
  answers.password = &password;
  PamSession session(service, user, &answers);
  return signOn(session, false);
}

AuthResult changePassword(const std::string& service, const std::string& name,
                          const std::string& oldPassword, const std::string& newPassword) {
  std::string user = stripDomain(name);
  if (user.empty() || oldPassword.empty()) return kAuthBadPassword;
  if (newPassword.empty()) return kAuthPasswordRejected;
  keepModulesLoaded(service);
  Answers answers;
  answers.password = &oldPassword;
  PamSession session(service, user, &answers);
  // The old password is checked first: a service running as root could otherwise set
  // a password without knowing the old one.
  if (AuthResult r = signOn(session, true); r != kAuthOk) return r;
  answers.newPassword = &newPassword;
  AuthResult r = fromChange(session.changeAuthToken());
  if (r != kAuthOk) return r;
  // A module that asked in words the conversation did not recognise could have been
  // given the old password as the new one; never report a change that did not happen.
  if (oldPassword != newPassword) {
    Answers check;
    check.password = &newPassword;
    PamSession verify(service, user, &check);
    if (!verify.started() || verify.authenticate() != PAM_SUCCESS) return kAuthError;
  }
  return kAuthOk;
}

}  // namespace ntshim
