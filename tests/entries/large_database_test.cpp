// A database far beyond 32767 entries stays usable: record numbers are
// 32-bit everywhere a user types or sees them.
#include <string>

#include "core/globals.h"
#include "entries/entry_input.h"
#include "store/datafile.h"
#include "store/index.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

// 100000 is beyond both 32767 and 65535, so a record number held in 16 bits would wrap.
constexpr int32_t Total = 100000;

class LargeDatabase : public DatabaseTest {
 protected:
  LargeDatabase() {
    InitStore(4000);  // room for the pages of four indexes of this size
    OpenSet();
  }
  ~LargeDatabase() override {
    CloseSet();
    // The store is set up again without a size once the set is closed, so the next test does not
    // inherit the 4000 setting.
    InitStore();
  }
};

TEST_F(LargeDatabase, SearchSummaryAndListingBeyond16BitRecordNumbers) {
  for (int32_t i = 1; i <= Total; ++i) {
    // Field 1 takes 1000 values (K0..K999), 100 entries each; field 2 is
    // the entry's own number.
    ASSERT_EQ(Store("K" + std::to_string(i % 1000), std::to_string(i), "", "", "M"), i);
  }
  ASSERT_EQ(RecordsInUse(DatF), Total);

  // A search on field 2 finds exactly one entry, because field 2 is the record number.
  Console("/2,99995");
  EXPECT_TRUE(HasLine(" 99995 15/1200: K995,99995,,,M"));
  EXPECT_TRUE(HasLine("VORN/Data search done at 1200, 1 hits."));

  ClearLines();
  Console("/1,K7");
  std::vector<std::string> hits = LinesFrom(" 7     15/1200: K7,7,,,M");
  // The 100 K7 hits come in record order (7, 1007, …, 99007), followed by the done line and one
  // more line.
  ASSERT_EQ(hits.size(), 100u + 2u);
  EXPECT_EQ(hits[1], " 1007  15/1200: K7,1007,,,M");
  EXPECT_EQ(hits[99], " 99007 15/1200: K7,99007,,,M");
  EXPECT_EQ(hits[100], "VORN/Data search done at 1200, 100 hits.");

  ClearLines();
  Console("$1");
  // One line per distinct field-1 value, plus three other lines.
  EXPECT_EQ(Lines().size(), 1u + 1u + 1000u + 1u);
  EXPECT_TRUE(HasLine(" K999                 :    100"));
  EXPECT_EQ(Lines().back(),
            "VORN/Data done at 1200, found 1000 distinct values, entire DB has 100000 records.");

  ClearLines();
  Console("L 99990,100000");
  std::vector<std::string> listed(Lines().begin() + 2, Lines().end());
  ASSERT_EQ(listed.size(), 11u + 1u);
  EXPECT_EQ(listed.front(), " 99990 15/1200: K990,99990,,,M");
  // Record 100000 has six digits and is still set apart from the day by a space.
  EXPECT_EQ(listed[10], " 100000 15/1200: K0,100000,,,M");
  EXPECT_EQ(listed.back(), "End of listing.");

  ClearLines();
  Console("#40000,3=THIRD");
  EXPECT_EQ(Get(40000).Field3, "THIRD");
  Console("D 50000");
  EXPECT_NE(Get(50000).Status, 0);
  Console("L 50000");
  EXPECT_EQ(Lines().back(), "Record marked as deleted.");
  Console("/3,THIRD");
  // The update through the console put "<SYSOP> " in front of the message.
  EXPECT_TRUE(HasLine(" 40000 15/1200: K0,40000,THIRD,,<SYSOP> M"));
  CloseSet();
  int64_t in_use = 0;
  EXPECT_EQ(CheckSet(&in_use), "");
  // One fewer than Total, because record 50000 was deleted.
  EXPECT_EQ(in_use, Total - 1);
}

}  // namespace
}  // namespace vorn
