// TLMgrCGI is the base class of every page object. A CGI program answers one
// request per process: its main builds one page object on its stack and drives
// it through the page protocol, in this order:
//   1. construct (tracing stays on only while "tessel/davirizu/cgi-bin/traceOn" exists)
//   2. processFormInput   - the posted form, the hidden fields, the authority checks
//   3. writeContentType   - the HTTP header, once per process
//   4. setupEnvironment
//   5. setFiles / setHtmlTemplate
//   6. verify step (get pages) or update step (set pages); both call
//      checkUpdateObjectAccess before they touch the edited object's files
//   7. renderHtml         - hidden fields, template, tags, page
//   8. restoreEnvironment
//   9. destroy
// Any failure goes to renderErrorHtml, which logs, writes the error page and
// ends the process (exit status 255): no later step and no destructor runs.
//
// The page object owns its eight converters (freed through KVTFactory) and its
// copy of the locale name; everything else is held by value. Derived pages read
// and write the members directly, as their own.
//
// Safety rules that hold for every page built on this class:
//  - every value written into a page is HTML-escaped for its place (hidden-field
//    names and values, message texts and their inserts);
//  - "KVT_TAG_NLV" and "KVT_TAG_LOCALE" are accepted only as values of the
//    language table; the text that replaces "KVT_SUB_SERVER" is built from the
//    validated host, never taken from the form;
//  - "KVT_TAG_KEY" must carry a valid signature for REMOTE_USER within its
//    lifetime, and a cross-site POST is refused (kvt_sign_key.h);
//  - the edited object passes a name check, and a non-administrator reaches only
//    what is theirs (checkUpdateObjectAccess).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvt_message.h"
#include "foundation/kvt_post_data.h"
#include "foundation/kvt_scope.h"
#include "foundation/kvt_string.h"
#include "foundation/stored_choice.h"
#include "pages/framework/kvt_buffer.h"
#include "pages/framework/tl_posted_form.h"

class Converter;


class TLMgrCGI {
 public:
  TLMgrCGI();
  virtual ~TLMgrCGI();
  TLMgrCGI(const TLMgrCGI&) = delete;
  TLMgrCGI& operator=(const TLMgrCGI&) = delete;

  // The four page operations each page class supplies.
  virtual void setHtmlTemplate() = 0;
  virtual void processFormInput() = 0;
  virtual void renderHtml() = 0;
  virtual void buildHiddenVariables() = 0;
  // Trims text and turns its quotes into "&quot;"; with flag 0 a quote at the
  // first and at the last position stays.
  virtual void processReplText(KVTString& text, int flag);

  // ---- Output and life cycle ----
  // Writes text by its length (NUL bytes included) through outputConverter.
  void writeString(const KVTString& text);
  // Writes an HTTP header through outputConverter, once per process, past stdio's
  // buffer (sendHttpHeader, kvt_http_answer.h): a fatal signal's answer then never lacks it
  // nor repeats it. A later header is dropped.
  void writeHeader(const KVTString& header);
  // "PRAGMA: NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n", once per process, held until the
  // body goes out; after answerStatus, with that status before it.
  void writeContentType();
  // The status the page is answered with, when it is no plain 200: a page that shows a
  // refused value again is a bad request ("Status: 400 Bad Request\n"), so that what
  // posted it learns that nothing was saved. Holds the header anew when it has not gone out.
  void answerWithStatus(const char* statusLine);
  void setupEnvironment();
  void restoreEnvironment();
  void createFileConverters(const KVTString& locale);
  // Notes the posted values that are no text of the page's code page (undefinedBytes).
  void findUndefinedBytes(const KVTString& browser, const KVTString& target);
  void deleteFileConverters();
  void removeLineFeeds(KVTString& text);
  int showBrindle();
  int getIsJavaCGI() const { return isJavaCGI; }

