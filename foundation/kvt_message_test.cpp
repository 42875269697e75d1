/*
 * Checks a message's whole path: parameters are packed into a byte buffer, unpacked into ten
 * inserts by way of the generated tables, logged to the event log and the journal, then fetched
 * back as a first and second level text. The early tests need no open log; those built on the
 * MessageTextTest fixture open one in a private folder. Opening it replaces the texts in
 * kvtMessageTable, and the log stays open until the process ends, so the row checks on the
 * compiled-in texts must run before the first fixture test. The environment, the system log path
 * and the working directory are shared by the process, so tests that change them put them back.
 */
#include "foundation/kvt_message.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvt_message_services.h"
#include "foundation/kvt_message_table.h"
#include "foundation/kvt_message_test_log.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/registry/registry.h"
#include "tests/support/kvt_catalogue_words.h"
#include "tests/support/kvt_journal_socket.h"

namespace {

// Copies by length instead of stopping at a NUL, so NUL padding stays visible to the comparisons.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }
// Takes the packed bytes in use, not the capacity; the blanks behind them in the buffer are left
// out.
std::string parms(const KvtMessage& m) { return std::string(m.parms(), m.parmsLength()); }

TEST(ErrorCodeStruct, RecordsAnError) {
  error_code_struct e;
  // The 0x55 pattern shows a field that reset or set forgets: without the fill, a zero already in
  // memory could pass for one they wrote.
  std::memset(&e, 0x55, sizeof e);
  e.reset();
  EXPECT_EQ(e.bytesProvided, 1040);
  EXPECT_EQ(e.bytesAvailable, 0);
  EXPECT_FALSE(e.failed());
  e.set("KVT7501", "Error in NT registry entry a\\b.  RC=2");
  EXPECT_TRUE(e.failed());
  EXPECT_EQ(e.bytesAvailable, 271);
  // The id fills seven bytes and is compared by count, not read as a C string.
  EXPECT_EQ(std::string(e.messageId, 7), "KVT7501");
  EXPECT_EQ(e.reserved, '\0');
  EXPECT_STREQ(e.messageData, "Error in NT registry entry a\\b.  RC=2");
}

// Error number 0 counts as no message. Another number becomes a "CPE" id without a parameter
// buffer, while a message made from an id has one block of 512 bytes at once.
TEST(KvtMessage, Construction) {
  KvtMessage empty;
  EXPECT_EQ(empty.isEmpty(), 1);
  EXPECT_EQ(empty.parmsCapacity(), 0);
  KvtMessage zero(0);
  EXPECT_EQ(zero.isEmpty(), 1);
  KvtMessage errorNumber(13);
  EXPECT_EQ(str(errorNumber.getMsgId()), "CPE13");
  EXPECT_EQ(errorNumber.parmsLength(), 0);
  EXPECT_EQ(errorNumber.parms(), nullptr);
  KvtMessage id(KvtMessageId("KVT7005"));
  EXPECT_EQ(str(id.getMsgId()), "KVT7005");
  EXPECT_EQ(id.isEmpty(), 0);
  EXPECT_EQ(id.parmsCapacity(), 512);
  // Reads the full capacity although nothing is packed yet: the block is filled with blanks when
  // it is allocated.
  EXPECT_EQ(std::string(id.parms(), 512), std::string(512, ' '));
}

// The KvtPlatformString form of addParm pads with blanks or cuts to the width, and does the same
// to the caller's string. "abc" at width 5 leaves "abc  " in both places, at width 2 "ab", and at
// width 0 nothing.
TEST(KvtMessage, CharacterParametersAreJustified) {
  struct Case {
    const char* value;
    int width;
    std::string packed;
    std::string callerAfter;
  };
  const Case cases[] = {
      {"abc", 5, "abc  ", "abc  "},
      {"abc", 2, "ab", "ab"},
      {"abc", 0, "", ""},
  };
  for (const auto& c : cases) {
    KvtMessage m(KvtMessageId("KVT7001"));
    KvtPlatformString value(c.value);
    m.addParm(value, c.width);
    EXPECT_EQ(parms(m), c.packed) << c.value << "/" << c.width;
    EXPECT_EQ(value.str(), c.callerAfter) << c.value << "/" << c.width;
  }
  // An embedded NUL ends the value; NUL bytes fill the rest of the width.
  KvtMessage m(KvtMessageId("KVT7001"));
  // The explicit length keeps the two NUL bytes in the value. They decide the filler: at width 8,
  // "kvt" is followed by five NUL bytes, not by blanks. Job information is padded this way too.
  KvtPlatformString job(std::string("kvt\0\0", 5));
  m.addParm(job, 8);
  EXPECT_EQ(parms(m), std::string("kvt\0\0\0\0\0", 8));
  // The KVTString form leaves the caller's string alone.
  KVTString name("xy");
  m.addParm(name, 4);
  EXPECT_EQ(str(name), "xy");
  // The second parameter follows the first without a separator, so it starts at offset 8, the
  // width of the job field.
  EXPECT_EQ(parms(m).substr(8), "xy  ");
}

// addParm grows the buffer in blocks of 512 bytes: 600 bytes need two blocks, 1024, while 255 + 20
// + 20 + 10 = 305 bytes stay within the first.
TEST(KvtMessage, GrowthAndReplacement) {
  KvtMessage m;
  KvtPlatformString big("x");
  m.addParm(big, 600);
  EXPECT_EQ(m.parmsCapacity(), 1024);
  EXPECT_EQ(m.parmsLength(), 600);

  KvtMessage typical(KvtMessageId("KVT7010"));
  KvtPlatformString file("/tmp/f"), job("j"), user("u"), number("1");
  typical.addParm(file, 255);
  typical.addParm(job, 20);
  typical.addParm(user, 20);
  typical.addParm(number, 10);
  EXPECT_EQ(typical.parmsCapacity(), 512);
  EXPECT_EQ(typical.parmsLength(), 305);

  KvtMessage ints(KvtMessageId("KVT7033"));
  ints.addParm(7);
  // An integer is packed as four bytes, lowest first, so 7 is 07 00 00 00 and -2 is FE FF FF FF.
  EXPECT_EQ(parms(ints), std::string("\x07\0\0\0", 4));
  KvtMessage bare;
  bare.addParm(-2);
  EXPECT_EQ(parms(bare), std::string("\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(bare.parmsCapacity(), 512);  // one block

  KvtMessage replaced(KvtMessageId("KVT7001"));
  KvtPlatformString hundred("h");
  replaced.addParm(hundred, 100);
  char three[] = "abc";
  // setReplText discards what was packed before instead of appending: the 100 bytes give way to
  // three, and the larger buffer is kept.
  replaced.setReplText(three, 3);
  EXPECT_EQ(parms(replaced), "abc");
  EXPECT_EQ(replaced.parmsCapacity(), 512);
  KvtMessage small;
  char many[700];
  std::memset(many, 'z', sizeof many);
  small.setReplText(many, 700);
  EXPECT_EQ(small.parmsLength(), 700);
  // When the text does not fit, setReplText allocates one byte more than its length, 701 for 700,
  // and does not round up to a block as addParm does.
  EXPECT_EQ(small.parmsCapacity(), 701);
}

// --- Unpacking ---

struct Unpacked {
  int index;
  std::string id;
  std::string inserts[10];
};

// Runs unpackMessageParms on a private copy of the bytes and gathers the index, the possibly
// rewritten id and the ten inserts. Empty input is passed as a null pointer with length 0, so that
// case is covered as well.
Unpacked unpack(const char* id, const std::string& bytes) {
  Unpacked u;
  KVTString msgId(id);
  KVTString inserts[10];
  std::string copy = bytes;
  u.index = unpackMessageParms(msgId, copy.empty() ? nullptr : copy.data(),
                               static_cast<int>(copy.size()), inserts);
  EXPECT_EQ(copy, bytes);  // the caller's bytes are never written
  u.id = str(msgId);
  for (int i = 0; i < 10; ++i) u.inserts[i] = str(inserts[i]);
  return u;
}

// Job information as a message carries it: 20 + 255 + 10 = 285 bytes, NUL padding included. The
// fields must keep their full widths, because unpacking finds each one by the widths before it.
std::string jobInfoBytes() {
  KVTString job, user, number;
  EXPECT_EQ(getJobInfo(job, user, number), 0);
  return str(job) + str(user) + str(number);
}

TEST(MessageServices, UnpacksCatalogueIds) {
  // The path has 18 characters, so 255 - 18 blanks fill the File_name field and the job name
  // starts at byte 255. Unpacking drops the padding again, blanks here and NUL bytes in the job
  // fields.
  const std::string path = "/srv/data/file.kvt" + std::string(255 - 18, ' ');
  Unpacked u = unpack("KVT7001", path + jobInfoBytes());
  EXPECT_EQ(u.index, 0);
  EXPECT_EQ(u.inserts[0], "/srv/data/file.kvt");
  EXPECT_EQ(u.inserts[1], "unknown");
  EXPECT_EQ(u.inserts[3], std::to_string(getpid()));
  EXPECT_EQ(u.inserts[4], "");

  // The bytes end after the first field. Each described parameter without data gets its own name
  // in parentheses as insert, so a text never has a silent gap there.
  u = unpack("KVT7001", path);  // no job information
  EXPECT_EQ(u.inserts[1], "(Job_name)");
  EXPECT_EQ(u.inserts[2], "(User_name)");
  EXPECT_EQ(u.inserts[3], "(Job_number)");

  u = unpack("KVT9003", "");
  EXPECT_EQ(u.index, 56);
  for (const auto& i : u.inserts) EXPECT_EQ(i, "");

  // The bytes of KVT7999 become the first insert as they stand.
  u = unpack("KVT7999", "oops");
  EXPECT_EQ(u.index, 54);
  EXPECT_EQ(u.inserts[0], "oops");

  // FB FF FF FF, lowest byte first, is 0xFFFFFFFB, which as a signed 32-bit number is -5; the
  // insert is its decimal text.
  u = unpack("KVT7033", std::string("\xFB\xFF\xFF\xFF", 4));
  EXPECT_EQ(u.index, 31);
  EXPECT_EQ(u.inserts[0], "-5");
}

TEST(MessageServices, RewritesUnknownAndErrnoIds) {
  Unpacked u = unpack("CPE13", "");
  EXPECT_EQ(u.id, "KVT7501");
  EXPECT_EQ(u.index, 99);
  EXPECT_EQ(u.inserts[0], "rc=13");

  // The match is exact in case and form, and numbers may be absent from the catalogue, as 7029 is.
  // The insert keeps at most seven characters of the id, so "KVTX7001" is shown as "KVTX700". The
  // caller's bytes were laid out for another message, so they are dropped and fresh job
  // information fills the inserts after the id.
  for (const char* id : {"KVT9999", "KVTX7001", "kvt7001", "KVT7029", ""}) {
    u = unpack(id, "whatever");
    EXPECT_EQ(u.id, "KVT7505") << id;
    EXPECT_EQ(u.index, 103) << id;
    EXPECT_EQ(u.inserts[0], std::string(id).substr(0, 7)) << id;
    EXPECT_EQ(u.inserts[1], "unknown") << id;
    EXPECT_EQ(u.inserts[3], std::to_string(getpid())) << id;
  }
}

TEST(MessageServices, ParameterTableMatchesItsIndexes) {
  for (int i = 0; i < kKvtMessageCount; ++i) {
    // The position serves as index into both tables and as event id, so an entry out of place
    // would pair a message with another one's text or parameters.
    EXPECT_EQ(kvtMessageParmTable[i].catalogIndex, i);
    EXPECT_NE(kvtMessageParmTable[i].msgNumber, 7029);
  }
  EXPECT_STREQ(kvtMessageParmTable[0].parmText,
               " 1 File_name *CHAR 0255 2 Job_name *CHAR 020 3 User_name *CHAR 0255 "
               "4 Job_number *CHAR 10 ");
  EXPECT_EQ(kvtMessageParmTable[54].msgNumber, 7999);
  // A single blank is the description of a message without parameters.
  EXPECT_STREQ(kvtMessageParmTable[55].parmText, " ");
  EXPECT_STREQ(kvtMessageParmTable[100].parmText,
               " 1 File_name *CHAR 0255 2 Error_type *CHAR 030 3 Error_number *CHAR 010 ");
}

// Before any log is opened (which replaces the texts by the catalogue's).
TEST(MessageTable, RowsFollowTheCatalogue) {
  for (int i = 0; i < kKvtMessageCount; ++i) {
    EXPECT_EQ(kvtMessageTable[i].flags, VOR_LEVEL_FLAGS);
    EXPECT_EQ(kvtMessageTable[i].messageNumber, i);
    EXPECT_EQ(kvtMessageTable[i].category, 0);
    EXPECT_STREQ(kvtMessageTable[i].idText, "");
  }
  // These row numbers are held without an insert format.
  for (int reserved : {20, 28, 29, 31, 33}) EXPECT_STREQ(kvtMessageTable[reserved].insertFormat, "");
  // In a printf format "%%" gives one percent sign, so the inserts are joined by two of them: a,
  // b, c and d become "a%%b%%c%%d". The four "%s" match the four parameters of KVT7001.
  EXPECT_STREQ(kvtMessageTable[0].insertFormat, "%s%%%%%s%%%%%s%%%%%s");
  EXPECT_STREQ(kvtMessageTable[41].insertFormat, "%s");
  EXPECT_STREQ(kvtMessageTable[43].insertFormat, "");
  // Pairs of row and expected level. Level 6 marks page texts such as row 55, which the log levels
  // used here send nowhere.
  const std::pair<int, int> levels[] = {{0, 3}, {15, 4}, {48, 1}, {52, 2}, {55, 6}, {98, 6}, {99, 3}};
  for (const auto& [row, level] : levels) EXPECT_EQ(kvtMessageTable[row].level, level) << row;

  const std::string row0 = kvtMessageTable[0].text;
  // The compiled-in text is what a reader sees when the catalogue cannot be read, hence the
  // opening words about a failed retrieval before the id and the message proper.
  const std::string start =
      "Retrieval failed for the message: VOR_0_KVT_NO_TEMPLATE_MSG: {VOR_KVT_NO_TEMPLATE_MSG,0} "
      "KVT7001: Unable to access HTML file %1. ";
  EXPECT_EQ(row0.substr(0, start.size()), start);
  // The last seven bytes are "by %3." and one LF. Texts fetched through the log end in CR LF
  // instead.
  EXPECT_EQ(row0.substr(row0.size() - 7), "by %3.\n");
  EXPECT_STREQ(kvtMessageTable[55].text,
               "Retrieval failed for the message: VOR_55_KVT_DSKWM_TITLE_TEXTMSG: "
               "{VOR_KVT_DSKWM_TITLE_TEXTMSG,0} Standard Desktop Defaults\n");
  EXPECT_EQ(std::string(kvtMessageTable[54].text).find("KVT7999"), std::string::npos);
}

// Every text of the catalogue speaks of this system: no Windows advice, one blank
// between words, "a" before the product's name.
TEST(MessageTable, TextsSayNothingOfAnotherSystem) {
  for (int i = 0; i < kKvtMessageCount; ++i) {
    const std::string text = kvtMessageTable[i].text;
    // An empty result means that no fault was found; otherwise it names the fault, which the
    // failure output shows beside the row.
    EXPECT_EQ(kvt::test::catalogueWordFault(text), "") << i << ": " << text;
  }
}

// The check those texts pass finds each fault it looks for, and no fault in what
// this system's texts say.
TEST(MessageTable, WordCheckFindsEachFault) {
  // Each text is paired with the fault expected of it, empty for none. The later entries guard
  // against false alarms: a backslash in a list of characters is not a path, "an NFS" is correct,
  // and a path with forward slashes belongs to this system.
  const std::pair<const char*, const char*> cases[] = {
      {"Create groups with the Windows NT User Manager.", "names Windows NT"},
      {"not found in the message DLL file.", "names a DLL"},
      {"the catalogue kvtEN_US.dll is missing", "names a DLL"},
      {"in an Corvel Tessel Manager program.", "\"an Corvel\""},
      {"Try again.  If the file", "a double blank"},
      {"the default for {install path} is C:.", "a drive letter"},
      {"{install path}\\tessel\\davirizu\\locale", "a backslash path"},
      {"the marker file userbase\\ntr3migr.txt", "a backslash path"},
      {"in a Corvel Tessel Manager program. ", ""},
      {"cannot contain the following characters: \\ \" / : * ?", ""},
      {"Failure type: %2 ", ""},
      {"KVT7034: User %1 not found in /opt/tessel/tessel/davirizu/locale.", ""},
      {"Could not create an NFS account for %1.", ""},
  };
  for (const auto& [text, fault] : cases) EXPECT_EQ(kvt::test::catalogueWordFault(text), fault) << text;
}

// --- Texts through the log and the EN_US catalogue ---

class MessageTextTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running without a log. Each test gets a new
  // folder and registry file, while the log opened by the first one is reused.
  void SetUp() override { ASSERT_TRUE(kvtOpenTestLog(log_)); }
  // Returns to the previous working directory before the folder is removed, since the process
  // stands inside it during the test.
  void TearDown() override { kvtCloseTestLog(log_); }
  KvtTestLog log_;
};

// The angle brackets in the file name show where escaping happens: getMsg returns them unchanged,
// and processMessageText must be applied before the text goes into a page.
TEST_F(MessageTextTest, SplitsFirstAndSecondLevel) {
  KvtMessage m(KvtMessageId("KVT7001"));
  KVTString file("/x/<y>.htm");
  m.addParm(file, 255);
  m.addJobInfo();
  KVTString first, second;
  ASSERT_EQ(m.getMsg(first, second), 0);
  EXPECT_EQ(str(first), "Unable to access HTML file /x/<y>.htm. ");
  const std::string s = str(second);
  // Searching backwards from position 0 can match only at the start, so this tests how the second
  // level begins.
  EXPECT_EQ(s.rfind("The HTML file /x/<y>.htm could not be accessed", 0), 0u) << s;
  EXPECT_NE(s.find("Message resulted from unknown/" + std::to_string(getpid()) + " by "),
            std::string::npos)
      << s;
  processMessageText(first);
  EXPECT_EQ(str(first), "Unable to access HTML file /x/&lt;y&gt;.htm. ");
}

TEST_F(MessageTextTest, PageTextsAndRewrittenIds) {
  // Both strings start with a value of their own, so an empty second level proves that it was set
  // and not just left alone.
  KVTString first("unchanged"), second("unchanged");
  ASSERT_EQ(getMessage("KVT9003", nullptr, 0, first, second), 0);
  EXPECT_EQ(str(first), "5250 Defaults\r\n");  // the log ends every text with CR LF
  EXPECT_EQ(str(second), "");

  KvtMessage cpe(2);
  ASSERT_EQ(cpe.getMsg(first, second), 0);
  // getMsg writes the rewritten id back into the message, so the message reports KVT7501 from here
  // on. sendMsg does not do this.
  EXPECT_EQ(str(cpe.getMsgId()), "KVT7501");
  EXPECT_EQ(str(first), "A Corvel Tessel Manager internal program error occurred. ");
  EXPECT_NE(str(second).find("Error detail: rc=2."), std::string::npos);

  KvtMessage unknown(KvtMessageId("KVT1234"));
  ASSERT_EQ(unknown.getMsg(first, second), 0);
  EXPECT_EQ(str(unknown.getMsgId()), "KVT7505");
  EXPECT_EQ(str(first), "Message not found. ");
  EXPECT_NE(str(second).find("Message identifier KVT1234 was not found"), std::string::npos);
}

// Texts name this system's own things: the installation's group names (registry
// values) for the product groups, and the event log and journal where messages go.
TEST_F(MessageTextTest, TextsNameTheGroupsAndTheLogOfThisSystem) {
  // Written to the registry file of the fixture's private folder, so no real installation is
  // touched.
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "AdminGroup", "tessadm"), ntshim::kRegOk);
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "UserGroup", "tessusr"), ntshim::kRegOk);
  KvtMessage m(KvtMessageId("KVT7005"));
  // The name resembles a group name of the product. It must survive while KVTAdmin disappears,
  // which shows that the replacement reaches the catalogue's words and not the inserts.
  KVTString user("KVTUserX");  // an insert is left as it is
  m.addParm(user, 20);
  m.addJobInfo();
  // Sent to a system log, the text names the journal it went to.
  const std::string socketPath = log_.folder + "/log.sock";
  // The socket must be bound before the message is sent, or the journal write fails and the text
  // would say so.
  const int journal = kvt::test::bindJournalSocket(socketPath);
  ASSERT_GE(journal, 0);
  ntshim::setSystemLog(socketPath);
  EXPECT_EQ(m.sendMsg(), 0);
  ntshim::setSystemLog("/dev/log");
  // Closed before the text is fetched: the wording rests on what the earlier send recorded, not on
  // whether the journal can be reached now.
  close(journal);
  KVTString first, second;
  ASSERT_EQ(m.getMsg(first, second), 0);
  const std::string all = str(first) + str(second);
  EXPECT_NE(all.find("a member of tessadm or tessusr groups"), std::string::npos) << all;
  EXPECT_NE(all.find("KVTUserX"), std::string::npos) << all;
  EXPECT_EQ(all.find("KVTAdmin"), std::string::npos) << all;
  EXPECT_EQ(all.find("Windows NT"), std::string::npos) << all;
  EXPECT_NE(all.find("kvtevents"), std::string::npos) << all;
  EXPECT_NE(all.find("system journal"), std::string::npos) << all;
}

