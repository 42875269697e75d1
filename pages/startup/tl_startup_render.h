// TLStartupRender writes one startup-settings page (the RUN, MENUITEM, SET or INET
// page of one scope) from the page's template and the scope's startup model, in one
// streaming pass of the page's KVTBuffer. The get page and the set page's "apply"
// both render through it: the page has read its template into htmlText and holds
// the models; the renderer fills the template and writes the page.
//
// What the template's tags become:
//  - a repeat section (text after "KVT_SUB_RBEGIN" up to the comment-form
//    "KVT_SUB_REND") is written once per program of the section's kind (RUN and
//    MENUITEM pages) or per plain environment variable (SET page), then once as a
//    blank row for a new entry; INET pages write no rows. Inside a row, key +
//    "_VALUE" becomes the quoted value and key + "_UNQ" the field name key + "_" +
//    row number, under which the set page reads the row back. At most ten sections
//    are filled; "KVT_TAG_COUNT_<i>" carries the rows of the i-th one.
//  - the plain-program check boxes of the RUN page, "KVT_SUB_INSTALLED_SOURCE",
//    the Internet variables ("KVT_SUB_INET*<name>") and the general variables
//    ("KVT_SUB_GEN*<name>") set the state of the control they name;
//  - the text from "KVT_SUB_REFUSED_BEGIN" to "KVT_SUB_REFUSED_END" is the notice
//    of an entry the set page refused (the page shown again with what was typed),
//    kept only then: "KVT_SUB_REFUSED_NAME" stands for what was typed in the
//    refused field, "KVT_SUB_REFUSED_ENTRY" for the entry (the legend of its row
//    and the row number), "KVT_SUB_REFUSED_FIELD" for the field (its label, after
//    the legend of a group of fields it stands in); inside it, the text from
//    "KVT_SUB_REFUSED_EMPTY_BEGIN" to "..._EMPTY_END" is kept only when nothing
//    was typed there, from "KVT_SUB_REFUSED_TYPED_BEGIN" to "..._TYPED_END" only
//    when something was;
//  - "KVT_SUB_SERVER", "KVT_SUB_HIDDEN" and "KVT_SUB_STOP" as on every page;
//    any other tag is dropped.
// Each row also offers a removal check box: key "KVT_SUB_<kind>*REMOVE" (for
// example "KVT_SUB_5250*REMOVE_3", or "KVT_SUB_ENV*REMOVE_2"), numbered like the
// row's fields on every row, the blank row included; the set page leaves a row out
// when it is ticked.
//
// Every value from the model is HTML-escaped for its place (an attribute value in
// quotes, or the text of a text area), once: a quote the model holds as "&quot;"
// is shown as the quote it stands for. Controls are matched by their upper-case
// markup: options "VALUE=<word>" ending at "/SELECT", check boxes ending at ">",
// radio buttons "VALUE=\"<unit>", markers "SELECTED" and "CHECKED".
//
// The renderer borrows the page (its buffer, converters, hidden fields and row
// counts) and the model; both outlive it. Its operations are virtual so a page
// family can replace any of them.
#ifndef KVT_PAGES_STARTUP_TL_STARTUP_RENDER_H_
#define KVT_PAGES_STARTUP_TL_STARTUP_RENDER_H_

#include <string_view>

#include "pages/startup/tl_startup_cgi.h"
#include "startup/kvt_program.h"

class KVTStartupFile;

class TLStartupRender {
 public:
  TLStartupRender(TLStartupCgi& page, KVTStartupFile& model);
  virtual ~TLStartupRender();
  TLStartupRender(const TLStartupRender&) = delete;
  TLStartupRender& operator=(const TLStartupRender&) = delete;

  // Fills page.htmlText into page.buffer and writes the page to standard output.
  void render();

