#include "migration/migration_plan.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <utility>
#include <system_error>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_platform_utils.h"
#include "migration/held_file.h"
#include "migration/kvtmigr.h"
#include "migration/migration_trace.h"
#include "migration/run_accounts.h"
#include "migration/write_record.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/bypath/within_folder.h"

namespace fs = std::filesystem;

int quietMode = 0;

void reportMessage(const KvtMessage& message, const char* shownId) {
  // Sent first: the text says where the message was written.
  message.sendMsg();
  KVTString first, second;
  message.getMsg(first, second);
  if (quietMode) return;
  KVTString id = shownId != nullptr ? KVTString(shownId) : KVTString(message.getMsgId());
  std::printf("%s\n%s\n%s\n", static_cast<char*>(id), static_cast<char*>(first),
              static_cast<char*>(second));
  std::fflush(stdout);
}

std::string shownName(const std::string& path) { return ntshim::escapeLogText(path); }

int leftAloneCount = 0;

namespace {
std::map<std::string, std::string>& workOrigins() {
  static std::map<std::string, std::string> origins;
  return origins;
}
bool gDiskFull = false;
std::set<std::string>& pathsLeftAlone() {
  static std::set<std::string> paths;
  return paths;
}
}  // namespace

void resetLeftAlone() {
  leftAloneCount = 0;
  pathsLeftAlone().clear();
  workOrigins().clear();
  gDiskFull = false;
  resetSettingsWait();
}

void reportLeftAlone(const std::string& path, int error, const std::string& source) {
  if (!pathsLeftAlone().insert(path).second) return;
  // A FIFO, device or socket holds nothing to carry over: it is named and left alone,
  // and the run still completes (as it does for what reportNotCarried names).
  // Everything else named here is something the run was to carry and did not.
  if (error != ENXIO) ++leftAloneCount;
  const std::string name = tree_access::splitLast(path).second;
  const bool control = holdsControl(name);
  std::string why = error == ELOOP    ? "is a symbolic link: nothing was read or written through it"
                    : error == EINVAL && control
                        ? "is a name holding a control character (a line break, an escape or the like), which "
                          "no name of the installation may hold: it was skipped"
                    : error == EINVAL ? "is not a single file name: it was skipped"
                    : error == EEXIST ? "matches another name but for letter case: neither was used"
                    : error == EMLINK ? "has more than one link: it was left as it was"
                    : error == EPERM  ? "belongs to another account: it was left as it was"
                    : error == ENXIO  ? "is no plain file or folder (a FIFO, device or socket): it was skipped"
                    : error == ENOTUNIQ
                        ? "spells the names of more than one member of the product's groups but for letter case: "
                          "it was not used"
                                      : "";
  if (why.empty()) {
    char buffer[256];
    why = std::string("could not be read (") + ::strerror_r(error, buffer, sizeof buffer) + "): it was left out";
  }
  reportNamed(path, why, source, Named::kLeftAlone);
}

void reportNotCarried(const std::string& path, const std::string& why) {
  if (!pathsLeftAlone().insert(path).second) return;
  reportNamed(path, why, "", Named::kLeftAlone);
}

void noteWorkOrigin(const std::string& work, const std::string& old) {
  workOrigins()[plainPath(work)] = plainPath(old);
}

void forgetWorkOrigin(const std::string& work) {
  // The folder's own origin and those of what lies below it.
  auto& origins = workOrigins();
  const std::string plain = plainPath(work), below = plain + "/";
  origins.erase(plain);
  auto at = origins.lower_bound(below);
  while (at != origins.end() && at->first.compare(0, below.size(), below) == 0) at = origins.erase(at);
}

std::string originOf(const std::string& path) {
  const std::string plain = plainPath(path);
  const auto& origins = workOrigins();
  // The longest work folder that holds the path: a home's Login copy lies inside the
  // home's copy but came from the user's folder.
  for (std::size_t end = plain.size(); end != 0 && end != std::string::npos; end = plain.rfind('/', end - 1)) {
    const auto found = origins.find(plain.substr(0, end));
    if (found != origins.end()) return found->second + plain.substr(end);
  }
  return path;
}

bool diskFull() { return gDiskFull; }

