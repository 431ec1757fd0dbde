// Index files: formats, searches on duplicates, and the exact outcome of
// splits, borrowing, merging and root changes.
#include <cstdio>

#include "store_fixture.h"

namespace vorn {
namespace {

struct RawItem {
  int32_t ref, child;
  std::string key;
  bool operator==(const RawItem&) const = default;
};
struct RawPage {
  int count = 0;
  int32_t left = 0;
  std::vector<RawItem> items;
  std::vector<std::string> Keys() const {
    std::vector<std::string> k;
    for (const auto& i : items) k.push_back(i.key);
    return k;
  }
};

// Page `n` of an index file's bytes, decoded with key length kl.
RawPage PageOf(const std::string& b, int kl, int32_t n) {
  // A page is a 5-byte head (count byte, then the 4-byte left child) followed by 64 slots of
  // 4-byte reference, 4-byte child, length byte and kl key bytes. For kl 20 that is slot 29 and 5
  // + 64 * 29 = 1861 bytes, the same size as the header record.
  const std::size_t rec = 64 * kl + 581, slot = kl + 9;
  RawPage p;
  // Record 0 is the header, so page n starts at n * rec and pages are numbered from 1.
  std::size_t at = n * rec;
  p.count = static_cast<uint8_t>(b.at(at));
  p.left = LE32(b, at + 1);
  for (int i = 0; i < p.count; ++i) {
    std::size_t it = at + 5 + i * slot;
    // Only `count` slots are read, so leftover bytes in unused slots never show up in the result.
    p.items.push_back({LE32(b, it), LE32(b, it + 4), b.substr(it + 9, static_cast<uint8_t>(b.at(it + 8)))});
  }
  return p;
}

// The three-digit zero padding makes byte order match number order for 1..999, so K(i) < K(j)
// exactly when i < j.
std::string K(int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "K%03d", i);
  return buf;
}
// Both ends are included when the step reaches `to`: Keys(2, 64, 2) is K002, K004, ..., K064.
std::vector<std::string> Keys(int from, int to, int step = 1) {
  std::vector<std::string> v;
  for (int i = from; i <= to; i += step) v.push_back(K(i));
  return v;
}

class StoreIndex : public StoreTest {
 protected:
  void Make(int kl = 20, bool dups = false) {
    kl_ = kl;
    MakeIndex(ix, "T.NDX", static_cast<uint8_t>(kl), dups);
    ASSERT_TRUE(StoreOK);
  }
  // The key is copied because AddKey takes it by reference and can cut it to the key length.
  void Add(const std::string& key, int32_t ref) {
    std::string k = key;
    AddKey(ix, ref, k);
    EXPECT_TRUE(StoreOK) << key;
  }
  // The copies keep the caller's key and reference unchanged; the result is StoreOK after the
  // delete.
  bool Del(const std::string& key, int32_t ref = 0) {
    std::string k = key;
    int32_t r = ref;
    DeleteKey(ix, r, k);
    return StoreOK;
  }
  // Resets the position, then calls NextKey until it fails, which collects every entry in index
  // order.
  std::vector<std::pair<std::string, int32_t>> All() {
    std::vector<std::pair<std::string, int32_t>> v;
    ResetPosition(ix);
    std::string k;
    int32_t r = 0;
    for (NextKey(ix, r, k); StoreOK; NextKey(ix, r, k)) v.emplace_back(k, r);
    return v;
  }
  // Closes the index and returns the file's bytes.
  std::string Closed() {
    CloseIndex(ix);
    return Bytes("T.NDX");
  }
  IndexFile ix;
  int kl_ = 20;
};

TEST_F(StoreIndex, NewIndexFileIsOneHeaderRecord) {
  Make(20, true);
  std::string b = Closed();
  // With key length 20 a record is 1861 bytes: a free head of -1 (empty chain), a free count of 0,
  // a root of 0 (no page), the record size as 16 bits, then zeros.
  ASSERT_EQ(b.size(), 1861u);
  EXPECT_EQ(LE32(b, 0), -1);
  EXPECT_EQ(LE32(b, 4), 0);
  EXPECT_EQ(LE32(b, 8), 0);
  EXPECT_EQ(LE16(b, 12), 1861);
  EXPECT_EQ(b.substr(14), std::string(1861 - 14, '\0'));
}

TEST_F(StoreIndex, EmptyIndexFindsNothing) {
  Make(20, true);
  std::string k = "A";
  int32_t r = 77;
  // The three lookups share one signature, so each is tried in turn; each must fail, leave no path
  // and leave r untouched.
  for (auto op : {FindKey, SearchKey, NextKey}) {
    k = "A";
    op(ix, r, k);
    EXPECT_FALSE(StoreOK);
    EXPECT_EQ(ix.Position.PathDepth, 0);
  }
  EXPECT_EQ(r, 77);
  EXPECT_EQ(NestDepth, 0);
}

TEST_F(StoreIndex, PageLayoutOnDiskFullAndCompressed) {
  for (int kl : {20, 5}) {
    SCOPED_TRACE(kl);
    Make(kl);
    Add("BRAVO", 2);
    Add("AL", 1);
    Add("CHARLIE", 3);  // cut to 5 characters with key length 5
    std::string b = Closed();
    const std::size_t rec = 64 * kl + 581, slot = kl + 9;
    // The three keys fit in one page, so the file is the header plus one root page; for kl 5 that
    // is 2 * 901 bytes.
    ASSERT_EQ(b.size(), 2 * rec);
    EXPECT_EQ(LE16(b, 12), static_cast<int>(rec));
    EXPECT_EQ(LE32(b, 8), 1);  // root page
    EXPECT_EQ(static_cast<uint8_t>(b[rec]), 3);
    EXPECT_EQ(LE32(b, rec + 1), 0);
    // The third item sits after the 5-byte page head and two slots.
    std::size_t item3 = rec + 5 + 2 * slot;
    EXPECT_EQ(LE32(b, item3), 3);
    EXPECT_EQ(LE32(b, item3 + 4), 0);
    EXPECT_EQ(static_cast<uint8_t>(b[item3 + 8]), kl == 5 ? 5 : 7);
    EXPECT_EQ(b.substr(item3 + 9, kl == 5 ? 5 : 7), kl == 5 ? "CHARL" : "CHARLIE");
    std::vector<RawItem> want = {{1, 0, "AL"}, {2, 0, "BRAVO"}, {3, 0, kl == 5 ? "CHARL" : "CHARLIE"}};
    EXPECT_EQ(PageOf(b, kl, 1).items, want);
    // Reopened, the expanded page reads back the same.
    OpenIndex(ix, "T.NDX", static_cast<uint8_t>(kl), 0);
    ASSERT_TRUE(StoreOK);
    std::vector<std::pair<std::string, int32_t>> all = {
        {"AL", 1}, {"BRAVO", 2}, {kl == 5 ? "CHARL" : "CHARLIE", 3}};
    EXPECT_EQ(All(), all);
    CloseIndex(ix);
  }
}

// Equal keys are kept in ascending order of their references, whatever order they were added in,
// so FindKey lands on reference 3 first.
TEST_F(StoreIndex, DuplicatesAreOrderedByDataReference) {
  Make(20, true);
  Add("SMITH", 7);
  Add("SMITH", 3);
  Add("SMITH", 12);
  Add("JONES", 5);
  Add("TAYLOR", 1);
  std::string k = "SMITH";
  int32_t r = 0;
  FindKey(ix, r, k);
  EXPECT_TRUE(StoreOK);
  EXPECT_EQ(r, 3);
  for (int32_t want : {7, 12}) {
    NextKey(ix, r, k);
    EXPECT_TRUE(StoreOK);
    EXPECT_EQ(k, "SMITH");
    EXPECT_EQ(r, want);
  }
  NextKey(ix, r, k);
  EXPECT_EQ(k, "TAYLOR");

  // On a duplicates index a failed find still writes the next greater entry into both arguments.
  k = "SMITHSON";  // fails, with the next greater entry in the arguments
  FindKey(ix, r, k);
  EXPECT_FALSE(StoreOK);
  EXPECT_EQ(k, "TAYLOR");
  EXPECT_EQ(r, 1);
  // With nothing greater, the find fails and no path is kept.
  k = "ZULU";
  FindKey(ix, r, k);
  EXPECT_FALSE(StoreOK);
  EXPECT_EQ(ix.Position.PathDepth, 0);

  // SearchKey returns the first entry whose key is at least the given one, so "SM" reaches the
  // first SMITH.
  k = "SM";
  SearchKey(ix, r, k);
  EXPECT_TRUE(StoreOK);
  EXPECT_EQ(k, "SMITH");
  EXPECT_EQ(r, 3);
  k = "ZZ";
  SearchKey(ix, r, k);
  EXPECT_FALSE(StoreOK);

  // The same key and reference again is refused; another reference is not.
  k = "SMITH";
  AddKey(ix, 3, k);
  EXPECT_FALSE(StoreOK);
  Add("SMITH", 4);
  // Six is the five added keys plus SMITH with reference 4.
  EXPECT_EQ(All().size(), 6u);
  CloseIndex(ix);
}

TEST_F(StoreIndex, WithoutDuplicatesAKeyIsOneItem) {
  Make(20, false);
  Add("ALPHA", 10);
  Add("BRAVO", 20);
  std::string before = All()[0].first;
  std::string k = "ALPHA";
  // Without duplicates a second ALPHA is refused whatever its reference.
  AddKey(ix, 99, k);
  EXPECT_FALSE(StoreOK);
  std::vector<std::pair<std::string, int32_t>> want = {{"ALPHA", 10}, {"BRAVO", 20}};
  EXPECT_EQ(All(), want);
  int32_t r = 0;
  k = "ALPHAX";
  FindKey(ix, r, k);  // a failed find leaves the arguments alone
  EXPECT_FALSE(StoreOK);
  EXPECT_EQ(k, "ALPHAX");
  EXPECT_EQ(r, 0);
  k = "BRAVO";
  r = 0;
  DeleteKey(ix, r, k);  // returns the reference stored with the key
  EXPECT_TRUE(StoreOK);
  EXPECT_EQ(r, 20);
  EXPECT_FALSE(Del("BRAVO"));
  CloseIndex(ix);
}

// The keys are added in descending order and span several 64-item pages, yet the scan returns them
// ascending.
TEST_F(StoreIndex, ScanRunsOnceThroughThenStartsOver) {
  Make(20, true);
  for (int i = 200; i >= 1; --i) Add(K(i), i);
  ResetPosition(ix);
  std::string k;
  int32_t r = 0;
  for (int i = 1; i <= 200; ++i) {
    NextKey(ix, r, k);
    ASSERT_TRUE(StoreOK);
    ASSERT_EQ(k, K(i));
  }
  // Past the last key NextKey fails once; the call after that starts again at the first key.
  NextKey(ix, r, k);
  EXPECT_FALSE(StoreOK);
  NextKey(ix, r, k);
  EXPECT_TRUE(StoreOK);
  EXPECT_EQ(k, K(1));
  // Adding or deleting restarts the scan.
  NextKey(ix, r, k);
  Add("K999", 999);
  NextKey(ix, r, k);
  EXPECT_EQ(k, K(1));
  NextKey(ix, r, k);
  Del("K999", 999);
  NextKey(ix, r, k);
  EXPECT_EQ(k, K(1));
  CloseIndex(ix);
}

TEST_F(StoreIndex, KeysAreCutInTheCallersVariable) {
  Make(10, false);
  std::string k = "ABCDEFGHIJKLMNOP";
  AddKey(ix, 1, k);
  // AddKey cuts the caller's key to the 10-byte key length in place.
  EXPECT_EQ(k, "ABCDEFGHIJ");
  k = "ABCDEFGHIJXYZ";
  int32_t r = 0;
  // The longer search key is cut to 10 bytes as well, so it matches and the cut key is written
  // back.
  FindKey(ix, r, k);
  EXPECT_TRUE(StoreOK);
  EXPECT_EQ(k, "ABCDEFGHIJ");
  CloseIndex(ix);
}

TEST_F(StoreIndex, KeyOrder) {
  struct Case {
    std::string a, b;
    int32_t ra, rb;
    bool dups;
    int want;
  };
  const Case cases[] = {
      {"ABC", "ABCD", 0, 0, false, -1},  {"Z", "a", 0, 0, false, -1},      {"\xE9", "z", 0, 0, false, 1},
      {"", "A", 0, 0, false, -1},        {"SAME", "SAME", 5, 3, false, 0}, {"SAME", "SAME", 5, 3, true, 1},
      {"SAME", "SAME", -5, 3, true, -1}, {"A", "A", 4, 4, true, 0},        {"B", "AZ", 1, 9, true, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyCompare(c.a, c.b, c.ra, c.rb, c.dups), c.want) << c.a << " " << c.b;
    // Swapping both sides must negate the result.
    EXPECT_EQ(KeyCompare(c.b, c.a, c.rb, c.ra, c.dups), -c.want) << c.b << " " << c.a;
  }
}

TEST_F(StoreIndex, OtherKeyLengthIsFatalOnceAPageExists) {
  Make(10, false);
  CloseIndex(ix);
  // An index with key length 10 and no pages is one 1221-byte header record.
  EXPECT_EQ(Bytes("T.NDX").size(), 64u * 10 + 581);
  auto lines = ExpectFatal([&] { OpenIndex(ix, "T.NDX", 20, 0); });
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Error 100: Disk read error");  // header shorter than 1861

  ResetStoreErrors();
  Make(10, false);
  Add("X", 1);
  CloseIndex(ix);
  // Once a page exists, the file is longer than one 1861-byte record, so the read succeeds and the
  // key length mismatch is reported instead.
  lines = ExpectFatal([&] { OpenIndex(ix, "T.NDX", 20, 0); });
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "Error 1004: Index File created with different key or page size");
  EXPECT_EQ(lines[7], "Error occured in procedure/function OpenIndex");

