// The program kinds: statement lines read into form variables and written back,
// posted rows, and the values a posted row may not carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "startup/kvt_browser_programs.h"
#include "startup/kvt_emulator_programs.h"
#include "startup/kvt_form_fields.h"
#include "startup/kvt_jvm.h"
#include "startup/kvt_shell_programs.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"
#include "startup/startup_test_support.h"

namespace {

using startuptest::kvt;
using startuptest::post;
using startuptest::str;
using startuptest::var;

class ProgramKindsTest : public startuptest::ElementTest {};

// The element of one statement, by the startup file's program word.
std::unique_ptr<KVTPgm> fromLine(const std::string& kind, const std::string& line, PgmCmdType type,
                                 const char* version = "R3M0") {
  KVTString l = kvt(line);
  if (kind == "5250") return std::make_unique<KVTtl5250>(l, type, version, nullptr);
  if (kind == "3270") return std::make_unique<KVTtl3270>(l, type, version, nullptr);
  if (kind == "VT320") return std::make_unique<KVTvt320>(l, type, KVTString(version), nullptr);
  if (kind == "MOSAIC") return std::make_unique<KVTMosaic>(l, type, version, nullptr);
  if (kind == "TL") return std::make_unique<KVTWebBrowser>(l, type, version, 1, nullptr);
  if (kind == "TLB") return std::make_unique<KVTWebBrowser>(l, type, version, 0, nullptr);
  if (kind == "AV") return std::make_unique<KVTAV>(l, type, version, nullptr);
  if (kind == "RSH") return std::make_unique<KVTRSH>(l, type, version, nullptr);
  if (kind == "LPGM") return std::make_unique<KVTLPgm>(l, type, version, nullptr);
  return std::make_unique<KVTJVM>(l, type, version, nullptr);
}

struct RoundTrip {
  const char* kind;
  const char* line;
  PgmCmdType type;
  const char* version;
  std::vector<std::pair<const char*, const char*>> vars;  // form variables read
  const char* written;                                    // without CR LF; "" when not valid
};

TEST_F(ProgramKindsTest, StatementsReadIntoFormVariablesAndWriteBack) {
  const RoundTrip cases[] = {
      // 5250 emulator
      {"5250", "RUN tl5250", kCmdRun, "R3M0", {{"KVT_SUB_5250*PLAIN", "YES"}, {"KVT_SUB_5250*IMAGE", "DEFAULT"}},
       "RUN tl5250"},
      {"5250", "RUN tl5250 hosta -wide enable -foo", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*HOSTNAME", "hosta"}, {"KVT_SUB_5250*WIDE", "ENABLE"}, {"KVT_SUB_5250*PARMS", "-foo"},
        {"KVT_SUB_5250*PLAIN", "NO"}},
       "RUN tl5250 hosta -wide enable -foo"},
      // A value the page's list does not offer is the list's value, as it stands.
      {"5250", "RUN tl5250 h -image yes", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*IMAGE", "yes"}, {"KVT_SUB_5250*PARMS", ""}}, "RUN tl5250 h -image yes"},
      {"5250", "RUN tl5250 -wide enable myhost", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*HOSTNAME", ""}, {"KVT_SUB_5250*PARMS", "myhost"}}, "RUN tl5250 -wide enable myhost"},
      // A title after other parameters leaves them in place.
      {"5250", "RUN tl5250 h -a b -title \"My \\\\ title\" -c", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*TITLE", "My \\ title"}, {"KVT_SUB_5250*PARMS", "-a b  -c"}},
       "RUN tl5250 h -title \"My \\\\ title\" -a b  -c"},
      {"5250", "RUN tl5250 h -geometry 1x2 -x -geometry 640x480", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*WW", "640"}, {"KVT_SUB_5250*PARMS", "-x"}}, "RUN tl5250 h -geometry 1x2 -geometry 640x480 -x"},
      {"5250", "RUN tl5250 h -title plain", kCmdRun, "R3M0", {{"KVT_SUB_5250*TITLE", "plain"}},
       "RUN tl5250 h -title \"plain\""},
      {"5250", "RUN tl5250 h -geometry 300x200-0+0 -image disable", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*WW", "300"}, {"KVT_SUB_5250*CORNER", "UR"}, {"KVT_SUB_5250*IMAGE", "DISABLE"}},
       "RUN tl5250 h -image disable -geometry 300x200-0+0"},
      {"5250", "RUN tl5250 h -MRI_PATH /m -LANGID ENU -x", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*PARMS", "-MRI_PATH /m -LANGID ENU -x"}}, "RUN tl5250 h -MRI_PATH /m -LANGID ENU -x"},
      {"5250", "RUN tl5250 h -MRI_PATH /m -LANGID ENU -x", kCmdRun, "",
       {{"KVT_SUB_5250*PARMS", "-LANGID EN_US -x"}}, "RUN tl5250 h -LANGID EN_US -x"},
      // The words of a title are not an earlier release's switches.
      {"5250", "RUN tl5250 h -title \"a -LANGID b\" -LANGID ENU", kCmdRun, "",
       {{"KVT_SUB_5250*TITLE", "a -LANGID b"}, {"KVT_SUB_5250*PARMS", "-LANGID EN_US"}},
       "RUN tl5250 h -title \"a -LANGID b\" -LANGID EN_US"},
      // Every -image goes. Given more than once, or without a value (a switch follows it,
      // or nothing), it is kept as its words stood: the list's value, written back so,
      // last when it ends in the bare switch.
      {"5250", "RUN tl5250 h -image enable -image yes", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*IMAGE", "-image enable -image yes"}, {"KVT_SUB_5250*PARMS", ""}},
       "RUN tl5250 h -image enable -image yes"},
      {"5250", "RUN tl5250 h -image yes -x -image disable", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*IMAGE", "-image yes -image disable"}, {"KVT_SUB_5250*PARMS", "-x"}},
       "RUN tl5250 h -image yes -image disable -x"},
      {"5250", "RUN tl5250 h -image -wide enable", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*IMAGE", "-image"}, {"KVT_SUB_5250*WIDE", "ENABLE"}}, "RUN tl5250 h -wide enable -image"},
      {"5250", "RUN tl5250 h2 -noimages -wide -images -x", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*WIDE", "-wide"}, {"KVT_SUB_5250*IMAGE", "DEFAULT"}, {"KVT_SUB_5250*PARMS", "-noimages -images -x"}},
       "RUN tl5250 h2 -noimages -images -x -wide"},
      {"5250", "RUN tl5250 h x -wide", kCmdRun, "R3M0", {{"KVT_SUB_5250*WIDE", "-wide"}, {"KVT_SUB_5250*PARMS", "x"}},
       "RUN tl5250 h x -wide"},
      {"5250", "RUN tl5250 h -title a\"b", kCmdRun, "R3M0", {{"KVT_SUB_5250*TITLE", "ab"}},
       "RUN tl5250 h -title \"ab\""},
      // Switch words quoted in a title belong to the title, wherever it stands.
      {"5250", "RUN tl5250 h -title \"Sales -wide enable -image disable\"", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*TITLE", "Sales -wide enable -image disable"}, {"KVT_SUB_5250*WIDE", "DEFAULT"},
        {"KVT_SUB_5250*IMAGE", "DEFAULT"}},
       "RUN tl5250 h -title \"Sales -wide enable -image disable\""},
      {"5250", "RUN tl5250 as400a -w\xBA" "de enable -title \"Sales \\\\ AS/400 -geometry 1x1\" -geometry 640x480",
       kCmdRun, "R3M0",
       {{"KVT_SUB_5250*TITLE", "Sales \\ AS/400 -geometry 1x1"}, {"KVT_SUB_5250*WW", "640"},
        {"KVT_SUB_5250*PARMS", "-w\xBA" "de enable"}},
       "RUN tl5250 as400a -title \"Sales \\\\ AS/400 -geometry 1x1\" -geometry 640x480 -w\xBA" "de enable"},
      // An empty label shows as the label written: a row that keeps the entry.
      {"5250", "MENUITEM \"\" tl5250 h", kCmdMenuItem, "R3M0", {{"KVT_SUB_5250*MENULABEL", "5250"}},
       "MENUITEM \"5250\" tl5250 h"},
      {"5250", "MENUITEM \"\" tl5250", kCmdMenuItem, "R3M0", {{"KVT_SUB_5250*MENULABEL", "5250"}},
       "MENUITEM \"5250\" tl5250"},
      // A title that comes to nothing is not written: the next -title is the title.
      {"5250", "RUN tl5250 h -title \"\" x -title T y", kCmdRun, "R3M0",
       {{"KVT_SUB_5250*TITLE", "T"}, {"KVT_SUB_5250*PARMS", "x  y"}}, "RUN tl5250 h -title \"T\" x  y"},
      {"5250", "RUN tl5250 h -title \"T\" x -title U", kCmdRun, "R3M0", {{"KVT_SUB_5250*PARMS", "x -title U"}},
       "RUN tl5250 h -title \"T\" x -title U"},
      {"5250", "MENUITEM \"AS 400\" tl5250 h", kCmdMenuItem, "R3M0",
       {{"KVT_SUB_5250*MENULABEL", "AS 400"}, {"KVT_SUB_5250*PLAIN", "<absent>"}}, "MENUITEM \"AS 400\" tl5250 h"},
      {"5250", "MENUITEM \"open tl5250 h", kCmdMenuItem, "R3M0", {}, ""},
      {"5250", "RUN tl5251 h", kCmdRun, "R3M0", {{"KVT_SUB_5250*PLAIN", "<absent>"}}, ""},
      // 3270 emulator
      {"3270", "RUN tl3270 mvs1 -cols 80 -rows 43 -port 2023 -graphics", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*SIZE", "X43X80"}, {"KVT_SUB_3270*PORT", "2023"}, {"KVT_SUB_3270*GRAPHICS", "ENABLE"}},
       "RUN tl3270 mvs1 -cols 80 -rows 43 -port 2023 -graphics"},
      {"3270", "RUN tl3270 h -rows 24 -cols 80", kCmdRun, "R3M0", {{"KVT_SUB_3270*SIZE", "X24X80"}},
       "RUN tl3270 h -cols 80 -rows 24"},
      // A size the page does not offer is the list's value, its switches as they stood.
      {"3270", "RUN tl3270 h -cols 100 -rows 30", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*SIZE", "-cols 100 -rows 30"}, {"KVT_SUB_3270*PARMS", ""}},
       "RUN tl3270 h -cols 100 -rows 30"},
      {"3270", "RUN tl3270 h -rows 30 -x -cols", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*SIZE", "-rows 30 -cols"}, {"KVT_SUB_3270*PARMS", "-x"}}, "RUN tl3270 h -x -rows 30 -cols"},
      {"3270", "RUN tl3270 h x -cols", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*SIZE", "-cols"}, {"KVT_SUB_3270*PARMS", "x"}}, "RUN tl3270 h x -cols"},
      {"3270", "RUN tl3270 mvs1 -cols 80 -rows 43 -title \"Sales -rows 30\"", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*SIZE", "X43X80"}, {"KVT_SUB_3270*TITLE", "Sales -rows 30"}, {"KVT_SUB_3270*PARMS", ""}},
       "RUN tl3270 mvs1 -title \"Sales -rows 30\" -cols 80 -rows 43"},
      {"3270", "RUN tl3270 mvs1 -cols 80 -rows 43 -port 2023 -title \"Sales -graphics -port 1 -rows 30", kCmdRun,
       "R3M0", {{"KVT_SUB_3270*TITLE", "Sales -graphics -port 1 -rows 30"}, {"KVT_SUB_3270*GRAPHICS", "DEFAULT"}},
       "RUN tl3270 mvs1 -title \"Sales -graphics -port 1 -rows 30\" -cols 80 -rows 43 -port 2023"},
      {"3270", "RUN tl3270 h -rows 24", kCmdRun, "R3M0", {{"KVT_SUB_3270*SIZE", "-rows 24"}, {"KVT_SUB_3270*PARMS", ""}},
       "RUN tl3270 h -rows 24"},
      {"3270", "RUN tl3270 h -title \" \" -title \"\" -title", kCmdRun, "R3M0", {{"KVT_SUB_3270*TITLE", ""}},
       "RUN tl3270 h"},
      // A -port or -geometry takes the word after it, even a -rows: the size is
      // looked for among the words left, as the next reading finds them. Words the
      // fields cannot show are written back as they stood, last when they end in a
      // switch.
      {"3270", "RUN tl3270 h -cols 80 -port -rows x -rows 43", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*SIZE", "X43X80"}, {"KVT_SUB_3270*PARMS", "x"}, {"KVT_SUB_3270*PORT", "-rows"}},
       "RUN tl3270 h -cols 80 -rows 43 x -port -rows"},
      {"3270", "RUN tl3270 h -cols 80 -geometry -rows x -rows 43", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*SIZE", "X43X80"}, {"KVT_SUB_3270*PARMS", "x"}}, "RUN tl3270 h -cols 80 -rows 43 x -geometry -rows"},
      {"3270", "RUN tl3270 h -port 99999 -cols 100", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*SIZE", "-cols 100"}, {"KVT_SUB_3270*PORT", "99999"}}, "RUN tl3270 h -cols 100 -port 99999"},
      {"3270", "RUN tl3270 h -port 1 x -port 2", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*PORT", "2"}, {"KVT_SUB_3270*PARMS", "x"}}, "RUN tl3270 h -port 1 -port 2 x"},
      // A switch given twice is no size of the list: all of them are its value.
      {"3270", "RUN tl3270 h -cols 80 -port -rows -cols 2 -rows 43", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*SIZE", "-cols 80 -cols 2 -rows 43"}, {"KVT_SUB_3270*PARMS", ""}},
       "RUN tl3270 h -cols 80 -cols 2 -rows 43 -port -rows"},
      // An earlier release's switches are updated before the screen size is looked
      // for, so the size is found among the words written back: a "-cols" taken as
      // the language id, or a path between "-cols" and its value, once hid it here
      // and not on the next reading, which moved the size in front of the rest.
      {"3270", "RUN tl3270 -LANGID -cols -cols 80 -rows 43 -", kCmdRun, "",
       {{"KVT_SUB_3270*SIZE", "X43X80"}, {"KVT_SUB_3270*PARMS", "-LANGID EN_US -"}},
       "RUN tl3270 -cols 80 -rows 43 -LANGID EN_US -"},
      {"3270", "RUN tl3270 -x -cols -MRI_PATH /m 80 -rows 43 mvs1", kCmdRun, "",
       {{"KVT_SUB_3270*HOSTNAME", "mvs1"}, {"KVT_SUB_3270*SIZE", "X43X80"}, {"KVT_SUB_3270*PARMS", "-x"}},
       "RUN tl3270 mvs1 -cols 80 -rows 43 -x"},
      // A port the field cannot take is shown as given and kept as it stood.
      {"3270", "RUN tl3270 h -port 0", kCmdRun, "R3M0", {{"KVT_SUB_3270*PORT", "0"}}, "RUN tl3270 h -port 0"},
      {"3270", "RUN tl3270 h -port 65536", kCmdRun, "R3M0", {{"KVT_SUB_3270*PORT", "65536"}},
       "RUN tl3270 h -port 65536"},
      {"3270", "RUN tl3270 h -port x -port 23", kCmdRun, "R3M0", {{"KVT_SUB_3270*PORT", "23"}},
       "RUN tl3270 h -port x -port 23"},
      {"3270", "RUN tl3270 h -port 23", kCmdRun, "R3M0", {{"KVT_SUB_3270*PORT", "23"}}, "RUN tl3270 h -port 23"},
      {"3270", "RUN tl3270 -graphics myhost", kCmdRun, "",
       {{"KVT_SUB_3270*HOSTNAME", "myhost"}, {"KVT_SUB_3270*GRAPHICS", "ENABLE"}}, "RUN tl3270 myhost -graphics"},
      {"3270", "RUN tl3270 -graphics myhost", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*HOSTNAME", ""}, {"KVT_SUB_3270*PARMS", "myhost"}}, "RUN tl3270 -graphics myhost"},
      {"3270", "RUN tl3270 -graphics -nographics h", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*GRAPHICS", "-graphics -nographics"}, {"KVT_SUB_3270*PARMS", "h"}},
       "RUN tl3270 -graphics -nographics h"},
      {"3270", "RUN tl3270 h -nographics -x -nographics", kCmdRun, "R3M0",
       {{"KVT_SUB_3270*GRAPHICS", "DISABLE"}, {"KVT_SUB_3270*PARMS", "-x"}}, "RUN tl3270 h -nographics -x"},
      {"3270", "MENUITEM \"\" tl3270 h", kCmdMenuItem, "R3M0", {}, "MENUITEM \"tl3270\" tl3270 h"},
      {"3270", "MENUITEM \"\" tl3270", kCmdMenuItem, "R3M0", {{"KVT_SUB_3270*MENULABEL", "tl3270"}},
       "MENUITEM \"tl3270\" tl3270"},
      // VT320 emulator
      {"VT320", "RUN tlterm", kCmdRun, "R3M0", {{"KVT_SUB_VT320*PLAIN", "YES"}}, "RUN tlterm"},
      {"VT320", "RUN tlterm vax1 -x", kCmdRun, "R3M0",
       {{"KVT_SUB_VT320*HOSTNAME", ""}, {"KVT_SUB_VT320*PARMS", "vax1 -x"}}, "RUN tlterm vax1 -x"},
      {"VT320", "MENUITEM \"VMS\" tlterm -host vax1", kCmdMenuItem, "", {{"KVT_SUB_VT320*HOSTNAME", "vax1"}},
       "MENUITEM \"VMS\" tlterm -host vax1"},
      {"VT320", "RUN tlterm -LANGID ENU", kCmdRun, "", {{"KVT_SUB_VT320*PARMS", "-LANGID ENU"}},
       "RUN tlterm -LANGID ENU"},
      {"VT320", "MENUITEM \"\" tlterm", kCmdMenuItem, "R3M0", {{"KVT_SUB_VT320*MENULABEL", "vt320"}},
       "MENUITEM \"vt320\" tlterm"},
      // Browser of the older form (prototype kind)
      {"MOSAIC", "RUN loadb tlb", kCmdRun, "R3M0", {{"KVT_SUB_MOSAIC*PLAIN", "YES"}, {"KVT_SUB_MOSAIC*PRIVATE", "NO"}},
       "RUN loadb tlb"},
      {"MOSAIC", "RUN loadb tlb -private -x -url u.html -geometry 640x480", kCmdRun, "R3M0",
       {{"KVT_SUB_MOSAIC*URL", "u.html"}}, "RUN loadb tlb -private -geometry 640x480 -url u.html -x"},
      {"MOSAIC", "MENUITEM \"\" loadb tlb -url", kCmdMenuItem, "R3M0",
       {{"KVT_SUB_MOSAIC*URL", ""}, {"KVT_SUB_MOSAIC*MENULABEL", "tlb"}},
       "MENUITEM \"tlb\" loadb tlb"},
      // Browser
      {"TL", "RUN loadb webnav", kCmdRun, "R3M0",
       {{"KVT_SUB_TL*PLAIN", "YES"}, {"KVT_SUB_TL*INSTALL", "NO"}, {"KVT_SUB_TL*URL", ""}}, "RUN loadb webnav"},
      {"TL", "RUN webnav -iconic -geometry 300x200-0+0 home.html", kCmdRun, "R3M0",
       {{"KVT_SUB_TL*ICON", "YES"}, {"KVT_SUB_TL*CORNER", "UR"}, {"KVT_SUB_TL*XOFF", "0"}, {"KVT_SUB_TL*URL", "home.html"}},
       "RUN loadb webnav -geometry 300x200-0+0 -iconic home.html"},
      {"TLB", "RUN loadb tlb -private -url home.html -geometry 640x480", kCmdRun, "R3M0",
       {{"KVT_SUB_TL*INSTALL", "YES"}, {"KVT_SUB_TL*ICON", "NO"}, {"KVT_SUB_TL*URL", "home.html"}},
       "RUN loadb webnav -geometry 640x480 -install home.html"},
      {"TLB", "RUN loadb tlb -url -geometry", kCmdRun, "R3M0", {{"KVT_SUB_TL*URL", ""}}, "RUN loadb webnav"},
      {"TLB", "RUN loadb tlb home.html", kCmdRun, "R3M0", {{"KVT_SUB_TL*URL", ""}}, "RUN loadb webnav"},
      {"TLB", "RUN loadb tlb -url a.html -x y", kCmdRun, "R3M0", {{"KVT_SUB_TL*URL", "a.html"}},
       "RUN loadb webnav a.html -x y"},
      {"TL", "RUN loadb webnav one.html two.html", kCmdRun, "R3M0", {{"KVT_SUB_TL*URL", "one.html"}},
       "RUN loadb webnav one.html two.html"},
      {"TL", "RUN loadb webnav -Install", kCmdRun, "R3M0", {{"KVT_SUB_TL*URL", "-Install"}},
       "RUN loadb webnav -Install"},
      {"TL", "MENUITEM \"\" loadb webnav", kCmdMenuItem, "R3M0", {{"KVT_SUB_TL*MENULABEL", "webnav"}},
       "MENUITEM \"webnav\" loadb webnav"},
      {"TL", "MENUITEM \"Web\" loadb webnav", kCmdMenuItem, "R3M0",
       {{"KVT_SUB_TL*MENULABEL", "Web"}, {"KVT_SUB_TL*PLAIN", "<absent>"}}, "MENUITEM \"Web\" loadb webnav"},
      {"TL", "MENUITEM Web loadb webnav", kCmdMenuItem, "R3M0", {}, ""},
      // Applet viewer
      {"AV", "RUN appletviewer http://h/a.html extra words", kCmdRun, "R3M0",
       {{"KVT_SUB_AV*URL", "http://h/a.html"}}, "RUN appletviewer http://h/a.html extra words"},
      {"AV", "MENUITEM \"\" appletviewer u", kCmdMenuItem, "R3M0", {}, "MENUITEM \"appletviewer\" appletviewer u"},
      {"AV", "RUN appletviewer", kCmdRun, "R3M0", {}, ""},
      // Remote shell and local program
      {"RSH", "RUN xhost other\r\n\r\nRUN rsh host1 xterm -ls", kCmdRun, "R3M0",
       {{"KVT_SUB_RSH*WINDOW", "YES"}, {"KVT_SUB_RSH*HOSTNAME", "host1"}, {"KVT_SUB_RSH*PARMS", "-ls"}},
       "RUN xhost host1\r\nRUN rsh host1 xterm -ls"},
      {"RSH", "RUN loadb xhost h\r\n\r\nMENUITEM \"x\" rsh h2 p", kCmdMenuItem, "R3M0",
       {{"KVT_SUB_RSH*WINDOW", "YES"}, {"KVT_SUB_RSH*MENULABEL", "x"}}, "RUN xhost h2\r\nMENUITEM \"x\" rsh h2 p"},
      {"RSH", "MENUITEM \"\" rsh h prog", kCmdMenuItem, "R3M0", {{"KVT_SUB_RSH*WINDOW", "NO"}},
       "MENUITEM \"prog\" rsh h prog"},
      {"RSH", "RUN rsh h", kCmdRun, "R3M0", {}, ""},
      {"RSH", "MENUITEM \"\" rsh h a\"b", kCmdMenuItem, "R3M0", {{"KVT_SUB_RSH*PROGRAM", "a\"b"}},
       "MENUITEM \"ab\" rsh h a\"b"},  // a label never holds a quote
      {"RSH", "RUN rsh -l user h prog", kCmdRun, "R3M0", {}, ""},  // no switch where the host belongs
      {"RSH", "RUN xhost h", kCmdRun, "R3M0", {{"KVT_SUB_RSH*WINDOW", "YES"}}, ""},
      // A statement with "xhost" for its second word is no rsh statement after an
      // xhost line either, as it is none alone: kept as read, the two lines stay kept.
      {"RSH", "RUN xhost\r\nMENUITEM xhost \"\"rsh 4 a", kCmdMenuItem, "", {}, ""},
      {"RSH", "RUN xhost h\r\nMENUITEM xhost \"\" rsh 4 a", kCmdMenuItem, "R3M0", {}, ""},
      {"LPGM", "RUN rsh localhost xclock -a b", kCmdRun, "R3M0",
       {{"KVT_SUB_LPGM*PROGRAM", "xclock"}, {"KVT_SUB_LPGM*PARMS", "-a b"}}, "RUN rsh localhost xclock -a b"},
      {"LPGM", "RUN rsh 127.0.0.1 xclock", kCmdRun, "R3M0", {}, "RUN rsh localhost xclock"},
      {"LPGM", "RUN rsh localhost", kCmdRun, "R3M0", {}, ""},
      {"LPGM", "MENUITEM \"\" rsh localhost xclock", kCmdMenuItem, "R3M0", {}, "MENUITEM \"xclock\" rsh localhost xclock"},
      // Java VM
      {"JVM", "RUN java -classpath /x -mx32m \\\r\nC", kCmdRun, "R3M0",
       {{"KVT_SUB_JVM*PATH", "/x"}, {"KVT_SUB_JVM*MX", "32"}, {"KVT_SUB_JVM*UMX", "M"}, {"KVT_SUB_JVM*PROGRAM", "C"},
        {"KVT_SUB_JVM*ARGS", ""}},
       "RUN java -classpath /x:${BOOTPATH}/java/classes.zip -mx32m \\\r\nC"},
      {"JVM", "RUN java -classpath /x -mx32m C", kCmdRun, "R3M0", {{"KVT_SUB_JVM*PROGRAM", ""}}, ""},
      {"JVM", "RUN java -mx32m \\\nC", kCmdRun, "R3M0", {}, ""},
      {"JVM", "MENUITEM \"Tools\" java -classpath /x \\\nC \\\na \\\\b", kCmdMenuItem, "R3M0",
       {{"KVT_SUB_JVM*MENULABEL", "Tools"}, {"KVT_SUB_JVM*ARGS", "a \\b"}},
       "MENUITEM \"Tools\" java -classpath /x:${BOOTPATH}/java/classes.zip \\\r\nC \\\r\na \\\\b"},
      {"JVM", "MENUITEM java -classpath /x \\\nC", kCmdMenuItem, "R3M0", {}, ""},
      {"JVM", "RUN java -classpath /x '-Dy=\"a b\"' -jit \\\nC", kCmdRun, "R3M0",
       {{"KVT_SUB_JVM*D", "y=&quot;a b&quot;"}, {"KVT_SUB_JVM*OTHER", "-jit"}},
       "RUN java -classpath /x:${BOOTPATH}/java/classes.zip '-Dy=\"a b\"' -jit \\\r\nC"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.line + " [" + c.version + "]");
    std::unique_ptr<KVTPgm> pgm = fromLine(c.kind, c.line, c.type, c.version);
    for (const auto& [name, value] : c.vars) EXPECT_EQ(var(*pgm, name), value) << name;
    const std::string expected = *c.written ? std::string(c.written) + "\r\n" : "";
    EXPECT_EQ(pgm->isValid(), *c.written ? 1 : 0);
    EXPECT_EQ(str(pgm->buildCommand()), expected);
    if (!*c.written) continue;
    // The written statement reads back to itself.
    std::string again = expected.substr(0, expected.size() - 2);
    const char* kind = std::string(c.kind) == "TLB" ? "TL" : c.kind;
    std::unique_ptr<KVTPgm> reread = fromLine(kind, again, c.type, "R3M0");
    EXPECT_EQ(str(reread->buildCommand()), expected);
  }
}

TEST_F(ProgramKindsTest, PrototypesOfferBlankRows) {
  KVTtl5250 p5250;
  KVTJVM pJvm;
  KVTWebBrowser pWeb;
  for (KVTPgm* p : std::initializer_list<KVTPgm*>{&p5250, &pJvm, &pWeb}) {
    p->setCodeToJobP(nullptr);
    EXPECT_EQ(p->isValid(), 0);
    EXPECT_EQ(p->getPgmCmdType(), kCmdMenuItem);
    EXPECT_EQ(str(p->buildCommand()), "");
  }
  EXPECT_EQ(startuptest::names(p5250.getHTMLVars()),
            "KVT_SUB_5250*HOSTNAME KVT_SUB_5250*IMAGE KVT_SUB_5250*TITLE KVT_SUB_5250*WIDE KVT_SUB_5250*MENULABEL "
            "KVT_SUB_5250*PARMS KVT_SUB_5250*WW KVT_SUB_5250*WH KVT_SUB_5250*XOFF KVT_SUB_5250*YOFF KVT_SUB_5250*CORNER");
  EXPECT_EQ(var(p5250, "KVT_SUB_5250*CORNER"), "UL");
  EXPECT_EQ(var(pJvm, "KVT_SUB_JVM*VERIFY"), "REMOTE");
  // A blank row ticks the unit a size typed into it takes.
  EXPECT_EQ(var(pJvm, "KVT_SUB_JVM*UMX") + var(pJvm, "KVT_SUB_JVM*USS") + var(pJvm, "KVT_SUB_JVM*UOSS"), "MKK");
  // The caller's list is replaced by links to the element's own variables.
  KVTElementList list;
  post(list, {{"stale", "x"}});
  p5250.getHTMLVars(list);
  EXPECT_EQ(list.numberOfElements(), 11);
  static_cast<HTMLVariable*>(list.elementWithKey("KVT_SUB_5250*TITLE"))->value = "changed";
  EXPECT_EQ(var(p5250, "KVT_SUB_5250*TITLE"), "changed");
}

struct FormRow {
  const char* kind;
  PgmCmdType type;
  std::vector<std::pair<const char*, std::string>> posted;
  const char* written;  // "" when not valid
};

std::unique_ptr<KVTPgm> fromForm(const std::string& kind, const KVTElementList& posted, PgmCmdType type) {
  if (kind == "5250") return std::make_unique<KVTtl5250>(posted, type, nullptr);
  if (kind == "3270") return std::make_unique<KVTtl3270>(posted, type, nullptr);
  if (kind == "VT320") return std::make_unique<KVTvt320>(posted, type, nullptr);
  if (kind == "MOSAIC") return std::make_unique<KVTMosaic>(posted, type, nullptr);
  if (kind == "TL") return std::make_unique<KVTWebBrowser>(posted, type, nullptr);
  if (kind == "AV") return std::make_unique<KVTAV>(posted, type, nullptr);
  if (kind == "RSH") return std::make_unique<KVTRSH>(posted, type, nullptr);
  if (kind == "LPGM") return std::make_unique<KVTLPgm>(posted, type, nullptr);
  return std::make_unique<KVTJVM>(posted, type, nullptr);
}

// A stored Java row posted back as the page shows it, with one field changed:
// only the options whose value changed are written anew, in their places; every
// other word of the stored option text stays byte for byte, sizes and words the
// page cannot show included. A value the line cannot hold is refused by its field.
TEST_F(ProgramKindsTest, PostedJavaRowsRewriteOnlyTheirChangedOptions) {
  const char* const stored = "RUN java -classpath /x:${BOOTPATH}/java/classes.zip  -mx96M   -Xfoo -verbose '-Da b=c' \\\r\nC";
  struct Case {
    const char* field;
    const char* value;
    const char* options;  // the statement's option text written, or the field refused
  } cases[] = {
      {"", "", "-classpath /x:${BOOTPATH}/java/classes.zip  -mx96M   -Xfoo -verbose '-Da b=c'"},
      {"KVT_SUB_JVM*PROGRAM", "D", "-classpath /x:${BOOTPATH}/java/classes.zip  -mx96M   -Xfoo -verbose '-Da b=c'"},
      {"KVT_SUB_JVM*VERBOSE", "", "-classpath /x:${BOOTPATH}/java/classes.zip  -mx96M   -Xfoo '-Da b=c'"},
      {"KVT_SUB_JVM*MX", "128", "-classpath /x:${BOOTPATH}/java/classes.zip  -mx128m   -Xfoo -verbose '-Da b=c'"},
      {"KVT_SUB_JVM*PATH", "/y", "-classpath /y:${BOOTPATH}/java/classes.zip  -mx96M   -Xfoo -verbose '-Da b=c'"},
      {"KVT_SUB_JVM*OTHER", "-Xbar", "-classpath /x:${BOOTPATH}/java/classes.zip  -mx96M   -Xbar -verbose '-Da b=c'"},
      {"KVT_SUB_JVM*D", "k=v", "-classpath /x:${BOOTPATH}/java/classes.zip  -mx96M   -Xfoo -verbose '-Da b=c' \"-Dk=v\""},
      {"KVT_SUB_JVM*VERIFY", "DISABLE", "-classpath /x:${BOOTPATH}/java/classes.zip  -mx96M   -Xfoo -verbose '-Da b=c' -noverify"},
      {"KVT_SUB_JVM*MX", "12x", "KVT_SUB_JVM*MX"},
      {"KVT_SUB_JVM*D", "a=\"'", "KVT_SUB_JVM*D"},
      {"KVT_SUB_JVM*PATH", "/a\"b", "KVT_SUB_JVM*PATH"},
  };
  const std::unique_ptr<KVTPgm> read = fromLine("JVM", stored, kCmdRun);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    KVTElementList posted;
    KVTElementCursor v(read->getHTMLVars());
    for (v.setToFirst(); v.isValid(); v.setToNext()) {
      const auto* shown = static_cast<const HTMLVariable*>(v.element());
      // A check box not ticked is not posted.
      if (shown->value == "NO" || shown->name == c.field) continue;
      posted.add(new HTMLVariable(shown->name, shown->value));
    }
    if (*c.value) posted.add(new HTMLVariable(c.field, kvt(c.value)));
    std::unique_ptr<KVTPgm> pgm = fromForm("JVM", posted, kCmdRun);
    const std::string refused = str(pgm->getRefusedField());
    if (std::string(c.options).rfind("KVT_SUB_", 0) == 0) {
      EXPECT_EQ(refused, c.options);
      EXPECT_EQ(pgm->isValid(), 0);
      continue;
    }
    EXPECT_EQ(refused, "");
    const std::string program = std::string(c.field) == "KVT_SUB_JVM*PROGRAM" ? "D" : "C";
    EXPECT_EQ(str(pgm->buildCommand()), std::string("RUN java ") + c.options + " \\\r\n" + program + "\r\n");
  }
}

TEST_F(ProgramKindsTest, PostedRowsBuildStatements) {
  const FormRow rows[] = {
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", " as400 "}, {"KVT_SUB_5250*IMAGE", "enable"},
                         {"KVT_SUB_5250*TITLE", " \"T\" "}, {"KVT_SUB_5250*CORNER", "lr"}}, 
       "RUN tl5250 as400 -title \"T\" -image enable"},
      {"5250", kCmdRun, {{"KVT_SUB_5250*PLAIN", "NO"}}, "RUN tl5250"},
      {"5250", kCmdMenuItem, {{"KVT_SUB_5250*HOSTNAME", ""}, {"KVT_SUB_5250*MENULABEL", ""}}, ""},
      {"3270", kCmdRun, {{"KVT_SUB_3270*HOSTNAME", "mvs"}, {"KVT_SUB_3270*SIZE", "X27X132"},
                         {"KVT_SUB_3270*PORT", "2023"}, {"KVT_SUB_3270*GRAPHICS", "disable"}},
       "RUN tl3270 mvs -cols 132 -rows 27 -port 2023 -nographics"},
      // A title typed in quotes is the text between them.
      {"3270", kCmdRun, {{"KVT_SUB_3270*HOSTNAME", "mvs"}, {"KVT_SUB_3270*TITLE", "\"Host A\""}},
       "RUN tl3270 mvs -title \"Host A\""},
      // A list's stored value the row carries back as kept is written as it stands.
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*IMAGE", "weird"},
                         {"KVT_SUB_5250*IMAGE*KEPT", "YES"}, {"KVT_SUB_5250*WIDE", "ENABLE"}},
       "RUN tl5250 h -wide enable -image weird"},
      {"3270", kCmdRun, {{"KVT_SUB_3270*HOSTNAME", "h"}, {"KVT_SUB_3270*SIZE", "-cols 100 -rows 50"},
                         {"KVT_SUB_3270*SIZE*KEPT", "YES"}, {"KVT_SUB_3270*GRAPHICS", "-graphics -nographics"},
                         {"KVT_SUB_3270*GRAPHICS*KEPT", "YES"}},
       "RUN tl3270 h -cols 100 -rows 50 -graphics -nographics"},
      {"VT320", kCmdRun, {{"KVT_SUB_VT320*PARMS", "-x y"}}, "RUN tlterm -x y"},
      {"VT320", kCmdMenuItem, {{"KVT_SUB_VT320*HOSTNAME", "vax"}}, "MENUITEM \"vt320\" tlterm -host vax"},
      {"MOSAIC", kCmdRun, {{"KVT_SUB_MOSAIC*PRIVATE", ""}}, "RUN loadb tlb -private"},
      {"TL", kCmdMenuItem, {{"KVT_SUB_TL*URL", "home.html"}, {"KVT_SUB_TL*MENULABEL", ""}},
       "MENUITEM \"webnav\" loadb webnav home.html"},
      // A browser with only its window geometry is one; a blank row is not.
      {"TL", kCmdRun, {{"KVT_SUB_TL*WW", "640"}}, "RUN loadb webnav -geometry 640"},
      {"TL", kCmdRun, {{"KVT_SUB_TL*WW", ""}, {"KVT_SUB_TL*CORNER", "UL"}}, ""},
      {"TL", kCmdRun, {{"KVT_SUB_TL*URL", "u"}, {"KVT_SUB_TL*CORNER", "lr"}, {"KVT_SUB_TL*XOFF", "5"}},
       "RUN loadb webnav -geometry +5 u"},
      {"AV", kCmdRun, {{"KVT_SUB_AV*URL", "  http://h/a  "}}, "RUN appletviewer http://h/a"},
      {"RSH", kCmdRun, {{"KVT_SUB_RSH*HOSTNAME", "h"}, {"KVT_SUB_RSH*PROGRAM", "xterm"}, {"KVT_SUB_RSH*WINDOW", "NO"}},
       "RUN xhost h\r\nRUN rsh h xterm"},
      {"LPGM", kCmdRun, {{"KVT_SUB_LPGM*PROGRAM", " a "}}, "RUN rsh localhost a"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", " /a "}, {"KVT_SUB_JVM*MX", "64"},
                        {"KVT_SUB_JVM*UMX", "M"}, {"KVT_SUB_JVM*VERIFY", "enable"}, {"KVT_SUB_JVM*VERBOSE", "NO"},
                        {"KVT_SUB_JVM*D", "a=1\r\nb=\"x y\""}, {"KVT_SUB_JVM*OTHER", "-jit"}},
       "RUN java -classpath /a:${BOOTPATH}/java/classes.zip -verify -verbose -mx64m \"-Da=1\" '-Db=\"x y\"' -jit \\\r\nC"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*MX", "65536"},
                        {"KVT_SUB_JVM*UMX", "B"}, {"KVT_SUB_JVM*VERIFY", "OFF"}, {"KVT_SUB_JVM*ARGS", "x\\y"}},
       "RUN java -classpath /a:${BOOTPATH}/java/classes.zip -verifyremote -mx65536 \\\r\nC \\\r\nx\\\\y"},
      // A size typed without its unit takes the unit the page ticks for it.
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*MX", "64"},
                        {"KVT_SUB_JVM*SS", "64"}, {"KVT_SUB_JVM*OSS", "400"}},
       "RUN java -classpath /a:${BOOTPATH}/java/classes.zip -verifyremote -oss400k -ss64k -mx64m \\\r\nC"},
      // A backslash ending the statement's last line would join the next
      // statement to it on reading: it is not written.
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*ARGS", "x \\"}},
       "RUN java -classpath /a:${BOOTPATH}/java/classes.zip -verifyremote \\\r\nC \\\r\nx"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C\\"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*ARGS", "\\"}},
       "RUN java -classpath /a:${BOOTPATH}/java/classes.zip -verifyremote \\\r\nC"},
      // Other kinds' parameters are written escaped: a backslash typed at their end
      // ends the line in an escaped one, which runs on through nothing.
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*PARMS", "-x \\"}}, "RUN tl5250 h -x \\\\"},
      {"VT320", kCmdRun, {{"KVT_SUB_VT320*PARMS", "a\\"}}, "RUN tlterm a\\\\"},
  };
  for (const FormRow& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " row " + (r.posted.empty() ? "" : r.posted.front().first));
    KVTElementList posted;
    for (const auto& [name, value] : r.posted) posted.add(new HTMLVariable(name, kvt(value)));
    std::unique_ptr<KVTPgm> pgm = fromForm(r.kind, posted, r.type);
    EXPECT_EQ(str(pgm->buildCommand()), *r.written ? std::string(r.written) + "\r\n" : "");
    EXPECT_EQ(str(pgm->getRefusedField()), "");
  }
}