void reportNamed(const std::string& path, const std::string& why, const std::string& source, Named kind) {
  const std::string from = shownName(originOf(source.empty() ? path : source));
  // A work copy of the run's, which goes at its end, is named by the old tree's file.
  const std::string name = shownName(originOf(path));
  const char* id = kind == Named::kLeftAlone ? "KVT7083"
                   : kind == Named::kKept    ? "KVT7080"
                   : kind == Named::kTorn    ? "KVT7081"
                   : kind == Named::kTaken   ? "KVT7082"
                   : kind == Named::kMended  ? "KVT7087"
                                             : "KVT7044";
  KvtMessage message{KvtMessageId(id)};
  const bool saysWhy = kind == Named::kLeftAlone || kind == Named::kMended;
  KVTString first = (kind == Named::kFailed ? from : name).c_str();
  KVTString second = (kind == Named::kFailed ? name : saysWhy ? why : from).c_str();
  message.addParm(first, 255);
  message.addParm(second, 255);
  message.sendMsg();
  if (quietMode) return;
  std::printf("KVTMIGR: \"%s\" %s.\n", name.c_str(), why.c_str());
  std::fflush(stdout);
}

void reportWriteFailure(const std::string& source, const std::string& destination, int error) {
  // After a full disk nothing more is written, and nothing more is said of it.
  if (gDiskFull) return;
  // A work copy of the run's is never named: the old tree's file it was made from is.
  const std::string to = shownName(originOf(destination));
  if (error == ENOSPC || error == EDQUOT) {
    gDiskFull = true;
    // A work copy is the old tree's file being copied into the installation: the words
    // say so, and name the installation as where the space is needed.
    const bool working = plainPath(originOf(destination)) != plainPath(destination);
    const std::string install = migration_record::folder();
    const char* doing = working ? "copying it into its work folders in the installation" : "writing it";
    const std::string where = shownName(working && !install.empty() ? install
                                                                     : tree_access::splitLast(destination).first);
    KvtMessage full("KVT7084");
    KVTString file = to.c_str(), doingText = doing, whereText = where.c_str();
    full.addParm(file, 255);
    full.addParm(doingText, 255);
    full.addParm(whereText, 255);
    reportMessage(full, "KVT7084");
    return;
  }
  // The settings lock not had was said once (holdSettings): each file is only named.
  if (error != kSettingsLockNotHad) {
    char buffer[256];
    KVTString detail = (to + ": " + ::strerror_r(error, buffer, sizeof buffer)).c_str();
    KvtMessage unknown("KVT7504");
    unknown.addParm(detail, 255);
    reportMessage(unknown, "KVT7504");
  }
  KvtMessage failed("KVT7044");
  KVTString fromText = shownName(originOf(source)).c_str(), toText = to.c_str();
  failed.addParm(fromText, 255);
  failed.addParm(toText, 255);
  reportMessage(failed, "KVT7044");
}

void reportErrorNumber(int errorNumber) {
  KvtMessage message(errorNumber);
  reportMessage(message);
}

MigrationPlan::MigrationPlan(const MigrationPaths& layout) : paths(layout) {
  KVT_TRACE_PLAN(kPlanConstructor);
  KVTString job = getNonCgiCodePage();
  codeToJob = KVTFactory::createConverter(job, "CP1252");
  jobToCode = KVTFactory::createConverter("CP1252", job);
  fileToJob = KVTFactory::createConverter(job, "CP1252");
  jobToFile = KVTFactory::createConverter("CP1252", job);
  ucs2ToJob = KVTFactory::createConverter(job, kKvtUcs2CodeSet);
  jobToUcs2 = KVTFactory::createConverter(kKvtUcs2CodeSet, job);
}

MigrationPlan::~MigrationPlan() {
  KVT_TRACE_PLAN(kPlanDestructor);
  for (Converter** c : {&codeToJob, &jobToCode, &fileToJob, &jobToFile, &ucs2ToJob, &jobToUcs2})
    if (*c != nullptr) KVTFactory::deleteConverter(*c);
}

int MigrationPlan::getStatus() const {
  KVT_TRACE_PLAN(kGetStatus);
  return status;
}