  ResetStoreErrors();
  lines = ExpectFatal([&] { MakeIndex(ix, "U.NDX", 21, 0); });
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Error 1002: Key length is greater than MaxKeyLen");
  EXPECT_EQ(FailingRoutine, "MakeIndex");
}

TEST_F(StoreIndex, MissingIndexIsNotFatalButAnUncreatableOneIs) {
  // The last argument 1 makes a missing file a soft failure with StoreError 2 instead of a fatal
  // error.
  OpenIndex(ix, "NONE.NDX", 20, 1);
  EXPECT_FALSE(StoreOK);
  EXPECT_EQ(StoreError, 2);
  auto lines = ExpectFatal([&] { MakeIndex(ix, "NODIR\\X.NDX", 20, 1); });
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Error 3: Path not found");
}

TEST_F(StoreIndex, FirstKeyMakesARootLeaf) {
  Make();
  Add("ONLY", 9);
  std::string b = Closed();
  EXPECT_EQ(LE32(b, 8), 1);
  RawPage root = PageOf(b, 20, 1);
  EXPECT_EQ(root.count, 1);
  // Left child 0 and child 0 mark a leaf.
  EXPECT_EQ(root.left, 0);
  EXPECT_EQ(root.items[0], (RawItem{9, 0, "ONLY"}));
}

