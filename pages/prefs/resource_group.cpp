#include "pages/prefs/resource_group.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_http_answer.h"
#include "foundation/kvt_trace.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitResourceGroup, number);
}

// How a scope file is opened for update, and who owns what its open creates.
struct UpdateOpen {
  unsigned ownerAccess;
  unsigned groupAccess;
  unsigned otherAccess;
  ownertype ownerType;
  const char* ownerPrefix;  // the owner is the path's part after it, up to "/"
};

UpdateOpen updateOpenOf(PrefLayer layer) {
  switch (layer) {
    case PrefLayer::kSystem:
      return {4, 0, 5, OWNER_SYSTEM, nullptr};
    case PrefLayer::kGroup:
      return {4, 0, 0, OWNER_GROUP, "tessel/userbase/groups/"};
    default:
      return {4, 0, 0, OWNER_USER, "tessel/userbase/users/"};
  }
}

// The owner of a group or user file: the name between the folder prefix and the next
// "/". A path of another form names nobody, and the open that needs an owner fails.
KVTString ownerFromPath(const KVTString& path, const char* prefix) {
  if (prefix == nullptr) return KVTString("KVTAdmin");
  const KVTString start(prefix);
  if (path.length() <= start.length() || path.subString(1, start.length()) != start) {
    return KVTString();
  }
  KVTString rest = path.subString(start.length() + 1, path.length() - start.length());
  unsigned slash = rest.indexOf('/');
  if (slash <= 1) return KVTString();
  return rest.subString(1, slash - 1);
}

