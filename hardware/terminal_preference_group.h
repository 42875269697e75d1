// TerminalPreferenceGroup: the in-memory model of one set of terminal hardware
// preference files, for one request of a page, of the terminal-settings program or of
// one migration step.
//
// Which preferences and tables exist comes from the catalogue
// "tessel/prodbase/configs/configd.doc", read afresh at every load: one
// ConfigdResource per catalogued preference, one TableDescriptor per catalogued table
// (configd_resource.h). The statements of the system file ("defaults.kvt") fill the
// elements' system values, those of the one scope file (a terminal's ".tlt", a user's
// ".tlu" or a group's ".tlg") their user values; table rows and whole-table values
// become elements of their own, appended in file order. Each file's lines are kept as
// read: a rewrite gives every line back byte for byte (blank lines, comments, lines
// naming nothing catalogued, line ends, blanks) except the statements whose value
// changed, which are rewritten in their own line's place, and those whose value or
// row went, whose lines go with them (composeFileTexts).
//
// Calling order: construct; exactly one load (readPreferenceFile, or one of the
// load...Resources operations of the scopes, which open missing files and companions
// to be made by the update, so a load that is not followed by one makes nothing); read
// and change values; then writePreferenceFile (after
// readPreferenceFile) or updatePreferenceFiles (after a scope load), or nothing. The
// scope loads keep their files open, locked by the file layer, until the update
// commits them or closeAbort drops them; the destructor calls closeAbort, so a model
// destroyed without an update leaves every file as it was.
//
// Results are 0 or a code whose tens digit names the file (2 system file, 3 scope
// file, 4 catalogue) and whose unit digit the step (0 open or create, 1 read or
// syntax, 2 write, 3 close); the int& rc carries the file layer's own code of the
// failing call.
//
// The model owns its file objects. It never deletes its elements (they stay
// registered until KVTNoKeyElement::cleanUp). The three converters belong to the
// caller and must outlive the model; null means no conversion.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_string.h"
#include "foundation/kvt_settings_lock.h"

class Converter;
class KvtFile;
class Resource;
class ConfigdResource;
class TableDescriptor;

class TerminalPreferenceGroup {
 public:
  TerminalPreferenceGroup(Converter* jobConverter, Converter* fileInConverter,
                          Converter* fileOutConverter);
  ~TerminalPreferenceGroup();
  TerminalPreferenceGroup(const TerminalPreferenceGroup&) = delete;
  TerminalPreferenceGroup& operator=(const TerminalPreferenceGroup&) = delete;

  // --- The catalogue and the model (terminal_preference_group.cpp, tpg_catalogue.cpp) ---

  // Drops every file still open without committing anything.
  void closeAbort();
  // Reads the catalogue into the lists: 0, 40 (open), 41 (read) or 42 (no valid
  // catalogue: rc 0). Called by every load.
  int createResources(int& rc);
  // The catalogue's text, as createResources reads it: 0, or 42 when the text holds no
  // entry or a malformed one (the elements read before stay in the lists).
  int readCatalogueText(const KVTString& text);
  // Takes the catalogue another group has read, in place of reading it again: new
  // elements alike in name, effective time, type and columns, with no value, row or
  // text of a file. For a process that reads many files against one catalogue; source
  // must hold nothing but the catalogue (only readCatalogueText or createResources
  // called on it).
  void copyCatalogue(const TerminalPreferenceGroup& source);

  KVTString getConfigdFile() const;
  // The catalogue read instead of the one below the working folder (a program that
  // works on an installation other than the one it runs in: the migration's new tree).
  void setConfigdFile(const KVTString& path) { configdFile = path; }
  KVTString getSystemErrorFile() const;
  KVTString getTerminalErrorFile() const;
  KVTString getVersion() const;
  void setVersion(KVTString& newVersion);
  const KVTElementList& getResources() const { return resources; }
  // The catalogued preference (or row) of that name, or null.
  const ConfigdResource* catalogued(const KVTString& name) const { return findResource(name); }
  const KVTElementList& getTables() const { return tables; }

  // --- Reading the statement files (tpg_reading.cpp) ---