TEST_F(ProgramKindsTest, PostedValuesThatWouldBreakTheLineAreRefused) {
  const std::string nul("a\0b", 3);
  const FormRow rows[] = {
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*PARMS", "-a\r\nRUN evil"}}, "KVT_SUB_5250*PARMS"},
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "-oProxyCommand=x"}}, "KVT_SUB_5250*HOSTNAME"},
      {"5250", kCmdMenuItem, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*MENULABEL", "a\nb"}},
       "KVT_SUB_5250*MENULABEL"},
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*TITLE", nul}}, "KVT_SUB_5250*TITLE"},
      {"3270", kCmdRun, {{"KVT_SUB_3270*HOSTNAME", "h"}, {"KVT_SUB_3270*PARMS", "x\ry"}}, "KVT_SUB_3270*PARMS"},
      {"VT320", kCmdRun, {{"KVT_SUB_VT320*HOSTNAME", "-x"}}, "KVT_SUB_VT320*HOSTNAME"},
      {"TL", kCmdRun, {{"KVT_SUB_TL*URL", "u\nRUN x"}}, "KVT_SUB_TL*URL"},
      // Written last, the window-size switch would read back as the switch.
      {"TL", kCmdMenuItem, {{"KVT_SUB_TL*URL", "-geometry"}}, "KVT_SUB_TL*URL"},
      {"MOSAIC", kCmdRun, {{"KVT_SUB_MOSAIC*URL", "u\rv"}}, "KVT_SUB_MOSAIC*URL"},
      {"AV", kCmdRun, {{"KVT_SUB_AV*URL", "u\nv"}}, "KVT_SUB_AV*URL"},
      {"RSH", kCmdRun, {{"KVT_SUB_RSH*HOSTNAME", "-l"}, {"KVT_SUB_RSH*PROGRAM", "p"}}, "KVT_SUB_RSH*HOSTNAME"},
      {"RSH", kCmdRun, {{"KVT_SUB_RSH*HOSTNAME", "h"}, {"KVT_SUB_RSH*PROGRAM", "p"}, {"KVT_SUB_RSH*PARMS", "a\nb"}},
       "KVT_SUB_RSH*PARMS"},
      {"LPGM", kCmdRun, {{"KVT_SUB_LPGM*PROGRAM", "p"}, {"KVT_SUB_LPGM*PARMS", nul}}, "KVT_SUB_LPGM*PARMS"},
      // The class and the arguments stand on lines of their own: one the reader would take
      // for a statement's start (a keyword, a comment mark) is refused.
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "RUN"}, {"KVT_SUB_JVM*PATH", "/a"}}, "KVT_SUB_JVM*PROGRAM"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "!C"}, {"KVT_SUB_JVM*PATH", "/a"}}, "KVT_SUB_JVM*PROGRAM"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*ARGS", "SET x"}},
       "KVT_SUB_JVM*ARGS"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*ARGS", "a\nb"}},
       "KVT_SUB_JVM*ARGS"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*D", "a=1\nb=x\ry"}},
       "KVT_SUB_JVM*D"},
      // The reader never takes a quoted word for the class path.
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "p"}, {"KVT_SUB_JVM*PATH", "\""}}, "KVT_SUB_JVM*PATH"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "p"}, {"KVT_SUB_JVM*PATH", "'"}}, "KVT_SUB_JVM*PATH"},
      {"JVM", kCmdMenuItem, {{"KVT_SUB_JVM*PROGRAM", "p"}, {"KVT_SUB_JVM*PATH", "/a\"b /c"}}, "KVT_SUB_JVM*PATH"},
      // The class path is the one word after "-classpath": cut at a blank, the rest
      // would be read as the class.
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "com.x.Main"}, {"KVT_SUB_JVM*PATH", "/opt/My Apps/a.jar"},
                        {"KVT_SUB_JVM*ARGS", "arg1"}}, "KVT_SUB_JVM*PATH"},
      {"JVM", kCmdMenuItem, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a.jar:/b c.jar"}},
       "KVT_SUB_JVM*PATH"},
      // Values the statement cannot hold are refused, not left out.
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*MX", "64"},
                        {"KVT_SUB_JVM*UMX", "B"}}, "KVT_SUB_JVM*MX"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*SS", "1"},
                        {"KVT_SUB_JVM*USS", "M"}}, "KVT_SUB_JVM*SS"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*OSS", "big"}},
       "KVT_SUB_JVM*OSS"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}, {"KVT_SUB_JVM*MX", "64"},
                        {"KVT_SUB_JVM*UMX", "G"}}, "KVT_SUB_JVM*MX"},
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*TITLE", "say \"hi\""}}, "KVT_SUB_5250*TITLE"},
      {"3270", kCmdRun, {{"KVT_SUB_3270*HOSTNAME", "h"}, {"KVT_SUB_3270*TITLE", "\"a\" \"b\""}}, "KVT_SUB_3270*TITLE"},
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*WIDE", "wide"}}, "KVT_SUB_5250*WIDE"},
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*IMAGE", "yes"}}, "KVT_SUB_5250*IMAGE"},
      {"3270", kCmdRun, {{"KVT_SUB_3270*HOSTNAME", "h"}, {"KVT_SUB_3270*PORT", "notaport"}}, "KVT_SUB_3270*PORT"},
      {"3270", kCmdRun, {{"KVT_SUB_3270*HOSTNAME", "h"}, {"KVT_SUB_3270*PORT", "65536"}}, "KVT_SUB_3270*PORT"},
      {"3270", kCmdRun, {{"KVT_SUB_3270*HOSTNAME", "h"}, {"KVT_SUB_3270*SIZE", "wide"}}, "KVT_SUB_3270*SIZE"},
      {"3270", kCmdRun, {{"KVT_SUB_3270*HOSTNAME", "h"}, {"KVT_SUB_3270*GRAPHICS", "maybe"}}, "KVT_SUB_3270*GRAPHICS"},
      // An entry typed without what it needs names the missing field.
      {"RSH", kCmdRun, {{"KVT_SUB_RSH*PROGRAM", "xterm"}}, "KVT_SUB_RSH*HOSTNAME"},
      {"RSH", kCmdMenuItem, {{"KVT_SUB_RSH*HOSTNAME", "far"}, {"KVT_SUB_RSH*MENULABEL", "Far"}},
       "KVT_SUB_RSH*PROGRAM"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PROGRAM", "C"}}, "KVT_SUB_JVM*PATH"},
      {"JVM", kCmdRun, {{"KVT_SUB_JVM*PATH", "/a"}}, "KVT_SUB_JVM*PROGRAM"},
      {"LPGM", kCmdMenuItem, {{"KVT_SUB_LPGM*MENULABEL", "Clock"}}, "KVT_SUB_LPGM*PROGRAM"},
      {"AV", kCmdMenuItem, {{"KVT_SUB_AV*MENULABEL", "Applet"}}, "KVT_SUB_AV*URL"},
      {"TL", kCmdRun, {{"KVT_SUB_TL*URL", "u"}, {"KVT_SUB_TL*WW", "wide"}}, "KVT_SUB_TL*WW"},
      {"5250", kCmdRun, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*YOFF", "-3"}}, "KVT_SUB_5250*YOFF"},
      // A menu label is written between quotes, as a title is.
      {"5250", kCmdMenuItem, {{"KVT_SUB_5250*HOSTNAME", "h"}, {"KVT_SUB_5250*MENULABEL", "AS \"400\""}},
       "KVT_SUB_5250*MENULABEL"},
  };
  for (const FormRow& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " refuses " + r.written);
    KVTElementList posted;
    for (const auto& [name, value] : r.posted) posted.add(new HTMLVariable(name, kvt(value)));
    std::unique_ptr<KVTPgm> pgm = fromForm(r.kind, posted, r.type);
    EXPECT_EQ(pgm->isValid(), 0);
    EXPECT_EQ(str(pgm->buildCommand()), "");
    EXPECT_EQ(str(pgm->getRefusedField()), r.written);
  }
}

