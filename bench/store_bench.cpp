// The record store against SQLite on the same generated entries: loading
// (one data record and four index keys per entry), exact search of keys with
// about ten hits, prefix scans, a summary walk of one index and a listing in
// record order.  Input files come from the shared generator (see run.sh).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/fake.h"
#include "store/datafile.h"
#include "store/index.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

// Size of one encoded entry record, which Encode fills exactly: 4 zero bytes, four fields of 1+20
// bytes (offsets 4 to 87), time 1+4 (88 to 92), day 1+2 (93 to 95) and message 1+80 (96 to 176),
// 177 bytes in all.
constexpr uint16_t kEntrySize = 177;
// 64 MB of page slots.
constexpr int kBigCache = 64 * 1024 * 1024 / 1870;

// One line of an entries file, with fields in file order; f[0] to f[3] hold Field1 to Field4, and
// each is also the key of the index with the same number.
struct Entry {
  std::string day, time, f[4], msg;
};

// One line of a queries file. `field` runs 1 to 4 and selects index or statement field - 1. `hits`
// is the count each benchmark adds to `want` and checks against what it finds.
struct Query {
  std::string cls;
  int field = 0;
  long hits = 0;
  std::string value;
};

struct DataSet {
  std::string name;  // "100k", "1m"
  std::vector<Entry> entries;
  std::vector<Query> exact, prefix;
};

std::string g_data_dir = "build-bench/data";
// Keyed by set name; map nodes never move, so the DataSet pointers handed to Register stay valid
// during the run.
std::map<std::string, DataSet> g_sets;

// Day,Time,Field1,Field2,Field3,Field4,Message (the message may hold commas).
bool LoadSet(const std::string& name, DataSet& set) {
  std::ifstream in(g_data_dir + "/entries-" + name + ".txt");
  std::ifstream qin(g_data_dir + "/queries-" + name + ".txt");
  // Both files must open or the set is skipped with nothing read.
  if (!in || !qin) return false;
  set.name = name;
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing CR so files with CRLF line ends give the same fields.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Entry e;
    std::string* parts[6] = {&e.day, &e.time, &e.f[0], &e.f[1], &e.f[2], &e.f[3]};
    std::size_t at = 0;
    for (auto* p : parts) {
      std::size_t c = line.find(',', at);
      // Too few commas: the field takes the rest of the line, and `at` stays at the end, so the
      // later fields and the message come out empty.
      if (c == std::string::npos) c = line.size();
      *p = line.substr(at, c - at);
      at = c < line.size() ? c + 1 : c;
    }
    // Everything after the sixth comma, commas included; "15,1200,A,B,C,D,HI, ALL" gives msg "HI,
    // ALL".
    e.msg = line.substr(at);
    set.entries.push_back(std::move(e));
  }
  while (std::getline(qin, line)) {
    Query q;
    // Only the first three commas split, so the value may hold more; a line with fewer than three
    // leaves c at npos and is skipped.
    std::size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
    if (c == std::string::npos) continue;
    q.cls = line.substr(0, a);
    q.field = std::stoi(line.substr(a + 1, b - a - 1));
    q.hits = std::stol(line.substr(b + 1, c - b - 1));
    q.value = line.substr(c + 1);
    // Exact queries are kept only when their class starts "exact-" and they expect 5 to 20 hits.
    if (q.cls.rfind("exact-", 0) == 0 && q.hits >= 5 && q.hits <= 20) set.exact.push_back(q);
    // A query of any other class lands in neither list and never runs.
    if (q.cls == "prefix-2" || q.cls == "prefix-3") set.prefix.push_back(q);
  }
  return true;
}

// Writes a length byte, then at most `max` bytes. A 25-character field with max 20 is stored as
// byte 20 and its first 20 characters. Bytes after the text are left untouched, so the caller
// zeroes the slot first.
void PutText(uint8_t* at, const std::string& s, std::size_t max) {
  std::size_t n = s.size() < max ? s.size() : max;
  at[0] = static_cast<uint8_t>(n);
  std::memcpy(at + 1, s.data(), n);
}

