// The record of what the migration runs wrote into the new tree, so that a later run
// never undoes work done since (settings saved on the pages, a user's own change).
//
// The record is the file "MigrationRecord" in the install folder, root's alone (mode
// 0600, no access list): for each file a run wrote, the SHA-256 of the content it
// wrote, one entry per line ("<64 hex digits> <path below the install>\0"). A run
// appends the entry before it puts the file in place, so whatever a kill leaves, the
// file holds content the record names (or, when the run was killed before the
// rename, the content it held before). A path may have several entries: the file may
// be replaced when it holds any of them.
//
// A run replaces a file of the new tree only when it is not there, holds what a run
// wrote, or holds what the product ships there (the shipped defaults.kvt of the
// terminals); any other file is kept and named, unless the run takes the old
// release's versions (kvtmigr --take-old), or the step converts that very file in
// place. A file that already holds what the run would write is not written again, so
// a re-run of a finished migration changes nothing.
//
// The run syncs its files in batches, and the record's entries with them, so a power
// failure may take both a batch's files (left empty: a write cut short leaves no
// content) and their entries. The record therefore also notes each run's start
// ("run begun"), synced before the run writes anything, and its clean end ("run
// ended") once everything it wrote is synced. When the last run's start has no end,
// that run was cut short (killed, or a power failure): an empty file at a tracked path
// is then taken as torn by it and replaced, and named as such, whatever its entries.
// No release or page gives these files no content at all; after a run that ended, an
// empty file is kept as any other change is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ntshim/tree_access.h"

namespace migration_record {

using Digest = std::string;  // 64 lower-case hex digits

// The SHA-256 of bytes, in hex.
Digest digestOf(std::string_view bytes);
// The SHA-256 of what is left of an open file (read with pread from offset 0); empty
// when it cannot be read.
Digest digestOfFile(int fd);

// What a run may do at a destination that already holds a file.
enum class Verdict {
  kWrite,  // replace it
  kSame,   // it holds what would be written: nothing to do
  kKeep,   // changed since a run wrote it (or not written by one): keep it
};

// Opens the record of the install folder loc (made when missing) and notes, synced,
// that a run has begun; false with errno when it cannot be read, made or synced. A record that is not a plain file of this account
// with one link and no access for others is not trusted: it is named and replaced.
[[nodiscard]] bool open(const std::string& loc, bool takeOld);
// Notes, synced, that the run ended: call once everything it wrote is synced. False
// with errno when the note cannot be written; the next run then takes this one as cut
// short.
[[nodiscard]] bool noteEnd();
// Closes it; later calls record nothing and keep nothing.
void close();
// True between open and close.
bool active();

// True when the run keeps a record of path (a file of the new tree while a record is
// open).
bool tracks(const std::string& path);
// For a destination at path whose existing file (open, held) is to be replaced by
// content whose digest is `wanted`: what the run does. Paths outside the install, or
// in its work folders, are always written.
[[nodiscard]] Verdict verdictFor(const std::string& path, int existing, const Digest& wanted);
// Notes that content of the given digest is about to be put at path.
void willWrite(const std::string& path, const Digest& digest);
// True when the file open at fd holds what a run wrote at path, or is empty where the
// run before this one was cut short.
[[nodiscard]] bool heldAsWritten(const std::string& path, int fd);
// Names a file the run kept (report and log), once per path.
void reportKept(const std::string& path);

}  // namespace migration_record
