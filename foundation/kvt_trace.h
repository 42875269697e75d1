// First-failure trace, recording side.
//
// One process-wide trace area (zrbk_FFDCInfo, owned by kvtcglb1 and reached
// through zrbk_pFFDCInfo) records, while gIsTraceOn is set, the ids of the
// functions entered (a call stack of 64 and a history ring of 258), short trace
// records (a ring of 128 records of at most 60 data bytes) and the tag, code
// and data of the last failure. The failure reports write the area byte for
// byte into the ".dmp" file, so its layout below is a file format: packed,
// little-endian, 9400 bytes.
//
// A function id is its compilation unit's number times 256 plus the function's
// number in the unit (kvtFunctionId). Traced functions open with
//     KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitKvtFile, 3));
// which pushes the id and pops it when the scope ends, by return or by
// exception, so an exception never leaves a false call stack.
//
// The programs are single-threaded; nothing here is locked.
#ifndef KVT_FOUNDATION_KVT_TRACE_H_
#define KVT_FOUNDATION_KVT_TRACE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the dump file layout is little-endian");

#pragma pack(push, 1)

// One trace record (64 bytes).
struct zrbk_FFDCTraceEntry {
  std::uint16_t funId;     // id of the function that wrote the record
  std::uint8_t tracePt;    // trace point, unique within the unit
  std::uint8_t dataLen;    // bytes of data in use, 0..60
  std::uint8_t data[60];
};

// The trace area (9400 bytes), written raw into the ".dmp" file.
struct zrbk_FFDCArea {
  std::int32_t reservedWord;     // always 0
  std::int32_t callTracePos;     // next callTrace slot, 0..257
  std::int32_t callStackPos;     // functions entered and not yet left
  std::int32_t maxCallDepth;     // greatest callStackPos seen at an entry
  std::int32_t lastEntry;        // traceTable entry written last; -1 before the first
  std::int32_t traceCallCount;   // trace records started since the process began
  std::int32_t failDataLen;      // bytes of failData in use, 0..512
  char detectionId[16];          // failure tag, at most 13 characters, NUL-padded
  std::uint32_t failPoint;       // recording function's id * 65536 + detail
  std::uint32_t currentEntry;    // byte offset of the record being written
  std::uint16_t callStack[64];   // ids of the functions now entered, outermost first
  std::uint16_t callTrace[258];  // ring of the ids entered, in order
  zrbk_FFDCTraceEntry traceTable[128];
  std::uint8_t failData[512];
};

#pragma pack(pop)

static_assert(sizeof(zrbk_FFDCTraceEntry) == 64);
static_assert(offsetof(zrbk_FFDCTraceEntry, tracePt) == 2);
static_assert(offsetof(zrbk_FFDCTraceEntry, dataLen) == 3);
static_assert(offsetof(zrbk_FFDCTraceEntry, data) == 4);
static_assert(sizeof(zrbk_FFDCArea) == 9400);
static_assert(offsetof(zrbk_FFDCArea, callTracePos) == 4);
static_assert(offsetof(zrbk_FFDCArea, callStackPos) == 8);
static_assert(offsetof(zrbk_FFDCArea, maxCallDepth) == 12);
static_assert(offsetof(zrbk_FFDCArea, lastEntry) == 16);
static_assert(offsetof(zrbk_FFDCArea, traceCallCount) == 20);
static_assert(offsetof(zrbk_FFDCArea, failDataLen) == 24);
static_assert(offsetof(zrbk_FFDCArea, detectionId) == 28);
static_assert(offsetof(zrbk_FFDCArea, failPoint) == 44);
static_assert(offsetof(zrbk_FFDCArea, currentEntry) == 48);
static_assert(offsetof(zrbk_FFDCArea, callStack) == 52);
static_assert(offsetof(zrbk_FFDCArea, callTrace) == 180);
static_assert(offsetof(zrbk_FFDCArea, traceTable) == 696);
static_assert(offsetof(zrbk_FFDCArea, failData) == 8888);

inline constexpr int kFFDCCallStackSize = 64;
inline constexpr int kFFDCCallTraceSize = 258;
inline constexpr int kFFDCTraceTableSize = 128;
inline constexpr int kFFDCTraceDataSize = 60;
inline constexpr int kFFDCFailDataSize = 512;
inline constexpr int kFFDCDetectionIdChars = 13;

// Exported data of kvtcglb1.
extern std::int16_t gIsTraceOn;          // initially 1; 0 turns every trace operation off
extern zrbk_FFDCArea zrbk_FFDCInfo;      // zero at load except lastEntry (-1)
extern zrbk_FFDCArea* zrbk_pFFDCInfo;    // &zrbk_FFDCInfo

