// TLListCGI is the list page: the users, groups or terminals the system knows for
// one client application, so that an administrator can pick the one whose settings
// to edit. The template of the scope ("/termlist.htm", "/grplist.htm", else
// "/userlist.htm") holds repeated sections between "KVT_SUB_RBEGIN" and
// "KVT_SUB_REND"; the first tag of a section's row ("KVT_SUB_TLUSER",
// "KVT_SUB_TLGROUP" or "KVT_SUB_TLTERM") decides which list fills it. Objects with a
// preference file of their own come first, marked "* "; every name is HTML-escaped.
//
// An administrator sees every user and group of the lists; an ordinary user, who can
// only open their own objects, sees only themselves and the groups they belong to.
//
// The page edits the template text (htmlText) in place, the rows of a section
// inserted at once, and writes it whole at the end. Its hidden fields are TLCommonCGI's.
//
// No terminal with settings is no error: the terminals' page is read before its
// template, so that its section "NO_TERMINALS" can say so and the page offers its
// name field for the terminal to set up.
#pragma once

#include <memory>

#include "pages/framework/tl_common_cgi.h"

class ObjectLists;

class TLListCGI : public TLCommonCGI {
 public:
  TLListCGI();
  ~TLListCGI() override;

  void processFormInput() override;
  void setHtmlTemplate() override;
  void renderHtml() override;
  // Inserts one row per object into htmlText at insertPos, the row template's first
  // tag (whose name starts at tagPos + 1 in the row) replaced by the object's name;
  // insertPos ends behind the last row, count is the number of rows.
  void fillInList(ObjectLists& lists, KVTString& row, int& tagPos, int& insertPos, int& count);
  // TLCommonCGI's sections and "NO_TERMINALS": the terminals' page found none.
  bool sectionHolds(std::string_view name) const override;

 private:
  // Keeps in the user ("USER") or group lists only what an ordinary user may open.
  void keepOwnObjects(ObjectLists& lists, const char* type);
  // Fills the repeated section whose opening tag has its quote at u; gives the
  // position right behind the inserted rows.
  unsigned fillSection(unsigned u);

  // The terminals of the terminals' page, read before its template.
  std::unique_ptr<ObjectLists> terminals;
  int terminalsResult = 0;
  int terminalsRc = 0;
};