// A message's text says where it was written as it happened: to the event log and the
// journal, to one of them, to neither (a FIFO planted at the record file, no system
// log), or not at all when it was never sent. It never claims a write that failed.
TEST_F(MessageTextTest, TheTextSaysWhereTheMessageWasWritten) {
  const std::string socketPath = log_.folder + "/log.sock";
  const int journal = kvt::test::bindJournalSocket(socketPath);
  ASSERT_GE(journal, 0);
  const struct {
    bool send, fifo, systemLog;
    const char* says;
  } cases[] = {
      {false, false, true, "This message has not been written to the event log. Message resulted"},
      {true, false, false, "This message has been written to the event log (read it with kvtevents). Message"},
      {true, false, true, kWrittenSentence},
      {true, true, true,
       "This message could not be written to the event log; it has been written to the system journal."},
      {true, true, false, "This message could not be written to the event log or to the system journal."},
  };
  const std::string record = log_.folder + "/kvtcgi.evt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    // Clears what the previous case left. A FIFO would otherwise still block the record file in a
    // later case, and mkfifo fails when the path exists.
    unlink(record.c_str());
    if (c.fifo) {
      ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
    }
    // Nothing creates the second path, so sending to it fails and stands for a machine without a
    // system log.
    ntshim::setSystemLog(c.systemLog ? socketPath : log_.folder + "/no-system-log");
    KvtMessage m(KvtMessageId("KVT7001"));
    KVTString file("page.htm");
    m.addParm(file, 255);
    m.addJobInfo();
    if (c.send) {
      // The result is 0 even when neither destination took the message; what became of it shows in
      // the text alone.
      EXPECT_EQ(m.sendMsg(), 0);
    }
    KVTString first, second;
    ASSERT_EQ(m.getMsg(first, second), 0);
    const std::string text = str(second);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.fifo) {
      EXPECT_EQ(text.find("has been written to the event log"), std::string::npos) << text;
    }
  }
  ntshim::setSystemLog("/dev/log");
  close(journal);
}

