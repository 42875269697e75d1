// ResourceFile: one client-application preference file of the previous release, a
// code-page text of "name: value" lines, held as a set of resources sorted by name.
//
// A conversion step loads one file (readResourceData), looks resources up, renames,
// changes and removes them, and asks for the new text (getFileText), which it writes
// itself as UCS-2; ResourceFile never writes a file. Lines are split as the layered
// preference model of the pages splits them, so the text it builds is what that model
// reads; comment, blank and nameless lines are dropped, each name is kept once with
// its first value, and entries with an empty value are not written.
//
// The converters belong to the caller and must outlive the object.
#pragma once

#include <map>

#include "foundation/kvt_string.h"

class Converter;
class KvtFile;

// Shorter names first, then bytes as unsigned values (KVTString's own order).
struct ResourceNameOrder {
  bool operator()(const KVTString& a, const KVTString& b) const { return a < b; }
};

class ResourceFile {
 public:
  ResourceFile(const KVTString& fileName, Converter* nameConverter, Converter* fileInConverter,
               Converter* fileOutConverter);
  ~ResourceFile();
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  // 0 loaded; 10 open, 20 read, 50 close failed (rc holds the file layer's error).
  // A text that cannot be converted leaves as KvtConversionException.
  int readResourceData(int& rc);
  // Adds the resource lines of an already read text (the part of the load after the
  // file has been read).
  void addResourceLines(KVTString text);

  KVTString getResourceValue(const KVTString& name) const;
  int setResourceValue(const KVTString& name, const KVTString& value);
  int deleteResource(const KVTString& name);
  int getFileText(int& rc, KVTString& text);
  const KVTString& getFileName() const;
  void printResources();
  // The lines the load dropped that are neither comment nor blank: lines without a
  // colon, which hold no setting (a name cut short, say). Their count, and the number
  // of the first (1 for the file's first line); 0 when there were none.
  unsigned droppedLines() const { return dropped; }
  unsigned firstDroppedLine() const { return firstDropped; }

 private:
  std::map<KVTString, KVTString, ResourceNameOrder> entries;
  KVTString fileName;
  KvtFile* file = nullptr;
  unsigned dropped = 0, firstDropped = 0;
  Converter* nameConverter;
  Converter* fileInConverter;
  Converter* fileOutConverter;
};
