// Data files: numbered fixed-size records with a header and a free chain.
//
// FORMAT (all integers little-endian)
//   The file is a sequence of records of RecordSize bytes; record n starts
//   at byte n * RecordSize.  Record 0 is the header:
//     OFFSET  SIZE  FIELD
//        0      4   FreeHead   first record of the free chain, -1 if none
//        4      4   FreeCount  records on the free chain
//        8      4   RootRef    0 in a data file; root page in an index file
//       12      2   RecordSize (unsigned)
//       14    rest  zero bytes
//   A record on the free chain holds the number of the next free record in
//   its first 4 bytes (-1 at the end); an entry in use holds 0 there.
//
// INVARIANTS
//   1. FreeCount equals the length of the chain from FreeHead.
//   2. Every chained record lies in 1 .. RecordTotal - 1.
//   3. Records in use = RecordTotal - FreeCount - 1.
//
// DURABILITY
//   Records are written in place at once; the header reaches the file only
//   when the file is closed (or made).  SyncFile makes what was written so
//   far durable; CloseFile syncs after the header and before the close, so a
//   closed file is whole on disk.  While a file is open its header on disk
//   may be stale: after a crash the free chain is rebuilt from the records
//   themselves (store/repair.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vorn {

inline constexpr uint16_t MaxDataRecSize = 177;
inline constexpr uint16_t MinRecordSize = 14;

struct DataFile {
  std::unique_ptr<File> file;
  std::string FileName;  // at most 66 characters, for error reports
  int32_t FreeHead = 0;
  int32_t FreeCount = 0;
  int32_t RootRef = 0;
  uint16_t RecordSize = 0;
  int32_t RecordTotal = 0;  // records in the file, header included
  bool IsOpen() const { return file != nullptr; }
};

// Result flag of the last open, create or key operation.
extern bool StoreOK;
// Error number of the last operation that did input or output; 0 = none.
extern uint16_t StoreError;

void MakeFile(DataFile& f, std::string_view name, uint16_t record_size);
void OpenFile(DataFile& f, std::string_view name, uint16_t record_size);
// Writes the header, syncs and closes.
void CloseFile(DataFile& f);
// Makes every record written so far durable (fdatasync); a failure is
// fatal, since a caller syncs to be able to promise that its data is kept.
void SyncFile(DataFile& f);
// Stores the record (RecordSize bytes) in a freed record, last freed first,
// or at the end; recno receives its number.  A free chain that leads out of
// the file, into the header, or into a record that is not free (first 4
// bytes 0) is damage and fatal: a record in use is never overwritten.
void AddRec(DataFile& f, int32_t& recno, const void* record);
// Puts the record on the free chain.  The record must be in use.
void DeleteRec(DataFile& f, int32_t recno);
void GetRec(DataFile& f, int32_t recno, void* record);
// Reads `count` consecutive records from `first` on into `records` (count *
// RecordSize bytes) in one transfer, for walks in record order.  Each must
// lie in the file, as for GetRec; a failure is fatal.
void GetRecs(DataFile& f, int32_t first, int32_t count, void* records);
void PutRec(DataFile& f, int32_t recno, const void* record);
int32_t RecordCount(const DataFile& f);
int32_t RecordsInUse(const DataFile& f);

}  // namespace vorn