// Every catalogued text that speaks of the event log does so in the one sentence that
// is replaced by what happened: none claims a write that failed.
TEST_F(MessageTextTest, NoCatalogueTextClaimsAFailedWrite) {
  // The event log failed and the journal did not take the message either. Had the journal taken
  // it, "has been written to the system journal" would rightly contain the phrase searched for
  // below.
  const VorLogDelivery failed = {ENXIO, 0};
  for (const KvtMessageParmDescr& entry : kvtMessageParmTable) {
    char id[16];
    std::snprintf(id, sizeof id, "KVT%04d", static_cast<int>(entry.msgNumber));
    KVTString msgId(id), first, second;
    // No parameters are given, so the inserts are placeholder names; just the wording around them
    // matters here.
    ASSERT_EQ(getMessage(msgId, nullptr, 0, first, second, &failed), 0) << id;
    const std::string text = str(first) + str(second);
    EXPECT_EQ(text.find("been written to the"), std::string::npos) << id << ": " << text;
  }
}

TEST_F(MessageTextTest, SendLogsToTheEventLog) {
  KvtMessage cpe(13);
  EXPECT_EQ(cpe.sendMsg(), 0);
  // The id is rewritten on a copy, because sendMessage takes it by value: the record gets event id
  // 99, the row of KVT7501, and the message still says CPE13.
  EXPECT_EQ(str(cpe.getMsgId()), "CPE13");  // sendMsg leaves the id alone
  KvtMessage unknown(KvtMessageId("KVT9999"));
  KvtPlatformString data("x");
  unknown.addParm(data, 5);
  EXPECT_EQ(unknown.sendMsg(), 0);
  KvtMessage pageText(KvtMessageId("KVT9003"));
  EXPECT_EQ(pageText.sendMsg(), 0);  // level 6: never logged

  std::vector<ntshim::EventRecord> records;
  // "kvtcgi" is the source name the test log was opened with. The record file lies in this test's
  // own folder, so exactly two records can be expected from three sends.
  ASSERT_EQ(ntshim::readEvents("kvtcgi", records), 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].eventId, 99u);
  EXPECT_EQ(records[0].type, ntshim::kEventError);
  // Unused inserts at the end are not recorded: of the ten, just "rc=13" is kept.
  ASSERT_EQ(records[0].inserts.size(), 1u);
  EXPECT_EQ(records[0].inserts[0], "rc=13");
  EXPECT_EQ(records[1].eventId, 103u);
  // The packed "x" is gone; the four inserts are the unknown id and the three job fields.
  ASSERT_EQ(records[1].inserts.size(), 4u);
  EXPECT_EQ(records[1].inserts[0], "KVT9999");
  EXPECT_EQ(records[1].inserts[1], "unknown");
  EXPECT_EQ(records[1].inserts[3], std::to_string(getpid()));
}

