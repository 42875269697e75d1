// KvtFileImpl: reads, writes and queries on the two descriptors (see kvt_file_impl.h).
#include "foundation/kvt_file_impl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "foundation/kvt_trace.h"
#include "ntshim/reading/descriptor_read.h"

KvtFileImpl::RetryPolicy& KvtFileImpl::retryPolicy() {
  static RetryPolicy policy;
  return policy;
}

KvtFileImpl::KvtFileImpl(KVTString& path) : fileName(path) { KVT_TRACE_FUNCTION(0x1A00); }

KvtFileImpl::~KvtFileImpl() { KVT_TRACE_FUNCTION(0x1A01); }

namespace {

struct SystemFailure {
  int fileError = 0;
  int systemError = 0;
  std::string place;  // where the door refused, or where its walk failed
};
thread_local SystemFailure lastFailure;

int fileErrorOf(int err, KvtFileImpl::Op op) {
  using Op = KvtFileImpl::Op;
  switch (err) {
    case 0: return kFileErrOther;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kFileErrNoFile;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return kFileErrAccess;
    case EBUSY:
    case ETXTBSY: return kFileErrInUse;
    case EMFILE:
    case ENFILE: return kFileErrTooManyOpen;
    case EINVAL: return kFileErrInvalid;
    case EBADF: return kFileErrBadHandle;
    case EXDEV: return kFileErrCrossDevice;
    case ENOSPC:
    case EDQUOT: return op == Op::kWrite ? kFileErrDiskFull : kFileErrAccess;
    default: return kFileErrOther;
  }
}

}  // namespace

int KvtFileImpl::errorNumber(int err, Op op) { return noteFailure(fileErrorOf(err, op), err); }

int KvtFileImpl::noteFailure(int fileError, int err) {
  lastFailure = {fileError, err, std::string()};
  return fileError;
}

int KvtFileImpl::walkFailure(const tree_access::Refusal& refusal, Op op) {
  if (!tree_access::isRefused(refusal.error)) {
    // A folder on the way that went missing or could not be opened (a folder swapped
    // meanwhile, say): the message names where, not only what the system said.
    const int fileError = errorNumber(refusal.error, op);
    lastFailure.place = refusal.at;
    return fileError;
  }
  lastFailure = {kFileErrRefused, refusal.error, refusal.at};
  return kFileErrRefused;
}

std::string KvtFileImpl::failedPlaceOf(int fileError) {
  if (fileError == 0 || fileError == kFileErrRefused || lastFailure.fileError != fileError) return std::string();
  return lastFailure.place;
}

std::string KvtFileImpl::refusedPlaceOf(int fileError, int* what) {
  if (fileError != kFileErrRefused || lastFailure.fileError != fileError) return std::string();
  if (what != nullptr) *what = lastFailure.systemError;
  return lastFailure.place;
}

int KvtFileImpl::statStored(struct stat& st) {
  const KVTString path = osPath(fileName);
  walkRefusal = tree_access::Refusal{};
  const int err = tree_access::statEntry(std::string(static_cast<const char*>(path), path.length()),
                                         st, walkRefusal);
  if (err == 0 && (S_ISLNK(st.st_mode) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))) {
    // Something that is neither a file nor a folder stands at the path itself.
    walkRefusal = {S_ISLNK(st.st_mode) ? ELOOP : ENXIO, std::string(static_cast<const char*>(path))};
    return walkRefusal.error;
  }
  if (err != 0 && walkRefusal.error == 0) walkRefusal.error = err;
  return err;
}

void KvtFileImpl::forgetLastFailure() { lastFailure = {}; }

std::string KvtFileImpl::systemReasonOf(int fileError) {
  if (fileError == 0 || lastFailure.fileError != fileError || lastFailure.systemError == 0)
    return std::string();
  char buffer[256];
  return strerror_r(lastFailure.systemError, buffer, sizeof buffer);
}

KVTString KvtFileImpl::osPath(const KVTString& path) {
  KVTString out(path);
  for (unsigned i = 1; i <= out.length(); ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
  return out;
}

bool KvtFileImpl::statOrFail(struct stat& st, int& rc) {
  const int err = statStored(st);
  if (err == 0) return true;
  rc = tree_access::isRefused(err) ? walkFailure(walkRefusal, Op::kOther) : kFileErrNoFile;
  return false;
}

int KvtFileImpl::getFileSize(int& size, int& rc) {
  KVT_TRACE_FUNCTION(0x1A04);
  forgetLastFailure();
  rc = 0;
  // The file held open is the one read (a writer that puts another in its place
  // leaves this one whole), and asking the descriptor spares a walk of the path.
  struct stat st {};
  if (fileHandle >= 0 && fstat(fileHandle, &st) != 0) rc = kFileErrNoFile;
  if (rc != 0 || (fileHandle < 0 && !statOrFail(st, rc))) {
    size = 0;
    return 0;
  }
  size = static_cast<int>(st.st_size);
  return 1;
}

int KvtFileImpl::closeFileAbort(int& rc) {
  KVT_TRACE_FUNCTION(0x1A03);
  rc = 0;
  if (fileHandle >= 0) close(fileHandle);
  fileHandle = -1;
  tempFileHandle = -1;
  pendingFile.reset();  // drops what was written
  removeMadeFolders();
  return 1;
}

void KvtFileImpl::removeMadeFolders() {
  // Innermost first, each in the folder it was made in; removing a folder leaves one
  // that something else has been put into.
  for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
    // Best effort: the failure reported is the one that brought us here, and a folder
    // left is empty (the next write there uses it).
    (void)tree_access::removeEntry(it->parent.get(), it->name, true);
  }
  madeFolders.clear();
}

