// TLPrefSetCGI saves a posted preference form of one client application at
// the page's scope. updateResources reads the client's layered "pref" files
// with only the edited scope's file held for update, turns the emulator pages'
// file choices ("ZZZ_COLORMAPPATH", "ZZZ_DFTCOLORMAPPATH", "ZZZ_KEYMAPPATH",
// "ZZZ_PLAYBACKPATH") into preference fields, applies every "KVT_" field to the
// scope's value ("DEFAULT" clears it; "NONE" and "" keep it) and rewrites the
// scope's file when something changed.
//
// Nothing is written unless every field passes: a field may only name a
// preference that one of the files read already holds (or a key-map type that
// a chosen key-map file's extension of letters and digits gives), and a value
// to be stored may not hold CR, LF or NUL, nor a path with a ".." step, nor a
// numeric character reference beyond UCS-2. A reference to a character the
// page's code page lacks (the browser's form of it) is written to the UCS-2 file
// as the character; any other reference is text and is stored as typed. A
// refusal is the error page "KVT7002" naming the field, after the held file
// has been discarded: no work file is left behind by any error.
//
// A save that would write, from a form shown before the client's files changed (its
// "KVT_TAG_FILESTATE", checked while the scope's file is held), writes nothing and
// shows the view again with the current values and the notice KVT7058 (tl_mgr_cgi.h).
#ifndef KVT_PAGES_PREFS_TL_PREF_SET_CGI_H_
#define KVT_PAGES_PREFS_TL_PREF_SET_CGI_H_

#include <vector>

#include "pages/prefs/tl_pref_cgi.h"

class TLPrefSetCGI : public TLPrefCGI {
 public:
  TLPrefSetCGI();
  ~TLPrefSetCGI() override;

  // The whole request as kvtcgpst.exe serves it: form and checks, header,
  // environment, file paths, the edited object's existence (as on the page
  // that showed it), the update, then the common page.
  void serveRequest();

  void updateResources();
  // The preference name of a form field: the name without "KVT_".
  KVTString getResourceName(KVTString& field);
  // Appends the preference fields made from the emulator pages' file choices.
  void getSpecialPrefValues(ResourceGroup& group);
  void getKeyMapPrefValues(ResourceGroup& group);
  // Takes out of the comma-terminated list the first item whose key-map type
  // (the extension of its file name) is exactly type; item is empty when none.
  void parseKeyMapType(KVTString& list, KVTString& type, KVTString& item);

  // The kinds of the preference fields: a setting the files keep as a number is a
  // number (its range is the setting's own), a file-selection list a choice of the
  // files it offered (the key maps several of them), every other one free text.
  StoredAs storedAs(std::string_view field) const override;
  std::vector<KVTString> choicesOf(std::string_view field) const override;
  [[nodiscard]] bool numberRangeOf(std::string_view field, long& least, long& most) const override;
  // The values are checked once the files are read: a value posted back as the page
  // showed it is kept as it stands.
  bool checksOnceRead() const override { return true; }

 private:
  void appendField(const KVTString& name, const KVTString& value);
  // Refuses a posted choice that holds CR, LF or NUL, or a path with "..".
  void checkPathChoice(ResourceGroup& group, const char* field, const KVTString& value);
  [[noreturn]] void refuseFieldOf(ResourceGroup& group, const KVTString& field);

  // Key-map preference names derived from the chosen files' extensions.
  std::vector<KVTString> derivedNames;
  // What the view offered in its file-selection lists (an emulator page's): the
  // save takes no other file.
  FileLists offeredFiles;
};

#endif  // KVT_PAGES_PREFS_TL_PREF_SET_CGI_H_
