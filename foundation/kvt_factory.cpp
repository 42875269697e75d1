// KVTFactory: the file part (the converter part lives beside the converters).
#include "foundation/kvt_factory.h"

#include <new>

#include "foundation/kvt_file.h"
#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_trace.h"

namespace {

// Shared by the functions that create file objects. Running out of memory, in the object itself or
// in what its constructor allocates, becomes a null result; other exceptions pass through to the
// caller.
template <class Kind>
KvtFile* make(const KVTString& path, const Converter* pathConverter) {
  try {
    // The path converter's Convert is not const; the factory's callers hand theirs
    // over as const because the factory only converts the path with it.
    return new Kind(path, const_cast<Converter*>(pathConverter));
  } catch (const std::bad_alloc&) {
    // When a constructor throws, the language has already released the object's storage, so there
    // is nothing to delete here.
    return nullptr;
  }
}

}  // namespace

KvtFileImpl* KVTFactory::createFileImpl(KVTString& path) {
  KVT_TRACE_FUNCTION(0x4A02);
  return new KvtPlatFileImpl(path);
}

void KVTFactory::deleteFileImpl(KvtFileImpl*& impl) {
  KVT_TRACE_FUNCTION(0x4A03);
  // delete ignores null, so once the pointer is reset a second call with it does nothing.
  delete impl;
  impl = nullptr;
}

KvtFile* KVTFactory::createHtmlTemplateFile(const KVTString& path, const Converter* pathConverter) {
  KVT_TRACE_FUNCTION(0x4A04);
  // The caller sees only a KvtFile*, so this template argument alone settles the kind of file, and
  // a wrong one would still compile.
  return make<KvtUcs2File>(path, pathConverter);
}

KvtFile* KVTFactory::createStartupFile(const KVTString& path, const Converter* pathConverter) {
  KVT_TRACE_FUNCTION(0x4A05);
  return make<KvtUcs2File>(path, pathConverter);
}

KvtFile* KVTFactory::createApplPrefFile(const KVTString& path, const Converter* pathConverter) {
  KVT_TRACE_FUNCTION(0x4A06);
  return make<KvtUcs2File>(path, pathConverter);
}

KvtFile* KVTFactory::createEnvVarFile(const KVTString& path, const Converter* pathConverter) {
  KVT_TRACE_FUNCTION(0x4A07);
  return make<KvtUcs2File>(path, pathConverter);
}

KvtFile* KVTFactory::createTermPrefFile(const KVTString& path, const Converter* pathConverter) {
  KVT_TRACE_FUNCTION(0x4A08);
  // Uses a different kind from createApplPrefFile despite the similar name, so the two cannot
  // stand in for each other.
  return make<KvtSimpleFile>(path, pathConverter);
}

void KVTFactory::deleteKvtFile(KvtFile*& file) {
  KVT_TRACE_FUNCTION(0x4A09);
  // Takes a file from whichever create function made it; the caller need not remember the kind.
  delete file;
  file = nullptr;
}

KvtFile* KVTFactory::createSimpleFile(const KVTString& path, const Converter* pathConverter) {
  KVT_TRACE_FUNCTION(0x4A0A);
  return make<KvtSimpleFile>(path, pathConverter);
}

KvtFile* KVTFactory::createUcs2File(const KVTString& path, const Converter* pathConverter) {
  KVT_TRACE_FUNCTION(0x4A0B);
  return make<KvtUcs2File>(path, pathConverter);
}
