// Index files: B-trees of fixed-size pages kept in a data file, with a page
// cache shared by all open indexes.
//
// FORMAT (all integers little-endian)
//   The file is a data file whose record size is 64 * KeyLength + 581
//   (1861 for key length 20).  Record 0 is the data-file header, with the
//   root page number at the last close in RootRef.  Every other record is a
//   page (or a freed page on the free chain):
//     OFFSET                SIZE             FIELD
//        0                    1              ItemCount 0..64
//        1                    4              LeftChild (0 in a leaf)
//        5 + (i-1)*(KL+9)     KL+9           item i, i = 1..64:
//                                              DataRef (4), ChildRef (4),
//                                              key length (1), KL key bytes
//   Items above ItemCount are not significant.  In memory every item has
//   room for 20 key bytes, so a page is 1861 bytes; a page of a shorter key
//   length is expanded when read and compressed when written.
//
// INVARIANTS
//   1. Every page but the root holds 32..64 items; the root 1..64.
//   2. All leaves are at the same depth.
//   3. Items ascend by KeyCompare within a page and across subtrees.
//   4. With duplicates, equal keys are ordered by data reference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/datafile.h"

namespace vorn {

inline constexpr int MaxKeyLen = 20;
inline constexpr int PageItems = 64;
inline constexpr int HalfPage = 32;
inline constexpr int DefaultCacheSlots = 33;

struct PathStep {
  int32_t PageRef = 0;
  int32_t ItemIndex = 0;
};

// Deepest tree the engine follows; a deeper one can only come from a
// damaged file (64 levels of at least 32 items cannot exist in 32-bit page
// numbers), and ends in the fatal path.
inline constexpr int MaxTreeDepth = 64;

// A walk's position in an index, kept apart from the index so that walks of
// one index can run side by side and pause between calls (a long reply sent
// in parts, an export in chunks).  A plain value: copy it, keep it, drop it.
//
// The position names the pages and item numbers on the way from the root to
// the current item, as they were when it was taken, and the current item
// itself (key and data reference).  When the index has changed since (a key
// added or deleted by anyone, the index closed and opened again), the pages
// may have split, merged or gone, so the next step finds its place again by
// the current item: it continues with the first item after it.  A walk thus
// never gives an item twice and never passes over one that was in the index
// all along; items added behind the position are not seen, items added
// ahead of it are.
struct IndexCursor {
  int32_t PathDepth = 0;        // steps in Path; 0 = no position: the next step gives the first item
  PathStep Path[MaxTreeDepth];  // step d at Path[d - 1], root first
  // The current item, set whenever PathDepth > 0.  Every next item must sort
  // after it: a tree whose pages are shared or linked in a circle would
  // otherwise give the same items again without end.
  bool HavePrev = false;
  uint8_t PrevLen = 0;
  int32_t PrevRef = 0;
  char PrevKey[MaxKeyLen] = {};
  // The index the path was taken in (its cache id) and its change count
  // then; a path of another id or count is followed no more.
  uint32_t IndexId = 0;
  uint64_t Changes = 0;

  std::string_view Prev() const { return std::string_view(PrevKey, PrevLen); }
};

// One item as a walk sees it, without copying: the key is a view of the page
// in the cache, valid until the next call of an index routine.  SameKey
// tells that the key equals that of the cursor's item before this one (the
// item the walk gave last, or the one it was placed on; false for the first
// item of a walk from the start).  The walk compares the two anyway, so a
// summary counts runs of equal keys without comparing them again.
struct KeyView {
  int32_t DataRef = 0;
  std::string_view Key;
  bool SameKey = false;
};

struct IndexFile {
  DataFile Data;
  bool AllowDuplicates = false;
  uint8_t KeyLength = 0;
  int32_t Root = 0;
  // The position of FindKey, SearchKey and NextKey.  AddKey and DeleteKey
  // clear it; walks with cursors of their own are not disturbed by them.
  IndexCursor Position;
  // Counts the changes of the tree (keys added or deleted) while open.
  uint64_t Changes = 0;
  // Names this index's pages in the page cache while it is open (0 when
  // closed).  A handle that goes away while open takes its cached pages
  // with it, unwritten, so no slot ever refers to a dead handle.
  uint32_t CacheId = 0;

  IndexFile() = default;
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;
};

// Engine start: StoreOK true, StoreError 0, the page cache of `cache_slots`
// slots and the scratch buffer allocated (fatal error 1005 when they cannot
// be).  Calling it again closes nothing and resizes the cache; every index
// must be closed then.
void InitStore(int cache_slots = DefaultCacheSlots);

void MakeIndex(IndexFile& ix, std::string_view name, uint8_t key_length, uint8_t allow_duplicates);
void OpenIndex(IndexFile& ix, std::string_view name, uint8_t key_length, uint8_t allow_duplicates);
void CloseIndex(IndexFile& ix);
// Keys are texts of at most 20 characters; a key longer than the index's key
// length is cut in the caller's variable first.
void FindKey(IndexFile& ix, int32_t& data_ref, std::string& key);
void SearchKey(IndexFile& ix, int32_t& data_ref, std::string& key);
// The entry after the position (the first one without a position).  An
// entry that does not sort after the one before it is damage and fatal, so
// that no scan of a damaged index runs without end.
void NextKey(IndexFile& ix, int32_t& data_ref, std::string& key);
void ResetPosition(IndexFile& ix);

// The same four with a cursor of the caller's instead of the index's own
// position; they register as "FindKey", "SearchKey" and "NextKey" too.
// Results, StoreOK and the position they leave are those of the routines
// above, with one difference: a cursor survives changes of the index (see
// IndexCursor), where the index's own position is cleared by them.
void CursorFind(IndexFile& ix, IndexCursor& c, int32_t& data_ref, std::string& key);
void CursorSearch(IndexFile& ix, IndexCursor& c, int32_t& data_ref, std::string& key);
void CursorNext(IndexFile& ix, IndexCursor& c, int32_t& data_ref, std::string& key);
void CursorReset(IndexCursor& c);
// Puts the cursor on the item (key, data_ref) by value, whether or not the
// index holds it: the next step gives the first item after it, found by key
// as after a change of the index.  A walk that took a run of items and gave
// only some of them goes back to the last one it gave this way.
void CursorPlace(IndexCursor& c, std::string_view key, int32_t data_ref);
// The fast walk: the items after the cursor that lie in one page, at most
// `max` of them, into out[0..n-1]; the cursor moves onto the last one.
// n = 0 at the end of the index, where the cursor is cleared (so the next
// call starts again from the first item), as CursorNext does, and when max
// is below 1 (the cursor stays); StoreOK is n > 0.  A walk of a leaf takes
// its items in one call; an item of an inner page comes alone.  The keys
// are views of the cached page, valid until the next call of an index
// routine.  Registers "NextKeys".
int CursorNextRun(IndexFile& ix, IndexCursor& c, KeyView* out, int max);
void AddKey(IndexFile& ix, int32_t data_ref, std::string& key);
void DeleteKey(IndexFile& ix, int32_t& data_ref, std::string& key);

// -1, 0 or 1: bytes compared unsigned over the shorter length, the shorter
// key first on a tie, then (with duplicates) the data references.
int KeyCompare(std::string_view k1, std::string_view k2, int32_t ref1, int32_t ref2, bool dups);

}  // namespace vorn
