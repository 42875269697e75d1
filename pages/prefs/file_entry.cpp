/*
 * Builds one list row from its four parts and matches it by path alone, so rows differing only in
 * file name, owner or flag answer to the same key.
 */
#include "pages/prefs/file_entry.h"

FileEntry::FileEntry(const KVTString& path, const KVTString& fileName, const KVTString& owner,
                     int isCurrentValue)
    : path(path), fileName(fileName), owner(owner), isCurrentValue(isCurrentValue) {}

FileEntry::FileEntry(const char* path, const char* fileName, const char* owner,
                     int isCurrentValue)
    : path(path), fileName(fileName), owner(owner), isCurrentValue(isCurrentValue) {}

FileEntry::~FileEntry() = default;

int FileEntry::keyMatched(const KVTString& key) const { return key == path ? 1 : 0; }