bool isLineBreakOrNul(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

ResourceGroup::FileMaker ResourceGroup::fileMaker = &KVTFactory::createApplPrefFile;

ResourceGroup::ResourceGroup(const KVTString& client, const KVTString& controlFile,
                             const KVTString& systemFile, const KVTString& groupFile,
                             const KVTString& userFile, const KVTString& userExec,
                             Converter* nameConverter, Converter* fileInConverter,
                             Converter* fileOutConverter)
    : client(client),
      controlFile(controlFile),
      xSystemFile(systemFile),
      xGroupFile(groupFile),
      xUserFile(userFile),
      userExec(userExec),
      nameConverter(nameConverter),
      fileInConverter(fileInConverter),
      fileOutConverter(fileOutConverter),
      cursor(resources) {
  KVT_TRACE_FUNCTION(fn(0));
}

ResourceGroup::~ResourceGroup() {
  KVT_TRACE_FUNCTION(fn(1));
  cleanupFiles();
}

KvtFile*& ResourceGroup::handleOf(PrefLayer layer) {
  switch (layer) {
    case PrefLayer::kSystem:
      return systemFileHandle;
    case PrefLayer::kGroup:
      return groupFileHandle;
    default:
      return userFileHandle;
  }
}

Resource* ResourceGroup::findResource(const KVTString& name) const {
  if (!resources.locateElementWithKey(name, cursor)) return nullptr;
  return static_cast<Resource*>(resources.elementAt(cursor));
}

Resource* ResourceGroup::findOrAppend(const KVTString& name) {
  Resource* r = findResource(name);
  if (r == nullptr) {
    r = new Resource(name, KVTString());
    resources.add(r);
  }
  return r;
}

const KVTString& ResourceGroup::layerValue(const Resource* r, PrefLayer layer) const {
  switch (layer) {
    case PrefLayer::kSystem:
      return r->getSystemValue();
    case PrefLayer::kGroup:
      return r->getGroupValue();
    case PrefLayer::kUser:
      return r->getUserValue();
    default:
      return r->getControlValue();
  }
}

void ResourceGroup::setLayerValue(Resource* r, PrefLayer layer, const KVTString& value) {
  switch (layer) {
    case PrefLayer::kSystem:
      r->setSystemValue(value);
      break;
    case PrefLayer::kGroup:
      r->setGroupValue(value);
      break;
    case PrefLayer::kUser:
      r->setUserValue(value);
      break;
    default:
      r->setControlValue(value);
      break;
  }
}

void ResourceGroup::markChanged(PrefLayer layer, const KVTString& oldValue,
                                const KVTString& newValue) {
  if (layer == updateLayer && oldValue != newValue) updateLayerChanged = 1;
}

void ResourceGroup::parseLine(KVTString& line, KVTString& name, KVTString& value) {
  KVT_TRACE_FUNCTION(fn(2));
  name = KVTString();
  value = KVTString();
  line.stripTrailing();
  // In the double-byte locales the search steps over the bytes of DBCS characters.
  unsigned colon = line.indexOf(':');
  if (colon == 0) return;
  name = line.subString(1, colon - 1);
  name.strip();
  value = line.subString(colon + 1, line.length() - colon);
  value.stripLeading();
}

template <typename Take>
void ResourceGroup::forEachStatement(const KVTString& text, Take take) {
  // Line by line up to each LF (a NUL byte ends no line); a line without a name is none.
  const char* bytes = static_cast<const char*>(text);
  KVTString name, value;
  for (unsigned begin = 0; begin < text.length();) {
    const void* lf = std::memchr(bytes + begin, '\n', text.length() - begin);
    const unsigned end =
        lf == nullptr ? text.length() : static_cast<unsigned>(static_cast<const char*>(lf) - bytes) + 1;
    KVTString line(bytes + begin, (lf == nullptr ? end : end - 1) - begin);
    parseLine(line, name, value);
    if (name.length() != 0) take(name, value, begin, end);
    begin = end;
  }
}

int ResourceGroup::readControlFile(int& rc) {
  KvtFile* file = fileMaker(controlFile, nameConverter);
  file->setConverters(fileInConverter, fileOutConverter);
  if (!file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) {
    KVTFactory::deleteKvtFile(file);
    return resultCode(PrefLayer::kControl, 0);
  }
  KVTString text;
  int bytes = 0;
  int readOk = 0;
  try {
    readOk = file->readAllFile(text, bytes, rc);
  } catch (...) {
    int abortRc = 0;
    file->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(file);
    throw;
  }
  if (!readOk) {
    int abortRc = 0;
    file->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(file);
    return resultCode(PrefLayer::kControl, 1);
  }
  // Every statement makes a record of its own, repeated names included.
  forEachStatement(text, [this](const KVTString& name, const KVTString& value, unsigned, unsigned) {
    resources.add(new Resource(name, value));
  });
  (void)file->closeFile(rc);  // opened to read: a failed close loses nothing
  KVTFactory::deleteKvtFile(file);
  rc = 0;
  return 0;
}

// A scope file: the update layer's is opened for reading and writing and held (it is
// created, folders included, when missing); any other is only read, and a missing one
// reads as empty without being created.
int ResourceGroup::readScopeFile(PrefLayer layer, const KVTString& path, int& rc) {
  const bool forUpdate = layer == updateLayer;
  KvtFile* file = fileMaker(path, nameConverter);
  file->setConverters(fileInConverter, fileOutConverter);
  int opened;
  if (forUpdate) {
    handleOf(layer) = file;
    const UpdateOpen how = updateOpenOf(layer);
    // Another writer of the settings at work: as a file held elsewhere.
    if (const int busy = settingsLock.acquireUnlessNoFolder(); busy != 0) {
      rc = KvtSettingsLock::saveRefusal(busy);
      opened = 0;
    } else if (int existRc = 0; file->fileExist(existRc) != 1) {
      // A missing file reads as empty and is made, folders and all, only when a value
      // is written to it: a save refused after this reading makes nothing.
      KVTFactory::deleteKvtFile(file);
      handleOf(layer) = nullptr;
      updatePathMissing = path;
      layOut(KVTString());
      return 0;
    } else {
      opened = file->openFile(3, rc, 1, 1, how.ownerAccess, how.groupAccess, how.otherAccess,
                              ownerFromPath(path, how.ownerPrefix), how.ownerType);
    }
  } else {
    int existRc = 0;
    if (file->fileExist(existRc) != 1) {
      KVTFactory::deleteKvtFile(file);
      return 0;
    }
    opened = file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE);
    if (!opened && rc == kFileErrNoFile) {  // removed since the test: as if missing
      KVTFactory::deleteKvtFile(file);
      rc = 0;
      return 0;
    }
  }
  if (!opened) {
    if (!forUpdate) KVTFactory::deleteKvtFile(file);
    cleanupFiles();
    // Opening the edited file for update makes its replacement in the folder: a folder
    // that cannot be written fails here, and the page says it could not write the file.
    return resultCode(layer, forUpdate ? 2 : 0);
  }
  KVTString text;
  int bytes = 0;
  int readOk = 0;
  try {
    readOk = file->readAllFile(text, bytes, rc);
  } catch (...) {
    if (!forUpdate) {
      int abortRc = 0;
      file->closeFileAbort(abortRc);
      KVTFactory::deleteKvtFile(file);
    }
    throw;
  }
  if (!readOk) {
    if (!forUpdate) {
      int abortRc = 0;
      file->closeFileAbort(abortRc);
      KVTFactory::deleteKvtFile(file);
    }
    cleanupFiles();
    return resultCode(layer, 1);
  }
  if (!forUpdate) {
    int closeRc = 0;
    (void)file->closeFile(closeRc);  // opened to read: a failed close loses nothing
    KVTFactory::deleteKvtFile(file);
  }
  // A name repeated in one file keeps the value of its last statement.
  forEachStatement(text, [this, layer](const KVTString& name, const KVTString& value, unsigned, unsigned) {
    setLayerValue(findOrAppend(name), layer, value);
  });
  if (forUpdate) layOut(text);
  return 0;
}

