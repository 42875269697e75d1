/*
 * Fills the language pages' lists from two fixed tables that are only read here. Both public
 * fillers go through getLocalesList, which walks a table to its null end and, given a described
 * list, asks findFrom for each name's entry. The search position lives in that one call, so
 * nothing is kept between calls.
 */
#include "pages/startup/kvt_lang_avail.h"

#include <cstring>

#include "pages/startup/startpages_trace.h"

const char* KvtLangAvail::availableLocales[] = {
    "AR_AA", "BE_BY", "BG_BG", "CA_ES", "CS_CZ", "DA_DK", "DE_CH", "DE_DE", "EL_GR", "EN_GB",
    "EN_US", "ES_ES", "ES_LA", "ET_EE", "FI_FI", "FR_BE", "FR_CA", "FR_CH", "FR_FR", "HE_IL",
    "HR_HR", "HU_HU", "IS_IS", "IT_CH", "IT_IT", "JA_JP", "KO_KR", "LT_LT", "LV_LV", "MK_MK",
    "NL_BE", "NL_NL", "NO_NO", "PL_PL", "PT_BR", "PT_PT", "RO_RO", "RU_RU", "SH_SP", "SK_SK",
    "SL_SI", "SQ_AL", "SR_SP", "SV_SE", "TH_TH", "TR_TR", "UK_UA", "VI_VN", "ZH_CN", "ZH_TW",
    nullptr};

// Kept in the same order as availableLocales, so a lookup that resumes after the last hit has few
// entries to pass.
const char* KvtLangAvail::transResourceLocales[] = {
    "CS_CZ", "DA_DK", "DE_CH", "DE_DE", "EL_GR", "EN_US", "ES_ES", "FI_FI", "FR_BE", "FR_CA",
    "FR_CH", "FR_FR", "HU_HU", "IT_CH", "IT_IT", "JA_JP", "KO_KR", "NL_BE", "NL_NL", "NO_NO",
    "PL_PL", "PT_BR", "PT_PT", "RU_RU", "SV_SE", "TR_TR", "ZH_CN", "ZH_TW", nullptr};

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitKvtLangAvail, number);
}

}  // namespace

void KvtLangAvail::getAvailableLocales(KvtStringSet& out) {
  KVT_TRACE_FUNCTION(fn(0));
  getLocalesList(availableLocales, out, nullptr);
}

void KvtLangAvail::getTransResourceLocales(KvtStringSet& out, KvtStringSet* described) {
  KVT_TRACE_FUNCTION(fn(1));
  getLocalesList(transResourceLocales, out, described);
}

// An empty list returns before the modulo, which would otherwise divide by zero. With 3 entries
// and cursor 2, the order tried is 2, 0, 1.
int KvtLangAvail::findFrom(const KvtStringSet& list, const char* text, int length, int& cursor) {
  const int n = list.numberOfElements();
  if (n == 0) return -1;
  if (cursor < 0 || cursor >= n) cursor = 0;
  for (int k = 0; k < n; ++k) {
    const int index = (cursor + k) % n;
    KvtStringSet::Cursor c(list);
    c.setToFirst();
    for (int i = 0; i < index; ++i) c.setToNext();
    const char* entry = c.text();
    if (static_cast<int>(std::strlen(entry)) == length && std::memcmp(entry, text, length) == 0) {
      cursor = (index + 1) % n;
      return index;
    }
  }
  return -1;
}

// out is emptied before described is read, so they must be different lists or the objects would be
// lost.
void KvtLangAvail::getLocalesList(const char** table, KvtStringSet& out, KvtStringSet* described) {
  KVT_TRACE_FUNCTION(fn(2));
  out.removeAll();
  int cursor = 0;
  for (const char** name = table; *name != nullptr; ++name) {
    const void* object = nullptr;
    if (described != nullptr) {
      int index = findFrom(*described, *name, static_cast<int>(std::strlen(*name)), cursor);
      if (index >= 0) {
        KvtStringSet::Cursor c(*described);
        c.setToFirst();
        for (int i = 0; i < index; ++i) c.setToNext();
        // Stays null when described lacks the name; the name is still added.
        object = c.object();
      }
    }
    out.addString(*name, object, -1);
  }
}
