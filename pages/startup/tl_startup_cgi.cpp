/*
 * Works out which startup file and page template a request uses, and loads the startup text that
 * the page shows. The file name follows the scope; the template also needs commandType, which
 * readCommandType takes from the posted form, so the command must be known before the template is
 * chosen. Loading reads the Internet variable names first, then the scope's file, or builds a
 * default text in memory when there is none. The loaders return 0 or a code naming the failed
 * step, and getStartupContents turns a code into an error page. The field lookups at the end tell
 * the save checks each posted field's kind, choices and range.
 */
#include "pages/startup/tl_startup_cgi.h"

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "pages/framework/declared_fields.h"
#include "pages/startup/startpages_trace.h"
#include "startup/kvt_form_fields.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_pgm.h"
#include "startup/kvt_startup_file.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLStartupCgi, number);
}

struct StartupPages {
  StartupCommandType type;
  const char* system;
  const char* groupAdmin;
  const char* userAdmin;
  const char* own;  // a user's page at group or user scope
};
constexpr StartupPages kStartupPages[] = {
    {kStartupRun, "/strpgms.htm", "/strpgmg.htm", "/strpgmu.htm", "/strpgmi.htm"},
    {kStartupMenuItem, "/menus.htm", "/menug.htm", "/menuu.htm", "/menui.htm"},
    {kStartupSet, "/envvars.htm", "/envvarg.htm", "/envvaru.htm", "/envvari.htm"},
    {kStartupInet, "/intevs.htm", "/intevg.htm", "/intevu.htm", "/intevi.htm"},
};

struct CommandWord {
  const char* word;
  StartupCommandType type;
};
constexpr CommandWord kCommandWords[] = {
    {"RUN", kStartupRun}, {"MENUITEM", kStartupMenuItem}, {"SET", kStartupSet}, {"INET", kStartupInet}};

}  // namespace

TLStartupCgi::TLStartupCgi()
    : shippedStartupPath("tessel/prodbase/SysDef/startup.kvt"),
      systemStartupPath("tessel/userbase/SysDef/startup.kvt"),
      inetVarsPath("tessel/prodbase/SysDef/inetvars.kvt"),
      selectEnd("/SELECT"),
      prodSource("${KVT_PROD_SYSDEFAULTS}/startup.kvt"),
      adminSource("${KVT_ADMIN_SYSDEFAULTS}/startup.kvt"),
      groupSource("${KVT_GROUP_PREFS}/startup.kvt") {
  KVT_TRACE_FUNCTION(fn(0));
  // Each string is both source and target, so the member itself is replaced by its converted form;
  // with no converter the literals stay as written.
  if (codeToJob != nullptr) {
    int rc = 0;
    for (KVTString* s : {&shippedStartupPath, &systemStartupPath, &inetVarsPath, &selectEnd,
                         &prodSource, &adminSource, &groupSource}) {
      codeToJob->Convert(*s, *s, rc);
    }
  }
}

TLStartupCgi::~TLStartupCgi() {
  KVT_TRACE_FUNCTION(fn(1));
  // This object owns both models. The startup model goes first because a KVTStartupFile is built
  // with a pointer to its locale model; deleting a null one does nothing.
  delete startupModel;
  delete localeModel;
}

void TLStartupCgi::setStartupFile() {
  KVT_TRACE_FUNCTION(fn(2));
  TLLocaleCgi::setLocaleFile();
  switch (scope) {
    case kScopeSystem:
      startupFileName = systemStartupPath;
      break;
    case kScopeGroup:
      startupFileName = KVTString("tessel/userbase/groups/") + objectPathPart() + "/startup.kvt";
      break;
    // User scope lands here, as would any scope other than system and group.
    default:
      startupFileName = KVTString("tessel/userbase/users/") + objectPathPart() + "/startup.kvt";
      break;
  }
}

void TLStartupCgi::setStartupContents(const KVTString& text) { startupContents = text; }

// System scope ignores admin. Elsewhere any admin value but 1 gets the own page: kStartupSet at
// group scope gives "/envvarg.htm" for 1 and "/envvari.htm" for 0. An unknown type or scope gives
// null.
const char* TLStartupCgi::templateOf(StartupCommandType type, TLMgrScope pageScope, int admin) {
  for (const StartupPages& p : kStartupPages) {
    if (p.type != type) continue;
    if (pageScope == kScopeSystem) return p.system;
    if (pageScope != kScopeGroup && pageScope != kScopeUser) return nullptr;
    if (admin != 1 && p.own != nullptr) return p.own;
    return pageScope == kScopeGroup ? p.groupAdmin : p.userAdmin;
  }
  return nullptr;
}

void TLStartupCgi::setStartupHtmlTemplate() {
  KVT_TRACE_FUNCTION(fn(3));
  KVTString directory = templateFolder();
  htmlFileName = directory;
  // When no page fits, htmlFileName is left as the folder alone.
  if (const char* page = templateOf(commandType, scope, adminFlag)) htmlFileName += page;
}

