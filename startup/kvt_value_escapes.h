// The escape and quotation transforms of startup-file values, shared by the
// program elements and the startup-file model, and the character walk they
// need.
//
// Every transform works in place and compares whole characters: in DBCS mode
// (KvtPlatformString::setDBCSMode) a double-byte character whose trail byte is
// 0x5C or 0x22 is never taken for a backslash or a quotation mark. The quote,
// backslash and entity texts are passed in because the callers hold them
// converted to the job code page.
#ifndef KVT_STARTUP_KVT_VALUE_ESCAPES_H_
#define KVT_STARTUP_KVT_VALUE_ESCAPES_H_

#include "foundation/kvt_string.h"

// Every quote becomes the entity (quotes inside values are held as "&quot;").
void kvtChangeQuotes(KVTString& s, const KVTString& quote, const KVTString& entity);
// Every entity becomes the quote again.
void kvtChangeQuotesBack(KVTString& s, const KVTString& quote, const KVTString& entity);
// A backslash before every quote.
void kvtInsertEscape(KVTString& s, const KVTString& quote, const KVTString& backslash);
// For every quote that is not the first character, the one backslash character
// directly before it is removed.
void kvtRemoveEscape(KVTString& s, const KVTString& quote, const KVTString& backslash);
// Every backslash doubled.
void kvtInsertTwinEscape(KVTString& s, const KVTString& backslash);
// Every pair of backslashes made one; the scan goes on after the kept one, so
// three become two and four become two.
void kvtRemoveTwinEscape(KVTString& s, const KVTString& backslash);

// 1-based position of the first byte of the last character of s (0 when s is
// empty), stepping whole characters in DBCS mode.
unsigned kvtLastCharPos(const KVTString& s);
// How many whole characters equal to c end s.
unsigned kvtTrailingRun(const KVTString& s, const KVTString& c);
// 1 when the last character of s is exactly the text c.
int kvtEndsWithChar(const KVTString& s, const KVTString& c);
// Takes the first line off rest (up to its first LF, which goes too) and
// returns it without the LF.
KVTString kvtTakeLine(KVTString& rest);
// The text up to its first NUL byte. The string searches treat a NUL as the
// end of the text, so the parsers read a file's text only that far.
KVTString kvtTextBeforeNul(const KVTString& s);
// 1 when s holds a carriage return, a line feed or a NUL: such a value would
// split or cut a line of a file the terminals read.
int kvtHoldsLineBreakOrNul(const KVTString& s);


// Continuation. A program statement whose line ends in an odd run of backslashes runs
// on through the next line, unless that line is blank or begins a statement of its own
// (KVTStartupFile reads so): the last backslash is the mark, and the pairs before it
// are backslashes of the value, as the statement's escaped fields write them. (A java
// statement's lines run on at any trailing backslash; KVTJVM writes its own.)
//
// True when the text (its trailing blanks aside) ends in an odd run of backslashes: ending
// a RUN or MENUITEM line, it would take the next line of the file into the statement.
// The pages refuse such a value in a field written unescaped at the end of a line.
[[nodiscard]] bool kvtEndsInContinuation(const KVTString& value, const KVTString& backslash);
// The line without the backslashes (and the blanks before them) that end it.
KVTString kvtWithoutContinuation(const KVTString& line, const KVTString& backslash);
// A statement read with its continuation lines (lines kept with their line ends) as
// one line: each continuation mark and line end becomes one blank, and the blanks that
// indent the next line go. A mark on the last line (no line followed) goes too.
KVTString kvtJoinedContinuations(const KVTString& statement, const KVTString& backslash);
// The line as a statement writes it: one ending in a continuation mark gets one more
// backslash, so it ends in an escaped one and takes in no line after it.
KVTString kvtEndedWithoutContinuation(const KVTString& line, const KVTString& backslash);
// A statement whose last line ends in a continuation mark that joins nothing (the text
// ends there, or a blank line or a statement follows) means what it means without the
// mark: the text without it and the blanks before it, and ending in no other mark, so
// that no line written after it is taken in (a java statement's trailing backslashes
// all go; elsewhere a run of backslashes left odd gets one more, an escaped one).
// keptLength gets the length of the text's start that stays as it stood; the rest of
// the result is what takes the place of the mark.
// Whether a line of a startup file begins a statement of its own (its first word is a
// statement's keyword, or starts with the comment mark): such a line is never read as a
// continuation line of the statement before it.
[[nodiscard]] bool kvtBeginsStatement(const KVTString& line);
KVTString kvtWithoutDanglingMark(const KVTString& text, const KVTString& backslash, bool java,
                                 unsigned& keptLength);

#endif  // KVT_STARTUP_KVT_VALUE_ESCAPES_H_
