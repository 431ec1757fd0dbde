#include "support/database_fixture.h"

#include <algorithm>

#include "commands/interpreter.h"
#include "core/globals.h"
#include "entries/entry_input.h"
#include "store/datafile.h"

namespace vorn {

DatabaseTest::DatabaseTest() { tnc.AttachSerial(fake.serial, 0); }

DatabaseTest::~DatabaseTest() { CloseSet(); }

void DatabaseTest::OpenSet() {
  OpenDatabase();
  set_open_ = true;
  ClearLines();
}

void DatabaseTest::CloseSet() {
  if (!set_open_) return;
  set_open_ = false;
  CloseDatabase();
}

void DatabaseTest::Console(const std::string& line) {
  CurChan = -1;
  ProcessLine(line);
}

void DatabaseTest::User(const std::string& line, int16_t chan) {
  IntfTable[1].Kind = KindDED;
  IntfTable[1].Port = 1;
  if (IntfCount < 1) IntfCount = 1;
  if (!tnc.Connected(chan)) tnc.Connect(chan, "Q1XYZ", false);
  CurIntf = 1;
  CurChan = chan;
  ProcessLine(line);
  CurChan = -1;
}

bool DatabaseTest::Replied(const std::string& text) const {
  if (HasLine(text) || ReplyText.str().find(text + "\r") != std::string::npos) return true;
  for (const auto& [chan, sent] : tnc.info)
    if (sent.find(text + "\r") != std::string::npos) return true;
  return false;
}

std::vector<std::string> DatabaseTest::LinesFrom(const std::string& first) const {
  auto it = std::find(Lines().begin(), Lines().end(), first);
  return std::vector<std::string>(it, Lines().end());
}

int32_t DatabaseTest::Store(const std::string& f1, const std::string& f2, const std::string& f3,
                            const std::string& f4, const std::string& message, const std::string& day,
                            const std::string& time) {
  EntryRec e;
  e.Field1 = f1;
  e.Field2 = f2;
  e.Field3 = f3;
  e.Field4 = f4;
  e.Message = message;
  e.Day = day;
  e.Time = time;
  bool importing = Importing;
  Importing = true;  // no acknowledgement
  int32_t recno = StoreEntry(e);
  Importing = importing;
  return recno;
}

EntryRec DatabaseTest::Get(int32_t recno) {
  EntryRec e;
  GetEntry(recno, e);
  return e;
}

}  // namespace vorn
