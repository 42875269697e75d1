// TLLocaleGetCgi shows one scope's environment-variable file "envvars.kvt" on two
// pages: the language page (client type "LANG": locale lists for LANG and the
// LC_ variables, described from the language's "locdesc.txt", and the Japanese
// input-method fields) and the user's-group page (client type "USRGRP", USER scope
// only: the user's groups with the current GROUP selected).
//
// The page is a view: it writes no file (only the framework's system
// "envvars.kvt" is created when missing, by setLocaleFile). Every value put into
// the page (descriptions, group names, input-method values) is HTML-escaped. The
// description strings it reads live until the program ends.
#ifndef KVT_PAGES_STARTUP_TL_LOCALE_GET_CGI_H_
#define KVT_PAGES_STARTUP_TL_LOCALE_GET_CGI_H_

#include <deque>

#include "foundation/kvt_string_set.h"
#include "pages/startup/tl_locale_cgi.h"

class TLLocaleGetCgi : public TLLocaleCgi {
 public:
  TLLocaleGetCgi();
  ~TLLocaleGetCgi() override;

  // The whole request as kvtcglgt.exe serves it.
  void serveRequest();

  void setHtmlTemplate() override;
  void buildHiddenVariables() override;
  void renderHtml() override;

  // Writes one "<OPTION" line per entry of list to the page; the entry whose text
  // equals selected is marked.
  void processSelectionList(const char* tagName, const KvtStringSet& list, const KVTString& selected);
  // Puts value into the INPUT or SELECT element that holds the tag at position; 1
  // when it wrote something.
  int processHtmlVar(int position, const KVTString& value);
  int processInputVar(int elementStart, const KVTString& value);
  int processSelectVar(int elementStart, const KVTString& value);
  // Reads "locdesc.txt" of the page's language and attaches a description string
  // to every entry of list it describes.
  void getAllDescrNames(KvtStringSet& list);
  // The description entries of a text (the rules of "locdesc.txt") attached to list.
  void attachDescriptions(const KVTString& text, KvtStringSet& list);

 private:
  void setupStrings() {}
  // The description strings the lists point to.
  std::deque<KVTString> descriptions;
};

#endif  // KVT_PAGES_STARTUP_TL_LOCALE_GET_CGI_H_
