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
// becomes the quoted value, the comment form of a tag the value alone. A
// character reference standing for a character the page's code page lacks
// stays a reference, so the browser shows the character. The
// unit password is never put into a page: its field stays empty and means
// "keep the stored password". Printer rows and the rows of the hardware page's
// tables are shown up to the last row the table holds, gaps included, each with
// its in-use choice, then empty rows to add one.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "pages/hardware/tl_configd_cgi.h"

class KvtFile;

class TerminalPreferenceGroup;

class TLTermCgi : public TLConfigdCgi {
 public:
  TLTermCgi();
  ~TLTermCgi() override;

  // Fills htmlText from the group and writes the page.
  void processTemplate(TerminalPreferenceGroup& group);
  // Checks the stored password ("<ENCODED>" and at most 48 digits in triples)
  // and unscrambles it into decodedPassword: 1, or 0 for a value that cannot be
  // (decodedPassword empty). The page then says so, and a new password or the
  // remove choice replaces it.
  int decode(const KVTString& stored);
  // 1 when value (plain, not DEFAULT) is of the catalogued type of the preference:
  // a whole number for INTEGER, true or false for BOOL, one of the catalogue's
  // choices where it lists some. The catalogue's MIN and MAX are advice the page
  // shows, not checked. Any value of a preference the catalogue lacks fits.
  int fitsCatalogue(const TerminalPreferenceGroup& group, const KVTString& name,
                    const KVTString& value) const;
  // 1 when name is one file name of a regular file in the boot-file folder.
  int isBootFile(const KVTString& name) const;
  // encodedPassword := the stored form of typed ("" for ""). False, with
  // encodedPassword empty, when typed is longer than the 16 characters the stored
  // form holds.
  bool encode(const KVTString& typed);

  static void stripPath(KVTString& path);
  // The two undo each other: the view shows a shipped bitmap by its bare file name
  // (stripBitmapPath) and any other value as stored; the save puts the terminals'
  // bitmap folder before a bare file name only (addBitmapPath), never before a value
  // that names a folder ("/abs/path.xbm", "sub/dir.xbm", "C:\\BITMAPS\\", the
  // folder itself). The set page keeps a value posted as the view showed it as stored.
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
  // The template the view (kvtcgtgt.exe) shows for the page's scope, client type
  // and kind of user; the save takes only the fields it offers.
  KVTString viewTemplate() const;

  static constexpr const char* kPromsFolder = "tessel/prodbase/proms";
  static constexpr const char* kTerminalPromsFolder = "/tesvane/prodbase/proms/";
  static constexpr const char* kTerminalBitmapFolder = "/tesvane/prodbase/SysDef/";

  const KVTString bootPromValueTag;
  const KVTString bootPromTextTag;
  // The tags of the hardware page's notes: a section holding one is shown once,
  // with the value, when the note applies, else left out.
  const KVTString bootMissingTag;
  const KVTString passwordUnreadableTag;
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
  // The copies of a repeated section, by what it holds: printer rows, boot files,
  // a note, or the rows of the table its fields name.
  KVTString sectionCopies(TerminalPreferenceGroup& group, const KVTString& section);
  KVTString noteCopy(const KVTString& section, const KVTString& tag, const KVTString& value) const;
  KVTString bootFileCopies(const KVTString& section) const;
  KVTString printerRowCopies(TerminalPreferenceGroup& group, const KVTString& section);
  // One copy of a table's section per stored row of the table its fields name, gaps
  // included, and kRowsToAdd empty ones.
  KVTString tableRowCopies(TerminalPreferenceGroup& group, const KVTString& section);
  static constexpr unsigned kRowsToAdd = 2;
  // The numbers of the rows a table's section shows: 1 to the table's last row, then
  // emptyRows more; on a refused save's form (showsPostedValues) also every row of the
  // table it posted, so that no row typed is lost.
  std::set<unsigned> shownRows(const TerminalPreferenceGroup& group, const KVTString& table,
                               unsigned emptyRows) const;
  // The section filled for each of rows, in their order.
  KVTString rowCopies(TerminalPreferenceGroup& group, const KVTString& section, const std::set<unsigned>& rows);
  // Fills one copy of a row section: field names get the row number, text fields
  // the row's cells, choice lists the row's choice, "enabled" its in-use state.
  void fillTableRow(TerminalPreferenceGroup& group, KVTString& copy, unsigned row);
  // The page form of a value: quoted when the tag is bare, as is in a comment.
  KVTString placed(const KVTString& escaped, bool comment) const;

  std::vector<KVTString> cellTables;  // see isCellTable
};

