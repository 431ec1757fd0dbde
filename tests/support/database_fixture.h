// Test support for the database at the console: a fresh database set in the
// test's temporary directory, lines typed at the console or on a user
// channel, and a few ways to look at what was stored and said.
#pragma once

#include <string>
#include <vector>

#include "entries/database.h"
#include "support/fake_tnc.h"
#include "support/fixture.h"

namespace vorn {

class DatabaseTest : public VornTest {
 protected:
  DatabaseTest();
  ~DatabaseTest() override;

  // Opens (creating) the file set; the start-up lines are cleared.
  void OpenSet();
  // Closes the set when it is open.
  void CloseSet();

  // A line typed at the console.
  void Console(const std::string& line);
  // A line from a user on channel `chan` of interface A, a DED TNC (`tnc`)
  // on which a station is connected there.
  void User(const std::string& line, int16_t chan = 3);
  // True when `text` was replied: written to the log, sent to the TNC, or
  // still queued for the channel.
  bool Replied(const std::string& text) const;
  // The lines from the first that equals `first` on (empty when none does).
  std::vector<std::string> LinesFrom(const std::string& first) const;

  // Stores an entry directly with the given day and time (no reply, no
  // journal); returns its record number.
  int32_t Store(const std::string& f1, const std::string& f2, const std::string& f3, const std::string& f4,
                const std::string& message, const std::string& day = "15", const std::string& time = "1200");
  EntryRec Get(int32_t recno);

  bool set_open_ = false;
  FakeTnc tnc;
};

}  // namespace vorn
