// Repair of a data file after a crash: the free chain and the header are
// rebuilt from the records themselves.
//
// While a data file is open its header on disk is stale (it is written at
// close), so after a crash the free chain it names may lead into records
// that hold data again.  Records are written in place and in full, so the
// records themselves are the truth: the caller says which of them are in
// use, every other record is chained as free (lowest number first), and the
// header is written anew.  Records in use are never written.
//
// What the rebuild takes care of:
//   - a stale or damaged header: free head, free count, root and record
//     size are all written anew (the record size is the one the caller
//     gives, whatever the old header held);
//   - an incomplete last record (a file length that is not whole records):
//     it was never written whole, so it is completed as a free record;
//   - a file shorter than its header: a new header.
//
// The file is repaired in place; a crash during the repair leaves records
// in use as they were, and running the repair again finishes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

// True when a record (RecordSize bytes) is in use.
using RecordInUseFn = std::function<bool(const uint8_t* record)>;

struct DataRepairReport {
  int error = 0;              // system code when the file could not be repaired (2: missing)
  int64_t records = 0;        // records after the header, after the repair
  int64_t in_use = 0;         // records kept as they were
  int64_t free = 0;           // records on the rebuilt free chain
  int64_t links_written = 0;  // free records whose link had to change
  int64_t torn_bytes = 0;     // bytes of an incomplete last record, now a free record
  bool header_read = false;   // the old header could be read
  int32_t old_free_head = 0;  // the old header's fields, when it was read
  int32_t old_free_count = 0;
  int32_t old_root = 0;
  uint16_t old_record_size = 0;
};

// Rebuilds the free chain and header of the data file `name` of records of
// `record_size` bytes; `in_use` decides which records are kept.  Nothing is
// fatal: a failure is reported in `error` (the file is then as far repaired
// as the repair got, and may be repaired again).  The file must not be open
// in the engine.
DataRepairReport RebuildFreeChain(std::string_view name, uint16_t record_size, const RecordInUseFn& in_use);

}  // namespace vorn