// The order matters: escaping after the line breaks were put in would turn each "<BR>" into
// visible text.
TEST(MessageServices, ProcessMessageTextEscapesThenBreaksLines) {
  KVTString text("a\r\nb & \"c\"\r\n<d>\ne");
  processMessageText(text);
  EXPECT_EQ(str(text), "a<BR>b &amp; &quot;c&quot;<BR>&lt;d&gt;\ne");
}

// A NUL byte has no place in HTML and would end the page's tag search where it
// stands: escaping drops it, so no inserted value can hide the tags behind it.
TEST(MessageServices, HtmlEscapeDropsNulBytes) {
  // The length is needed because the literal contains a NUL: seven characters, the NUL, "x" and
  // "<" make ten.
  EXPECT_EQ(str(kvtHtmlEscape(KVTString("1.2.3.4\0x<", 10))), "1.2.3.4x&lt;");
  EXPECT_EQ(str(kvtHtmlEscape(KVTString("\0\0", 2))), "");
}

TEST(MessageServices, HtmlEscapeReplacesEachSpecialByteWhereverItStands) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
      {"<a href='x'>b & c</a>", "&lt;a href=&#39;x&#39;&gt;b &amp; c&lt;/a&gt;"},
      {std::string("\0a\0\0b\0", 6), "ab"},
      {"x&", "x&amp;"},
  };
  for (const auto& c : cases) {
    // Starts with text in it to prove that the function appends and does not overwrite.
    std::string out = "kept ";
    kvtAppendHtmlEscaped(out, c.in.data(), c.in.size());
    EXPECT_EQ(out, std::string("kept ") + c.out) << c.in;
  }
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value clears the variable. The old value is copied first, because the pointer from
  // getenv may no longer be valid once the environment changes.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) saved_ = old;
    hadValue_ = old != nullptr;
    if (value == nullptr) unsetenv(name);
    else setenv(name, value, 1);
  }
  // Restores an empty variable as empty and an unset one as unset; hadValue_ tells the two apart,
  // which saved_ alone cannot.
  ~ScopedEnv() {
    if (hadValue_) setenv(name_, saved_.c_str(), 1);
    else unsetenv(name_);
  }
  // A copy would restore the variable a second time, possibly after a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a pointer, so the name must outlive the object; the callers pass string literals.
  const char* name_;
  std::string saved_;
  bool hadValue_ = false;
};

