#include "pages/startup/tl_startup_cgi.h"

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "pages/framework/declared_fields.h"
#include "pages/startup/startpages_trace.h"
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
    {kStartupRun, "/strpgms.htm", "/strpgmg.htm", "/strpgmu.htm", nullptr},
    {kStartupMenuItem, "/menus.htm", "/menug.htm", "/menuu.htm", nullptr},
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
    default:
      startupFileName = KVTString("tessel/userbase/users/") + objectPathPart() + "/startup.kvt";
      break;
  }
}

void TLStartupCgi::setStartupContents(const KVTString& text) { startupContents = text; }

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
  if (const char* page = templateOf(commandType, scope, adminFlag)) htmlFileName += page;
}

void TLStartupCgi::readCommandType() {
  KVT_TRACE_FUNCTION(fn(4));
  KVTString value = formData.ValueOf("KVT_TAG_CLIENT");
  value.upperCase();
  for (const CommandWord& w : kCommandWords) {
    if (value.length() != 0 && value == w.word) {
      commandType = w.type;
      return;
    }
  }
  refuseField("KVT_TAG_CLIENT");
}

int TLStartupCgi::startupFileExists(const KVTString& path) {
  KvtFile* file = KVTFactory::createStartupFile(path, codeToJob);
  if (file == nullptr) return 0;
  int rc = 0;
  int exists = file->fileExist(rc);
  KVTFactory::deleteKvtFile(file);
  return exists == 1 ? 1 : 0;
}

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
      text = KVTString();
      result = readFailure;
    } else {
      int closeRc = 0;
      if (file->closeFile(closeRc)) {
        KVTFactory::deleteKvtFile(file);
        return 0;
      }
    }
  } catch (const KvtConversionException& e) {
    int abortRc = 0;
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
    default:
      file = shippedStartupPath;
      break;
  }
  refuse(messageId, &file, 255, KvtMessage(rc));
}

