/*
 * Fills the startup page's HTML template with the values of the startup model and writes the
 * result out. renderHtml builds the models, loads the template and hands over to render, which
 * walks the template from tag to tag and picks a handler by tag name. A repeated section is taken
 * as a block and replayed per row, first with the stored entries and then usually with a blank
 * one. Output goes through one buffer shared with the page, whose read position moves forward, so
 * handlers must copy, replace or skip text in template order. Buffer positions count from 1, 0
 * means not found, and end positions are exclusive.
 */
#include "pages/startup/tl_startup_render.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_platform_string.h"
#include "pages/framework/measured_text.h"
#include "foundation/stored_choice.h"
#include "pages/startup/startpages_trace.h"
#include "startup/kvt_form_fields.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLStartupCgi, number);
}

// Bounds the index into rowCounts and the number of hidden count fields, so both places have to
// use this same value.
constexpr int kMaxSections = 10;

// The length is tested first so that memcmp does not read past the end of a short text.
bool beginsWith(const KVTString& text, const char* prefix) {
  const unsigned n = static_cast<unsigned>(std::strlen(prefix));
  return text.length() >= n && std::memcmp(static_cast<const char*>(text), prefix, n) == 0;
}

// The key before the first marker in name (a view into name), or false when name has
// no marker.
bool keyBefore(const KVTString& name, const char* marker, std::string_view& key) {
  if (KvtPlatformString::isDBCSMode()) {
    // Positions count from 1, so the key is one character shorter than the position. In
    // "KVT_SUB_JVM*D_VALUE" the marker "_VALUE" stands at 14, and the key is the 13 characters
    // "KVT_SUB_JVM*D".
    const unsigned at = name.indexOf(marker);
    if (at == 0) return false;
    key = std::string_view(name, at - 1);
    return true;
  }
  const unsigned at = findFrom(searchable(name), marker, 1);
  if (at == 0) return false;
  key = std::string_view(name, at - 1);
  return true;
}
bool keyBefore(const KVTString& name, const char* marker, KVTString& key) {
  std::string_view view;
  if (!keyBefore(name, marker, view)) return false;
  key = KVTString(view.data(), static_cast<unsigned>(view.size()));
  return true;
}

// The comparison is strict: a text equal to the suffix does not count, so a bare "*REMOVE" with no
// key before it is no removal box.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The removal box of a row: "KVT_SUB_<kind>*REMOVE".
bool isRemovalKey(std::string_view key) { return endsWith(key, "*REMOVE"); }

// The cast is unchecked, so the list must hold HTMLVariable elements. Callers test the result for
// null before they use it.
const HTMLVariable* variableOf(const KVTElementList& vars, const KVTString& key) {
  return static_cast<const HTMLVariable*>(vars.elementWithKey(key));
}

using Control = KVTFieldControl;

// A key that is not in the form field table counts as having no control, so the row code numbers
// its tag and touches no marks.
Control controlOf(const KVTString& key) {
  const KVTFormField* field = kvtStartupFormField(std::string_view(static_cast<const char*>(key), key.length()));
  return field != nullptr ? field->control : Control::kNone;
}

// A model value as page text: the models keep a double quote of a stored value as
// the entity "&quot;" (so the set page's values come back the same); the page
// shows the quote itself, and every value escaped once for HTML.
// A character the page's code page lacks is held as its numeric reference, which
// goes to the browser as it is, so that it shows the character.
KVTString pageText(const KVTString& value, Converter* fromUcs2) {
  if (value.length() == 0) return KVTString();  // every blank row's fields
  KVTString text(value);
  text.change("&quot;", "\"");
  return kvtHtmlEscapeKeepingReferences(text, fromUcs2);
}

