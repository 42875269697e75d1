// KVTJVM is the startup-program element of a statement that starts the
// terminal's Java VM (ApplType 2, form word "JVM"): "java", the option text,
// the class name and its arguments, over two or three lines, each line but the
// last ending in a blank and a backslash:
//     RUN java {options} (backslash)
//     {class} (backslash)
//     {arguments}
// The option text is held by an owned KVTJavaOptions (with the boot class-path
// suffix on output); class, arguments and menu label are form variables. The
// element is valid when it has a class path and a class name.
//
// Beside the twelve option form variables of the page, KVT_SUB_JVM*OTHER
// carries the option words the option model does not know, so a page that
// posts it back keeps them, and KVT_SUB_JVM*STORED (a hidden field) the option
// text as the file holds it: a posted row rewrites only the options whose value
// was changed from what that text shows, in their places
// (KVTJavaOptions::editedOptionsString), and keeps every other word and the
// blanks between them, sizes and properties the page cannot show included.
#ifndef KVT_STARTUP_KVT_JVM_H_
#define KVT_STARTUP_KVT_JVM_H_

#include "startup/kvt_java_options.h"
#include "startup/kvt_pgm.h"

class KVTJVM : public KVTPgm {
 public:
  KVTJVM();
  // statement: the java statement with its continuation lines joined (line
  // ends kept), keyword first.
  KVTJVM(const KVTString& statement, const PgmCmdType& type, const KVTString version,
         Converter* converter);
  KVTJVM(const KVTElementList& posted, const PgmCmdType& type, Converter* converter);
  ~KVTJVM() override;

  const KVTString& buildCommand() override;
  void setCodeToJobP(Converter* converter) override;
  void setUpStrings() override;

  const KVTJavaOptions& getJavaOptions() const { return *javaOptions; }

 private:
  // The posted option fields into jo; a value the line cannot hold is refused
  // by its field.
  void setJOfromHTML(const KVTElementList& posted, KVTJavaOptions& jo);
  void setHTMLfromJO();
  // The class line and the argument lines as the statement writes them; false when one of
  // them would not be read back as a line of the statement.
  [[nodiscard]] bool writtenLines(KVTString& classLine, KVTString& args) const;

  KVTString programWord;
  KVTString storedOptions;  // the option text as read, twin escapes made single
  KVTJavaOptions* javaOptions = nullptr;
  int hasClasspath = 0;
};

#endif  // KVT_STARTUP_KVT_JVM_H_