// A program serving a web request names who asked and from where, beside the account
// it runs as; any other program, its own account alone.
TEST_F(MessageTextTest, JobInfoNamesTheSignedOnAccountAndTheClient) {
  std::string programAccount;
  {
    // With both variables cleared the result is the program's account alone, the base for the
    // expected texts. The block ends their scope before the cases set them again.
    ScopedEnv user("REMOTE_USER", nullptr), address("REMOTE_ADDR", nullptr);
    programAccount = jobRequester();
  }
  const std::string own = " (program account " + programAccount + ")";
  const std::string longName(80, 'n');
  // A null member clears the variable and "" sets it empty; both count as absent. With an address
  // alone, "(no account)" stands in for the user. The 80 letters of longName are cut to 64, and
  // the address still follows whole.
  struct Case {
    const char* user;
    const char* address;
    std::string requester;
  } cases[] = {
      {nullptr, nullptr, programAccount},
      {"", "", programAccount},
      {"alice", "192.0.2.7", "alice at 192.0.2.7" + own},
      {"bob", "2001:db8::1:2:3:4", "bob at 2001:db8::1:2:3:4" + own},
      {"carol", nullptr, "carol" + own},
      {nullptr, "192.0.2.9", "(no account) at 192.0.2.9" + own},
      // Kept as the request carried it: the logs escape it as any insert.
      {"eve\x1b[2J\n", "192.0.2.7", "eve\x1b[2J\n at 192.0.2.7" + own},
      {longName.c_str(), "192.0.2.7", std::string(64, 'n') + " at 192.0.2.7" + own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requester);
    ScopedEnv user("REMOTE_USER", c.user), address("REMOTE_ADDR", c.address);
    EXPECT_EQ(jobRequester(), c.requester);
    KVTString job, userName, number;
    EXPECT_EQ(getJobInfo(job, userName, number), 0);
    // Reads up to the first NUL, which leaves out the padding to 255 bytes.
    EXPECT_EQ(std::string(static_cast<const char*>(userName)), c.requester);

    // The closing line of a message names them, whole.
    KvtMessage m(KvtMessageId("KVT7002"));
    KVTString field("KVT_TAG_KEY");
    m.addParm(field, 30);
    m.addJobInfo();
    KVTString first, second;
    ASSERT_EQ(m.getMsg(first, second), 0);
    // The full stop right behind the name proves that nothing was cut off and no padding reached
    // the text.
    EXPECT_NE(str(second).find(" by " + c.requester + "."), std::string::npos) << str(second);
  }
}