bool isPlainTag(const KVTString& name) {
  for (ApplType kind : {kApplMosaic, kApplWebBrowser, kApplVt320, kAppl5250, kAppl3270}) {
    if (name == kvtPlainBoxOf(kind)) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The page's rendering

void TLStartupCgi::buildModels() {
  // Models are built once per page object; a later call returns here and keeps the startup model
  // already in place.
  if (startupModel != nullptr) return;
  if (localeModel == nullptr) {
    readLocaleFile(localeFileName, envVarText);
    localeModel = new KVTLocaleFile(scope, envVarText, codeToJob);
  }
  // Both the startup contents and the locale model are arguments of the startup model's
  // constructor, so they have to be ready before it.
  getStartupContents();
  startupModel = new KVTStartupFile(startupContents, localeModel, inetVarNames, codeToJob);
}

// A command type other than run, menu item or set is treated as inet. Before buildModels has run
// there is no model, and the result is an empty string.
KVTString TLStartupCgi::shownStatements() const {
  using Kind = KVTStartupFile::ShownKind;
  const Kind kind = commandType == kStartupRun        ? Kind::kRun
                    : commandType == kStartupMenuItem ? Kind::kMenu
                    : commandType == kStartupSet      ? Kind::kEnv
                                                      : Kind::kInet;
  return startupModel != nullptr ? startupModel->shownStatements(kind) : KVTString();
}

void TLStartupCgi::renderHtml() {
  KVT_TRACE_FUNCTION(fn(0x20));
  // Must come before the render below, which dereferences startupModel.
  buildModels();
  readHtmlTemplate(1);
  // An entry a program kind refused comes back as typed, as any refused value does: a
  // bad request, nothing saved.
  if (refused.field.length() != 0) answerWithStatus("Status: 400 Bad Request\n");
  TLStartupRender(*this, *startupModel).render();
}

// ---------------------------------------------------------------------------

TLStartupRender::TLStartupRender(TLStartupCgi& page, KVTStartupFile& model)
    : page(page), model(model), buffer(page.buffer) {}

TLStartupRender::~TLStartupRender() = default;

// inSection chooses between the block of the current row and the template itself. The bounds come
// back through start and end, with end at the name's closing quote.
void TLStartupRender::nextTagName(int inSection, int& start, int& end, KVTString& name) {
  if (inSection) {
    page.readRepVariable(start, end, name);
  } else {
    page.readVariable(start, end, name);
  }
}

unsigned TLStartupRender::find(int inSection, const char* text, int from) const {
  if (from < 1) from = 1;
  return inSection ? buffer.repIndexOf(text, static_cast<unsigned>(from))
                   : buffer.indexOf(text, static_cast<unsigned>(from));
}

// Returns a position in the whole text, not in the range: with from at 10 and a match at the
// range's third character the result is 10 + 3 - 1 = 12. An empty or reversed range gives 0.
unsigned TLStartupRender::findBefore(int inSection, const char* text, int from, int limit) const {
  if (from < 1) from = 1;
  if (limit <= from) return 0;
  // Searched as find searches (the same text rules), over the range alone.
  int n = 0;
  char* bytes = inSection ? buffer.repRead(from, limit, n) : buffer.read(from, limit, n);
  const KVTString range(bytes, static_cast<unsigned>(n));
  // The read hands over a new array, which has to be released here with delete[].
  delete[] bytes;
  const unsigned at = range.indexOf(text);
  return at == 0 ? 0 : static_cast<unsigned>(from) + at - 1;
}

void TLStartupRender::copyTo(int inSection, int to) {
  if (inSection) {
    buffer.repCopy(to);
  } else {
    buffer.copy(to);
  }
}

void TLStartupRender::dropRange(int inSection, int from, int to) {
  if (inSection) {
    buffer.repSkip(from, to);
  } else {
    buffer.skip(from, to);
  }
}

// Outside DBCS mode the search runs over templateSearchable, which render prepares from the same
// text the buffer was given, so the positions found are also valid buffer positions.
unsigned TLStartupRender::findInTemplate(const KVTString& text, unsigned from) const {
  if (KvtPlatformString::isDBCSMode()) return buffer.indexOf(text, from);
  return findFrom(templateSearchable, viewOf(text), from);
}

// Looks from the block's read position, so the caller must copy or replace past the tag it was
// given before it asks again; otherwise the same tag comes back and the row loop does not end.
// False means the row has no more tags, and finishRow is due.
bool TLStartupRender::nextRowTag(int& start, int& end, KVTString& name) {
  // As repIndexOf finds it, but in the block as measured when it was taken (the text
  // searches measure the whole block on every call); in DBCS mode the buffer's search,
  // which steps over double-byte characters.
  const unsigned from = static_cast<unsigned>(buffer.repPosition());
  start = static_cast<int>(KvtPlatformString::isDBCSMode() ? buffer.repIndexOf(page.tagPrefix)
                                                           : findFrom(blockSearchable, viewOf(page.tagPrefix), from));
  if (start == 0) return false;
  end = 0;
  nextTagName(1, start, end, name);
  return true;
}

void TLStartupRender::finishRow() {
  // The text after the row's last tag is still uncopied at this point. Only then is the block
  // rewound, so that the next row starts from its beginning.
  buffer.repCopy(buffer.repLength() + 1);
  buffer.repReset();
}

int TLStartupRender::tagEnd(int start, int end) {
  int from = start, to = end;
  page.getVariableBounds(start, from, to);
  return to;
}

// Leaves the tag in the page and returns the position after it, from which the callers look for
// the control that the tag stands before.
int TLStartupRender::keepTag(int start, int end) {
  int to = tagEnd(start, end);
  buffer.copy(to);
  return to;
}

void TLStartupRender::render() {
  KVT_TRACE_FUNCTION(fn(0x21));
  TLStartupCgi& p = page;
  // The buffer must be set up before the loop asks for its read position, and templateSearchable
  // must be made from the same htmlText.
  buffer.init(p.htmlText, 20 * static_cast<int>(p.htmlText.length()), p.outputConverter);
  templateSearchable = searchable(p.htmlText);
  p.sectionCount = 0;
  p.countsToEmit = 0;
  // No section count equals -1, so the first hidden tag builds its fields even when no section has
  // come before it and the count is 0.
  int hiddenFor = -1;  // the section count the hidden fields were made for
  KVTString name;
  for (;;) {
    int start = static_cast<int>(findInTemplate(p.tagPrefix, static_cast<unsigned>(buffer.readPosition())));
    if (start == 0) break;
    int end = 0;
    nextTagName(0, start, end, name);
    if (name == "KVT_SUB_RBEGIN") {
      // The opening tag goes first, because insertStartupValues takes its block from the buffer's
      // read position onward.
      p.replaceVariable("", start, end);
      // Past the limit just the opening tag is removed: the block is not repeated, and its tags
      // come through this loop one by one like those outside a section.
      if (p.sectionCount < kMaxSections) {
        p.rowCounts[p.sectionCount] = insertStartupValues();
        ++p.sectionCount;
      }
    } else if (name == "KVT_SUB_REND") {
      p.replaceVariable("", start, end);
    } else if (p.commandType == kStartupRun && isPlainTag(name)) {
      processPlain(name, start, end);
    } else if (name == "KVT_SUB_SERVER") {
      p.replaceVariable(p.server, start, end);
    } else if (name == "KVT_SUB_INSTALLED_SOURCE") {
      int after = keepTag(start, end);
      HTMLVariable v(name, model.getSource().length() != 0 ? "YES" : "NO");
      processCheckBox(0, v, after);
    } else if (name == "KVT_SUB_REFUSED_BEGIN") {
      skipUnless(p.refused.field.length() != 0, start, end, "KVT_SUB_REFUSED_END");
    } else if (name == "KVT_SUB_REFUSED_EMPTY_BEGIN") {
      skipUnless(p.refused.typed.length() == 0, start, end, "KVT_SUB_REFUSED_EMPTY_END");
    } else if (name == "KVT_SUB_REFUSED_TYPED_BEGIN") {
      skipUnless(p.refused.typed.length() != 0, start, end, "KVT_SUB_REFUSED_TYPED_END");
    } else if (name == "KVT_SUB_REFUSED_NAME") {
      p.replaceVariable(pageText(p.refused.typed, page.ucs2ToTarget), start, end);
    } else if (name == "KVT_SUB_REFUSED_ENTRY") {
      p.replaceVariable(refusedEntry(), start, end);
    } else if (name == "KVT_SUB_REFUSED_FIELD") {
      p.replaceVariable(refusedFieldLabel(), start, end);
    } else if (name == "KVT_SUB_STOP") {
      // The stop tag is not replaced: it and the text behind it are copied unchanged after the
      // loop, with later tags left as they are.
      break;
    } else if (name == "KVT_SUB_HIDDEN") {
      // Every form behind the same sections carries the same fields: made once for them.
      if (hiddenFor != p.sectionCount) {
        // appendStartupCounts reads countsToEmit, so it is set before the fields are built. The
        // old text is cleared because the sections now differ from those it was made for.
        p.countsToEmit = p.sectionCount;
        p.hiddenVars = KVTString();
        buildHiddenSUFVariables();
        hiddenFor = p.sectionCount;
      }
      p.replaceVariable(p.hiddenVars, start, end);
    } else if (beginsWith(name, "KVT_SUB_INET")) {
      processInetVariable(name, start, end);
    } else if (beginsWith(name, "KVT_SUB_GEN*")) {
      processGenVariable(name, start, end);
    } else {
      // An unknown tag disappears from the page. The end tags of kept regions are removed this way
      // too.
      p.replaceVariable("", start, end);
    }
  }
  // The end is exclusive, so length plus one takes in the last character.
  buffer.copy(buffer.length() + 1);
  buffer.writeOutput();
}

void TLStartupRender::skipUnless(bool keep, int start, int end, const char* endName) {
  // Bounds are taken from the name's position and its closing quote's.
  const KVTString endTagName(endName);
  // Each region has its own end name, which lets the empty and typed variants be nested inside the
  // outer refused region.
  const unsigned endTag = findInTemplate(endTagName, static_cast<unsigned>(end));
  // When the region is kept, or its end tag cannot be found, just the opening tag is removed and
  // the text inside is processed as usual.
  if (keep || endTag == 0) {
    page.replaceVariable("", start, end);
    return;
  }
  int from = start, to = end;
  page.getVariableBounds(start, from, to);
  int endFrom = static_cast<int>(endTag), endTo = static_cast<int>(endTag + endTagName.length());
  page.getVariableBounds(static_cast<int>(endTag), endFrom, endTo);
  // The region goes with both of its tags in one step, so tags inside a dropped region are never
  // evaluated.
  buffer.replace(from, endTo, KVTString());
}

namespace {

// The template's text between a tag opening at `at` and the next "<", stripped:
// the words of a label or legend (template text, written as it stands).
KVTString textAfterTag(std::string_view tmpl, std::size_t at, std::size_t tagLength) {
  // Offsets count from 0 here, unlike buffer positions. For a label tag of length 7 followed by "
  // Name: " and the next tag, the result is "Name:"; with no further tag the rest of the template
  // is taken.
  const std::size_t from = at + tagLength;
  const std::size_t to = tmpl.find('<', from);
  KVTString text(tmpl.data() + from, static_cast<unsigned>((to == std::string_view::npos ? tmpl.size() : to) - from));
  text.strip();
  return text;
}

// Where the template's input of a row field stands, and where its row's legend does.
struct FieldPlace {
  // npos stands for not found in both members; callers test for it before they use an offset.
  std::size_t field = std::string_view::npos;
  std::size_t rowLegend = std::string_view::npos;
};

FieldPlace placeOf(std::string_view tmpl, const KVTString& key) {
  FieldPlace place;
  // The search is literal: the template must write the attribute in lower case with double quotes,
  // and the name must be the key followed by "_UNQ".
  const std::string name = std::string("name=\"") + static_cast<const char*>(key) + "_UNQ\"";
  place.field = tmpl.find(name);
  if (place.field == std::string_view::npos) return place;
  // The nearest section start before the field opens its row, and the first legend after it names
  // the row.
  const std::size_t row = tmpl.rfind("KVT_SUB_RBEGIN", place.field);
  if (row != std::string_view::npos) place.rowLegend = tmpl.find("<legend>", row);
  // A legend behind the field belongs to something later and is dropped. If none was found, npos
  // is also greater than the field's offset and stays npos.
  if (place.rowLegend > place.field) place.rowLegend = std::string_view::npos;
  return place;
}

}  // namespace

// Gives the row's legend and number, such as "Program 3". It is empty when no program was refused
// or the row has no legend, and has no number when the program is not in the list.
KVTString TLStartupRender::refusedEntry() {
  const StartupPostedForm::Refusal& refused = page.refused;
  const FieldPlace place = placeOf(viewOf(page.htmlText), refused.key);
  if (refused.program == nullptr || place.rowLegend == std::string_view::npos) return KVTString();
  // The row the entry is shown in: its place among the rows of its kind.
  KVTLinkedList programs;
  const ApplType kind = refused.program->getApplType();
  model.getPgms(programs, refused.program->getPgmCmdType(), kind);
  // The plain box entry takes no row on the run page, so it must not be counted. With the plain
  // entry first and the refused program third, the number is 2, as insertStartupValues numbers it.
  if (page.commandType == kStartupRun) removePlainObject(programs, kind);
  int row = 0, at = 0;
  KVTLinkCursor c(programs);
  for (c.setToFirst(); c.isValid() && row == 0; c.setToNext()) {
    ++at;
    if (c.element() == refused.program) row = at;
  }
  programs.removeAll();
  KVTString entry = textAfterTag(viewOf(page.htmlText), place.rowLegend, 8);
  if (row != 0) entry += KVTString(" ") + KVTString(row);
  return entry;
}

KVTString TLStartupRender::refusedFieldLabel() {
  const std::string_view tmpl = viewOf(page.htmlText);
  const FieldPlace place = placeOf(tmpl, page.refused.key);
  // With no input for the key in the template there is no label to quote, so the key itself is
  // shown, escaped.
  if (place.field == std::string_view::npos) return pageText(page.refused.key, page.ucs2ToTarget);
  const std::size_t label = tmpl.rfind("<label>", place.field);
  KVTString text = label == std::string_view::npos ? KVTString() : textAfterTag(tmpl, label, 7);
  // A field of a group inside the row (a Java size) is named after its group too.
  const std::size_t legend = tmpl.rfind("<legend>", place.field);
  const std::size_t closed = tmpl.rfind("</fieldset>", place.field);
  // The nearest legend counts as a group's when it comes after the row's own legend and no
  // fieldset was closed between it and the field. With the legend "Size" and the label "Initial"
  // the result is "Size, Initial".
  if (legend != std::string_view::npos && legend != place.rowLegend && place.rowLegend != std::string_view::npos &&
      legend > place.rowLegend && (closed == std::string_view::npos || closed < legend)) {
    text = textAfterTag(tmpl, legend, 8) + ", " + text;
  }
  return text;
}

// Needs hiddenVars emptied and countsToEmit set beforehand, as render does.
void TLStartupRender::buildHiddenSUFVariables() {
  KVT_TRACE_FUNCTION(fn(0x22));
  page.appendSignOnFields();
  page.appendKvtServer();
  page.appendScopeType();
  page.appendUpdateObject();
  appendStartupCounts();
  page.appendClientType();
  page.appendFilesState();
}

void TLStartupRender::appendStartupCounts() {
  KVT_TRACE_FUNCTION(fn(0x23));
  // Field numbers start at 1 and array indexes at 0. Two sections of 3 and 2 rows give
  // KVT_TAG_COUNT_1 with 3 and KVT_TAG_COUNT_2 with 2.
  for (int i = 1; i <= page.countsToEmit && i <= kMaxSections; ++i) {
    page.appendHiddenString(KVTString("KVT_TAG_COUNT_") + KVTString(i), KVTString(page.rowCounts[i - 1]));
  }
}

// Takes the text from the read position up to the end marker as the block to repeat, and returns
// the position after the marker's comment, where the page goes on once the rows are written.
int TLStartupRender::getReplTemplate() {
  KVT_TRACE_FUNCTION(fn(0x24));
  unsigned at = findInTemplate(page.repEndMarker, static_cast<unsigned>(buffer.readPosition()));
  if (at == 0) page.refuseTemplate();
  unsigned close = findInTemplate(KVTString("-->"), at + 4);
  // The comment close is three characters long: found at 520, it makes the page go on at 523.
  // Without one, the rest of the template counts as part of the marker.
  int after = close == 0 ? buffer.length() + 1 : static_cast<int>(close) + 3;
  buffer.repInit(static_cast<int>(at));
  // Must follow repInit, since nextRowTag searches this measured copy of the block that was just
  // taken.
  blockSearchable = searchable(buffer.repBlock());
  return after;
}

// Returns the number of rows written, blank row included, which render keeps for the hidden
// counts. Two stored menu programs give rows 1 and 2, a blank row 3 and the result 3. For a
// command type with no rows the block is dropped and the result is 0.
int TLStartupRender::insertStartupValues() {
  KVT_TRACE_FUNCTION(fn(0x25));
  const int after = getReplTemplate();
  int row = 1, rows = 0;
  const StartupCommandType type = page.commandType;
  if (type == kStartupRun || type == kStartupMenuItem) {
    ApplType kind = kApplNone;
    // The section does not state its program kind; the first tag in its block tells it. A block
    // without tags leaves kApplNone.
    int start = static_cast<int>(buffer.repIndexOf(page.tagPrefix, 1));
    if (start != 0) {
      int end = 0;
      KVTString first;
      nextTagName(1, start, end, first);
      kind = model.getApplType(first);
    }
    KVTLinkedList programs;
    const PgmCmdType cmd = type == kStartupRun ? kCmdRun : kCmdMenuItem;
    model.getPgms(programs, cmd, kind);
    if (type == kStartupRun) {
      for (ApplType plain : {kApplMosaic, kApplWebBrowser, kAppl3270, kApplVt320, kAppl5250}) {
        // The plain program is shown by a check box of its own, through processPlain, so it must
        // not appear as a row as well.
        if (plain == kind) removePlainObject(programs, plain);
      }
    }
    KVTLinkCursor c(programs);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      insertPgmValues(row, *static_cast<const KVTProgram*>(c.element()));
      ++row;
      ++rows;
    }
    // The terminal starts one web browser at most; the menu may offer several.
    if (type == kStartupRun && kind == kApplWebBrowser) {
      if (rows == 0) {
        // The blank row is written just when no browser is stored, and the count is 1 either way
        // it is reached.
        insertBlankPgm(row, kind);
        rows = 1;
      }
    } else {
      insertBlankPgm(row, kind);
      ++rows;
    }
    programs.removeAll();
  } else if (type == kStartupSet) {
    KVTElementList variables;
    model.getAllEnv(variables);
    KVTElementCursor c(variables);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      insertEnvVarValues(row, *static_cast<const KVTEnvironmentVar*>(c.element()));
      ++row;
      ++rows;
    }
    variables.removeAll();
    insertBlankEnvVar(row);
    ++rows;
  }
  // The rows are already written. The read position now has to pass the block itself and then the
  // end marker, or both would be copied into the page again.
  buffer.skipRepBlock();
  buffer.skip(after);
  return rows;
}

