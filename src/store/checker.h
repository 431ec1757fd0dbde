// A consistency checker for a data file and its indexes.  It reads the
// files through the platform on its own (no handle, no page cache, nothing
// written), never ends the program, and reports what it finds as text
// lines; no lines means the files are sound.  The files should be closed
// (headers and cached pages are current on disk only after a close).
//
// Data file: header record size, file length in whole records, the free
// chain (in range, no cycle, as long as its count).
// Index file: the same for the page file and its free page chain, then the
// tree from the root: 32..64 items per page (root 1..64), key lengths within
// the index's, leaves all at one depth and without children, inner pages
// with all children, no page reached twice or also free, keys ascending
// (with duplicates, by data reference), every data reference naming a live
// record (in range, first 4 bytes 0), and optionally every live record
// holding its key in the index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct CheckReport {
  std::vector<std::string> findings;
  int64_t records_in_use = 0;  // data file: live records
  int64_t keys = 0;            // index: items in the tree
  int depth = 0;               // index: levels (0 = empty)
  int64_t pages = 0;           // index: pages in the tree
  bool ok() const { return findings.empty(); }
};

std::string JoinFindings(const CheckReport& r);

CheckReport CheckDataFile(std::string_view name, uint16_t record_size);

// The key a live data record has in an index; false when it has none.
using RecordKeyFn = std::function<bool(const uint8_t* record, std::string* key)>;

// Checks the index `index_name` against the data file `data_name`.  With
// `key_of`, also checks that every live record's key is in the index with
// its record number and that every item's key is its record's key.
CheckReport CheckIndexFile(std::string_view index_name, uint8_t key_length, bool allow_duplicates,
                           std::string_view data_name, uint16_t data_record_size,
                           const RecordKeyFn& key_of = {});

}  // namespace vorn