TEST_F(StoreIndex, SixtyFifthKeySplitsTheRoot) {
  Make();
  // 64 keys fill the root; the 65th splits the 65 into 32 left, the 33rd (K033) up into a new
  // root, and 32 right.
  for (int i = 1; i <= 65; ++i) Add(K(i), i);
  std::string b = Closed();
  int32_t root = LE32(b, 8);
  EXPECT_EQ(root, 3);  // old root 1, right page 2, new root 3
  RawPage r = PageOf(b, 20, root);
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.items[0].key, K(33));
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.items[0].child, 2);
  EXPECT_EQ(PageOf(b, 20, 1).Keys(), Keys(1, 32));
  EXPECT_EQ(PageOf(b, 20, 2).Keys(), Keys(34, 65));
}

TEST_F(StoreIndex, SplitAtTheMiddleSendsTheNewItemUp) {
  Make();
  for (int i = 2; i <= 128; i += 2) Add(K(i), i);
  // K065 sorts after the 32nd item and is itself the 33rd of the 65, so the new key goes up.
  Add(K(65), 65);  // after item 32 (K064): position 32
  std::string b = Closed();
  RawPage r = PageOf(b, 20, LE32(b, 8));
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.items[0].key, K(65));
  EXPECT_EQ(PageOf(b, 20, r.left).Keys(), Keys(2, 64, 2));
  EXPECT_EQ(PageOf(b, 20, r.items[0].child).Keys(), Keys(66, 128, 2));
}