namespace {

using Kind = TLMgrCGI::StoredAs;
constexpr std::string_view kOnOff = "DEFAULT|ENABLE|DISABLE";
constexpr long kPortMost = 65535;
constexpr long kGeometryMost = 32767;

// The fields of the startup pages' templates (programs, menu entries, environment and
// Internet variables), by name without the row number: a name declares that field
// alone. What a list offers is what its template's options say.
constexpr DeclaredField kStartupFields[] = {
    {"KVT_SUB_5250*HOSTNAME", Kind::kWord},
    {"KVT_SUB_5250*IMAGE", Kind::kChoice, kOnOff},
    {"KVT_SUB_5250*WIDE", Kind::kChoice, kOnOff},
    {"KVT_SUB_3270*HOSTNAME", Kind::kWord},
    {"KVT_SUB_3270*PORT", Kind::kNumber, {}, 1, kPortMost},
    {"KVT_SUB_3270*SIZE", Kind::kChoice, "DEFAULT|X24X80|X32X80|X43X80|X27X132"},
    {"KVT_SUB_3270*GRAPHICS", Kind::kChoice, kOnOff},
    {"KVT_SUB_VT320*HOSTNAME", Kind::kWord},
    {"KVT_SUB_TL*URL", Kind::kWord},
    {"KVT_SUB_TL*INSTALL", Kind::kChoice, "YES"},
    {"KVT_SUB_TL*ICON", Kind::kChoice, "YES"},
    {"KVT_SUB_AV*URL", Kind::kWord},
    {"KVT_SUB_JVM*PROGRAM", Kind::kWord},
    {"KVT_SUB_JVM*ARGS", Kind::kText},
    {"KVT_SUB_JVM*PATH", Kind::kWord},  // one word of the RUN line: a blank would cut it
    {"KVT_SUB_JVM*MX", Kind::kNumber},
    {"KVT_SUB_JVM*SS", Kind::kNumber},
    {"KVT_SUB_JVM*OSS", Kind::kNumber},
    {"KVT_SUB_JVM*UMX", Kind::kChoice, "B|K|M"},
    {"KVT_SUB_JVM*USS", Kind::kChoice, "B|K|M"},
    {"KVT_SUB_JVM*UOSS", Kind::kChoice, "B|K|M"},
    {"KVT_SUB_JVM*VERIFY", Kind::kChoice, "REMOTE|ENABLE|DISABLE"},
    {"KVT_SUB_JVM*NOASYNCGC", Kind::kChoice, "YES"},
    {"KVT_SUB_JVM*VERBOSE", Kind::kChoice, "YES"},
    {"KVT_SUB_JVM*GCVERBOSE", Kind::kChoice, "YES"},
    {"KVT_SUB_JVM*D", Kind::kLines},
    {"KVT_SUB_JVM*OTHER", Kind::kText},
    // The statement as it was read, which the page carries back to keep what it does
    // not show.
    {"KVT_SUB_JVM*STORED", Kind::kText},
    {"KVT_SUB_RSH*HOSTNAME", Kind::kWord},
    {"KVT_SUB_RSH*PROGRAM", Kind::kWord},
    {"KVT_SUB_RSH*WINDOW", Kind::kChoice, "YES"},
    {"KVT_SUB_LPGM*PROGRAM", Kind::kWord},
    // A variable's name: the model says which names it takes, by its own rule.
    {"KVT_SUB_ENV*NAME", Kind::kText},
    {"KVT_SUB_ENV*SETTING", Kind::kText},
    {"KVT_SUB_GEN*KVT_TASKBAR", Kind::kChoice, "DEFAULT|ENABLE|DISABLE|QUORRAYES|QUORRANO"},
    {"KVT_SUB_GEN*KVT_LOGOUT", Kind::kChoice, kOnOff},
    {"KVT_SUB_GEN*KVT_HIDE", Kind::kChoice, kOnOff},
    {"KVT_SUB_GEN*KVT_TOPBOTTOM", Kind::kChoice, kOnOff},
    {"KVT_SUB_GEN*KVT_LOCK", Kind::kChoice, kOnOff},
    {"KVT_SUB_INSTALLED_SOURCE", Kind::kChoice, "YES"},
    // Every kind's own fields of the same meaning, each by its name.
    {"KVT_SUB_5250*TITLE", Kind::kQuoted},
    {"KVT_SUB_3270*TITLE", Kind::kQuoted},
    {"KVT_SUB_5250*MENULABEL", Kind::kQuoted},
    {"KVT_SUB_3270*MENULABEL", Kind::kQuoted},
    {"KVT_SUB_VT320*MENULABEL", Kind::kQuoted},
    {"KVT_SUB_TL*MENULABEL", Kind::kQuoted},
    {"KVT_SUB_AV*MENULABEL", Kind::kQuoted},
    {"KVT_SUB_JVM*MENULABEL", Kind::kQuoted},
    {"KVT_SUB_RSH*MENULABEL", Kind::kQuoted},
    {"KVT_SUB_LPGM*MENULABEL", Kind::kQuoted},
    {"KVT_SUB_5250*PARMS", Kind::kText},
    {"KVT_SUB_3270*PARMS", Kind::kText},
    {"KVT_SUB_VT320*PARMS", Kind::kText},
    {"KVT_SUB_RSH*PARMS", Kind::kText},
    {"KVT_SUB_LPGM*PARMS", Kind::kText},
    {"KVT_SUB_5250*REMOVE", Kind::kChoice, "YES"},
    {"KVT_SUB_3270*REMOVE", Kind::kChoice, "YES"},
    {"KVT_SUB_VT320*REMOVE", Kind::kChoice, "YES"},
    {"KVT_SUB_TL*REMOVE", Kind::kChoice, "YES"},
    {"KVT_SUB_AV*REMOVE", Kind::kChoice, "YES"},
    {"KVT_SUB_JVM*REMOVE", Kind::kChoice, "YES"},
    {"KVT_SUB_RSH*REMOVE", Kind::kChoice, "YES"},
    {"KVT_SUB_LPGM*REMOVE", Kind::kChoice, "YES"},
    {"KVT_SUB_ENV*REMOVE", Kind::kChoice, "YES"},
    {"KVT_SUB_5250*PLAIN", Kind::kChoice, "YES"},
    {"KVT_SUB_3270*PLAIN", Kind::kChoice, "YES"},
    {"KVT_SUB_VT320*PLAIN", Kind::kChoice, "YES"},
    {"KVT_SUB_TL*PLAIN", Kind::kChoice, "YES"},
    {"KVT_SUB_5250*WW", Kind::kNumber, {}, 0, kGeometryMost},
    {"KVT_SUB_5250*WH", Kind::kNumber, {}, 0, kGeometryMost},
    {"KVT_SUB_5250*XOFF", Kind::kNumber, {}, -kGeometryMost, kGeometryMost},
    {"KVT_SUB_5250*YOFF", Kind::kNumber, {}, -kGeometryMost, kGeometryMost},
    {"KVT_SUB_5250*CORNER", Kind::kChoice, "UL|UR|LL|LR"},
    {"KVT_SUB_3270*WW", Kind::kNumber, {}, 0, kGeometryMost},
    {"KVT_SUB_3270*WH", Kind::kNumber, {}, 0, kGeometryMost},
    {"KVT_SUB_3270*XOFF", Kind::kNumber, {}, -kGeometryMost, kGeometryMost},
    {"KVT_SUB_3270*YOFF", Kind::kNumber, {}, -kGeometryMost, kGeometryMost},
    {"KVT_SUB_3270*CORNER", Kind::kChoice, "UL|UR|LL|LR"},
    {"KVT_SUB_TL*WW", Kind::kNumber, {}, 0, kGeometryMost},
    {"KVT_SUB_TL*WH", Kind::kNumber, {}, 0, kGeometryMost},
    {"KVT_SUB_TL*XOFF", Kind::kNumber, {}, -kGeometryMost, kGeometryMost},
    {"KVT_SUB_TL*YOFF", Kind::kNumber, {}, -kGeometryMost, kGeometryMost},
    {"KVT_SUB_TL*CORNER", Kind::kChoice, "UL|UR|LL|LR"},
    // The Internet variables (inetvars.kvt), free text.
    {"KVT_INET_FULL_NAME", Kind::kText},
    {"KVT_INET_EMAIL_ADDRESS", Kind::kText},
    {"KVT_INET_REPLY_TO", Kind::kText},
    {"KVT_INET_SMTP_SERVER", Kind::kText},
    {"KVT_INET_POP3_SERVER", Kind::kText},
    {"KVT_INET_NNTP_SERVER", Kind::kText},
    {"KVT_INET_HTTP_PROXY", Kind::kText},
    {"KVT_INET_FTP_PROXY", Kind::kText},
    {"KVT_INET_NO_PROXY", Kind::kText},
    {"KVT_INET_TLB_ENCRYPTION", Kind::kText},
};

// The unit field posted beside a Java row's size ("KVT_SUB_JVM*UMX_2" of "KVT_SUB_JVM*MX_2").
KVTString javaUnitField(std::string_view size) {
  constexpr std::string_view kJvm = "KVT_SUB_JVM*";
  if (!size.starts_with(kJvm)) return KVTString();
  const std::string unit = std::string(kJvm) + "U" + std::string(size.substr(kJvm.size()));
  return KVTString(unit.c_str());
}

}  // namespace

std::span<const DeclaredField> TLStartupCgi::declaredFields() { return kStartupFields; }

TLMgrCGI::StoredAs TLStartupCgi::storedAs(std::string_view field) const {
  if (const DeclaredField* declared = findDeclaredField(kStartupFields, field)) return declared->kind;
  return TLLocaleSetCgi::storedAs(field);
}

std::vector<KVTString> TLStartupCgi::choicesOf(std::string_view field) const {
  const DeclaredField* declared = findDeclaredField(kStartupFields, field);
  return declared != nullptr ? declaredChoices(*declared) : std::vector<KVTString>{};
}

bool TLStartupCgi::numberRangeOf(std::string_view field, long& least, long& most) const {
  const DeclaredField* declared = findDeclaredField(kStartupFields, field);
  if (declared == nullptr || declared->kind != StoredAs::kNumber) return false;
  if (declared->most < declared->least)
    return javaSizeRange(formData.ValueOf(javaUnitField(field)), least, most);
  least = declared->least;
  most = declared->most;
  return true;
}
