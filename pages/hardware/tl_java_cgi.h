// The Java VM settings pages. The terminals start their applet viewer with one
// command line, kept whole as the hardware preference
// "java-appletviewer-command": "java", the options, "dud.applet.DUDAppletViewer".
// The pages show the options as eleven form values and build them back:
//  - TLJavaCgi, the common base, holds the page values and both conversions
//    (getJavaPref reads the preference of the page's scope into them, setJavaPref
//    stores them and rewrites the scope's hardware files);
//  - TLJavaGetCgi (kvtcgjgt.exe) fills "/jvmavs.htm", "/jvmavu.htm",
//    "/jvmavg.htm" or, for a user who is not an administrator, "/jvmavi.htm";
//  - TLJavaSetCgi (kvtcgjst.exe) takes the posted fields, saves, and answers with
//    the framework's common page (or with its form again, see below).
// The pages serve the system, user and group scopes; any other is refused
// before a file is touched, and a user or group must exist. A save rewrites
// only the options whose page value the administrator changed from what the page
// showed, each in its place (KVTJavaOptions::editedOptionsString): words the page
// has no field for (a class path, words the option parser does not know, a size
// it cannot show) and the blanks between words stay as stored, and a save that
// changes nothing writes nothing. A posted value the line cannot hold is refused
// naming its field, nothing written; a character the file's code page lacks
// gets the form again as typed (TLConfigdCgi). Every value is HTML-escaped for
// its place; a property holding a CR (other than a browser's line end) or NUL is
// refused naming "KVT_JVM_D".
// A save that would write, from a form shown before the command line's statement in
// the scope's file changed, writes nothing (a user's or group's file is not even
// made) and shows the view again with the current values and the notice KVT7058
// (tl_mgr_cgi.h); other statements of the file, which the hardware and printer pages
// show, do not count.
#pragma once

#include "pages/framework/declared_fields.h"
#include "pages/hardware/tl_configd_cgi.h"
#include "startup/kvt_java_options.h"

class TLJavaCgi : public TLConfigdCgi {
 public:
  // The page's fields (kJavaFields in tl_java_cgi.cpp): the system properties are lines
  // of text; the switches, the verification and the units are lists of the words the
  // page offers (a field left empty keeps the option off); a size is a number within
  // what its unit allows (javaSizeRange), as the startup pages' Java rows take it.
  StoredAs storedAs(std::string_view field) const override;
  // The declarations the kinds are read from (a test holds the template against them).
  static std::span<const DeclaredField> declaredFields();
  std::vector<KVTString> choicesOf(std::string_view field) const override;
  [[nodiscard]] bool numberRangeOf(std::string_view field, long& least, long& most) const override;
  TLJavaCgi();
  ~TLJavaCgi() override;

  // The template the view (kvtcgjgt.exe) shows for the page's scope and kind of
  // user; the save takes only the fields it offers.
  KVTString viewTemplate() const;
  // The eleven page values from the stored line of the page's scope.
  void getJavaPref();
  // Stores the line built from the page values at the page's scope and rewrites
  // the files (an error page on failure).
  void setJavaPref();

  // The option text of a stored command line: without a leading "java" word
  // and a trailing viewer-class word (both compared exactly).
  KVTString optionsOf(const KVTString& commandLine) const;
  // The page values an option set shows.
  void showOptions(const KVTJavaOptions& options);
  // The posted page fields into the page values (a property holding a CR other
  // than a browser's line end, or a NUL, is refused).
  void takePostedValues();
  // Fills the view's template (viewTemplate) with the page values and writes it.
  void renderForm();
  // The page values as an option set; a value the command line cannot hold (a
  // word other than those offered, a size out of range or without its unit, a
  // property the set refuses) is refused naming its field.
  KVTJavaOptions postedOptions();

  const KVTString blank;
  const KVTString yesWord;
  const KVTString noWord;
  const KVTString enableWord;
  const KVTString disableWord;
  const KVTString remoteWord;
  KVTString javaCommand;
  KVTString viewerClass;
  KVTString javaPrefName;

  // The page values, in the order of the form fields (kFields).
  KVTString verbose;
  KVTString noAsyncGC;
  KVTString gcVerbose;
  KVTString verifyValue;
  KVTString properties;
  KVTString maxHeap;
  KVTString maxHeapUnit;
  KVTString cStack;
  KVTString cStackUnit;
  KVTString javaStack;
  KVTString javaStackUnit;

  struct Field {
    const char* formField;
    const char* templateTag;
    KVTString TLJavaCgi::*value;
  };
  static const Field kFields[11];
};

class TLJavaGetCgi : public TLJavaCgi {
 public:
  TLJavaGetCgi();
  ~TLJavaGetCgi() override;

  // The whole request as kvtcgjgt.exe serves it.
  void serveRequest();
  void setHtmlTemplate() override;
  void buildHiddenVariables() override;
  void renderHtml() override;
};

class TLJavaSetCgi : public TLJavaCgi {
 public:
  TLJavaSetCgi();
  ~TLJavaSetCgi() override;

  // The whole request as kvtcgjst.exe serves it.
  void serveRequest();
  // takePostedValues, the one check of what a save takes (a value posted back as the
  // page showed it from the scope's file stays as it stands), then setJavaPref.
  void updatePreferences();
  bool checksOnceRead() const override { return true; }
};