  // ---- Hidden variables: read (refusal is the error page "KVT7002") ----
  void readClientType();
  void readScopeType();
  void readUpdateObject();
  void readKvtUser();
  void readKvtIPaddr();
  void readKvtTerm();
  void readKvtAdmin();
  void readKvtKey();
  void readKvtNLV();
  void readKvtServer();
  void readLocale();
  // ---- and append (each adds one escaped hidden element to hiddenVars) ----
  void appendClientType();
  void appendScopeType();
  void appendUpdateObject();
  void appendKvtUser();
  void appendKvtIPaddr();
  void appendKvtTerm();
  void appendKvtAdmin();
  void appendKvtKey();
  void appendKvtNLV();
  void appendKvtServer();
  void appendLocale();
  void appendHiddenString(const KVTString& name, const KVTString& value);
  // The signed-on state every page carries to the next one: readSignOnFields reads
  // the user, terminal flag, address, administrator flag and signed key, then the
  // server reference and the client type; appendSignOnFields writes the user,
  // address, terminal flag, administrator flag, key, language and locale (each
  // page adds its own fields around them).
  void readSignOnFields();
  void appendSignOnFields();
  // The fields of a page about one object, in the order the language and office-suite
  // pages write them: scope, edited object, the sign-on fields, server, client.
  void appendObjectPageFields();
  const KVTString& getKvtUser() const { return kvtUser; }

  // ---- Authority checks ----
  void checkAuthentication();
  // REMOTE_USER, normalised, must be kvtUser (else "KVT7070"); membership of KVTAdmin (adminFlag 1,
  // else "KVT7020") or KVTUser (adminFlag 0, else "KVT7005"). An account in neither
  // group is refused as such ("KVT7069", refuseNonMember).
  void checkHiddenVars();
  // A POST whose Origin or Referer names another site, or whose Sec-Fetch-Site is
  // "cross-site", is refused with "KVT7062" (the request came from another site)
  // naming the site as the browser sent it. A post with neither header passes.
  void checkRequestOrigin();
  // The check every get and set page runs before it uses updateObject: the
  // signed-on user is who the hidden fields say (checkHiddenVars), the object's
  // name is well formed ("KVT7002" naming its field), and a non-administrator
  // reads or writes only what is theirs ("KVT7020"): their own USER settings,
  // read-only views at SYSTEM, TERM and GENERAL scope, and read-only the group
  // profile named like themselves. `writes` is 1 on set pages.
  void checkUpdateObjectAccess(int writes);
  // The answer to a terminal name typed to open its page that is no terminal name, or
  // to the name left empty (leftEmpty): the terminals' page again (TLListCGI), the name
  // as typed in its field, with the notice naming the field; the process then ends.
  [[noreturn]] void answerTerminalNameAsTyped(bool leftEmpty = false);
  // Set by the page the terminals' page posts a typed name to: readUpdateObject then
  // answers a name that is no terminal name with answerTerminalNameAsTyped.
  bool answersTypedTerminalName = false;
  // Set for a view opened by a typed name (a get page posted with "KVT_TAG_VERIFY"
  // YES by an administrator): a name that opens nothing is answered so.
  bool answersTypedObjectName = false;
  // The checked update object as a path part: through the job-to-code converter
  // when there is one, as the pages' folder names are built.
  KVTString objectPathPart() const;

  // The host the browser reached, validated (HTTP_HOST, else SERVER_NAME with
  // SERVER_PORT unless it is 80); empty when neither is a well-formed host.
  static KVTString validatedHost();
  // "https" when the web server says the request came over TLS, else "http".
  static const char* requestScheme();
  // "<BASE HREF=" scheme "://" host "/tesquill/" directory "/>" from requestScheme()
  // and validatedHost(); empty when the host or the directory is not valid.
  static KVTString buildServerReference(const KVTString& languageDirectory);
  // The language directory of a valid nlv ("EN_US" of "tessel/davirizu/Tmpls/EN_US").
  static KVTString languageDirectoryOf(const KVTString& nlvPath);
  // The nlv of a language directory ("tessel/davirizu/Tmpls/EN_US" of "EN_US").
  static KVTString nlvPathOf(const KVTString& languageDirectory);