  // Makes path the system file (isSystem not 0) or the scope file, reads the catalogue
  // and, when the file exists, its statements; leaves the file closed. 0, 20, 23 or a
  // code of loadResources.
  int readPreferenceFile(int& rc, KVTString& path, int isSystem);
  // Reads the catalogue, then the open system file and scope file: 0, 21, 31, 40-42.
  int loadResources(int& rc);
  // One file's statements, as loadResources reads them, into the system slots
  // (isSystem not 0) or the user slots.
  void readStatementText(const KVTString& text, int isSystem);
  // Between the stored (quoted) and the plain form of a value of the resource's type.
  void stripQuotes(const Resource* resource, KVTString& value) const;
  void addQuotes(const Resource* resource, KVTString& value) const;

  // --- Values and table rows (tpg_values.cpp) ---
  // "System" works on the system slots, "Terminal" on the scope file's slots. The
  // getters give plain text, empty when nothing is found. The setters store the quoted
  // form and return 1, or 0 when they cannot apply: the scope's file is not in use,
  // the name, table, row, column or cell is missing, or the value holds a CR, LF or NUL
  // (or, for a cell of a column that is not STRING, white space or a double quote,
  // which would break the row into other cells).

  KVTString getSystemResourceValue(KVTString& name) const;
  KVTString getTerminalResourceValue(KVTString& name) const;
  KVTString getSystemColumnValue(KVTString& table, KVTString& row, KVTString& column) const;
  KVTString getTerminalColumnValue(KVTString& table, KVTString& row, KVTString& column) const;
  // The value comes back in its stored (quoted) form when it was set.
  int setSystemResourceValue(KVTString& name, KVTString& value);
  int setTerminalResourceValue(KVTString& name, KVTString& value);
  int setSystemColumnValue(KVTString& table, KVTString& row, KVTString& column, KVTString value);
  int setTerminalColumnValue(KVTString& table, KVTString& row, KVTString& column, KVTString value);
  int isTableRowEnabled(KVTString& table, KVTString& row) const;
  int rowExists(KVTString& table, KVTString& row) const;
  // A new row of default cells, among its table's rows in the order of their numbers.
  void addTableRow(KVTString& table, KVTString& row);
  void removeTableRow(KVTString& table, KVTString& row);
  void disableTableRow(KVTString& table, KVTString& row);
  void enableTableRow(KVTString& table, KVTString& row);
  // Gives the table the whole-table value "{{" rowText "}}", first in the list.
  void initializeTable(KVTString& table, KVTString& rowText);

  // --- Creating, loading and rewriting the files (tpg_files.cpp) ---

  // Open the scope's edited file for reading and rewriting and create its companion
  // files when missing. A terminal, user or group name that could not be a single file
  // name is refused with 30 (rc 36) before any path is built from it.
  int createSystemFiles(int& rc);
  int createTerminalFiles(KVTString& terminal, int& rc);
  int createUserFiles(KVTString& user, KVTString& owner, int& rc);
  int createGroupFiles(KVTString& group, KVTString& owner, int& rc);
  int loadSystemResources(int& rc);
  int loadTerminalResources(KVTString& terminal, int& rc);
  int loadUserResources(KVTString& user, KVTString& owner, int& rc);
  int loadGroupResources(KVTString& group, KVTString& owner, int& rc);
  // The lines of the system file (isSystem not 0) or of the scope file as read that set
  // one of names, or a row of a table named there, each as it stood: what a page that
  // shows those preferences shows of the file. Comments and other statements are left
  // out, so a change to them does not change the text.
  KVTString linesSetting(const std::vector<KVTString>& names, int isSystem) const;
  // Writes the whole model into the open files and commits them: 0, 22, 23, 32, 33.
  // Every file's new text is complete before the first one replaces its stored file.
  int updatePreferenceFiles(int& rc);
  // The texts a rewrite gives the system file and the scope file: the lines read, with
  // the changes of the elements made in place and new statements added (composeText);
  // the version line goes into the system text when the system file is open, else
  // into the scope text.
  void composeFileTexts(KVTString& systemText, KVTString& scopeText) const;
  // Makes path the system file (isSystem not 0) or the scope file and rewrites it whole
  // (the migration's writer): 0, 20, 22, 23, 32, 33. A trailer given takes the place
  // of the lines after the file's last statement. The text written ends with a line
  // break, whether or not the file read did.
  int writePreferenceFile(int& rc, KVTString& path, int isSystem, KVTString& owner,
                          ownertype ownerType, unsigned int& permissions, KVTString& trailer);

 private:
  enum class Scope { kUser, kGroup };

