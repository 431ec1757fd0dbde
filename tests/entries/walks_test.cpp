// Replies made in steps: the lines of a walk stepped with small budgets are
// those of the same walk run in one go (which the search, summary and list
// commands reply), and a walk paused while entries are stored and removed
// gives each entry at most once, in order, and every entry that stayed.
#include "entries/walks.h"

#include <climits>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "entries/entry_input.h"
#include "entries/listing.h"
#include "entries/search.h"
#include "store/datafile.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

class Walks : public DatabaseTest {
 protected:
  Walks() {
    OpenSet();
    rng.seed(seed);
    std::printf("walks: seed %llu\n", static_cast<unsigned long long>(seed));
  }
  int Below(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
  // Field 1 from a few values, so that one value spans several index pages;
  // field 2 from many, the empty one among them.
  int32_t StoreRandom() {
    std::string f1 = "V" + std::to_string(Below(12));
    std::string f2 = Below(10) == 0 ? "" : "N" + std::to_string(Below(300));
    return Store(f1, f2, "X", "Y", "M" + std::to_string(Below(1000)));
  }
  void Remove(int32_t recno) {
    EntryRec e = Get(recno);
    ASSERT_EQ(e.Status, 0);
    DeleteEntryKeys(recno, e);
    DeleteRec(DatF, recno);
  }
  static std::vector<std::string> OneGo(ReplyWalk& w) {
    std::vector<std::string> lines;
    w.RunToEnd([&](std::string_view l) { lines.emplace_back(l); });
    return lines;
  }

  const uint64_t seed = std::random_device{}();
  std::mt19937_64 rng;
};

TEST_F(Walks, StepsGiveTheLinesOfOneGo) {
  std::vector<int32_t> stored;
  for (int i = 0; i < 2500; ++i) stored.push_back(StoreRandom());
  for (int i = 0; i < 300; ++i) {
    int32_t r = stored[static_cast<std::size_t>(Below(static_cast<int>(stored.size())))];
    if (Get(r).Status == 0) Remove(r);
  }
  struct Case {
    const char* what;
    std::function<std::unique_ptr<ReplyWalk>()> start;
  };
  const Case cases[] = {
      {"exact, many hits", [] { return StartExactSearch(1, "V3"); }},
      {"exact, a few hits", [] { return StartExactSearch(2, "N17"); }},
      {"exact, the empty value", [] { return StartExactSearch(2, ""); }},
      {"exact, no hit", [] { return StartExactSearch(1, "V3X"); }},
      {"prefix", [] { return StartPrefixSearch(1, "V1"); }},
      {"prefix of everything", [] { return StartPrefixSearch(2, ""); }},
      {"prefix, no hit", [] { return StartPrefixSearch(2, "Q"); }},
      {"summary of few values", [] { return StartSummary(1); }},
      {"summary of many values", [] { return StartSummary(2); }},
      {"list all", [] { return StartListAll(); }},
      {"list range", [] { return StartListRange(17, 1234); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ReplyWalk> one = c.start();
    const std::vector<std::string> want = OneGo(*one);
    ASSERT_GE(want.size(), 1u);
    std::unique_ptr<ReplyWalk> w = c.start();
    std::vector<std::string> got;
    int steps = 0;
    for (bool done = false; !done; ++steps) {
      ASSERT_LT(steps, 100000) << "the walk does not end";
      const int budget = 1 + Below(9);
      std::size_t before = got.size();
      done = w->Step(budget, [&](std::string_view l) { got.emplace_back(l); });
      // Entry lines: at most one per record read; summary lines: at most a
      // page of index items beyond the budget.
      EXPECT_LE(got.size() - before, static_cast<std::size_t>(budget + 64 + 3));
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(w->Step(5, [&](std::string_view l) { ADD_FAILURE() << "a line after the end: " << l; }));
  }
  // And the commands reply those lines.
  ClearLines();
  Console("$1");
  std::unique_ptr<ReplyWalk> w = StartSummary(1);
  std::vector<std::string> want = OneGo(*w);
  want.insert(want.begin(), "$1");
  EXPECT_EQ(Lines(), want);
}

// A prefix search and a listing paused after every few entries while other
// users store and remove entries, some of them among the hits.
TEST_F(Walks, PausedWalksMeetChangesAsACursorDoes) {
  std::map<int32_t, std::string> live;  // record number -> field 1
  std::map<int32_t, std::string> field2;
  for (int i = 0; i < 1500; ++i) {
    int32_t r = StoreRandom();
    live[r] = Get(r).Field1;
    field2[r] = Get(r).Field2;
  }
  const std::map<int32_t, std::string> at_start = live;
  std::set<int32_t> removed;
  std::set<std::pair<std::string, int32_t>> given_search;
  std::vector<int32_t> given_list;
  EntryWalk search = EntryWalk::Prefix(1, "V1");  // V1, V10, V11
  EntryWalk list = EntryWalk::Records(1, INT32_MAX);
  SummaryWalk summary(2);
  std::vector<std::string> values;
  std::pair<std::string, int32_t> last_hit{"", 0};
  bool search_done = false, list_done = false, summary_done = false;
  for (int round = 0; !(search_done && list_done && summary_done); ++round) {
    ASSERT_LT(round, 100000);
    if (!summary_done)
      summary_done = summary.Step(1 + Below(70), [&](std::string_view value, int32_t count) {
        EXPECT_TRUE(values.empty() || values.back() < value) << "a value out of order or given twice";
        EXPECT_GE(count, 1);
        values.emplace_back(value);
      });
    if (!search_done)
      search_done = search.Step(1 + Below(5), [&](int32_t recno, const EntryRec& e) {
        std::pair<std::string, int32_t> hit{e.Field1, recno};
        EXPECT_TRUE(e.Field1.str().starts_with("V1"));
        EXPECT_TRUE(live.count(recno)) << recno << " is not an entry";
        EXPECT_LT(last_hit, hit) << "out of order or given twice";
        last_hit = hit;
        given_search.insert(hit);
      });
    if (!list_done)
      list_done = list.Step(1 + Below(20), [&](int32_t recno, const EntryRec&) {
        EXPECT_TRUE(live.count(recno));
        EXPECT_TRUE(given_list.empty() || given_list.back() < recno);
        given_list.push_back(recno);
      });
    // Others store and remove entries; freed record numbers are reused.
    // Now and then the first entry of the value the summary is likely
    // counting goes, so that it finds its place by an item that is gone.
    for (int k = Below(4); k > 0; --k) {
      auto it = live.begin();
      if (Below(2) == 0) {
        int32_t r = StoreRandom();
        live[r] = Get(r).Field1;
        field2[r] = Get(r).Field2;
        continue;
      }
      std::advance(it, Below(static_cast<int>(live.size())));
      if (Below(2) == 0 && !summary_done) {
        auto best = live.end();
        for (auto j = live.begin(); j != live.end(); ++j) {
          const std::string& f2 = field2[j->first];
          if ((values.empty() || values.back() < f2) && (best == live.end() || f2 < field2[best->first]))
            best = j;
        }
        if (best != live.end()) it = best;
      }
      ASSERT_NO_FATAL_FAILURE(Remove(it->first));
      removed.insert(it->first);
      live.erase(it);
    }
  }
  // Every entry that was there from the start to the end was given, and
  // the value of its field 2 too.
  for (const auto& [recno, f1] : at_start) {
    if (removed.count(recno)) continue;
    EXPECT_TRUE(std::binary_search(values.begin(), values.end(), field2[recno])) << recno;
    if (f1.starts_with("V1")) {
      EXPECT_TRUE(given_search.count({f1, recno})) << f1 << " " << recno;
    }
    EXPECT_TRUE(std::binary_search(given_list.begin(), given_list.end(), recno)) << recno;
  }
}

// The fast summary counts what a walk with NextOnField counts.
TEST_F(Walks, SummaryWalkCountsEveryEntryOnce) {
  std::map<std::string, int32_t> want;
  for (int i = 0; i < 2000; ++i) {
    int32_t r = StoreRandom();
    ++want[Get(r).Field2];
  }
  std::map<std::string, int32_t> got;
  SummaryWalk w(2);
  std::string last;
  bool first = true;
  while (!w.Step(1 + Below(100), [&](std::string_view value, int32_t count) {
    EXPECT_TRUE(first || last < value) << "values out of order";
    first = false;
    last = value;
    got[std::string(value)] = count;
  })) {
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vorn
