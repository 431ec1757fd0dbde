// A data file's free chain and header rebuilt from its records after a
// crash, and files whose chains or trees are damaged ending in the fatal
// path instead of a hang or an overwritten record.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "store/checker.h"
#include "store/repair.h"
#include "store_fixture.h"

namespace vorn {
namespace {

constexpr uint16_t kSize = 20;

std::string LE4(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// A record: its first 4 bytes, then `fill`.
std::string Record(int32_t head, char fill) { return LE4(head) + std::string(kSize - 4, fill); }

std::string Header(int32_t free_head, int32_t free_count, uint16_t size = kSize) {
  std::string h = LE4(free_head) + LE4(free_count) + LE4(0);
  h += static_cast<char>(size & 0xFF);
  h += static_cast<char>(size >> 8);
  return h + std::string(kSize - 14, '\0');
}

// In use: 0 in the first 4 bytes.
bool InUse(const uint8_t* rec) { return rec[0] == 0 && rec[1] == 0 && rec[2] == 0 && rec[3] == 0; }

std::string RecordAt(const std::string& file, int n) {
  return file.substr(static_cast<std::size_t>(n) * kSize, kSize);
}

class RecoveryFreeChain : public StoreTest {};

// The crash the repair is for: the header on disk is the one of the last
// close, and since then record 3 was reused for data and records 2 and 5
// were freed.
TEST_F(RecoveryFreeChain, StaleHeaderIsRebuiltFromTheRecords) {
  const std::string before = Header(3, 1) + Record(0, 'a') + Record(9, 'x') + Record(0, 'c') +
                             Record(0, 'd') + Record(2, 'y') + Record(0, 'f');
  dir.Write("T.DAT", before);

  DataRepairReport rep = RebuildFreeChain("T.DAT", kSize, InUse);
  EXPECT_EQ(rep.error, 0);
  EXPECT_EQ(rep.records, 6);
  EXPECT_EQ(rep.in_use, 4);
  EXPECT_EQ(rep.free, 2);
  EXPECT_EQ(rep.links_written, 2);
  EXPECT_TRUE(rep.header_read);
  EXPECT_EQ(rep.old_free_head, 3);
  EXPECT_EQ(rep.old_free_count, 1);

  const std::string after = Bytes("T.DAT");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(RecordAt(after, 0), Header(2, 2));
  // Free records chain lowest first; only their links change.
  EXPECT_EQ(RecordAt(after, 2), LE4(5) + std::string(kSize - 4, 'x'));
  EXPECT_EQ(RecordAt(after, 5), LE4(-1) + std::string(kSize - 4, 'y'));
  for (int n : {1, 3, 4, 6}) EXPECT_EQ(RecordAt(after, n), RecordAt(before, n)) << n;
  EXPECT_TRUE(CheckDataFile("T.DAT", kSize).ok()) << JoinFindings(CheckDataFile("T.DAT", kSize));

  // A second run finds nothing to change.
  rep = RebuildFreeChain("T.DAT", kSize, InUse);
  EXPECT_EQ(rep.links_written, 0);
  EXPECT_EQ(Bytes("T.DAT"), after);

  // New records go to the freed ones, never over the data.
  DataFile f;
  OpenFile(f, "T.DAT", kSize);
  int32_t r = 0;
  for (int32_t want : {2, 5, 7}) {
    AddRec(f, r, Record(0, 'n').data());
    EXPECT_EQ(r, want);
  }
  CloseFile(f);
  EXPECT_EQ(RecordAt(Bytes("T.DAT"), 3), Record(0, 'c'));
}

// Damage to the header or the end of the file; afterwards the file opens
// and passes the checker.
TEST_F(RecoveryFreeChain, HeaderAndFileLengthDamage) {
  struct Case {
    const char* what;
    std::string file;
    int64_t records, free, torn;
    bool header_read;
    uint16_t old_size;
  };
  const std::string three = Record(0, 'a') + Record(0, 'b') + Record(0, 'c');
  const Case cases[] = {
      {"incomplete last record", Header(-1, 0) + three + Record(0, 'd').substr(0, 7), 4, 1, 7, true, kSize},
      {"record size in the header", Header(-1, 0, 999) + three, 3, 0, 0, true, 999},
      {"header cut short", Header(-1, 0).substr(0, 10), 0, 0, 0, false, 0},
      {"empty file", "", 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("T.DAT", c.file);
    DataRepairReport rep = RebuildFreeChain("T.DAT", kSize, InUse);
    EXPECT_EQ(rep.error, 0);
    EXPECT_EQ(rep.records, c.records);
    EXPECT_EQ(rep.free, c.free);
    EXPECT_EQ(rep.torn_bytes, c.torn);
    EXPECT_EQ(rep.header_read, c.header_read);
    if (c.header_read) {
      EXPECT_EQ(rep.old_record_size, c.old_size);
    }
    std::string after = Bytes("T.DAT");
    EXPECT_EQ(after.size(), static_cast<std::size_t>(c.records + 1) * kSize);
    EXPECT_TRUE(CheckDataFile("T.DAT", kSize).ok()) << JoinFindings(CheckDataFile("T.DAT", kSize));
    for (int n = 1; n <= 3 && n <= c.records; ++n) EXPECT_EQ(RecordAt(after, n), RecordAt(c.file, n));

    DataFile f;
    OpenFile(f, "T.DAT", kSize);
    EXPECT_TRUE(StoreOK);
    EXPECT_EQ(RecordsInUse(f), c.records - c.free);
    CloseFile(f);
  }
}

TEST_F(RecoveryFreeChain, MissingFileIsReportedNotMade) {
  DataRepairReport rep = RebuildFreeChain("NONE.DAT", kSize, InUse);
  EXPECT_EQ(rep.error, 2);
  EXPECT_FALSE(dir.Exists("NONE.DAT"));
}

// ------------------------------------------------------------------ damage

class RecoveryDamage : public StoreTest {
 protected:
  void Patch(const std::string& name, std::size_t at, const std::string& bytes) {
    std::string b = Bytes(name);
    b.replace(at, bytes.size(), bytes);
    dir.Write(name, b);
  }
  static std::string Key(int i) {
    char k[8];
    std::snprintf(k, sizeof k, "K%04d", i);
    return k;
  }
  void Add(IndexFile& ix, int i) {
    std::string k = Key(i);
    AddKey(ix, i + 1, k);
  }
  // The error number and record of the fatal error `call` ends in.
  std::pair<int, std::string> Fatal(const std::function<void()>& call) {
    auto lines = ExpectFatal(call);
    std::string record;
    for (const auto& l : lines)
      if (l.rfind("Record: ", 0) == 0) record = l.substr(8);
    return {StoreError, record};
  }
};

// A header left from before a crash names a record that holds data again:
// the file does not open, so nothing can be stored over that record.
TEST_F(RecoveryDamage, StaleFreeChainIntoLiveRecordIsFatalAtOpen) {
  DataFile f;
  MakeFile(f, "T.DAT", kSize);
  int32_t r = 0;
  for (int i = 0; i < 3; ++i) AddRec(f, r, Record(0, 'k').data());
  CloseFile(f);
  Patch("T.DAT", 0, LE4(2) + LE4(5));
  const std::string before = Bytes("T.DAT");
  auto [code, record] = Fatal([&] { OpenFile(f, "T.DAT", kSize); });
  EXPECT_EQ(code, ErrDamaged);
  EXPECT_EQ(record, "2");
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(Bytes("T.DAT"), before);

  // The repair makes it usable again, with the data where it was.
  EXPECT_EQ(RebuildFreeChain("T.DAT", kSize, InUse).in_use, 3);
  ResetStoreErrors();
  OpenFile(f, "T.DAT", kSize);
  AddRec(f, r, Record(0, 'n').data());
  EXPECT_EQ(r, 4);
  CloseFile(f);
}

// Free chains that loop, leave the file or disagree with their count are
// found when the file is opened, for data files and index files alike.
TEST_F(RecoveryDamage, BadFreeChainsAreFatalAtOpen) {
  // Records 2 and 3 are freed: the chain is 3 -> 2 -> end, count 2.
  const std::size_t rec2 = 2 * kSize, rec3 = 3 * kSize;
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string record;  // named in the report
  };
  const Case cases[] = {
      {"cycle, count far above the file",
       [&] {
         Patch("T.DAT", rec2, LE4(3));
         Patch("T.DAT", 4, LE4(1000000));
       },
       "3"},
      {"cycle within its count", [&] { Patch("T.DAT", rec2, LE4(3)); }, "3"},
      {"link out of the file", [&] { Patch("T.DAT", rec3, LE4(99)); }, "99"},
      {"link into a record in use", [&] { Patch("T.DAT", rec3, LE4(1)); }, "1"},
      {"count above the chain", [&] { Patch("T.DAT", 4, LE4(3)); }, "0"},
      {"count below the chain", [&] { Patch("T.DAT", 4, LE4(1)); }, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStoreErrors();
    DataFile f;
    MakeFile(f, "T.DAT", kSize);
    int32_t r = 0;
    for (int i = 0; i < 4; ++i) AddRec(f, r, Record(0, 'k').data());
    DeleteRec(f, 2);
    DeleteRec(f, 3);
    CloseFile(f);
    c.damage();
    auto [code, record] = Fatal([&] { OpenFile(f, "T.DAT", kSize); });
    EXPECT_EQ(code, ErrDamaged);
    EXPECT_EQ(record, c.record);
    EXPECT_FALSE(f.IsOpen());
  }

  // The free page chain of an index: two pages freed by a merge, then
  // linked to each other.
  ResetStoreErrors();
  IndexFile ix;
  MakeIndex(ix, "D.NDX", 20, 0);
  for (int i = 0; i < 65; ++i) Add(ix, i);
  for (int i = 0; i < 40; ++i) {
    std::string k = Key(i);
    int32_t ref = 0;
    DeleteKey(ix, ref, k);
  }
  CloseIndex(ix);
  const std::string idx = Bytes("D.NDX");
  const int32_t head = LE32(idx, 0);
  ASSERT_EQ(LE32(idx, 4), 2);
  const int32_t second = LE32(idx, static_cast<std::size_t>(head) * 1861);
  Patch("D.NDX", static_cast<std::size_t>(second) * 1861, LE4(head));
  Patch("D.NDX", 4, LE4(5000));
  auto [code, record] = Fatal([&] { OpenIndex(ix, "D.NDX", 20, 0); });
  EXPECT_EQ(code, ErrDamaged);
}

// An index whose pages are shared (the root's two subtrees are one page)
// would give the same keys again on every pass; the scan stops as damage
// the first time a key does not follow the one before.
TEST_F(RecoveryDamage, ScanOfSharedPagesIsFatalNotEndless) {
  IndexFile ix;
  MakeIndex(ix, "D.NDX", 20, 0);
  for (int i = 0; i < 65; ++i) Add(ix, i);
  CloseIndex(ix);
  const std::string idx = Bytes("D.NDX");
  const int32_t root = LE32(idx, 8);
  const std::size_t root_at = static_cast<std::size_t>(root) * 1861;
  ASSERT_EQ(static_cast<uint8_t>(idx[root_at]), 1);
  const int32_t left = LE32(idx, root_at + 1);
  // Item 1's child becomes the left child as well.
  Patch("D.NDX", root_at + 5 + 4, LE4(left));
  OpenIndex(ix, "D.NDX", 20, 0);

  // A search still finds its key; only a scan reaches the shared page twice.
  std::string k = Key(10);
  int32_t ref = 0;
  FindKey(ix, ref, k);
  EXPECT_TRUE(StoreOK);
  EXPECT_EQ(ref, 11);

  int returned = 0;
  auto [code, record] = Fatal([&] {
    ResetPosition(ix);
    for (int i = 0; i < 1000; ++i) {
      NextKey(ix, ref, k);
      ++returned;
    }
  });
  EXPECT_EQ(code, ErrDamaged);
  EXPECT_EQ(record, std::to_string(left));
  EXPECT_EQ(returned, 33);  // the 32 keys of the left page and the root's key
}

}  // namespace
}  // namespace vorn
