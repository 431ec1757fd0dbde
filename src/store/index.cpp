// Index files: making, opening and closing them, and the three searches
// with the position they keep.
#include "store/index.h"

#include "store/errors.h"
#include "store/internal.h"
#include "store/page.h"

namespace vorn {

namespace {

// Puts the handle back to its closed state, dropping pages it still had in
// the cache.
void ClearIndex(IndexFile& ix) {
  DropIndexPages(ix.CacheId);
  ix.CacheId = 0;
  ix.Data = DataFile{};
  ix.AllowDuplicates = false;
  ix.KeyLength = 0;
  ix.Root = 0;
  ix.PathDepth = 0;
}

void Accept(IndexFile& ix, DataFile& tmp, uint8_t key_length, uint8_t allow_duplicates) {
  ix.Data = std::move(tmp);
  ix.AllowDuplicates = allow_duplicates != 0;
  ix.KeyLength = key_length;
  ix.Root = ix.Data.RootRef;
  ix.PathDepth = 0;
  ix.CacheId = NewCacheId();
  if (ix.Path.size() < 8) ix.Path.resize(8);
}

// Step d of the position (from 1), growing the path when the tree is deeper
// than any seen before.
PathStep& Step(IndexFile& ix, int32_t d) {
  if (d > MaxTreeDepth) Damaged(ix.Data, ix.Root);
  if (static_cast<int32_t>(ix.Path.size()) < d) ix.Path.resize(static_cast<std::size_t>(d) * 2);
  return ix.Path[static_cast<std::size_t>(d - 1)];
}

void ClipKey(IndexFile& ix, std::string& key) {
  if (key.size() > ix.KeyLength) key.resize(ix.KeyLength);
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Walks from the root towards the key; on a match the position is on the
// item found, otherwise on the greatest item smaller than the key (or none).
void DescendToKey(IndexFile& ix, int32_t& data_ref, std::string& key) {
  ClipKey(ix, key);
  StoreOK = false;
  ix.PathDepth = 0;
  int32_t r = ix.Root;
  const int klen = static_cast<int>(key.size());
  while (r != 0 && !StoreOK) {
    PathStep& step = Step(ix, ++ix.PathDepth);
    step.PageRef = r;
    uint8_t* p = FetchPage(ix, r)->page;
    PageSearch s = SearchPage(p, Bytes(key), klen, 0, ix.AllowDuplicates);
    if (s.found) {
      data_ref = ItemRef(p, s.K);
      StoreOK = true;
    }
    r = ChildAfter(p, s.H);
    step.ItemIndex = s.H;
  }
  if (!StoreOK && ix.PathDepth > 0) {
    while (ix.PathDepth > 1 && ix.Path[ix.PathDepth - 1].ItemIndex == 0) --ix.PathDepth;
    if (ix.Path[ix.PathDepth - 1].ItemIndex == 0) ix.PathDepth = 0;
  }
}

void ItemOut(uint8_t* p, int i, int32_t& data_ref, std::string& key) {
  data_ref = ItemRef(p, i);
  key.assign(reinterpret_cast<const char*>(ItemKey(p, i)), static_cast<std::size_t>(ItemKeyLen(p, i)));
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

void ResetPosition(IndexFile& ix) { ix.PathDepth = 0; }

namespace {

// Every item a walk returns must come after the one before it.  In a sound
// tree this always holds; a damaged one whose children lead back into pages
// already walked (a page that is its own child, two items sharing one
// subtree) would return items again and again, in the worst case more often
// than a walk could ever finish, so it ends in the fatal path instead.
struct PreviousItem {
  bool known = false;
  uint8_t key[MaxKeyLen];
  int len = 0;
  int32_t ref = 0;
};

}  // namespace

void NextKey(IndexFile& ix, int32_t& data_ref, std::string& key) {
  EnterRoutine("NextKey");
  int32_t r;
  uint8_t* p = nullptr;  // the page of the last step, while it stays so
  PreviousItem prev;
  if (ix.PathDepth == 0) {
    r = ix.Root;
  } else {
    PathStep& last = ix.Path[ix.PathDepth - 1];
    p = FetchPage(ix, last.PageRef)->page;
    if (last.ItemIndex > Count(p)) last.ItemIndex = Count(p);
    if (last.ItemIndex >= 1) {
      prev.known = true;
      prev.len = ItemKeyLen(p, last.ItemIndex);
      std::memcpy(prev.key, ItemKey(p, last.ItemIndex), static_cast<std::size_t>(prev.len));
      prev.ref = ItemRef(p, last.ItemIndex);
    }
    r = ChildAfter(p, last.ItemIndex);
  }
  while (r != 0) {
    PathStep& step = Step(ix, ++ix.PathDepth);
    step.PageRef = r;
    step.ItemIndex = 0;
    p = FetchPage(ix, r)->page;
    r = Left(p);
  }
  if (ix.PathDepth != 0) {
    while (ix.PathDepth > 1 && ix.Path[ix.PathDepth - 1].ItemIndex >= Count(p)) {
      --ix.PathDepth;
      p = FetchPage(ix, ix.Path[ix.PathDepth - 1].PageRef)->page;
    }
    PathStep& last = ix.Path[ix.PathDepth - 1];
    if (last.ItemIndex < Count(p)) {
      ++last.ItemIndex;
      if (prev.known && CompareKeys(ItemKey(p, last.ItemIndex), ItemKeyLen(p, last.ItemIndex), prev.key,
                                    prev.len, ItemRef(p, last.ItemIndex), prev.ref, ix.AllowDuplicates) <= 0)
        Damaged(ix.Data, last.PageRef);
      ItemOut(p, last.ItemIndex, data_ref, key);
    } else {
      ix.PathDepth = 0;
    }
  }
  StoreOK = ix.PathDepth != 0;
  LeaveRoutine();
}

void FindKey(IndexFile& ix, int32_t& data_ref, std::string& key) {
  EnterRoutine("FindKey");
  DescendToKey(ix, data_ref, key);
  if (!StoreOK && ix.AllowDuplicates) {
    char saved[MaxKeyLen];
    std::size_t n = key.size();
    std::memcpy(saved, key.data(), n);
    NextKey(ix, data_ref, key);
    StoreOK = StoreOK && key.size() == n && std::memcmp(key.data(), saved, n) == 0;
  }
  LeaveRoutine();
}

void SearchKey(IndexFile& ix, int32_t& data_ref, std::string& key) {
  EnterRoutine("SearchKey");
  DescendToKey(ix, data_ref, key);
  if (!StoreOK) NextKey(ix, data_ref, key);
  LeaveRoutine();
}

}  // namespace vorn