  // ---- What a form was shown from (tl_mgr_cgi_shown.cpp) ----
  // A save must not undo a change made since its form was shown (by another
  // administrator, or by the same one in another window) with the values the form
  // was shown with. So a view puts into its form, as "KVT_TAG_FILESTATE", a
  // fingerprint of what the page shows as it read it: the statements or rows of its
  // files that the page shows (each page says which, as texts), and the whole of a
  // file the page shows all of. Its save takes the same fingerprint of the files as
  // they are, under the lock it writes under and before it writes anything: when
  // they differ it writes nothing and answers with the view of the same form (current
  // values, and the notice KVT7058). A change the page does not show (another page's
  // statements in a shared file, a comment) leaves the fingerprint as it was, so
  // pages that share a file do not refuse each other.
  //
  // The fingerprint is a SHA-256 digest, in hex, of the shown texts and the files'
  // bytes ("absent" for a file that does not exist; an empty path is no file), each
  // framed by its length. Contents rather than the files' identity (inode, size,
  // time): a rewrite by rename may get back an inode just freed, and two writes within
  // one tick of the file system's clock keep the time, while the bytes always tell.
  static KVTString shownFingerprint(const std::vector<KVTString>& shownTexts,
                                    const std::vector<KVTString>& wholeFiles = {});
  // The fingerprint of whole files alone.
  static KVTString filesFingerprint(const std::vector<KVTString>& paths) {
    return shownFingerprint({}, paths);
  }
  // A view takes the fingerprint of what it shows, from what it read.
  void takeShownState(const std::vector<KVTString>& shownTexts,
                      const std::vector<KVTString>& wholeFiles = {}) {
    filesState = shownFingerprint(shownTexts, wholeFiles);
  }
  // A page shown again from what was posted (an Apply, a refused value shown as
  // typed) still shows the settings as they were when the form was first shown: it
  // keeps the posted fingerprint.
  void keepPostedFilesState();
  // Appends "KVT_TAG_FILESTATE" with filesState, when one was taken or kept.
  void appendFilesState();
  // The save's check against now, the fingerprint of what the page shows as the save
  // read it under its write lock. A form without the field, or with one no view
  // wrote, ends the request ("KVT7002" naming it) as any other missing hidden field
  // does: such a form was not served by these pages, so nothing tells what it was
  // shown from. A form shown from other settings is refused: true, with
  // settingsChangedMeanwhile set, so that the page writes nothing and answers with
  // its current view (answeredWithCurrentView). False when the form may be saved.
  bool refuseStaleForm(const KVTString& now);
  template <class View>
  void serveCurrentView() {
    View view;
    replayFormTo(view);
    view.settingsChangedMeanwhile = true;
    view.serveRequest();
  }
  // A set page's answer once its save has run: when the save found its files changed
  // (settingsChangedMeanwhile), restores the environment, serves the current view
  // (serveCurrentView) and gives true; the page then writes nothing more. False when
  // the save went ahead.
  template <class View>
  bool answeredWithCurrentView() {
    if (!settingsChangedMeanwhile) return false;
    restoreEnvironment();
    serveCurrentView<View>();
    return true;
  }
  // A set page's answer once its save has refused a value (holdsRefusedValue): restores
  // the environment, serves its view (View) of the same posted form with
  // showsPostedValues set, so that it shows the posted values in place of the stored
  // ones, with the notice and the posted fingerprint, and gives true; the page then
  // writes nothing more. False when no value was refused, and on a page that is itself
  // such a view (a page that serves its own form as typed, as the startup pages do).
  template <class View>
  bool answeredAsTyped() {
    if (!holdsRefusedValue() || showsPostedValues) return false;
    restoreEnvironment();
    View view;
    replayFormTo(view);
    view.showsPostedValues = true;
    passRefusalTo(view);
    view.serveRequest();
    return true;
  }
  // Set on the view answeredAsTyped serves: it shows the posted values.
  bool showsPostedValues = false;
  // What such a view shows in the form field named field in place of the stored value:
  // true with typed set to the refused value as the save noted it, or to what was
  // posted in any other field. A password is never shown again. False on any other
  // page, and for a field the form did not post: it shows the stored value.
  bool typedValueOf(const KVTString& field, KVTString& typed) const;
  // Gives view the posted form to read as its own. The save checked that the edited
  // object exists; a form without the view's "KVT_TAG_VERIFY" (the startup pages post
  // none) has it checked again.
  void replayFormTo(TLMgrCGI& view) {
    const bool verifyPosted = formData.getEntries().containsElementWithKey("KVT_TAG_VERIFY") == 1;
    view.formData.replay(verifyPosted ? formData.body() : formData.body() + "&KVT_TAG_VERIFY=YES");
  }
  // A save that another writer of the settings held up for its whole wait (the error
  // page's cause "KVT7090") answers, on a page that named its view here, with that view
  // of the same posted form as typed (showsPostedValues, settingsBusy): status 503, the
  // notice of section "SETTINGS_BUSY", and the form to save again. A page that names
  // none gets the error page (503 too).
  template <class View>
  void answersBusyWith() {
    busyView = [this] {
      View view;
      replayFormTo(view);
      view.showsPostedValues = true;
      view.settingsBusy = true;
      view.serveRequest();
    };
  }
  // Set on the view answersBusyWith serves: its page holds the section "SETTINGS_BUSY",
  // whose tag "KVT_SUB_SETTINGS_BUSY_TEXT" becomes KVT7090.
  bool settingsBusy = false;
  // Set on a save by refuseStaleForm when what it shows changed, and on the view
  // that serveCurrentView serves: its page holds the section "SETTINGS_CHANGED", whose
  // tag "KVT_SUB_SETTINGS_CHANGED_TEXT" becomes KVT7058.
  bool settingsChangedMeanwhile = false;
  KVTString filesState;

