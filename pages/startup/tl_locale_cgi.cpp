#include "pages/startup/tl_locale_cgi.h"

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_ffdc.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_string_set.h"
#include "foundation/kvt_settings_lock.h"
#include "pages/startup/startpages_trace.h"
#include "startup/kvt_locale_file.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLLocaleCgi, number);
}

const char kSystemLocaleFile[] = "tessel/userbase/SysDef/envvars.kvt";

}  // namespace

TLLocaleCgi::TLLocaleCgi() { KVT_TRACE_FUNCTION(fn(0)); }

TLLocaleCgi::~TLLocaleCgi() { KVT_TRACE_FUNCTION(fn(1)); }

void TLLocaleCgi::processFormInput() {
  KVT_TRACE_FUNCTION(fn(2));
  readObjectPageForm(writesObject);
}

void TLLocaleCgi::setLocaleFile() {
  KVT_TRACE_FUNCTION(fn(3));
  makeMissingSystemFile();
  switch (scope) {
    case kScopeUser:
      localeFileName = KVTString("tessel/userbase/users/") + objectPathPart() + "/envvars.kvt";
      break;
    case kScopeGroup:
      localeFileName = KVTString("tessel/userbase/groups/") + objectPathPart() + "/envvars.kvt";
      break;
    case kScopeSystem:
      localeFileName = kSystemLocaleFile;
      break;
    default: {
      KVTString field("KVT_TAG_SCOPE");
      refuse("KVT7002", &field, 30, KvtMessage());
    }
  }
}

void TLLocaleCgi::setFiles() {
  KVT_TRACE_FUNCTION(fn(8));
  setLocaleFile();
  setHtmlTemplate();
}

void TLLocaleCgi::applyPostedFields(KVTLocaleFile& model) {
  KvtStringSet fields(200);
  model.getAllInpHtmlNames(fields);
  KvtStringSet::Cursor c(fields);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    KVTString field = c.element();
    if (formData.getEntries().containsElementWithKey(field) == 0) continue;
    KVTString value = formData.ValueOf(field);
    // A port is taken without the blanks typed around it, as every page takes a number.
    if (isPortField(field)) value.strip();
    if (value == "DEFAULT") value = KVTString();
    model.setEnvHtml(field, value);
  }
}

bool TLLocaleCgi::isPortField(const KVTString& field) {
  const unsigned n = field.length();
  return n > 7 && field.subString(n - 6) == "PORT_NO";
}

KVTString TLLocaleCgi::shownState(const KVTLocaleFile& model) const {
  return shownFingerprint({model.shownStatements(clientType == "USRGRP")});
}

void TLLocaleCgi::makeMissingSystemFile() {
  KVT_TRACE_FUNCTION(fn(4));
  KvtFile* file = KVTFactory::createEnvVarFile(KVTString(kSystemLocaleFile), codeToJob);
  if (file == nullptr) return;
  file->setConverters(fileReadConverter(), fileWriteConverter());
  int rc = 0;
  if (file->fileExist(rc) == 1) {
    KVTFactory::deleteKvtFile(file);
    return;
  }
  // Made under the settings lock, which every save of the file holds, and only while
  // there is none: a save that made the file first is never overwritten with the
  // defaults. A page that finds the lock held by a long save goes on without the
  // file, as when the create fails.
  KvtSettingsLock lock;
  int step = 0;
  if (lock.acquire() == 0) {
    step = 1;
    if (file->openFile(2, rc, 2, 1, 4, 0, 5, KVTString("KVTAdmin"), OWNER_SYSTEM)) {
      step = 2;
      KVTString blank(" ");
      KVTLocaleFile model(kScopeSystem, blank, codeToJob);
      KVTString text;
      model.getFileText(text);
      int written = 0;
      if (file->writeFile(text, written, rc)) {
        step = 3;
        if (file->closeFile(rc)) step = 4;
      }
    } else if (rc == kFileErrExists) {
      step = 4;  // made meanwhile: it stays as made
    }
  }
  if (step != 4) {
    int abortRc = 0;
    if (step >= 2) file->closeFileAbort(abortRc);
    // Not fatal for this page, but the administrator should learn why the system
    // settings file is missing.
    zrbk_FFDCTrace(fn(4), step + 1);
    zrbk_FFDCTraceBytes(&rc, sizeof rc);
    zrbk_FFDCTraceText(kSystemLocaleFile);
    zrbk_LogFFDC(0);
  }
  KVTFactory::deleteKvtFile(file);
}

void TLLocaleCgi::readLocaleFile(const KVTString& path, KVTString& text) {
  KVT_TRACE_FUNCTION(fn(5));
  text = KVTString();
  KvtFile* file = KVTFactory::createEnvVarFile(path, codeToJob);
  if (file == nullptr) refuseFile("KVT7046", path, 0);
  file->setConverters(fileReadConverter(), fileWriteConverter());
  int rc = 0;
  try {
    if (file->fileExist(rc) == 1) {
      int ok = file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE);
      if (ok) {
        int length = 0;
        ok = file->readAllFile(text, length, rc);
      }
      if (ok) {
        (void)file->closeFile(rc);  // opened to read: a failed close loses nothing
      } else {
        int abortRc = 0;
        file->closeFileAbort(abortRc);
      }
    }
  } catch (const KvtConversionException& e) {
    int abortRc = 0;
    file->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(file);
    refuseConversion(e);
  }
  KVTFactory::deleteKvtFile(file);
  if (rc != 0) refuseFile("KVT7046", path, rc);
}

TLLocaleCgi::ScopeOwner TLLocaleCgi::scopeOwner() const {
  switch (scope) {
    case kScopeSystem:
      return {KVTString("KVTAdmin"), OWNER_SYSTEM, 4, 0, 5};
    case kScopeGroup:
      return {updateObject, OWNER_GROUP, 4, 0, 0};
    default:
      return {updateObject, OWNER_USER, 4, 0, 0};
  }
}


void TLLocaleCgi::refuseFile(const char* messageId, const KVTString& path, int rc) {
  KVT_TRACE_FUNCTION(fn(7));
  refuse(messageId, &path, 255, KvtMessage(rc));
}
