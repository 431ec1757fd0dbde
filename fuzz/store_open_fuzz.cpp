// The record store opening damaged files: a data file and an index file
// made of the input are opened, searched and walked, and optionally
// changed.
//
// Input: a selector byte, the length of the data file (2 bytes, little
// endian), the data file, and the index file (the rest).
//   selector bit 0     the index allows duplicate keys
//   bits 1-5           key length of the index: value mod 20, plus 1
//   bit 6              afterwards add and delete a record and a key
// The data file has the entry size.  A fatal error of the store (the error
// box and the end of the program) is the normal end for a damaged file; a
// crash, a sanitizer report, a hang, or a walk that returns more items than
// the file has room for is a finding.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness.h"
#include "store/datafile.h"
#include "store/index.h"

using namespace vorn;

namespace {

constexpr uint16_t kEntrySize = 177;

// Set while NextKey walks an index that the fast walk went through to its
// end: NextKey must then end as well, not in the fatal path.
bool g_fast_walk_ended = false;

void UseData(DataFile& d, bool change) {
  int32_t total = RecordCount(d);
  RecordsInUse(d);
  uint8_t rec[kEntrySize];
  for (int32_t r = 1; r < total && r <= 64; ++r) GetRec(d, r, rec);
  if (!change) return;
  std::memset(rec, 0, sizeof rec);
  int32_t recno = 0;
  AddRec(d, recno, rec);
  AddRec(d, recno, rec);
  DeleteRec(d, recno);
  if (total > 1) PutRec(d, 1, rec);
}

void UseIndex(IndexFile& ix, bool change) {
  const std::string keys[] = {"", "A", "SMITH", "ZZZZZZZZZZZZZZZZZZZZ", std::string(20, '\xff')};
  int32_t ref = 0;
  for (const std::string& k : keys) {
    std::string key = k;
    FindKey(ix, ref, key);
    key = k;
    SearchKey(ix, ref, key);
    NextKey(ix, ref, key);
  }
  // A full walk returns every item once: never more than the pages of the
  // file can hold.  The fast walk first (runs of one page), then NextKey,
  // which must give the same items; a damaged file may stop either in the
  // fatal path, but not one alone.
  const int64_t most = static_cast<int64_t>(RecordCount(ix.Data)) * PageItems;
  std::vector<std::pair<std::string, int32_t>> fast;
  IndexCursor c;
  KeyView run[PageItems];
  for (int n; (n = CursorNextRun(ix, c, run, 1 + static_cast<int>(most % PageItems))) > 0;) {
    for (int i = 0; i < n; ++i) fast.emplace_back(std::string(run[i].Key), run[i].DataRef);
    if (static_cast<int64_t>(fast.size()) > most)
      fuzz::Finding("the fast walk returned more items than the index file holds");
  }
  g_fast_walk_ended = true;
  ResetPosition(ix);
  std::string key;
  int64_t items = 0;
  for (;;) {
    NextKey(ix, ref, key);
    if (!StoreOK) break;
    if (++items > most) fuzz::Finding("the walk returned more items than the index file holds");
    if (static_cast<std::size_t>(items) > fast.size() ||
        fast[static_cast<std::size_t>(items - 1)].first != key ||
        fast[static_cast<std::size_t>(items - 1)].second != ref)
      fuzz::Finding("the fast walk and NextKey gave different items");
  }
  if (static_cast<std::size_t>(items) != fast.size())
    fuzz::Finding("the fast walk gave items NextKey did not");
  g_fast_walk_ended = false;
  if (!change) return;
  // A cursor paused before the changes goes on after them.
  CursorReset(c);
  for (int i = 0; i < 3; ++i) CursorNext(ix, c, ref, key);
  for (const std::string& k : keys) {
    std::string key2 = k;
    AddKey(ix, 7, key2);
  }
  for (const std::string& k : keys) {
    std::string key2 = k;
    ref = 7;
    DeleteKey(ix, ref, key2);
  }
  for (int64_t i = 0; i <= most + 8; ++i) {
    CursorNext(ix, c, ref, key);
    if (!StoreOK) return;
  }
  fuzz::Finding("a paused walk returned more items than the index file holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::Begin();
  const uint8_t sel = data[0];
  const std::size_t data_len = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
  const char* bytes = reinterpret_cast<const char*>(data) + 3;
  fuzz::WriteFile("D.DAT", std::string_view(bytes, data_len));
  fuzz::WriteFile("I.NDX", std::string_view(bytes + data_len, size - 3 - data_len));
  const bool dups = sel & 1;
  const uint8_t key_length = static_cast<uint8_t>(((sel >> 1) & 31) % MaxKeyLen + 1);
  const bool change = (sel & 0x40) != 0;
  DataFile d;
  IndexFile ix;
  try {
    OpenFile(d, "D.DAT", kEntrySize);
    if (StoreOK) {
      UseData(d, change);
      CloseFile(d);
    }
    OpenIndex(ix, "I.NDX", key_length, dups);
    if (StoreOK) {
      UseIndex(ix, change);
      CloseIndex(ix);
    }
  } catch (const ProgramExit&) {
    // The store stopped on the damage: the normal end.
    if (g_fast_walk_ended) fuzz::Finding("NextKey stopped on damage the fast walk went through");
  }
  g_fast_walk_ended = false;
  return 0;
}