  // ---- A posted value the page refuses (tl_mgr_cgi_shown.cpp) ----
  // A value a page cannot store never costs the administrator the form: the save
  // writes nothing and shows its form again with every field as typed, and the frame's
  // notice (page.htm, section "REFUSED_VALUE") names the field by its label on that
  // form (else by its name), what was typed in it and why it was refused: one of the
  // sections "REFUSED_" + the reason's word (refusedWord). Its tags are filled in by
  // readHtmlTemplate, on every page: "KVT_SUB_REFUSED_VALUE_FIELD",
  // "KVT_SUB_REFUSED_VALUE_TYPED", and for a character "KVT_SUB_REFUSED_VALUE_CHARACTER"
  // with "KVT_SUB_REFUSED_VALUE_FILE" (the file that cannot hold it); a control
  // character is named by the sections "CONTROL_TAB", "CONTROL_CR", "CONTROL_LF",
  // "CONTROL_NUL" or "CONTROL_OTHER" (with the tag "KVT_SUB_REFUSED_VALUE_CONTROL", its
  // code point), a byte the page's code page lacks by "KVT_SUB_REFUSED_VALUE_BYTE".
  enum class RefusedWhy : unsigned char {
    kCharacter,       // a character the file cannot hold
    kControl,         // a control character
    kNumber,          // not a number, or out of the setting's range
    kChoice,          // not one of the values the page offers
    kJavaSize,        // a Java size without one of the units, or not a number
    kJavaProperty,    // not a Java system property (both kinds of quote, a blank in its name)
    kTerminalName,    // not a terminal name
    kPasswordLength,  // a password longer than a terminal's file holds (never shown again)
    kBootFile,        // no file of the terminals' boot-file folder
    kRowKey,          // left empty in a new row whose other fields were typed
    kBlank,           // a blank in what becomes one word of a statement
    kName,            // not a name: "/", "\", ".." or a blank in it
    kVariableName,    // not a variable name: letters, digits and "_", not starting with a digit
    kLocaleName,      // not a locale name: a letter first, then letters, digits, "_", "-", "." or "@"
    kPath,            // not a path: a blank in it, or a ".." folder
    kQuote,           // a double quote in what a statement holds as one word or between quotes
    kLength,          // longer than a field of its kind holds (maxCharacters)
    kByte,            // a byte that is no character of the page's code page
    // The name typed to open a user's or group's settings (the scope page, the lists):
    kNameNotTyped,    // left empty
    kObjectName,      // not a user or group name
    kUnknownObject,   // no user or group of that name
  };
  // How a posted field's value ends up in the files the terminals read: the kind of
  // the field, for the one check every save passes (checkPostedValues). A field's kind
  // is the same on every page that writes its statement. Every kind has a bound
  // (maxCharacters), which every text field of every page also says to the browser
  // (its maxlength, put in by readHtmlTemplate), so no value a terminal cannot take in
  // one line is ever stored.
  enum class StoredAs : unsigned char {
    kUndeclared,    // a field the page does not declare: no page takes it (checkPostedValues)
    kNotStored,     // a field of the pages' own ("KVT_TAG_..."), checked by its reader
    kText,          // free text: no control character (C0 or DEL; tab, CR, LF and NUL among them)
    kLines,         // lines of text (Java properties): line breaks between them, no other control
    kQuoted,        // text a statement holds between double quotes (a window title, a menu
                    // label): free text without a double quote, which would end it early
    kWord,          // one word of a statement (a host, an address): no control character, no
                    // blank inside, and no double quote, which the terminal reads as the start
                    // of a quoted text; a word is written as it stands, never quoted
    kName,          // a name (a module, a host's queue): a word without "/", "\" or ".."
    kVariableName,  // an environment variable's name: letters, digits and "_", not first a digit
    kLocaleName,    // a locale's name ("EN_US", "de_CH.UTF-8", "sr_RS@latin"): an ASCII letter
                    // first, then ASCII letters, digits, "_", "-", "." or "@"
    kPath,          // a file's path: a word without a ".." folder in it
    kNumber,        // a whole number: digits, a "-" before them allowed, at most nine, and
                    // within the setting's range when the page gives one (numberRangeOf)
    kChoice,        // one of the values the page offers (choicesOf)
    kChoices,       // several of them, as a list that offers many posts them: joined by ","
  };
  // The most characters a field of the kind holds: a line the terminals read whole.
  static constexpr unsigned kMaxFieldCharacters = 1024;
  static constexpr unsigned kMaxLinesCharacters = 16384;
  [[nodiscard]] static unsigned maxCharacters(StoredAs kind) {
    return kind == StoredAs::kLines ? kMaxLinesCharacters : kMaxFieldCharacters;
  }
  // The range of a number field, when its setting has one: false when it has none.
  [[nodiscard]] virtual bool numberRangeOf(std::string_view field, long& least, long& most) const;
  // What the page makes of a posted field. The pages' own fields ("KVT_TAG_") are
  // not stored, unless the page says otherwise; every other field is undeclared until
  // the page declares its kind, and a form that posts an undeclared field is refused
  // ("KVT7002" naming it, checkPostedValues): a field a page adds is taken only once it
  // says how its value is checked, and a page takes only the fields it offered.
  virtual StoredAs storedAs(std::string_view field) const;
  // The words a field takes whatever its kind ("DEFAULT", say), and for a choice the
  // whole list the page offers. Blanks around a posted value are no part of it. An
  // empty value is taken by every kind but a choice, which takes it only when it
  // offers it (an empty text field means "no value here").
  virtual std::vector<KVTString> choicesOf(std::string_view field) const;
  // The one check of what a save takes: a field the page does not declare ends the
  // request ("KVT7002" naming it); the first posted value that breaks its
  // field's rule is noted (noteRefusedValue, by the reason of its kind), so the page
  // writes nothing and shows its form again as typed. A value posted back as the page
  // showed it from its files (noteShownValue) is kept as it stands, unchecked: a
  // file edited by hand never blocks the saves of its page; only what was typed is
  // checked. Run for every page that writes: by readObjectPageForm, before anything is
  // read, unless the page checks its values once it has read what it shows
  // (checksOnceRead), and then by the page, before it writes anything.
  void checkPostedValues();
  // Whether a posted number is within its field's range, when it has one.
  [[nodiscard]] bool withinRange(std::string_view field, const KVTString& value) const;
  // Whether posted (of a list that offers several: each of its values) is one of choices.
  [[nodiscard]] static bool offersEach(const std::vector<KVTString>& choices, std::string_view posted, bool several);
  // Whether value breaks the rule of its kind, and why (the value's choices and a
  // number's range aside).
  [[nodiscard]] static bool breaksKind(const KVTString& value, StoredAs kind, RefusedWhy& why);
  // A page that keeps the values its files hold as they stand says what it showed in
  // a field, from the files it read for the save; the check then leaves that value
  // alone when it comes back.
  void noteShownValue(const KVTString& field, const KVTString& shown);
  // Whether posted is what the page showed in field from its files (noteShownValue):
  // such a value is kept as it stands, and a page's own check of a value (one the
  // kinds cannot say, such as a choice that depends on another field) leaves it alone
  // as checkPostedValues does.
  // The comparison is kvtKeepsStoredChoice's, of what a browser sends back for the value
  // as the field shows it (shownAs): a value a browser cannot send back, such as a CR
  // in a text field, was typed.
  [[nodiscard]] bool postedAsShown(std::string_view field, const KVTString& posted) const;
  // How the field shows a value, by its kind: lines and lists keep line breaks.
  [[nodiscard]] KvtShownAs shownAs(std::string_view field) const;
  // True on a page that runs checkPostedValues itself, once it noted what it shows.
  virtual bool checksOnceRead() const { return false; }
  // Whether a field holds a password: what was typed in it is never kept for a page,
  // nor shown in a notice (the notice's section "REFUSED_SECRET" names the field and
  // says why, without the value).
  static bool holdsSecret(std::string_view field);
  // The answer to a user or group name an administrator typed (or left empty) to open
  // its settings, on the scope page or a list, that opens nothing: the scope page
  // again (TLCommonCGI), the name as typed in its field, with the notice naming the
  // field and why (kNameNotTyped, kObjectName, kUnknownObject); the process then ends.
  // A typo is no tampering: it never gets the error page of a form that lost a field.
  [[noreturn]] void answerObjectNameAsTyped(const char* field, RefusedWhy why);
  // Notes the first refused value of the request (a later one is left for the next
  // save), for a reason other than kCharacter.
  void noteRefusedValue(const KVTString& field, const KVTString& typed, RefusedWhy why);
  // Notes a refused character (kCharacter) in the same way: its code point, the file
  // it was bound for and whether that is a UCS-2 file (section "FOR_UCS2_FILE"), else
  // one in the page's code page.
  void noteRefusedCharacter(const KVTString& field, const KVTString& typed, unsigned long character,
                            const KVTString& file, bool ucs2File);
  bool holdsRefusedValue() const { return refusedField.length() != 0; }
  const KVTString& refusedValueField() const { return refusedField; }
  const KVTString& refusedValueTyped() const { return refusedTyped; }
  // Gives view this request's refused value, for the page that shows it.
  void passRefusalTo(TLMgrCGI& view) const;
  // The word of a reason in its section's name ("NUMBER" of kNumber).
  static const char* refusedWord(RefusedWhy why);

