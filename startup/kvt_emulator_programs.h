// The terminal-emulator program kinds of startup files:
//
//   KVTtl5250 (ApplType 1, form word "5250"): "tl5250 [{host}] [-title "{t}"]
//       [-wide enable|disable] [-image enable|disable] [-geometry {g}] [{parms}]"
//   KVTtl3270 (ApplType 4, "3270"): "tl3270 [{host}] [-title "{t}"]
//       [-cols {c} -rows {r}] [-port {p}] [-graphics|-nographics]
//       [-geometry {g}] [{parms}]"
//   KVTvt320 (ApplType 13, "VT320"): "tlterm [-host {host}] [{parms}]"
//
// Each is a KVTPgm: a statement element starts valid and loses validity only
// when its quoted menu label or its command word is missing; a posted row is
// valid once it names a host (or, for the VT320, parameters), ticks the PLAIN
// box of a RUN row or gives a menu label. Words a kind does not model stay in
// PARMS and are written back, with backslashes doubled in the file and single
// on the page. The 5250 and 3270 kinds are KVTGeometryPgms (a window geometry).
//
// The switches the rows' lists stand for (-image, -wide, -cols and -rows,
// -graphics and -nographics) are taken from the whole statement, every time they
// stand in it. Values a list does not offer (-image weird, -cols 100 -rows 50, both
// -graphics and -nographics) are that list's value as they stood
// (KVTPgm::holdsStoredChoice): the page shows them in the list, a row posted back
// with the list left alone writes them again, and a choice in the list replaces them,
// so the statement never holds one of these switches twice.
//
// A title is taken from the statement right after the host, before any other
// switch is looked for, so a switch word quoted inside the title is never
// taken for a switch of the statement.
//
// Statements of files older than "R3M0" are brought up to date when read: the
// "-MRI_PATH" switch is dropped and the emulator language id after "-LANGID"
// becomes a locale name; a 3270 statement of such a file names its host last.
#ifndef KVT_STARTUP_KVT_EMULATOR_PROGRAMS_H_
#define KVT_STARTUP_KVT_EMULATOR_PROGRAMS_H_

#include "startup/kvt_pgm.h"

class KVTtl5250 : public KVTGeometryPgm {
 public:
  KVTtl5250();
  KVTtl5250(const KVTString& line, const PgmCmdType& type, const KVTString version, Converter* converter);
  KVTtl5250(const KVTElementList& vars, const PgmCmdType& type, Converter* converter);
  ~KVTtl5250() override;

  const KVTString& buildCommand() override;
  void setUpStrings() override;

 private:
  // A posted On / Off / Default list: a stored value kept (takeKeptChoice), or one of
  // the list's words; anything else is refused by the field.
  void takePostedEnable(const KVTElementList& posted, std::uint8_t point, const char* tag, const char* name);

  KVTString commandWord;
  KVTString imageSwitch;
  KVTString wideSwitch;
  KVTString titleSwitch;
  KVTString disableWord;
  KVTString enableWord;
  KVTString geometrySwitch;
};

class KVTtl3270 : public KVTGeometryPgm {
 public:
  KVTtl3270();
  KVTtl3270(const KVTString& line, const PgmCmdType& type, const KVTString version, Converter* converter);
  KVTtl3270(const KVTElementList& vars, const PgmCmdType& type, Converter* converter);
  ~KVTtl3270() override;

  const KVTString& buildCommand() override;
  void setUpStrings() override;

 private:
  KVTString commandWord;
  KVTString graphicsSwitch;
  KVTString noGraphicsSwitch;
  KVTString colsSwitch;
  KVTString rowsSwitch;
  KVTString portSwitch;
  KVTString titleSwitch;
  KVTString geometrySwitch;
};

class KVTvt320 : public KVTPgm {
 public:
  KVTvt320();
  KVTvt320(const KVTString& line, const PgmCmdType& type, const KVTString& version, Converter* converter);
  KVTvt320(const KVTElementList& vars, const PgmCmdType& type, Converter* converter);
  ~KVTvt320() override;

  const KVTString& buildCommand() override;
  void setUpStrings() override;

 private:
  KVTString defaultMenuLabel;
  KVTString commandWord;
  KVTString hostSwitch;
};

#endif  // KVT_STARTUP_KVT_EMULATOR_PROGRAMS_H_