TEST_F(StoreIndex, SplitBelowAndAboveTheMiddle) {
  struct Case {
    int added;
    std::string up;
  };
  // Keys 2..128 even fill a page; the new odd key lands left or right of the
  // middle and the 33rd of the 65 goes up.
  for (const Case& c : {Case{3, K(64)}, Case{127, K(66)}, Case{63, K(64)}, Case{67, K(66)}}) {
    SCOPED_TRACE(c.added);
    Make();
    for (int i = 2; i <= 128; i += 2) Add(K(i), i);
    Add(K(c.added), c.added);
    std::string b = Closed();
    RawPage r = PageOf(b, 20, LE32(b, 8));
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.items[0].key, c.up);
    RawPage l = PageOf(b, 20, r.left), g = PageOf(b, 20, r.items[0].child);
    EXPECT_EQ(l.count, 32);
    EXPECT_EQ(g.count, 32);
    EXPECT_LT(l.Keys().back(), c.up);
    EXPECT_GT(g.Keys().front(), c.up);
  }
}

// A two-level tree: the root with one item, left page `nl` keys, right page
// `nr` keys.  Keys are K(base+1).. in order.
class StoreIndexRepair : public StoreIndex {
 protected:
  // Builds left 32 + extra_left, right 32 + extra_right with the root key
  // K(100).
  void Build(int extra_left, int extra_right) {
    Make();
    // The 65 keys split at the 33rd, K100 (68 + 32): the left page holds K068..K099, the right
    // K101..K132. Extra keys K020.. go to the left page and K140.. to the right, with no further
    // split up to 64.
    for (int i = 1; i <= 65; ++i) Add(K(67 + i), 67 + i);  // K068..K132, root K100
    for (int i = 0; i < extra_left; ++i) Add(K(20 + i), 20 + i);
    for (int i = 0; i < extra_right; ++i) Add(K(140 + i), 140 + i);
  }
  // Holds the file bytes after Closed, for Root and the assertions.
  std::string b;
  RawPage Root() { return PageOf(b, 20, LE32(b, 8)); }
};