  // ---- Templates and tags ----
  // Reads htmlFileName into htmlText and fills in every "KVT_SUB_CHARSET" (the
  // page's <meta charset>) with the character set of pageCodeSet, so no page
  // program has to.
  // The page's sections (page_sections.h) are resolved by sectionHolds, and every
  // "KVT_SUB_OBJECT_NAME" becomes the edited object's name, escaped, so that every
  // page can say whose settings it shows without a renderer of its own doing so.
  int readHtmlTemplate(int errorPage);
  // Whether a template section named name belongs on this page: "ADMIN" or "USER" by
  // the administrator flag; "CLIENT_<type>" by the client type; by scope and object
  // "FOR_ALL_USERS", "FOR_ALL_TERMINALS" (system scope of the terminal hardware and
  // printer clients), "FOR_USER" (a user an administrator edits), "FOR_SELF" (an
  // ordinary user's own settings), "FOR_GROUP" and "FOR_TERMINAL"; "MAY_SAVE" when the
  // signed-on user may save the page's object, else "READ_ONLY". A section named
  // "NOT_" and a name belongs where that name does not. "MAIN_MENU" (the frame's Main
  // menu button) belongs on every page but an error page that refuses the signed-on
  // account itself ("KVT7005", "KVT7069"), where the main menu would only refuse it
  // again.
  virtual bool sectionHolds(std::string_view name) const;
  // The edited object's name as a page shows it: the terminal's name without its
  // address, the user's or group's name; empty at system scope.
  KVTString objectDisplayName() const;
  // Whole text (htmlText).
  KVTString getVariable(const int quotePos);
  void replaceVariable(const KVTString& value, const int namePos);
  // Runs the whole-text tag loop over htmlText: valueOf(name, value) returns 1 to
  // replace the tag by value, 0 to keep it; "KVT_SUB_STOP" ends the loop. The
  // search resumes behind each inserted value, so a value is never expanded.
  // valueOf must leave htmlText alone.
  using TagValueFn = std::function<int(const KVTString& name, KVTString& value)>;
  void substituteWholeText(const TagValueFn& valueOf);
  // The 1-based first and last positions of the tag whose name starts at namePos
  // in text: from quote to quote, or from "<" to ">" of its comment form (comment
  // set to say which). False when no tag stands there.
  static bool tagBounds(const KVTString& text, const KVTString& quote, unsigned namePos,
                        unsigned& start, unsigned& end, bool* comment = nullptr);
  // The same outside DBCS mode, searching measured (searchable(text), taken once by a
  // caller that walks a long text tag by tag) instead of measuring text each time.
  static bool tagBounds(const KVTString& text, std::string_view measured, const KVTString& quote,
                        unsigned namePos, unsigned& start, unsigned& end, bool* comment);
  // Streaming (buffer); the returned names are new[] texts for delete[].
  char* getVariable(int& start, int& end);
  char* getRepVariable(int& start, int& end);
  // The same names written into name (up to a NUL byte, as a KVTString made from the
  // new[] text holds), for renderers that read many tags and keep one name string.
  void readVariable(int& start, int& end, KVTString& name);
  void readRepVariable(int& start, int& end, KVTString& name);
  void getVariableBounds(int pos, int& start, int& end);
  void getRepVariableBounds(int pos, int& start, int& end);
  void replaceVariable(const KVTString& value, int start, int end);
  void replaceVariable(const char* value, int start, int end);
  void replaceRepVariable(const KVTString& value, int start, int end);
  void replaceRepVariable(const char* value, int start, int end);

