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

// Runs the store's checker over the closed file set in the current
// directory (data file and the four indexes, each key against its record);
// empty when every file is sound.  `in_use` receives the live entries.
// Needs an installed platform.
std::string CheckSet(int64_t* in_use = nullptr);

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
  // A line from the station Q1XYZ on channel `chan` of interface A, a DED
  // interface answered by `tnc`; what is left of the reply is flushed, and
  // everything the channel was sent is kept as user lines.
  void User(const std::string& line, int16_t chan = 3);
  // True when `text` was logged at the console or sent to a user as a line.
  bool Replied(const std::string& text) const;
  // Forgets the console lines and the user lines.
  void ClearLines() {
    VornTest::ClearLines();
    user_lines_.clear();
  }
  // The lines sent to user channels so far.
  const std::vector<std::string>& UserLines() const { return user_lines_; }
  // The lines from the first that equals `first` on (empty when none does).
  std::vector<std::string> LinesFrom(const std::string& first) const;

  // Stores an entry directly with the given day and time (no reply, no
  // journal); returns its record number.
  int32_t Store(const std::string& f1, const std::string& f2, const std::string& f3, const std::string& f4,
                const std::string& message, const std::string& day = "15", const std::string& time = "1200");
  EntryRec Get(int32_t recno);

  bool set_open_ = false;
  FakeTnc tnc{10};

 private:
  bool tnc_attached_ = false;
  std::vector<std::string> user_lines_;
};

}  // namespace vorn