void ResourceGroup::layOut(const KVTString& text) {
  // A new file, and one without line ends, is written with LF, as the terminals' own
  // files are; a new statement in a file of none goes below its comments.
  layout.reset(text, "\n", true);
  readStatements.clear();
  std::vector<std::pair<KVTString, KVTString>> all;
  std::unordered_map<std::string, std::size_t> last;  // the statement of a name that counts
  forEachStatement(text, [&](const KVTString& name, const KVTString& value, unsigned begin, unsigned end) {
    layout.take(layout.add(begin, end), keyOf(name), true);
    last[keyOf(name)] = all.size();
    all.emplace_back(name, value);
  });
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (last[keyOf(all[i].first)] == i) readStatements.push_back(all[i]);
  }
  layout.setRead(statementsOf(readStatements));
}

int ResourceGroup::readResourceData(int& rc) {
  KVT_TRACE_FUNCTION(fn(3));
  rc = 0;
  updateLayerChanged = 0;
  int result = readControlFile(rc);
  if (result != 0) return result;
  const struct {
    PrefLayer layer;
    const KVTString& path;
  } scopes[] = {{PrefLayer::kSystem, xSystemFile},
                {PrefLayer::kGroup, xGroupFile},
                {PrefLayer::kUser, xUserFile}};
  for (const auto& s : scopes) {
    if (s.path.length() == 0) continue;
    result = readScopeFile(s.layer, s.path, rc);
    if (result != 0) {
      zrbk_FFDCTrace(fn(3), 1);
      zrbk_FFDCTraceBytes(&result, sizeof result);
      zrbk_FFDCTraceBytes(&rc, sizeof rc);
      return result;
    }
  }
  return 0;
}

int ResourceGroup::isStorableValue(const KVTString& value) {
  for (unsigned i = 1; i <= value.length(); ++i) {
    if (isLineBreakOrNul(value[i])) return 0;
  }
  return 1;
}

int ResourceGroup::isStorableName(const KVTString& name) {
  if (name.length() == 0) return 0;
  for (unsigned i = 1; i <= name.length(); ++i) {
    const char c = name[i];
    if (c == ':' || isLineBreakOrNul(c)) return 0;
  }
  KVTString stripped(name);
  stripped.strip();
  return stripped.length() == name.length() ? 1 : 0;
}

std::string ResourceGroup::keyOf(const KVTString& name) {
  return std::string(static_cast<const char*>(name), name.length());
}

KVTString ResourceGroup::familyOf(const KVTString& name) {
  // A preference name is the client's class, then its resource: "TL5250*Font".
  const char* bytes = static_cast<const char*>(name);
  unsigned end = name.length();
  while (end > 0 && bytes[end - 1] != '*' && bytes[end - 1] != '.') --end;
  return KVTString(bytes, end);
}

