// The login range of the machine's account settings: the uids (UID_MIN..UID_MAX) and
// gids (GID_MIN..GID_MAX) that /etc/login.defs gives to people, as opposed to the
// system's own accounts and groups. The lists of accounts and groups show only those.
//
// The file is the one named by the environment variable KVT_LOGIN_DEFS when set, else
// /etc/login.defs. A value that is missing or not a plain decimal number keeps its
// default (1000 and 60000 for both), as the account tools themselves do, and so does
// every value when the file does not exist. A file that exists but cannot be read (a
// refusal, an I/O error, a folder) is an error, not the defaults: the lists would
// otherwise show the system's accounts, or hide people, with no word of why.
#pragma once

#include <sys/types.h>

#include <string>

namespace ntshim {

struct IdRange {
  unsigned long min = 1000;
  unsigned long max = 60000;
  bool contains(unsigned long id) const { return id >= min && id <= max; }
};

struct LoginRanges {
  IdRange uids;
  IdRange gids;
};

// The ranges of the account settings in force (bypath::SystemFile::kLoginDefs), read
// afresh each time: 0 (the defaults when there is no file), or the errno value of an
// open or read that failed (ranges then hold the defaults, for no use but a message).
[[nodiscard]] int readLoginRanges(LoginRanges& ranges);

}  // namespace ntshim
