// BookmarkConverter: turns the text of the previous release's browser hotlist (a small
// HTML page with a title, a heading and one anchor per bookmark) into the text of the
// terminal browser's bookmark file ("<!DOCTYPE WEBNAV-Bookmark-file-1>").
//
// It works on text only and cannot fail. It keeps a copy of the hotlist; the literal
// converter belongs to the caller (null = no conversion).
#pragma once

#include "foundation/kvt_string.h"

class Converter;

class BookmarkConverter {
 public:
  BookmarkConverter(const KVTString& hotlist, Converter* literalConverter);
  ~BookmarkConverter();
  BookmarkConverter(const BookmarkConverter&) = delete;
  BookmarkConverter& operator=(const BookmarkConverter&) = delete;
  void buildBookmarkFile(KVTString& out);

  // The text between the next open marker from position and the close marker after
  // it; position is left just after the open marker (0 when there is none).
  static KVTString textBetween(const KVTString& text, unsigned& position, const KVTString& open,
                               const KVTString& close);

 private:
  void appendBookmarkEntries(KVTString& out);
  void setupLiterals();

  KVTString sourceText;
  Converter* literalConverter;
  KVTString titleOpen, titleClose, headingOpen, headingClose, anchorOpen, anchorClose;
  KVTString doctypeLine, commentLine1, commentLine2, commentLine3, paragraphTag, quoteMark,
      defaultTitle;
};
