// KVTFactory: the one place where file objects, their implementation objects and
// code-page converters are made and destroyed.
//
// A class of static functions with no state. Whoever asks for an object owns it and
// returns it to the matching delete function, which also nulls the caller's pointer
// (a null pointer is ignored). The create functions return null when memory runs out.
// The file functions live in kvt_factory.cpp, the converter functions beside the
// converters.
#pragma once

class Converter;
class KVTString;
class KvtFile;
class KvtFileImpl;

class KVTFactory {
 public:
  // Converters (defined beside them). A converter for unknown code-set names is still
  // made; it fails every conversion.
  static Converter* createConverter(const char* toCodeSet, const char* fromCodeSet);
  static void deleteConverter(Converter*& converter);

  // The implementation object behind every file object.
  static KvtFileImpl* createFileImpl(KVTString& path);
  static void deleteFileImpl(KvtFileImpl*& impl);

  // File objects. The path is copied (the caller's string never changes) and converted
  // through pathConverter when one is given. The named functions document the file's
  // role: code-page files (simple, terminal preference) or UCS-2 files (the others).
  static KvtFile* createSimpleFile(const KVTString& path, const Converter* pathConverter);
  static KvtFile* createTermPrefFile(const KVTString& path, const Converter* pathConverter);
  static KvtFile* createUcs2File(const KVTString& path, const Converter* pathConverter);
  static KvtFile* createHtmlTemplateFile(const KVTString& path, const Converter* pathConverter);
  static KvtFile* createStartupFile(const KVTString& path, const Converter* pathConverter);
  static KvtFile* createApplPrefFile(const KVTString& path, const Converter* pathConverter);
  static KvtFile* createEnvVarFile(const KVTString& path, const Converter* pathConverter);
  static void deleteKvtFile(KvtFile*& file);

 private:
  KVTFactory() = delete;
};
