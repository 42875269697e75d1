// KvtLangAvail holds the two fixed locale tables of the language pages (the 50
// locales a terminal offers, and the 28 of them with translated resources, which
// alone may be chosen for LC_MESSAGES) and fills page lists from them.
//
// A list entry's text points into the table itself. Its associated object is null
// or a KVTString holding the entry's option text (" VALUE=" name ">" name "--"
// description, the description already HTML-escaped); the page that reads the
// descriptions owns those strings, and a list of translated locales filled with a
// list of available ones shares them.
#ifndef KVT_PAGES_STARTUP_KVT_LANG_AVAIL_H_
#define KVT_PAGES_STARTUP_KVT_LANG_AVAIL_H_

#include "foundation/kvt_string_set.h"

class KvtLangAvail {
 public:
  KvtLangAvail() = delete;

  static const char* availableLocales[];     // ends with a null pointer
  static const char* transResourceLocales[];  // ends with a null pointer

  static void getAvailableLocales(KvtStringSet& out);
  static void getTransResourceLocales(KvtStringSet& out, KvtStringSet* described);
  // out becomes the table's names in order; with described, each name takes the
  // object of the entry of that name in described (looked up from where the last
  // one was found, wrapping, at most two passes).
  static void getLocalesList(const char** table, KvtStringSet& out, KvtStringSet* described);
  // The index of text in list, searched from cursor on and wrapping round; -1 when
  // it is not there. On success cursor moves past the entry found.
  static int findFrom(const KvtStringSet& list, const char* text, int length, int& cursor);
};

#endif  // KVT_PAGES_STARTUP_KVT_LANG_AVAIL_H_
