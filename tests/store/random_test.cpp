// Long random runs of adds, deletes and searches against an in-memory model,
// with the files checked after every close.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <set>

#include "store/checker.h"
#include "store_fixture.h"

namespace vorn {
namespace {

constexpr uint16_t kRecSize = 32;  // Status, key length, 20 key bytes, padding

// The cache slots go to InitStore and the key length to MakeIndex. ops sets the phase lengths; the
// loop runs past ops until the model is empty.
struct RandomCase {
  int cache_slots;
  bool dups;
  int key_length;
  long ops;
};

class StoreRandom : public StoreTest, public ::testing::WithParamInterface<RandomCase> {};

using Item = std::pair<std::string, int32_t>;

// Mirrors the index as a sorted set of (key, reference). pos is meaningful only while positioned
// is true; otherwise the next NextKey is expected to start at the first entry.
struct Model {
  bool dups;
  std::set<Item> items;  // without duplicates the reference is not part of the identity
  std::set<Item>::iterator pos = items.end();
  bool positioned = false;

  std::set<Item>::iterator LowerBound(const std::string& key) {
    // INT32_MIN sorts before every reference, so this finds the first entry whose key is at least
    // `key`.
    return items.lower_bound({key, dups ? INT32_MIN : INT32_MIN});
  }
  bool HasKey(const std::string& key) {
    auto it = LowerBound(key);
    return it != items.end() && it->first == key;
  }
};

uint64_t SeedFromEnv() {
  // Setting VORN_SEED to a printed seed (base 10) replays the same operations.
  if (const char* s = std::getenv("VORN_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

TEST_P(StoreRandom, MatchesModelAndStaysSound) {
  const RandomCase c = GetParam();
  const uint64_t seed = SeedFromEnv();
  std::printf("random store run: seed %llu (set VORN_SEED to repeat)\n",
              static_cast<unsigned long long>(seed));
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);
  // Gives a value in 0..n-1 by reduction modulo n.
  auto below = [&](uint64_t n) { return static_cast<int>(rng() % n); };

  InitStore(c.cache_slots);
  DataFile dat;
  IndexFile ix;
  MakeFile(dat, "R.DAT", kRecSize);
  MakeIndex(ix, "R.NDX", static_cast<uint8_t>(c.key_length), c.dups);
  Model m;
  m.dups = c.dups;

  // Keys from a small alphabet so that duplicates and shared prefixes are
  // common; now and then a byte above 127.  Unique keys need a larger space.
  const int letters = c.dups ? 4 : 8;
  auto random_key = [&] {
    // Lengths run 0..6, so the empty key also occurs.
    int len = below(7);
    std::string k;
    for (int i = 0; i < len; ++i)
      k += below(50) == 0 ? static_cast<char>(0xC0 + below(4)) : static_cast<char>('A' + below(letters));
    if (below(20) == 0) k += std::string(below(20), 'Z');
    // Cut the same way the index cuts keys, so the model holds exactly what the index stores.
    if (k.size() > static_cast<std::size_t>(c.key_length)) k.resize(c.key_length);
    return k;
  };
  // Reads the key back from a data record's length byte 4 and the key bytes from 5, as written by
  // the add branch.
  auto key_of = [](const uint8_t* rec, std::string* key) {
    key->assign(reinterpret_cast<const char*>(rec + 5), rec[4]);
    return true;
  };
  // Closes both files so the checker reads them from disk and compares their key and record counts
  // with the model, then reopens them. The reopened index has no position, which the model
  // matches.
  auto check = [&] {
    CloseIndex(ix);
    CloseFile(dat);
    CheckReport d = CheckDataFile("R.DAT", kRecSize);
    EXPECT_TRUE(d.ok()) << JoinFindings(d);
    CheckReport r =
        CheckIndexFile("R.NDX", static_cast<uint8_t>(c.key_length), c.dups, "R.DAT", kRecSize, key_of);
    EXPECT_TRUE(r.ok()) << JoinFindings(r);
    EXPECT_EQ(r.keys, static_cast<int64_t>(m.items.size()));
    EXPECT_EQ(d.records_in_use, static_cast<int64_t>(m.items.size()));
    OpenFile(dat, "R.DAT", kRecSize);
    OpenIndex(ix, "R.NDX", static_cast<uint8_t>(c.key_length), c.dups);
    m.positioned = false;
    return r.ok() && d.ok();
  };

  // Three phases: growing, mixed, shrinking to empty.
  const long grow = c.ops * 2 / 5, mixed = c.ops * 4 / 5;
  std::string key, got;
  int32_t ref = 0;
  int max_depth = 0;
  for (long op = 0; op < c.ops || !m.items.empty(); ++op) {
    int add_weight = op < grow ? 6 : op < mixed ? 3 : 1;
    // Past ops nothing is added, so deletes (kinds 0..6) drain the index to empty.
    if (op >= c.ops) add_weight = 0;
    int kind = below(10);
    SCOPED_TRACE("op " + std::to_string(op));
    if (kind < add_weight) {
      key = random_key();
      if (!c.dups && m.HasKey(key)) {
        got = key;
        AddKey(ix, 1, got);
        ASSERT_FALSE(StoreOK);
        m.positioned = false;  // a refused add still clears the position
        continue;
      }
      // Bytes 0..3 stay zero; byte 4 holds the length and the key follows from byte 5.
      uint8_t rec[kRecSize] = {};
      rec[4] = static_cast<uint8_t>(key.size());
      std::memcpy(rec + 5, key.data(), key.size());
      int32_t recno = 0;
      // The new record number becomes the reference, so every (key, reference) pair is distinct.
      AddRec(dat, recno, rec);
      got = key;
      AddKey(ix, recno, got);
      ASSERT_TRUE(StoreOK);
      m.items.insert({key, recno});
      m.positioned = false;
    } else if (kind < 7 && !m.items.empty()) {
      auto it = m.items.begin();
      // Below 64 entries the victim is uniform among them; otherwise it is the entry at the lower
      // bound of a random key, or the first entry when that bound falls past the end.
      std::advance(it, below(m.items.size() < 64 ? m.items.size() : 64));
      if (m.items.size() >= 64) it = m.items.lower_bound({random_key(), INT32_MIN});
      if (it == m.items.end()) it = m.items.begin();
      Item victim = *it;
      got = victim.first;
      // With duplicates the reference picks which equal key goes; without, 0 is passed and the
      // stored reference must come back.
      ref = c.dups ? victim.second : 0;
      DeleteKey(ix, ref, got);
      ASSERT_TRUE(StoreOK);
      ASSERT_EQ(ref, victim.second);
      DeleteRec(dat, victim.second);
      m.items.erase(it);
      m.positioned = false;
      if (below(4) == 0) {  // deleting it again fails and changes nothing
        got = victim.first;
        ref = victim.second;
        DeleteKey(ix, ref, got);
        ASSERT_FALSE(StoreOK);
      }
    } else if (kind < 8) {
      key = random_key();
      got = key;
      // A sentinel value that shows whether a failed call wrote the arguments.
      ref = -7;
      auto it = m.LowerBound(key);
      bool search = below(2) == 0;
      if (search)
        SearchKey(ix, ref, got);
      else
        FindKey(ix, ref, got);
      // SearchKey succeeds whenever some entry's key is at least the given one; FindKey needs an
      // equal key and, with duplicates, returns its lowest reference.
      bool want = it != m.items.end() && (search || it->first == key);
      ASSERT_EQ(StoreOK, want) << key;
      if (want) {
        ASSERT_EQ(got, it->first);
        ASSERT_EQ(ref, it->second);
      }
      // A failed find on duplicates still positions on the next entry.
      if (want || (c.dups && it != m.items.end())) {
        m.pos = it;
        m.positioned = true;
      } else if (!c.dups && !search) {
        // Without duplicates a failed find leaves the arguments alone and
        // positions before the next greater key.
        ASSERT_EQ(got, key);
        ASSERT_EQ(ref, -7);
        // The position is on the greatest entry before the key, if any.
        m.positioned = it != m.items.begin();
        if (m.positioned) m.pos = std::prev(it);
      } else {
        m.positioned = false;
      }
    } else {
      // One next in 20 first resets the position, so the scan restarts at the first entry.
      if (below(20) == 0) {
        ResetPosition(ix);
        m.positioned = false;
      }
      NextKey(ix, ref, got);
      auto want = m.positioned ? std::next(m.pos) : m.items.begin();
      if (want == m.items.end()) {
        ASSERT_FALSE(StoreOK);
        m.positioned = false;
      } else {
        ASSERT_TRUE(StoreOK);
        ASSERT_EQ(got, want->first);
        ASSERT_EQ(ref, want->second);
        m.pos = want;
        m.positioned = true;
      }
    }
    if (ix.Position.PathDepth > max_depth) max_depth = ix.Position.PathDepth;
    // Every 25000 ops the files are closed, checked and reopened.
    if (op % 25000 == 24999) {
      ASSERT_TRUE(check());
    }
  }
  ASSERT_TRUE(check());
  // After the drain the index has no root page.
  EXPECT_EQ(ix.Root, 0);
  EXPECT_GE(max_depth, 3) << "the run should grow the tree to three levels";
  CloseIndex(ix);
  CloseFile(dat);
}

INSTANTIATE_TEST_SUITE_P(Runs, StoreRandom,
                         ::testing::Values(RandomCase{33, true, 20, 200000},
                                           RandomCase{8192, true, 20, 200000},
                                           RandomCase{33, false, 6, 60000}),
                         [](const auto& run) {
                           // Names each run from its fields, for example cache33_dups_kl20.
                           return "cache" + std::to_string(run.param.cache_slots) +
                                  (run.param.dups ? "_dups" : "_unique") + "_kl" +
                                  std::to_string(run.param.key_length);
                         });

}  // namespace
}  // namespace vorn