  // ---- Error page ----
  [[noreturn]] void renderErrorHtml(const KvtMessage& escape, const KvtMessage& diagnostic);
  [[noreturn]] void environmentError();

  // ---- State carried between the protocol steps ----
  TLPostedForm formData;
  KVTString clientType;
  TLMgrScope scope = kScopeNone;
  KVTString htmlFileName;
  KVTString htmlText;
  KVTString hiddenVars;
  KVTString updateObject;
  KVTString kvtUser;
  KVTString kvtIPaddr;
  int termFlag = 0;
  int adminFlag = 0;
  KVTString key;
  KVTString nlv;
  KVTString server;
  KVTString locale;
  // The code set the page goes out in (the browser's, set with the converters);
  // readHtmlTemplate names it in place of "KVT_SUB_CHARSET".
  KVTString pageCodeSet;
  KVTString password;
  int envSet = 0;
  KVTString quote;
  KVTString quoteEntity;
  KVTString hiddenPrefix;
  KVTString tagPrefix;
  error_code_struct errorCode;
  KVTBuffer buffer;
  int isJavaCGI = 0;
  Converter* codeToJob = nullptr;
  Converter* jobToCode = nullptr;
  Converter* latin1ToTarget = nullptr;
  Converter* targetToLatin1 = nullptr;
  Converter* ucs2ToTarget = nullptr;
  Converter* targetToUcs2 = nullptr;
  Converter* outputConverter = nullptr;
  Converter* formConverter = nullptr;
  char* savedLocale = nullptr;

