// What the parts of a migration run share (kvtmigr.h): the command line
// (command_line.cpp), the installer's entry points (kvtmigr.cpp), the driver
// (migration_driver.cpp), its steps over the old tree (old_layout.cpp,
// locale_line.cpp) and the helpers below (run_support.cpp). Internal to migration/.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "migration/kvtmigr.h"
#include "migration/migration_plan.h"

namespace migration_run {

// How the last run ended, for the command's exit status.
enum class Outcome { kDone, kFailed, kUsage };
extern Outcome gOutcome;

// The run proper, once the program has started; result as cleanup takes it. takeOld:
// --take-old was given.
void migrate(std::string oldRoot, const std::string& typedRoot, bool takeOld, int& result);

// What escapes a run (no memory, a length past what a string holds) is reported and
// stops it; nothing crosses into the caller.
void reportStopped(const char* why);
// Logs the catalogue's message id, and prints it unless quiet.
void report(const char* id);

// A path without the one separator at its end (but "/" itself).
std::string stripSeparator(std::string path);
// A path with "\" taken as "/".
std::string slashes(std::string path);
// A path as the administrator gave it, resolved once: links in it are theirs, and a
// relative path means what it meant where the command was typed. As given when it
// cannot be resolved.
std::string resolved(const std::string& path);
// Whether something, or a folder, stands at path (never followed).
bool exists(const std::string& path);
bool isFolder(const std::string& path);

// The old tree as the run found it: layout 2 (marked userbase/ntr3migr.txt, in the
// current layout) or layout 1 (UserData and ProdData, homes beside the old root).
struct Layout {
  int kind = 1;
  MigrationPaths paths;
  std::string oldUserData, oldHomeData;
  bool homesUsable = true;
  std::string workBase;  // layout 1: the old user data as copied into the install
};

// The old users' folders and homes of layout 1, each folder listed once.
struct OldFolders {
  CaselessIndex users, homes;
};

// Finds the layout of the old tree and, for layout 1, copies its system defaults and
// terminal files into work folders of the install.
Layout detectOldLayout(const std::string& oldRoot, const std::string& loc, int& result);
// Copies an old folder into the new tree (or a work folder); a failure sets result.
void copyInto(const std::string& source, const std::string& destination, const CopyRules& rules,
              int& result);
// The rules of a copy into the new tree's settings (p.newUserBase's lock) with the
// system's list (systemCopy) or a user's folder list on all it copies (userCopy; the
// product's users may read it when withUsersGroup); steps: what the copy leaves to
// the conversion steps.
CopyRules systemCopy(const MigrationPaths& p, const StepPaths* steps = nullptr);
CopyRules userCopy(const MigrationPaths& p, const std::string& user, bool withUsersGroup,
                   const StepPaths* steps = nullptr);
// Removes a work folder of the run, whatever happened: one that stays is named, and
// the run ends as failed.
void removeWorkFolder(const std::string& path, int& result);
// Copies one user's old folder and home into the work folder (copyUserToWork), and
// carries the work copies into the new tree (carryUser).
void copyUserToWork(const Layout& layout, const OldFolders& old, const std::string& user, int& result);
void carryUser(const Layout& layout, const StepPaths& steps, const std::string& user, int& result);
// What the carry-over copies leave to the conversion steps: the files of the plan's
// lists as they stand, and what no copy carries for the system and for users.
StepPaths stepPaths(MigrationPlan& plan, const MigrationPaths& p, const std::vector<std::string>& users);
// Names every old home (an entry of old.homes) that no user of the plan carried: the
// home of a member whose old folder is missing or was not carried, or a home named
// after no member (said by the rule that leaves it). A warning each; the run still
// completes.
void nameHomesLeft(MigrationPlan& plan, const OldFolders& old);
// Runs one part of the run (a scope's settings, a user's): what escapes it (no memory,
// an error of the program) is named with the part and its cause, result is set, and the
// run goes on with the next part.
void guarded(const std::string& part, const std::function<void()>& run, int& result);
// Sets the terminals' language line of configs/defaults.kvt.
void rewriteLocaleLine(const std::string& configs, int& result);

}  // namespace migration_run
