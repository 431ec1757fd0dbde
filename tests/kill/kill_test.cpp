// The kill test: stations load entries through the TNC emulator while the
// server is killed with SIGKILL at random moments and started again.  Every
// entry a station was told is accepted ("data input accepted, #n.") must be
// in the database afterwards, at its record number, unchanged; every entry
// the console was told is deleted must stay deleted; no entry may be there
// twice or damaged; and the checker must find the files sound.  The deletes
// fill the free chain, so new entries reuse records as the server runs.
//
// The short form runs in the test suite.  The long form is run by hand:
//
//     VORN_KILL_ROUNDS=25 build-test/kill_tests
//
// VORN_SEED repeats a run (the seed is printed); VORN_KILL_STATIONS sets the
// number of stations (default 3).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "entries/database.h"
#include "store/checker.h"
#include "support/e2e_harness.h"

namespace vorn {
namespace {

using e2e::Child;
using e2e::EnvInt;
using e2e::kLong;
using e2e::kShort;
using e2e::NowMs;
using e2e::Server;
using e2e::Station;
using e2e::TncSim;

// What a station sent, by the key in field 1 (unique over the whole run).
struct Sent {
  std::string f2, f3, f4, text;
};

// One station with at most one line waiting for its answer.
struct Loader {
  std::unique_ptr<Station> station;
  std::string waiting;  // field 1 of the line sent, empty when none
  int next = 1;
};

class KillTest : public VornTest {
 protected:
  // The acknowledged record number in a reply, or 0.
  static int32_t AckedRecord(const std::string& reply) {
    const std::string mark = "data input accepted, #";
    std::size_t at = reply.find(mark);
    if (at == std::string::npos) return 0;
    return std::atoi(reply.c_str() + at + mark.size());
  }

  std::string Log(const Server& s) const {
    const std::string& out = s.process.output();
    return out.size() > 6000 ? out.substr(out.size() - 6000) : out;
  }

  // Sends the next entry of station `s` in round `round`.
  void SendNext(Loader& l, int round, int s) {
    std::string key = "R" + std::to_string(round) + "S" + std::to_string(s) + "N" + std::to_string(l.next++);
    Sent line{"ROUND" + std::to_string(round), "STATION" + std::to_string(s), "LOAD",
              "ENTRY " + key + " OF THE KILL TEST"};
    sent[key] = line;
    l.waiting = key;
    l.station->Send(key + "," + line.f2 + "," + line.f3 + "," + line.f4 + "," + line.text);
  }

  // Reads what came for the station; records an acknowledgement and sends
  // the next line when the answer is complete.
  void Serve(Loader& l, int round, int s, bool send_more) {
    std::string reply;
    if (!l.station->WaitPrompt(5, &reply)) return;
    if (!l.waiting.empty()) {
      int32_t recno = AckedRecord(reply);
      if (recno > 0) {
        // A record is given to a new entry only once its entry is deleted.
        if (recno == deleting) {
          Deleted(deleting);
          deleting = 0;
        }
        EXPECT_EQ(acked.count(recno), 0u)
            << "record " << recno << " of " << acked[recno] << " given again to " << l.waiting;
        acked[recno] = l.waiting;
        ++acks;
      }
      l.waiting.clear();
    }
    if (send_more) SendNext(l, round, s);
  }

  // Deletes typed at the console, one at a time: sends the next when none
  // is waiting, and notes the one waiting as done once its answer is seen.
  void ServeDeletes(Server& server, std::mt19937& rng, int64_t& next_at) {
    Child& p = server.process;
    p.Pump(0);  // the server's output is read all the time, so it never blocks
    if (deleting != 0) {
      std::size_t at = p.output().find(" has been deleted.", delete_from);
      if (at == std::string::npos) return;
      Deleted(deleting);
      deleting = 0;
    }
    if (NowMs() < next_at || acked.empty()) return;
    auto it = acked.begin();
    std::advance(it, static_cast<long>(rng() % acked.size()));
    deleting = it->first;
    delete_from = p.output().size();
    server.Line("D " + std::to_string(deleting));
    next_at = NowMs() + 150 + static_cast<int64_t>(rng() % 300);
  }