  // The page's hidden fields (the sign-on state, the row counts, the client).
  virtual void buildHiddenSUFVariables();
  virtual void appendStartupCounts();
  // Fills the repeat section at the read position; the number of rows written.
  virtual int insertStartupValues();
  // Makes the text up to the next comment-form end tag the repeat section; the
  // template position after that end tag ("KVT7003" when there is none).
  virtual int getReplTemplate();
  virtual void insertPgmValues(int row, const KVTProgram& program);
  virtual void insertEnvVarValues(int row, const KVTEnvironmentVar& variable);
  virtual void insertBlankEnvVar(int row);
  virtual void insertBlankPgm(int row, ApplType kind);
  // Takes the first plain program of the kind out of programs (not deleted).
  virtual void removePlainObject(KVTLinkedList& programs, ApplType kind);
  // Gives the "_UNQ" tag from start (its name) to end (its closing quote) the row
  // number; end becomes the section position after the tag.
  virtual void replaceUNQ(int start, int& end, int row);
  // Replaces the row tag by value, HTML-escaped for an attribute when quoted is
  // set (value then goes between quotes) and for element text otherwise.
  virtual void replaceBufferVariable(const KVTString& value, int start, int end, int quoted);

  // The form controls; inSection is non-zero for a control in the row being
  // written, from is the position after the tag that names the control.
  virtual void processSelectionList(int inSection, const HTMLVariable& v, int from);
  virtual void processCheckBox(int inSection, const HTMLVariable& v, int from);
  virtual void processRadioButtons(int inSection, const HTMLVariable& v, int from);
  virtual void processPlain(const KVTString& tag, int start, int end);
  virtual void processInetVariable(const KVTString& tag, int start, int end);
  virtual void processGenVariable(const KVTString& tag, int start, int end);

  // At a begin tag (name at start, closing quote at end): drops the text through
  // the end tag endName unless keep is set, else only the tag.
  virtual void skipUnless(bool keep, int start, int end, const char* endName);
  // The refused entry of the notice: the legend of its row and its row number.
  virtual KVTString refusedEntry();
  // The refused field of the notice: its label in the template.
  virtual KVTString refusedFieldLabel();
  // The text after the first '*' of a tag name ("" when it has none).
  static KVTString getInetName(const KVTString& tag);
  // The option word a selection list shows for a value ("DEFAULT" for any word
  // the lists do not offer).
  static const char* selectionWord(const KVTString& value);
  // The option word of a general variable's stored value.
  static const char* generalWord(const KVTString& value);

 protected:
  // Template or section text, by inSection.
  unsigned find(int inSection, const char* text, int from) const;
  // As find, but only a match that starts before limit (a position already found, whose
  // text no match can overlap); 0 otherwise.
  unsigned findBefore(int inSection, const char* text, int from, int limit) const;
  void copyTo(int inSection, int to);
  void dropRange(int inSection, int from, int to);
  // The exclusive end of the tag whose name runs from start to the closing quote
  // at end, in the template.
  int tagEnd(int start, int end);
  // Copies the template through the end of the tag (the tag stays as a name).
  int keepTag(int start, int end);
  void nextTagName(int inSection, int& start, int& end, KVTString& name);
  // Where text first occurs in the template at or after from (1-based), 0 when nowhere:
  // the buffer's indexOf, without measuring the whole template each time.
  unsigned findInTemplate(const KVTString& text, unsigned from) const;
  // The next tag of the row being written: its name and bounds, or false when the
  // row has no more tags.
  bool nextRowTag(int& start, int& end, KVTString& name);
  // Copies the rest of the row and makes the section ready for the next one.
  void finishRow();

  TLStartupCgi& page;
  KVTStartupFile& model;
  KVTBuffer& buffer;
  // The template and the repeat block as far as their searches look (to a NUL byte),
  // measured once: by render and by getReplTemplate, when the block is taken.
  std::string_view templateSearchable;
  std::string_view blockSearchable;
};

#endif  // KVT_PAGES_STARTUP_TL_STARTUP_RENDER_H_