// A "_VALUE" tag is replaced by the stored value, and a "_UNQ" tag gets the row number, after
// which the control behind it is set.
void TLStartupRender::insertPgmValues(int row, const KVTProgram& program) {
  KVT_TRACE_FUNCTION(fn(0x26));
  const KVTElementList& vars = program.getHTMLVars();
  int start = 0, end = 0;
  KVTString name;
  while (nextRowTag(start, end, name)) {
    KVTString key;
    if (keyBefore(name, "_VALUE", key)) {
      const HTMLVariable* v = variableOf(vars, key);
      if (v == nullptr) {
        // A field the program does not have leaves nothing at all, not even the quotes that an
        // empty stored value would get.
        page.replaceRepVariable("", start, end);
      } else if (key == "KVT_SUB_JVM*D") {
        replaceBufferVariable(v->value, start, end, 0);
      } else {
        replaceBufferVariable(v->value, start, end, 1);
      }
    } else if (keyBefore(name, "_UNQ", key)) {
      const HTMLVariable* v = variableOf(vars, key);
      // Moves end past the tag, and the control's marks are searched from there. A field without a
      // variable still gets its number, so names stay distinct between rows.
      replaceUNQ(start, end, row);
      if (v == nullptr) continue;
      switch (controlOf(key)) {
        case Control::kSelection: processSelectionList(1, *v, end); break;
        case Control::kRadio: processRadioButtons(1, *v, end); break;
        case Control::kCheckBox: processCheckBox(1, *v, end); break;
        case Control::kNone: break;
      }
    } else {
      // The tag stays as it is, but it has to be copied, or nextRowTag would find it again.
      buffer.repCopy(end + 1);
    }
  }
  finishRow();
}

