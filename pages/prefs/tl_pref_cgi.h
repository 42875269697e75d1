// TLPrefCGI is the common base of the two preference pages of the client
// applications (TLPrefGetCGI shows, TLPrefSetCGI saves). It adds to the
// framework's common page:
//  - processFormInput: the posted form and every hidden field the preference
//    pages need, scope and update object included, ending with the framework's
//    access check of the edited object (read on the get page, write on the set
//    page), so the object's name has passed the name rules before setFiles
//    makes a path of it;
//  - setFiles: the paths of the four layered "pref" files of the page's client
//    (control always, system only for an administrator, group only at scope
//    GROUP, user only at scope USER; the others stay empty and are not used);
//  - the resource-name parts from which the emulator pages build the names of
//    their file-path preferences (client + "*" + "ColorMapPath" and so on).
// The page object lives on the stack of the program's main for one request.
#ifndef KVT_PAGES_PREFS_TL_PREF_CGI_H_
#define KVT_PAGES_PREFS_TL_PREF_CGI_H_

#include <string_view>
#include <vector>

#include "foundation/kvt_ucs2_file_converters.h"
#include "pages/framework/tl_common_cgi.h"
#include "pages/prefs/resource_group.h"

class TLPrefCGI : public TLCommonCGI {
 public:
  TLPrefCGI();
  ~TLPrefCGI() override;

  void processFormInput() override;
  // Sets the four paths, then calls the virtual setHtmlTemplate.
  void setFiles();
  void setControlFile();
  void setSystemFile();
  void setGroupFile();
  void setUserFile();
  // The resource name of a template tag: the tag without "KVT_SUB_".
  KVTString getResourceName(KVTString& tag);
  // The five name parts through the code-to-job converter, once per request.
  void convertPrefStrings();

  // The client's folder in every path ("TL5250", "TL3270", "DSKwm", "NAV"), or
  // null for a client type of another page.
  static const char* clientDirectory(const KVTString& clientType);
  // 1 for the two emulators, whose pages carry the file-selection lists.
  int isEmulator() const { return clientType == "TL5250" || clientType == "TL3270" ? 1 : 0; }
  // The client word of the emulator pages' resource names.
  const char* emulatorWord() const { return clientType == "TL5250" ? "TL5250" : "TL3270"; }

  // The file-selection lists (tl_pref_lists.cpp): what the view offers is what the
  // save takes. The four lists of an emulator page and the stored values they show,
  // each list by its field's name (fieldsOf).
  struct FileLists {
    KVTElementList key, color, defaultColor, playback;
    KVTString keyValue, colorValue, defaultColorValue, playbackValue;
    // The list offered in the field named field ("ZZZ_COLORMAPPATH"), null for another.
    const KVTElementList* offeredIn(std::string_view field) const;
  };
  void fileLists(const ResourceGroup& group, FileLists& lists);
  void setDirPathPrefix(KVTString& prefix);
  void setColorMapFileLists(const KVTString& prefix, const ResourceGroup& group,
                            KVTString& defaultValue, KVTString& colorValue,
                            KVTElementList* defaultList, KVTElementList* colorList);
  void setKeyMapFileList(const KVTString& prefix, const ResourceGroup& group,
                         KVTString& keyValue, KVTElementList* keyList);
  void setPlaybackFileList(const KVTString& prefix, const ResourceGroup& group,
                           KVTString& playbackValue, KVTElementList* playbackList);
  // Appends the folder's entries matching the pattern.
  void queryFiles(const KVTString& directory, const KVTString& pattern, KVTElementList* list);
  // Marks (or appends) the existing files that a stored value names. An item is
  // taken only when it lies below the exact terminal-side users prefix, names a
  // user folder and holds no ".." step; anything else is skipped.
  void addCurrentValue(const KVTString& value, KVTElementList* list);


  // The layer whose values the page's scope shows and edits: user at USER,
  // group at GROUP, system at every other scope.
  PrefLayer scopeLayer() const;
  // The value of name at the page's scope.
  KVTString scopeValue(const ResourceGroup& group, const KVTString& name) const;
  KVTString scopeValue(const Resource& resource) const;

  // End the request with the error page of a failed read or rewrite of the
  // preference files (a ResourceGroup result code and the file layer's code). A
  // file whose text cannot be converted is TLCommonCGI::refuseConversion's.
  [[noreturn]] void refusePrefFiles(int result, int rc);

  // The converters of the UCS-2 "pref" files: the model keeps text in the page's
  // code page, so a character the code page lacks is read as its numeric reference
  // (which the page shows as the character) and a posted reference to one is
  // written as the character (kvt_ucs2_file_converters.h).
  Converter* fileReadConverter() { return ucs2Files.reader(targetToUcs2, ucs2ToTarget); }
  Converter* fileWriteConverter() { return ucs2Files.writer(targetToUcs2, ucs2ToTarget); }

  // The files the page reads, whose fingerprint its form carries (tl_mgr_cgi.h).
  std::vector<KVTString> shownFiles() const { return {controlFile, systemFile, groupFile, userFile}; }

  KVTString controlFile;
  KVTString systemFile;
  KVTString groupFile;
  KVTString userFile;
  KVTString colorMapPathName;
  KVTString defaultColorMapPathName;
  KVTString keymapName;
  KVTString pathName;
  KVTString playBackPathName;

 protected:
  // 1 on the set page: the access check is for writing the edited object.
  int writesObject = 0;

 private:
  KvtUcs2FileConverters ucs2Files;
};

#endif  // KVT_PAGES_PREFS_TL_PREF_CGI_H_
