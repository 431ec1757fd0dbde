// The page cache shared by all open indexes: a fixed set of slots allocated
// once, found through an open-addressing hash table keyed by (index, page)
// and kept in a recency list, so that finding a page and making it the most
// recently used cost the same whatever the number of slots.  Pages are
// written back lazily: when their slot is reused or their index is closed.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "store/errors.h"
#include "store/internal.h"
#include "store/page.h"

namespace vorn {

namespace {

// Largest cache the engine will try to allocate (about 7.5 GB); a larger
// request fails like an allocation that the machine refuses.
constexpr long long kMaxSlots = 4L * 1024 * 1024;

// Per slot: its key (owner id and page number; 0 when empty) and its
// neighbours in the recency list.
struct SlotMeta {
  uint64_t key = 0;
  int32_t prev = -1, next = -1;  // least recently used first
};

struct Cache {
  CacheSlot* slots = nullptr;
  SlotMeta* meta = nullptr;
  int count = 0;
  int lru = -1, mru = -1;
  // Hash table of slot numbers, -1 empty; capacity a power of two, at least
  // twice the slots, so probes stay short.
  int32_t* table = nullptr;
  uint32_t mask = 0;
};

Cache* g_cache = nullptr;
uint32_t g_next_id = 0;

uint64_t KeyOf(uint32_t id, int32_t ref) {
  return (static_cast<uint64_t>(id) << 32) | static_cast<uint32_t>(ref);
}
uint32_t HashOf(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32); }

void Unlink(Cache& c, int i) {
  SlotMeta& s = c.meta[i];
  if (s.prev >= 0)
    c.meta[s.prev].next = s.next;
  else
    c.lru = s.next;
  if (s.next >= 0)
    c.meta[s.next].prev = s.prev;
  else
    c.mru = s.prev;
  s.prev = s.next = -1;
}

void Append(Cache& c, int i) {
  SlotMeta& s = c.meta[i];
  s.prev = c.mru;
  s.next = -1;
  if (c.mru >= 0)
    c.meta[c.mru].next = i;
  else
    c.lru = i;
  c.mru = i;
}

void Touch(Cache& c, int i) {
  if (c.mru == i) return;
  Unlink(c, i);
  Append(c, i);
}

int Find(const Cache& c, uint32_t id, int32_t ref) {
  const uint64_t key = KeyOf(id, ref);
  for (uint32_t h = HashOf(key) & c.mask;; h = (h + 1) & c.mask) {
    int32_t i = c.table[h];
    if (i < 0) return -1;
    if (c.meta[i].key == key) return i;
  }
}

void Insert(Cache& c, int i) {
  uint32_t h = HashOf(c.meta[i].key) & c.mask;
  while (c.table[h] >= 0) h = (h + 1) & c.mask;
  c.table[h] = i;
}

// Removes slot i from the hash table (backward-shift deletion keeps every
// probe chain unbroken) and empties its owner.
void Unhash(Cache& c, int i) {
  CacheSlot& s = c.slots[i];
  if (s.OwnerId == 0) return;
  uint32_t h = HashOf(c.meta[i].key) & c.mask;
  while (c.table[h] != i) h = (h + 1) & c.mask;
  uint32_t hole = h;
  for (uint32_t j = (hole + 1) & c.mask; c.table[j] >= 0; j = (j + 1) & c.mask) {
    uint32_t home = HashOf(c.meta[c.table[j]].key) & c.mask;
    // Move the entry at j into the hole unless its home lies cyclically in
    // (hole, j].
    bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!stays) {
      c.table[hole] = c.table[j];
      hole = j;
    }
  }
  c.table[hole] = -1;
  c.meta[i].key = 0;
  s.Owner = nullptr;
  s.OwnerId = 0;
  s.Dirty = false;
}

void Compress(uint8_t* p, int kl) {
  if (kl >= MaxKeyLen) return;
  const int disk = kl + 9;
  for (int i = 2; i <= PageItems; ++i)
    std::memmove(p + 5 + (i - 1) * disk, Item(p, i), static_cast<std::size_t>(disk));
}

void Expand(uint8_t* p, int kl) {
  if (kl >= MaxKeyLen) return;
  const int disk = kl + 9;
  for (int i = PageItems; i >= 2; --i)
    std::memmove(Item(p, i), p + 5 + (i - 1) * disk, static_cast<std::size_t>(disk));
}

// Writes a dirty slot back to its owner's file (the slot is being reused,
// so its page is compressed in place).
void WriteBack(CacheSlot& s) {
  if (!s.Dirty || s.Owner == nullptr) return;
  Compress(s.page, s.Owner->KeyLength);
  s.Dirty = false;
  PutRec(s.Owner->Data, s.PageRef, s.page);
}

// The least recently used slot, written back and emptied, for a new page.
int TakeVictim(Cache& c) {
  int i = c.lru;
  CacheSlot& s = c.slots[i];
  if (s.OwnerId != 0) {
    WriteBack(s);
    Unhash(c, i);
  }
  return i;
}

void Claim(Cache& c, int i, IndexFile& ix, int32_t ref) {
  CacheSlot& s = c.slots[i];
  s.Owner = &ix;
  s.OwnerId = ix.CacheId;
  s.PageRef = ref;
  s.Dirty = false;
  c.meta[i].key = KeyOf(ix.CacheId, ref);
  Insert(c, i);
  Touch(c, i);
}

