// The shared page cache across indexes, failures of index reads and writes,
// damaged index files, and the checker's findings.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "store/checker.h"
#include "store_fixture.h"

namespace vorn {
namespace {

// Five zero-padded digits make text order match number order, so the tests can expect All() to
// return Key(0), Key(1) and so on in sequence; Key(42) is "KEY00042", eight characters, well
// inside the key length of 20.
std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "KEY%05d", i);
  return buf;
}

class StoreCache : public StoreTest {
 protected:
  // Adds Key(i) with data reference ref and requires the store to report success.
  void Add(IndexFile& ix, int i, int32_t ref) {
    std::string k = Key(i);
    AddKey(ix, ref, k);
    ASSERT_TRUE(StoreOK);
  }
  // Walks the whole index from the start with NextKey until StoreOK turns false. It keeps only the
  // keys, in index order, and drops the references.
  std::vector<std::string> All(IndexFile& ix) {
    std::vector<std::string> v;
    ResetPosition(ix);
    std::string k;
    int32_t r = 0;
    for (NextKey(ix, r, k); StoreOK; NextKey(ix, r, k)) v.push_back(k);
    return v;
  }
  // Overwrites bytes of a closed file.
  void Patch(const std::string& name, std::size_t at, const std::string& bytes) {
    // Opening for both input and output keeps the existing bytes, so only the patched range
    // changes. The file must already exist and be closed, so that its pages on disk are what the
    // store reads next.
    std::fstream f(dir.path() + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string LE(int32_t v) {
    std::string s(4, '\0');
    // Little-endian bytes of the unsigned value: LE(3) is 03 00 00 00, and LE(-5) is FB FF FF FF.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
  }
};

TEST_F(StoreCache, FourIndexesShareThirtyThreeSlots) {
  IndexFile ix[4];
  const char* names[4] = {"A.NDX", "B.NDX", "C.NDX", "D.NDX"};
  for (int n = 0; n < 4; ++n) MakeIndex(ix[n], names[n], 20, 1);
  // About 14 pages per index: far more than the cache holds.
  for (int i = 0; i < 600; ++i)
    for (int n = 0; n < 4; ++n) Add(ix[n], (i * 7919 + n * 13) % 600, i + 1);
  // 7919 and 600 share no factor, so i*7919 % 600 runs through 0..599 once each. Every index
  // therefore got every key exactly once, in a scrambled order, offset per index by n*13. The
  // first add to A is key 119.
  for (int n = 0; n < 4; ++n) {
    auto all = All(ix[n]);
    ASSERT_EQ(all.size(), 600u);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(all[i], Key(i));
  }
  // Changes made before eviction are read back.
  std::string k = Key(5);
  int32_t r = 0;
  // FindKey fills r with the reference of Key(5), which DeleteKey needs to pick that item.
  FindKey(ix[0], r, k);
  DeleteKey(ix[0], r, k);
  ASSERT_TRUE(StoreOK);
  // Walking the three other indexes fills the shared cache with their pages, so the second lookup
  // in A must read back what the delete changed.
  for (int n = 1; n < 4; ++n) All(ix[n]);
  // k is set again so that the lookup asks for Key(5), whatever the calls above left in it.
  k = Key(5);
  FindKey(ix[0], r, k);
  EXPECT_FALSE(StoreOK);
  EXPECT_EQ(All(ix[0]).size(), 599u);
  for (int n = 0; n < 4; ++n) CloseIndex(ix[n]);
  for (int n = 0; n < 4; ++n) {
    CheckReport rep = CheckIndexFile(names[n], 20, true, names[n], 1861);
    // A page holds at most 64 items, so 600 keys need at least a root over leaves.
    EXPECT_GE(rep.depth, 2);
    EXPECT_EQ(rep.keys, n == 0 ? 599 : 600);
  }
}

TEST_F(StoreCache, ClosingOneIndexWritesOnlyItsPages) {
  IndexFile a, b;
  MakeIndex(a, "A.NDX", 20, 0);
  MakeIndex(b, "B.NDX", 20, 0);
  for (int i = 0; i < 100; ++i) {
    Add(a, i, i + 1);
    Add(b, i, i + 1);
  }
  CloseIndex(a);
  EXPECT_EQ(Bytes("A.NDX").size(), 5u * 1861);  // header, three leaves, root
  EXPECT_EQ(Bytes("B.NDX").size(), 1861u);      // nothing of B written yet
  // Closing A must not drop B's cached pages. All 100 keys are still there before B is written.
  EXPECT_EQ(All(b).size(), 100u);
  CloseIndex(b);
  EXPECT_EQ(Bytes("B.NDX").size(), 5u * 1861);
  // Reopening reads A only from what its close wrote to disk.
  OpenIndex(a, "A.NDX", 20, 0);
  EXPECT_EQ(All(a).size(), 100u);
  CloseIndex(a);
}

TEST_F(StoreCache, LargeCacheHoldsAWholeIndexUntilClose) {
  InitStore(4096);
  IndexFile a;
  MakeIndex(a, "A.NDX", 20, 1);
  // Keys repeat: i % 977 gives each of 977 keys about five times, and every add is a separate
  // item, so the checker counts 5000.
  for (int i = 0; i < 5000; ++i) Add(a, i % 977, i + 1);
  // Nothing has been written beyond the header page while the whole index still fits in the 4096
  // slots.
  EXPECT_EQ(Bytes("A.NDX").size(), 1861u);
  CloseIndex(a);
  CheckReport rep = CheckIndexFile("A.NDX", 20, true, "A.NDX", 1861);
  EXPECT_EQ(rep.keys, 5000);
  EXPECT_EQ(rep.depth, 3);
}

TEST_F(StoreCache, CacheThatCannotBeHadIsFatalBeforeAnything) {
  FatalHook = nullptr;
  // With no hook set, the failure must not reach hook_calls. The allocation fails before any
  // routine runs, so the last line names none.
  auto lines = ExpectFatal([] { InitStore(2000000000); });
  const std::vector<std::string> tail = {"", "Error 1005: Not enough memory for page stack", "", "",
                                         "Error occured in procedure/function "};
  // The first line of the report is not compared.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), tail);
  EXPECT_EQ(hook_calls, 0);
}

// Index failures at chosen points: which routine failed, for which call,
// on which file and record.
TEST_F(StoreCache, FailuresReportRoutineFileAndRecord) {
  // Each case arms one failing transfer, makes one call, and gives the file, record and routine
  // the report must name. The caller line appears only when the failing routine ran inside another
  // call.
  struct Case {
    const char* what;
    bool write;
    std::function<void(IndexFile&, IndexFile&)> arm;  // sets the failing transfer
    std::function<void(IndexFile&, IndexFile&)> call;
    std::string file;
    int32_t record;
    std::string failing, called;  // called empty: no last line
  };
  auto next_read = [this](IndexFile&, IndexFile&) { faults.FailRead(1, 100); };
  auto next_write = [this](IndexFile&, IndexFile&) { faults.FailWrite(1, 101); };
  const Case cases[] = {
      {"page read in a search", false, next_read,
       [](IndexFile& a, IndexFile&) {
         std::string k = Key(50);
         int32_t r = 0;
         FindKey(a, r, k);
       },
       "A.NDX", 3, "GetRec", ""},
      {"dirty page written at close", true, next_write, [](IndexFile&, IndexFile& b) { CloseIndex(b); },
       "B.NDX", 1, "PutRec", ""},
      {"header written at close", true, [this](IndexFile&, IndexFile&) { faults.FailWrite(4, 101); },
       [](IndexFile&, IndexFile& b) { CloseIndex(b); }, "B.NDX", 0, "PutRec", "CloseIndex"},
      {"freed page written in a delete", true, next_write,
       [](IndexFile&, IndexFile& b) {
         for (int i = 0; i < 40; ++i) {
           std::string k = Key(i);
           int32_t r = 0;
           DeleteKey(b, r, k);
         }
       },
       "B.NDX", 2, "PutRec", "DeleteKey"},
  };
  // Every case starts over: errors cleared, a fresh cache, no armed faults and no report file left
  // from the previous case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStoreErrors();
    InitStore(DefaultCacheSlots);
    faults.Reset();
    std::remove((dir.path() + "/KEYSTOR.ERR").c_str());
    int calls_before = hook_calls;
    // A hook that does nothing lets the setup run without counting toward hook_calls.
    FatalHook = [] {};
    IndexFile a, b;
    // A: 65 keys on disk (root 3 over pages 1 and 2); B: 65 keys in the cache.
    MakeIndex(a, "A.NDX", 20, 0);
    for (int i = 0; i < 65; ++i) Add(a, i, i + 1);
    CloseIndex(a);
    // A is reopened so its pages are not cached, and the search must read the root, record 3, from
    // disk.
    OpenIndex(a, "A.NDX", 20, 0);
    MakeIndex(b, "B.NDX", 20, 0);
    for (int i = 0; i < 65; ++i) Add(b, i, i + 1);
    ASSERT_EQ(NestDepth, 0);
    // The hook lambda captures nothing, so it reaches hook_calls through a static pointer.
    static int* counter;
    counter = &hook_calls;
    FatalHook = [] { ++*counter; };
    c.arm(a, b);
    auto lines = ExpectFatal([&] { c.call(a, b); });
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[2], c.write ? "Error 101: Disk write error" : "Error 100: Disk read error");
    EXPECT_EQ(lines[4], "File: " + c.file);
    EXPECT_EQ(lines[5], "Record: " + std::to_string(c.record));
    EXPECT_EQ(lines[7], "Error occured in procedure/function " + c.failing);
    if (c.called.empty()) {
      EXPECT_EQ(lines.size(), 8u);
    } else {
      ASSERT_EQ(lines.size(), 9u);
      EXPECT_EQ(lines[8], "As a result from a call to " + c.called);
    }
    // The fatal path calls the hook exactly once per failure.
    EXPECT_EQ(hook_calls, calls_before + 1);
  }
}

