// A converter that opens its iconv converter on first use.
#include "foundation/kvt_deferred_converter.h"

#include <cerrno>

#include "foundation/kvt_factory.h"
#include "foundation/kvt_string.h"

// Neither name may be null, because each is copied into a std::string. Nothing is looked up here,
// so an unknown code set goes unnoticed until open() runs.
KvtDeferredConverter::KvtDeferredConverter(const char* toCodeSet, const char* fromCodeSet)
    : Converter(toCodeSet, fromCodeSet), to(toCodeSet), from(fromCodeSet), opened(nullptr) {}

KvtDeferredConverter::~KvtDeferredConverter() { KVTFactory::deleteConverter(opened); }

Converter* KvtDeferredConverter::open() {
  // openFailed stops a retry after memory ran out, when opened stays null. A converter whose code
  // set failed to open is kept and returned, so its own Convert reports the error.
  if (opened == nullptr && openFailed == 0) {
    opened = KVTFactory::createConverter(to.c_str(), from.c_str());
    if (opened == nullptr) {
      openFailed = 1;  // out of memory
      openError = ENOMEM;
    } else {
      openFailed = opened->isOpenFailed();
      openError = opened->getOpenError();
    }
  }
  return opened;
}

int KvtDeferredConverter::Convert(char* in, int& inLen, char* out, int& outLen, int& rc) {
  if (Converter* c = open()) return c->Convert(in, inLen, out, outLen, rc);
  // Reached only when open() had no memory, so rc becomes ENOMEM and the lengths stay as they
  // were.
  rc = openError;
  return -1;
}

int KvtDeferredConverter::Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) {
  if (Converter* c = open()) return c->Convert(in, out, rc);
  rc = openError;
  return -1;
}

int KvtDeferredConverter::Convert(KVTString& in, KVTString& out, int& rc) {
  if (Converter* c = open()) return c->Convert(in, out, rc);
  rc = openError;
  return -1;
}

void KvtDeferredConverter::LogConversionErr(int where, int errorNumber) {
  // May open the converter just to log, and that can add a set-up failure of its own.
  if (Converter* c = open()) c->LogConversionErr(where, errorNumber);
}
