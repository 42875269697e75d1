// The user's two folders below the install location, made at sign-on:
// "userbase/home/<user>" and "userbase/users/<user>", with the account database's
// spelling of the name. A folder the service creates is made under a work name, private
// (mode 0700), gets its access list there (the user, KVTAdmin, Administrators and SYSTEM
// with full access, and on the user configuration folder KVTUser with read and
// traverse, all inherited) and only then takes its name (ntshim::makeCompleteFolder):
// a service stopped part way leaves no folder without its list. A folder whose list
// cannot be set is not made, so the next sign-on tries anew. A folder that already
// exists is left as it is, unless its list lacks the user (an earlier release's making
// cut short): then it gets the service's list. Both folders are walked from the install
// location through the door (ntshim/door/tree_access.h): a link, FIFO or device at either
// place or on the way is refused and logged, and never followed or given a list. Names
// pass the door's one name check (tree_access::isSingleName).
#pragma once

#include <string>

namespace tlld {

// Makes both folders for `name`, the account database's spelling (see
// normalizeUsername). 0 or 1.
int makeUserDirs(const std::string& location, const std::string& name);
// True when both folders are there already, each with the user in its list (the case
// of every sign-on but the first).
bool userDirsExist(const std::string& location, const std::string& name);

// Gives the open folder fd (path names it in the log) the service's list; true on
// success.
bool setUserDirSecurity(int fd, const std::string& path, const std::string& user, bool usersDir);

}  // namespace tlld
