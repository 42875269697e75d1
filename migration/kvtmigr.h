// The entry points of the migration library kvtmigr, called once by the installer
// after the current release has been installed, and the tree operations of the run.
//
// MainDLLEntry takes one argument: an old root, the word "install" (quiet, in place)
// or nothing; MainEXEEntry takes a command line: [--take-old] [old root] ["install"]
// (--help: the usage). Both return
// 1 when the run ended by itself, whatever its outcome, which the event log and,
// unless quiet, standard output tell; 0 when an exception (no memory, say) stopped it,
// reported there as well. No exception leaves them. The old tree comes from Windows:
// its names are matched without regard to case and "\" separates as well as "/".
// Symbolic links in it are never followed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ntshim/door/tree_access.h"

extern "C" {
int MainDLLEntry(const char* oldPath);
int MainEXEEntry(int argc, char** argv);
}

// The run: 1 when it ended by itself, 0 when an exception stopped it (reported).
int runMigration(int argc, char** argv);

// The command kvtmigr: the run of MainEXEEntry, giving the exit status: 0 when the
// migration completed (KVT7050) or found nothing to migrate (KVT7059) and for --help,
// 1 when it failed or was stopped, 2 for a command line it does not take.
int migrationCommand(int argc, char** argv);

// The access list a file or folder the run makes gets: a user's folder list (user
// set; the product's users may read it when withUsersGroup) or the system's.
struct TreeAccess {
  std::string user;
  bool withUsersGroup = true;
  // Root's alone (mode 0700 or 0600, no list, root's owner): the run's work copies of
  // the old files, which no one else may read until each lands with its own list.
  bool rootOnly = false;
};

// The one rule for what a file or folder of the new tree gets from the run: the list of
// access's scope, except that a user's private files (their environment, envvars.kvt,
// and browser preferences, NAV/pref, in their folder) never carry the users' group,
// whatever their folder carries. Every list the run sets passes here (giveAccess), and
// is set before the file or folder can be reached under its name (on the pending file
// before its rename, or on what the run makes with no access for anyone else before it
// is given its list): no reader ever sees a list wider than the one a completed run
// leaves.
TreeAccess accessAt(const TreeAccess& scope, const std::string& path);
// Gives an open file or folder at path the list accessAt says; made: something the run
// made, which also gets the owner the pages' files have (the service account) and the
// running account's group.
void giveAccess(int fd, bool folder, const TreeAccess& scope, const std::string& path, bool made);
// Runs give on an open file or folder the run made earlier, and names it (KVT7087) with
// what give changed of its owner, group, mode and lists: what a cut or a change since
// left is put back and said.
void mendAndName(int fd, bool folder, const std::string& path, const std::function<void()>& give);

// How copyTree copies.
struct CopyRules {
  // The settings folder of the tree copied into (the new tree's "userbase"): each file
  // the copy writes holds its lock (kvt_settings_lock.h) from before the file there is
  // read until the new one is in place, one file at a time, so a page's save waits for
  // one file at most. Empty only for a work copy of the run (access.rootOnly), which no
  // page reads or writes.
  std::string settings;
  TreeAccess access;        // the list of what the copy makes
  bool ownersList = false;  // the destination and all below it get access's list
  bool replace = true;      // false: a file already at the destination is kept
  std::string namesOf;      // the user whose ".usr" and ".tlu" names get their spelling
  // What the copy leaves to the conversion steps (paths, source or destination).
  const struct StepPaths* steps = nullptr;
  // The source is a folder its user may write: only files and folders of that user
  // (access.user) or of a run are carried; any other is named and left as it is.
  bool ownSourceOnly = false;
};

// The files the conversion steps carry, which a copy never writes (the step converts
// the work copy and puts the result in place once, by the record's rule, so no old
// file stands unconverted at a new name), and what a copy never carries: the old
// browser's folder and file, which the steps convert or drop.
struct StepPaths {
  std::set<std::string> files;
  std::set<std::string> never;
};

// The names of one folder, listed once and looked up without regard to case: a run
// looks up thousands of users' folders in one folder.
class CaselessIndex {
 public:
  explicit CaselessIndex(const std::string& folder);
  // The path of name in the folder, in the spelling found there; as written when no
  // name matches. Names that match but for case are each reported, and clash is set:
  // the path is then not to be used.
  std::string find(const std::string& name, bool* clash = nullptr) const;
  // False when the folder could not be listed in full (reported, KVT7043): the run is
  // then not complete.
  bool listed() const { return listed_; }
  // The folder, and the names it holds (in the index's order).
  const std::string& folder() const { return folder_; }
  const std::deque<std::string>& names() const { return names_; }