void TLStartupRender::insertEnvVarValues(int row, const KVTEnvironmentVar& variable) {
  KVT_TRACE_FUNCTION(fn(0x27));
  int start = 0, end = 0;
  KVTString name;
  while (nextRowTag(start, end, name)) {
    if (name == "KVT_SUB_ENV*NAME_VALUE") {
      replaceBufferVariable(variable.name, start, end, 1);
    } else if (name == "KVT_SUB_ENV*SETTING_VALUE") {
      replaceBufferVariable(variable.value, start, end, 1);
    } else if (beginsWith(name, "KVT_SUB_ENV") && name.indexOf("_UNQ") != 0) {
      replaceUNQ(start, end, row);
    } else {
      buffer.repCopy(end + 1);
    }
  }
  finishRow();
}

void TLStartupRender::insertBlankEnvVar(int row) {
  // Empty name and value go through the ordinary row code, so the blank row has the same quoted
  // fields and numbering as a filled one.
  KVTEnvironmentVar blank("", "");
  insertEnvVarValues(row, blank);
}

void TLStartupRender::insertBlankPgm(int row, ApplType kind) {
  KVT_TRACE_FUNCTION(fn(0x28));
  KVTElementList vars;
  model.getApplHTMLVars(vars, kind);
  // The kind's field names, asked for every tag of the row: sorted once, then
  // searched, not walked.
  std::vector<std::string_view> fields;
  KVTElementCursor c(vars);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    if (const KVTElement* e = c.element()) {
      const KVTString& key = e->getKey();
      fields.emplace_back(static_cast<const char*>(key), key.length());
    }
  }
  // binary_search below needs sorted input, so no key may be added after this.
  std::sort(fields.begin(), fields.end());
  auto isField = [&fields](std::string_view key) {
    return std::binary_search(fields.begin(), fields.end(), key);
  };
  // A blank field's value, quoted or not, as replaceBufferVariable writes an empty one.
  const KVTString emptyQuoted = page.quote + page.quote;
  const KVTString empty;
  int start = 0, end = 0;
  KVTString name;
  while (nextRowTag(start, end, name)) {
    std::string_view key;  // into name
    if (keyBefore(name, "_UNQ", key)) {
      // The removal box is numbered in the blank row too, so no field of the page
      // keeps a template name.
      if (isField(key) || isRemovalKey(key)) {
        replaceUNQ(start, end, row);
        // A unit group shows the unit a size typed into the blank row takes.
        const KVTString fieldKey(key.data(), static_cast<unsigned>(key.size()));
        // Other controls in the blank row keep the marks the template gives them. The unit buttons
        // change just when the kind supplies a value for them.
        if (controlOf(fieldKey) == Control::kRadio) {
          const HTMLVariable* v = variableOf(vars, fieldKey);
          if (v != nullptr && v->value.length() != 0) processRadioButtons(1, *v, end);
        }
      } else {
        buffer.repCopy(end + 1);
      }
    } else if (keyBefore(name, "_VALUE", key) && isField(key)) {
      page.replaceRepVariable(key == "KVT_SUB_JVM*D" ? empty : emptyQuoted, start, end);
    } else {
      buffer.repCopy(end + 1);
    }
  }
  // The sorted views refer to the keys of this list, so it is emptied only after the last tag has
  // been looked up.
  vars.removeAll();
  finishRow();
}

