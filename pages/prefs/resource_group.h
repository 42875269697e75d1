// ResourceGroup reads the layered "pref" files of one client application (the
// 5250 and 3270 emulators, the window manager, the browser) into one list of
// Resource records, answers value questions per layer and with the precedence
// user, group, system, control, takes new values per layer and rewrites the
// scope file it edits.
//
// A "pref" file is UCS-2 big-endian behind the mark FE FF, one "name: value"
// statement a line. A rewrite keeps the file as it stands but for the statements whose
// values changed: each is written in its own place as "name: value", a new one after
// the last statement of its family (the name's part up to its last "*" or "."), and a
// removed one goes; comments, blank lines, order, spacing, line ends and the file's
// UCS-2 form (order, mark) stay. The layers, most general first: the shipped control file
// (never written), then the system, group and user files; an empty path leaves
// a layer out. A scope file that does not exist reads as empty.
//
// Only the layer named by setUpdateLayer is opened for update: it is held open
// (locked against every other opener) from readResourceData until
// updateXServerFiles, cleanupFiles or the destructor, so nobody changes it in
// between. Every other layer is opened for reading only and closed at once, and
// a missing one is not created: a group used only for viewing takes no write
// lock and creates nothing. A missing update layer's file reads as empty and is
// made, with its folders, only by the write that gives it a value, so a save refused
// after the reading creates nothing either. updateXServerFiles rewrites the held file
// only when one of its values changed; otherwise it discards it unchanged.
//
// The group owns its strings, its list (links only) and its file objects; the
// converters belong to the caller. Records are never deleted by the group: they
// live until KVTNoKeyElement::cleanUp at the end of the program.
#ifndef KVT_PAGES_PREFS_RESOURCE_GROUP_H_
#define KVT_PAGES_PREFS_RESOURCE_GROUP_H_

#include <string>
#include <utility>
#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"
#include "foundation/preference_resource.h"
#include "foundation/kvt_settings_lock.h"
#include "startup/kvt_file_layout.h"

class Converter;
class KvtFile;

// The layers of a preference set; each number is the tens digit of that layer's
// result codes.
enum class PrefLayer : int { kNone = 0, kControl = 1, kSystem = 2, kUser = 3, kGroup = 6 };

class ResourceGroup {
 public:
  // Result codes: the tens digit names the file (1 control, 2 system, 6 group,
  // 3 user), the units digit the step (0 open, 1 read, 2 write, 3 commit). The open
  // of the file a save rewrites counts as its write (2): it makes the replacement.
  static int resultCode(PrefLayer layer, int step) { return static_cast<int>(layer) * 10 + step; }

  // Opens nothing. The converters: nameConverter for the path texts,
  // fileInConverter from the files' UCS-2 to the job's code page,
  // fileOutConverter back.
  ResourceGroup(const KVTString& client, const KVTString& controlFile,
                const KVTString& systemFile, const KVTString& groupFile,
                const KVTString& userFile, const KVTString& userExec,
                Converter* nameConverter, Converter* fileInConverter,
                Converter* fileOutConverter);
  // Discards every file still held: each keeps its previous contents.
  ~ResourceGroup();
  ResourceGroup(const ResourceGroup&) = delete;
  ResourceGroup& operator=(const ResourceGroup&) = delete;

  // The scope layer (system, group or user) that readResourceData opens for
  // update; kNone (the default) reads every layer for viewing only.
  void setUpdateLayer(PrefLayer layer) { updateLayer = layer; }
  PrefLayer getUpdateLayer() const { return updateLayer; }

  // Reads the control file and the scope files whose paths are set; keeps the
  // update layer's file held. 0 or a result code; rc receives the file layer's
  // code of the failing step. A KvtConversionException passes through (the
  // scope file held by then stays held until cleanupFiles or destruction).
  int readResourceData(int& rc);
  // Rewrites and commits the held file when one of its values changed, else
  // discards it; releases it either way. Only the changed statements are written,
  // in one piece with the rest of the file as it stands (see above). 0 or a result
  // code. A changed value that holds CR, LF or NUL, or a new or changed name that
  // could not be read back as written, is never written: the rewrite fails at its
  // write step with rc 36 and the file stays as it was.
  int updateXServerFiles(int& rc);
  // Discards and releases every held file; each keeps its previous contents.
  void cleanupFiles();
  // Splits one line at its first ":": name stripped at both ends, value
  // stripped at its start; both empty for a line without ":". line loses its
  // trailing white space.
  void parseLine(KVTString& line, KVTString& name, KVTString& value);