// The 177-byte entry record.
void Encode(const Entry& e, uint8_t* rec) {
  // Zeroing pads every text and leaves bytes 0 to 3 zero, which BM_ListStore reads as the mark of
  // a live record.
  std::memset(rec, 0, kEntrySize);
  // Field slots lie 21 bytes apart, at offsets 4, 25, 46 and 67.
  for (int i = 0; i < 4; ++i) PutText(rec + 4 + 21 * i, e.f[i], 20);
  PutText(rec + 88, e.time, 4);
  PutText(rec + 93, e.day, 2);
  PutText(rec + 96, e.msg, 80);
}

// ---------------------------------------------------------------- store

struct StoreSet {
  DataFile dat;
  // ix[i] holds the keys of f[i], that is, field i + 1.
  IndexFile ix[4];
};

std::string StoreDir(const DataSet& set) { return g_data_dir + "/store-" + set.name; }
std::string SqlitePath(const DataSet& set) { return g_data_dir + "/sqlite-" + set.name + ".db"; }

// With make set, the five files are created; otherwise existing ones are opened with the same
// record size and key parameters LoadStore used.
void OpenStore(StoreSet& s, const std::string& d, bool make) {
  const std::string names[4] = {"F1INDEX.NDX", "F2INDEX.NDX", "F3INDEX.NDX", "F4INDEX.NDX"};
  if (make)
    MakeFile(s.dat, d + "/VORNDATA.DAT", kEntrySize);
  else
    OpenFile(s.dat, d + "/VORNDATA.DAT", kEntrySize);
  for (int i = 0; i < 4; ++i) {
    if (make)
      MakeIndex(s.ix[i], d + "/" + names[i], 20, 1);
    else
      OpenIndex(s.ix[i], d + "/" + names[i], 20, 1);
  }
}

void CloseStore(StoreSet& s) {
  CloseFile(s.dat);
  for (auto& ix : s.ix) CloseIndex(ix);
}

void LoadStore(const DataSet& set, int slots) {
  // Set before any file opens, so the cache size applies to the whole load.
  InitStore(slots);
  std::string d = StoreDir(set);
  fs::create_directories(d);
  StoreSet s;
  OpenStore(s, d, true);
  uint8_t rec[kEntrySize];
  std::string key;
  for (const Entry& e : set.entries) {
    Encode(e, rec);
    // AddRec returns the new record's number here; the keys are added after it so they can refer
    // to that record.
    int32_t recno = 0;
    AddRec(s.dat, recno, rec);
    for (int i = 0; i < 4; ++i) {
      key = e.f[i];
      AddKey(s.ix[i], recno, key);
    }
  }
  CloseStore(s);
}

// ---------------------------------------------------------------- sqlite

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  // On failure, prints SQLite's message, or "?" when none was given, frees it and aborts.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
    std::abort();
  }
}

void LoadSqlite(const DataSet& set) {
  std::string path = SqlitePath(set);
  // Removing the file and its journal makes each load start from an empty database.
  fs::remove(path);
  fs::remove(path + "-journal");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The indexes exist before any insert, so each row pays for index upkeep, as the store pays
  // through AddKey.
  Exec(db,
       "CREATE TABLE entries(id INTEGER PRIMARY KEY, day TEXT, time TEXT, f1 TEXT, f2 TEXT, f3 TEXT, f4 TEXT,"
       " msg TEXT);"
       "CREATE INDEX i1 ON entries(f1); CREATE INDEX i2 ON entries(f2);"
       "CREATE INDEX i3 ON entries(f3); CREATE INDEX i4 ON entries(f4);");
  // One transaction around every insert; without it each insert would commit on its own.
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entries(day, time, f1, f2, f3, f4, msg) VALUES(?,?,?,?,?,?,?)", -1,
                     &ins, nullptr);
  for (const Entry& e : set.entries) {
    const std::string* v[7] = {&e.day, &e.time, &e.f[0], &e.f[1], &e.f[2], &e.f[3], &e.msg};
    // SQLITE_STATIC works because the entry strings outlive the step; the reset after each row
    // readies the statement for the next binding.
    for (int i = 0; i < 7; ++i)
      sqlite3_bind_text(ins, i + 1, v[i]->data(), static_cast<int>(v[i]->size()), SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Both databases of a set exist (built untimed when a load benchmark has not
// run before).
void EnsureBuilt(const DataSet& set) {
  // The fourth index file is taken as the sign that the store exists; both builds happen outside
  // the caller's timed loop.
  if (!fs::exists(StoreDir(set) + "/F4INDEX.NDX")) LoadStore(set, kBigCache);
  if (!fs::exists(SqlitePath(set))) LoadSqlite(set);
}

// ------------------------------------------------------------ benchmarks

void BM_LoadStore(benchmark::State& st, const DataSet* set, int slots) {
  // Each iteration rewrites the whole store; Register runs this only once.
  for (auto _ : st) LoadStore(*set, slots);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * set->entries.size()));
}

void BM_LoadSqlite(benchmark::State& st, const DataSet* set) {
  for (auto _ : st) LoadSqlite(*set);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * set->entries.size()));
}

