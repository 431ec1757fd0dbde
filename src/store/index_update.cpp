// Adding and removing index items: splits on the way back up from a full
// page, borrowing from or merging with a sibling when a page drops below
// half, the root growing and shrinking by one level.  Both work recursively
// from the root and fetch their pages again after every recursive step.
#include "store/errors.h"
#include "store/index.h"
#include "store/page.h"

namespace vorn {

namespace {

// Cuts the caller's own string, so after AddKey or DeleteKey the caller holds the key as it is
// stored.
void ClipKey(IndexFile& ix, std::string& key) {
  if (key.size() > ix.KeyLength) key.resize(ix.KeyLength);
}

// The index's own position does not outlive a change; cursors of their own
// find their place again (see IndexCursor).
void ClearPosition(IndexFile& ix) {
  ix.Position.PathDepth = 0;
  ix.Position.HavePrev = false;
}

// ------------------------------------------------------------------ adding

struct Adder {
  IndexFile& ix;
  const uint8_t* key;
  int klen;
  int32_t ref;
  bool pass = false;          // an item still has to go one level up
  uint8_t item[ItemBytes]{};  // that item

  // Descends from page r to the leaf where the key belongs. An item passed up from the level below
  // is put into r after item s.H, which may split r and pass its middle item further up.
  void InsertInto(int32_t r, int depth) {
    // Below a leaf, or in an empty tree with Root 0: builds the new item with no child and hands
    // it up to the page that called.
    if (r == 0) {
      pass = true;
      Put32(item, ref);
      Put32(item + 4, 0);
      item[8] = static_cast<uint8_t>(klen);
      std::memcpy(item + 9, key, static_cast<std::size_t>(klen));
      return;
    }
    // A path longer than any real tree means pages linked in a circle, so the descent stops here.
    if (depth > MaxTreeDepth) Damaged(ix.Data, r);
    uint8_t* p = FetchPage(ix, r)->page;
    PageSearch s = SearchPage(p, key, klen, ref, ix.AllowDuplicates);
    // An equal item is already there (the same key, and with duplicates the same data reference):
    // nothing is added and StoreOK is false.
    if (s.found) {
      StoreOK = false;
      pass = false;
      return;
    }
    InsertInto(ChildAfter(p, s.H), depth + 1);
    // The recursion may have reused page r's cache slot, so InsertItem fetches the page again
    // instead of using p.
    if (pass) InsertItem(r, s.H);
  }

  // Puts the pass-up item after item h of page r, splitting a full page.
  void InsertItem(int32_t r, int h) {
    CacheSlot* ps = FetchPage(ix, r);
    uint8_t* p = ps->page;
    int n = Count(p);
    // With room left, the items after h shift one place right and the new item goes in at h + 1.
    if (n < PageItems) {
      SetCount(p, n + 1);
      MoveItems(p, h + 2, p, h + 1, n - h);
      std::memcpy(Item(p, h + 1), item, ItemBytes);
      pass = false;
      MarkDirty(ps);
      return;
    }
    // A full page splits its 65 items (64 plus the new one): 32 stay in p, the 33rd is passed up
    // and 32 go to the new page q.
    int32_t new_ref = 0;
    CacheSlot* qs = AllocPage(ix, new_ref);
    uint8_t* q = qs->page;
    uint8_t up[ItemBytes];
    if (h <= HalfPage) {
      if (h == HalfPage) {
        std::memcpy(up, item, ItemBytes);
      } else {
        // For h < 32, e.g. h = 10: item 32 goes up, items 11..31 move to 12..32 and the new item
        // takes 11; items 33..64 go to q.
        std::memcpy(up, Item(p, HalfPage), ItemBytes);
        MoveItems(p, h + 2, p, h + 1, HalfPage - 1 - h);
        std::memcpy(Item(p, h + 1), item, ItemBytes);
      }
      MoveItems(q, 1, p, HalfPage + 1, HalfPage);
    } else {
      // For h > 32, e.g. h = 40 (j = 8): item 33 goes up, and q gets items 34..40 at 1..7, the new
      // item at 8 and items 41..64 at 9..32.
      int j = h - HalfPage;
      std::memcpy(up, Item(p, HalfPage + 1), ItemBytes);
      MoveItems(q, 1, p, HalfPage + 2, j - 1);
      std::memcpy(Item(q, j), item, ItemBytes);
      MoveItems(q, j + 1, p, j + HalfPage + 1, HalfPage - j);
    }
    SetCount(p, HalfPage);
    SetCount(q, HalfPage);
    // The passed-up item's old child becomes q's LeftChild and the item now points at q, so every
    // key in q sorts after it.
    SetLeft(q, Get32(up + 4));
    Put32(up + 4, new_ref);
    std::memcpy(item, up, ItemBytes);
    MarkDirty(qs);
    MarkDirty(ps);
  }
};

// ---------------------------------------------------------------- removing

struct Remover {
  IndexFile& ix;
  const uint8_t* key;
  int klen;
  int32_t& ref;
  bool too_small = false;  // the page just changed holds fewer than 32 items

