// TLLocaleCgi is the common base of the language pages (TLLocaleGetCgi shows the
// scope's "envvars.kvt", TLLocaleSetCgi saves it) and, through TLLocaleSetCgi, of
// the startup-settings pages. It holds the path of the scope's environment-variable
// file and adds to the framework's common page:
//  - processFormInput: the posted form and the hidden fields the pages need, scope
//    and edited object included, then the framework's access check of the edited
//    object (for writing on set pages), so the object's name has passed the name
//    rules before setLocaleFile makes a path of it;
//  - setLocaleFile: the path for SYSTEM, GROUP or USER scope (any other scope is
//    refused), after making the system file when it is missing;
//  - readLocaleFile: the whole text of an environment-variable file, empty when
//    the file does not exist; a failure ends the request with the error page.
// The page object lives on the stack of the program's main for one request.
#ifndef KVT_PAGES_STARTUP_TL_LOCALE_CGI_H_
#define KVT_PAGES_STARTUP_TL_LOCALE_CGI_H_

#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_ucs2_file_converters.h"
#include "pages/framework/tl_common_cgi.h"

class KVTLocaleFile;

class TLLocaleCgi : public TLCommonCGI {
 public:
  TLLocaleCgi();
  ~TLLocaleCgi() override;

  void processFormInput() override;
  void setLocaleFile();
  // The files of a language page's request: setLocaleFile, then the virtual
  // setHtmlTemplate.
  void setFiles();
  // Creates "tessel/userbase/SysDef/envvars.kvt" (the version line alone) when it
  // is missing, under the settings lock and only as a new file, so it never takes
  // the place of one a save made meanwhile; a failure is logged and the file stays
  // missing.
  void makeMissingSystemFile();
  void readLocaleFile(const KVTString& path, KVTString& text);

  // The file's owner, owner kind and access words for a write at the page's scope.
  struct ScopeOwner {
    KVTString owner;
    ownertype type;
    unsigned ownerAccess;
    unsigned groupAccess;
    unsigned otherAccess;
  };
  ScopeOwner scopeOwner() const;
  // Ends the request with messageId naming path (255 characters) and the file
  // layer's code as the diagnostic.
  [[noreturn]] void refuseFile(const char* messageId, const KVTString& path, int rc);

  // The converters of the scope's UCS-2 files (startup and environment files): a
  // character the page's code page lacks is read as its numeric reference and a
  // reference to one is written as the character (kvt_ucs2_file_converters.h).
  Converter* fileReadConverter() { return ucs2Files.reader(targetToUcs2, ucs2ToTarget); }
  Converter* fileWriteConverter() { return ucs2Files.writer(targetToUcs2, ucs2ToTarget); }

  // The fingerprint of what the language or user's-group page shows of the model
  // (KVTLocaleFile::shownStatements), which its form carries (tl_mgr_cgi.h).
  KVTString shownState(const KVTLocaleFile& model) const;
  // Sets the posted fields the model names ("DEFAULT" removes a value) in model.
  void applyPostedFields(KVTLocaleFile& model);
  // The input-method port fields ("KVT_SUB_OMRON*WNN_XW_PORT_NO"), taken without the
  // blanks around them.
  static bool isPortField(const KVTString& field);

  KVTString localeFileName;

 protected:
  // 1 on the set pages: the access check is for writing the edited object.
  int writesObject = 0;

 private:
  KvtUcs2FileConverters ucs2Files;
};

#endif  // KVT_PAGES_STARTUP_TL_LOCALE_CGI_H_