TEST_F(StoreIndexRepair, ChildBorrowsFromRightSibling) {
  Build(0, 8);  // left 32, right 40
  // The left page drops to 31, below 32. The 31 + 40 items and the separator (72) are shared as 35
  // and 36 with one going up.
  EXPECT_TRUE(Del(K(70)));
  b = Closed();
  RawPage r = Root();
  ASSERT_EQ(r.count, 1);
  RawPage l = PageOf(b, 20, r.left), g = PageOf(b, 20, r.items[0].child);
  EXPECT_EQ(l.count, 35);
  EXPECT_EQ(g.count, 36);
  // The old separator came down, the sibling's 4th item went up.
  EXPECT_EQ(l.Keys()[31], K(100));
  EXPECT_EQ(r.items[0].key, K(104));
  EXPECT_EQ(g.Keys().front(), K(105));
}

TEST_F(StoreIndexRepair, ChildMergesWithRightSiblingAndRootShrinks) {
  Build(0, 0);  // left 32, right 32
  // Taken before the delete because the merge replaces the root.
  int32_t old_root = ix.Root;
  // 31 left items, the separator and 32 right items make 64, one full page. The root is left with
  // no items, and the merged page becomes the root.
  EXPECT_TRUE(Del(K(70)));
  b = Closed();
  int32_t root = LE32(b, 8);
  EXPECT_NE(root, old_root);
  RawPage r = Root();
  EXPECT_EQ(r.count, 64);
  EXPECT_EQ(r.left, 0);
  // Sibling page and old root are free: chain old root -> sibling.
  EXPECT_EQ(LE32(b, 4), 2);
  EXPECT_EQ(LE32(b, 0), old_root);
}