// Every field a row takes, typed with a control character or, where it is one word of
// the statement, with a second word: the row is refused by that field and writes
// nothing (the page then shows it as typed and names the field).
TEST_F(ProgramKindsTest, ControlCharactersAndBlanksAreRefusedByTheirField) {
  struct Field {
    const char* kind;
    const char* name;
    std::vector<std::pair<const char*, const char*>> rest;  // what the row needs besides
  };
  const Field fields[] = {
      {"5250", "KVT_SUB_5250*HOSTNAME", {}},
      {"5250", "KVT_SUB_5250*TITLE", {{"KVT_SUB_5250*HOSTNAME", "h"}}},
      {"5250", "KVT_SUB_5250*PARMS", {{"KVT_SUB_5250*HOSTNAME", "h"}}},
      {"3270", "KVT_SUB_3270*HOSTNAME", {}},
      {"3270", "KVT_SUB_3270*PARMS", {{"KVT_SUB_3270*HOSTNAME", "h"}}},
      {"VT320", "KVT_SUB_VT320*HOSTNAME", {}},
      {"VT320", "KVT_SUB_VT320*PARMS", {{"KVT_SUB_VT320*HOSTNAME", "h"}}},
      {"TL", "KVT_SUB_TL*URL", {}},
      {"MOSAIC", "KVT_SUB_MOSAIC*URL", {}},
      {"AV", "KVT_SUB_AV*URL", {}},
      {"RSH", "KVT_SUB_RSH*HOSTNAME", {{"KVT_SUB_RSH*PROGRAM", "p"}}},
      {"RSH", "KVT_SUB_RSH*PROGRAM", {{"KVT_SUB_RSH*HOSTNAME", "h"}}},
      {"RSH", "KVT_SUB_RSH*PARMS", {{"KVT_SUB_RSH*HOSTNAME", "h"}, {"KVT_SUB_RSH*PROGRAM", "p"}}},
      {"LPGM", "KVT_SUB_LPGM*PROGRAM", {}},
      {"LPGM", "KVT_SUB_LPGM*PARMS", {{"KVT_SUB_LPGM*PROGRAM", "p"}}},
      {"JVM", "KVT_SUB_JVM*PROGRAM", {{"KVT_SUB_JVM*PATH", "/a"}}},
      {"JVM", "KVT_SUB_JVM*PATH", {{"KVT_SUB_JVM*PROGRAM", "C"}}},
      {"JVM", "KVT_SUB_JVM*ARGS", {{"KVT_SUB_JVM*PROGRAM", "C"}, {"KVT_SUB_JVM*PATH", "/a"}}},
  };
  const std::string controls[] = {std::string("ho\x01st", 5), "ho\tst", "ho\x1b[2Jst", "ho\x7fst", "ho\x1fst",
                                  "ho\rst", "ho\nst", std::string("ho\0st", 5)};
  for (const Field& f : fields) {
    std::vector<std::string> typed(std::begin(controls), std::end(controls));
    if (kvtIsOneWordFormField(f.name)) typed.push_back("two words");
    for (const std::string& value : typed) {
      SCOPED_TRACE(std::string(f.name) + " = " + value);
      KVTElementList posted;
      for (const auto& [name, v] : f.rest) posted.add(new HTMLVariable(name, kvt(v)));
      posted.add(new HTMLVariable(f.name, kvt(value)));
      for (PgmCmdType type : {kCmdRun, kCmdMenuItem}) {
        std::unique_ptr<KVTPgm> pgm = fromForm(f.kind, posted, type);
        EXPECT_EQ(pgm->isValid(), 0);
        EXPECT_EQ(str(pgm->buildCommand()), "");
        EXPECT_EQ(str(pgm->getRefusedField()), f.name);
      }
    }
  }
}

