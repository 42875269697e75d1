#include "startup/kvt_java_options.h"

#include <gtest/gtest.h>

#include <string>

#include "startup/startup_test_support.h"

namespace {

using startuptest::str;

KVTJavaOptions parsed(const char* text) { return KVTJavaOptions(text, "R3M0", 0, nullptr); }

TEST(KVTJavaOptionsTest, TheDocumentedExampleBuildsAndParsesBack) {
  KVTJavaOptions o(nullptr, 1);
  o.setClasspath("/a/b.zip");
  o.setVerifyOption(kVerifyNo);
  o.setNoAsyncGC();
  o.setVerboseGC();
  o.setJavaStackSize("400", "K");
  o.setMaxHeapSize("32", "M");
  o.setProperties("x=1\ny=\"a b\"");
  EXPECT_EQ(str(o.getProperties()), "x=1\ny=&quot;a b&quot;");
  const std::string built = str(o.buildOptionsString());
  EXPECT_EQ(built,
            "-classpath /a/b.zip:${BOOTPATH}/java/classes.zip -noverify -noasyncgc -verbosegc -oss400k "
            "-mx32m  \"-Dx=1\" '-Dy=\"a b\"'");

  KVTJavaOptions back(startuptest::kvt(built), "R3M0", 1, nullptr);
  EXPECT_EQ(str(back.getClasspath()), "/a/b.zip");
  EXPECT_EQ(back.getVerifyOption(), kVerifyNo);
  EXPECT_EQ(back.isNoAsyncGC(), 1);
  EXPECT_EQ(back.isVerboseGC(), 1);
  EXPECT_EQ(back.isVerbose(), 0);
  EXPECT_EQ(str(back.getJavaStackSize()), "400k");
  EXPECT_EQ(str(back.getMaxHeapSize()), "32m");
  EXPECT_EQ(str(back.getProperties()), "x=1\ny=&quot;a b&quot;");
  EXPECT_EQ(str(back.getOtherOptions()), "");
  EXPECT_EQ(str(back.buildOptionsString()), built);
}

TEST(KVTJavaOptionsTest, ParsesOptionTexts) {
  struct Case {
    const char* text;
    const char* classpath;
    int verify;
    const char* heap;
    const char* properties;
    const char* other;
  } cases[] = {
      {"", "", 0, "", "", ""},
      {"-classpath", "", 0, "", "", "-classpath"},
      {"-classpath /x:DAVUREVODI:${BOOTPATH}/java/classes.zip", "/x", 0, "", "", ""},
      {"-classpath /x:${BOOTPATH}/java/classes.zip:DAVUREVODI", "/x", 0, "", "", ""},
      // Every marker goes, also one that taking another or the boot suffix joins.
      {"-classpath /x:DAVUREVODI:DAVUREVODI", "/x", 0, "", "", ""},
      {"-classpath /x:DAVUREVO:DAVUREVODIDI", "/x", 0, "", "", ""},
      {"-classpath /x:DAVUREVO:${BOOTPATH}/java/classes.zipDI", "/x", 0, "", "", ""},
      // Options the class does not model are kept, with their values.
      {"-cp /y -mx32m", "", 0, "32m", "", "-cp /y"},
      // A piece ends with its word: an option after it is not its value.
      {"-Da=1 -debug", "", 0, "", "a=1", "-debug"},
      // Quoted properties keep their blanks and a "-D" inside their value.
      {"\"-Dopts=-Dx -Dy\" -Dz=2", "", 0, "", "opts=-Dx -Dy\nz=2", ""},
      {"-noverify -verify", "", 1, "", "", ""},
      {"-verifyremote -noverify", "", 3, "", "", ""},
      // Every verify word goes, not only the first of each: the one written back
      // must not leave another to be taken on the next reading.
      {"-noverify -noverify -verify -verifyremote -noverify", "", 1, "", "", ""},
      {"-mx 1m", "", 0, "1m", "", ""},
      {"-mx10k", "", 0, "10k", "", ""},
      {"-mx 9k", "", 0, "", "", ""},
      {"-mx10240", "", 0, "10240", "", ""},
      {"-mx10239", "", 0, "", "", ""},
      {"-mxfoo", "", 0, "", "", "-mxfoo"},
      {"-mx3ip -mx32m -mx 9k", "", 0, "32m", "", ""},  // the last valid size counts
      {"-oss", "", 0, "", "", "-oss"},
      {"-Dfoo =x -D=x \"-Da b=c\"", "", 0, "", "foo", "=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    KVTJavaOptions o = parsed(c.text);
    EXPECT_EQ(str(o.getClasspath()), c.classpath);
    EXPECT_EQ(o.getVerifyOption(), c.verify);
    EXPECT_EQ(str(o.getMaxHeapSize()), c.heap);
    EXPECT_EQ(str(o.getProperties()), c.properties);
    EXPECT_EQ(str(o.getOtherOptions()), c.other);
    // Whatever was read, a rebuild reads back to the same text.
    const std::string once = str(o.buildOptionsString());
    KVTJavaOptions again = parsed(once.c_str());
    EXPECT_EQ(str(again.buildOptionsString()), once);
  }
}

TEST(KVTJavaOptionsTest, FlagsAndSizes) {
  KVTJavaOptions o = parsed("-verbosegc -ss 32k -oss 20000K");
  EXPECT_EQ(o.isVerboseGC(), 1);
  EXPECT_EQ(o.isVerbose(), 0);
  EXPECT_EQ(str(o.getCStackSize()), "32k");
  EXPECT_EQ(str(o.getJavaStackSize()), "20000K");  // a capital letter is no unit
  struct {
    const char* size;
    int valid;
  } cStack[] = {{"32k", 1}, {"128k", 1}, {"256k", 0}, {"1m", 0}, {"16k", 0},
                {"32768", 1}, {"131072", 1}, {"131073", 0}, {"", 0}, {"k", 0}};
  for (const auto& c : cStack) EXPECT_EQ(KVTJavaOptions::validateCStackSize(c.size), c.valid) << c.size;
}

TEST(KVTJavaOptionsTest, PageSizePairs) {
  KVTJavaOptions o(nullptr, 0);
  o.setMaxHeapSize("", "K");
  EXPECT_EQ(str(o.getMaxHeapSize()), "");
  o.setMaxHeapSize("64", "B");
  EXPECT_EQ(str(o.getMaxHeapSize()), "");
  o.setMaxHeapSize("64", "M");
  EXPECT_EQ(str(o.getMaxHeapSize()), "64m");
  o.setCStackSize("64", "K");
  KVTString number, unit("unchanged");
  o.getCStackSize(number, unit);
  EXPECT_EQ(str(number), "64");
  EXPECT_EQ(str(unit), "K");
  number = "x";
  unit = "unchanged";
  o.getJavaStackSize(number, unit);
  EXPECT_EQ(str(number), "");
  EXPECT_EQ(str(unit), "unchanged");
}

TEST(KVTJavaOptionsTest, Properties) {
  KVTJavaOptions o(nullptr, 0);
  o.setProperties("a=1\r\n\r\n-Db=2");
  EXPECT_EQ(str(o.getProperties()), "a=1\nb=2");
  o.setProperties("foo\n=x\na b=c\nq=\"it's\"\nz=it's");
  EXPECT_EQ(str(o.getProperties()), "foo\nz=it's");
  EXPECT_EQ(str(o.buildOptionsString()), "  \"-Dfoo\" \"-Dz=it's\"");
  // A property shown with the entity counts as holding a double quote.
  o.setProperties("q=&quot;it's&quot;");
  EXPECT_EQ(str(o.getProperties()), "");
  // A CR or NUL inside one property refuses that property only.
  o.setProperties("a=1\nb=x\ry\nd=4");
  EXPECT_EQ(str(o.getProperties()), "a=1\nd=4");
  o.setProperties(startuptest::kvt(std::string("a=1\nc=x\0y", 9)));
  EXPECT_EQ(str(o.getProperties()), "a=1");
}

TEST(KVTJavaOptionsTest, CopiesKeepTheFields) {
  KVTJavaOptions a = parsed("-classpath /x -verbose -Dk=v -foo");
  KVTJavaOptions b(nullptr, 0);
  b = a;
  EXPECT_EQ(str(b.buildOptionsString()), "-classpath /x -verbose  \"-Dk=v\" -foo");
  KVTJavaOptions prototype;
  prototype.setCodeToJobP(nullptr);
  EXPECT_EQ(prototype.setClasspath("  /p:/q "), 1);
  EXPECT_EQ(str(prototype.getClasspath()), "/p:/q");
  // The statement holds the path as one word: one with a blank is refused whole, never
  // cut at the blank.
  for (const char* refused : {"\"", "'", "/a\"b", "/a'", "/a\n/b", "/p /q", "/opt/My Apps/a.jar", "/a.jar:/b c.jar",
                              "/a\t/b"}) {
    EXPECT_EQ(prototype.setClasspath(refused), 0) << refused;
    EXPECT_EQ(str(prototype.getClasspath()), "") << refused;
  }
}

// A set read from a text and changed gives that text back with only the changed
// options rewritten: words no field shows, sizes it cannot hold, properties it
// refuses and the blanks between words stay as they stood.
TEST(KVTJavaOptionsTest, EditedTextRewritesOnlyTheChangedOptions) {
  using Change = void (*)(KVTJavaOptions&);
  const Change unchanged = [](KVTJavaOptions&) {};
  const Change heap64m = [](KVTJavaOptions& o) { o.setMaxHeapSize("64", "M"); };
  const Change verboseOn = [](KVTJavaOptions& o) { o.setVerbose(); };
  const Change verboseOff = [](KVTJavaOptions& o) { o.resetVerbose(); };
  const Change noVerify = [](KVTJavaOptions& o) { o.setVerifyOption(kVerifyNone); };
  const Change oneProperty = [](KVTJavaOptions& o) { o.setProperties("k=w"); };
  const Change noProperty = [](KVTJavaOptions& o) { o.setProperties(""); };
  const Change otherWords = [](KVTJavaOptions& o) { o.setOtherOptions("-Xc"); };
  struct Case {
    const char* text;
    Change change;
    const char* edited;
  } cases[] = {
      {"-mx96M", unchanged, "-mx96M"},
      {"-mx64m", unchanged, "-mx64m"},
      {"-classpath /x:DAVUREVODI  -Xfuture   -mx 32m '-Da b=c' -Dk=v -verbose -verbose -oss 20000K",
       unchanged, "-classpath /x:DAVUREVODI  -Xfuture   -mx 32m '-Da b=c' -Dk=v -verbose -verbose -oss 20000K"},
      // A changed option takes the place of its first word, every other word of it goes.
      {"-Xa  -mx96M   -Xb", heap64m, "-Xa  -mx64m   -Xb"},
      {"-mx 32m  -Xb -mx9k", heap64m, "-mx64m  -Xb"},
      {"-Xa   -verbose  -Xb -verbose", verboseOff, "-Xa  -Xb"},
      {"-verbose   -Xb", verboseOff, "-Xb"},
      {"-noverify -Xa -verify", noVerify, "-Xa"},
      {"-Dk=v  '-Da b=c' -Dx=1", oneProperty, "\"-Dk=w\"  '-Da b=c'"},
      {"-Dk=v -Xa", noProperty, "-Xa"},
      // The words no field shows change together, in the place of the first.
      {"-Xa -mx96M  -Xb", otherWords, "-Xc -mx96M"},
      {"-mx96M", otherWords, "-mx96M -Xc"},
      // A new option goes to the end.
      {"-Xa  -Xb", verboseOn, "-Xa  -Xb -verbose"},
      {"", verboseOn, "-verbose"},
      {"-verbose", verboseOn, "-verbose"},
      // Nothing can follow a quote left open: new options go before its word.
      {"-Xa  '-Dx y", unchanged, "-Xa  '-Dx y"},
      {"-Xa  '-Dx y", verboseOn, "-Xa -verbose  '-Dx y"},
      {"'-Dx y", verboseOn, "-verbose '-Dx y"},
      {"-Xa -mx96M", [](KVTJavaOptions& o) { o.setOtherOptions("-Xb 'c"); }, "-mx96M -Xb 'c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KVTJavaOptions o = parsed(c.text);
    c.change(o);
    EXPECT_EQ(str(o.editedOptionsString()), c.edited);
    KVTJavaOptions copy(o);
    EXPECT_EQ(str(copy.editedOptionsString()), c.edited);
  }
  // A set never read has no text to keep: its options, one blank apart.
  KVTJavaOptions fresh(nullptr, 0);
  fresh.setVerbose();
  fresh.setMaxHeapSize("64", "M");
  EXPECT_EQ(str(fresh.editedOptionsString()), "-verbose -mx64m");
}

TEST(KVTJavaOptionsTest, SettingPropertiesTellsOfARefusedLine) {
  KVTJavaOptions o(nullptr, 0);
  EXPECT_EQ(o.setProperties("a=1\r\n\r\nb=2"), 1);
  EXPECT_EQ(o.setProperties("a=1\n=x"), 0);
  EXPECT_EQ(str(o.getProperties()), "a=1");
  EXPECT_EQ(o.setProperties("a b=c"), 0);
}

}  // namespace