// Damaged index files end in the fatal path; none of them may hang.
TEST_F(StoreCache, DamagedIndexIsFatalNotEndless) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    int32_t record;
  };
  // Page p starts at p * 1861 bytes. The planted faults patch its first byte, the item count, or
  // the four bytes after it, so 0x41 gives 65 items where 64 fit.
  const std::size_t page = 1861;
  const Case cases[] = {
      {"item count above 64", [&] { Patch("D.NDX", page * 1, std::string(1, '\x41')); }, 1},
      {"root beyond the file", [&] { Patch("D.NDX", 8, LE(99)); }, 99},
      {"negative child", [&] { Patch("D.NDX", page * 3 + 1, LE(-5)); }, -5},
      {"child is its own parent", [&] { Patch("D.NDX", page * 1 + 1, LE(3)); }, 3},
      {"key longer than the key length", [&] { Patch("D.NDX", page * 2 + 5 + 8, std::string(1, '\x30')); },
       2},
  };
  using Op = std::function<void(IndexFile&)>;
  const std::pair<const char*, Op> ops[] = {
      {"FindKey",
       [](IndexFile& ix) {
         std::string k = Key(60);
         int32_t r = 0;
         FindKey(ix, r, k);
       }},
      {"scan",
       [](IndexFile& ix) {
         std::string k;
         int32_t r = 0;
         // 200 steps run past the 65 keys, so the scan reaches every leaf.
         for (int i = 0; i < 200; ++i) NextKey(ix, r, k);
       }},
      {"AddKey",
       [](IndexFile& ix) {
         std::string k = Key(70);
         AddKey(ix, 70, k);
       }},
      {"DeleteKey",
       [](IndexFile& ix) {
         std::string k = Key(64);
         int32_t r = 0;
         DeleteKey(ix, r, k);
       }},
  };
  for (const auto& c : cases) {
    int caught = 0;
    for (const auto& [op_name, op] : ops) {
      SCOPED_TRACE(std::string(c.what) + " / " + op_name);
      ResetStoreErrors();
      InitStore(DefaultCacheSlots);
      IndexFile ix;
      MakeIndex(ix, "D.NDX", 20, 0);
      for (int i = 0; i < 65; ++i) Add(ix, i, i + 1);
      CloseIndex(ix);
      // The damage goes onto the closed file, and reopening makes every operation read it from
      // disk.
      c.damage();
      OpenIndex(ix, "D.NDX", 20, 0);
      // -1 marks an operation that finished without reaching the fatal path.
      int code = -1;
      try {
        op(ix);
      } catch (const ProgramExit& e) {
        code = e.code;
      }
      // Some damage lies off the path an operation takes; when it fails, it
      // fails as damage.
      if (code == -1) continue;
      ++caught;
      EXPECT_EQ(code, 0);
      EXPECT_EQ(StoreError, ErrDamaged);
      std::string err = dir.Read("KEYSTOR.ERR");
      EXPECT_NE(err.find("Record: " + std::to_string(c.record) + "\r\n"), std::string::npos) << err;
    }
    // Each kind of damage must be met by at least one of the four operations.
    EXPECT_GE(caught, 1) << c.what;
  }
}

