/*
 * Tests the handling of lines typed at the console or sent by a user on a channel. A plain comma
 * line becomes a new entry: its fields are trimmed, upper-cased and cut to 20 characters, and its
 * message is prefixed with the author. "#recno,m=value" updates one field, and "D recno" deletes a
 * record. Each reply is checked, along with the stored record, the counters and the journal. The
 * fixture's clock gives day 15 and time 1200 for every entry not imported.
 */
#include "entries/entry_input.h"

#include "core/globals.h"
#include "entries/journal.h"
#include "entries/transfer.h"
#include "store/datafile.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

class EntryInput : public DatabaseTest {
 protected:
  EntryInput() { OpenSet(); }
};

TEST_F(EntryInput, DataLineBecomesAnEntry) {
  // Console input is upper-cased and echoed. Missing fields are stored empty, and the message
  // holds only the "<SYSOP> " prefix.
  Console("a,b");
  EXPECT_EQ(Lines().at(0), "A,B");
  EXPECT_EQ(Lines().at(1), "1200: data input accepted, #1.");
  EXPECT_EQ(Lines().at(2), "    1 Records now in use");
  EntryRec e = Get(1);
  EXPECT_EQ(e.Status, 0);
  EXPECT_EQ(e.Field1, "A");
  EXPECT_EQ(e.Field2, "B");
  EXPECT_EQ(e.Field3, "");
  EXPECT_EQ(e.Field4, "");
  EXPECT_EQ(e.Message, "<SYSOP> ");
  EXPECT_EQ(e.Day, "15");
  EXPECT_EQ(e.Time, "1200");
  EXPECT_EQ(EntriesSinceBackup, 1);
}

TEST_F(EntryInput, UserEntriesCarryTheStationsCallSign) {
  User("a,b,c,d,hello", 2);
  EXPECT_EQ(Get(1).Message, "<Q1XYZ-0> HELLO");
  // The user is sent only the acceptance line; the record count goes to the sysop's console.
  EXPECT_EQ(UserLines(), (std::vector<std::string>{"1200: data input accepted, #1."}));
  EXPECT_TRUE(HasLine("    1 Records now in use"));  // the count is for the sysop
  // An update by a user also puts that user's call sign in front of the message.
  User("#1,5=bye", 2);
  EXPECT_EQ(Get(1).Message, "<Q1XYZ-0> BYE");
  EXPECT_TRUE(HasLine("Channel A2 updating record 1"));
}

