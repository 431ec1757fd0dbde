// A damaged index whose items lead back into pages already walked: the walk
// must stop in the fatal path instead of returning items again.  With a few
// pages that all share their subtrees the repeats multiply level by level,
// so such a file made a summary run practically for ever.
#include <set>
#include <utility>

#include "store_fixture.h"

namespace vorn {
namespace {

using StoreWalkFix = StoreTest;

constexpr int kKeyLength = 20;
constexpr std::size_t kPage = 64 * kKeyLength + 581;  // 1861

std::string LE32Bytes(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

struct Item {
  std::string key;
  int32_t ref;
  int32_t child;
};

std::string Page(int32_t left, const std::vector<Item>& items) {
  std::string p(1, static_cast<char>(items.size()));
  p += LE32Bytes(left);
  for (const Item& it : items) {
    p += LE32Bytes(it.ref) + LE32Bytes(it.child);
    p += static_cast<char>(it.key.size());
    p += it.key + std::string(kKeyLength - it.key.size(), '\0');
  }
  p.resize(kPage, '\0');
  return p;
}

std::string Header(int32_t root) {
  std::string h = LE32Bytes(-1) + LE32Bytes(0) + LE32Bytes(root);
  h += static_cast<char>(kPage & 0xFF);
  h += static_cast<char>(kPage >> 8);
  h.resize(kPage, '\0');
  return h;
}

// Runs a full walk; returns the items it gave before it ended.
std::vector<std::pair<std::string, int32_t>> Walk(IndexFile& ix, bool* fatal, int bound = 100000) {
  std::vector<std::pair<std::string, int32_t>> seen;
  *fatal = false;
  try {
    ResetPosition(ix);
    for (int i = 0; i < bound; ++i) {
      std::string key;
      int32_t ref = 0;
      NextKey(ix, ref, key);
      if (!StoreOK) break;
      seen.emplace_back(key, ref);
    }
  } catch (const ProgramExit&) {
    *fatal = true;
  }
  return seen;
}

TEST_F(StoreWalkFix, SharedAndSelfReferringSubtreesEndInTheFatalPath) {
  const std::vector<Item> leaf = {{"A", 3, 0}, {"C", 4, 0}};
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      // Root items M and T both lead to page 2, whose items lead to page 3.
      {"shared subtrees", Header(1) + Page(2, {{"M", 10, 2}, {"T", 20, 2}}) +
                              Page(3, {{"B", 1, 3}, {"D", 2, 3}}) + Page(0, leaf)},
      // A leaf whose last item has the leaf itself as its child.
      {"page is its own child", Header(1) + Page(0, {{"A", 3, 0}, {"C", 4, 1}})},
      // Keys out of order within a page.
      {"keys out of order", Header(1) + Page(0, {{"C", 3, 0}, {"A", 4, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStoreErrors();
    InitStore(DefaultCacheSlots);
    dir.Write("W.NDX", c.file);
    IndexFile ix;
    OpenIndex(ix, "W.NDX", kKeyLength, 1);
    ASSERT_TRUE(StoreOK);
    bool fatal = false;
    auto seen = Walk(ix, &fatal);
    EXPECT_TRUE(fatal);
    EXPECT_EQ(StoreError, ErrDamaged);
    std::set<std::pair<std::string, int32_t>> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size()) << "an item came twice";
    EXPECT_LE(seen.size(), 6u);
  }
}

// A sound index with duplicate keys still walks to its end in order.
TEST_F(StoreWalkFix, SoundIndexWithDuplicatesWalksWhole) {
  IndexFile ix;
  MakeIndex(ix, "S.NDX", kKeyLength, 1);
  for (int i = 0; i < 300; ++i) {
    std::string key = "K" + std::to_string(i % 7);
    AddKey(ix, i + 1, key);
  }
  bool fatal = false;
  auto seen = Walk(ix, &fatal);
  EXPECT_FALSE(fatal);
  ASSERT_EQ(seen.size(), 300u);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
  CloseIndex(ix);
}

}  // namespace
}  // namespace vorn