void FreeCache(Cache* c) {
  if (!c) return;
  delete[] c->slots;
  delete[] c->meta;
  delete[] c->table;
  delete c;
}

// Allocates a cache of n slots; nullptr when the memory cannot be had.
Cache* NewCache(long long n) {
  if (n < 1 || n > kMaxSlots) return nullptr;
  uint32_t cap = 1;
  while (cap < 2 * n) cap <<= 1;
  auto* c = new (std::nothrow) Cache;
  if (!c) return nullptr;
  c->slots = new (std::nothrow) CacheSlot[static_cast<std::size_t>(n)];
  c->meta = new (std::nothrow) SlotMeta[static_cast<std::size_t>(n)];
  c->table = new (std::nothrow) int32_t[cap];
  if (!c->slots || !c->meta || !c->table) {
    FreeCache(c);
    return nullptr;
  }
  c->count = static_cast<int>(n);
  c->mask = cap - 1;
  std::fill(c->table, c->table + cap, -1);
  for (int i = 0; i < c->count; ++i) Append(*c, i);
  return c;
}

bool PageIsSound(uint8_t* p, int kl) {
  int n = Count(p);
  if (n > PageItems) return false;
  for (int i = 1; i <= n; ++i)
    if (ItemKeyLen(p, i) > kl) return false;
  return true;
}

}  // namespace

void InitStore(int cache_slots) {
  StoreOK = true;
  StoreError = 0;
  long long n = cache_slots < DefaultCacheSlots ? DefaultCacheSlots : cache_slots;
  if (g_cache && g_cache->count == n) {
    for (int i = 0; i < g_cache->count; ++i) Unhash(*g_cache, i);
    return;
  }
  FreeCache(g_cache);
  g_cache = NewCache(n);
  if (!g_cache) {
    StoreError = ErrNoCacheMemory;
    FatalError("", 0);
  }
}

void EnsureStore() {
  if (!g_cache) InitStore(DefaultCacheSlots);
}

uint32_t NewCacheId() {
  if (++g_next_id == 0) ++g_next_id;
  return g_next_id;
}

void Damaged(const DataFile& f, int32_t ref) {
  StoreError = ErrDamaged;
  CheckStatus(f, ref);
  std::abort();  // CheckStatus does not return with an error set
}

CacheSlot* FetchPage(IndexFile& ix, int32_t ref) {
  Cache& c = *g_cache;
  // The page used last is asked for again most often (a scan, a page
  // fetched again after a step): no probe, and it is already the newest.
  if (c.meta[c.mru].key == KeyOf(ix.CacheId, ref) && ix.CacheId != 0) return &c.slots[c.mru];
  int i = Find(c, ix.CacheId, ref);
  if (i >= 0) {
    Touch(c, i);
    return &c.slots[i];
  }
  if (ref < 1 || ref >= ix.Data.RecordTotal) Damaged(ix.Data, ref);
  i = TakeVictim(c);
  CacheSlot& s = c.slots[i];
  GetRec(ix.Data, ref, s.page);
  Expand(s.page, ix.KeyLength);
  if (!PageIsSound(s.page, ix.KeyLength)) Damaged(ix.Data, ref);
  Claim(c, i, ix, ref);
  return &s;
}

CacheSlot* PeekPage(IndexFile& ix, int32_t ref) {
  if (ix.CacheId == 0) return nullptr;
  const int i = Find(*g_cache, ix.CacheId, ref);
  return i < 0 ? nullptr : &g_cache->slots[i];
}

CacheSlot* AllocPage(IndexFile& ix, int32_t& ref) {
  Cache& c = *g_cache;
  int i = TakeVictim(c);
  ref = NewRecordNumber(ix.Data);
  Claim(c, i, ix, ref);
  return &c.slots[i];
}

void FreePage(CacheSlot* s) {
  DeleteRec(s->Owner->Data, s->PageRef);
  Unhash(*g_cache, static_cast<int>(s - g_cache->slots));
}

void FlushIndexPages(IndexFile& ix) {
  if (!g_cache || ix.CacheId == 0) return;
  Cache& c = *g_cache;
  // Written in page order, so a large cache writes the file front to back.
  std::vector<std::pair<int32_t, int>> dirty;
  for (int i = 0; i < c.count; ++i) {
    CacheSlot& s = c.slots[i];
    if (s.OwnerId != ix.CacheId) continue;
    if (s.Dirty)
      dirty.emplace_back(s.PageRef, i);
    else
      Unhash(c, i);
  }
  std::sort(dirty.begin(), dirty.end());
  for (auto [ref, i] : dirty) {
    CacheSlot& s = c.slots[i];
    IndexFile* owner = s.Owner;
    Unhash(c, i);
    Compress(s.page, owner->KeyLength);
    PutRec(owner->Data, ref, s.page);
  }
}

void DropIndexPages(uint32_t id) {
  if (!g_cache || id == 0) return;
  for (int i = 0; i < g_cache->count; ++i)
    if (g_cache->slots[i].OwnerId == id) Unhash(*g_cache, i);
}

IndexFile::~IndexFile() { DropIndexPages(CacheId); }

}  // namespace vorn
