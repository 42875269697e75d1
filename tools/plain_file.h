// Files the tools read by a path that others may have a hand in: the tools run as root
// over folders of other accounts (an administrator's kiosk list in a user's folder, the
// report's sources in the web account's prodbase/mods), so a path is walked one folder
// at a time without following a symbolic link (ntshim/tree_access.h) and only a plain
// file is opened: a FIFO, device or socket is refused without being opened, so it can
// neither hold the tool nor feed it.
#pragma once

#include <cstddef>
#include <string>

#include "ntshim/tree_access.h"

namespace kvttools {

// Opens the plain file at path to read. A relative path is taken from the current
// folder (whose path the system gives without links), and "." and ".." by their words.
// An invalid descriptor when it cannot be, with refusal saying why (ELOOP: a link
// stands at refusal.at; ENXIO: no plain file; EISDIR: a folder) and where.
tree_access::Fd openPlainPath(const std::string& path, tree_access::Refusal& refusal);

// At most `limit` bytes from the start of such a file. False when it cannot be opened.
bool readPlainPath(const std::string& path, std::size_t limit, std::string& text);

}  // namespace kvttools
