#include "migration/bookmark_converter.h"

#include <cstring>

#include "foundation/kvt_converter.h"
#include "migration/migration_trace.h"

namespace {
const char* const kDate = "\"869583480\"";

bool emptyText(const KVTString& s) { return std::strlen(static_cast<char*>(s)) == 0; }
}  // namespace

BookmarkConverter::BookmarkConverter(const KVTString& hotlist, Converter* converter)
    : sourceText(hotlist), literalConverter(converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitBookmarkConverter, 0x00));
  setupLiterals();
}

BookmarkConverter::~BookmarkConverter() {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitBookmarkConverter, 0x01));
}

void BookmarkConverter::setupLiterals() {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitBookmarkConverter, 0x05));
  quoteMark = "\"";
  defaultTitle = "Bookmarks";
  titleOpen = "<title>";
  titleClose = "</title>";
  headingOpen = "<h1>";
  headingClose = "</h1>";
  anchorOpen = "<a href=";
  anchorClose = "</a>";
  doctypeLine = "<!DOCTYPE WEBNAV-Bookmark-file-1>";
  commentLine1 = "<!-- This is an automatically generated file.";
  commentLine2 = "It will be read and overwritten.";
  commentLine3 = "Do Not Edit! -->";
  paragraphTag = "<p>";
  if (literalConverter == nullptr) return;
  for (KVTString* s : {&quoteMark, &defaultTitle, &titleOpen, &titleClose, &headingOpen,
                       &headingClose, &anchorOpen, &anchorClose, &doctypeLine, &commentLine1,
                       &commentLine2, &commentLine3, &paragraphTag}) {
    int rc = 0;
    KVTString in(*s);
    literalConverter->Convert(in, *s, rc);
  }
}

KVTString BookmarkConverter::textBetween(const KVTString& text, unsigned& position,
                                         const KVTString& open, const KVTString& close) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitBookmarkConverter, 0x04));
  position = text.indexOf(open, position == 0 ? 1 : position);
  if (position > 0) position += open.length();
  unsigned end = position > 0 ? text.indexOf(close, position) : 0;
  if (position > 0 && end > 0) return text.subString(position, end - position);
  return KVTString();
}

void BookmarkConverter::buildBookmarkFile(KVTString& out) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitBookmarkConverter, 0x02));
  out = doctypeLine + "\n" + commentLine1 + "\n" + commentLine2 + "\n" + commentLine3 + "\n";
  unsigned position = 0;
  KVTString title = textBetween(sourceText, position, titleOpen, titleClose);
  if (emptyText(title)) title = defaultTitle;
  out += "<TITLE>" + title + "</TITLE>\n";
  position = 0;
  KVTString heading = textBetween(sourceText, position, headingOpen, headingClose);
  if (emptyText(heading)) heading = defaultTitle;
  out += "<H1>" + heading + "</H1>\n\n";
  out += "<DL>" + paragraphTag + "\n";
  appendBookmarkEntries(out);
  out += "</DL>" + paragraphTag + "\n";
}

void BookmarkConverter::appendBookmarkEntries(KVTString& out) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitBookmarkConverter, 0x03));
  unsigned position = 0;
  KVTString url = textBetween(sourceText, position, anchorOpen, ">");
  while (position != 0) {
    if (url.length() > 0) {
      KVTString name = textBetween(sourceText, position, ">", anchorClose);
      if (name.length() == 0) name = url;
      // Appended piece by piece, not joined first: a hotlist may hold thousands of entries.
      for (const KvtTextArg piece : {KvtTextArg("    <DT><A HREF="), KvtTextArg(url),
                                     KvtTextArg(" ADD_DATE="), KvtTextArg(kDate),
                                     KvtTextArg(" LAST_VISIT="), KvtTextArg(kDate),
                                     KvtTextArg(" LAST_MODIFIED="), KvtTextArg(kDate),
                                     KvtTextArg(">"), KvtTextArg(name), KvtTextArg("</A>\n")}) {
        out.insert(piece, out.length());
      }
      // The name search leaves the position after its ">"; a missing "</a>" leaves it
      // there too, and the next anchor is sought from that point on.
    }
    if (position == 0) break;
    url = textBetween(sourceText, position, anchorOpen, ">");
  }
}