// Reads every hit's record, as a search command does: the first hit from
// the descent, the rest as runs of one index page (CursorNextRun).
void BM_ExactStore(benchmark::State& st, const DataSet* set, int slots) {
  // Built before the InitStore below, because LoadStore sets its own cache size.
  EnsureBuilt(*set);
  InitStore(slots);
  StoreSet s;
  OpenStore(s, StoreDir(*set), false);
  uint8_t rec[kEntrySize];
  std::string key;
  KeyView run[PageItems];
  // Both sums grow over every iteration alike, so they must match whatever the iteration count.
  long hits = 0, want = 0;
  for (auto _ : st) {
    for (const Query& q : set->exact) {
      IndexFile& ix = s.ix[q.field - 1];
      IndexCursor c;
      int32_t ref = 0;
      key = q.value;
      CursorFind(ix, c, ref, key);
      // StoreOK false means the value has no hit, and nothing is counted.
      if (StoreOK) {
        GetRec(s.dat, ref, rec);
        ++hits;
        // Each call yields up to PageItems items; the walk ends at the first differing key or when
        // a call returns none.
        for (bool more = true; more;) {
          const int n = CursorNextRun(ix, c, run, PageItems);
          more = n > 0;
          for (int i = 0; i < n && more; ++i) {
            if (run[i].Key != q.value) {
              more = false;
            } else {
              GetRec(s.dat, run[i].DataRef, rec);
              ++hits;
            }
          }
        }
      }
      // Added even when nothing was found, so a missed value shows as a mismatch below.
      want += q.hits;
    }
  }
  if (hits != want) st.SkipWithError("wrong number of hits");
  CloseStore(s);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * set->exact.size()));
}

void BM_ExactSqlite(benchmark::State& st, const DataSet* set) {
  EnsureBuilt(*set);
  sqlite3* db = nullptr;
  sqlite3_open(SqlitePath(*set).c_str(), &db);
  sqlite3_stmt* stmt[4];
  // One statement per field, for example i = 2 gives "... WHERE f3 = ?"; it is reused across
  // queries and iterations.
  for (int i = 0; i < 4; ++i) {
    std::string sql =
        "SELECT id, day, time, f1, f2, f3, f4, msg FROM entries WHERE f" + std::to_string(i + 1) + " = ?";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt[i], nullptr);
  }
  long hits = 0, want = 0;
  for (auto _ : st) {
    for (const Query& q : set->exact) {
      sqlite3_stmt* s = stmt[q.field - 1];
      sqlite3_bind_text(s, 1, q.value.data(), static_cast<int>(q.value.size()), SQLITE_STATIC);
      while (sqlite3_step(s) == SQLITE_ROW) {
        // Columns 1 to 7 are fetched so that each row is materialised, as GetRec reads each
        // record; the id in column 0 is not read.
        for (int c = 1; c < 8; ++c) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
        ++hits;
      }
      // Without this reset, the next bind would meet a statement that is still running.
      sqlite3_reset(s);
      want += q.hits;
    }
  }
  if (hits != want) st.SkipWithError("wrong number of hits");
  for (auto* s : stmt) sqlite3_finalize(s);
  sqlite3_close(db);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * set->exact.size()));
}