void TLStartupRender::removePlainObject(KVTLinkedList& programs, ApplType kind) {
  KVT_TRACE_FUNCTION(fn(0x29));
  // A kind without a plain box has nothing to take out, and its programs are all shown as rows.
  if (*kvtPlainBoxOf(kind) == '\0') return;
  KVTLinkCursor c(programs);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    if (model.showsAsPlainBox(*static_cast<KVTProgram*>(c.element()))) {
      // At most one entry is removed; a further one that would fit the plain box remains as a row.
      // Returning at once also avoids using the cursor after the removal.
      programs.removeAt(c);
      return;
    }
  }
}

// Turns the trailing "UNQ" into the row number and moves end past the tag. If the name ABC_UNQ
// starts at 10, its closing quote is at 17 and unq is 14; the copy stops after "ABC_", and row 2
// gives ABC_2.
void TLStartupRender::replaceUNQ(int start, int& end, int row) {
  // The name ends in "UNQ" just before its closing quote at end.
  const int unq = end - 3;
  // A name shorter than three characters cannot hold the marker, so it is copied unchanged, and
  // end still moves on.
  if (unq < start) {
    buffer.repCopy(end + 1);
    end = end + 1;
    return;
  }
  buffer.repCopy(unq);
  buffer.repSkip(unq, end);
  // A 32-bit int needs at most 11 characters. to_chars adds no terminating zero, so the length is
  // taken from the returned pointer.
  char digits[16];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, row);
  buffer.write(digits, static_cast<int>(written.ptr - digits));
  int after = end + 1;
  // When the tag's comment closes right after the quote, the close is copied too. With the quote
  // at 17 it occupies 18 to 20, and end becomes 21.
  if (buffer.repCharAt(static_cast<unsigned>(end + 1)) == '-' &&
      buffer.repCharAt(static_cast<unsigned>(end + 2)) == '-' &&
      buffer.repCharAt(static_cast<unsigned>(end + 3)) == '>') {
    after = end + 4;
  }
  buffer.repCopy(after);
  end = after;
}