  // One line of a file as read, its line end included. A statement line names the
  // element whose value it set and that value (with the element's enabled state)
  // as it stood after the line; any other line has no element.
  struct StoredLine {
    KVTString bytes;
    const ConfigdResource* element = nullptr;
    KVTString value;
    int enabled = 1;
    bool version = false;
  };

  ConfigdResource* findResource(const KVTString& name) const;
  // Appends to resources, keeping the index of names up to date.
  void addResource(ConfigdResource* element);
  TableDescriptor* findTable(const KVTString& name) const;
  // The table an element of this name is a row of ("TABLE-N", TABLE catalogued), or
  // null: such an element is written as a row, inside braces.
  TableDescriptor* tableOfRow(const KVTString& name) const;
  KVTString convertLiteral(const char* literal) const;
  KvtFile* makeFile(const KVTString& path) const;
  void dropFile(KvtFile*& file);
  int createScopeFiles(Scope scope, KVTString& name, KVTString& owner, int& rc);
  int readOpenFile(KvtFile* file, int isSystem, int& rc);
  int writeText(KvtFile* file, const KVTString& text, int& rc);
  KVTString statementFor(const ConfigdResource& element, const KVTString& value,
                         const KVTString& lineEnd) const;
  KVTString composeText(const std::vector<StoredLine>& lines, int isSystem, bool withVersion,
                        const KVTString& trailer) const;
  KVTString getColumnValue(KVTString& table, KVTString& row, KVTString& column, int isSystem) const;
  int setColumnValue(KVTString& table, KVTString& row, KVTString& column, KVTString value,
                     int isSystem);
  KVTString getResourceValue(const KVTString& name, int isSystem) const;
  int setResourceValue(KVTString& name, KVTString& value, int isSystem);
  int isNilBootFile(const Resource* resource, const KVTString& value) const;

  KVTElementList resources;
  // The first element of resources under each name (compared as C strings), for
  // findResource: a file of many rows would otherwise search the whole list for each
  // statement and cell. addResource keeps it; any other change of the list empties it,
  // and the next look-up builds it again. The views point into the elements' names,
  // which never change while the elements live.
  mutable std::unordered_map<std::string_view, ConfigdResource*> resourceIndex;
  mutable bool resourceIndexBuilt = false;
  KVTElementList tables;
  KVTString configdFile;
  KVTString systemFile;
  KVTString systemErrorFile;
  KvtFile* systemFileHandle = nullptr;
  // The lines of the system file and of the scope file as read.
  std::vector<StoredLine> systemLines;
  std::vector<StoredLine> terminalLines;
  // A trailer the migration's writer gives a file (empty: the file keeps its own).
  KVTString systemTrailer;
  KVTString terminalFile;
  KVTString terminalErrorFile;
  KvtFile* terminalFileHandle = nullptr;
  KvtFile* stubFileHandle = nullptr;
  KvtFile* trmFileHandle = nullptr;
  // The empty companion of a user's, group's or the system file ("defaults.dft"),
  // when it is missing: made with the update, dropped with everything else.
  KvtFile* companionFileHandle = nullptr;
  // Held from a load for update until the files are written or dropped: one writer of
  // the settings at a time (kvt_settings_lock.h). holdSettings takes it, or gives false
  // with rc as for a file held elsewhere.
  KvtSettingsLock settingsLock;
  bool holdSettings(int& rc);
  // The text a user's or group's file not made yet starts with (its "read" line);
  // empty when the file exists.
  KVTString newScopeText;
  KVTString terminalTrailer;
  // The migration's writer ends every line, the last too: an old file whose last line
  // has no line break is written as the same file with one.
  bool wholeLastLine = false;
  KVTString version;
  Converter* jobConverter;
  Converter* fileInConverter;
  Converter* fileOutConverter;
  KVTString tokenList;

  // The statement syntax, cut from tokenList after its conversion to the job code page.
  KVTString blank;
  KVTString newline;
  KVTString setKeyword;
  KVTString equalsSign;
  KVTString nilValue;
  KVTString quoteChar;
  KVTString backslashChar;
  KVTString rowOpen;
  KVTString commentMark;
  KVTString disabledSetKeyword;
  KVTString valueOpen;
  KVTString valueClose;
  KVTString rowSeparator;
  KVTString rowClose;
  KVTString falseValue;
  KVTString versionKeyword;
  KVTString escapeChars;

  // Further literals in the job code page.
  KVTString stringType;
  KVTString boolType;
  KVTString promFileName;
  KVTString tokenRingFileName;
};