void TLStartupCgi::readCommandType() {
  KVT_TRACE_FUNCTION(fn(4));
  KVTString value = formData.ValueOf("KVT_TAG_CLIENT");
  // Matching ignores case, so "menuitem" selects kStartupMenuItem. An empty or unknown word leaves
  // commandType unchanged and is refused below.
  value.upperCase();
  for (const CommandWord& w : kCommandWords) {
    if (value.length() != 0 && value == w.word) {
      commandType = w.type;
      return;
    }
  }
  refuseField("KVT_TAG_CLIENT");
}

// Answers 1 only for a definite yes: no file object, or any other result from fileExist, counts as
// absent, and the code in rc is dropped.
int TLStartupCgi::startupFileExists(const KVTString& path) {
  KvtFile* file = KVTFactory::createStartupFile(path, codeToJob);
  if (file == nullptr) return 0;
  int rc = 0;
  int exists = file->fileExist(rc);
  KVTFactory::deleteKvtFile(file);
  return exists == 1 ? 1 : 0;
}

// The caller passes the codes to return for a failed open and a failed read, so one routine serves
// all three files and the result still tells which one failed. 0 means text holds the whole file.
int TLStartupCgi::readStartupFile(const KVTString& path, KVTString& text, int& rc, int openFailure,
                                  int readFailure) {
  KvtFile* file = KVTFactory::createStartupFile(path, codeToJob);
  if (file == nullptr) return openFailure;
  file->setConverters(fileReadConverter(), fileWriteConverter());
  int result = 0;
  try {
    int length = 0;
    if (!file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) {
      result = openFailure;
    } else if (!file->readAllFile(text, length, rc)) {
      // A partly read text is dropped so that no caller takes it for the file's content.
      text = KVTString();
      result = readFailure;
    } else {
      int closeRc = 0;
      // If the close fails, result is still 0: the text was read in full and is kept, and the
      // abort below gives up the file.
      if (file->closeFile(closeRc)) {
        KVTFactory::deleteKvtFile(file);
        return 0;
      }
    }
  } catch (const KvtConversionException& e) {
    int abortRc = 0;
    // The file is released before refuseConversion, which has to end the request: if it came back,
    // the lines below would use the deleted object.
    file->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(file);
    refuseConversion(e);
  }
  int abortRc = 0;
  file->closeFileAbort(abortRc);
  KVTFactory::deleteKvtFile(file);
  return result;
}

int TLStartupCgi::loadInetVars(int& rc) {
  KVT_TRACE_FUNCTION(fn(5));
  rc = 0;
  // A missing file has its own code, apart from one that exists but will not open; rc then stays
  // 0.
  if (!startupFileExists(inetVarsPath)) return kInetMissing;
  return readStartupFile(inetVarsPath, inetVarNames, rc, kInetOpen, kInetRead);
}

int TLStartupCgi::verifyShippedStartup(int& rc) {
  KVT_TRACE_FUNCTION(fn(6));
  rc = 0;
  return startupFileExists(shippedStartupPath) ? 0 : kShippedMissing;
}

int TLStartupCgi::loadInstalledStartup(int& rc) {
  KVT_TRACE_FUNCTION(fn(7));
  rc = 0;
  int r = verifyShippedStartup(rc);
  if (r != 0) return r;
  return readStartupFile(shippedStartupPath, installedContents, rc, kShippedOpen, kShippedRead);
}

int TLStartupCgi::loadStartupContents(int& rc) {
  KVT_TRACE_FUNCTION(fn(8));
  rc = 0;
  // Needed whether or not the scope has a file, since the models built below take these names; a
  // failure here stops before the scope's file is touched.
  int r = loadInetVars(rc);
  if (r != 0) return r;
  if (startupFileExists(startupFileName)) {
    return readStartupFile(startupFileName, startupContents, rc, kScopeOpen, kScopeRead);
  }
  // No file of its own: the scope takes its settings from the level above.
  if (scope == kScopeSystem) return systemDefaultContents(startupContents, rc);
  KVTString empty;
  KVTLocaleFile locale(scope, empty, codeToJob);
  KVTStartupFile model(KVTString(), &locale, inetVarNames, codeToJob);
  // The model starts empty, so the text built rests on its source: a group points to adminSource,
  // a user to groupSource. It goes only into startupContents; no file is created.
  model.setSource(scope == kScopeGroup ? adminSource : groupSource);
  startupContents = model.buildStartupFile();
  return 0;
}