// The checker finds what was planted and nothing in sound files.
TEST_F(StoreCache, CheckerFindings) {
  auto build = [&] {
    DataFile d;
    IndexFile ix;
    MakeFile(d, "C.DAT", 24);
    MakeIndex(ix, "C.NDX", 20, 1);
    for (int i = 0; i < 70; ++i) {
      uint8_t rec[24] = {};
      std::string k = Key(i % 30);
      rec[4] = static_cast<uint8_t>(k.size());
      std::memcpy(rec + 5, k.data(), k.size());
      int32_t n = 0;
      // AddRec numbers records from 1, so record i+1 holds Key(i), and the keys repeat every 30
      // records.
      AddRec(d, n, rec);
      AddKey(ix, n, k);
    }
    // Record 70 is freed and its item, Key(9) with reference 70, is removed from the index. A
    // sound build then holds 69 live records and 69 keys.
    DeleteRec(d, 70);
    std::string k = Key(69 % 30);
    int32_t r = 70;
    DeleteKey(ix, r, k);
    CloseIndex(ix);
    CloseFile(d);
  };
  auto key_of = [](const uint8_t* rec, std::string* key) {
    // Reads the key the way build() wrote it: a length byte at offset 4, then the text from offset
    // 5.
    key->assign(reinterpret_cast<const char*>(rec + 5), rec[4]);
    return true;
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string finding;  // a part of one finding line
  };
  // slot is the width of one item in a page, so page*2 + 5 + 3*slot is the reference field of item
  // 3 in page 2.
  const std::size_t page = 1861, slot = 29;
  const Case cases[] = {
      {"sound", [] {}, ""},
      {"data free chain cycle", [&] { Patch("C.DAT", 70 * 24, LE(70)); },
       "C.DAT: free chain has a cycle at record 70"},
      {"data free count", [&] { Patch("C.DAT", 4, LE(3)); }, "free chain holds 1 records, header says 3"},
      {"item count", [&] { Patch("C.NDX", page * 1, std::string(1, '\x10')); }, "page 1 holds 16 items"},
      {"key order", [&] { Patch("C.NDX", page * 1 + 5 + 9, "KEY9"); }, "not after"},
      {"reference to a freed record", [&] { Patch("C.NDX", page * 2 + 5 + 3 * slot, LE(70)); },
       "data reference 70 is not a live record"},
      {"reference out of range", [&] { Patch("C.NDX", page * 2 + 5, LE(500)); },
       "data reference 500 out of range"},
      {"missing key", [&] { Patch("C.DAT", 24 * 5 + 5, "XXX"); }, "record 5 key \"XXX00004\" missing"},
      {"page free and in the tree",
       [&] {
         // These three patches put page 1, still a leaf of the tree, onto the index's free chain.
         Patch("C.NDX", 0, LE(1));
         Patch("C.NDX", 4, LE(1));
         Patch("C.NDX", page, LE(-1));
       },
       "in the tree and on the free chain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    build();
    c.damage();
    CheckReport d = CheckDataFile("C.DAT", 24);
    CheckReport x = CheckIndexFile("C.NDX", 20, true, "C.DAT", 24, key_of);
    std::string all = JoinFindings(d) + JoinFindings(x);
    if (c.finding.empty()) {
      EXPECT_EQ(all, "");
      EXPECT_EQ(d.records_in_use, 69);
      EXPECT_EQ(x.keys, 69);
      // 69 items are more than one page holds, so the tree has a root over leaves.
      EXPECT_EQ(x.depth, 2);
    } else {
      EXPECT_NE(all.find(c.finding), std::string::npos) << all;
    }
  }
}

}  // namespace
}  // namespace vorn