  const KVTString& getClient() const { return client; }
  const KVTString& getControlFile() const { return controlFile; }
  const KVTString& getXSystemFile() const { return xSystemFile; }
  const KVTString& getXGroupFile() const { return xGroupFile; }
  const KVTString& getXUserFile() const { return xUserFile; }
  const KVTString& getUserExec() const { return userExec; }
  const KVTElementList& getResources() const { return resources; }

  // Values of the first record of that name (exact, case-sensitive); empty
  // when there is none.
  KVTString getControlResourceValue(const KVTString& name) const;
  KVTString getSystemResourceValue(const KVTString& name) const;
  KVTString getGroupResourceValue(const KVTString& name) const;
  KVTString getUserResourceValue(const KVTString& name) const;
  // User, else group, else system, else control value: the first not empty.
  KVTString getCurrentResourceValue(const KVTString& name) const;

  // Set the value at one layer of the first record of that name, appending a
  // new record when there is none; an empty value removes the preference from
  // that layer's file at the next rewrite. Return 1.
  int setSystemResourceValue(const KVTString& name, const KVTString& value);
  int setGroupResourceValue(const KVTString& name, const KVTString& value);
  int setUserResourceValue(const KVTString& name, const KVTString& value);

  // Unlinks (never deletes) the first record of that name; 1, or 0 when none.
  int deleteResource(const KVTString& name);
  // A dump of the list on standard output, for debugging.
  void printResources();

  // 1 when a value may be stored in a "pref" file: no CR, LF or NUL.
  static int isStorableValue(const KVTString& value);
  // 1 when a name reads back as written: not empty, no ":", no control
  // character, no white space at either end.
  static int isStorableName(const KVTString& name);

  // How the group makes its file objects; tests put a failing kind in place.
  using FileMaker = KvtFile* (*)(const KVTString& path, const Converter* pathConverter);
  static FileMaker fileMaker;

 private:
  Resource* findResource(const KVTString& name) const;
  Resource* findOrAppend(const KVTString& name);
  // Calls take(name, value, begin, end) for every statement of text, begin and end
  // (0-based, end after its LF) the bytes of its line.
  template <typename Take>
  void forEachStatement(const KVTString& text, Take take);
  // Notes where each statement of the update layer's text stands (layout) and the
  // statements that count, in file order (readStatements).
  void layOut(const KVTString& text);
  static std::string keyOf(const KVTString& name);
  // The part of a name up to its last "*" or ".": "TL5250*" of "TL5250*Font".
  static KVTString familyOf(const KVTString& name);
  static KvtFileStatements statementsOf(const std::vector<std::pair<KVTString, KVTString>>& list);
  // The statements of the layer's file as it would be written now, in file order.
  std::vector<std::pair<KVTString, KVTString>> layerStatements(PrefLayer layer) const;
  int readControlFile(int& rc);
  int readScopeFile(PrefLayer layer, const KVTString& path, int& rc);
  KvtFile*& handleOf(PrefLayer layer);
  void setLayerValue(Resource* r, PrefLayer layer, const KVTString& value);
  const KVTString& layerValue(const Resource* r, PrefLayer layer) const;
  // The value at one layer of the first record of that name; empty when there is none.
  KVTString valueAt(const KVTString& name, PrefLayer layer) const;
  // Sets it, appending a record when there is none, and notes a change of the update
  // layer.
  void setValueAt(const KVTString& name, PrefLayer layer, const KVTString& value);
  void markChanged(PrefLayer layer, const KVTString& oldValue, const KVTString& newValue);

  KVTString client;
  KVTElementList resources;
  KVTString controlFile;
  KVTString xSystemFile;
  KVTString xGroupFile;
  KVTString xUserFile;
  KVTString userExec;
  KvtFile* systemFileHandle = nullptr;
  KvtFile* groupFileHandle = nullptr;
  KvtFile* userFileHandle = nullptr;
  Converter* nameConverter;
  Converter* fileInConverter;
  Converter* fileOutConverter;
  mutable KVTElementCursor cursor;
  PrefLayer updateLayer = PrefLayer::kNone;
  KvtFileLayout layout;  // of the update layer's file as read
  std::vector<std::pair<KVTString, KVTString>> readStatements;  // its names and values
  int updateLayerChanged = 0;  // a value of the update layer differs from what was read
  // The update layer's path when its file was missing at the reading (it is made by the
  // write); empty when the file was there and is held.
  KVTString updatePathMissing;
  // Held from the update layer's open until its file is written or dropped: one
  // writer of the settings at a time (kvt_settings_lock.h).
  KvtSettingsLock settingsLock;
};

#endif  // KVT_PAGES_PREFS_RESOURCE_GROUP_H_
