// The record of what the migration runs wrote into the new tree, so that a later run
// never undoes work done since (settings saved on the pages, a user's own change).
//
// The record is the file "MigrationRecord" in the install folder, root's alone (mode
// 0600, no access list): for each file a run wrote, the SHA-256 and the size of the
// content it wrote, one entry per line ("<64 hex digits>:<size> <path below the
// install>\0"; records of earlier releases hold "<64 hex digits> <path>\0", of no
// known size). A run appends the entry before it puts the file in place, and puts
// nothing in place whose entry it could not append, so whatever a kill leaves, the
// file holds content the record names (or, when the run was killed before the
// rename, the content it held before). A path may have several entries: the file may
// be replaced when it holds any of them.
//
// A file whose size is none of the recorded ones (nor that of what would be written)
// holds nothing a run wrote: it is kept without being read, so a user's large file
// (a sparse one of many gigabytes) costs the run nothing.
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
// ("run begun"), synced before the run writes anything, and its end once everything
// it wrote is synced: "run ended" for a run that completed, "run failed" for one that
// ended without completing. When a run's start has no end, that run was cut short
// (killed, or a power failure): from then on an empty file at a tracked path is taken
// as torn by it and replaced, and named as such, whatever its entries, until a run
// completes (which has then replaced each). A failed run in between (a group that
// could not be read) ends nothing of that. No release or page gives these files no
// content at all; after a completed run, an empty file is kept as any other change is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ntshim/door/tree_access.h"

namespace migration_record {

using Digest = std::string;  // 64 lower-case hex digits

// The SHA-256 of bytes, in hex.
Digest digestOf(std::string_view bytes);
// The SHA-256 of what is left of an open file (read with pread from offset 0); empty
// when it cannot be read.
Digest digestOfFile(int fd);

// What a run may do at a destination that already holds a file.
enum class Verdict {
  kWrite,   // replace it
  kSame,    // it holds what would be written: nothing to do
  kKeep,    // changed since a run wrote it (or not written by one): keep it
  kTorn,    // replace it: a run cut short left it empty (named once it is replaced)
  kTaken,   // replace it though changed: the run takes the old versions (named so)
};
// True for a verdict that replaces the file.
[[nodiscard]] inline bool replaces(Verdict verdict) {
  return verdict == Verdict::kWrite || verdict == Verdict::kTorn || verdict == Verdict::kTaken;
}

// Opens the record of the install folder loc (made when missing) and notes, synced,
// that a run has begun; false with errno when it cannot be read, made or synced. A record that is not a plain file of this account
// with one link and no access for others is not trusted: it is named and replaced.
[[nodiscard]] bool open(const std::string& loc, bool takeOld);
// Notes, synced, that the run ended, completed or not: call once everything it wrote
// is synced. False with errno when the note cannot be written; the next run then takes
// this one as cut short.
[[nodiscard]] bool noteEnd(bool completed);
// Closes it; later calls record nothing and keep nothing.
void close();
// True between open and close.
bool active();
// The install folder of the open record, where the run's other files of its own go
// ("" when none is open).
std::string folder();

// True when the run keeps a record of path (a file of the new tree while a record is
// open).
bool tracks(const std::string& path);
// For a destination at path whose existing file (open, held) is to be replaced by
// content whose digest is `wanted` and size `wantedSize`: what the run does. Paths
// outside the install, or in its work folders, are always written. The existing file
// is read only when its size is that of wanted or of an entry of the path.
[[nodiscard]] Verdict verdictFor(const std::string& path, int existing, const Digest& wanted, off_t wantedSize);
// False when the existing file at path cannot hold anything the run may replace (its
// size is no recorded one, nor the shipped file's, nor a torn file's) and the run does
// not take the old versions: it is then kept without being read.
[[nodiscard]] bool mayReplace(const std::string& path, int existing);
// Notes that content of the given digest and size is about to be put at path. False
// (errno set) when the record could not be extended: the content must then not be put
// there, and from then on nothing more is noted (the next run ends what was half
// written before it appends).
[[nodiscard]] bool willWrite(const std::string& path, const Digest& digest, off_t size);
// True when the file open at fd holds what a run wrote at path, or is empty where a
// run cut short may have left it so.
[[nodiscard]] bool heldAsWritten(const std::string& path, int fd);
// True when a run noted anything at path.
bool wroteAt(const std::string& path);
// Names a file the run kept (report and log), once per path, with the source it would
// have been replaced from ("" when it is converted in place).
void reportKept(const std::string& path, const std::string& source = "");
// Names a file the run has just replaced by a verdict of kTorn or kTaken (nothing for
// kWrite), with the source it was replaced from, once per path.
void reportReplaced(const std::string& path, Verdict verdict, const std::string& source = "");

// Folders: a run notes each folder it makes in the new tree (an entry of its own kind,
// which no file's content has, at the folder's path with a "/" after it), so that later
// runs know the folders a run made and give each again what a run gives it, whatever a
// cut or a change since left (tree_copy.cpp). False (errno set) when the note could not
// be appended.
[[nodiscard]] bool noteFolderMade(const std::string& path);
// True when a run noted that it made the folder at path.
[[nodiscard]] bool madeFolder(const std::string& path);

}  // namespace migration_record