// The hits of the prefix queries with their records: the fast walk (runs
// of one index page, keys compared where they lie), or SearchKey and NextKey
// per hit.
void BM_PrefixStore(benchmark::State& st, const DataSet* set, int slots, bool fast) {
  EnsureBuilt(*set);
  InitStore(slots);
  StoreSet s;
  OpenStore(s, StoreDir(*set), false);
  uint8_t rec[kEntrySize];
  std::string key;
  KeyView run[PageItems];
  long hits = 0, want = 0;
  for (auto _ : st) {
    for (const Query& q : set->prefix) {
      IndexFile& ix = s.ix[q.field - 1];
      int32_t ref = 0;
      key = q.value;
      if (!fast) {
        // compare(0, size, value) is nonzero both for a key that differs within the prefix and for
        // a key shorter than it, so either ends the scan.
        for (SearchKey(ix, ref, key); StoreOK && key.compare(0, q.value.size(), q.value) == 0;
             NextKey(ix, ref, key)) {
          GetRec(s.dat, ref, rec);
          ++hits;
        }
      } else {
        IndexCursor c;
        CursorSearch(ix, c, ref, key);
        // A first key without the prefix means the query has no hits.
        if (StoreOK && key.starts_with(q.value)) {
          GetRec(s.dat, ref, rec);
          ++hits;
          for (bool more = true; more;) {
            const int n = CursorNextRun(ix, c, run, PageItems);
            more = n > 0;
            for (int i = 0; i < n && more; ++i) {
              if (!run[i].Key.starts_with(q.value)) {
                more = false;
              } else {
                GetRec(s.dat, run[i].DataRef, rec);
                ++hits;
              }
            }
          }
        }
      }
      want += q.hits;
    }
  }
  if (hits != want) st.SkipWithError("wrong number of hits");
  CloseStore(s);
  // Hits per iteration: 4,000 hits over 2 iterations reports 2,000.
  st.counters["hits"] = static_cast<double>(hits) / static_cast<double>(st.iterations());
}

void BM_PrefixSqlite(benchmark::State& st, const DataSet* set) {
  EnsureBuilt(*set);
  sqlite3* db = nullptr;
  sqlite3_open(SqlitePath(*set).c_str(), &db);
  sqlite3_stmt* stmt[4];
  static const char* const kPrefixSql[4] = {
      "SELECT id, day, time, f1, f2, f3, f4, msg FROM entries WHERE f1 >= ?1 AND f1 < ?2",
      "SELECT id, day, time, f1, f2, f3, f4, msg FROM entries WHERE f2 >= ?1 AND f2 < ?2",
      "SELECT id, day, time, f1, f2, f3, f4, msg FROM entries WHERE f3 >= ?1 AND f3 < ?2",
      "SELECT id, day, time, f1, f2, f3, f4, msg FROM entries WHERE f4 >= ?1 AND f4 < ?2",
  };
  for (int i = 0; i < 4; ++i) sqlite3_prepare_v2(db, kPrefixSql[i], -1, &stmt[i], nullptr);
  long hits = 0, want = 0;
  for (auto _ : st) {
    for (const Query& q : set->prefix) {
      sqlite3_stmt* s = stmt[q.field - 1];
      std::string hi = q.value;
      // For "NA", the range runs from "NA" up to "NA\x7f", which covers keys starting "NA" whose
      // next byte is below 0x7f.
      hi.push_back('\x7f');
      sqlite3_bind_text(s, 1, q.value.data(), static_cast<int>(q.value.size()), SQLITE_STATIC);
      // SQLITE_TRANSIENT makes SQLite copy hi, which is rebuilt for each query.
      sqlite3_bind_text(s, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_TRANSIENT);
      while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 1; c < 8; ++c) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
        ++hits;
      }
      sqlite3_reset(s);
      want += q.hits;
    }
  }
  if (hits != want) st.SkipWithError("wrong number of hits");
  for (auto* s : stmt) sqlite3_finalize(s);
  sqlite3_close(db);
  st.counters["hits"] = static_cast<double>(hits) / static_cast<double>(st.iterations());
}