// An address field never takes a value that would be read back as a switch, on every
// kind whose row has one (the table names them); a stored one is shown as it stands and
// written back so while the row carries it back as kept, and the words after an address
// stay after it while it is left alone.
TEST_F(ProgramKindsTest, AnAddressNeverTakesASwitch) {
  struct Kind {
    const char* kind;
    const char* field;
    const char* stored;   // a statement whose address starts as a switch
  } const kinds[] = {
      {"TL", "KVT_SUB_TL*URL", "RUN loadb webnav -x"},
      {"AV", "KVT_SUB_AV*URL", "RUN appletviewer -geometry"},
      {"MOSAIC", "KVT_SUB_MOSAIC*URL", ""},
  };
  unsigned addresses = 0;
  for (const KVTFormField& f : kvtStartupFormFields()) {
    if ((f.roles & kFieldAddress) == 0) continue;
    ++addresses;
    EXPECT_TRUE(std::any_of(std::begin(kinds), std::end(kinds), [&](const Kind& k) { return f.key == k.field; }))
        << f.key << " is an address no case here tries";
  }
  EXPECT_EQ(addresses, std::size(kinds));
  for (const Kind& k : kinds) {
    for (const char* typed : {"-geometry", "-install", "-iconic", "-x"}) {
      SCOPED_TRACE(std::string(k.field) + " = " + typed);
      KVTElementList posted;
      post(posted, {{k.field, typed}});
      for (PgmCmdType type : {kCmdRun, kCmdMenuItem}) {
        std::unique_ptr<KVTPgm> pgm = fromForm(k.kind, posted, type);
        EXPECT_EQ(pgm->isValid(), 0);
        EXPECT_EQ(str(pgm->getRefusedField()), k.field);
      }
    }
    if (*k.stored == '\0') continue;
    SCOPED_TRACE(k.stored);
    const std::unique_ptr<KVTPgm> read = fromLine(k.kind, k.stored, kCmdRun);
    EXPECT_TRUE(read->holdsStoredChoice(k.field));
    EXPECT_EQ(str(read->buildCommand()), std::string(k.stored) + "\r\n");
    KVTElementList posted;
    KVTElementCursor v(read->getHTMLVars());
    for (v.setToFirst(); v.isValid(); v.setToNext()) {
      const auto* shown = static_cast<const HTMLVariable*>(v.element());
      if (shown->value.length() != 0 && shown->value != "NO") posted.add(new HTMLVariable(shown->name, shown->value));
    }
    posted.add(new HTMLVariable(kvtKeptChoiceKey(KVTString(k.field)), "YES"));
    std::unique_ptr<KVTPgm> kept = fromForm(k.kind, posted, kCmdRun);
    EXPECT_EQ(str(kept->getRefusedField()), "");
    EXPECT_EQ(str(kept->buildCommand()), std::string(k.stored) + "\r\n");
  }
  // The applet viewer's address is one word; the words after it stay while it is left alone.
  const std::unique_ptr<KVTPgm> av = fromLine("AV", "RUN appletviewer http://a/x.html  extra -w", kCmdRun);
  EXPECT_EQ(var(*av, "KVT_SUB_AV*URL"), "http://a/x.html");
  EXPECT_EQ(str(av->buildCommand()), "RUN appletviewer http://a/x.html extra -w\r\n");
  KVTElementList changed;
  post(changed, {{"KVT_SUB_AV*URL", "http://b/"}});
  EXPECT_EQ(str(fromForm("AV", changed, kCmdRun)->buildCommand()), "RUN appletviewer http://b/\r\n");
  post(changed, {{kvtKeptWordsKey("KVT_SUB_AV*URL"), "extra -w"}});
  EXPECT_EQ(str(fromForm("AV", changed, kCmdRun)->buildCommand()), "RUN appletviewer http://b/ extra -w\r\n");
}

