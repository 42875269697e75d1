// TLTermCgi is the page base of the terminal hardware pages and the printer
// pages: TLTermGetCgi (kvtcgtgt.exe) shows them, TLTermSetCgi (the
// terminal-settings program kvtcgtst.exe) saves them. It holds:
//  - the template engine processTemplate, which fills a hardware or printer
//    template from a loaded TerminalPreferenceGroup in one pass and writes it;
//  - the naming scheme of tags and form fields: "KVT_SUB_" (tag) or "KVT_"
//    (field) + the preference name with "-" written "_"; a table cell adds "__",
//    the column, "_" and the row number;
//  - the repeated sections: one copy per boot file in "tessel/prodbase/proms",
//    or one per printer row;
//  - the stored unit password's check (decode) and scrambling (encode);
//  - the path rules of boot files and of the two desktop bitmaps.
// A page is a printer page when the client type is exactly "PRINTER".
//
// Values go into the page HTML-escaped: a bare tag (an attribute value)
// becomes the quoted value, the comment form of a tag the value alone. The
// unit password is never put into a page: its field stays empty and means
// "keep the stored password". Printer rows are shown up to the last row the
// table holds, gaps included, then one empty row for a new printer.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "hardware/tl_configd_cgi.h"

class TerminalPreferenceGroup;

class TLTermCgi : public TLConfigdCgi {
 public:
  TLTermCgi();
  ~TLTermCgi() override;

  // Fills htmlText from the group and writes the page.
  void processTemplate(TerminalPreferenceGroup& group);
  // Checks the stored password ("<ENCODED>" and at most 48 digits in triples)
  // and unscrambles it into decodedPassword; a corrupt value is "KVT7027".
  void decode(const KVTString& stored);
  // encodedPassword := the stored form of typed ("" for ""); more than 16
  // characters is "KVT7003".
  void encode(const KVTString& typed);

  static void stripPath(KVTString& path);
  static void addBitmapPath(KVTString& name);
  static void stripBitmapPath(KVTString& path);
  static int isBitmapShipped(const KVTString& path);

  // A tag's or field's preference name ("print-lpr-servers--queue-name-3"),
  // after the prefix of the given length.
  static KVTString prefNameOf(const KVTString& tagOrField, unsigned prefixLength);
  // Parts of such a name: the table (up to the last "--", else the whole name),
  // the column (after the last "--" without a trailing "-digits"; else the whole
  // name) and the row (after the last "-").
  static KVTString tableOfName(const KVTString& name);
  static KVTString columnOfName(const KVTString& name);
  static KVTString rowOfName(const KVTString& name);
  // The highest row number the group holds for the table (0: none).
  static unsigned lastRow(const TerminalPreferenceGroup& group, const KVTString& table);
  // 1 when the terminals' name-resolver file exists; a failed test is "KVT7022".
  int hostsFileExists();

  int isPrinterPage() const { return clientType == "PRINTER" ? 1 : 0; }

  static constexpr const char* kPromsFolder = "tessel/prodbase/proms";
  static constexpr const char* kTerminalPromsFolder = "/tesvane/prodbase/proms/";
  static constexpr const char* kTerminalBitmapFolder = "/tesvane/prodbase/SysDef/";

  const KVTString bootPromValueTag;
  const KVTString bootPromTextTag;
  int printerRowCount = 0;
  const KVTString encodedMarker;
  KVTString passwordPref;
  KVTString backgroundBitmapPref;
  KVTString screensaverBitmapPref;
  KVTString decodedPassword;
  KVTString encodedPassword;
  KVTString lprServersTable;
  KVTString accessListTable;
  KVTString accessEnabledPref;
  KVTString serialAccessListTable;
  KVTString serialAccessEnabledPref;
  KVTString advancedButtonColumn;
  KVTString useAsDefaultColumn;
  KVTString serverColumn;
  KVTString enabledColumn;
  KVTString trueWord;
  KVTString falseWord;