// Distinct values of field 1 with their counts, walking the whole index:
// the fast walk (runs of one page, each key compared with the current value
// where it lies), or NextKey per item.
void BM_SummaryStore(benchmark::State& st, const DataSet* set, int slots, bool fast) {
  EnsureBuilt(*set);
  InitStore(slots);
  StoreSet s;
  OpenStore(s, StoreDir(*set), false);
  std::string key, last;
  KeyView run[PageItems];
  char value[MaxKeyLen];
  long distinct = 0, items = 0;
  for (auto _ : st) {
    // The counts restart each iteration, so the check below describes a single walk.
    distinct = items = 0;
    if (fast) {
      IndexCursor c;
      // A fresh cursor starts at the index's first item; the loop ends when a call returns 0.
      for (int n; (n = CursorNextRun(s.ix[0], c, run, PageItems)) > 0;) {
        for (int i = 0; i < n; ++i) {
          // SameKey marks an item whose key equals the one before it, so only the first item of
          // each value counts.
          if (run[i].SameKey) continue;
          // A new value: counted, and kept as a summary keeps it.
          ++distinct;
          // The key's length must not exceed MaxKeyLen, the size of value.
          std::memcpy(value, run[i].Key.data(), run[i].Key.size());
          benchmark::DoNotOptimize(value);
        }
        items += n;
      }
    } else {
      int32_t ref = 0;
      ResetPosition(s.ix[0]);
      bool first = true;
      for (NextKey(s.ix[0], ref, key); StoreOK; NextKey(s.ix[0], ref, key)) {
        // `first` makes the first key count even when it equals the empty `last`.
        if (first || key != last) {
          ++distinct;
          last = key;
          first = false;
        }
        ++items;
      }
    }
  }
  // Field 1 has one key per entry, so a full walk sees exactly as many items as entries.
  if (items != static_cast<long>(set->entries.size())) st.SkipWithError("wrong number of items");
  CloseStore(s);
  st.counters["distinct"] = static_cast<double>(distinct);
}

// The pages of the field-1 index in the order a walk first reaches them
// (each page once), read from the closed file.
std::vector<int32_t> PagesInWalkOrder(const DataSet& set) {
  IndexFile ix;
  OpenIndex(ix, StoreDir(set) + "/F1INDEX.NDX", 20, 1);
  DataFile& f = ix.Data;
  std::vector<uint8_t> page(1861);
  // Record 0 comes first; its 4 bytes at offset 8 name the page where the walk starts.
  GetRec(f, 0, page.data());
  // Little-endian: bytes 01 00 00 00 give 1, and 00 01 00 00 give 256.
  auto get32 = [](const uint8_t* p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
  };
  std::vector<int32_t> order, stack = {get32(page.data() + 8)};
  while (!stack.empty()) {
    const int32_t r = stack.back();
    stack.pop_back();
    // Reference 0 names no page and is skipped.
    if (r == 0) continue;
    order.push_back(r);
    GetRec(f, r, page.data());
    // Byte 0 is the item count n. The pages below are named by the reference at offset 1 and by
    // offset 4 of each 29-byte item starting at offset 5.
    const int n = page[0];
    // Pushed from item n down to item 1, with the offset-1 reference last. For n = 2 the pops
    // visit the offset-1 page, then item 1's page, then item 2's, so each page precedes those
    // below it.
    for (int i = n; i >= 1; --i) stack.push_back(get32(page.data() + 5 + (i - 1) * 29 + 4));
    stack.push_back(get32(page.data() + 1));
  }
  CloseIndex(ix);
  return order;
}

