/*
 * Reads the posted form for a client preference page and turns client type, scope and
 * administrator flag into the paths of up to four layered "pref" files. The form must be read
 * before setFiles, because the path setters use what it supplies. An empty path marks a layer that
 * does not apply to the request. The scope also selects the layer whose values are shown, and a
 * failed file operation ends in an error page naming the file concerned.
 */
#include "pages/prefs/tl_pref_cgi.h"

#include "foundation/kvt_converter.h"
#include "foundation/kvt_trace.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLPrefCGI, number);
}

// The posted type and the folder name are kept apart because they can differ in case: "DSKWM" is
// stored under "DSKwm".
struct ClientFolder {
  const char* clientType;
  const char* directory;
};
constexpr ClientFolder kClientFolders[] = {
    {"TL5250", "TL5250"}, {"TL3270", "TL3270"}, {"DSKWM", "DSKwm"}, {"NAV", "NAV"}};

}  // namespace

TLPrefCGI::TLPrefCGI()
    : colorMapPathName("ColorMapPath"),
      defaultColorMapPathName("DefaultColorMapPath"),
      keymapName("Keymap"),
      pathName("Path"),
      playBackPathName("PlayBackPath") {
  KVT_TRACE_FUNCTION(fn(0));
}

TLPrefCGI::~TLPrefCGI() { KVT_TRACE_FUNCTION(fn(1)); }

// Compares the whole type against the table; each path setter turns a null result into an empty
// path.
const char* TLPrefCGI::clientDirectory(const KVTString& type) {
  for (const ClientFolder& c : kClientFolders) {
    if (type == c.clientType) return c.directory;
  }
  return nullptr;
}

void TLPrefCGI::processFormInput() {
  KVT_TRACE_FUNCTION(fn(2));
  readObjectPageForm(writesObject);
  // The client preferences are kept for everyone, a group or a user; a terminal has
  // none, and a page for one would show, and save, the system-wide file.
  if (scope != kScopeSystem && !isUserScope(scope) && scope != kScopeGroup)
    refuseField("KVT_TAG_SCOPE");
}

// Only this setter traces an unknown client type; the other three repeat the lookup silently, so
// setFiles records it once.
void TLPrefCGI::setControlFile() {
  KVT_TRACE_FUNCTION(fn(3));
  const char* dir = clientDirectory(clientType);
  controlFile = dir ? KVTString("tessel/prodbase/SysDef//") + dir + "/pref" : KVTString();
  if (dir == nullptr) {
    zrbk_FFDCTrace(fn(3), 1);
    zrbk_FFDCTraceText(static_cast<const char*>(clientType));
  }
}

void TLPrefCGI::setSystemFile() {
  KVT_TRACE_FUNCTION(fn(4));
  const char* dir = clientDirectory(clientType);
  systemFile = dir && adminFlag == 1 ? KVTString("tessel/userbase/SysDef//") + dir + "/pref"
                                     : KVTString();
}

// At scope GROUP with client type TL3270 the path is "tessel/userbase/groups/", the object's path
// part, then "/TL3270/pref".
void TLPrefCGI::setGroupFile() {
  KVT_TRACE_FUNCTION(fn(5));
  const char* dir = clientDirectory(clientType);
  groupFile = dir && scope == kScopeGroup
                  ? KVTString("tessel/userbase/groups/") + objectPathPart() + "/" + dir + "/pref"
                  : KVTString();
}

void TLPrefCGI::setUserFile() {
  KVT_TRACE_FUNCTION(fn(6));
  const char* dir = clientDirectory(clientType);
  userFile = dir && scope == kScopeUser
                 ? KVTString("tessel/userbase/users/") + objectPathPart() + "/" + dir + "/pref"
                 : KVTString();
}

void TLPrefCGI::setFiles() {
  KVT_TRACE_FUNCTION(fn(7));
  setControlFile();
  setSystemFile();
  setGroupFile();
  setUserFile();
  setHtmlTemplate();
}

// Positions count from 1, so "KVT_SUB_TL5250*Keymap" (21 characters) yields the 13 characters from
// position 9, "TL5250*Keymap". A tag of 8 characters or fewer yields an empty name; the prefix
// itself is not compared.
KVTString TLPrefCGI::getResourceName(KVTString& tag) {
  constexpr unsigned kPrefix = 8;  // "KVT_SUB_"
  if (tag.length() <= kPrefix) return KVTString();
  return tag.subString(kPrefix + 1, tag.length() - kPrefix);
}

void TLPrefCGI::convertPrefStrings() {
  KVT_TRACE_FUNCTION(fn(8));
  if (codeToJob == nullptr) return;
  int rc = 0;
  // Each member is overwritten with its converted form, so a second call would convert text that
  // is already converted.
  for (KVTString* s : {&colorMapPathName, &defaultColorMapPathName, &keymapName, &pathName,
                       &playBackPathName}) {
    codeToJob->Convert(*s, *s, rc);
  }
}

PrefLayer TLPrefCGI::scopeLayer() const {
  if (scope == kScopeUser) return PrefLayer::kUser;
  if (scope == kScopeGroup) return PrefLayer::kGroup;
  return PrefLayer::kSystem;
}

KVTString TLPrefCGI::scopeValue(const ResourceGroup& group, const KVTString& name) const {
  switch (scopeLayer()) {
    case PrefLayer::kUser:
      return group.getUserResourceValue(name);
    case PrefLayer::kGroup:
      return group.getGroupResourceValue(name);
    default:
      return group.getSystemResourceValue(name);
  }
}

KVTString TLPrefCGI::scopeValue(const Resource& r) const {
  switch (scopeLayer()) {
    case PrefLayer::kUser:
      return r.getUserValue();
    case PrefLayer::kGroup:
      return r.getGroupValue();
    default:
      return r.getSystemValue();
  }
}

// Looks up the result code to choose the message and file: 21 gives KVT7007 with the system file,
// 62 gives KVT7037 with the group file.
void TLPrefCGI::refusePrefFiles(int result, int rc) {
  KVT_TRACE_FUNCTION(fn(9));
  struct Failure {
    int result;
    const char* messageId;
    const KVTString* file;
  } const failures[] = {
      {10, "KVT7006", &controlFile}, {11, "KVT7006", &controlFile},
      {20, "KVT7007", &systemFile},  {21, "KVT7007", &systemFile},
      {60, "KVT7036", &groupFile},   {61, "KVT7036", &groupFile},
      {30, "KVT7008", &userFile},    {31, "KVT7008", &userFile},
      {22, "KVT7009", &systemFile},  {23, "KVT7009", &systemFile},
      {62, "KVT7037", &groupFile},   {63, "KVT7037", &groupFile},
      {32, "KVT7010", &userFile},    {33, "KVT7010", &userFile},
  };
  zrbk_FFDCTrace(fn(9), 1);
  zrbk_FFDCTraceBytes(&result, sizeof result);
  zrbk_FFDCTraceBytes(&rc, sizeof rc);
  // These defaults stand for any result code absent from the table.
  const char* messageId = "KVT7006";
  KVTString name(controlFile);
  for (const Failure& f : failures) {
    if (f.result != result) continue;
    messageId = f.messageId;
    name = *f.file;
    break;
  }
  // Converts the local copy, leaving the path member as it was.
  if (codeToJob != nullptr) {
    int convRc = 0;
    codeToJob->Convert(name, name, convRc);
  }
  refuse(messageId, &name, 255, KvtMessage(rc));
}

