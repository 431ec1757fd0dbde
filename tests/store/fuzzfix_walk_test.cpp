// A damaged index whose items lead back into pages already walked: the walk
// must stop in the fatal path instead of returning items again.  With a few
// pages that all share their subtrees the repeats multiply level by level,
// so such a file made a summary run practically for ever.
#include <algorithm>
#include <cstdio>
#include <random>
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

// The same walk with the fast walk: runs of items out of one page, at most
// `run` at a time.
std::vector<std::pair<std::string, int32_t>> FastWalk(IndexFile& ix, bool* fatal, int run = 64,
                                                      int bound = 100000) {
  std::vector<std::pair<std::string, int32_t>> seen;
  *fatal = false;
  try {
    IndexCursor c;
    KeyView items[64];
    for (int n; seen.size() < static_cast<std::size_t>(bound) && (n = CursorNextRun(ix, c, items, run)) > 0;)
      for (int i = 0; i < n; ++i) seen.emplace_back(std::string(items[i].Key), items[i].DataRef);
  } catch (const ProgramExit&) {
    *fatal = true;
  }
  return seen;
}

struct DamageCase {
  const char* what;
  std::string file;
};

std::vector<DamageCase> SharedSubtreeCases() {
  const std::vector<Item> leaf = {{"A", 3, 0}, {"C", 4, 0}};
  return {
      // Root items M and T both lead to page 2, whose items lead to page 3.
      {"shared subtrees", Header(1) + Page(2, {{"M", 10, 2}, {"T", 20, 2}}) +
                              Page(3, {{"B", 1, 3}, {"D", 2, 3}}) + Page(0, leaf)},
      // A leaf whose last item has the leaf itself as its child.
      {"page is its own child", Header(1) + Page(0, {{"A", 3, 0}, {"C", 4, 1}})},
      // Keys out of order within a page.
      {"keys out of order", Header(1) + Page(0, {{"C", 3, 0}, {"A", 4, 0}})},
  };
}