// TLTermGetCgi (kvtcgtgt.exe) shows the hardware or the printer settings of one
// scope as the files hold them. It is a view: it reads the one file of its
// scope and creates, locks and changes nothing; with the verify flag, a
// terminal the system does not list gets the framework's common page with the
// warning "TERM", and an unknown user or group is refused. Served for a save that
// refused a value (showsPostedValues), it shows the same page with every field and
// table row as posted (the password never), the notice, and the fingerprint the form
// was first shown with.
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
// A value the files cannot hold (a character the page's code page, and so the
// file, lacks; a control character; a value not of its catalogued type; a boot file
// that is not a regular file of "tessel/prodbase/proms"; a new row without its key
// cell) writes nothing and gets the view (TLTermGetCgi) of the form as typed, with
// the notice naming the field (answeredAsTyped). A field name holding a control
// character, a row number that is not a number and a bad submit kind are refused
// naming the field.
// A table changes only where the form posts rows that differ from the stored
// ones, so a form without one leaves it as it was; a column the page does not
// show keeps its stored cells; every row keeps the in-use state posted for it.
// A save that would give the files the texts they had writes nothing. The
// stored password is kept unless a new one is posted, or cleared when
// "KVT_TAG_PASSWORD_CLEAR" is "YES"; one that cannot be read is replaced by
// either. An unchanged boot file is kept even when the folder lacks it. Only administrators
// may change the name-resolver choice, and the save takes only the fields of the
// page the view serves for the same scope, client and user (viewTemplate).
// A save that would write (the scope's file, or hosts.kvt by the host-table switch),
// from a form shown before what the page shows changed (its "KVT_TAG_FILESTATE",
// checked while the file is held and before anything is written, a user's or group's
// new file included), writes nothing and shows the view again with the current values
// and the notice KVT7058. The statements of the same file that only the other pages
// show (the printers, the Java VM) do not count.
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

  // The kinds of the hardware and printer pages' fields, as the terminals read their
  // statements: the catalogue's type (a KEYWORD one word, an INTEGER a number, a
  // BOOL or a listed KEYWORD a choice), and by name what the catalogue calls a
  // string but the terminals take as one word: a file's path (the boot file, the
  // pictures), a module's name, a variable's name (by the environment variables
  // page's rule), a printer's host and queue. A row's in-use list offers true and
  // false. Every field but a choice also takes "DEFAULT", which removes the value.
  StoredAs storedAs(std::string_view field) const override;
  std::vector<KVTString> choicesOf(std::string_view field) const override;
  // An INTEGER's range is the catalogue's MIN and MAX.
  [[nodiscard]] bool numberRangeOf(std::string_view field, long& least, long& most) const override;
  // The values are checked once the files are read: a value posted back as the page
  // showed it is kept as it stands (noteShownValues).
  bool checksOnceRead() const override { return true; }
  // Notes what the view showed in each posted field, from the loaded group.
  void noteShownValues(TerminalPreferenceGroup& group);

  const KVTString yesText;
  const KVTString hostTableTag;
  std::unique_ptr<TerminalPreferenceGroup> prefGroup;
  int showCommonPage = 1;
  int defaultChosen = 0;
  KVTString defaultPrinterRow;
  KVTString defaultPrinterField;
  KVTString accessChoice;
  KVTString accessChoiceField;

  // The posted cells of one table row ("enabled" among them, for its in-use
  // choice), in the order of the form; the rows of a table by row number.
  struct PostedRow {
    std::vector<std::pair<KVTString, KVTString>> cells;
  };
  using PostedTable = std::map<unsigned, PostedRow>;
  // Notes a default printer that names no printer of the list (the rows stored or
  // posted with their server), and a choice of who may print that the page does not
  // offer: the form comes back as typed, nothing saved.
  void checkPrinterChoices(TerminalPreferenceGroup& group, const PostedTable& rows);
  // Notes (kRowKey, by the key field) a new row of the table posted with a cell typed
  // but its key cell empty: the row cannot be stored, and the form comes back as typed.
  void refuseRowsWithoutKey(TerminalPreferenceGroup& group, KVTString& table, const KVTString& keyColumn,
                            const PostedTable& rows);
  // Applies the posted rows to the stored ones in place: a cell or in-use choice
  // that differs is changed, a filled new row added (newRowDefaults is the data
  // stream a new printer gets when none is given), then rows without a key cell
  // go and the rest are renumbered from 1. Columns the form does not post keep
  // their stored cells. 1 when anything changed.
  int saveTableRows(TerminalPreferenceGroup& group, KVTString& table, KVTString& keyColumn,
                    PostedTable& rows, const KVTString& newRowDefaults);

 private:
  [[noreturn]] void refuseFieldOf(const KVTString& field);
  // True with file the posted boot file as the file name in "tessel/prodbase/proms"
  // ("nil" and "DEFAULT" as they are). Anything else is a refused value of field
  // (noteRefusedValue, as typed), and false.
  bool checkedBootFile(const KVTString& field, const KVTString& posted, KVTString& file);
  // The posted boot file without the folder prefix the page offers it with.
  KVTString bootFileName(const KVTString& posted) const;
  void applyPrinterChoices(TerminalPreferenceGroup& group, PostedTable& rows);
  void applyAccessChoice(TerminalPreferenceGroup& group);
  void updateNameResolver();
  // What the host-table switch posted does to hosts.kvt (file, null when it could not
  // be made, is the file's object): nothing, write it, remove it, or a failure (rc).
  enum class ResolverStep : unsigned char { kNone, kWrite, kRemove, kFailed };
  ResolverStep nameResolverStep(KvtFile* file, int& rc) const;
  // True when the save would write or remove hosts.kvt.
  bool nameResolverChanges() const;
};