// --- Function ids ---
constexpr std::uint16_t kvtFunctionId(std::uint16_t unit, std::uint16_t number) {
  return static_cast<std::uint16_t>(unit * 256 + number);
}

// Compilation units of the foundation library and the page framework. The
// other subsystems number their own units.
inline constexpr std::uint16_t kTraceUnitFFDC = 0x11;            // zrbk_LogFFDC, signalHandler
inline constexpr std::uint16_t kTraceUnitTLMgrCGI = 0x19;
inline constexpr std::uint16_t kTraceUnitKvtFileImpl = 0x1A;
inline constexpr std::uint16_t kTraceUnitTLCommonCGI = 0x26;
inline constexpr std::uint16_t kTraceUnitCPOSTDataBase = 0x27;
inline constexpr std::uint16_t kTraceUnitResource = 0x28;
inline constexpr std::uint16_t kTraceUnitTLPrefCGI = 0x2A;
inline constexpr std::uint16_t kTraceUnitTLPrefGetCGI = 0x2B;
inline constexpr std::uint16_t kTraceUnitResourceGroup = 0x2C;
inline constexpr std::uint16_t kTraceUnitTLPrefSetCGI = 0x2D;
inline constexpr std::uint16_t kTraceUnitObjectListsBase = 0x29;
inline constexpr std::uint16_t kTraceUnitDirInterface = 0x34;    // and DirInterfaceBase
inline constexpr std::uint16_t kTraceUnitCommonCgi = 0x35;       // messages, utilities, accounts, start-up
inline constexpr std::uint16_t kTraceUnitTLListCGI = 0x3F;
inline constexpr std::uint16_t kTraceUnitKvtMessage = 0x43;
inline constexpr std::uint16_t kTraceUnitAccountVerify = 0x44;
inline constexpr std::uint16_t kTraceUnitKvtFile = 0x45;
inline constexpr std::uint16_t kTraceUnitKvtPlatFileImpl = 0x46;
inline constexpr std::uint16_t kTraceUnitCPOSTData = 0x47;
inline constexpr std::uint16_t kTraceUnitObjectLists = 0x48;
inline constexpr std::uint16_t kTraceUnitConverter = 0x49;       // and KvtPlat_Converter
inline constexpr std::uint16_t kTraceUnitKVTFactory = 0x4A;
inline constexpr std::uint16_t kTraceUnitKvtSimpleFile = 0x4B;
inline constexpr std::uint16_t kTraceUnitKvtUcs2File = 0x4C;
inline constexpr std::uint16_t kTraceUnitKVTLang = 0x4D;
inline constexpr std::uint16_t kTraceUnitGroupInfo = 0x4E;
inline constexpr std::uint16_t kTraceUnitKvtConversionException = 0x5B;

inline constexpr std::uint16_t kFunIdLogFFDC = 0x1101;
inline constexpr std::uint16_t kFunIdSignalHandler = 0x1102;
inline constexpr std::uint16_t kFunIdStartUp = 0x351E;
inline constexpr std::uint16_t kFunIdShutDown = 0x351F;

// --- Trace operations; each does nothing while gIsTraceOn is 0. ---

// Pushes the id on the call stack (when below 64 deep) and into the history ring.
inline void zrbk_FFDCEnter(std::uint16_t id) {
  if (!gIsTraceOn) return;
  zrbk_FFDCArea& a = *zrbk_pFFDCInfo;
  if (a.callStackPos >= 0 && a.callStackPos < kFFDCCallStackSize) a.callStack[a.callStackPos] = id;
  if (a.callTracePos < 0 || a.callTracePos >= kFFDCCallTraceSize) a.callTracePos = 0;
  a.callTrace[a.callTracePos] = id;
  if (a.maxCallDepth < a.callStackPos) a.maxCallDepth = a.callStackPos;
  ++a.callStackPos;
  if (++a.callTracePos >= kFFDCCallTraceSize) a.callTracePos = 0;
}

inline void zrbk_FFDCExit() {
  if (!gIsTraceOn) return;
  if (zrbk_pFFDCInfo->callStackPos > 0) --zrbk_pFFDCInfo->callStackPos;
}

// Starts the next record of the ring.
inline void zrbk_FFDCTrace(std::uint16_t id, std::uint8_t tracePt) {
  if (!gIsTraceOn) return;
  zrbk_FFDCArea& a = *zrbk_pFFDCInfo;
  ++a.traceCallCount;
  if (++a.lastEntry >= kFFDCTraceTableSize || a.lastEntry < 0) a.lastEntry = 0;
  a.currentEntry = static_cast<std::uint32_t>(offsetof(zrbk_FFDCArea, traceTable) +
                                              a.lastEntry * sizeof(zrbk_FFDCTraceEntry));
  zrbk_FFDCTraceEntry& e = a.traceTable[a.lastEntry];
  e.funId = id;
  e.tracePt = tracePt;
  e.dataLen = 0;
}