 private:
  std::string folder_;
  bool listed_ = true;
  // The names ordered by folded name (names that fold to one as spelled).
  std::deque<std::string> names_;
};

// Copies a folder tree; links, FIFOs, devices and sockets are neither copied nor
// followed but reported, and so is an old file or folder that cannot be read. Names
// of the current release in another letter case get its spelling (canonicalName);
// names that differ only in case are reported and neither is copied. Each file is
// copied to a work file first. A file that cannot be written (its settings lock held
// elsewhere among the causes) is reported (KVT7503 or KVT7504 and KVT7044, naming it)
// and the copy goes on. 1 done, 0 when a file failed (errno tells the first failure's
// reason). A copy that is no work copy and names no settings folder writes nothing.
[[nodiscard]] int copyTree(const std::string& source, const std::string& destination, const CopyRules& rules);
// The name the current release gives a name of an old tree: its own spelling for a
// name it knows in any letter case, the name as it stands otherwise.
std::string canonicalName(const std::string& name, const std::string& user);
// A name as the old server compared names: every letter upper-cased by the C library's
// Unicode case mapping ("JÜRGEN" and "jürgen" are one name, "İSTANBUL" and "ISTANBUL"
// two), bytes that are no UTF-8 as they are. Names of the old trees that fold to one
// are one name.
std::string foldedName(std::string name);
// A name in small letters, by the same tables: the spelling an account is asked for
// when the accounts cannot be listed.
std::string smallLetters(std::string name);
// Whether a comes before b with letter case ignored, as foldedName folds.
[[nodiscard]] bool foldedLess(std::string_view a, std::string_view b);
// Whether a and b are one name but for letter case.
[[nodiscard]] bool sameFolded(std::string_view a, std::string_view b);
// A name with each letter written as a letter and a combining accent (the decomposed
// Unicode form some systems save names in) written as the one character it composes
// (letter_composition.h); any other character as it is.
std::string composedName(std::string_view name);
// Whether a name holds a control character: C0 or DEL, or C1 (U+0080 to U+009F, or a
// raw byte 0x80 to 0x9F that begins no UTF-8 character), any of which a terminal may act on.
[[nodiscard]] bool holdsControl(std::string_view name);
// Whether a name of the trees is one the run carries: a single name (no separator,
// "." or "..") holding no control character. Any other is named and left.
[[nodiscard]] bool isCarriedName(std::string_view name);
// Has the case mapping foldedName uses before the program's start-up points the C
// library at the installation's own locales.
void prepareNameFolding();
// Opens the folder at path without following links, making what is missing: folders
// made below base get access, those above it the system's list. A link on the way is
// reported; the result is then not valid.
tree_access::Fd openOrMakeFolder(const std::string& path, const TreeAccess& access,
                                 const std::string& base, tree_access::Refusal* refused = nullptr);
// Opens the entry name of an open folder as a file of the run's own, with flags
// (O_RDONLY, or O_RDWR | O_APPEND): a plain file of the running account's (root's), of
// one link, that no one else may open (mode 0600, no access list). Anything else found
// at the name (a user's file, a link) is removed and the file made anew; replaced then
// tells. An invalid descriptor, errno set, when it cannot be had.
tree_access::Fd openRunsOwnFile(int folder, const std::string& name, int flags, bool* replaced = nullptr);
// A path with doubled separators taken as one: the form CopyRules::leave holds.
std::string plainPath(const std::string& path);
// Removes a file (not a folder) without following links; a link there is reported and
// stays.
void removeFile(const std::string& path);
// Makes an empty file with the scope's list, unless something is there already, under
// the lock of the settings folder `settings` (as CopyRules::settings): 0, or an errno
// value with the file reported as not written (a lock that cannot be had among the
// causes; a link there is named, ELOOP).
[[nodiscard]] int createEmptyFile(const std::string& path, const TreeAccess& access, const std::string& settings);
// Removes a folder tree without following links; 1 when the folder is gone (or never
// was, or something else than a folder stands at its name: a FIFO, device or socket
// is then named and left alone, a file left as it is), 0 when it is still there
// (errno tells why).
[[nodiscard]] int deleteTree(const std::string& directory);
// The access list of a migrated user or home folder, on it and everything below it.
[[nodiscard]] int setDirectoryAcl(const std::string& path, const std::string& userName, int withUsersGroup);
// The path below base whose components match relative's without regard to case; where
// no component matches, the rest is taken as written. A link is never looked into.
// Names that match but for case are each reported, and clash is set: the path is then
// not to be used.
std::string findCaseless(const std::string& base, const std::string& relative, bool* clash = nullptr);