// The startup pages' fields stand in one table: every form variable of every kind's row
// is one of its fields, and the rows' seeds are the table's.
TEST_F(ProgramKindsTest, EveryKindsFieldsStandInTheOneTable) {
  KVTString none;
  KVTLocaleFile locale(kScopeUser, none, nullptr);
  KVTStartupFile model(KVTString(), &locale, KVTString(), nullptr);
  for (ApplType kind : {kAppl5250, kApplJvm, kApplRsh, kAppl3270, kApplMosaic, kApplAppletViewer, kApplWebBrowser,
                        kApplVt320, kApplLocalPgm, kApplEnv}) {
    KVTElementList vars;
    model.getApplHTMLVars(vars, kind);
    EXPECT_NE(vars.numberOfElements(), 0);
    KVTElementCursor c(vars);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      const KVTString& key = c.element()->getKey();
      EXPECT_NE(kvtStartupFormField(std::string_view(static_cast<const char*>(key), key.length())), nullptr)
          << str(key) << " of kind " << int(kind);
    }
  }
  KVTElementList seeds;
  model.getSeedHTMLVars(seeds);
  std::string tableSeeds;
  for (const KVTFormField& f : kvtStartupFormFields())
    if ((f.roles & kFieldSeed) != 0) tableSeeds += (tableSeeds.empty() ? "" : " ") + std::string(f.key);
  EXPECT_EQ(startuptest::names(seeds), tableSeeds);
}