TEST_F(StoreIndexRepair, LastChildBorrowsFromLeftSibling) {
  Build(8, 0);  // left 40, right 32
  // The right page drops to 31 and takes the left sibling's last keys K097..K099 plus K100; K096
  // goes up. That is 40 + 31 + 1 = 36 + 35 + 1.
  EXPECT_TRUE(Del(K(130)));
  b = Closed();
  RawPage r = Root();
  RawPage l = PageOf(b, 20, r.left), g = PageOf(b, 20, r.items[0].child);
  EXPECT_EQ(l.count, 36);
  EXPECT_EQ(g.count, 35);
  EXPECT_EQ(g.Keys()[3], K(100));  // separator came down as the child's 4th
  EXPECT_EQ(r.items[0].key, K(96));
}

TEST_F(StoreIndexRepair, LastChildMergesIntoLeftSibling) {
  Build(0, 0);
  EXPECT_TRUE(Del(K(130)));
  b = Closed();
  RawPage r = Root();
  EXPECT_EQ(r.count, 64);
  EXPECT_EQ(r.left, 0);
  // The 32 left keys come first, then the separator K100, then the right page's 31.
  EXPECT_EQ(r.items[32].key, K(100));
  EXPECT_EQ(LE32(b, 4), 2);
}

TEST_F(StoreIndexRepair, InnerKeyIsReplacedByGreatestOfItsLeftSubtree) {
  Build(8, 0);  // left 40 (K020..K027, K068..K099), right 32
  // K100 is in the root, so it is replaced by K099, the greatest key in its left subtree. The left
  // page keeps 39 keys, so nothing else changes.
  EXPECT_TRUE(Del(K(100)));
  b = Closed();
  RawPage r = Root();
  EXPECT_EQ(r.items[0].key, K(99));
  EXPECT_EQ(PageOf(b, 20, r.left).count, 39);
}

TEST_F(StoreIndex, OnlyKeyDeletedEmptiesTheIndex) {
  Make();
  Add("ONLY", 1);
  EXPECT_TRUE(Del("ONLY"));
  EXPECT_EQ(ix.Root, 0);
  std::string b = Closed();
  // Page 1 is now the only free page: head 1, count 1, root 0.
  EXPECT_EQ(LE32(b, 0), 1);
  EXPECT_EQ(LE32(b, 4), 1);
  EXPECT_EQ(LE32(b, 8), 0);
  // Offset 1861 is the start of page 1, whose first 4 bytes hold the chain link.
  EXPECT_EQ(LE32(b, 1861), -1);  // the freed page ends the chain
  // The freed page is reused by the next first key.
  OpenIndex(ix, "T.NDX", 20, 0);
  Add("AGAIN", 2);
  b = Closed();
  EXPECT_EQ(LE32(b, 8), 1);
  EXPECT_EQ(LE32(b, 0), -1);
  // Reusing the free page keeps the file at two records.
  EXPECT_EQ(b.size(), 2u * 1861);
}

}  // namespace
}  // namespace vorn