void MigrationPlan::reportGroupUnread(const std::string& group, int error) {
  static std::set<std::string> named;
  if (!named.insert(group).second) return;
  char buffer[256];
  const std::string detail = "the group \"" + shownName(group) + "\" could not be read (" +
                             (error != 0 ? ::strerror_r(error, buffer, sizeof buffer) : "the account service failed") +
                             "): its members were not migrated";
  KvtMessage message("KVT7504");
  KVTString text = detail.c_str();
  message.addParm(text, 255);
  reportMessage(message, "KVT7504");
}

bool MigrationPlan::isProductUser(const ntshim::AccountInfo& account) {
  // A member the groups' entries show needs no question; the rest are asked as each
  // group's membership is, in turn.
  if (accounts->listsOrHasPrimary(account)) return true;
  const std::array<std::string, 2> groups{ntshim::adminGroupName(), ntshim::userGroupName()};
  for (std::size_t which = 0; which < groups.size(); ++which) {
    int error = 0;
    const ntshim::Lookup found = accounts->membership(account, which, &error);
    if (found == ntshim::Lookup::kFound) return true;
    if (found == ntshim::Lookup::kFailed) {
      reportGroupUnread(groups[which], error);
      status = 0;
    }
  }
  return false;
}

std::vector<ntshim::AccountInfo> MigrationPlan::usersSpelt(const std::string& folder) {
  // The accounts the reading holds in that spelling but for case; a source that lists no
  // accounts is asked for the name as written and in small letters, as the old system
  // matched them.
  std::vector<std::string> names = accounts->namesMatchingButForCase(folder);
  if (names.empty()) {
    names.push_back(folder);
    if (smallLetters(folder) != folder) names.push_back(smallLetters(folder));
  }
  std::vector<ntshim::AccountInfo> users;
  for (const std::string& name : names) {
    ntshim::AccountInfo account;
    if (!ntshim::lookupAccount(name, account)) continue;
    // The name becomes part of every path of the user's files: it must stay one
    // folder name inside the trees.
    if (!tree_access::isSingleName(account.name) || account.name.find("..") != std::string::npos) continue;
    const bool known = std::any_of(users.begin(), users.end(),
                                   [&account](const ntshim::AccountInfo& u) { return u.name == account.name; });
    if (!known && isProductUser(account)) users.push_back(account);
  }
  return users;
}

std::string MigrationPlan::whyNoMember(const std::string& name, const char* kind) {
  const std::string groups = "\"" + shownName(ntshim::adminGroupName()) + "\" nor \"" +
                             shownName(ntshim::userGroupName()) + "\"";
  const std::string notCarried = std::string(": the ") + kind + " was not carried over";
  const std::string prefixRule =
      "the system takes what stands before a \"\\\" in a name as a domain prefix and drops it, as the previous "
      "release did, so no account is known by such a name";
  // The accounts spelt so but for case, in the old server's comparison: the first that
  // fails a rule says which.
  for (const std::string& spelt : accounts ? accounts->namesMatchingButForCase(name) : std::vector<std::string>{}) {
    const std::string shown = "\"" + shownName(spelt) + "\"";
    if (spelt.find('\\') != std::string::npos)
      return "is named after the account " + shown + ", whose name holds a \"\\\": " + prefixRule + notCarried;
    if (!tree_access::isSingleName(spelt) || spelt.find("..") != std::string::npos)
      return "is named after the account " + shown + ", whose name cannot name a folder of the installation" +
             notCarried;
    ntshim::AccountInfo account;
    if (ntshim::lookupAccount(spelt, account) && !isProductUser(account))
      return "is named after no member of the product's groups (the account " + shown + " it names is in neither " +
             groups + ")" + notCarried + "; make the account a member of one and run the migration again";
  }
  if (name.find('\\') != std::string::npos)
    return "holds a \"\\\": " + prefixRule + notCarried;
  // A name saved in the decomposed form spells an account's name to the eye but is
  // another name to the system, which compares names as written: said as such.
  const std::string composed = composedName(name);
  const std::vector<std::string> composedSpelt =
      composed != name && accounts ? accounts->namesMatchingButForCase(composed) : std::vector<std::string>{};
  if (!composedSpelt.empty())
    return "is named after no member of the product's groups: its name differs from the account's \"" +
           shownName(composedSpelt.front()) + "\" in its Unicode form (it writes an accented letter as a letter and "
           "a combining accent, the account's name as one character), and the system compares names as written" +
           notCarried + "; rename it to the account's spelling and run the migration again";
  return "is named after no member of the product's groups (no account of this system has that name, in any "
         "letter case)" + notCarried;
}

