// Data files: positioned record transfers, the header and the free chain.
// Every transfer goes through Plat().files; a failure on an open file ends
// in the fatal path through the check point.
#include "store/datafile.h"

#include "store/errors.h"
#include "store/internal.h"
#include "store/page.h"

namespace vorn {

uint8_t Scratch[ScratchSize];

namespace {

// Clears the handle to its closed state.
void ClearHandle(DataFile& f) {
  f.file.reset();
  f.FileName.clear();
  f.FreeHead = 0;
  f.FreeCount = 0;
  f.RootRef = 0;
  f.RecordSize = 0;
  f.RecordTotal = 0;
}

void SizeTests(DataFile& f, uint16_t record_size) {
  if (record_size > MaxDataRecSize) StoreError = ErrRecordTooBig;
  if (record_size < MinRecordSize) StoreError = ErrRecordTooSmall;
  CheckStatus(f, 0);
}

}  // namespace

// Writes the in-memory header into record 0 (zero bytes after its fields).
void WriteHeader(DataFile& f) {
  std::memset(Scratch, 0, f.RecordSize < ScratchSize ? f.RecordSize : ScratchSize);
  Put32(Scratch + HdrFreeHead, f.FreeHead);
  Put32(Scratch + HdrFreeCount, f.FreeCount);
  Put32(Scratch + HdrRootRef, f.RootRef);
  Put16(Scratch + HdrRecordSize, f.RecordSize);
  PutRec(f, 0, Scratch);
}

// Opening and creating work on a local handle that is handed to the
// caller's handle only once the file passed every test: after a fatal error
// the caller's handle is closed, so a hook that closes its files cannot write
// a header into a file that was never accepted.

// Opens `name` into `tmp`; false (StoreOK false, StoreError the system's
// code) when it does not open.
bool OpenExisting(DataFile& tmp, std::string_view name) {
  tmp.FileName = std::string(name);
  StoreError = static_cast<uint16_t>(Plat().files->Open(name, OpenMode::ReadWrite, &tmp.file));
  StoreOK = StoreError == 0;
  if (!StoreOK)
    tmp.file.reset();
  else
    tmp.file->PreferMappedReads();
  return StoreOK;
}

// Reads record 0 with `record_size` as the record size into the handle's
// header fields; returns the record size the header holds (the handle keeps
// `record_size`).
uint16_t ReadHeaderRecord(DataFile& f, uint16_t record_size) {
  f.RecordSize = record_size;
  int64_t length = 0;
  StoreError = static_cast<uint16_t>(f.file->Size(&length));
  CheckStatus(f, 0);
  int64_t total = length / record_size;
  f.RecordTotal = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
  GetRec(f, 0, Scratch);
  f.FreeHead = Get32(Scratch + HdrFreeHead);
  f.FreeCount = Get32(Scratch + HdrFreeCount);
  f.RootRef = Get32(Scratch + HdrRootRef);
  return Get16(Scratch + HdrRecordSize);
}

// Creates (or truncates) `name` into `tmp`; returns the system's code.
int CreateNew(DataFile& tmp, std::string_view name) {
  tmp.FileName = std::string(name);
  int code = Plat().files->Open(name, OpenMode::Create, &tmp.file);
  if (code != 0)
    tmp.file.reset();
  else
    tmp.file->PreferMappedReads();
  return code;
}

// The header of a new file: empty free chain, root 0, the record size.
void InitHeader(DataFile& f, uint16_t record_size) {
  f.FreeHead = -1;
  f.FreeCount = 0;
  f.RootRef = 0;
  f.RecordSize = record_size;
  f.RecordTotal = 1;
  WriteHeader(f);
  CheckStatus(f, 0);
  StoreOK = true;
}

void MakeFile(DataFile& f, std::string_view name, uint16_t record_size) {
  StoreError = 0;
  EnterRoutine("MakeFile");
  ClearHandle(f);
  DataFile tmp;
  StoreOK = CreateNew(tmp, name) == 0;
  if (StoreOK) {
    SizeTests(tmp, record_size);
    InitHeader(tmp, record_size);
    f = std::move(tmp);
  }
  LeaveRoutine();
}

// Follows the free chain once, end to end.  Each step is bounded: a chain
// that leaves the file, runs into a record in use (a 0 link), holds more
// records than its count or than the file, or ends before its count is
// damage.  Once a file has passed, the engine keeps its chain sound itself.
void VerifyFreeChain(DataFile& f) {
  const int64_t most = f.RecordTotal > 1 ? f.RecordTotal - 1 : 0;
  int64_t length = 0;
  int32_t at = f.FreeHead;
  while (at != -1) {
    if (at < 1 || at >= f.RecordTotal || ++length > f.FreeCount || length > most) Damaged(f, at);
    GetRec(f, at, Scratch);
    int32_t next = Get32(Scratch);
    if (next == 0) Damaged(f, at);
    at = next;
  }
  if (length != f.FreeCount) Damaged(f, 0);
}

void OpenFile(DataFile& f, std::string_view name, uint16_t record_size) {
  EnterRoutine("OpenFile");
  ClearHandle(f);
  DataFile tmp;
  if (OpenExisting(tmp, name)) {
    SizeTests(tmp, record_size);
    if (ReadHeaderRecord(tmp, record_size) != record_size) {
      StoreError = ErrDataRecSize;
      CheckStatus(tmp, 0);
    }
    VerifyFreeChain(tmp);
    f = std::move(tmp);
  }
  LeaveRoutine();
}

void CloseFile(DataFile& f) {
  EnterRoutine("CloseFile");
  WriteHeader(f);
  // The header and everything before it are on disk before the file counts
  // as closed: whoever relies on a closed file (a backup copy, the marker
  // of a clean stop) gets all of it.
  StoreError = static_cast<uint16_t>(f.file->Sync());
  CheckStatus(f, 0);
  StoreError = static_cast<uint16_t>(f.file->Close());
  CheckStatus(f, 0);
  f.file.reset();
  LeaveRoutine();
}

void SyncFile(DataFile& f) {
  EnterRoutine("SyncFile");
  StoreError = f.file ? static_cast<uint16_t>(f.file->Sync()) : 103;
  CheckStatus(f, 0);
  LeaveRoutine();
}

// The record number for a new record: the head of the free chain (last
// freed first), else a new record at the end.  A chain that runs out of
// range or outlives its count is damage, not something to follow.
int32_t NewRecordNumber(DataFile& f) {
  if (f.FreeHead == -1) return f.RecordTotal++;
  int32_t recno = f.FreeHead;
  if (f.FreeCount <= 0 || recno < 1 || recno >= f.RecordTotal) Damaged(f, recno);
  GetRec(f, recno, Scratch);
  // A freed record holds the next link, -1 or a record number, never 0.  A
  // 0 means the record is in use: the chain is stale (a file left open by a
  // crash) or damaged, and following it would overwrite live data.
  int32_t next = Get32(Scratch);
  if (next == 0 || (next != -1 && (next < 1 || next >= f.RecordTotal))) Damaged(f, recno);
  f.FreeHead = next;
  --f.FreeCount;
  return recno;
}

void AddRec(DataFile& f, int32_t& recno, const void* record) {
  EnterRoutine("AddRec");
  recno = NewRecordNumber(f);
  PutRec(f, recno, record);
  LeaveRoutine();
}

void DeleteRec(DataFile& f, int32_t recno) {
  EnterRoutine("DeleteRec");
  // Freeing the header or a record that does not exist would break the
  // chain for good.
  if (recno < 1 || recno >= f.RecordTotal) Damaged(f, recno);
  Put32(Scratch, f.FreeHead);
  PutRec(f, recno, Scratch);
  f.FreeHead = recno;
  ++f.FreeCount;
  LeaveRoutine();
}

void GetRec(DataFile& f, int32_t recno, void* record) {
  EnterRoutine("GetRec");
  if (!f.file) {
    StoreError = 103;
    CheckStatus(f, recno);
  }
  std::size_t done = 0;
  StoreError = 0;
  if (recno >= 0 && recno < f.RecordTotal) {
    StoreError = static_cast<uint16_t>(
        f.file->ReadAt(static_cast<int64_t>(recno) * f.RecordSize, record, f.RecordSize, &done));
    CheckStatus(f, recno);
  }
  if (done != f.RecordSize) StoreError = 100;
  CheckStatus(f, recno);
  LeaveRoutine();
}

void GetRecs(DataFile& f, int32_t first, int32_t count, void* records) {
  EnterRoutine("GetRecs");
  if (!f.file) {
    StoreError = 103;
    CheckStatus(f, first);
  }
  const std::size_t want = count > 0 ? static_cast<std::size_t>(count) * f.RecordSize : 0;
  std::size_t done = 0;
  StoreError = 0;
  if (first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= f.RecordTotal) {
    StoreError = static_cast<uint16_t>(
        f.file->ReadAt(static_cast<int64_t>(first) * f.RecordSize, records, want, &done));
    CheckStatus(f, first);
  }
  if (done != want) StoreError = 100;
  CheckStatus(f, first);
  LeaveRoutine();
}

void PutRec(DataFile& f, int32_t recno, const void* record) {
  EnterRoutine("PutRec");
  if (!f.file) {
    StoreError = 103;
    CheckStatus(f, recno);
  }
  std::size_t done = 0;
  StoreError = 0;
  if (recno >= 0 && recno <= f.RecordTotal) {
    StoreError = static_cast<uint16_t>(
        f.file->WriteAt(static_cast<int64_t>(recno) * f.RecordSize, record, f.RecordSize, &done));
    CheckStatus(f, recno);
  }
  if (done != f.RecordSize) StoreError = 101;
  CheckStatus(f, recno);
  if (recno == f.RecordTotal) ++f.RecordTotal;
  LeaveRoutine();
}

int32_t RecordCount(const DataFile& f) { return f.RecordTotal; }

int32_t RecordsInUse(const DataFile& f) { return f.RecordTotal - f.FreeCount - 1; }

}  // namespace vorn