  void DeleteFrom(int32_t r, int depth) {
    // The search fell off a leaf without finding the item: StoreOK is false and no page has
    // changed.
    if (r == 0) {
      StoreOK = false;
      too_small = false;
      return;
    }
    if (depth > MaxTreeDepth) Damaged(ix.Data, r);
    CacheSlot* ps = FetchPage(ix, r);
    uint8_t* p = ps->page;
    PageSearch s = SearchPage(p, key, klen, ref, ix.AllowDuplicates);
    int h = s.found ? s.K - 1 : s.H;
    int32_t x = ChildAfter(p, h);
    if (s.found) {
      // Returns the stored data reference through ref; DeleteKey copies it to the caller only on
      // success.
      ref = ItemRef(p, s.K);
      if (x == 0) {
        int n = Count(p) - 1;
        SetCount(p, n);
        too_small = n < HalfPage;
        // n is already the new count, so items K+1..n+1 close the gap.
        MoveItems(p, s.K, p, s.K + 1, n - s.K + 1);
        MarkDirty(ps);
      } else {
        // An item of an inner page is replaced by its predecessor, the greatest item of the
        // subtree before it, which is taken out of a leaf.
        TakeRightmost(x, r, s.K, depth + 1);
        if (too_small) Underflow(r, x, h);
      }
    } else {
      DeleteFrom(x, depth + 1);
      if (too_small) Underflow(r, x, h);
    }
  }

  // Replaces item k of page f with the greatest item of subtree r.
  void TakeRightmost(int32_t r, int32_t f, int k, int depth) {
    if (depth > MaxTreeDepth) Damaged(ix.Data, r);
    CacheSlot* ls = FetchPage(ix, r);
    uint8_t* leaf = ls->page;
    int n = Count(leaf);
    if (n == 0) Damaged(ix.Data, r);
    int32_t y = ItemChild(leaf, n);
    if (y != 0) {
      TakeRightmost(y, f, k, depth + 1);
      if (too_small) Underflow(r, y, n);
      return;
    }
    CacheSlot* fs = FetchPage(ix, f);
    leaf = FetchPage(ix, r)->page;
    // The moved item takes the child reference of the item it replaces.
    SetItemChild(leaf, n, ItemChild(fs->page, k));
    std::memcpy(Item(fs->page, k), Item(leaf, n), ItemBytes);
    SetCount(leaf, n - 1);
    too_small = n - 1 < HalfPage;
    MarkDirty(fs);
    MarkDirty(ls);
  }

