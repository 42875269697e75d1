#include "pages/framework/kvt_accounts.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/kvt_string_set.h"
#include "foundation/kvt_trace.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/accounts/secret_wipe.h"
#include "pages/framework/group_info.h"
#include "pages/framework/object_lists.h"

namespace {

// Result of the groupware logon check for this process.
enum class LogonState { kNotRun, kAccepted, kRefused };
LogonState gLogonState = LogonState::kNotRun;

const char kPamService[] = "kvtweb";
constexpr unsigned kAccountNameMax = 31;  // longest name the account look-ups give back
constexpr int kDecodedMax = 256;

// SERVER_SOFTWARE's first 50 characters, lower-cased, name the groupware server.
bool underGroupwareServer() {
  const char* software = std::getenv("SERVER_SOFTWARE");
  if (software == nullptr) return false;
  std::string first(software, strnlen(software, 50));
  for (char& c : first)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return first.find("kestrin") != std::string::npos;
}

void traceLogonStep(std::uint8_t step) { zrbk_FFDCTrace(0x3529, step); }

std::string bytesOf(const KVTString& s) {
  return std::string(static_cast<const char*>(s), s.length());
}

bool hasNul(const KVTString& s) {
  return std::memchr(static_cast<const char*>(s), '\0', s.length()) != nullptr;
}

void asciiUpper(KVTString& s) {
  for (unsigned i = 1; i <= s.length(); ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

// Membership of a product group, for a name in its account's own spelling.
int isMemberOf(const KVTString& user, const std::string& group) {
  if (user.length() == 0 || hasNul(user) || !GroupInfo::isValidGroupName(user)) return 0;
  ntshim::AccountInfo account;
  std::string name = bytesOf(user);
  if (!ntshim::lookupAccount(name, account) || account.name != name) return 0;
  return ntshim::isMemberOfGroup(account.name, group) ? 1 : 0;
}

bool folderCanBeListed(const char* path) {
  // Reached through the door (ntshim/door/tree_access.h): a link in the folder's place is
  // not a folder of lists.
  tree_access::Refusal refusal;
  return tree_access::openFolder(path, refusal).valid();
}

int verifyListed(KVTString& name, const char* type, Converter* converter,
                 error_code_struct& err, int& rc) {
  ObjectLists lists(KVTString("TL5250"), KVTString(type), converter);
  if (lists.setObjectLists(err, rc) != 0) return 0;
  return lists.isSystemObj(name);
}

}  // namespace

int KVTLogonUser() {
  KVT_TRACE_FUNCTION(0x3529);
  if (!underGroupwareServer()) return 0;
  // Refused unless every step below succeeds.
  gLogonState = LogonState::kRefused;
  const char* user = std::getenv("REMOTE_USER");
  if (user == nullptr || *user == '\0') {
    traceLogonStep(1);
    return 0;
  }
  // A longer name is refused: a cut name could name another account.
  if (std::strlen(user) > kKvtLogonNameMax) {
    traceLogonStep(2);
    return 0;
  }
  const char* auth = std::getenv("KVT_AUTH_STRING");
  if (auth == nullptr || std::strlen(auth) > kKvtAuthStringMax) {
    traceLogonStep(3);
    return 0;
  }
  unsigned char decoded[kDecodedMax];
  int n = decodeBase64(auth, decoded, kDecodedMax - 1);
  decoded[n] = '\0';
  const unsigned char* colon =
      static_cast<const unsigned char*>(std::memchr(decoded, ':', static_cast<size_t>(n)));
  if (colon == nullptr) {
    ntshim::wipeSecret(decoded, sizeof decoded);
    traceLogonStep(4);
    return 0;
  }
  // The password is all after the first colon; the account is REMOTE_USER's.
  std::string password(reinterpret_cast<const char*>(colon + 1),
                       static_cast<size_t>(decoded + n - (colon + 1)));
  ntshim::wipeSecret(decoded, sizeof decoded);
  // root never signs on with a password (ntshim::signsOnWithPassword), here as at the
  // sign-on services: its password is never handed to PAM. Any other name goes to PAM
  // as it is, so the answer's time tells no other name from an unknown one.
  ntshim::AccountInfo account;
  if (ntshim::findAccount(ntshim::stripDomain(user), account) == ntshim::Lookup::kFound &&
      !ntshim::signsOnWithPassword(account.uid)) {
    ntshim::wipeSecret(password);
    traceLogonStep(6);
    return 0;
  }
  ntshim::AuthResult result = ntshim::authenticate(kPamService, user, password);
  ntshim::wipeSecret(password);
  if (result != ntshim::kAuthOk) {
    traceLogonStep(5);
    zrbk_FFDCTraceBytes(&result, sizeof result);
    return 0;
  }
  gLogonState = LogonState::kAccepted;
  return 1;
}

int kvtLogonRefused() { return gLogonState == LogonState::kRefused ? 1 : 0; }

void kvtResetLogonState() { gLogonState = LogonState::kNotRun; }

int decodeBase64(const char* in, unsigned char* out, int outSize) {
  KVT_TRACE_FUNCTION(0x3528);
  static unsigned char decodeTable[256];
  static int buildTable = 1;
  if (buildTable) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::memset(decodeTable, 64, sizeof decodeTable);
    for (int i = 0; i < 64; ++i) decodeTable[static_cast<unsigned char>(kAlphabet[i])] =
        static_cast<unsigned char>(i);
    buildTable = 0;
  }
  if (in == nullptr || out == nullptr || outSize <= 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  while (*p == ' ' || *p == '\t') ++p;
  int n = 0;
  while (decodeTable[p[n]] <= 63) ++n;
  // Whole groups give three bytes; a rest of 2 or 3 characters one or two; a single
  // character left over (not valid Base64) gives none.
  int count = n / 4 * 3 + (n % 4 == 2 ? 1 : n % 4 == 3 ? 2 : 0);
  int written = 0;
  for (int i = 0; i < n && written < count && written < outSize; i += 4) {
    unsigned v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 && i + k < n; ++k) v[k] = decodeTable[p[i + k]];
    const unsigned char bytes[3] = {
        static_cast<unsigned char>((v[0] << 2 | v[1] >> 4) & 0xFF),
        static_cast<unsigned char>((v[1] << 4 | v[2] >> 2) & 0xFF),
        static_cast<unsigned char>((v[2] << 6 | v[3]) & 0xFF)};
    for (int k = 0; k < 3 && written < count && written < outSize; ++k) out[written++] = bytes[k];
  }
  return written;
}

KVTString getAuthType() {
  KVT_TRACE_FUNCTION(0x3509);
  // The web server authenticates; only a refused groupware logon changes the answer.
  return kvtLogonRefused() ? KVTString() : KVTString("Basic");
}

KVTString getRemoteUser(const KVTString& /*unused*/) {
  KVT_TRACE_FUNCTION(0x350A);
  const char* user = std::getenv("REMOTE_USER");
  return KVTString(user != nullptr ? user : "");
}

void normalizeUserName(KVTString& name) {
  KVT_TRACE_FUNCTION(0x350B);
  if (name.length() == 0 || hasNul(name)) return;
  ntshim::AccountInfo account;
  if (!ntshim::lookupAccount(bytesOf(name), account)) return;
  if (account.name.empty() || account.name.size() > kAccountNameMax) return;
  name = KVTString(account.name.c_str());
}

void normalizeGroupName(KVTString& name) {
  KVT_TRACE_FUNCTION(0x351D);
  if (name.length() == 0 || hasNul(name)) return;
  ntshim::GroupInfoEntry group;
  if (!ntshim::lookupGroup(bytesOf(name), group)) return;
  if (group.name.empty() || group.name.size() > kAccountNameMax) return;
  name = KVTString(group.name.c_str());
}

void normalizeTerminalName(KVTString& name) {
  KVT_TRACE_FUNCTION(0x350C);
  for (unsigned i = 1; i <= name.length(); ++i)
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
}

int isAdministrator(const KVTString& user) {
  KVT_TRACE_FUNCTION(0x350E);
  return isMemberOf(user, ntshim::adminGroupName());
}

int isInUserGrp(const KVTString& user) {
  KVT_TRACE_FUNCTION(0x350F);
  return isMemberOf(user, ntshim::userGroupName());
}

int verifyUser(KVTString& name, Converter* converter, error_code_struct& err, int& rc) {
  KVT_TRACE_FUNCTION(0x4400);
  // A user a product group lists is one of the list's, found with a few look-ups where
  // the list reads every account (and, through NSS, every source of accounts). The list
  // also needs the users' folder: without it, it is asked, and reports the failure.
  if (GroupInfo().productGroupListsUser(name) && folderCanBeListed(kUsersFolder)) return 1;
  return verifyListed(name, "USER", converter, err, rc);
}

int verifyGrp(KVTString& name, Converter* converter, error_code_struct& err, int& rc) {
  KVT_TRACE_FUNCTION(0x4402);
  // As verifyUser: one look-up for a group the lists show, the whole list otherwise.
  if (GroupInfo().listsShowGroup(name) && folderCanBeListed(kGroupsFolder)) return 1;
  return verifyListed(name, "GROUP", converter, err, rc);
}

int verifyTerm(KVTString& name, Converter* converter, KVTString& listedName, int& rc) {
  KVT_TRACE_FUNCTION(0x4401);
  listedName = KVTString();
  ObjectLists lists(KVTString("TERMINAL"), KVTString("TERMINAL"), converter);
  error_code_struct err;
  err.reset();
  lists.setObjectLists(err, rc);  // an unreadable list simply has no terminals
  KvtStringSet all(200);
  lists.getAllObjs(all);
  KVTString wanted(name);
  asciiUpper(wanted);
  KvtStringSet::Cursor cursor(all);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    KVTString entry = cursor.element();
    KVTString upper(entry);
    asciiUpper(upper);
    if (upper == wanted) {
      listedName = entry;
      return 1;
    }
  }
  return 0;
}

int dspTermBrowse() {
  KVT_TRACE_FUNCTION(0x4403);
  return 1;
}
