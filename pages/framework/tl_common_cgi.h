// TLCommonCGI is the page class between TLMgrCGI and every settings page. It gives
// the four page operations a common form and holds what the settings pages share:
//  - setHtmlTemplate: the selection pages ("/setmain.htm" for a user; "/term.htm",
//    "/printer.htm", "/ugrp1.htm", "/brindle.htm" or "/scope.htm" for an
//    administrator, by client type);
//  - processFormInput: the posted form, then the sign-on state's hidden fields in a
//    fixed order, with the authority checks;
//  - buildHiddenVariables: those fields, written back into every page, among them
//    "KVT_TAG_WARNING";
//  - renderHtml: one streaming pass over the template through the page's KVTBuffer,
//    filling the client's picture (the product's when it has none), title and scope
//    texts, the target of its Open ("KVT_SUB_CLIENT_PAGE": the quoted address of the
//    client's settings program, so the page needs no script to choose it), the base
//    reference, the signed-on user ("KVT_SUB_KVTUSER", quoted) and the hidden
//    fields; other tags, and everything behind
//    "KVT_SUB_STOP", stay as written;
//  - verifyUpdateObject: on get pages, that the user, group or terminal being edited
//    exists (an unknown terminal only sets the warning "TERM");
//  - replaceVariableInBuffer: the tag rule applied to a caller's own text (rows).
// Every failure ends in TLMgrCGI::renderErrorHtml, which never returns.
//
// The selection program drives an object of this class itself; the settings pages
// and the list page (TLListCGI) derive from it.
#pragma once

#include "foundation/kvt_conversion_exception.h"
#include "pages/framework/tl_mgr_cgi.h"

class TLCommonCGI : public TLMgrCGI {
 public:
  TLCommonCGI();
  ~TLCommonCGI() override;

  void setHtmlTemplate() override;
  // The language's template folder ("KVT_TAG_NLV") in the job's code page, which
  // every page's template path starts with.
  KVTString templateFolder() const;
  void processFormInput() override;
  void renderHtml() override;
  void buildHiddenVariables() override;

  // Replaces in text the tag whose name begins at the 1-based position by value;
  // returns text.
  KVTString& replaceVariableInBuffer(KVTString& text, const KVTString& value, const int position);
  // The 1-based first and last position that replaceVariableInBuffer replaces; false
  // when it would leave text as it is.
  bool variableBounds(const KVTString& text, const int position, unsigned& start,
                      unsigned& end) const;
  // Adds the common page's own sections to TLMgrCGI's: "NEW_TERMINAL" when a view
  // found that the terminal asked for has no settings yet (warning "TERM"), and
  // "SAVED" when the page follows a save: a common page rendered with a scope
  // otherwise, since only the save programs read one before they show it, and every
  // failed save ends in an error page instead.
  bool sectionHolds(std::string_view name) const override;
  void verifyUpdateObject();
  void readVerify();
  void verifyUserId();
  void verifyGroup();
  void verifyTerminal();
  void appendWarning();

  // The picture file of a client type ("/GB5250.GIF"), or null when it has none.
  static const char* pictureOf(const KVTString& clientType);
  // The settings program of a client type ("kvtcgsgt" for "RUN"; "kvtcgpgt" for
  // the preference clients and any other).
  static const char* settingsPageOf(const KVTString& clientType);
  // The quoted address of the client type's settings program, which replaces
  // "KVT_SUB_CLIENT_PAGE" so a form reaches it also without scripts.
  KVTString clientPageValue() const;
  // The page text id of a client type for a text tag ("KVT9003"), or null.
  static const char* pageTextOf(const KVTString& clientType, const KVTString& tag);

  KVTString repEndMarker;   // "<!--" quote "KVT_SUB_REND"
  KVTString dataEndMarker;  // "<!--" quote "KVT_SUB_DEND"
  KVTString imageDir;       // "../image"
  int verify = 0;           // "KVT_TAG_VERIFY": 1 "YES", 0 "NO"
  KVTString warningText;    // "" or "TERM"
  bool showsCommonPage = false;  // renderHtml is writing the common page
  int objectWrites = 0;          // readObjectPageForm's writes: a save program's page

 protected:
  // The refusals of this family; each ends the process. The message gets the
  // parameter (when given, at its width; followed by the system's reason in
  // parentheses when the diagnostic is a file failure's number that carries one),
  // then the job information.
  [[noreturn]] void refuse(const char* messageId, const KVTString* parm, int width,
                           const KvtMessage& diagnostic);
  // A list that was not built: the diagnostic is the message of the error number rc
  // when useRc is set, else the one the error record holds.
  [[noreturn]] void refuseListFailure(const char* messageId, const KVTString* parm, int width,
                                      bool useRc, int rc, const error_code_struct& err);
  // "KVT7003" naming the template.
  [[noreturn]] void refuseTemplate();
  // "KVT7052" naming a stored file whose text did not convert, with what is wrong
  // with it (KvtConversionException::namedFile).
  [[noreturn]] void refuseConversion(const KvtConversionException& e);
  // "KVT7005" when the groupware logon check refused the user.
  void checkLogon();
  // The first reads of every settings page: the posted form (none is "KVT7004"),
  // its locale and language, the web server's user against the form's, and the
  // groupware logon check.
  void readPostedForm();
  // The form of a page about one object: readPostedForm, the sign-on fields, the
  // scope and the edited object, then checkUpdateObjectAccess(writes) (1 on set
  // pages), so the object's name has passed the name rules before a path is made
  // of it.
  void readObjectPageForm(int writes);
};