TEST_F(EntryInput, FieldsAndMessageAreCutAndUpperCased) {
  struct Case {
    std::string line;
    const char* f1;
    const char* f4;
    std::string message;
  } cases[] = {
      {"A,B,C,D,E,F", "A", "D", "<SYSOP> E,F"},
      {"A,B,C,D,,,E", "A", "D", "<SYSOP> E"},
      {" a , b ,c,  d  ,  hello there", "A", "D", "<SYSOP>   HELLO THERE"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY,B", "ABCDEFGHIJKLMNOPQRST", "", "<SYSOP> "},
      {",,,,M", "", "", "<SYSOP> M"},
      {"A,B,C,D," + std::string(90, 'm'), "A", "D", "<SYSOP> " + std::string(72, 'M')},
  };
  int32_t recno = 0;
  for (const auto& c : cases) {
    Console(c.line);
    EntryRec e = Get(++recno);
    EXPECT_EQ(e.Field1, c.f1) << c.line;
    EXPECT_EQ(e.Field4, c.f4) << c.line;
    EXPECT_EQ(e.Message, c.message) << c.line;
  }
}

TEST_F(EntryInput, ImportedEntriesGetTheirDayAndTimeAndNothingElse) {
  Importing = true;
  ImportDay = "7";
  ImportTime = "1000";
  Console("A,B,C,D,HELLO");
  Importing = false;
  EntryRec e = Get(1);
  EXPECT_EQ(e.Day, "7");
  EXPECT_EQ(e.Time, "1000");
  // An imported entry keeps its message as given, with no author prefix. It prints nothing and
  // counts toward neither the backup nor the journal.
  EXPECT_EQ(e.Message, "HELLO");
  EXPECT_FALSE(HasLine("1200: data input accepted, #1."));
  EXPECT_FALSE(HasLine("    1 Records now in use"));
  EXPECT_EQ(EntriesSinceBackup, 0);
  EXPECT_EQ(JournalCount, 0);
}

TEST_F(EntryInput, EntriesGoToTheJournalInBatches) {
  JournalInterval = 3;
  Console("A,B");
  Console("C,D,E,F,MSG, WITH COMMA");
  // Entries are held until JournalInterval of them are waiting; after two of three nothing is
  // written yet.
  EXPECT_EQ(JournalCount, 2);
  EXPECT_EQ(EntriesSinceBackup, 2);
  EXPECT_EQ(JournalLines[2], "15,1200,C,D,E,F,<SYSOP> MSG, WITH COMMA");
  std::string before = dir.Read("VORNDATA.JRN");
  Console("G,H");
  EXPECT_EQ(JournalCount, 0);
  // The third entry writes all three lines at once, each ending in CR LF, and resets the count.
  // Each line reads day, time, the four fields and the message, so the message's own comma follows
  // the fields' commas.
  EXPECT_EQ(dir.Read("VORNDATA.JRN"), before +
                                          "15,1200,A,B,,,<SYSOP> \r\n"
                                          "15,1200,C,D,E,F,<SYSOP> MSG, WITH COMMA\r\n"
                                          "15,1200,G,H,,,<SYSOP> \r\n");
}

TEST_F(EntryInput, RecordCountLineSkipsThePrinter) {
  PrinterOn = true;
  Console("A,B");
  EXPECT_TRUE(HasLine("    1 Records now in use"));
  const std::string& printed = fake.printer.printed[0];
  EXPECT_NE(printed.find("1200: data input accepted, #1."), std::string::npos);
  // The acceptance line reaches the printer, the record count line does not.
  EXPECT_EQ(printed.find("Records now in use"), std::string::npos);
}

TEST_F(EntryInput, UpdateRefusalsInCheckingOrder) {
  Store("A", "B", "C", "D", "<N0CALL-0> HELLO");
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"#,1=X", "Error: update syntax is \"#recno,m=newvalue\"."},
      {"#X,1=Y", "Error: update syntax is \"#recno,m=newvalue\"."},
      {"#0,1=X", "Invalid recno for update request."},
      {"#2,1=X", "Invalid recno for update request."},
      {"#2,6=X", "Invalid recno for update request."},  // the number is checked first
      {"#1,6=X", " Error: update syntax is \"#recno,m=newvalue\" where m=1-5."},
      {"#1,2X", " Error: update syntax is \"#recno,m=newvalue\" where m=1-5."},
      {"#1,0=X", " Error: update syntax is \"#recno,m=newvalue\" where m=1-5."},
      {"#1,2", " Error: update syntax is \"#recno,m=newvalue\" where m=1-5."},
      {"#1", " Error: update syntax is \"#recno,m=newvalue\" where m=1-5."},
  };
  for (const auto& c : cases) {
    ClearLines();
    Console(c.line);
    // Each refusal gives two lines: the echoed input and one reply.
    ASSERT_EQ(Lines().size(), 2u) << c.line;
    EXPECT_EQ(Lines()[1], c.reply) << c.line;
  }
  EXPECT_EQ(Get(1).Message, "<N0CALL-0> HELLO");
}

TEST_F(EntryInput, UpdateOfAFieldReplacesTheAuthorPrefix) {
  // Record 1 is shown as " 1     7/1800: ..." before and after the update.
  Widths[1] = -1;
  Store("A", "B", "C", "D", "<N0CALL-0> HELLO", "7", "1800");
  Console("#1,2=newer");
  std::vector<std::string> expected = {
      "#1,2=NEWER",
      " 1     7/1800: A,B,C,D,<N0CALL-0> HELLO",
      " has been updated to",
      " 1     7/1800: A,NEWER,C,D,<SYSOP> HELLO",
  };
  EXPECT_EQ(Lines(), expected);
  EntryRec e = Get(1);
  EXPECT_EQ(e.Field2, "NEWER");
  EXPECT_EQ(e.Message, "<SYSOP> HELLO");
  EXPECT_EQ(e.Day, "7");
  EXPECT_EQ(e.Time, "1800");
}

TEST_F(EntryInput, UpdateValuesAreCut) {
  Store("A", "B", "C", "D", "NO PREFIX");
  Console("#1,3=" + std::string(25, 'Z'));
  EXPECT_TRUE(HasLine(" Newvalue longer than 20 chars: truncated."));
  EXPECT_EQ(Get(1).Field3, std::string(20, 'Z'));
  EXPECT_EQ(Get(1).Message, "<SYSOP> NO PREFIX");  // nothing to strip without ">"

  // A message value is cut at 69 characters, and the prefix is added in front of it.
  Console("#1,5=" + std::string(70, 'Q'));
  EXPECT_TRUE(HasLine(" Newvalue longer than 69 chars: truncated."));
  EXPECT_EQ(Get(1).Message, "<SYSOP> " + std::string(69, 'Q'));

  Console("#1,1=  LEADING");
  EXPECT_EQ(Get(1).Field1, "  LEADING");  // blanks after "=" belong to the value
}

