// The terminals' language line of configs/defaults.kvt, set by the run (migration_run.h).
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "foundation/kvt_lang.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_string.h"
#include "migration/held_file.h"
#include "migration/migration_plan.h"
#include "migration/migration_run.h"
#include "migration/migration_trace.h"
#include "migration/old_text.h"
#include "migration/write_record.h"

namespace migration_run {


// Sets the terminals' language line of configs/defaults.kvt, read and written through
// the folder without following a link.
void rewriteLocaleLine(const std::string& configs, int& result) {
  error_code_struct status{};
  status.bytesProvided = 1040;
  KVTString id = getLangIdFromPlatform("*SYSVAL", status, "");
  int rc = 0;
  const std::string language = static_cast<char*>(KVTLang::getTLNLVFromServer(id, rc));
  const std::string path = configs + "/defaults.kvt";
  HeldFile held = holdSource(path.c_str());
  if (!held.valid()) {
    if (!held.refused) reportWriteFailure(path, path, ENOENT);
    result = -1;
    return;
  }
  struct stat st {};
  if (::fstat(held.file.get(), &st) != 0) {
    reportWriteFailure(path, path, errno);
    result = -1;
    return;
  }
  if (st.st_nlink > 1) {
    reportLeftAlone(path, EMLINK);
    return;
  }
  namespace record = migration_record;
  // A file the runs did not write (nor the product ship) is kept as it stands, unread.
  if (!record::mayReplace(path, held.file.get())) {
    record::reportKept(path);
    return;
  }
  if (tooLargeToConvert(held.file.get())) {
    reportNamed(path, std::string("could not be converted: ") + kTooLargeToConvert);
    result = -1;
    return;
  }
  std::string text;
  if (!readAll(held.file.get(), text)) {
    reportWriteFailure(path, path, errno);
    result = -1;
    return;
  }
  // Read as the conversion steps read their files: one that is no text of the old
  // code page in lines is named with where and what, and left.
  if (const old_text::Fault fault = old_text::firstFault(text, old_text::Form::kLines)) {
    reportNamed(path, std::string("could not be converted: ") + old_text::reasonOf(fault));
    result = -1;
    return;
  }
  std::string out;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    std::string line = text.substr(begin, end - begin);
    // The line keeps its own end (CR LF in a file saved on Windows).
    if (line.compare(0, 24, "set unit-initial-locale=") == 0)
      line = "set unit-initial-locale=\"" + language + "\"" + (line.back() == '\r' ? "\r" : "");
    out += line;
    if (ended) out += '\n';
    begin = end + 1;
  }
  if (out == text) return;  // nothing to change: nothing is written
  const record::Digest digest = record::digestOf(out);
  const off_t size = static_cast<off_t>(out.size());
  const record::Verdict verdict = record::verdictFor(path, held.file.get(), digest, size);
  if (verdict == record::Verdict::kSame) return;
  if (verdict == record::Verdict::kKeep) {
    record::reportKept(path);
    return;
  }
  int failed = record::willWrite(path, digest, size) ? 0 : (errno != 0 ? errno : EIO);
  if (failed == 0) failed = replaceEntry(held.folder.get(), held.name, held.file.get(), out);
  if (failed != 0) {
    reportWriteFailure(path, path, failed);
    result = -1;
  } else {
    record::reportReplaced(path, verdict);
  }
}
}  // namespace migration_run