 private:
  // The value of a preference tag; raw is set for values that are page text
  // already (the button digits).
  KVTString hardwareValue(TerminalPreferenceGroup& group, const KVTString& tag);
  // True for the tables whose values are shown cell by cell ("modules-load-policy",
  // "exec-startup-commands", "pref-environment", in the job's code page).
  bool isCellTable(const KVTString& table);
  KVTString printerValue(TerminalPreferenceGroup& group, const KVTString& tag);
  KVTString buttonDigit(TerminalPreferenceGroup& group, const char* kindPref, const char* plainWord,
                        KVTString& bitmapPref);
  KVTString bootFileCopies(const KVTString& section) const;
  KVTString printerRowCopies(TerminalPreferenceGroup& group, const KVTString& section);
  void fillPrinterRow(TerminalPreferenceGroup& group, KVTString& copy, unsigned row);
  // The page form of a value: quoted when the tag is bare, as is in a comment.
  KVTString placed(const KVTString& escaped, bool comment) const;

  std::vector<KVTString> cellTables;  // see isCellTable
};

// TLTermGetCgi (kvtcgtgt.exe) shows the hardware or the printer settings of one
// scope as the files hold them. It is a view: it reads the one file of its
// scope and creates, locks and changes nothing; with the verify flag, a
// terminal the system does not list gets the framework's common page with the
// warning "TERM", and an unknown user or group is refused.
class TLTermGetCgi : public TLTermCgi {
 public:
  TLTermGetCgi();
  ~TLTermGetCgi() override;

  // The whole request as kvtcgtgt.exe serves it.
  void serveRequest();
  void setHtmlTemplate() override;
  void buildHiddenVariables() override;
  void renderHtml() override;
};

// TLTermSetCgi is the page of the terminal-settings program kvtcgtst.exe. It
// saves the posted hardware page (plain preferences, the unit password, the boot
// file, the desktop bitmaps and the startup-command, module and environment
// tables) or printer page (LPR printers, the default printer, the printing
// access lists) at the page's scope, then maintains or removes the terminals'
// name-resolver file "tessel/prodbase/configs/hosts.kvt" as the administrator
// chose. It answers with the framework's common page, or with the printer page
// again, filled from what was posted, for the printer page's second submit kind.
//
// Nothing is written unless every field passes: a value holding CR, LF or NUL,
// a row number that is not a number, a boot file that is not a regular file of
// "tessel/prodbase/proms" and a bad submit kind are refused naming the field.
// A table is rebuilt only when the form posts it, so a form without one leaves
// it as it was; rows after a gap are kept; every printer row keeps the enabled
// state posted for it. The stored password is kept unless a new one is posted,
// or cleared when "KVT_TAG_PASSWORD_CLEAR" is "YES". Only administrators may
// change the name-resolver choice.
class TLTermSetCgi : public TLTermCgi {
 public:
  TLTermSetCgi();
  ~TLTermSetCgi() override;

  // The whole request as kvtcgtst.exe serves it.
  void serveRequest();
  void setHtmlTemplate() override;
  void renderHtml() override;
  void processPreferences();

  // Field-name decoding: the field without "KVT_", "_" as "-"; then as the
  // tags' names (tableOfName and so on).
  static KVTString fieldToPrefName(const KVTString& field);
  void removeAllRows(TerminalPreferenceGroup& group, KVTString& table);
  void disableAllRows(TerminalPreferenceGroup& group, KVTString& table);
  // Renumbers the rows with a key cell from 1 in their order, keeping each
  // row's enabled state; rows without one are dropped.
  void compactTable(TerminalPreferenceGroup& group, KVTString& table, KVTString& keyColumn);
  // 1 when posted changes the scope's value current; out is the value to store.
  int compareAndMapValue(KVTString& current, const KVTString& posted, const KVTString& name,
                         KVTString& out);
  int comparePassword(KVTString& current, const KVTString& posted, KVTString& out);
  [[noreturn]] void reportBadSubmit();

  const KVTString yesText;
  const KVTString hostTableTag;
  std::unique_ptr<TerminalPreferenceGroup> prefGroup;
  int showCommonPage = 1;
  int defaultChosen = 0;
  KVTString defaultPrinterRow;
  KVTString accessChoice;
  // The posted "enabled" value of each printer row, by row number.
  std::map<unsigned, KVTString> rowEnabled;

 private:
  [[noreturn]] void refuseFieldOf(const KVTString& field);
  // The posted boot file as the file name in "tessel/prodbase/proms" ("nil" and
  // "DEFAULT" as they are); refuses anything else.
  KVTString checkedBootFile(const KVTString& field, const KVTString& posted);
  void applyPrinterChoices(TerminalPreferenceGroup& group);
  void applyAccessChoice(TerminalPreferenceGroup& group);
  void updateNameResolver();
};