void TLStartupRender::replaceBufferVariable(const KVTString& value, int start, int end, int quoted) {
  KVTString text = pageText(value, page.ucs2ToTarget);
  // The quotes are added after escaping, so they remain real attribute delimiters. An empty value
  // becomes a pair of quotes.
  if (quoted) text = page.quote + text + page.quote;
  page.replaceRepVariable(text, start, end);
}

// ---------------------------------------------------------------------------
// Form controls

const char* TLStartupRender::selectionWord(const KVTString& value) {
  static const char* const kWords[] = {"ENABLE", "DISABLE", "REMOTE", "X24X80", "X32X80", "X43X80", "X27X132",
                                       "UR",     "UL",      "LL",     "LR",     "QUORRAYES", "QUORRANO"};
  for (const char* w : kWords) {
    if (value == w) return w;
  }
  return "DEFAULT";
}

// Stored general settings use YES and NO where the lists offer ENABLE and DISABLE; this maps the
// one to the other.
const char* TLStartupRender::generalWord(const KVTString& value) {
  if (value == "YES") return "ENABLE";
  if (value == "NO") return "DISABLE";
  if (value == "QUORRAYES") return "QUORRAYES";
  if (value == "QUORRANO") return "QUORRANO";
  return "DEFAULT";
}

KVTString TLStartupRender::getInetName(const KVTString& tag) {
  // The name is what follows the first star: in "KVT_SUB_GEN*ABC" the star is at 12, so the result
  // starts at 13 and is ABC. A tag without a star gives an empty name.
  unsigned star = tag.indexOf('*');
  return star == 0 ? KVTString() : tag.subString(star + 1);
}

