// TLPrefGetCGI shows the preferences of one client application at one scope:
// the template of the client and scope ("/tl5250s.htm" and so on) filled with
// the values the page's own scope holds ("DEFAULT" where it holds none), the
// hidden fields, and for the two emulators the selection lists of color maps,
// key maps and playback files in the signed-on user's folders.
//
// The page is a view: its ResourceGroup opens every layer for reading only, so
// it neither waits for nor blocks anyone beyond its reads, and it creates no
// file or folder. Every value, path, file name and owner put into the page is
// HTML-escaped; a character of a file that the page's code page lacks is read as
// its numeric reference, which goes out as it is, so the browser shows it. Working objects live inside renderHtml; the list entries are
// heap elements freed by KVTNoKeyElement::cleanUp at the end of the program.
#ifndef KVT_PAGES_PREFS_TL_PREF_GET_CGI_H_
#define KVT_PAGES_PREFS_TL_PREF_GET_CGI_H_

#include "pages/prefs/tl_pref_cgi.h"

class TLPrefGetCGI : public TLPrefCGI {
 public:
  TLPrefGetCGI();
  ~TLPrefGetCGI() override;

  // The whole request as kvtcgpgt.exe serves it: form and checks, header,
  // environment, file paths, the edited object's existence, the page.
  void serveRequest();

  // The language directory + the client's page for the scope and role.
  void setHtmlTemplate() override;
  void renderHtml() override;
  void buildHiddenVariables() override;

  // Writes one copy of the repeat section per list entry into the template
  // text at the 1-based position; returns the number of bytes inserted.
  unsigned fillInList(const KVTString& listName, const KVTString& sectionText, int position,
                      const KVTElementList* list);

  // "DEFAULT" for an empty current value, "NONE" for "0", else "NOSELECTION".
  static const char* selectionWord(const KVTString& currentValue);
  // The attribute of a list's "no file" option ("0"): "selected" when the scope stores
  // "0", so the stored choice is shown as the choice that writes it; else nothing.
  static const char* noneSelectedMark(const KVTString& currentValue);
  // The attribute of a one-choice list's "No change" option: "selected" unless the list
  // marks another option as the stored choice ("0", or a file of files marked current),
  // so that the list marks one option chosen.
  static const char* noChangeSelectedMark(const KVTString& currentValue, const KVTElementList& files);

 private:
  // Replaces the tag whose opening quote is at quotePos; the position behind
  // the inserted text.
  unsigned replaceTagAtQuote(unsigned quotePos, const KVTString& value);
};

#endif  // KVT_PAGES_PREFS_TL_PREF_GET_CGI_H_