// Every message that closes with the job information unpacks it at the widths
// getJobInfo packs it with.
TEST(MessageServices, CatalogueTakesTheJobInformationAtItsWidths) {
  // Counts the comparisons, so the test cannot pass because the search matched no entry.
  int checked = 0;
  for (const KvtMessageParmDescr& entry : kvtMessageParmTable) {
    const std::string parms = entry.parmText;
    for (const auto& [name, width] : {std::pair<std::string, int>{"Job_name", kJobNameWidth},
                                      {"User_name", kJobUserWidth},
                                      {"Job_number", kJobNumberWidth}}) {
      // The blank before the name keeps it from matching the end of a longer one.
      const size_t at = parms.find(" " + name + " *CHAR ");
      if (at == std::string::npos) continue;
      ++checked;
      // The number starts behind one blank, the name and the seven characters of " *CHAR ", hence
      // name.size() + 8. atoi reads decimal despite leading zeros, so "020" is 20 and "0255" is
      // 255.
      EXPECT_EQ(std::atoi(parms.c_str() + at + name.size() + 8), width)
          << entry.msgNumber << ": " << parms;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(MessageServices, JobInfoAndProductId) {
  KVTString job, user, number;
  EXPECT_EQ(getJobInfo(job, user, number), 0);
  // "unknown" has seven characters, and 13 NUL bytes bring it to the 20 of kJobNameWidth.
  EXPECT_EQ(str(job), std::string("unknown") + std::string(13, '\0'));
  EXPECT_EQ(user.length(), static_cast<unsigned>(kJobUserWidth));
  EXPECT_EQ(number.length(), 10u);
  EXPECT_EQ(std::string(static_cast<const char*>(number)), std::to_string(getpid()));
  KVTString product;
  getProductId(product);
  EXPECT_EQ(str(product), "7710-K42, NT KVT R3.11");
}

}  // namespace
