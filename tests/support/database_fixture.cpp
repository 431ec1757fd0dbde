/*
 * Backs DatabaseTest: opening and closing the database set, feeding lines to the command
 * interpreter as the console or as a user on a fake DED channel, and storing or reading entries
 * directly. User lines come from splitting what the fake TNC was sent on a channel at each CR.
 * CheckSet checks the data file and its four field indexes against each other once the set is
 * closed.
 */
#include "support/database_fixture.h"

#include <algorithm>

#include "commands/interpreter.h"
#include "commands/reply.h"
#include "core/globals.h"
#include "entries/entry_input.h"
#include "store/checker.h"
#include "store/datafile.h"
#include "support/entry_maker.h"

namespace vorn {

std::string CheckSet(int64_t* in_use) {
  std::string findings;
  CheckReport data = CheckDataFile("VORNDATA.DAT", EntryRecSize);
  if (!data.ok()) findings += "VORNDATA.DAT: " + JoinFindings(data) + "\n";
  if (in_use) *in_use = data.records_in_use;
  // Index n is keyed by field n of the decoded entry, and its key count must equal the entries in
  // use, so a missing or extra key is reported even when the index itself checks sound.
  for (int n = 1; n <= 4; ++n) {
    RecordKeyFn key_of = [n](const uint8_t* record, std::string* key) {
      *key = DecodeEntry(record).Field(n).str();
      return true;
    };
    std::string name = "F" + std::to_string(n) + "INDEX.NDX";
    CheckReport ix = CheckIndexFile(name, 20, true, "VORNDATA.DAT", EntryRecSize, key_of);
    if (!ix.ok()) findings += name + ": " + JoinFindings(ix) + "\n";
    if (ix.keys != data.records_in_use)
      findings += name + ": " + std::to_string(ix.keys) + " keys for " + std::to_string(data.records_in_use) +
                  " entries\n";
  }
  return findings;
}

DatabaseTest::DatabaseTest() = default;

DatabaseTest::~DatabaseTest() { CloseSet(); }

void DatabaseTest::OpenSet() {
  OpenDatabase();
  set_open_ = true;
  ClearLines();
}

void DatabaseTest::CloseSet() {
  // Guarded so that the destructor can call it after a test has already closed the set.
  if (!set_open_) return;
  set_open_ = false;
  CloseDatabase();
}

void DatabaseTest::Console(const std::string& line) {
  // Channel -1 marks console input.
  CurChan = -1;
  ProcessLine(line);
}

void DatabaseTest::User(const std::string& line, int16_t chan) {
  // The fake TNC is attached once per test, while interface 1 is set up as DED again on every
  // call.
  if (!tnc_attached_) {
    tnc.AttachSerial(fake.serial, 0);
    tnc_attached_ = true;
  }
  IntfRec& a = IntfTable[1];
  a.Kind = KindDED;
  a.Port = 1;
  a.MaxUsers = 10;
  if (IntfCount < 1) IntfCount = 1;
  // Connects the channel only when it has no link yet, so repeated lines reuse one link.
  if (!tnc.Connected(chan)) tnc.Connect(chan, "Q1XYZ", false);
  CurIntf = 1;
  CurChan = chan;
  ProcessLine(line);
  FlushReply();
  CurChan = -1;
  std::string& sent = tnc.info[chan];
  std::size_t start = 0;
  // Splits at each CR, so "A\rB" yields A and B, with a trailing part kept even without a CR; the
  // channel buffer is then cleared so the next call sees only new text.
  for (std::size_t cr = sent.find('\r'); cr != std::string::npos; cr = sent.find('\r', start)) {
    user_lines_.push_back(sent.substr(start, cr - start));
    start = cr + 1;
  }
  if (start < sent.size()) user_lines_.push_back(sent.substr(start));
  sent.clear();
}

bool DatabaseTest::Replied(const std::string& text) const {
  return HasLine(text) || std::find(user_lines_.begin(), user_lines_.end(), text) != user_lines_.end();
}

std::vector<std::string> DatabaseTest::LinesFrom(const std::string& first) const {
  auto it = std::find(Lines().begin(), Lines().end(), first);
  return std::vector<std::string>(it, Lines().end());
}

int32_t DatabaseTest::Store(const std::string& f1, const std::string& f2, const std::string& f3,
                            const std::string& f4, const std::string& message, const std::string& day,
                            const std::string& time) {
  EntryRec e = MakeEntry(f1, f2, f3, f4, message, day, time);
  bool importing = Importing;
  Importing = true;  // no acknowledgement
  int32_t recno = StoreEntry(e);
  // The flag is restored so that later commands behave as before.
  Importing = importing;
  return recno;
}

EntryRec DatabaseTest::Get(int32_t recno) {
  EntryRec e;
  GetEntry(recno, e);
  return e;
}

}  // namespace vorn