void TLStartupRender::processSelectionList(int inSection, const HTMLVariable& v, int from) {
  KVT_TRACE_FUNCTION(fn(0x2A));
  const int listEnd = static_cast<int>(find(inSection, page.selectEnd, from));
  // Without a closing select tag there is no telling which options belong to the list, so the
  // template is left as it is.
  if (listEnd == 0) return;
  // Only marks inside the list count, so the searches stop at its end: an option found
  // beyond it or none at all come to the same.
  const int old = static_cast<int>(findBefore(inSection, "SELECTED", from, listEnd));
  const KVTString option = KVTString("VALUE=") + selectionWord(v.value);
  const int chosen = static_cast<int>(findBefore(inSection, option, from, listEnd));
  const bool oldInList = old > 0 && old < listEnd;
  // A value the list does not offer (a stored one, or one typed) becomes the list's
  // first option, selected, as it stands: a save that leaves the list alone keeps it.
  const bool offered = v.value.length() == 0 || (v.value == selectionWord(v.value) && chosen > 0 && chosen < listEnd);
  if (!offered) {
    const int gt = static_cast<int>(findBefore(inSection, ">", from, listEnd));
    if (gt > 0) {
      // The first closing bracket ends the select tag itself, so the new option lands in front of
      // the template's options.
      copyTo(inSection, gt + 1);
      buffer.write(kvtStoredChoiceOption(v.value, page.ucs2ToTarget));
      if (oldInList) dropRange(inSection, old, old + 8);
      return;
    }
  }
  // Exactly one option leaves marked: the template's own mark always goes.
  if (oldInList && old < chosen) dropRange(inSection, old, old + 8);
  if (chosen > 0 && chosen < listEnd) {
    copyTo(inSection, chosen);
    // The mark is written in front of the option's VALUE attribute, still inside the option tag.
    buffer.write(" SELECTED ");
  }
  // With no matching option chosen is 0, so this test also removes the old mark when nothing new
  // was marked.
  if (oldInList && chosen < old) dropRange(inSection, old, old + 8);
}