// A value of fields 1-4 ends at its first comma, as in a data entry, so
// that no field holds one; the message keeps its commas.
TEST_F(EntryInput, UpdateCutsAFieldValueAtItsFirstComma) {
  Store("A", "B", "C", "D", "M");
  struct Case {
    const char* line;
    int field;
    const char* value;
  } cases[] = {
      {"#1,1=X,Y", 1, "X"},
      {"#1,2=AB ,CD,EF", 2, "AB"},
      {"#1,3=,Z", 3, ""},
      {"#1,4="
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ,1",
       4, "ABCDEFGHIJKLMNOPQRST"},
      {"#1,5=ONE, TWO, THREE", 5, "<SYSOP> ONE, TWO, THREE"},
  };
  for (const auto& c : cases) {
    Console(c.line);
    EntryRec e = Get(1);
    const std::string got = c.field == 5 ? e.Message.str() : e.Field(c.field).str();
    EXPECT_EQ(got, c.value) << c.line;
  }
  // An exact search finds the value as stored.
  ClearLines();
  // The index holds the cut value X, so an exact search for X finds it.
  Console("/1,X");
  EXPECT_TRUE(HasLine("VORN/Data search done at 1200, 1 hits."));
}

TEST_F(EntryInput, UpdateAndDeleteOfADeletedRecord) {
  Store("A", "B", "C", "D", "M");
  Console("D 1");
  EXPECT_TRUE(HasLine(" has been deleted."));
  ClearLines();
  Console("#1,1=X");
  // Updating and deleting a deleted record each answer with their own wording.
  EXPECT_EQ(Lines().back(), "Record 1 already marked as deleted.");
  Console("D 1");
  EXPECT_EQ(Lines().back(), "Record already marked as deleted.");
}

TEST_F(EntryInput, DeleteRefusals) {
  Store("A", "B", "C", "D", "M");
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"D 0", "Invalid recno for delete request."},
      {"D 2", "Invalid recno for delete request."},
      {"D 99999", "Invalid recno for delete request."},
      {"D X", "Delete request invalid. Usage: \"d recno\"."},
      {"D -1", "Delete request invalid. Usage: \"d recno\"."},
  };
  for (const auto& c : cases) {
    ClearLines();
    Console(c.line);
    EXPECT_EQ(Lines().back(), c.reply) << c.line;
  }
  EXPECT_EQ(RecordsInUse(DatF), 1);
}

TEST_F(EntryInput, RemoteDeleteNeedsPermission) {
  Store("A", "B", "C", "D", "M");
  // Permission to delete is set per interface and checked only for users; the sysop is told of
  // each refused attempt.
  IntfTable[1].RemoteDelete = false;
  User("D 1", 3);
  EXPECT_TRUE(Replied("Delete command not allowed."));
  EXPECT_TRUE(HasLine("Channel A3 attempted to delete record 1"));
  EXPECT_EQ(RecordsInUse(DatF), 1);

  // Out of range is answered before permission.
  ClearLines();
  User("D 5", 3);
  EXPECT_TRUE(Replied("Invalid recno for delete request."));
  EXPECT_FALSE(Replied("Delete command not allowed."));

  ClearLines();
  IntfTable[1].RemoteDelete = true;
  // Lower-case d is accepted as well.
  User("d 1", 3);
  EXPECT_TRUE(HasLine("Channel A3 deleted record 1"));
  EXPECT_TRUE(Replied(" has been deleted."));
  EXPECT_EQ(RecordsInUse(DatF), 0);
}

TEST_F(EntryInput, DeleteRepliesTheEntryAndFreesTheRecord) {
  Store("A", "B", "C", "D", "M", "3", "0905");
  Store("E", "F", "G", "H", "N");
  Console("D 1");
  // The deleted entry is echoed in full before the confirmation.
  std::vector<std::string> expected = {"D 1", " 1     3/0905: A,B,C,D,M", " has been deleted."};
  EXPECT_EQ(Lines(), expected);
  // A deleted record keeps its place in the file, marked by a non-zero Status.
  EXPECT_NE(Get(1).Status, 0);
  EXPECT_EQ(RecordsInUse(DatF), 1);
  // The freed number is given to the next entry.
  EXPECT_EQ(Store("I", "J", "K", "L", "O"), 1);
}

}  // namespace
}  // namespace vorn
