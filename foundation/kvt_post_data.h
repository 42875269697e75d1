// The posted form of a request.
//
// CPOSTDataBase reads the form once (GetPOSTData): it sets the locale's character set
// (LC_CTYPE, the only category the pages use), and with it the
// DBCS mode, from the form's "KVT_TAG_LOCALE" field, splits the body into fields,
// decodes names and values alike ("+" is a blank, %XX an escaped byte) and
// keeps them as POSTentry elements in order of first appearance; a repeated name gets
// "," and the next value appended. Page code then asks for fields with ValueOf.
// CPOSTData is the reader of the CGI programs: the body comes from standard input.
//
// The parser never reads outside its input. A field without "=" is a name with an
// empty value, an empty field gives no entry, and a "%" not followed by two
// hexadecimal digits stays a literal "%". CONTENT_LENGTH is a decimal number of at
// most kMaxContentLength; anything else is refused (a non-zero result, which the page
// shows as KVT7004). A posted locale reaches setlocale only when it is one of the
// language table's locale strings.
//
// The POSTentry objects are heap elements that stay registered: the form object frees
// only its list nodes, KVTNoKeyElement::cleanUp the entries. The escape converter lives
// only during GetPOSTData; the value converter belongs to the page object.
#ifndef KVT_FOUNDATION_KVT_POST_DATA_H_
#define KVT_FOUNDATION_KVT_POST_DATA_H_

#include <cstdint>

#include "foundation/kvt_element.h"
#include "foundation/kvt_string.h"

class Converter;

class POSTentry : public KVTElement {
 public:
  POSTentry(const KVTString& name, const KVTString& value);
  POSTentry(const char* name, const char* value);
  ~POSTentry() override;

  // 1 when key equals the name as a NUL-terminated string (exact, case-sensitive).
  int keyMatched(const KVTString& key) const override;
  const KVTString& getKey() const override { return name; }

  KVTString name;
  KVTString value;
};

class CPOSTDataBase {
 public:
  static constexpr long kMaxContentLength = 1L << 20;

  CPOSTDataBase();
  ~CPOSTDataBase();  // frees the list nodes only

  CPOSTDataBase(const CPOSTDataBase&) = delete;
  CPOSTDataBase& operator=(const CPOSTDataBase&) = delete;

  // Fills raw with the request body; 0 on success, else an error code.
  virtual int ReadPOSTIn(KVTString& raw) = 0;
  // Supplies the converter applied to every decoded escape (null for none).
  virtual int SetConverter(Converter*& converter) = 0;

  int GetPOSTData();
  int PostDataReceived() const { return static_cast<int>(received); }
  KVTString ValueOf(const KVTString& name) const;
  int NumberOfEntries() const { return entries.numberOfElements(); }
  // Converts every value in place through c (results ignored); c is not owned.
  void ConvertValues(Converter* c);
  KVTString DumpNameValues() const;
  KVTString DumpRawData() const;
  void ConvertEscapeChars(KVTString& text);
  // The value of a hexadecimal digit of either case; -1 for any other character.
  [[nodiscard]] int ConvertHexToDecimal(char c) const;
  void Internationalize(KVTString& body);

  // The entries, in posting order (the preference set page appends to it).
  KVTElementList& getEntries() { return entries; }
  const KVTElementList& getEntries() const { return entries; }

 protected:
  KVTElementList entries;
  std::int32_t received;
  KVTString rawText;
  Converter* escapeConverter;
  Converter* valueConverter;
};

class CPOSTData : public CPOSTDataBase {
 public:
  CPOSTData() = default;
  ~CPOSTData() = default;

  // Reads CONTENT_LENGTH bytes (or up to end of file) from standard input; trailing
  // white space is stripped. A missing CONTENT_LENGTH means no body.
  int ReadPOSTIn(KVTString& raw) override;
  int SetConverter(Converter*& converter) override;
};

#endif  // KVT_FOUNDATION_KVT_POST_DATA_H_
