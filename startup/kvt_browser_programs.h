// The browser program kinds of startup files, both started through the
// launcher "loadb":
//
//   KVTWebBrowser (ApplType 11, form word "TL"): the current form,
//       "loadb webnav [-geometry {g}] [-install] [-iconic] [{URL}]". It also
//       reads the older "tlb" form (-private, -url, -geometry) and always
//       writes the current one.
//   KVTMosaic (ApplType 5, form word "MOSAIC"): the older form,
//       "loadb tlb [-private] [-geometry {g}] [-url {URL}]". The startup file
//       keeps it only as the prototype of a blank row; statements of that form
//       are read by KVTWebBrowser.
//
// Both are KVTGeometryPgms (a window geometry). A statement element is valid once
// its program word (and, for a MENUITEM, its quoted label) is found; a posted
// row once it has a URL, a ticked box or a menu label (a KVTWebBrowser row also
// once it has a window geometry, so a stored browser with only its size saves back).
#ifndef KVT_STARTUP_KVT_BROWSER_PROGRAMS_H_
#define KVT_STARTUP_KVT_BROWSER_PROGRAMS_H_

#include "startup/kvt_pgm.h"

class KVTWebBrowser : public KVTGeometryPgm {
 public:
  KVTWebBrowser();
  // webnavForm: 1 for a "webnav" statement, 0 for a "tlb" one.
  KVTWebBrowser(const KVTString& line, const PgmCmdType& type, const KVTString version,
                const int webnavForm, Converter* converter);
  KVTWebBrowser(const KVTElementList& posted, const PgmCmdType& type, Converter* converter);
  ~KVTWebBrowser() override;

  const KVTString& buildCommand() override;
  void setUpStrings() override;

 private:
  void parseWebnavCommand(KVTString& rest);
  void parseMosaicCommand(KVTString& rest);
  // Removes the switch when it is a word of rest; 1 when it was.
  static int takeFlag(KVTString& rest, const KVTString& flag);

  KVTString webnavWord;
  KVTString installSwitch;
  KVTString geometrySwitch;
  KVTString loadbWord;
  KVTString iconicSwitch;
  KVTString tlbWord;
  KVTString privateSwitch;
  KVTString urlSwitch;
};

class KVTMosaic : public KVTGeometryPgm {
 public:
  KVTMosaic();
  KVTMosaic(const KVTString& line, const PgmCmdType& type, const KVTString version, Converter* converter);
  KVTMosaic(const KVTElementList& vars, const PgmCmdType& type, Converter* converter);
  ~KVTMosaic() override;

  const KVTString& buildCommand() override;
  void setUpStrings() override;

 private:
  KVTString loadbWord;
  KVTString commandWord;
  KVTString privateSwitch;
  KVTString urlSwitch;
  KVTString geometrySwitch;
};

#endif  // KVT_STARTUP_KVT_BROWSER_PROGRAMS_H_