namespace {

// Reads until count bytes or the end of the file; -1 with errno on failure.
long readFully(int fd, char* buffer, unsigned long count) {
  std::size_t got = 0;
  if (const int err = ntshim::readInto(fd, buffer, count, got); err != 0) {
    errno = err;
    return -1;
  }
  return static_cast<long>(got);
}

// Reads up to count bytes of fd straight into text, which is left as long as what was
// read, as a copy of those bytes would be; the count read, or -1 with errno set, or -2
// when the text cannot be that long. A failed read leaves the text as it was.
long readIntoText(int fd, unsigned count, KVTString& text) {
  // A text is at most INT_MAX bytes (the byte counts are ints): a larger count, such as
  // the size of a file of 2 GB or more read as an int, is refused before any buffer is
  // sized from it.
  if (count > static_cast<unsigned>(INT_MAX)) return -2;
  // Kept only when there is something to keep: the usual destination is a new string.
  const KVTString before = text.length() > 0 ? text : KVTString();
  char* bytes = nullptr;
  try {
    bytes = text.assignSpace(count);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  long n = readFully(fd, bytes, count);
  if (n < 0) {
    const int err = errno;
    text = before;
    errno = err;
    return -1;
  }
  if (static_cast<unsigned long>(n) < count) text.assignSpace(static_cast<unsigned>(n));
  return n;
}

}  // namespace

int KvtFileImpl::readFile(KVTString& text, unsigned count, int& bytesRead, int& rc) {
  KVT_TRACE_FUNCTION(0x1A05);
  forgetLastFailure();
  rc = 0;
  if (fileHandle < 0 || count == 0) {
    text = KVTString();
    bytesRead = 0;
    return 1;
  }
  long n = readIntoText(fileHandle, count, text);
  if (n < 0) {
    rc = n == -2 ? kFileErrOther : errorNumber(errno, Op::kOther);
    return 0;
  }
  bytesRead = static_cast<int>(n);
  return 1;
}

int KvtFileImpl::setPosition(int position, int& rc) {
  KVT_TRACE_FUNCTION(0x1A08);
  forgetLastFailure();
  rc = 0;
  if (fileHandle < 0) {
    rc = kFileErrBadHandle;
    return 0;
  }
  if (position < 0) {
    rc = kFileErrInvalid;
    return 0;
  }
  if (lseek(fileHandle, position, SEEK_SET) < 0) {
    rc = errorNumber(errno, Op::kOther);
    return 0;
  }
  return 1;
}

int KvtFileImpl::writeFile(KVTString& text, int& written, int& rc) {
  KVT_TRACE_FUNCTION(0x1A06);
  forgetLastFailure();
  rc = 0;
  if (tempFileHandle < 0) {
    rc = kFileErrBadHandle;
    return 0;
  }
  const char* bytes = text;
  unsigned long total = 0;
  const unsigned long length = text.length();
  while (total < length) {
    ssize_t n = write(tempFileHandle, bytes + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errorNumber(errno, Op::kWrite);
      return 0;
    }
    total += static_cast<unsigned long>(n);
  }
  written = static_cast<int>(total);
  return 1;
}

int KvtFileImpl::clearFile(int& rc) {
  KVT_TRACE_FUNCTION(0x1A07);
  forgetLastFailure();
  rc = 0;
  if (tempFileHandle < 0) {
    rc = kFileErrBadHandle;
    return 0;
  }
  if (ftruncate(tempFileHandle, 0) != 0 || lseek(tempFileHandle, 0, SEEK_SET) < 0) {
    rc = errorNumber(errno, Op::kWrite);
    return 0;
  }
  return 1;
}

int KvtFileImpl::returnTempFileContents(KVTString& text, int& bytesRead, int& rc) {
  KVT_TRACE_FUNCTION(0x1A09);
  forgetLastFailure();
  rc = 0;
  if (tempFileHandle < 0) {
    text = KVTString();
    bytesRead = 0;
    return 1;
  }
  if (lseek(tempFileHandle, 0, SEEK_SET) < 0) {
    rc = errorNumber(errno, Op::kOther);
    return 0;
  }
  struct stat st {};
  if (fstat(tempFileHandle, &st) != 0) {
    rc = kFileErrNoFile;
    return 0;
  }
  if (st.st_size == 0) {
    text = KVTString();
    bytesRead = 0;
    return 1;
  }
  long n = readIntoText(tempFileHandle, static_cast<unsigned>(st.st_size), text);
  if (n < 0) {
    rc = n == -2 ? kFileErrOther : errorNumber(errno, Op::kOther);
    return 0;
  }
  bytesRead = static_cast<int>(n);
  return 1;
}

int KvtFileImpl::fileExist(int& rc) {
  KVT_TRACE_FUNCTION(0x1A0A);
  forgetLastFailure();
  rc = 0;
  // What stands at the path counts, a link or FIFO included, and so does one on the
  // way: the open that follows refuses it by name (rc says so already), rather than
  // take the file for missing, show other values or make a file in its place.
  struct stat st {};
  const int err = statStored(st);
  if (err == 0) return 1;
  if (tree_access::isRefused(err)) {
    rc = walkFailure(walkRefusal, Op::kOther);
    return 1;
  }
  if (err != ENOENT && err != ENOTDIR) rc = err;
  return 0;
}

int KvtFileImpl::isDirectory(int& rc) {
  KVT_TRACE_FUNCTION(0x1A0D);
  forgetLastFailure();
  rc = 0;
  struct stat st {};
  if (!statOrFail(st, rc)) return 0;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

KVTString KvtFileImpl::getFileName() const {
  KVT_TRACE_FUNCTION(0x1A0B);
  return fileName;
}
