// The startup-program interface and the two keyed name-and-value elements that
// the startup models and the startup pages hand to one another.
//
// KVTProgram is one RUN or MENUITEM statement of a startup file as the pages
// see it: its kind (ApplType), its statement type (PgmCmdType), whether it is
// complete enough to be written, its form variables and its statement text.
// KVTPgm (kvt_pgm.h) implements it; the program kinds derive from KVTPgm.
//
// HTMLVariable is one named value of a page (the name is a form field or
// template tag such as "KVT_SUB_5250*HOSTNAME"); KVTEnvironmentVar is one
// environment variable of a SET statement. Both are heap elements registered
// in the global element registry: lists only link them, and
// KVTNoKeyElement::cleanUp deletes what is left at the end of the program.
// Their keys match exactly and case-sensitively.
#ifndef KVT_STARTUP_KVT_PROGRAM_H_
#define KVT_STARTUP_KVT_PROGRAM_H_

#include "foundation/kvt_element.h"
#include "foundation/kvt_list.h"
#include "foundation/kvt_string.h"

class Converter;

// The kind of a startup statement or of a page row (one byte).
enum ApplType : unsigned char {
  kApplNone = 0,
  kAppl5250 = 1,         // "tl5250" / form word "5250"
  kApplJvm = 2,          // "java" / "JVM"
  kApplRsh = 3,          // "rsh" to another host / "RSH"
  kAppl3270 = 4,         // "tl3270" / "3270"
  kApplMosaic = 5,       // "tlb" / "MOSAIC"
  kApplXhost = 6,        // "xhost": kept for the next rsh statement
  kApplEnv = 7,          // environment-variable rows of the pages
  kApplWm = 8,           // "wm"
  kApplAppletViewer = 9, // "appletviewer" / "AV"
  kApplInet = 10,        // Internet-variable rows of the pages
  kApplWebBrowser = 11,  // "webnav" / "TL"
  kApplGen = 12,         // general-variable rows of the pages
  kApplVt320 = 13,       // "tlterm" / "VT320"
  kApplMwm = 14,         // "mwm"
  kApplLocalPgm = 15,    // "rsh" to the loopback host / "LPGM"
};

// The statement type (one byte). Program elements carry RUN or MENUITEM only.
enum PgmCmdType : unsigned char {
  kCmdSet = 1,
  kCmdRun = 2,
  kCmdMenuItem = 3,
  kCmdInet = 4,
};

class KVTProgram : public KVTNoKeyElement {
 public:
  KVTProgram() = default;
  ~KVTProgram() override = default;

  // 1 when the element is complete and may be written, else 0.
  virtual int isValid() const = 0;
  virtual const ApplType& getApplType() const = 0;
  virtual const PgmCmdType& getPgmCmdType() const = 0;
  // Empties out and links the element's own form variables into it (shared).
  virtual void getHTMLVars(KVTElementList& out) const = 0;
  virtual const KVTElementList& getHTMLVars() const = 0;
  // The statement text ending in CR LF; empty when the element is not valid.
  virtual const KVTString& buildCommand() = 0;
  virtual void setCodeToJobP(Converter* converter) = 0;
  virtual Converter* getCodeToJobP() const = 0;
};

// The RUN page's check box that stands for a kind's plain program (the bare
// statement, "RUN tl5250"), such as "KVT_SUB_5250*PLAIN"; "" for kinds without one.
const char* kvtPlainBoxOf(ApplType kind);
class HTMLVariable : public KVTElement {
 public:
  HTMLVariable(const char* name, const char* value) : name(name), value(value) {}
  HTMLVariable(const char* name, const KVTString& value) : name(name), value(value) {}
  HTMLVariable(const KVTString& name, const KVTString& value) : name(name), value(value) {}
  // Spares callers the ambiguity of a KVTString name with a literal value.
  HTMLVariable(const KVTString& name, const char* value) : name(name), value(value) {}
  ~HTMLVariable() override = default;

  int keyMatched(const KVTString& key) const override { return key == name ? 1 : 0; }
  const KVTString& getKey() const override { return name; }

  KVTString name;   // the key
  KVTString value;
};

class KVTEnvironmentVar : public KVTElement {
 public:
  KVTEnvironmentVar(const char* name, const char* value) : name(name), value(value) {}
  KVTEnvironmentVar(const KVTString& name, const KVTString& value) : name(name), value(value) {}
  KVTEnvironmentVar(const KVTString& name, const char* value) : name(name), value(value) {}
  ~KVTEnvironmentVar() override = default;

  int keyMatched(const KVTString& key) const override { return key == name ? 1 : 0; }
  const KVTString& getKey() const override { return name; }

  KVTString name;   // the key
  KVTString value;
};

#endif  // KVT_STARTUP_KVT_PROGRAM_H_