 protected:
  // Refusal of a hidden variable: "KVT7002" naming the field (30 characters).
  [[noreturn]] void refuseField(const char* field);
  // "KVT7057": the user, group or terminal name field (by its name) was left empty.
  [[noreturn]] void refuseNameNotTyped(const char* field);
  // The error page of messageId with what (at width) and the job information.
  [[noreturn]] void refuseNaming(const char* messageId, const char* what, int width);
  // "KVT7005" or "KVT7020" with kvtUser (20 characters).
  [[noreturn]] void refuseUser(const char* messageId);
  // "KVT7070": the signed-on account (REMOTE_USER) sent a form whose hidden user field
  // names another account; the message names both.
  [[noreturn]] void refuseOtherAccountForm();
  // "KVT7069": kvtUser, signed on, is a member of neither product group; the page
  // says so and that an administrator can add the account.
  [[noreturn]] void refuseNonMember();
  // A "YES"/"NO" form field as 1/0 in flag; any other value refuses the field
  // (traced with its text when traceRefusal is set).
  void readYesNoField(const char* field, int& flag, bool traceRefusal);

 private:
  // The web server's user in the account database's spelling, looked up once a
  // request (the key's check and the hidden fields' check both ask for it).
  const KVTString& normalizedRemoteUser();
  // The name of the tag at start in the template or the repeat block: start moves
  // past its opening quote, end onto its closing quote (the end when there is none).
  std::string_view variableBytes(int& start, int& end);
  std::string_view repVariableBytes(int& start, int& end);
  bool remoteUserIsKvtUser();
  // The error page of a request whose language is not known: the installed
  // language's directory and converters (nothing changes when that fails too).
  void useInstalledLanguage();
  void fillCharset();
  // The sections and the object name of readHtmlTemplate.
  void resolvePageState();
  // The notice texts of "SETTINGS_CHANGED" (KVT7058, with its help) and "SETTINGS_BUSY"
  // (KVT7090 by its number, its first level: the page says itself what to do with the
  // form it shows) in htmlText (tl_mgr_cgi_shown.cpp).
  void fillSettingsNotices();
  // The tag "KVT_SUB_" tagName in htmlText becomes the text of message messageId.
  void fillMessageNotice(const char* tagName, const char* messageId, bool withHelp);
  // The tags of the "REFUSED_VALUE" notice in htmlText (tl_mgr_cgi_shown.cpp).
  void fillRefusedValueNotice();
  // Gives every text field and text area of htmlText that has no maxlength the bound of
  // a field (maxCharacters), so the page says it and the browser keeps to it.
  void boundTextFields();

