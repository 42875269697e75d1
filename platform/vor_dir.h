// Directory listing of vor_kvt. The names differ from the C library's opendir family on
// purpose; the behaviour is the listing's own: the first entry is read at open, "." and
// ".." come like any other entry, in the file system's order. A listing is made of a
// folder the caller opened (through the door), never of a path.
// A VorDir belongs to the library from vorFdopendir to vorClosedir; the VorDirEntry
// handed out stays valid until the next vorReaddir, vorRewinddir or vorClosedir.
#pragma once

extern "C" {

struct VorDirEntry {
  const char* d_name;
};

struct VorDir;

VorDir* vorFdopendir(int fd);                 // null when not a folder, empty or unreadable (fd stays the caller's)
VorDirEntry* vorReaddir(VorDir* dir);         // null at the end or for a null listing
VorDir* vorRewinddir(VorDir* dir);            // the listing
int vorClosedir(VorDir* dir);                 // always 0

}  // extern "C"
