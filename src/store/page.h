// Index pages in memory and the page cache.  Internal to the store.
//
// A page in memory always has the layout of key length 20: count byte,
// LeftChild, then 64 items of 29 bytes (DataRef, ChildRef, key length, 20
// key bytes).  A page of a shorter key length is expanded in place after it
// is read and compressed in place before it is written; with key length 20
// the disk and memory layouts are the same and nothing moves.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "store/codec.h"
#include "store/index.h"

namespace vorn {

inline constexpr int ItemBytes = 4 + 4 + 1 + MaxKeyLen;  // 29
inline constexpr int PageBytes = 1 + 4 + PageItems * ItemBytes;
static_assert(PageBytes == 1861, "a page of key length 20 is 1861 bytes");
static_assert(PageBytes <= ScratchSize, "the scratch buffer holds a page");

// Record size of an index file of key length kl.
inline uint16_t IndexRecordSize(int kl) { return static_cast<uint16_t>(PageItems * kl + 581); }
static_assert(PageItems * MaxKeyLen + 581 == PageBytes);

// Item i of a page, counted from 1.
inline uint8_t* Item(uint8_t* p, int i) { return p + 5 + (i - 1) * ItemBytes; }
inline int Count(const uint8_t* p) { return p[0]; }
inline void SetCount(uint8_t* p, int n) { p[0] = static_cast<uint8_t>(n); }
inline int32_t Left(const uint8_t* p) { return Get32(p + 1); }
inline void SetLeft(uint8_t* p, int32_t r) { Put32(p + 1, r); }
inline int32_t ItemRef(uint8_t* p, int i) { return Get32(Item(p, i)); }
inline int32_t ItemChild(uint8_t* p, int i) { return Get32(Item(p, i) + 4); }
inline void SetItemChild(uint8_t* p, int i, int32_t r) { Put32(Item(p, i) + 4, r); }
inline int ItemKeyLen(uint8_t* p, int i) { return Item(p, i)[8]; }
inline const uint8_t* ItemKey(uint8_t* p, int i) { return Item(p, i) + 9; }
// The subtree after item i (i = 0: LeftChild).
inline int32_t ChildAfter(uint8_t* p, int i) { return i == 0 ? Left(p) : ItemChild(p, i); }
// Copies n items from page q item j to page p item i (ranges may overlap).
inline void MoveItems(uint8_t* p, int i, uint8_t* q, int j, int n) {
  if (n > 0) std::memmove(Item(p, i), Item(q, j), static_cast<std::size_t>(n) * ItemBytes);
}

// The first difference of two keys over n bytes, compared unsigned: -1, 0
// or 1.  Keys are short (at most 20 bytes), so eight bytes are compared at a
// time in the order of the text (big-endian words) and the rest byte by
// byte, without a library call.
inline int CompareKeyBytes(const uint8_t* k1, const uint8_t* k2, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, k1 + i, 8);
    std::memcpy(&b, k2 + i, 8);
    if (a != b) {
      if constexpr (std::endian::native == std::endian::little) {
        a = __builtin_bswap64(a);
        b = __builtin_bswap64(b);
      }
      return a < b ? -1 : 1;
    }
  }
  for (; i < n; ++i)
    if (k1[i] != k2[i]) return k1[i] < k2[i] ? -1 : 1;
  return 0;
}

// KeyCompare over raw key bytes.
inline int CompareKeys(const uint8_t* k1, int n1, const uint8_t* k2, int n2, int32_t r1, int32_t r2,
                       bool dups) {
  int c = CompareKeyBytes(k1, k2, n1 < n2 ? n1 : n2);
  if (c != 0) return c;
  if (n1 != n2) return n1 < n2 ? -1 : 1;
  if (!dups || r1 == r2) return 0;
  return r1 < r2 ? -1 : 1;
}

// The binary search of a page.  found: the item is at K; otherwise it
// belongs after item H (0: before item 1).
struct PageSearch {
  int K = 0, H = 0;
  bool found = false;
};
inline PageSearch SearchPage(uint8_t* p, const uint8_t* key, int klen, int32_t ref, bool dups) {
  int L = 1, H = Count(p), K = 0;
  while (L <= H) {
    K = (L + H) / 2;
    int c = CompareKeys(key, klen, ItemKey(p, K), ItemKeyLen(p, K), ref, ItemRef(p, K), dups);
    if (c <= 0) H = K - 1;
    if (c >= 0) L = K + 1;
  }
  PageSearch s;
  s.found = L - H > 1;
  s.K = K;
  s.H = s.found ? K : H;
  return s;
}

// ------------------------------------------------------------ page cache

// The page and who owns it; the cache keeps the slot's key and its place
// in the recency list apart, in a small dense table, so that finding a page
// and making it the most recent touch little memory besides the page.
struct CacheSlot {
  uint8_t page[PageBytes];
  IndexFile* Owner = nullptr;
  uint32_t OwnerId = 0;
  int32_t PageRef = 0;
  bool Dirty = false;
};

// The slot holding page `ref` of the index, read from the file when it is
// not cached; the slot becomes the most recently used.  A page number out of
// range or a page that cannot be right is fatal (damaged file).
CacheSlot* FetchPage(IndexFile& ix, int32_t ref);
// The slot holding page `ref` of the index when it is cached, else nullptr;
// nothing is read and the recency list stays as it is (for read-ahead).
CacheSlot* PeekPage(IndexFile& ix, int32_t ref);
// A new page for the index (free page chain first, else a new record); the
// slot's contents are left for the caller to fill.
CacheSlot* AllocPage(IndexFile& ix, int32_t& ref);
// Puts the slot's page on its index's free page chain and empties the slot.
void FreePage(CacheSlot* s);
inline void MarkDirty(CacheSlot* s) { s->Dirty = true; }

// Ensures the cache exists (the default size when InitStore was not called).
void EnsureStore();
// Writes every dirty page of the index and empties its slots.
void FlushIndexPages(IndexFile& ix);
// Empties the index's slots without writing them.
void DropIndexPages(uint32_t id);
// A fresh id for an index being opened or made.
uint32_t NewCacheId();

// Ends in the fatal path with the damaged-file error for record `ref`.
[[noreturn]] void Damaged(const DataFile& f, int32_t ref);

}  // namespace vorn