void MigrationPlan::buildUserList() {
  KVT_TRACE_PLAN(kBuildUserList);
  const auto listUnread = [this](int error) {
    status = 0;
    reportErrorNumber(error);
    KvtMessage users("KVT7045");
    KVTString dir = shownName(paths.oldUsersDir).c_str();
    users.addParm(dir, 255);
    reportMessage(users, "KVT7045");
  };
  userList.clear();
  tree_access::Refusal refusal;
  tree_access::Fd folder = tree_access::openFolder(paths.oldUsersDir, refusal);
  if (!folder.valid()) return listUnread(refusal.error);
  std::vector<std::string> names;
  if (!tree_access::listNames(folder.get(), names)) return listUnread(errno);
  std::sort(names.begin(), names.end());
  accounts.reset();  // a list built again reads the accounts again
  accounts = std::make_unique<RunAccounts>(std::array<std::string, 2>{ntshim::adminGroupName(), ntshim::userGroupName()});
  accounts->answerLookups();
  // Each user with the folder it was found by (its place in names), reserved whole: a
  // list grown by doubling would hold twice the memory at its peak.
  std::vector<std::pair<std::string, std::uint32_t>> found;
  found.reserve(names.size());
  std::size_t asked = 0;
  for (std::uint32_t at = 0; at < names.size(); ++at) {
    const std::string& name = names[at];
    // The accounts' answers go as the list is walked, so thousands of them are not held.
    if (++asked % 256 == 0) ntshim::forgetAccountLookups();
    const std::string path = (fs::path(paths.oldUsersDir) / name).string();
    // Links are never followed: a user folder is a real folder of the old tree. A link
    // or anything else that is no file or folder is named; a file is no user's, nor is
    // the system's own folder.
    struct stat st {};
    if (bypath::statIn(folder.get(), name.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode) || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
      reportLeftAlone(path, S_ISLNK(st.st_mode) ? ELOOP : ENXIO);
    if (!S_ISDIR(st.st_mode) || foldedName(name) == "SYSDEF") continue;
    const std::vector<ntshim::AccountInfo> users = usersSpelt(name);
    if (users.empty()) reportNotCarried(path, whyNoMember(name, "folder"));
    else if (users.size() > 1) reportLeftAlone(path, ENOTUNIQ);
    else found.emplace_back(users.front().name, at);
  }
  // Two folders for one account are not merged: which one holds the settings the user
  // means is not known. Each is named, and the account is no user of the run.
  std::sort(found.begin(), found.end());
  userList.reserve(found.size());
  for (std::size_t i = 0; i < found.size();) {
    std::size_t next = i + 1;
    while (next < found.size() && found[next].first == found[i].first) ++next;
    if (next - i == 1) userList.push_back(std::move(found[i].first));
    else
      for (std::size_t twin = i; twin < next; ++twin)
        reportLeftAlone((fs::path(paths.oldUsersDir) / names[found[twin].second]).string(), EEXIST);
    i = next;
  }
  ntshim::forgetAccountLookups();
}

void MigrationPlan::buildLists() {
  KVT_TRACE_PLAN(kBuildLists);
  buildSystemLists();
  for (const std::string& user : userList) buildUserLists(user.c_str());
}

void MigrationPlan::buildSystemLists() {
  buildTermList();
  const KVTString system;
  buildPrefList(system);
  buildDesktopList(system);
  buildEmulatorList(system);
  buildStartupList(system);
  buildMiscList(system);
}

void MigrationPlan::buildUserLists(const KVTString& user) {
  buildPrefList(user);
  buildDesktopList(user);
  buildEmulatorList(user);
  buildStartupList(user);
  buildMiscList(user);
  buildBookmarkList(user);
  buildTluTermList(user);
}

void MigrationPlan::clearLists() {
  for (FileList* list : {&prefList, &desktopList, &emulatorList, &startupList, &termList, &miscList, &bookmarkList,
                         &tluTermList})
    FileList().swap(*list);  // the memory goes too
}

void MigrationPlan::addEntry(FileList& list, const KVTString& source, const KVTString& destination,
                             const KVTString& owner, int systemFile) {
  // One function id per list; the first four lists also trace the system-file flag.
  struct ListTrace {
    const FileList* list;
    std::uint16_t number;
    std::uint8_t point;
    bool withFlag;
  };
  using namespace migration_trace;
  const ListTrace traces[] = {
      {&prefList, kAddPrefEntry, 5, true},         {&desktopList, kAddDesktopEntry, 47, true},
      {&emulatorList, kAddEmulatorEntry, 63, true}, {&startupList, kAddStartupEntry, 7, true},
      {&termList, kAddTermEntry, 9, false},        {&miscList, kAddMiscEntry, 11, false},
      {&bookmarkList, kAddBookmarkEntry, 57, false}, {&tluTermList, kAddTluTermEntry, 13, false}};
  const ListTrace* t = traces;
  while (t->list != &list && t + 1 != std::end(traces)) ++t;
  const std::uint16_t id = kvtFunctionId(kTraceUnitMigrationPlan, t->number);
  KVT_TRACE_FUNCTION(id);
  if (t->withFlag)
    migrationTraceRecord(id, t->point, {&source, &destination, &owner}, {systemFile});
  else
    migrationTraceRecord(id, t->point, {&source, &destination, &owner});
  list.emplace_back(source, destination, owner, &systemFile);
}

KVTString MigrationPlan::scopeSource(const KVTString& user) const {
  if (user.length() == 0) return KVTString(paths.oldUserBase.c_str()) + "SysDef";
  return KVTString(paths.oldUserBase.c_str()) + "users/" + user;
}

KVTString MigrationPlan::scopeDestination(const KVTString& user) const {
  if (user.length() == 0) return KVTString(paths.newUserBase.c_str()) + "SysDef";
  return KVTString(paths.newUserBase.c_str()) + "users/" + user;
}

namespace {
KVTString ownerOf(const KVTString& user) { return user.length() == 0 ? KVTString("KVTAdmin") : user; }
int systemFlagOf(const KVTString& user) { return user.length() == 0 ? 1 : 0; }
// A builder's record on entry: the user name (empty for the system scope).
void traceUser(std::uint16_t number, const KVTString& user) {
  migrationTraceRecord(kvtFunctionId(kTraceUnitMigrationPlan, number), 1, {&user});
}
}  // namespace

void MigrationPlan::buildPrefList(const KVTString& user) {
  KVT_TRACE_PLAN(kBuildPrefList);
  traceUser(migration_trace::kBuildPrefList, user);
  const KVTString s = scopeSource(user), d = scopeDestination(user), o = ownerOf(user);
  const int f = systemFlagOf(user);
  addEntry(prefList, s + "/NAV/pref", d + "/NAV/pref", o, f);
  // Files not carried over are removed from the new tree, where the copy put them.
  addEntry(prefList, d + "/TLB/pref", "", o, f);
  if (user.length() == 0) return;
  const KVTString h = KVTString(paths.oldHomeBase.c_str()) + user;
  const KVTString n = KVTString(paths.newHomeBase.c_str()) + user;
  addEntry(prefList, h + "/Login/pref", n + "/Login/pref", o, f);
  for (const char* gone : {"/TLB/.tlb-global-history.html", "/TLB/.tlb-prefs",
                           "/TLB/.tlb-viewers-default", "/TLB/cookie.jar", "/.organization"})
    addEntry(prefList, n + gone, "", o, f);
}

void MigrationPlan::buildDesktopList(const KVTString& user) {
  KVT_TRACE_PLAN(kBuildDesktopList);
  traceUser(migration_trace::kBuildDesktopList, user);
  addEntry(desktopList, scopeSource(user) + "/DSKwm/pref", scopeDestination(user) + "/DSKwm/pref",
           ownerOf(user), systemFlagOf(user));
}

void MigrationPlan::buildEmulatorList(const KVTString& user) {
  KVT_TRACE_PLAN(kBuildEmulatorList);
  traceUser(migration_trace::kBuildEmulatorList, user);
  for (const char* area : {"/TL3270/pref", "/TL5250/pref"})
    addEntry(emulatorList, scopeSource(user) + area, scopeDestination(user) + area, ownerOf(user),
             systemFlagOf(user));
}

void MigrationPlan::buildStartupList(const KVTString& user) {
  KVT_TRACE_PLAN(kBuildStartupList);
  traceUser(migration_trace::kBuildStartupList, user);
  addEntry(startupList, scopeSource(user) + "/startup.kvt", scopeDestination(user) + "/startup.kvt",
           ownerOf(user), systemFlagOf(user));
}

void MigrationPlan::buildTermList() {
  KVT_TRACE_PLAN(kBuildTermList);
  addDirectoryFiles(KVTString(paths.oldConfigs.c_str()) + "/", KVTString(paths.newConfigs.c_str()) + "/",
                    "KVTAdmin", "*.tlt", termList, 0);
}

void MigrationPlan::buildMiscList(const KVTString& user) {
  KVT_TRACE_PLAN(kBuildMiscList);
  traceUser(migration_trace::kBuildMiscList, user);
  const KVTString c = KVTString(paths.oldConfigs.c_str()) + "/";
  const KVTString c2 = KVTString(paths.newConfigs.c_str()) + "/";
  if (user.length() == 0) {
    addDirectoryFiles(c, c2, "KVTAdmin", "*.trm", miscList, 0);
    addDirectoryFiles(c, c2, "KVTAdmin", "*.dft", miscList, 0);
    return;
  }
  const KVTString s = scopeSource(user), d = scopeDestination(user);
  for (const char* walk : {"/TL3270/K/", "/TL3270/C/", "/TL5250/K/", "/TL5250/C/", "/TL5250/P/"})
    addDirectoryFiles(s + walk, d + walk, user, "*", miscList, 0);
  for (const char* single : {"/TL5250/Miscellaneous", "/TL5250/LocalPrint"})
    addEntry(miscList, s + single, d + single, user, 0);
  addEntry(miscList, s + "/" + user + ".usr", d + "/" + user + ".usr", user, 0);
  addDirectoryFiles(s + "/NAV/", d + "/NAV/", user, "*", miscList, 0);
  addDirectoryFiles(KVTString(paths.oldHomeBase.c_str()) + user + "/NAV/",
                    KVTString(paths.newHomeBase.c_str()) + user + "/NAV/", user, "*", miscList, 0);
}

void MigrationPlan::buildBookmarkList(const KVTString& user) {
  KVT_TRACE_PLAN(kBuildBookmarkList);
  traceUser(migration_trace::kBuildBookmarkList, user);
  const KVTString n = KVTString(paths.newHomeBase.c_str()) + user + "/NAV/";
  // A bookmark file the home has (carried over, or the user's own) is kept, and the
  // hotlist goes beside it. The one an earlier run converted from the hotlist is the
  // hotlist's own: the name stays the same on every run.
  const HeldFile there = holdSource(n + "bookmarks.html");
  // A bookmark file a run put there stays the hotlist's destination, kept and named
  // once changed: a converted hotlist never goes to a second, unnamed file.
  const bool has = (there.valid() && !migration_record::wroteAt(there.path) &&
                    !migration_record::heldAsWritten(there.path, there.file.get())) ||
                   holdSource(KVTString(paths.oldHomeBase.c_str()) + user + "/NAV/bookmarks.html").valid();
  addEntry(bookmarkList, KVTString(paths.oldHomeBase.c_str()) + user + "/TLB/.tlb-hotlist-default.html",
           n + (has ? "CorvelBrowser.html" : "bookmarks.html"), user, 0);
}

void MigrationPlan::buildTluTermList(const KVTString& user) {
  KVT_TRACE_PLAN(kBuildTluTermList);
  traceUser(migration_trace::kBuildTluTermList, user);
  addEntry(tluTermList, scopeSource(user) + "/" + user + ".tlu",
           scopeDestination(user) + "/" + user + ".tlu", user, 0);
}

void MigrationPlan::addDirectoryFiles(const KVTString& source, const KVTString& destination,
                                      const KVTString& owner, const KVTString& pattern,
                                      FileList& list, int nested) {
  KVT_TRACE_PLAN(kAddDirectoryFiles);
  migrationTraceRecord(kvtFunctionId(kTraceUnitMigrationPlan, migration_trace::kAddDirectoryFiles), 1,
                       {&source, &destination, &owner, &pattern});
  // A link is never followed, so a walk stays inside the tree and cannot loop.
  tree_access::Refusal refusal;
  tree_access::Fd folder = tree_access::openFolder(static_cast<char*>(source), refusal);
  if (!folder.valid()) {
    if (refusal.error == ELOOP || refusal.error == EINVAL || refusal.error == EEXIST)
      reportLeftAlone(refusal.at, refusal.error);
    return;
  }
  std::vector<std::string> names;
  const bool listed = tree_access::listNames(folder.get(), names);
  // The old trees came from Windows, where "A.TLT" was the terminal file "a.tlt" is:
  // an ending matches in any letter case, and the copy takes the spelling the pages
  // and the stub files of the new tree ask for. Two names that differ only in letter
  // case were one file there: both are reported and neither is taken.
  const std::string suffix = pattern == "*" ? "" : std::string(static_cast<char*>(pattern)).substr(1);
  std::map<std::string, std::vector<std::pair<std::string, bool>>> byTarget;  // name, is a folder
  for (const std::string& name : names) {
    // A name is one path component, never a way out of the folder: the file layer
    // would take a "\" in it for a separator.
    if (!isCarriedName(name)) {
      reportLeftAlone(std::string(static_cast<char*>(source)) + name, EINVAL);
      continue;
    }
    struct stat st {};
    if (bypath::statIn(folder.get(), name.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      reportLeftAlone(std::string(static_cast<char*>(source)) + name, ELOOP);
      continue;
    }
    const std::size_t stem = name.size() - suffix.size();
    if (!suffix.empty() && (name.size() < suffix.size() || ::strcasecmp(name.c_str() + stem, suffix.c_str()) != 0))
      continue;
    if (nested == 0 && (name == "cache" || name == "tmp") && source.indexOf("NAV") != 0) continue;
    byTarget[foldedName(name)].emplace_back(name, S_ISDIR(st.st_mode));
  }
  for (const auto& [folded, sources] : byTarget) {
    if (sources.size() > 1) {
      for (const auto& [name, isFolder] : sources)
        reportLeftAlone(std::string(static_cast<char*>(source)) + name, EEXIST);
      continue;
    }
    const auto& [name, isFolder] = sources.front();
    const std::string target = name.substr(0, name.size() - suffix.size()) + suffix;
    const KVTString from = source + name.c_str();
    const KVTString to = destination + target.c_str();
    if (isFolder) {
      addDirectoryFiles(from + "/", to + "/", owner, "*", list, 1);
    } else if (pattern == "*.trm") {
      const int system = 1;
      list.emplace_back(from, to, owner, &system);
      list.emplace_back(from.subString(1, from.length() - 4), to.subString(1, to.length() - 4), owner,
                        &system);
    } else {
      const int system = pattern == "*.dft" ? 1 : 0;
      list.emplace_back(from, to, owner, &system);
    }
  }
  if (!listed) {
    status = 0;
    reportErrorNumber(errno);
    KvtMessage failed("KVT7043");
    KVTString dirText = shownName(static_cast<const char*>(source)).c_str();
    failed.addParm(dirText, 255);
    reportMessage(failed, "KVT7043");
  }
}

void MigrationPlan::printLists() {
  KVT_TRACE_PLAN(kPrintLists);
  const std::pair<const char*, FileList*> lists[] = {{"PrefList", &prefList},
                                                     {"StartupList", &startupList},
                                                     {"TermList", &termList},
                                                     {"MiscList", &miscList},
                                                     {"TluTermList", &tluTermList}};
  for (const auto& [label, list] : lists) {
    std::printf("%s\n", label);
    for (MigrationFileEntry& entry : *list) {
      std::printf("Source path: %s\n", static_cast<char*>(entry.getSourcePath()));
      std::printf("Destination path: %s\n", static_cast<char*>(entry.getDestinationPath()));
      std::printf("Owner: %s\n\n", static_cast<char*>(entry.getOwner()));
      std::printf("Is system file: %d\n", entry.isSystemFile());
    }
  }
}

void MigrationPlan::printUserList() {
  KVT_TRACE_PLAN(kPrintUserList);
  std::printf("UserList\n");
  for (const std::string& user : userList) std::printf("User name: %s\n", user.c_str());
}