// The floor of a summary walk: every page of the index touched once, in
// the order of the walk.  From the file: each page read once as the walk
// reads a page that is not cached (33 slots).  In memory: every 64-byte
// line of each page read once, the pages held in one block (64 MB, where
// every page stays cached).
void BM_SummaryFloor(benchmark::State& st, const DataSet* set, bool from_file) {
  EnsureBuilt(*set);
  InitStore(DefaultCacheSlots);
  // Computed untimed, before this benchmark opens the index.
  const std::vector<int32_t> order = PagesInWalkOrder(*set);
  IndexFile ix;
  OpenIndex(ix, StoreDir(*set) + "/F1INDEX.NDX", 20, 1);
  DataFile& f = ix.Data;
  std::vector<uint8_t> all;
  if (!from_file) {
    // Holds every record, record 0 included, so page r starts at r * 1861.
    all.resize(static_cast<std::size_t>(RecordCount(f)) * 1861);
    GetRecs(f, 0, RecordCount(f), all.data());
  }
  uint8_t page[1861];
  long sum = 0;
  for (auto _ : st) {
    for (int32_t r : order) {
      if (from_file) {
        GetRec(f, r, page);
        sum += page[0];
      } else {
        const uint8_t* p = all.data() + static_cast<std::size_t>(r) * 1861;
        // Touches offsets 0, 64, ..., 1856, which is 30 reads per page.
        for (int at = 0; at < 1861; at += 64) sum += p[at];
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  CloseIndex(ix);
  st.counters["pages"] = static_cast<double>(order.size());
}

void BM_SummarySqlite(benchmark::State& st, const DataSet* set) {
  EnsureBuilt(*set);
  sqlite3* db = nullptr;
  sqlite3_open(SqlitePath(*set).c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT f1, count(*) FROM entries GROUP BY f1", -1, &s, nullptr);
  long distinct = 0, items = 0;
  for (auto _ : st) {
    distinct = items = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
      ++distinct;
      // The group counts must add up to the number of entries.
      items += sqlite3_column_int(s, 1);
    }
    sqlite3_reset(s);
  }
  if (items != static_cast<long>(set->entries.size())) st.SkipWithError("wrong number of items");
  sqlite3_finalize(s);
  sqlite3_close(db);
  st.counters["distinct"] = static_cast<double>(distinct);
}

// Every record in record order, as a full listing reads them: blocks of
// 512 records (GetRecs), or one GetRec per record.  The listing does not
// use the page cache; `slots` only sizes it as in the other runs.
void BM_ListStore(benchmark::State& st, const DataSet* set, int slots, bool fast) {
  EnsureBuilt(*set);
  InitStore(slots);
  StoreSet s;
  OpenStore(s, StoreDir(*set), false);
  constexpr int32_t kBlock = 512;
  std::vector<uint8_t> block(static_cast<std::size_t>(kBlock) * kEntrySize);
  long live = 0;
  for (auto _ : st) {
    live = 0;
    // Record 0 is skipped, so records 1 to total - 1 are listed.
    const int32_t total = RecordCount(s.dat);
    if (fast) {
      for (int32_t n = 1; n < total; n += kBlock) {
        // The last block is short. With total = 100,001, blocks start at 1, 513, ..., 99,841, and
        // the last holds 160 records, 100,000 in all.
        const int32_t count = total - n < kBlock ? total - n : kBlock;
        GetRecs(s.dat, n, count, block.data());
        for (int32_t i = 0; i < count; ++i) {
          const uint8_t* rec = block.data() + static_cast<std::size_t>(i) * kEntrySize;
          // Encode leaves bytes 0 to 3 zero, so each record LoadStore wrote counts; a record with
          // any of them set does not.
          if (rec[0] == 0 && rec[1] == 0 && rec[2] == 0 && rec[3] == 0) ++live;
        }
      }
    } else {
      uint8_t rec[kEntrySize];
      for (int32_t n = 1; n < total; ++n) {
        GetRec(s.dat, n, rec);
        if (rec[0] == 0 && rec[1] == 0 && rec[2] == 0 && rec[3] == 0) ++live;
      }
    }
  }
  if (live != static_cast<long>(set->entries.size())) st.SkipWithError("wrong number of records");
  CloseStore(s);
}

void BM_ListSqlite(benchmark::State& st, const DataSet* set) {
  EnsureBuilt(*set);
  sqlite3* db = nullptr;
  sqlite3_open(SqlitePath(*set).c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, day, time, f1, f2, f3, f4, msg FROM entries ORDER BY id", -1, &s,
                     nullptr);
  long live = 0;
  for (auto _ : st) {
    live = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 1; c < 8; ++c) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
      ++live;
    }
    sqlite3_reset(s);
  }
  if (live != static_cast<long>(set->entries.size())) st.SkipWithError("wrong number of records");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

void Register(const DataSet* set) {
  const std::string n = set->name;
  // Loads rewrite their files, so they run once and report wall-clock seconds.
  auto once = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  };
  auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
  const struct {
    const char* name;
    int slots;
  } caches[] = {{"cache33", DefaultCacheSlots}, {"cache64MB", kBigCache}};
  // Names read work/set/who, for example "Exact/100k/store_cache33".
  auto name = [&n](const char* work, const std::string& who) { return work + ("/" + n + "/" + who); };
  // In an unfiltered run the loads come first, so later benchmarks reuse their files; with a
  // filter, EnsureBuilt builds whatever is missing.
  for (const auto& c : caches)
    once(benchmark::RegisterBenchmark(name("Load", std::string("store_") + c.name).c_str(), BM_LoadStore, set,
                                      c.slots));
  once(benchmark::RegisterBenchmark(name("Load", "sqlite").c_str(), BM_LoadSqlite, set));
  for (const auto& c : caches)
    ms(benchmark::RegisterBenchmark(name("Exact", std::string("store_") + c.name).c_str(), BM_ExactStore, set,
                                    c.slots));
  ms(benchmark::RegisterBenchmark(name("Exact", "sqlite").c_str(), BM_ExactSqlite, set));
  // The fast walks, then the walks of NextKey (and GetRec per record) as
  // they were before, for comparison; then SQLite.
  for (bool fast : {true, false})
    for (const auto& c : caches)
      ms(benchmark::RegisterBenchmark(
          name("Prefix", (fast ? "store_" : "store_nextkey_") + std::string(c.name)).c_str(), BM_PrefixStore,
          set, c.slots, fast));
  ms(benchmark::RegisterBenchmark(name("Prefix", "sqlite").c_str(), BM_PrefixSqlite, set));
  for (bool fast : {true, false})
    for (const auto& c : caches)
      ms(benchmark::RegisterBenchmark(
          name("Summary", (fast ? "store_" : "store_nextkey_") + std::string(c.name)).c_str(),
          BM_SummaryStore, set, c.slots, fast));
  ms(benchmark::RegisterBenchmark(name("Summary", "floor_read_each_page").c_str(), BM_SummaryFloor, set,
                                  true));
  ms(benchmark::RegisterBenchmark(name("Summary", "floor_touch_each_page").c_str(), BM_SummaryFloor, set,
                                  false));
  ms(benchmark::RegisterBenchmark(name("Summary", "sqlite").c_str(), BM_SummarySqlite, set));
  for (bool fast : {true, false})
    for (const auto& c : caches)
      ms(benchmark::RegisterBenchmark(
          name("List", (fast ? "store_" : "store_getrec_") + std::string(c.name)).c_str(), BM_ListStore, set,
          c.slots, fast));
  ms(benchmark::RegisterBenchmark(name("List", "sqlite").c_str(), BM_ListSqlite, set));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  // Removes each "--data DIR" pair; every other argument, argv[0] included, goes on to the
  // benchmark library.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc)
      g_data_dir = argv[++i];
    else
      rest.push_back(argv[i]);
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  vorn::FakePlatform platform;  // the real file system; nothing else is used
  for (const char* name : {"100k", "1m"}) {
    // operator[] creates the set in place, so its address stays fixed for Register.
    DataSet& set = g_sets[name];
    // A set whose files are missing is reported and not registered; the other set still runs.
    if (LoadSet(name, set))
      Register(&set);
    else
      std::fprintf(stderr, "no entries-%s.txt or queries-%s.txt in %s\n", name, name, g_data_dir.c_str());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
