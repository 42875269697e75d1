// The entry points of the migration library kvtmigr, called once by the installer
// after the current release has been installed, and the tree operations of the run.
//
// MainDLLEntry takes one argument: an old root, the word "install" (quiet, in place)
// or nothing; MainEXEEntry takes a command line: [old root] ["install"]. Both always
// return 1; a run's outcome is told by the event log and, unless quiet, standard
// output. The old tree comes from Windows: its names are matched without regard to
// case and "\" separates as well as "/". Symbolic links in it are never followed.
#pragma once

#include <string>

extern "C" {
int MainDLLEntry(const char* oldPath);
int MainEXEEntry(int argc, char** argv);
}

void runMigration(int argc, char** argv);

// Copies a folder tree; links are neither copied nor followed. 1 done, 0 failed (errno
// tells why). With an owner the destination folder and all below it get the user
// folder access list.
int copyTree(const std::string& source, const std::string& destination, int withUsersGroup,
             const char* owner);
// Removes a folder tree without following links; 1 when the folder is gone.
int deleteTree(const std::string& directory);
// The access list of a migrated user or home folder, on it and everything below it.
int setDirectoryAcl(const std::string& path, const std::string& userName, int withUsersGroup);
// The path below base whose components match relative's without regard to case; where
// no component matches, the rest is taken as written.
std::string findCaseless(const std::string& base, const std::string& relative);