TEST_F(ProgramKindsTest, LoopbackHosts) {
  KVTLPgm lpgm;
  lpgm.setCodeToJobP(nullptr);
  const std::pair<const char*, int> hosts[] = {
      {"localhost", 1}, {"LOCALHOST", 0}, {"127.0.0.1", 1}, {"127.000.0.01", 1}, {"127.0.0.2", 0},
      {"127.0.0", 0},   {"127..0.1", 0},  {"", 0},           {"127.0.0.1.5", 0},  {"127.0.0.1.example.com", 0},
      {"127.0.0.1.", 0}, {"localhost.example.com", 0},
  };
  for (const auto& [host, loopback] : hosts) EXPECT_EQ(lpgm.isLoopback(host), loopback) << host;
}

TEST_F(ProgramKindsTest, LocalProgramFromARemoteShellRow) {
  KVTElementList posted;
  post(posted, {{"KVT_SUB_RSH*HOSTNAME", "localhost"}, {"KVT_SUB_RSH*PROGRAM", "xclock"},
                {"KVT_SUB_RSH*PARMS", "-digital"}, {"KVT_SUB_RSH*MENULABEL", "Clock"}});
  KVTRSH rsh(posted, kCmdMenuItem, nullptr);
  KVTLPgm local(&rsh);
  EXPECT_EQ(local.getApplType(), kApplLocalPgm);
  EXPECT_EQ(str(local.buildCommand()), "MENUITEM \"Clock\" rsh localhost xclock -digital\r\n");
}

