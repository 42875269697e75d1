// The resource rewrites of the desktop and emulator preference steps, on a loaded
// ResourceFile: the window manager's "DSKwm." resources become "mwm*" ones, and the
// emulators' key-map, colour-map and playback paths move from the old terminal-side
// user-data folder to "/tesvane/userbase/users/".
//
// Free functions over the caller's ResourceFile; the steps of MigrationPlan load and
// write the files around them.
#pragma once

#include "foundation/kvt_string.h"

class ResourceFile;

// Renames and maps the window-manager resources of the previous release.
void mapDesktopResources(ResourceFile& file);

// Rewrites the path resources of one emulator file; prefix is "TL5250" or "TL3270".
void mapEmulatorResources(ResourceFile& file, const KVTString& prefix,
                          const KVTString& oldUserDataPrefix);

// Rewrites a comma-separated list of terminal-side paths: each item that begins with
// oldUserDataPrefix gets "/tesvane/userbase/users/" in its place; other items, short
// ones included, are kept as they are.
void convertPathList(KVTString& list, const KVTString& oldUserDataPrefix);