KvtFileStatements ResourceGroup::statementsOf(
    const std::vector<std::pair<KVTString, KVTString>>& list) {
  KvtFileStatements out;
  for (const auto& [name, value] : list) {
    // An empty value has a statement of its own: the file may hold one ("name:").
    KVTString text = name + (value.length() != 0 ? ": " : ":") + value + "\n";
    out.push_back({keyOf(name), text});
  }
  return out;
}

std::vector<std::pair<KVTString, KVTString>> ResourceGroup::layerStatements(PrefLayer layer) const {
  // The statements the file read holds, in their order, with the values they hold now:
  // one that kept its value is written as it was read (an empty one included), one
  // whose value went is gone.
  std::vector<std::pair<KVTString, KVTString>> now;
  std::unordered_set<std::string> held;
  for (const auto& [name, readValue] : readStatements) {
    held.insert(keyOf(name));
    const Resource* r = findResource(name);
    const KVTString value = r != nullptr ? layerValue(r, layer) : KVTString();
    if (value.length() != 0 || (r != nullptr && readValue.length() == 0)) now.emplace_back(name, value);
  }
  // A new statement goes after the last one of its family, or after the last one of all.
  KVTElementCursor walk(resources);
  for (walk.setToFirst(); walk.isValid(); walk.setToNext()) {
    const Resource* r = static_cast<const Resource*>(walk.element());
    const KVTString& value = layerValue(r, layer);
    if (value.length() == 0 || !held.insert(keyOf(r->getName())).second) continue;
    const KVTString family = familyOf(r->getName());
    auto at = now.end();
    for (auto i = now.begin(); i != now.end(); ++i) {
      if (familyOf(i->first) == family) at = i + 1;
    }
    now.emplace(at, r->getName(), value);
  }
  return now;
}

int ResourceGroup::updateXServerFiles(int& rc) {
  KVT_TRACE_FUNCTION(fn(4));
  rc = 0;
  const PrefLayer layer = updateLayer;
  if (layer == PrefLayer::kNone || (handleOf(layer) == nullptr && updatePathMissing.length() == 0)) return 0;
  const std::vector<std::pair<KVTString, KVTString>> now = layerStatements(layer);
  if (!updateLayerChanged || !layout.changes(statementsOf(now))) {
    // Nothing of this file changed: it stays exactly as it is, untouched on disk.
    cleanupFiles();
    return 0;
  }
  // A value that would break its line, or a name that would not read back, is never
  // written: the whole rewrite is refused and the file keeps what it holds. What the
  // file holds already stays as it stands.
  std::unordered_map<std::string, const KVTString*> readValues;
  for (const auto& [name, value] : readStatements) readValues[keyOf(name)] = &value;
  for (const auto& [name, value] : now) {
    const auto read = readValues.find(keyOf(name));
    if (read != readValues.end() && *read->second == value) continue;
    if (!isStorableValue(value) || !isStorableName(name)) {
      rc = kFileErrInvalid;
      cleanupFiles();
      return resultCode(layer, 2);
    }
  }
  // A file that was missing is made now, as a new file only: one that came meanwhile is
  // not written over from a reading that did not see it.
  if (handleOf(layer) == nullptr) {
    KvtFile* made = fileMaker(updatePathMissing, nameConverter);
    made->setConverters(fileInConverter, fileOutConverter);
    const UpdateOpen how = updateOpenOf(layer);
    handleOf(layer) = made;
    if (!made->openFile(3, rc, 2, 1, how.ownerAccess, how.groupAccess, how.otherAccess,
                        ownerFromPath(updatePathMissing, how.ownerPrefix), how.ownerType)) {
      int failRc = rc;
      cleanupFiles();
      rc = failRc;
      return resultCode(layer, 2);
    }
  }
  KvtFile* file = handleOf(layer);
  // The text read, each changed statement in its own place (kvt_file_layout.h).
  KVTString text = layout.rewrite(statementsOf(now));
  int written = 0;
  if (text.length() != 0 && !file->writeFile(text, written, rc)) {
    int failRc = rc;
    cleanupFiles();
    rc = failRc;
    return resultCode(layer, 2);
  }
  if (!file->closeFile(rc)) {
    int failRc = rc;
    cleanupFiles();
    rc = failRc;
    return resultCode(layer, 3);
  }
  KVTFactory::deleteKvtFile(handleOf(layer));
  updateLayerChanged = 0;
  settingsLock.release();
  return 0;
}