TEST_F(StoreWalkFix, SharedAndSelfReferringSubtreesEndInTheFatalPath) {
  for (const DamageCase& c : SharedSubtreeCases()) {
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

TEST_F(StoreWalkFix, FastWalkOfSharedAndSelfReferringSubtreesEndsInTheFatalPath) {
  for (const DamageCase& c : SharedSubtreeCases()) {
    for (int run : {1, 64}) {
      SCOPED_TRACE(std::string(c.what) + ", runs of " + std::to_string(run));
      ResetStoreErrors();
      InitStore(DefaultCacheSlots);
      dir.Write("W.NDX", c.file);
      IndexFile ix;
      OpenIndex(ix, "W.NDX", kKeyLength, 1);
      ASSERT_TRUE(StoreOK);
      bool fatal = false;
      auto seen = FastWalk(ix, &fatal, run);
      EXPECT_TRUE(fatal);
      EXPECT_EQ(StoreError, ErrDamaged);
      std::set<std::pair<std::string, int32_t>> unique(seen.begin(), seen.end());
      EXPECT_EQ(unique.size(), seen.size()) << "an item came twice";
      EXPECT_LE(seen.size(), 6u);
    }
  }
}

// Random damage to the pages of a sound index (counts, child links, key
// lengths, keys, data references): both walks end, never run on without
// end, and end the same way; the fast walk gives what NextKey gives, or a
// part of it when the damage is found within a run (the run is not given).
TEST_F(StoreWalkFix, RandomDamageEndsBothWalksTheSameWay) {
  const uint64_t seed = std::random_device{}();
  std::printf("random damage: seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  auto below = [&](uint64_t n) { return static_cast<int>(rng() % n); };
  for (int kl : {kKeyLength, 5}) {
    const std::size_t rec = 64 * static_cast<std::size_t>(kl) + 581, slot = static_cast<std::size_t>(kl) + 9;
    {
      IndexFile ix;
      MakeIndex(ix, "S.NDX", static_cast<uint8_t>(kl), 1);
      for (int i = 0; i < 4000; ++i) {
        std::string key = std::string(1, static_cast<char>('A' + below(5))) + std::to_string(below(300));
        AddKey(ix, i + 1, key);
      }
      CloseIndex(ix);
    }
    const std::string sound = dir.Read("S.NDX");
    const std::size_t pages = sound.size() / rec - 1;
    int fatal_runs = 0;
    for (int trial = 0; trial < 150; ++trial) {
      std::string file = sound;
      for (int hits = 1 + below(3); hits > 0; --hits) {
        const std::size_t page = rec * (1 + static_cast<std::size_t>(below(pages)));
        const std::size_t item = page + 5 + slot * static_cast<std::size_t>(below(40));
        switch (below(6)) {
          case 0:  // item count
            file[page] = static_cast<char>(below(2) ? below(70) : static_cast<uint8_t>(file[page]) + 1);
            break;
          case 1:  // LeftChild to another page or itself
            file.replace(page + 1, 4, LE32Bytes(static_cast<int32_t>(below(pages + 2))));
            break;
          case 2:  // an item's child
            file.replace(item + 4, 4, LE32Bytes(static_cast<int32_t>(below(pages + 2))));
            break;
          case 3:  // an item's key length
            file[item + 8] = static_cast<char>(below(2) ? below(kl + 1) : kl + 1 + below(3));
            break;
          case 4:  // a key byte
            file[item + 9 + static_cast<std::size_t>(below(kl))] = static_cast<char>('A' + below(6));
            break;
          default:  // a data reference
            file.replace(item, 4, LE32Bytes(1 + below(4000)));
        }
      }
      SCOPED_TRACE("kl " + std::to_string(kl) + ", trial " + std::to_string(trial));
      dir.Write("W.NDX", file);
      bool slow_fatal = false, fast_fatal = false;
      uint16_t slow_error = 0;
      std::vector<std::pair<std::string, int32_t>> slow, fast;
      {
        ResetStoreErrors();
        InitStore(DefaultCacheSlots);
        IndexFile ix;
        OpenIndex(ix, "W.NDX", static_cast<uint8_t>(kl), 1);
        slow = Walk(ix, &slow_fatal, 20000);
        slow_error = StoreError;
      }
      {
        ResetStoreErrors();
        InitStore(DefaultCacheSlots);
        IndexFile ix;
        OpenIndex(ix, "W.NDX", static_cast<uint8_t>(kl), 1);
        fast = FastWalk(ix, &fast_fatal, 1 + below(64), 20000);
      }
      ASSERT_LT(slow.size(), 20000u) << "the walk ran on";
      ASSERT_LT(fast.size(), 20000u) << "the fast walk ran on";
      ASSERT_EQ(fast_fatal, slow_fatal);
      if (slow_fatal) {
        ++fatal_runs;
        EXPECT_EQ(StoreError, slow_error);
        ASSERT_LE(fast.size(), slow.size());
        ASSERT_TRUE(std::equal(fast.begin(), fast.end(), slow.begin()));
      } else {
        ASSERT_EQ(fast, slow);
      }
    }
    EXPECT_GT(fatal_runs, 20) << "most damage should be found";
  }
}

// Found by the store_open target: keys added to and deleted from a damaged
// index (key length 2: a root over two empty leaves, slots above the item
// counts filled with leftovers) made a merge take items from beyond a
// page's count, whose key lengths are anything; a walk paused across those
// changes then gave such an item, and copied its key beyond the room for
// one.  Items with a key longer than the index's key length are damage,
// and end in the fatal path.
TEST_F(StoreWalkFix, ChangesOfADamagedIndexGiveNoOverlongKeys) {
  // The index file of the finding: its bytes other than zero.
  const struct {
    std::size_t at;
    std::string bytes;
  } kNonZero[] = {
      {0, std::string("\xFF\xFF\xFF\xFF", 4)},
      {8, std::string("\x01", 1)},
      {12, std::string("\xC5\x02", 2)},
      {709, std::string("\x01\x02", 2)},
      {714, std::string("\x01", 1)},
      {718, std::string("\x03", 1)},
      {731, std::string("\x04\x31\x32\x30\x30\x02\x31\x35\x01\x4D", 10)},
      {820, std::string("\xFF\xFF\xFF\xFF", 4)},
      {1001, std::string("\x03\x4B\x30\x33", 4)},
      {1022, std::string("\x01\x42", 2)},
      {1085, std::string("\x04\x31\x32\x30\x30\x02\x31\x35\x01\x4D", 10)},
      {1178, std::string("\x03\x4B\x30\x34", 4)},
      {1199, std::string("\x01\x42", 2)},
      {1262, std::string("\x04\x31\x32\x30\x30\x02\x31\x35\x01\x4D", 10)},
      {1351, std::string("\x02", 1)},
      {1532, std::string("\x03\x4B\x30\x36", 4)},
      {1553, std::string("\x01\x42", 2)},
      {1616, std::string("\x04\x31\x32\x30\x30\x02\x31\x35\x01\x4D", 10)},
      {1767, std::string("\x04\x80", 2)},
      {1772, std::string("\x01", 1)},
      {1780, std::string("\x01\x41", 2)},
      {1785, std::string("\x03", 1)},
      {1793, std::string("\x01\x4B", 2)},
      {1798, std::string("\x04", 1)},
      {1806, std::string("\x01\x4B", 2)},
      {1811, std::string("\x06", 1)},
      {1819, std::string("\x04\x53\x4D\x49\x54", 5)},
      {1956, std::string("\xFF\xFF\xFF\xFF", 4)},
      {1964, std::string("\x01\xFF\x3C", 3)},
      {2319, std::string("\x2E", 1)},
      {2403, std::string(75, '\xF9')},
      {2490, std::string("\x80", 1)},
      {2727, std::string("\x01\x02", 2)},
      {2732, std::string("\x01", 1)},
      {2736, std::string("\x03", 1)},
      {2740, std::string("\x01\xFF\x3C", 3)},
      {2951, std::string("\x9E", 1)},
      {2995, std::string("\x80", 1)},
      {3018, std::string("\x30\x30\x30\x30\x30\x30\x36\x36\x37\x39\x32\x31\x34\x30\x31\x37\x33\x35\x36\x33"
                         "\x32\x32\x31\x33\x33",
                         25)},
      {3051, std::string("\x2A", 1)},
      {3060, std::string("\x37", 1)},
      {3068, std::string(53, '\xD2')},
      {3185, std::string("\x04\x31\x32\x30\x30\x02\x31\x35\x01\x4D", 10)},
      {3266, std::string("\x02", 1)},
      {3274, std::string("\xFF\xFF\xFF\xFF", 4)},
      {3282, std::string("\x01", 1)},
      {3286, std::string("\xC5\x02", 2)},
      {3382, std::string("\x40", 1)},
      {3459, std::string(13, '\xF1')},
  };
  std::string file(3540, '\0');
  for (const auto& run : kNonZero) file.replace(run.at, run.bytes.size(), run.bytes);
  dir.Write("W.NDX", file);
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "a cursor paused across the changes" : "NextKey after the changes");
    ResetStoreErrors();
    InitStore(DefaultCacheSlots);
    IndexFile ix;
    OpenIndex(ix, "W.NDX", 2, 1);
    ASSERT_TRUE(StoreOK);
    bool fatal = false;
    std::vector<std::string> keys;
    try {
      const std::string names[] = {"", "A", "SMITH", "ZZZZZZZZZZZZZZZZZZZZ", std::string(20, '\xff')};
      std::string key;
      int32_t ref = 0;
      // What the target did: searches, two whole walks, three steps of a
      // cursor, the changes, and the rest of the walk.
      for (const std::string& k : names) {
        key = k;
        FindKey(ix, ref, key);
        key = k;
        SearchKey(ix, ref, key);
        NextKey(ix, ref, key);
      }
      IndexCursor c;
      KeyView run[1];
      while (CursorNextRun(ix, c, run, 1) > 0) {
      }
      for (ResetPosition(ix), NextKey(ix, ref, key); StoreOK;) NextKey(ix, ref, key);
      CursorReset(c);
      for (int i = 0; i < 3; ++i) CursorNext(ix, c, ref, key);
      for (const std::string& k : names) {
        key = k;
        AddKey(ix, 7, key);
      }
      for (const std::string& k : names) {
        key = k;
        ref = 7;
        DeleteKey(ix, ref, key);
      }
      for (int i = 0; i < 1000; ++i) {
        if (paused)
          CursorNext(ix, c, ref, key);
        else
          NextKey(ix, ref, key);
        if (!StoreOK) break;
        keys.push_back(key);
      }
    } catch (const ProgramExit&) {
      fatal = true;
    }
    if (fatal) {
      EXPECT_EQ(StoreError, ErrDamaged);
    }
    EXPECT_LT(keys.size(), 1000u) << "the walk ran on";
    for (const std::string& k : keys) EXPECT_LE(k.size(), 2u);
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