namespace kvt_trace_detail {

inline zrbk_FFDCTraceEntry* currentRecord() {
  zrbk_FFDCArea& a = *zrbk_pFFDCInfo;
  if (a.lastEntry < 0 || a.lastEntry >= kFFDCTraceTableSize) return nullptr;
  return &a.traceTable[a.lastEntry];
}

// Appends up to count bytes into a field of room bytes holding used bytes;
// gives the new fill.
inline int appendBytes(std::uint8_t* field, int used, int room, const void* p,
                       std::size_t count) {
  int free = room - used;
  if (free <= 0 || p == nullptr) return used;
  std::size_t n = count < static_cast<std::size_t>(free) ? count : static_cast<std::size_t>(free);
  std::memcpy(field + used, p, n);
  return used + static_cast<int>(n);
}

// Appends the text with its NUL; a text that does not fit is cut without one.
inline int appendText(std::uint8_t* field, int used, int room, const char* text) {
  if (text == nullptr) return used;
  return appendBytes(field, used, room, text, std::strlen(text) + 1);
}

}  // namespace kvt_trace_detail

inline void zrbk_FFDCTraceText(const char* text) {
  if (!gIsTraceOn) return;
  if (zrbk_FFDCTraceEntry* e = kvt_trace_detail::currentRecord()) {
    e->dataLen = static_cast<std::uint8_t>(
        kvt_trace_detail::appendText(e->data, e->dataLen, kFFDCTraceDataSize, text));
  }
}

inline void zrbk_FFDCTraceBytes(const void* p, std::size_t count) {
  if (!gIsTraceOn) return;
  if (zrbk_FFDCTraceEntry* e = kvt_trace_detail::currentRecord()) {
    e->dataLen = static_cast<std::uint8_t>(
        kvt_trace_detail::appendBytes(e->data, e->dataLen, kFFDCTraceDataSize, p, count));
  }
}

// Records a failure: the tag's first 13 characters, the fail point; empties failData.
inline void zrbk_FFDCFail(const char* tag, std::uint32_t failPoint) {
  if (!gIsTraceOn) return;
  zrbk_FFDCArea& a = *zrbk_pFFDCInfo;
  std::memset(a.detectionId, 0, sizeof a.detectionId);
  for (int i = 0; tag && i < kFFDCDetectionIdChars && tag[i]; ++i) a.detectionId[i] = tag[i];
  a.failPoint = failPoint;
  a.failDataLen = 0;
}

inline void zrbk_FFDCFailBytes(const void* p, std::size_t count) {
  if (!gIsTraceOn) return;
  zrbk_FFDCArea& a = *zrbk_pFFDCInfo;
  a.failDataLen = kvt_trace_detail::appendBytes(a.failData, a.failDataLen, kFFDCFailDataSize, p, count);
}

inline void zrbk_FFDCFailText(const char* text) {
  if (!gIsTraceOn) return;
  zrbk_FFDCArea& a = *zrbk_pFFDCInfo;
  a.failDataLen = kvt_trace_detail::appendText(a.failData, a.failDataLen, kFFDCFailDataSize, text);
}

// Entry/exit guard: pushes the id when tracing is on and pops it when the
// scope ends, whether by return or by exception. It pops only what it pushed,
// so switching tracing off inside a traced function leaves no stale depth.
class KvtTraceScope {
 public:
  explicit KvtTraceScope(std::uint16_t id) : pushed_(gIsTraceOn != 0) { zrbk_FFDCEnter(id); }
  ~KvtTraceScope() {
    if (pushed_ && zrbk_pFFDCInfo->callStackPos > 0) --zrbk_pFFDCInfo->callStackPos;
  }
  KvtTraceScope(const KvtTraceScope&) = delete;
  KvtTraceScope& operator=(const KvtTraceScope&) = delete;

 private:
  bool pushed_;
};

#define KVT_TRACE_CONCAT_INNER(a, b) a##b
#define KVT_TRACE_CONCAT(a, b) KVT_TRACE_CONCAT_INNER(a, b)
// Opens a traced function: KVT_TRACE_FUNCTION(0x4501);
#define KVT_TRACE_FUNCTION(id) \
  const KvtTraceScope KVT_TRACE_CONCAT(kvtTraceScope_, __LINE__)(static_cast<std::uint16_t>(id))

#endif  // KVT_FOUNDATION_KVT_TRACE_H_
