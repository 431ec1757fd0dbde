// Walks with cursors of their own: several cursors paused between steps
// while keys are added and deleted, pages split and merge, other walks run
// and the index is closed and opened again, each checked against a model;
// and the fast walk (runs of items out of one page) against NextKey on the
// same random trees.
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "store_fixture.h"

namespace vorn {
namespace {

using Item = std::pair<std::string, int32_t>;

uint64_t SeedFromEnv() {
  if (const char* s = std::getenv("VORN_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

struct Shape {
  bool dups;
  int key_length;
  int cache_slots;
};

std::string ShapeName(const Shape& s) {
  return std::string(s.dups ? "dups" : "unique") + "_kl" + std::to_string(s.key_length) + "_cache" +
         std::to_string(s.cache_slots);
}

// Random keys from a small alphabet, so that duplicates, shared prefixes and
// keys of every length up to the key length are common.
void PrintTo(const Shape& s, std::ostream* os) { *os << ShapeName(s); }

class Keys {
 public:
  Keys(uint64_t seed, const Shape& s) : rng_(seed), shape_(s) {}
  int Below(uint64_t n) { return static_cast<int>(rng_() % n); }
  std::string Key() {
    const int letters = shape_.dups ? 3 : 6;
    std::string k;
    for (int i = Below(6); i > 0; --i) k += static_cast<char>('A' + Below(letters));
    if (Below(15) == 0) k += std::string(static_cast<std::size_t>(Below(20)), 'Z');
    if (Below(40) == 0) k += static_cast<char>(0xC1);
    if (k.size() > static_cast<std::size_t>(shape_.key_length))
      k.resize(static_cast<std::size_t>(shape_.key_length));
    return k;
  }

 private:
  std::mt19937_64 rng_;
  Shape shape_;
};

// The items of the index in its order.  Without duplicates the key alone
// places an item, so bounds are taken by key.
struct Model {
  bool dups;
  std::set<Item> items;

  // The first item after `last` (the first item when there is none).
  std::set<Item>::iterator After(const std::optional<Item>& last) {
    if (!last) return items.begin();
    return items.upper_bound(dups ? *last : Item{last->first, INT32_MAX});
  }
  std::set<Item>::iterator AtOrAfter(const std::string& key) { return items.lower_bound({key, INT32_MIN}); }
  bool HasKey(const std::string& key) {
    auto it = AtOrAfter(key);
    return it != items.end() && it->first == key;
  }
};

class StoreCursor : public StoreTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(StoreCursor, PausedWalksResumeAfterChangesAsTheModelSays) {
  const Shape shape = GetParam();
  const uint64_t seed = SeedFromEnv();
  std::printf("cursor run %s: seed %llu (set VORN_SEED to repeat)\n", ShapeName(shape).c_str(),
              static_cast<unsigned long long>(seed));
  Keys keys(seed, shape);
  InitStore(shape.cache_slots);
  IndexFile ix;
  const auto kl = static_cast<uint8_t>(shape.key_length);
  MakeIndex(ix, "C.NDX", kl, shape.dups);
  Model m{shape.dups, {}};
  int32_t next_ref = 1;

  constexpr int kCursors = 4;
  IndexCursor cur[kCursors];
  std::optional<Item> last[kCursors];  // the item each cursor is on
  KeyView run[70];
  std::string key;
  int32_t ref = 0;
  long given = 0, resumed_after_change = 0;
  uint64_t changes_seen[kCursors] = {};

  auto expect_on = [&](int k, std::set<Item>::iterator want, bool ok, const std::string& got_key,
                       int32_t got_ref) {
    if (want == m.items.end()) {
      ASSERT_FALSE(ok);
      last[k].reset();
      return;
    }
    ASSERT_TRUE(ok);
    ASSERT_EQ(got_key, want->first);
    ASSERT_EQ(got_ref, want->second);
    last[k] = *want;
  };

  for (long op = 0; op < 60000; ++op) {
    SCOPED_TRACE("op " + std::to_string(op));
    const int kind = keys.Below(100);
    const int k = keys.Below(kCursors);
    const bool growing = op < 30000 || m.items.size() < 500;
    if (kind < (growing ? 30 : 15)) {
      key = keys.Key();
      if (!shape.dups && m.HasKey(key)) continue;
      std::string add = key;
      AddKey(ix, next_ref, add);
      ASSERT_TRUE(StoreOK);
      m.items.insert({key, next_ref++});
    } else if (kind < 45 && !m.items.empty()) {
      auto it = m.AtOrAfter(keys.Key());
      if (it == m.items.end()) it = m.items.begin();
      Item victim = *it;
      key = victim.first;
      ref = victim.second;
      DeleteKey(ix, ref, key);
      ASSERT_TRUE(StoreOK);
      m.items.erase(it);
    } else if (kind < 48) {
      // Another walk moves the index's own position and the cache.
      key = keys.Key();
      SearchKey(ix, ref, key);
      for (int i = keys.Below(200); i > 0 && StoreOK; --i) NextKey(ix, ref, key);
    } else if (kind < 49) {
      CloseIndex(ix);
      OpenIndex(ix, "C.NDX", kl, shape.dups);
      ASSERT_TRUE(StoreOK);
    } else if (kind < 75) {
      if (last[k] && changes_seen[k] != ix.Changes) ++resumed_after_change;
      auto want = m.After(last[k]);
      CursorNext(ix, cur[k], ref, key);
      ASSERT_NO_FATAL_FAILURE(expect_on(k, want, StoreOK, key, ref));
      if (StoreOK) ++given;
    } else if (kind < 95) {
      if (last[k] && changes_seen[k] != ix.Changes) ++resumed_after_change;
      const int max = 1 + keys.Below(70);
      auto want = m.After(last[k]);
      int n = CursorNextRun(ix, cur[k], run, max);
      ASSERT_EQ(StoreOK, n > 0);
      ASSERT_LE(n, max);
      if (want == m.items.end()) {
        ASSERT_EQ(n, 0);
        last[k].reset();
      }
      for (int i = 0; i < n; ++i, ++want) {
        ASSERT_NE(want, m.items.end()) << "item " << i << " of a run of " << n;
        ASSERT_EQ(std::string(run[i].Key), want->first);
        ASSERT_EQ(run[i].DataRef, want->second);
        ASSERT_EQ(run[i].SameKey, last[k] && last[k]->first == want->first) << "item " << i;
        last[k] = *want;
        ++given;
      }
    } else if (kind < 99) {
      // The cursor starts a search of its own.
      key = keys.Key();
      std::string asked = key;
      ref = -7;
      auto it = m.AtOrAfter(key);
      if (keys.Below(2) == 0) {
        CursorSearch(ix, cur[k], ref, key);
        ASSERT_NO_FATAL_FAILURE(expect_on(k, it, StoreOK, key, ref));
      } else {
        CursorFind(ix, cur[k], ref, key);
        const bool hit = it != m.items.end() && it->first == asked;
        ASSERT_EQ(StoreOK, hit);
        if (hit || (shape.dups && it != m.items.end())) {
          ASSERT_EQ(key, it->first);
          ASSERT_EQ(ref, it->second);
          last[k] = *it;
        } else if (shape.dups) {
          last[k].reset();  // ran past the last item
        } else {
          // Without duplicates a miss leaves the arguments alone and the
          // cursor on the greatest item before the key.
          ASSERT_EQ(key, asked);
          ASSERT_EQ(ref, -7);
          if (it == m.items.begin())
            last[k].reset();
          else
            last[k] = *std::prev(it);
        }
      }
    } else if (keys.Below(2) == 0) {
      CursorReset(cur[k]);
      last[k].reset();
    } else {
      // Placed by value on an item that may or may not be in the index.
      key = keys.Key();
      ref = keys.Below(next_ref + 1);
      CursorPlace(cur[k], key, ref);
      last[k] = Item{key, ref};
    }
    changes_seen[k] = ix.Changes;
  }
  EXPECT_GT(given, 20000);
  EXPECT_GT(resumed_after_change, 1000) << "the run should pause cursors across changes";
  CloseIndex(ix);
}

// The fast walk gives what NextKey gives, item for item, on random trees
// grown and thinned out, from the start and from random search points.
TEST_P(StoreCursor, FastWalkGivesWhatNextKeyGives) {
  const Shape shape = GetParam();
  const uint64_t seed = SeedFromEnv();
  std::printf("fast walk run %s: seed %llu (set VORN_SEED to repeat)\n", ShapeName(shape).c_str(),
              static_cast<unsigned long long>(seed));
  Keys keys(seed, shape);
  InitStore(shape.cache_slots);
  IndexFile ix;
  MakeIndex(ix, "F.NDX", static_cast<uint8_t>(shape.key_length), shape.dups);
  Model m{shape.dups, {}};
  KeyView run[70];
  std::string key;
  int32_t ref = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Grow, then delete a share, so that pages were split, lent to and
    // merged.
    for (int i = 0; i < 6000; ++i) {
      key = keys.Key();
      if (!shape.dups && m.HasKey(key)) continue;
      std::string add = key;
      const int32_t r = static_cast<int32_t>(m.items.size()) + 1 + round * 100000 + i;
      AddKey(ix, r, add);
      ASSERT_TRUE(StoreOK);
      m.items.insert({key, r});
    }
    for (auto it = m.items.begin(); it != m.items.end();) {
      if (keys.Below(3) != 0) {
        ++it;
        continue;
      }
      key = it->first;
      ref = it->second;
      DeleteKey(ix, ref, key);
      ASSERT_TRUE(StoreOK);
      it = m.items.erase(it);
    }
    for (int start = 0; start < 20; ++start) {
      std::string from = start == 0 ? std::string() : keys.Key();
      // NextKey from SearchKey (the first walk: from the first item).
      std::vector<Item> slow;
      key = from;
      if (start == 0) {
        ResetPosition(ix);
        NextKey(ix, ref, key);
      } else {
        SearchKey(ix, ref, key);
      }
      for (; StoreOK; NextKey(ix, ref, key)) slow.emplace_back(key, ref);
      // The fast walk from the same place, in runs of random length.
      std::vector<Item> fast;
      IndexCursor c;
      key = from;
      if (start != 0) {
        CursorSearch(ix, c, ref, key);
        if (StoreOK) fast.emplace_back(key, ref);
      }
      if (start == 0 || StoreOK) {
        for (int n; (n = CursorNextRun(ix, c, run, 1 + keys.Below(70))) > 0;)
          for (int i = 0; i < n; ++i) fast.emplace_back(std::string(run[i].Key), run[i].DataRef);
      }
      ASSERT_EQ(fast, slow) << "from \"" << from << "\"";
      if (start == 0) {
        std::vector<Item> all(m.items.begin(), m.items.end());
        ASSERT_EQ(slow, all);
      }
    }
  }
  CloseIndex(ix);
}

INSTANTIATE_TEST_SUITE_P(Shapes, StoreCursor,
                         ::testing::Values(Shape{true, 20, 33}, Shape{true, 5, 33}, Shape{false, 20, 33},
                                           Shape{false, 6, 4096}, Shape{true, 20, 4096}),
                         [](const auto& p) { return ShapeName(p.param); });

// A cursor of one walk is not moved by another's: two summaries of one
// index run side by side, step by step, and each sees every item once.
TEST_F(StoreTest, CursorsOfOneIndexDoNotMoveEachOther) {
  IndexFile ix;
  MakeIndex(ix, "T.NDX", 20, 1);
  for (int i = 0; i < 3000; ++i) {
    std::string k = "K" + std::to_string(i % 97);
    AddKey(ix, i + 1, k);
  }
  IndexCursor a, b;
  std::vector<Item> seen_a, seen_b;
  std::string key;
  int32_t ref = 0;
  for (int step = 0; step < 3001; ++step) {
    CursorNext(ix, a, ref, key);
    if (StoreOK) seen_a.emplace_back(key, ref);
    if (step % 2 == 0) {
      CursorNext(ix, b, ref, key);
      if (StoreOK) seen_b.emplace_back(key, ref);
    }
    NextKey(ix, ref, key);  // the index's own position runs as well
  }
  for (int n = 0; n < 3000; ++n) {
    CursorNext(ix, b, ref, key);
    if (!StoreOK) break;
    seen_b.emplace_back(key, ref);
  }
  EXPECT_EQ(seen_a.size(), 3000u);
  EXPECT_EQ(seen_a, seen_b);
  EXPECT_TRUE(std::is_sorted(seen_a.begin(), seen_a.end(), [](const Item& x, const Item& y) {
    return KeyCompare(x.first, y.first, x.second, y.second, true) < 0;
  }));
  CloseIndex(ix);
}

}  // namespace
}  // namespace vorn