TEST_F(ProgramKindsTest, TextOperationsOfTheBase) {
  KVTLPgm pgm;
  pgm.setCodeToJobP(nullptr);
  KVTString text("MENUITEM \" two words \" rsh h p");
  HTMLVariable label("L", "");
  EXPECT_EQ(pgm.getValueBetwQuotes(text, &label), 1);
  EXPECT_EQ(str(label.value), "two words");
  EXPECT_EQ(str(text), "rsh h p");
  KVTString one("a \"b");
  EXPECT_EQ(pgm.getValueBetwQuotes(one, &label), 0);
  EXPECT_EQ(str(one), "a \"b");

  KVTString words("a rshx rsh b rsh c");
  EXPECT_EQ(pgm.removeThroughWord(words, "rsh"), 1);
  EXPECT_EQ(str(words), "b rsh c");
  KVTString sw("a -s");
  KVTString value("x");
  EXPECT_EQ(pgm.getSwitchValue(sw, "-s", value), 0);
  EXPECT_EQ(str(value), "");
  KVTString out;
  pgm.stripDoubleQuotes("  \"a b\"  ", out);
  EXPECT_EQ(str(out), "a b");
  pgm.stripDoubleQuotes("\"\"", out);
  EXPECT_EQ(str(out), "");
  pgm.stripDoubleQuotes("T \"", out);  // a title or label posted so reads back as "T"
  EXPECT_EQ(str(out), "T");
  KVTString bs("\\\\\\\\");
  pgm.removeTwinEscape(bs);
  EXPECT_EQ(str(bs), "\\\\");
  KVTString one_bs("\\");
  pgm.insertTwinEscape(one_bs);
  EXPECT_EQ(str(one_bs), "\\\\");
  EXPECT_EQ(str(KVTPgm::convertEmulatorLangId("ENU")), "EN_US");
  EXPECT_EQ(str(KVTPgm::convertEmulatorLangId("PT1")), "PT_PT.500");
  EXPECT_EQ(str(KVTPgm::convertEmulatorLangId("enu")), "EN_US");
  EXPECT_EQ(str(KVTPgm::convertEmulatorLangId("FRA")), "FR_FR");
}

}  // namespace