  // Repairs child x (31 items) hanging after item c of parent pr.
  void Underflow(int32_t pr, int32_t x, int c) {
    CacheSlot* ps = FetchPage(ix, pr);
    CacheSlot* cs = FetchPage(ix, x);
    uint8_t* p = ps->page;
    uint8_t* ch = cs->page;
    int np = Count(p);
    // c = 0 names LeftChild; an empty parent or a c above its count is damage.
    if (np < 1 || c < 0 || c > np) Damaged(ix.Data, pr);
    if (c < np) {
      ++c;
      int32_t sref = ItemChild(p, c);
      CacheSlot* ss = FetchPage(ix, sref);
      uint8_t* s = ss->page;
      int ns = Count(s);
      // Borrows from the right sibling. E.g. ns = 40 gives k = 4: the separator comes down as item
      // 32 of x, sibling items 1..3 follow it, and item 4 becomes the new separator; x ends with
      // 35 items and the sibling with 36.
      int k = (ns - (HalfPage - 1)) / 2;
      std::memcpy(Item(ch, HalfPage), Item(p, c), ItemBytes);
      SetItemChild(ch, HalfPage, Left(s));
      if (k > 0) {
        MoveItems(ch, HalfPage + 1, s, 1, k - 1);
        std::memcpy(Item(p, c), Item(s, k), ItemBytes);
        SetItemChild(p, c, sref);
        SetLeft(s, ItemChild(s, k));
        SetCount(s, ns - k);
        MoveItems(s, 1, s, k + 1, ns - k);
        SetCount(ch, HalfPage - 1 + k);
        too_small = false;
        MarkDirty(ss);
      } else {
        // k = 0 (ns = 32): x takes the separator and all 32 sibling items, 64 in all. The sibling
        // is freed and the parent loses item c, which may make the parent too small in turn.
        MoveItems(ch, HalfPage + 1, s, 1, HalfPage);
        MoveItems(p, c, p, c + 1, np - c);
        SetCount(ch, PageItems);
        SetCount(p, np - 1);
        FreePage(ss);
        too_small = np - 1 < HalfPage;
      }
      MarkDirty(cs);
    } else {
      // x is the last child, so its left sibling is used; parent item c separates the two.
      int32_t sref = c == 1 ? Left(p) : ItemChild(p, c - 1);
      CacheSlot* ss = FetchPage(ix, sref);
      uint8_t* s = ss->page;
      int m = Count(s) + 1;
      // m counts the sibling's items plus the separator. E.g. with 40 items, m = 41 and k = 4: x's
      // 31 items move to 5..35, the separator to 4, sibling items 38..40 to 1..3, and item 37 goes
      // up; the sibling keeps 36.
      int k = (m - HalfPage) / 2;
      if (k > 0) {
        MoveItems(ch, 1 + k, ch, 1, HalfPage - 1);
        std::memcpy(Item(ch, k), Item(p, c), ItemBytes);
        SetItemChild(ch, k, Left(ch));
        m -= k;
        MoveItems(ch, 1, s, m + 1, k - 1);
        SetLeft(ch, ItemChild(s, m));
        std::memcpy(Item(p, c), Item(s, m), ItemBytes);
        SetItemChild(p, c, x);
        SetCount(s, m - 1);
        SetCount(ch, HalfPage - 1 + k);
        too_small = false;
        MarkDirty(cs);
      } else {
        // k = 0 (a sibling of 32): the separator and x's 31 items are appended to the sibling,
        // which fills it, and x is freed.
        std::memcpy(Item(s, m), Item(p, c), ItemBytes);
        SetItemChild(s, m, Left(ch));
        MoveItems(s, m + 1, ch, 1, HalfPage - 1);
        SetCount(s, PageItems);
        SetCount(p, np - 1);
        FreePage(cs);
        too_small = np - 1 < HalfPage;
      }
      MarkDirty(ss);
    }
    MarkDirty(ps);
  }
};

}  // namespace

void AddKey(IndexFile& ix, int32_t data_ref, std::string& key) {
  EnterRoutine("AddKey");
  ClipKey(ix, key);
  StoreOK = true;
  Adder a{ix, reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()), data_ref};
  a.InsertInto(ix.Root, 1);
  // The root split, or the tree was empty: a new root of one item over the old root makes the tree
  // one level deeper.
  if (a.pass) {
    int32_t old_root = ix.Root;
    CacheSlot* rs = AllocPage(ix, ix.Root);
    SetCount(rs->page, 1);
    SetLeft(rs->page, old_root);
    std::memcpy(Item(rs->page, 1), a.item, ItemBytes);
    MarkDirty(rs);
  }
  // Only a successful change is counted; cursors compare this count to tell that pages may have
  // moved.
  if (StoreOK) ++ix.Changes;
  ClearPosition(ix);
  LeaveRoutine();
}

void DeleteKey(IndexFile& ix, int32_t& data_ref, std::string& key) {
  EnterRoutine("DeleteKey");
  ClipKey(ix, key);
  StoreOK = true;
  // Works on a copy, so a failed delete leaves the caller's data_ref as it was given.
  int32_t ref = data_ref;
  Remover d{ix, reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()), ref};
  d.DeleteFrom(ix.Root, 1);
  if (StoreOK) data_ref = ref;
  // When the root has no items left, its LeftChild becomes the root and the tree is one level
  // shallower. In a tree that was a single leaf this is 0, the empty tree.
  if (d.too_small) {
    CacheSlot* rs = FetchPage(ix, ix.Root);
    if (Count(rs->page) == 0) {
      ix.Root = Left(rs->page);
      FreePage(rs);
    }
  }
  if (StoreOK) ++ix.Changes;
  ClearPosition(ix);
  LeaveRoutine();
}

}  // namespace vorn
