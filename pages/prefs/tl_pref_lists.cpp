// TLPrefCGI: the file-selection lists of the emulator pages (color maps,
// default color maps, key maps, playback files). Each list holds the files of
// the signed-on user's folder and the files that the stored value names; the
// stored value's files are marked as chosen. Nothing here reports an error: a
// folder that cannot be listed gives no entries, a named file that does not
// exist is left out.
#include "foundation/dir_interface.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_trace.h"
#include "pages/prefs/file_entry.h"
#include "pages/prefs/pref_text.h"
#include "pages/prefs/tl_pref_cgi.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLPrefGetCGI, number);
}

const char kServerUsersPrefix[] = "tessel/userbase/users/";
const char kTerminalUsersPrefix[] = "/tesvane/userbase/users/";

KVTString converted(const char* text, Converter* c) {
  KVTString s(text);
  kvtConvertInPlace(c, s);
  return s;
}

}  // namespace

void TLPrefCGI::fileLists(const ResourceGroup& group, FileLists& lists) {
  convertPrefStrings();
  KVTString prefix;
  setDirPathPrefix(prefix);
  setColorMapFileLists(prefix, group, lists.defaultColorValue, lists.colorValue, &lists.defaultColor, &lists.color);
  setKeyMapFileList(prefix, group, lists.keyValue, &lists.key);
  setPlaybackFileList(prefix, group, lists.playbackValue, &lists.playback);
}

const KVTElementList* TLPrefCGI::FileLists::offeredIn(std::string_view field) const {
  if (field == "ZZZ_KEYMAPPATH") return &key;
  if (field == "ZZZ_COLORMAPPATH") return &color;
  if (field == "ZZZ_DFTCOLORMAPPATH") return &defaultColor;
  if (field == "ZZZ_PLAYBACKPATH") return &playback;
  return nullptr;
}

void TLPrefCGI::setDirPathPrefix(KVTString& prefix) {
  KVT_TRACE_FUNCTION(fn(6));
  KVTString user(kvtUser);
  kvtConvertInPlace(jobToCode, user);
  prefix = converted(kServerUsersPrefix, codeToJob) + user;
}

void TLPrefCGI::setColorMapFileLists(const KVTString& prefix, const ResourceGroup& group,
                                        KVTString& defaultValue, KVTString& colorValue,
                                        KVTElementList* defaultList, KVTElementList* colorList) {
  KVT_TRACE_FUNCTION(fn(7));
  const KVTString word = KVTString(emulatorWord()) + "*";
  const KVTString directory = prefix + "/" + emulatorWord() + "/C";
  defaultValue = scopeValue(group, word + defaultColorMapPathName);
  colorValue = scopeValue(group, word + colorMapPathName);
  const KVTString pattern = KVTString("*.") + converted("advanced", codeToJob);
  queryFiles(directory, pattern, defaultList);
  queryFiles(directory, pattern, colorList);
  addCurrentValue(defaultValue, defaultList);
  addCurrentValue(colorValue, colorList);
}

void TLPrefCGI::setKeyMapFileList(const KVTString& prefix, const ResourceGroup& group,
                                     KVTString& keyValue, KVTElementList* keyList) {
  KVT_TRACE_FUNCTION(fn(8));
  const KVTString directory = prefix + "/" + emulatorWord() + "/K";
  const KVTString stem = KVTString(emulatorWord()) + "*" + keymapName;
  const KVTString switchName = stem + pathName;
  keyValue = scopeValue(group, switchName);
  if (keyValue == "1") {
    // "1": the key maps are named one per key-map type, by the resources
    // stem + type + "Path".
    keyValue = KVTString();
    KVTElementCursor c(group.getResources());
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      const Resource* r = static_cast<const Resource*>(c.element());
      const KVTString& n = r->getName();
      if (n == switchName || !prefBeginsWith(n, stem) || !prefEndsWith(n, pathName)) continue;
      if (n.length() < stem.length() + pathName.length()) continue;
      KVTString v = scopeValue(*r);
      if (v.length() == 0) continue;
      if (keyValue.length() != 0) keyValue += ",";
      keyValue += v;
    }
  }
  queryFiles(directory, "*", keyList);
  addCurrentValue(keyValue, keyList);
}

void TLPrefCGI::setPlaybackFileList(const KVTString& prefix, const ResourceGroup& group,
                                       KVTString& playbackValue, KVTElementList* playbackList) {
  KVT_TRACE_FUNCTION(fn(9));
  const KVTString directory = prefix + "/" + emulatorWord() + "/P";
  playbackValue = scopeValue(group, KVTString(emulatorWord()) + "*" + playBackPathName);
  queryFiles(directory, "*", playbackList);
  addCurrentValue(playbackValue, playbackList);
}

void TLPrefCGI::queryFiles(const KVTString& directory, const KVTString& pattern,
                              KVTElementList* list) {
  KVT_TRACE_FUNCTION(fn(10));
  KVTString name(directory);
  DirInterface dir(name, codeToJob);
  int rc = 0;
  if (dir.openDir(rc) != 1) return;
  KVTElementList found;
  // A listing that fails part way shows nothing, as one that cannot be opened: never a
  // part taken for the whole.
  if (dir.readDir(&found, rc, pattern) != 1) return;
  dir.closeDir(rc);
  const KVTString serverPrefix = converted(kServerUsersPrefix, codeToJob);
  const KVTString listed = dir.getDirName();
  if (listed.length() <= serverPrefix.length()) return;
  const KVTString rest = listed.subString(serverPrefix.length() + 1,
                                          listed.length() - serverPrefix.length());
  KVTElementCursor c(found);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const KVTString& entry = static_cast<const DirObject*>(c.element())->name;
    if (entry == "." || entry == "..") continue;
    list->add(new FileEntry(KVTString(kTerminalUsersPrefix) + rest + "/" + entry, entry,
                            kvtUser, 0));
  }
  found.removeAll();
}

void TLPrefCGI::addCurrentValue(const KVTString& value, KVTElementList* list) {
  KVT_TRACE_FUNCTION(fn(11));
  if (value.length() == 0) return;
  const KVTString terminalPrefix(kTerminalUsersPrefix);
  KVTString items = value + ",";
  KVTString item;
  while (items.length() != 0) {
    items.parse(item, ',');
    if (item == "0") continue;
    // Only a file below the exact users prefix, in a user's folder, without a ".."
    // step: anything else is not probed on the server at all.
    if (item.length() <= terminalPrefix.length() || !prefBeginsWith(item, terminalPrefix)) continue;
    if (prefHasParentStep(item)) continue;
    const KVTString rest =
        item.subString(terminalPrefix.length() + 1, item.length() - terminalPrefix.length());
    const unsigned slash = rest.indexOf('/');
    if (slash <= 1 || slash == rest.length()) continue;
    const KVTString serverPath = KVTString(kServerUsersPrefix) + rest;
    KvtFile* file = KVTFactory::createApplPrefFile(serverPath, nullptr);
    int rc = 0;
    const bool exists = file != nullptr && file->fileExist(rc) == 1;
    KVTFactory::deleteKvtFile(file);
    if (!exists) continue;
    const unsigned lastSlash = serverPath.lastIndexOf('/');
    const KVTString fileName = serverPath.subString(lastSlash + 1, serverPath.length() - lastSlash);
    const KVTString owner = rest.subString(1, slash - 1);
    list->addOrReplaceElementWithKey(new FileEntry(item, fileName, owner, 1));
  }
}
