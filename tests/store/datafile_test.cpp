// Data files: header layout, record numbering, the free chain and the fatal
// conditions of opening, creating and transferring records.
#include <cstring>

#include "store_fixture.h"

namespace vorn {
namespace {

using StoreDataFile = StoreTest;

// Builds a record image of exactly `size` bytes, each set to `fill`, so every write passes a full
// record's worth of data.
std::string Rec(uint16_t size, char fill) { return std::string(size, fill); }

TEST_F(StoreDataFile, NewFileIsOneHeaderRecord) {
  // 14 and 177 are the smallest and largest record sizes accepted: MakeFile fails with 1001 for 13
  // and 1000 for 178 in FatalConditions.
  for (uint16_t size : {uint16_t{14}, uint16_t{100}, uint16_t{177}}) {
    SCOPED_TRACE(size);
    DataFile f;
    MakeFile(f, "T.DAT", size);
    ASSERT_TRUE(StoreOK);
    EXPECT_EQ(RecordCount(f), 1);
    EXPECT_EQ(RecordsInUse(f), 0);
    std::string b = Bytes("T.DAT");
    // A new file is exactly one record long, because record 0 is the header.
    ASSERT_EQ(b.size(), size);
    // Offset 0 holds the head of the free chain, and -1 means the chain is empty. Offset 4 holds
    // the free count, which is 3 after three deletes in FreedRecordNeverStartsWithZero.
    EXPECT_EQ(LE32(b, 0), -1);
    EXPECT_EQ(LE32(b, 4), 0);
    EXPECT_EQ(LE32(b, 8), 0);
    // The record size is stored as a 16-bit little-endian value at offset 12, and the rest of the
    // header is zero.
    EXPECT_EQ(LE16(b, 12), size);
    EXPECT_EQ(b.substr(14), std::string(size - 14, '\0'));
    CloseFile(f);
    // Every routine booked in on entry has been booked out again.
    EXPECT_EQ(NestDepth, 0);
  }
}

TEST_F(StoreDataFile, RecordsAreNumberedFromOneAndStoredInPlace) {
  DataFile f;
  MakeFile(f, "T.DAT", 20);
  int32_t r1 = 0, r2 = 0;
  AddRec(f, r1, Rec(20, 'a').data());
  AddRec(f, r2, Rec(20, 'b').data());
  // Numbering starts at 1 because record 0 is the header.
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(r2, 2);
  PutRec(f, 1, Rec(20, 'c').data());
  char buf[20];
  GetRec(f, 1, buf);
  EXPECT_EQ(std::string(buf, 20), Rec(20, 'c'));
  CloseFile(f);
  std::string b = Bytes("T.DAT");
  // Record n starts at byte n * 20, so records 1 and 2 span bytes 20 to 59. The overwrite of
  // record 1 stays in place.
  EXPECT_EQ(b.substr(20, 40), Rec(20, 'c') + Rec(20, 'b'));
}

// A block read gives the records a GetRec of each gives, freed ones
// included, up to the last record of the file.
TEST_F(StoreDataFile, BlockReadsGiveWhatRecordReadsGive) {
  DataFile f;
  MakeFile(f, "T.DAT", 20);
  int32_t r = 0;
  for (int i = 0; i < 9; ++i) AddRec(f, r, Rec(20, static_cast<char>('a' + i)).data());
  DeleteRec(f, 4);
  PutRec(f, 6, Rec(20, 'Q').data());
  char block[9 * 20], one[20];
  for (int32_t first : {1, 3, 9}) {
    // RecordCount is 10, counting the header and 9 records. Starting at 1, 3 and 9 reads 9, 7 and
    // 1 records, each ending at record 9. The freed record 4 is read back as its link bytes.
    const int32_t count = RecordCount(f) - first;
    GetRecs(f, first, count, block);
    for (int32_t i = 0; i < count; ++i) {
      GetRec(f, first + i, one);
      EXPECT_EQ(std::string(block + 20 * i, 20), std::string(one, 20)) << first + i;
    }
  }
  GetRecs(f, 9, 0, block);  // nothing to read is no error
  EXPECT_EQ(NestDepth, 0);
  CloseFile(f);
}

TEST_F(StoreDataFile, FreedRecordsAreReusedLastFreedFirst) {
  DataFile f;
  MakeFile(f, "T.DAT", 20);
  int32_t r = 0;
  for (int i = 0; i < 6; ++i) AddRec(f, r, Rec(20, static_cast<char>('0' + i)).data());
  DeleteRec(f, 5);
  DeleteRec(f, 3);
  EXPECT_EQ(RecordsInUse(f), 4);
  // Freeing 5 and then 3 pushes each onto the front of the chain, so the last one freed becomes
  // the head.
  EXPECT_EQ(f.FreeHead, 3);
  EXPECT_EQ(f.FreeCount, 2);
  // While free: record 3 links to 5, record 5 ends the chain.
  uint8_t buf[20];
  GetRec(f, 3, buf);
  int32_t link = 0;
  // The link to the next free record is the first 4 bytes of a freed record.
  std::memcpy(&link, buf, 4);
  EXPECT_EQ(link, 5);
  GetRec(f, 5, buf);
  std::memcpy(&link, buf, 4);
  EXPECT_EQ(link, -1);

  int32_t a = 0, b = 0, c = 0;
  AddRec(f, a, Rec(20, 'x').data());
  AddRec(f, b, Rec(20, 'y').data());
  AddRec(f, c, Rec(20, 'z').data());
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 5);
  // After 3 and 5 are reused the chain is empty, so the third add appends at RecordTotal, which is
  // 7.
  EXPECT_EQ(c, 7);
  EXPECT_EQ(f.FreeHead, -1);
  EXPECT_EQ(f.FreeCount, 0);
  CloseFile(f);
}

TEST_F(StoreDataFile, FreedRecordNeverStartsWithZero) {
  DataFile f;
  MakeFile(f, "T.DAT", 20);
  int32_t r = 0;
  // The records start with zero bytes, so any nonzero value found later must come from the free
  // links.
  for (int i = 0; i < 3; ++i) AddRec(f, r, Rec(20, '\0').data());
  for (int32_t n : {1, 2, 3}) DeleteRec(f, n);
  CloseFile(f);
  std::string b = Bytes("T.DAT");
  // A link is either -1 or the number of another freed record, and record 0 is never freed. So the
  // first 4 bytes of a freed record are never 0, even when the record held zeros.
  for (int32_t n : {1, 2, 3}) EXPECT_NE(LE32(b, n * 20), 0) << n;
  EXPECT_EQ(LE32(b, 0), 3);  // header: chain 3 -> 2 -> 1
  EXPECT_EQ(LE32(b, 4), 3);
  EXPECT_EQ(LE32(b, 3 * 20), 2);
  EXPECT_EQ(LE32(b, 2 * 20), 1);
  EXPECT_EQ(LE32(b, 1 * 20), -1);
}

TEST_F(StoreDataFile, ReopenGivesTheStateOfTheClose) {
  DataFile f;
  MakeFile(f, "T.DAT", 30);
  int32_t r = 0;
  for (int i = 0; i < 5; ++i) AddRec(f, r, Rec(30, 'q').data());
  DeleteRec(f, 2);
  DeleteRec(f, 4);
  // This add reuses record 4, the last one freed. The chain is left with just record 2, so 4 of
  // the 5 records are in use.
  AddRec(f, r, Rec(30, 'w').data());
  int32_t head = f.FreeHead, count = f.FreeCount, total = f.RecordTotal;
  CloseFile(f);
  DataFile g;
  OpenFile(g, "T.DAT", 30);
  ASSERT_TRUE(StoreOK);
  EXPECT_EQ(StoreError, 0);
  EXPECT_EQ(g.FreeHead, head);
  EXPECT_EQ(g.FreeCount, count);
  EXPECT_EQ(g.RecordTotal, total);
  EXPECT_EQ(RecordsInUse(g), 4);
  CloseFile(g);
}

TEST_F(StoreDataFile, FilesThatCannotBeOpenedOrMadeAreNotFatal) {
  DataFile f;
  OpenFile(f, "MISSING.DAT", 177);
  EXPECT_FALSE(StoreOK);
  // A missing file gives error 2, and a missing directory gives error 3. Neither goes through the
  // fatal path, so no KEYSTOR.ERR is written and no tone is played.
  EXPECT_EQ(StoreError, 2);
  EXPECT_FALSE(f.IsOpen());
  OpenFile(f, "NODIR\\X.DAT", 177);
  EXPECT_FALSE(StoreOK);
  EXPECT_EQ(StoreError, 3);
  MakeFile(f, "NODIR\\X.DAT", 177);
  EXPECT_FALSE(StoreOK);
  // MakeFile reports failure through StoreOK alone and leaves StoreError at 0.
  EXPECT_EQ(StoreError, 0);
  EXPECT_FALSE(dir.Exists("KEYSTOR.ERR"));
  EXPECT_EQ(fake.speaker.tones.size(), 0u);
  EXPECT_EQ(NestDepth, 0);
}

// One fatal case. `error` is the expected code, and `record` is the number shown on the report's
// Record line. `failing` is the routine named in FailingRoutine.
struct FatalCase {
  const char* what;
  std::function<void(DataFile&)> call;
  int error;
  int32_t record;
  const char* failing;
  bool file_kept;  // the named file exists afterwards
  bool left_open;  // the handle is still open (the failure came after opening)
};

TEST_F(StoreDataFile, FatalConditions) {
  const FatalCase cases[] = {
      {"read at RecordTotal",
       [&](DataFile& f) {
         // MakeSized(20, 3) gives a header and three records, so RecordTotal is 4 and reading
         // record 4 is out of range.
         MakeSized(20, 3);
         OpenFile(f, "T.DAT", 20);
         char buf[20];
         GetRec(f, 4, buf);
       },
       100, 4, "GetRec", true, true},
      {"read of a negative record",
       [&](DataFile& f) {
         MakeSized(20, 3);
         OpenFile(f, "T.DAT", 20);
         char buf[20];
         GetRec(f, -1, buf);
       },
       100, -1, "GetRec", true, true},
      {"block read past RecordTotal",
       [&](DataFile& f) {
         MakeSized(20, 3);
         OpenFile(f, "T.DAT", 20);
         char buf[3 * 20];
         // Reading records 2 to 4 runs one past the end. The report names the first record of the
         // block.
         GetRecs(f, 2, 3, buf);
       },
       100, 2, "GetRecs", true, true},
      {"other record size, long file",
       [&](DataFile& f) {
         // The 200-byte file holds only 100-byte records. It is still long enough to read a
         // 177-byte header, whose stored size then mismatches and gives 1003.
         MakeSized(100, 1);
         OpenFile(f, "T.DAT", 177);
       },
       1003, 0, "OpenFile", true, false},
      {"other record size, short file",
       [&](DataFile& f) {
         // The 100-byte file is shorter than a 177-byte header, so the header read itself fails
         // with 100. The report names GetRec rather than OpenFile.
         MakeSized(100, 0);
         OpenFile(f, "T.DAT", 177);
       },
       100, 0, "GetRec", true, false},
      {"make with 178", [&](DataFile& f) { MakeFile(f, "T.DAT", 178); }, 1000, 0, "MakeFile", true, false},
      {"make with 13", [&](DataFile& f) { MakeFile(f, "T.DAT", 13); }, 1001, 0, "MakeFile", true, false},
      {"open with 178",
       [&](DataFile& f) {
         MakeSized(100, 2);
         OpenFile(f, "T.DAT", 178);
       },
       1000, 0, "OpenFile", true, false},
      {"read of a closed handle",
       [&](DataFile& f) {
         char buf[20];
         GetRec(f, 1, buf);
       },
       103, 1, "GetRec", false, false},
      {"delete of the header",
       [&](DataFile& f) {
         MakeFile(f, "T.DAT", 20);
         DeleteRec(f, 0);
       },
       1006, 0, "DeleteRec", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no data file, no error file and no leftover error state, so
    // `file_kept` reflects only this case.
    std::remove((dir.path() + "/T.DAT").c_str());
    std::remove((dir.path() + "/KEYSTOR.ERR").c_str());
    ResetStoreErrors();
    DataFile f;
    auto lines = ExpectFatal([&] { c.call(f); });
    ASSERT_GE(lines.size(), 6u);
    // The report's third line holds the error number and its text.
    EXPECT_EQ(lines[2], "Error " + std::to_string(c.error) + ": " + ErrorText(c.error));
    EXPECT_EQ(StoreError, c.error);
    if (c.file_kept) {
      // A case that names a file has 8 or more report lines, with the file on the fifth and the
      // record on the sixth.
      ASSERT_GE(lines.size(), 8u);
      EXPECT_EQ(lines[4], "File: T.DAT");
      EXPECT_EQ(lines[5], "Record: " + std::to_string(c.record));
    }
    EXPECT_EQ(FailingRoutine, c.failing);
    EXPECT_EQ(dir.Exists("T.DAT"), c.file_kept);
    // A handle that failed to open or be made is left closed.
    EXPECT_EQ(f.IsOpen(), c.left_open);
  }
}

TEST_F(StoreDataFile, DamagedFreeChainStopsInsteadOfReusingLiveRecords) {
  struct Case {
    const char* what;
    int32_t head, count;
  };
  // Each case corrupts the in-memory chain over three live records, for a RecordTotal of 4. AddRec
  // must stop with 1006 rather than hand out the header, a record past the end, or a live record.
  const Case cases[] = {
      {"head beyond the end", 9, 1},
      {"head is the header", 0, 1},
      {"chain longer than its count", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStoreErrors();
    DataFile f;
    MakeFile(f, "T.DAT", 20);
    int32_t r = 0;
    for (int i = 0; i < 3; ++i) AddRec(f, r, Rec(20, 'k').data());
    f.FreeHead = c.head;
    f.FreeCount = c.count;
    auto lines = ExpectFatal([&] { AddRec(f, r, Rec(20, 'n').data()); });
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Error 1006: " + ErrorText(1006));
    // After the fatal exit the handle is dropped directly rather than through CloseFile.
    f.file.reset();
  }
}

TEST_F(StoreDataFile, CycleInFreeChainEndsFatalWithinItsCount) {
  DataFile f;
  MakeFile(f, "T.DAT", 20);
  int32_t r = 0;
  for (int i = 0; i < 4; ++i) AddRec(f, r, Rec(20, 'k').data());
  DeleteRec(f, 2);
  DeleteRec(f, 3);
  // Record 2 now links back to 3: a cycle 3 -> 2 -> 3.
  uint8_t link[20] = {3, 0, 0, 0};
  PutRec(f, 2, link);
  AddRec(f, r, Rec(20, 'n').data());
  // The first add takes 3 and the second takes 2, which uses up the count. The head is then 3
  // again, but with a count of 0 the next add is stopped with 1006.
  EXPECT_EQ(r, 3);
  AddRec(f, r, Rec(20, 'n').data());
  EXPECT_EQ(r, 2);
  auto lines = ExpectFatal([&] { AddRec(f, r, Rec(20, 'n').data()); });
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Error 1006: " + ErrorText(1006));
  f.file.reset();
}

}  // namespace
}  // namespace vorn