int TLStartupCgi::systemDefaultContents(KVTString& text, int& rc) {
  int r = loadInstalledStartup(rc);
  if (r != 0) return r;
  KVTString empty;
  KVTLocaleFile locale(scope, empty, codeToJob);
  KVTStartupFile model(installedContents, &locale, inetVarNames, codeToJob);
  // The shipped text is the starting point, but its programs and menu entries are removed and its
  // general variables emptied, with prodSource set as the source instead.
  model.deleteAllRun();
  model.deleteAllMenu();
  KVTElementList general;
  model.getAllGen(general);
  KVTElementCursor c(general);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    auto* var = static_cast<KVTEnvironmentVar*>(c.element());
    var->value = KVTString();
    model.setEnv(var->name, KVTString(), 0);
  }
  model.setSource(prodSource);
  text = model.buildStartupFile();
  return 0;
}

void TLStartupCgi::getStartupContents() {
  KVT_TRACE_FUNCTION(fn(9));
  int rc = 0;
  int r = loadStartupContents(rc);
  if (r == 0) return;
  const char* messageId = "KVT7028";
  KVTString file;
  switch (r) {
    case kScopeOpen:
    case kScopeRead:
      messageId = "KVT7024";
      file = startupFileName;
      if (codeToJob != nullptr) {
        int convRc = 0;
        codeToJob->Convert(file, file, convRc);
      }
      break;
    case kInetOpen:
    case kInetRead:
    case kInetMissing:
      file = inetVarsPath;
      break;
    // The shipped file's codes end up here; they arise only at system scope, when that scope has
    // no startup file.
    default:
      file = shippedStartupPath;
      break;
  }
  refuse(messageId, &file, 255, KvtMessage(rc));
}

namespace {

using Kind = TLMgrCGI::StoredAs;

// The fields of the startup pages' templates (programs, menu entries, environment and
// Internet variables), declared from the startup fields' table (kvt_form_fields.h): a
// name declares that field alone. What a list offers is what its template's options
// say.
TLMgrCGI::StoredAs storedAsOf(KVTFieldValue value) {
  switch (value) {
    case KVTFieldValue::kWord: return Kind::kWord;
    case KVTFieldValue::kLines: return Kind::kLines;
    case KVTFieldValue::kQuoted: return Kind::kQuoted;
    case KVTFieldValue::kNumber: return Kind::kNumber;
    case KVTFieldValue::kChoice: return Kind::kChoice;
    // Text leaves the switch and shares the final return, so a value outside the list is also
    // treated as text.
    case KVTFieldValue::kText: break;
  }
  return Kind::kText;
}

std::span<const DeclaredField> startupFields() {
  // Built once, on the first call, and never changed afterwards, which keeps the returned span
  // valid for later callers.
  static const std::vector<DeclaredField> fields = [] {
    std::vector<DeclaredField> out;
    for (const KVTFormField& f : kvtStartupFormFields()) {
      // A field flagged this way stays undeclared, so storedAs passes it on to the language page's
      // lookup.
      if ((f.roles & kFieldNotOffered) != 0) continue;
      out.push_back(DeclaredField{f.key, storedAsOf(f.value), f.choices, f.least, f.most});
    }
    return out;
  }();
  return fields;
}

// The unit field posted beside a Java row's size ("KVT_SUB_JVM*UMX_2" of "KVT_SUB_JVM*MX_2").
KVTString javaUnitField(std::string_view size) {
  constexpr std::string_view kJvm = "KVT_SUB_JVM*";
  // Any name without the Java prefix gives an empty field name.
  if (!size.starts_with(kJvm)) return KVTString();
  const std::string unit = std::string(kJvm) + "U" + std::string(size.substr(kJvm.size()));
  return KVTString(unit.c_str());
}

}  // namespace

std::span<const DeclaredField> TLStartupCgi::declaredFields() { return startupFields(); }

TLMgrCGI::StoredAs TLStartupCgi::storedAs(std::string_view field) const {
  if (const DeclaredField* declared = findDeclaredField(startupFields(), field)) return declared->kind;
  return TLLocaleSetCgi::storedAs(field);
}

std::vector<KVTString> TLStartupCgi::choicesOf(std::string_view field) const {
  const DeclaredField* declared = findDeclaredField(startupFields(), field);
  // Unlike storedAs, this does not fall back to the language page: an undeclared field gets an
  // empty list.
  return declared != nullptr ? declaredChoices(*declared) : std::vector<KVTString>{};
}

bool TLStartupCgi::numberRangeOf(std::string_view field, long& least, long& most) const {
  const DeclaredField* declared = findDeclaredField(startupFields(), field);
  if (declared == nullptr || declared->kind != StoredAs::kNumber) return false;
  // A declared range with most below least means the bounds depend on the unit posted in the same
  // row, so for "KVT_SUB_JVM*MX_2" the value of "KVT_SUB_JVM*UMX_2" decides them.
  if (declared->most < declared->least)
    return javaSizeRange(formData.ValueOf(javaUnitField(field)), least, most);
  least = declared->least;
  most = declared->most;
  return true;
}
