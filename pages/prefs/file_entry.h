// FileEntry is one row of the preference page's file-selection lists (color
// maps, key maps, playback files): a file as the terminal names it (the key),
// the file name shown, the user whose folder holds it, and whether the entry
// stands for the stored preference value (1) or a directory listing (0).
// Entries are heap elements of the get page's lists, freed by
// KVTNoKeyElement::cleanUp at the end of the program.
#ifndef KVT_PAGES_PREFS_FILE_ENTRY_H_
#define KVT_PAGES_PREFS_FILE_ENTRY_H_

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"

class FileEntry : public KVTElement {
 public:
  FileEntry(const KVTString& path, const KVTString& fileName, const KVTString& owner,
            int isCurrentValue);
  FileEntry(const char* path, const char* fileName, const char* owner, int isCurrentValue);
  ~FileEntry() override;

  // 1 when key equals the path byte for byte (case-sensitive), else 0.
  int keyMatched(const KVTString& key) const override;
  const KVTString& getKey() const override { return path; }

  KVTString path;
  KVTString fileName;
  KVTString owner;
  int isCurrentValue;
};

#endif  // KVT_PAGES_PREFS_FILE_ENTRY_H_
