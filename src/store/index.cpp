// Index files: making, opening and closing them, and the three searches
// with the position they keep.
#include "store/index.h"

#include "store/errors.h"
#include "store/internal.h"
#include "store/page.h"

namespace vorn {

namespace {

void Clear(IndexCursor& c) {
  c.PathDepth = 0;
  c.HavePrev = false;
}

// Puts the handle back to its closed state, dropping pages it still had in
// the cache.
void ClearIndex(IndexFile& ix) {
  DropIndexPages(ix.CacheId);
  ix.CacheId = 0;
  ix.Data = DataFile{};
  ix.AllowDuplicates = false;
  ix.KeyLength = 0;
  ix.Root = 0;
  ix.Changes = 0;
  Clear(ix.Position);
}

void Accept(IndexFile& ix, DataFile& tmp, uint8_t key_length, uint8_t allow_duplicates) {
  ix.Data = std::move(tmp);
  ix.AllowDuplicates = allow_duplicates != 0;
  ix.KeyLength = key_length;
  ix.Root = ix.Data.RootRef;
  Clear(ix.Position);
  ix.CacheId = NewCacheId();
}

// Step d of the position (from 1); a tree deeper than any sound one is
// damage.
PathStep& Step(IndexFile& ix, IndexCursor& c, int32_t d) {
  if (d > MaxTreeDepth) Damaged(ix.Data, ix.Root);
  return c.Path[d - 1];
}

void ClipKey(IndexFile& ix, std::string& key) {
  if (key.size() > ix.KeyLength) key.resize(ix.KeyLength);
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string_view KeyOf(uint8_t* p, int i) {
  return std::string_view(reinterpret_cast<const char*>(ItemKey(p, i)),
                          static_cast<std::size_t>(ItemKeyLen(p, i)));
}

// An item given out of page `page` must have a key the index can hold.  A
// page read from the file was checked so; one that a change of a damaged
// tree filled from beyond its items may hold anything there.
void CheckKey(IndexFile& ix, uint8_t* p, int i, int32_t page) {
  if (ItemKeyLen(p, i) > ix.KeyLength) Damaged(ix.Data, page);
}

// Notes item i of page p as the current item (its key checked).
void Remember(IndexCursor& c, uint8_t* p, int i) {
  c.HavePrev = true;
  c.PrevRef = ItemRef(p, i);
  c.PrevLen = static_cast<uint8_t>(ItemKeyLen(p, i));
  std::memcpy(c.PrevKey, ItemKey(p, i), c.PrevLen);
}

// The path now describes the index as it is.
void Stamp(IndexFile& ix, IndexCursor& c) {
  c.IndexId = ix.CacheId;
  c.Changes = ix.Changes;
}

// Walks from the root towards (key, ref); on a match the position is on the
// item found and its data reference goes to data_ref, otherwise the
// position is on the greatest item smaller than the key (or none).
bool Descend(IndexFile& ix, IndexCursor& c, const uint8_t* key, int klen, int32_t ref, int32_t& data_ref) {
  Clear(c);
  Stamp(ix, c);
  bool found = false;
  int32_t r = ix.Root;
  while (r != 0 && !found) {
    PathStep& step = Step(ix, c, ++c.PathDepth);
    step.PageRef = r;
    uint8_t* p = FetchPage(ix, r)->page;
    PageSearch s = SearchPage(p, key, klen, ref, ix.AllowDuplicates);
    if (s.found) {
      data_ref = ItemRef(p, s.K);
      found = true;
      CheckKey(ix, p, s.K, r);
      Remember(c, p, s.K);
    }
    r = ChildAfter(p, s.H);
    step.ItemIndex = s.H;
  }
  if (!found && c.PathDepth > 0) {
    while (c.PathDepth > 1 && c.Path[c.PathDepth - 1].ItemIndex == 0) --c.PathDepth;
    const PathStep& last = c.Path[c.PathDepth - 1];
    if (last.ItemIndex == 0) {
      c.PathDepth = 0;
    } else {
      uint8_t* p = FetchPage(ix, last.PageRef)->page;
      CheckKey(ix, p, last.ItemIndex, last.PageRef);
      Remember(c, p, last.ItemIndex);
    }
  }
  return found;
}

// A cursor whose index changed since its path was taken finds its place
// again by its current item: the path leads to the item when it is still
// there, else to the greatest item before it (or nowhere when there is
// none); so the next step gives the first item after it.  The current item
// stays what it was, for the order check and SameKey.
void Reseek(IndexFile& ix, IndexCursor& c) {
  if (!c.HavePrev) {
    Clear(c);
    return;
  }
  const IndexCursor was = c;
  const int klen = was.PrevLen < ix.KeyLength ? was.PrevLen : ix.KeyLength;
  int32_t unused = 0;
  Descend(ix, c, reinterpret_cast<const uint8_t*>(was.PrevKey), klen, was.PrevRef, unused);
  c.HavePrev = true;
  c.PrevLen = was.PrevLen;
  c.PrevRef = was.PrevRef;
  std::memcpy(c.PrevKey, was.PrevKey, was.PrevLen);
}

// Checks that item (k1, n1, r1) sorts after the item (k2, n2, r2) before
// it in the walk; returns whether their keys are equal.  An item that does
// not sort after is damage, so that no walk of a damaged index runs without
// end.
bool FollowsOrDamaged(IndexFile& ix, int32_t page, const uint8_t* k1, int n1, int32_t r1, const uint8_t* k2,
                      int n2, int32_t r2) {
  const int c = CompareKeys(k1, n1, k2, n2, 0, 0, false);
  if (c < 0 || (c == 0 && (!ix.AllowDuplicates || r1 <= r2))) Damaged(ix.Data, page);
  return c == 0;
}

// Moves the cursor onto the next item and returns its page (the item is
// the last step's); nullptr past the last item, with the cursor cleared.
// *same: the item's key equals that of the item before it.
uint8_t* Advance(IndexFile& ix, IndexCursor& c, bool* same) {
  const bool reseek = c.PathDepth > 0 && (c.IndexId != ix.CacheId || c.Changes != ix.Changes);
  if (reseek) Reseek(ix, c);
  Stamp(ix, c);
  int32_t r;
  uint8_t* p = nullptr;  // the page of the last step, while it stays so
  if (c.PathDepth == 0) {
    if (!reseek) c.HavePrev = false;  // from the start
    r = ix.Root;
  } else {
    PathStep& last = c.Path[c.PathDepth - 1];
    p = FetchPage(ix, last.PageRef)->page;
    if (last.ItemIndex > Count(p)) last.ItemIndex = Count(p);
    r = ChildAfter(p, last.ItemIndex);
  }
  while (r != 0) {
    PathStep& step = Step(ix, c, ++c.PathDepth);
    step.PageRef = r;
    step.ItemIndex = 0;
    p = FetchPage(ix, r)->page;
    r = Left(p);
  }
  if (c.PathDepth == 0) return nullptr;
  while (c.PathDepth > 1 && c.Path[c.PathDepth - 1].ItemIndex >= Count(p)) {
    --c.PathDepth;
    p = FetchPage(ix, c.Path[c.PathDepth - 1].PageRef)->page;
  }
  PathStep& last = c.Path[c.PathDepth - 1];
  if (last.ItemIndex >= Count(p)) {
    Clear(c);
    return nullptr;
  }
  const int i = ++last.ItemIndex;
  CheckKey(ix, p, i, last.PageRef);
  *same = c.HavePrev && FollowsOrDamaged(ix, last.PageRef, ItemKey(p, i), ItemKeyLen(p, i), ItemRef(p, i),
                                         reinterpret_cast<const uint8_t*>(c.PrevKey), c.PrevLen, c.PrevRef);
  Remember(c, p, i);
  return p;
}

// Brings the page after the subtree that `parent` names into the
// processor's cache when it is cached: the next leaf of a walk whose parent
// step is `parent`.  Nothing is read from the file and nothing is checked;
// the page is fetched as usual when the walk gets there.
void ReadAhead(IndexFile& ix, const PathStep& parent) {
  CacheSlot* ps = PeekPage(ix, parent.PageRef);
  if (ps == nullptr || parent.ItemIndex >= Count(ps->page)) return;
  CacheSlot* next = PeekPage(ix, ItemChild(ps->page, parent.ItemIndex + 1));
  if (next == nullptr) return;
  for (int at = 0; at < PageBytes; at += 64) __builtin_prefetch(next->page + at);
}

}  // namespace

int KeyCompare(std::string_view k1, std::string_view k2, int32_t ref1, int32_t ref2, bool dups) {
  return CompareKeys(reinterpret_cast<const uint8_t*>(k1.data()), static_cast<int>(k1.size()),
                     reinterpret_cast<const uint8_t*>(k2.data()), static_cast<int>(k2.size()), ref1, ref2,
                     dups);
}

void MakeIndex(IndexFile& ix, std::string_view name, uint8_t key_length, uint8_t allow_duplicates) {
  EnsureStore();
  EnterRoutine("MakeIndex");
  ClearIndex(ix);
  DataFile tmp;
  StoreError = static_cast<uint16_t>(CreateNew(tmp, name));
  if (key_length > MaxKeyLen) StoreError = ErrKeyTooLong;
  CheckStatus(tmp, 0);
  InitHeader(tmp, IndexRecordSize(key_length));
  Accept(ix, tmp, key_length, allow_duplicates);
  LeaveRoutine();
}

void OpenIndex(IndexFile& ix, std::string_view name, uint8_t key_length, uint8_t allow_duplicates) {
  EnsureStore();
  EnterRoutine("OpenIndex");
  ClearIndex(ix);
  DataFile tmp;
  if (OpenExisting(tmp, name)) {
    if (key_length > MaxKeyLen) {
      StoreError = ErrKeyTooLong;
      CheckStatus(tmp, 0);
    }
    if (ReadHeaderRecord(tmp, IndexRecordSize(key_length)) != IndexRecordSize(key_length)) {
      StoreError = ErrIndexRecSize;
      CheckStatus(tmp, 0);
    }
    VerifyFreeChain(tmp);
    Accept(ix, tmp, key_length, allow_duplicates);
  }
  LeaveRoutine();
}

void CloseIndex(IndexFile& ix) {
  EnterRoutine("CloseIndex");
  FlushIndexPages(ix);
  ix.CacheId = 0;
  ix.Data.RootRef = ix.Root;
  CloseFile(ix.Data);
  LeaveRoutine();
}

void ResetPosition(IndexFile& ix) { Clear(ix.Position); }

void CursorReset(IndexCursor& c) { Clear(c); }

void CursorPlace(IndexCursor& c, std::string_view key, int32_t data_ref) {
  // A position whose path belongs to no index: the next step finds it by
  // the item.
  c.PathDepth = 1;
  c.Path[0] = PathStep{};
  c.IndexId = 0;
  c.Changes = ~uint64_t{0};
  c.HavePrev = true;
  c.PrevRef = data_ref;
  c.PrevLen = static_cast<uint8_t>(key.size() < MaxKeyLen ? key.size() : MaxKeyLen);
  std::memcpy(c.PrevKey, key.data(), c.PrevLen);
}

void CursorNext(IndexFile& ix, IndexCursor& c, int32_t& data_ref, std::string& key) {
  EnterRoutine("NextKey");
  bool same = false;
  uint8_t* p = Advance(ix, c, &same);
  if (p != nullptr) {
    const int i = c.Path[c.PathDepth - 1].ItemIndex;
    data_ref = ItemRef(p, i);
    key.assign(KeyOf(p, i));
  }
  StoreOK = p != nullptr;
  LeaveRoutine();
}

int CursorNextRun(IndexFile& ix, IndexCursor& c, KeyView* out, int max) {
  EnterRoutine("NextKeys");
  int n = 0;
  bool same = false;
  if (uint8_t* p = max > 0 ? Advance(ix, c, &same) : nullptr) {
    PathStep& last = c.Path[c.PathDepth - 1];
    int i = last.ItemIndex;
    out[n++] = KeyView{ItemRef(p, i), KeyOf(p, i), same};
    // The items after it in the same page, as long as no subtree lies
    // between two of them (in a leaf: all of them).  Each must sort after
    // the one before, as in Advance.
    const int end = Count(p) < i + max - 1 ? Count(p) : i + max - 1;
    // The walk is bound by the time to bring pages into the processor's
    // cache: ask for all of the run at once rather than line by line, and
    // for the next leaf while this one is walked.
    for (const uint8_t* at = Item(p, i + 1); at < Item(p, end + 1); at += 64) __builtin_prefetch(at);
    if (end == Count(p) && Left(p) == 0 && c.PathDepth > 1) ReadAhead(ix, c.Path[c.PathDepth - 2]);
    while (i < end && ItemChild(p, i) == 0) {
      ++i;
      CheckKey(ix, p, i, last.PageRef);
      same = FollowsOrDamaged(ix, last.PageRef, ItemKey(p, i), ItemKeyLen(p, i), ItemRef(p, i),
                              ItemKey(p, i - 1), ItemKeyLen(p, i - 1), ItemRef(p, i - 1));
      out[n++] = KeyView{ItemRef(p, i), KeyOf(p, i), same};
    }
    if (i != last.ItemIndex) {
      last.ItemIndex = i;
      Remember(c, p, i);
    }
  }
  StoreOK = n > 0;
  LeaveRoutine();
  return n;
}

void CursorFind(IndexFile& ix, IndexCursor& c, int32_t& data_ref, std::string& key) {
  EnterRoutine("FindKey");
  ClipKey(ix, key);
  StoreOK = Descend(ix, c, Bytes(key), static_cast<int>(key.size()), 0, data_ref);
  if (!StoreOK && ix.AllowDuplicates) {
    char saved[MaxKeyLen];
    std::size_t n = key.size();
    std::memcpy(saved, key.data(), n);
    CursorNext(ix, c, data_ref, key);
    StoreOK = StoreOK && key.size() == n && std::memcmp(key.data(), saved, n) == 0;
  }
  LeaveRoutine();
}

void CursorSearch(IndexFile& ix, IndexCursor& c, int32_t& data_ref, std::string& key) {
  EnterRoutine("SearchKey");
  ClipKey(ix, key);
  StoreOK = Descend(ix, c, Bytes(key), static_cast<int>(key.size()), 0, data_ref);
  if (!StoreOK) CursorNext(ix, c, data_ref, key);
  LeaveRoutine();
}

void NextKey(IndexFile& ix, int32_t& data_ref, std::string& key) {
  CursorNext(ix, ix.Position, data_ref, key);
}

void FindKey(IndexFile& ix, int32_t& data_ref, std::string& key) {
  CursorFind(ix, ix.Position, data_ref, key);
}

void SearchKey(IndexFile& ix, int32_t& data_ref, std::string& key) {
  CursorSearch(ix, ix.Position, data_ref, key);
}

}  // namespace vorn