  // A station that got the greeting, or null.  The channels of stations
  // that hung up while the server was dead are free once a new start has
  // read their link status; until then the TNC may answer busy and hang up,
  // and the station calls again a moment later, as an operator would.
  static std::unique_ptr<Station> Call(int port, const std::string& call) {
    const int64_t until = NowMs() + kLong;
    for (;;) {
      auto station = std::make_unique<Station>(port, call);
      if (station->WaitFor("Online...", static_cast<int>(std::max<int64_t>(until - NowMs(), 0))))
        return station;
      if (station->received().find("busy: no free channel") == std::string::npos || NowMs() >= until)
        return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  void Deleted(int32_t recno) {
    auto it = acked.find(recno);
    if (it == acked.end()) return;
    deleted.insert(it->second);
    acked.erase(it);
  }

  int acks = 0;                          // acknowledgements received
  std::map<std::string, Sent> sent;      // every line sent, by key
  std::map<int32_t, std::string> acked;  // record number -> key of a live acknowledged entry
  std::set<std::string> deleted;         // keys whose delete was acknowledged
  int32_t deleting = 0;                  // record of the delete waiting for its answer
  std::size_t delete_from = 0;           // where in the server's output its answer comes
  std::set<std::string> maybe_deleted;   // keys whose delete was cut off by a kill
};

TEST_F(KillTest, AcknowledgedEntriesSurviveKills) {
  const int rounds = EnvInt("VORN_KILL_ROUNDS", 4);
  const int stations = EnvInt("VORN_KILL_STATIONS", 3);
  unsigned seed =
      static_cast<unsigned>(EnvInt("VORN_SEED", static_cast<int>(std::random_device{}() & 0x7FFFFFFF)));
  std::cout << "kill test: " << rounds << " kills, " << stations << " stations, seed " << seed
            << " (set VORN_SEED to repeat)" << std::endl;
  std::mt19937 rng(seed);

  TncSim sim;
  int kills = 0, early_kills = 0, repairs = 0;
  // A start killed after its repair, before the database was opened again,
  // leaves a sound set without the marker.
  bool early_before = false;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto server = std::make_unique<Server>(dir, sim.device, "", 10);
    // One kill in four comes early: during the start-up and its repair.
    if (round > 1 && rng() % 4 == 0) {
      Child& p = server->process;
      p.WaitFor("VORN/Data running.", kLong);
      p.Pump(static_cast<int>(rng() % 150));
      ::kill(p.pid(), SIGKILL);
      EXPECT_EQ(p.Wait(kShort), 128 + SIGKILL);
      ++kills;
      ++early_kills;
      early_before = true;
      continue;
    }
    ASSERT_TRUE(server->process.WaitFor("VORN/Data callsign for this port is now", kLong)) << Log(*server);
    if (server->process.output().find("Database repaired.") != std::string::npos) ++repairs;
    if (round > 1 && !early_before) {
      EXPECT_NE(server->process.output().find("The database was not closed at the last stop"),
                std::string::npos)
          << Log(*server);
    }
    early_before = false;

    std::vector<Loader> loaders(static_cast<std::size_t>(stations));
    for (int s = 0; s < stations; ++s) {
      Loader& l = loaders[static_cast<std::size_t>(s)];
      l.station = Call(sim.station_port, "Q" + std::to_string(s + 1) + "KIL");
      ASSERT_TRUE(l.station) << Log(*server);
      ASSERT_TRUE(l.station->WaitPrompt(kLong)) << l.station->received();
      SendNext(l, round, s + 1);
    }
    const int64_t kill_at = NowMs() + 300 + static_cast<int64_t>(rng() % 2500);
    int64_t next_delete = NowMs() + 100;
    while (NowMs() < kill_at) {
      for (int s = 0; s < stations; ++s) Serve(loaders[static_cast<std::size_t>(s)], round, s + 1, true);
      ServeDeletes(*server, rng, next_delete);
    }
    ::kill(server->process.pid(), SIGKILL);
    EXPECT_EQ(server->process.Wait(kShort), 128 + SIGKILL);
    ++kills;
    // Answers the server sent before it died are still on their way.
    const int64_t drain_until = NowMs() + 500;
    while (NowMs() < drain_until)
      for (int s = 0; s < stations; ++s) Serve(loaders[static_cast<std::size_t>(s)], round, s + 1, false);
    int64_t never = NowMs() + 3600 * 1000;
    ServeDeletes(*server, rng, never);
    // A delete without its answer may or may not have been done.
    if (deleting != 0) {
      maybe_deleted.insert(acked[deleting]);
      acked.erase(deleting);
      deleting = 0;
    }
  }

  // A last start repairs, takes one more entry and ends in order.
  auto server = std::make_unique<Server>(dir, sim.device, "", 10);
  ASSERT_TRUE(server->process.WaitFor("VORN/Data callsign for this port is now", kLong)) << Log(*server);
  if (server->process.output().find("Database repaired.") != std::string::npos)
    ++repairs;
  else
    EXPECT_TRUE(early_before) << Log(*server);
  {
    Loader l;
    l.station = std::make_unique<Station>(sim.station_port, "Q9END");
    ASSERT_TRUE(l.station->WaitPrompt(kLong)) << l.station->received();
    SendNext(l, rounds + 1, 9);
    const int64_t until = NowMs() + kLong;
    while (!l.waiting.empty() && NowMs() < until) Serve(l, rounds + 1, 9, false);
    EXPECT_TRUE(l.waiting.empty()) << l.station->received();
  }
  server->process.CloseInput();
  EXPECT_EQ(server->process.Wait(kLong), 0) << Log(*server);
  EXPECT_FALSE(DatabaseLeftOpen());

  // The files: sound, every acknowledged entry where it was acknowledged,
  // every entry one that was sent, none twice.
  std::string findings;
  CheckReport d = CheckDataFile("VORNDATA.DAT", EntryRecSize);
  findings += JoinFindings(d);
  for (int n = 1; n <= 4; ++n) {
    RecordKeyFn key_of = [n](const uint8_t* rec, std::string* key) {
      *key = DecodeEntry(rec).Field(n).str();
      return true;
    };
    CheckReport r =
        CheckIndexFile("F" + std::to_string(n) + "INDEX.NDX", 20, true, "VORNDATA.DAT", EntryRecSize, key_of);
    findings += JoinFindings(r);
  }
  EXPECT_EQ(findings, "");

  std::ifstream in(dir.path() + "/VORNDATA.DAT", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<int32_t, EntryRec> live;
  std::set<std::string> keys;
  int damaged = 0, duplicated = 0, undeleted = 0;
  for (std::size_t r = 1; (r + 1) * EntryRecSize <= bytes.size(); ++r) {
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(bytes.data() + r * EntryRecSize);
    if (!IsStoredEntry(rec)) continue;
    EntryRec e = DecodeEntry(rec);
    live[static_cast<int32_t>(r)] = e;
    const std::string key = e.Field1.str();
    auto it = sent.find(key);
    bool intact = it != sent.end() && e.Field2.str() == it->second.f2 && e.Field3.str() == it->second.f3 &&
                  e.Field4.str() == it->second.f4 && e.Message.str().size() >= it->second.text.size() &&
                  e.Message.str().compare(e.Message.size() - it->second.text.size(), std::string::npos,
                                          it->second.text) == 0;
    if (!intact) {
      ++damaged;
      ADD_FAILURE() << "record " << r << " is not an entry that was sent: " << key << "," << e.Field2.str()
                    << "," << e.Field3.str() << "," << e.Field4.str() << "," << e.Message.str();
    }
    if (!keys.insert(key).second) {
      ++duplicated;
      ADD_FAILURE() << "entry " << key << " stored twice";
    }
    if (deleted.count(key)) {
      ++undeleted;
      ADD_FAILURE() << "entry " << key << " was deleted but is back at record " << r;
    }
  }
  int lost = 0;
  for (const auto& [recno, key] : acked) {
    auto it = live.find(recno);
    if (it == live.end() || it->second.Field1.str() != key) {
      ++lost;
      ADD_FAILURE() << "acknowledged entry " << key << " is not at record " << recno;
    }
  }
  std::cout << "kill test: " << kills << " kills (" << early_kills << " during start-up), " << repairs
            << " repairs seen, " << sent.size() << " entries sent, " << acks << " acknowledged, "
            << deleted.size() << " deletes acknowledged, " << live.size() << " stored, " << lost << " lost, "
            << duplicated << " duplicated, " << damaged << " damaged, " << undeleted
            << " deleted entries back, checker findings: " << (findings.empty() ? "none" : findings)
            << std::endl;
  EXPECT_GT(acks, rounds);
}

}  // namespace
}  // namespace vorn