void TLStartupRender::processCheckBox(int inSection, const HTMLVariable& v, int from) {
  KVT_TRACE_FUNCTION(fn(0x2B));
  // The input tag's closing bracket limits the search, so a CHECKED in a later box is not taken
  // for this one.
  const int gt = static_cast<int>(find(inSection, ">", from));
  if (gt == 0) return;
  const int checked = static_cast<int>(findBefore(inSection, "CHECKED", from, gt));
  const bool inBox = checked > 0 && checked < gt;
  if (v.value == "YES" && !inBox) {
    copyTo(inSection, gt);
    buffer.write(" CHECKED ");
  } else if (v.value == "NO" && inBox) {
    // A value other than YES or NO leaves the template's mark as it is; the 7 characters dropped
    // are the word CHECKED.
    dropRange(inSection, checked, checked + 7);
  }
  copyTo(inSection, gt);
}

// Runs once for each button that has a numbered tag, and decides for that button alone. With the
// value M, the K button loses a mark it may have and the M button gets one.
void TLStartupRender::processRadioButtons(int inSection, const HTMLVariable& v, int from) {
  KVT_TRACE_FUNCTION(fn(0x2C));
  const int gt = static_cast<int>(find(inSection, ">", from));
  if (gt == 0) return;
  // Anything but K or M, the empty value included, selects the B button.
  const char* unit = v.value == "K" ? "K" : v.value == "M" ? "M" : "B";
  // Only the text between the numbered name and the tag's end is searched, so the template must
  // put VALUE after the name.
  const int at = static_cast<int>(findBefore(inSection, KVTString("VALUE=") + page.quote + unit, from, gt));
  const int checked = static_cast<int>(findBefore(inSection, "CHECKED", from, gt));
  const bool marked = checked > 0 && checked < gt;
  // One button of the group ends up checked, whatever the template marked.
  if (at > 0 && at < gt) {
    copyTo(inSection, gt);
    if (!marked) buffer.write(" CHECKED ");
  } else {
    if (marked) dropRange(inSection, checked, checked + 7);
    copyTo(inSection, gt);
  }
}

// Checks the box when at least one run program of the tag's kind shows as the plain entry. The
// same test takes that entry out of the rows, which keeps it from being shown twice.
void TLStartupRender::processPlain(const KVTString& tag, int start, int end) {
  KVT_TRACE_FUNCTION(fn(0x2D));
  const ApplType kind = model.getApplType(tag);
  KVTLinkedList programs;
  model.getPgms(programs, kCmdRun, kind);
  bool plain = false;
  KVTLinkCursor c(programs);
  for (c.setToFirst(); c.isValid() && !plain; c.setToNext()) {
    plain = model.showsAsPlainBox(*static_cast<KVTProgram*>(c.element()));
  }
  programs.removeAll();
  const int after = keepTag(start, end);
  HTMLVariable state(tag, plain ? "YES" : "NO");
  processCheckBox(0, state, after);
}

void TLStartupRender::processInetVariable(const KVTString& tag, int start, int end) {
  KVT_TRACE_FUNCTION(fn(0x2E));
  const KVTString name = getInetName(tag);
  KVTElementList inet;
  model.getAllInet(inet);
  const auto* v = name.length() != 0 ? static_cast<const KVTEnvironmentVar*>(inet.elementWithKey(name)) : nullptr;
  // v points into the list, so the value is taken before the list is emptied. A variable that is
  // not set yields an empty quoted value.
  KVTString value = v != nullptr ? v->value : KVTString();
  inet.removeAll();
  page.replaceVariable(page.quote + pageText(value, page.ucs2ToTarget) + page.quote, start, end);
}

void TLStartupRender::processGenVariable(const KVTString& tag, int start, int end) {
  KVT_TRACE_FUNCTION(fn(0x2F));
  const KVTString name = getInetName(tag);
  KVTElementList general;
  model.getAllGen(general);
  const auto* v = static_cast<const KVTEnvironmentVar*>(general.elementWithKey(name));
  // A stored word the lists do not offer is shown as it stands.
  const KVTString stored = v != nullptr ? v->value : KVTString();
  const char* word = generalWord(stored);
  // A stored YES is shown as ENABLE. A stored FOO maps to DEFAULT but is not empty, so FOO itself
  // is passed on and processSelectionList adds it as an option; with nothing stored, DEFAULT is
  // passed.
  HTMLVariable shown(tag, stored.length() != 0 && KVTString(word) == "DEFAULT" ? stored : KVTString(word));
  general.removeAll();
  const int after = keepTag(start, end);
  processSelectionList(0, shown, after);
}