  // The answer of a save held up by the settings lock (answersBusyWith).
  std::function<void()> busyView;
  KVTString refusedField;
  KVTString refusedTyped;
  // For kLength: the bound of the refused field's kind, which the notice says.
  unsigned refusedLimit = 0;
  const char* answerStatus = nullptr;
  // What the page showed in its fields, from its files (noteShownValue).
  std::map<std::string, KVTString, std::less<>> shownValues;
  RefusedWhy refusedWhy = RefusedWhy::kChoice;
  unsigned long refusedCharacter = 0;
  // For kControl: the first control character of what was typed, which the notice
  // names (a tab, a CR, a LF, a NUL); for kByte, the byte the code page lacks (0 when
  // no single byte can be named).
  unsigned char refusedControl = 0;
  unsigned char refusedByte = 0;
  // The posted fields whose values are no text of the page's code page (a byte it does
  // not define), found where the posted values are taken from that code page
  // (createFileConverters); checkPostedValues refuses them by their label.
  std::map<std::string, unsigned char, std::less<>> undefinedBytes;
  KVTString refusedFile;
  bool refusedFileIsUcs2 = false;

  KVTString remoteAccount;
  bool remoteAccountKnown = false;
  // Set by renderErrorHtml when its message refuses the signed-on account.
  bool refusesAccount = false;
};