void ResourceGroup::cleanupFiles() {
  KVT_TRACE_FUNCTION(fn(5));
  for (KvtFile** handle : {&systemFileHandle, &groupFileHandle, &userFileHandle}) {
    if (*handle == nullptr) continue;
    int abortRc = 0;
    (*handle)->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(*handle);
  }
  settingsLock.release();
}

KVTString ResourceGroup::valueAt(const KVTString& name, PrefLayer layer) const {
  const Resource* r = findResource(name);
  return r ? layerValue(r, layer) : KVTString();
}

KVTString ResourceGroup::getControlResourceValue(const KVTString& name) const {
  return valueAt(name, PrefLayer::kControl);
}

KVTString ResourceGroup::getSystemResourceValue(const KVTString& name) const {
  return valueAt(name, PrefLayer::kSystem);
}

KVTString ResourceGroup::getGroupResourceValue(const KVTString& name) const {
  return valueAt(name, PrefLayer::kGroup);
}

KVTString ResourceGroup::getUserResourceValue(const KVTString& name) const {
  return valueAt(name, PrefLayer::kUser);
}

KVTString ResourceGroup::getCurrentResourceValue(const KVTString& name) const {
  const Resource* r = findResource(name);
  if (r == nullptr) return KVTString();
  for (const KVTString* v : {&r->getUserValue(), &r->getGroupValue(), &r->getSystemValue()}) {
    if (v->length() != 0) return *v;
  }
  return r->getControlValue();
}

void ResourceGroup::setValueAt(const KVTString& name, PrefLayer layer, const KVTString& value) {
  Resource* r = findOrAppend(name);
  markChanged(layer, layerValue(r, layer), value);
  setLayerValue(r, layer, value);
}

int ResourceGroup::setSystemResourceValue(const KVTString& name, const KVTString& value) {
  setValueAt(name, PrefLayer::kSystem, value);
  return 1;
}

int ResourceGroup::setGroupResourceValue(const KVTString& name, const KVTString& value) {
  setValueAt(name, PrefLayer::kGroup, value);
  return 1;
}

int ResourceGroup::setUserResourceValue(const KVTString& name, const KVTString& value) {
  setValueAt(name, PrefLayer::kUser, value);
  return 1;
}

int ResourceGroup::deleteResource(const KVTString& name) {
  KVT_TRACE_FUNCTION(fn(6));
  return resources.removeElementWithKey(name);
}

void ResourceGroup::printResources() {
  KVT_TRACE_FUNCTION(fn(7));
  // Into the answer, as every byte a page program writes: after the page's header.
  std::string text = "Starting printResources...\n";
  text += "Number of resources: " + std::to_string(resources.numberOfElements()) + "\n";
  KVTElementCursor walk(resources);
  int count = 0;
  for (walk.setToFirst(); walk.isValid(); walk.setToNext()) {
    const KVTString name = static_cast<const Resource*>(walk.element())->getName();
    text += "Resource " + std::to_string(++count) + ": " + static_cast<const char*>(name) + "\n";
    text += std::string("  Control Value: ") + static_cast<const char*>(getControlResourceValue(name)) + "\n";
    text += std::string("  System Value: ") + static_cast<const char*>(getSystemResourceValue(name)) + "\n";
    text += std::string("  Group Value: ") + static_cast<const char*>(getGroupResourceValue(name)) + "\n";
    text += std::string("  User Value: ") + static_cast<const char*>(getUserResourceValue(name)) + "\n";
    text += std::string("  Current Value: ") + static_cast<const char*>(getCurrentResourceValue(name)) + "\n";
  }
  (void)writeAnswer(text.data(), text.size());  // a header that did not go out took the answer with it
}
