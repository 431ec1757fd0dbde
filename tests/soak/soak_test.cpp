// The soak test: the server with four emulated TNCs of ten channels each,
// forty stations sending a random mix of valid commands, malformed lines,
// over-long lines and binary garbage, while the sysop takes backups (F1),
// writes reports (F7, F8) and asks for the status.  Afterwards the store is
// consistent, every acknowledged entry is there, the last backup is a
// consistent set, and the server's resident memory did not grow after its
// warm-up.
//
// VORN_SOAK_SECONDS sets the length of the traffic (default 40; at most
// 600), VORN_SOAK_SEED the seed (default: the time).  Figures are printed at
// the end; scripts/soak.sh runs the long form.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "entries/database.h"
#include "store/checker.h"
#include "support/database_fixture.h"
#include "support/e2e_harness.h"

namespace vorn {
namespace {

using e2e::Child;
using e2e::EnvInt;
using e2e::NowMs;
using e2e::TncSim;

constexpr int kInterfaces = 4;
constexpr int kChannels = 10;
// A turn (the lines and the marker behind them) must be answered within
// this time, however busy the machine.
constexpr int kTurnMs = 60000;

// Resident set of a process in kB, from /proc.
long RssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

const char* const kNames[] = {"SMITH", "JONES",  "BROWN", "MILLER", "DAVIS",  "GARCIA", "WILSON",
                              "MOORE", "TAYLOR", "CLARK", "LEWIS",  "WALKER", "HALL",   "YOUNG",
                              "KING",  "WRIGHT", "SCOTT", "GREEN",  "ADAMS",  "BAKER"};
const char* const kStates[] = {"OK", "HURT", "MISSING", "SHELTER", "TRANSPORT"};
// Text that marks a reply as the answer to a wrong or refused line.
const char* const kErrorTexts[] = {"Input ignored.", "nvalid",    "rror",   "not allowed",   "Usage",
                                   "Truncated",      "not found", "syntax", "already marked"};

// What a station sent in one turn, for the figures.
enum class Kind { Entry, Valid, Malformed, OverLong, Garbage };

// An entry a station was told it stored.
struct Acked {
  int32_t recno;
  std::string f1, f2, f3, f4, token;
};

// One radio user: a TCP client of a tncsim.  A turn is one line (or a few,
// for garbage that holds line ends) followed by "GET SYNC<id>", whose
// answer names the marker; everything before it is the answer to the turn.
class Station {
 public:
  Station(int port, std::string call) : call_(std::move(call)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    out_ = call_ + "\r";
  }
  ~Station() {
    if (fd_ >= 0) ::close(fd_);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  int fd() const { return fd_; }
  bool WantsWrite() const { return !out_.empty(); }
  const std::string& call() const { return call_; }
  bool closed() const { return closed_; }

  // Moves bytes both ways without blocking.
  void Pump() {
    while (!out_.empty()) {
      ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      out_.erase(0, static_cast<std::size_t>(n));
    }
    char buf[8192];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed_ = true;
      break;
    }
  }

  void Send(const std::string& bytes) { out_ += bytes; }

  // Looks for `text` from the cursor on, and for the prompt behind it; on
  // success `before` gets what came before `text` and the cursor moves past
  // the prompt.
  bool Take(const std::string& text, std::string* before) {
    std::size_t at = in_.find(text, cursor_);
    if (at == std::string::npos) return false;
    std::size_t prompt = in_.find("\r\n>", at + text.size());
    if (prompt == std::string::npos) return false;
    if (before) *before = in_.substr(cursor_, at - cursor_);
    cursor_ = prompt + 3;
    // What was taken is no longer needed.
    in_.erase(0, cursor_);
    cursor_ = 0;
    return true;
  }
  std::string Pending() const { return in_.substr(cursor_); }

  // The turn in progress.
  bool waiting = false;
  bool connected = false;
  int64_t deadline = 0;
  int64_t next_turn = 0;
  std::string marker;
  Kind kind = Kind::Valid;
  std::string entry_token;
  Acked entry;
  int seq = 0;
  std::string last_line;

 private:
  int fd_ = -1;
  std::string call_;
  std::string out_;
  std::string in_;
  std::size_t cursor_ = 0;
  bool closed_ = false;
};

struct Figures {
  long turns = 0;       // turns answered
  long lines = 0;       // lines sent, the markers included
  long entries = 0;     // entries acknowledged
  long errors = 0;      // wrong lines answered with an error text
  long wrong = 0;       // wrong lines sent (malformed, over-long, garbage)
  long other_acks = 0;  // entries made by garbage or over-long lines
  long backups = 0, reports = 0, statuses = 0;
  long rss_warm_kb = 0, rss_end_kb = 0, rss_start_kb = 0;
};

class Soak : public VornTest {
 protected:
  void SetUp() override {
    seconds_ = std::clamp(EnvInt("VORN_SOAK_SECONDS", 40), 5, 600);
    seed_ = static_cast<unsigned>(EnvInt("VORN_SOAK_SEED", static_cast<int>(::time(nullptr) & 0x7FFFFFFF)));
    std::printf("soak: %d s of traffic, seed %u (VORN_SOAK_SEED)\n", seconds_, seed_);
    rng_.seed(seed_);
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // Random bytes, but never a log-off (a piece "B" or "BYE" between line
  // ends), an update of someone's entry ("#") or a telnet command (255) of
  // the emulator's station port.
  std::string Garbage(std::size_t n) {
    std::string s;
    while (s.size() < n) {
      char c = static_cast<char>(Pick(255));
      if (c != 'B' && c != 'b' && c != '#') s.push_back(c);
    }
    return s;
  }

  // The next turn of a station: its line(s), and what kind they are.
  std::string NextLines(Station& s) {
    const int roll = Pick(100);
    s.entry_token.clear();
    if (roll < 30) {
      s.kind = Kind::Entry;
      Acked& e = s.entry;
      e = Acked{};
      e.f1 = kNames[Pick(20)];
      e.f2 = s.call();
      char t[8];
      std::snprintf(t, sizeof t, "T%02d", Pick(50));
      e.f3 = t;
      e.f4 = kStates[Pick(5)];
      e.token = "SOAK " + s.call() + " " + std::to_string(s.seq);
      s.entry_token = e.token;
      return e.f1 + "," + e.f2 + "," + e.f3 + "," + e.f4 + "," + e.token + " all well";
    }
    if (roll < 75) {
      s.kind = Kind::Valid;
      char buf[64];
      switch (Pick(15)) {
        case 0:
          return "/1," + std::string(kNames[Pick(20)]);
        case 1:
          std::snprintf(buf, sizeof buf, "/3,T%d*", Pick(5));
          return buf;
        case 2:
          return "$" + std::to_string(1 + Pick(4));
        case 3:
          std::snprintf(buf, sizeof buf, "L %d", 1 + Pick(200));
          return buf;
        case 4: {
          int from = 1 + Pick(200);
          std::snprintf(buf, sizeof buf, "L %d,%d", from, from + Pick(8));
          return buf;
        }
        case 5:
          return "STATUS";
        case 6:
          return "HELP";
        case 7:
          return "USERS";
        case 8:
          std::snprintf(buf, sizeof buf, "TELL Q%dS%02d hello from %s", 1 + Pick(kInterfaces),
                        1 + Pick(kChannels), s.call().c_str());
          return buf;
        case 9:
          return "DIR";
        case 10:
          return "GET INFO";
        case 11:
          return Chance(50) ? "LABELS" : "WIDTHS";
        case 12:
          // The sysop's entries 1..5 are the ones users update.
          std::snprintf(buf, sizeof buf, "#%d,%d=UPD%d", 1 + Pick(5), 1 + Pick(5), Pick(1000));
          return buf;
        case 13:
          std::snprintf(buf, sizeof buf, "D %d", 1 + Pick(50));  // remote delete is off
          return buf;
        default:
          return "/2," + s.call();
      }
    }
    if (roll < 90) {
      s.kind = Kind::Malformed;
      const char* bad[] = {"$9",
                           "$12",
                           "/7,SMITH",
                           "/",
                           "#",
                           "#abc",
                           "#3,9=X",
                           "L",
                           "L X",
                           "D",
                           "D X",
                           "!!!",
                           ",,,,",
                           "   ",
                           "?",
                           "TELL",
                           "GET ../../etc/passwd",
                           "BYEBYE",
                           ";",
                           "LOGALLON",
                           "EXPORT A",
                           "\x08\x08\x08",
                           "WIDTHS=99,-5,*,x",
                           "/1,",
                           "L 0,-1",
                           "#99999999,1=X"};
      return bad[Pick(static_cast<int>(sizeof bad / sizeof bad[0]))];
    }
    if (roll < 95) {
      s.kind = Kind::OverLong;
      std::string line;
      const std::size_t n = 200 + static_cast<std::size_t>(Pick(700));
      // Sent in packets of 256; no "B", so that no short last packet logs off.
      while (line.size() < n) line += Chance(10) ? "," : std::string(1, static_cast<char>('C' + Pick(24)));
      return line;
    }
    s.kind = Kind::Garbage;
    return Garbage(1 + static_cast<std::size_t>(Pick(120)));
  }

  void StartTurn(Station& s) {
    std::string lines = NextLines(s);
    ++s.seq;
    s.marker = "SYNC" + s.call().substr(1) + "X" + std::to_string(s.seq);
    s.last_line = lines;
    s.Send(lines + "\r" + "GET " + s.marker + "\r");
    figures_.lines += 2;
    if (s.kind == Kind::Malformed || s.kind == Kind::OverLong || s.kind == Kind::Garbage) ++figures_.wrong;
    s.waiting = true;
    s.deadline = NowMs() + kTurnMs;
  }

  // A turn answered: counts and acknowledged entries.
  void EndTurn(Station& s, const std::string& reply) {
    s.waiting = false;
    ++figures_.turns;
    const std::string ack = ": data input accepted, #";
    for (std::size_t at = reply.find(ack); at != std::string::npos; at = reply.find(ack, at + 1)) {
      int32_t recno = std::atoi(reply.c_str() + at + ack.size());
      if (s.kind == Kind::Entry && !s.entry_token.empty()) {
        s.entry.recno = recno;
        acked_.push_back(s.entry);
        s.entry_token.clear();
        ++figures_.entries;
      } else {
        other_acks_.push_back(recno);
        ++figures_.other_acks;
      }
    }
    if (s.kind == Kind::Entry && !s.entry_token.empty())
      ADD_FAILURE() << s.call() << ": entry not acknowledged: " << s.last_line << "\n" << reply;
    if (s.kind != Kind::Entry && s.kind != Kind::Valid) {
      for (const char* e : kErrorTexts)
        if (reply.find(e) != std::string::npos) {
          ++figures_.errors;
          break;
        }
    }
    s.next_turn = NowMs() + Pick(250);
  }

  std::string Config(const std::vector<std::unique_ptr<TncSim>>& sims) {
    std::string cfg;
    for (int n = 1; n <= kInterfaces; ++n)
      cfg += "SERIALPORT " + std::to_string(n) + " " + sims[n - 1]->device + "\n";
    for (int n = 1; n <= kInterfaces; ++n)
      cfg +=
          "ATTACH NET" + std::to_string(n) + " TYPE=DED BAUD=9600 PORT=" + std::to_string(n) + " USERS=10\n";
    // A byte may take a few seconds on a machine busy with other tests.
    cfg +=
        "RETRY 250\n"
        "BACKUP C:\\BAK 25\n"
        "JOURNAL C:\\JRN 5\n"
        "PUBLICPATH C:\\PUB\n"
        "REPORTDRIVE A " +
        dir.path() +
        "/FLOPPYA\n"
        "REPORTDRIVE B " +
        dir.path() + "/FLOPPYB\n";
    return cfg;
  }

  int seconds_ = 40;
  unsigned seed_ = 0;
  std::mt19937 rng_;
  Figures figures_;
  std::vector<Acked> acked_;
  std::vector<int32_t> other_acks_;
};

TEST_F(Soak, FortyStationsWhileTheSysopBacksUpAndReports) {
  for (const char* d : {"BAK", "JRN", "PUB", "FLOPPYA", "FLOPPYB"})
    std::filesystem::create_directory(dir.path() + "/" + d);
  dir.Write("PUB/INFO", "Shelter at the school gym.\r\nWater at the fire hall.\r\n");

  std::vector<std::unique_ptr<TncSim>> sims;
  for (int n = 1; n <= kInterfaces; ++n)
    sims.push_back(std::make_unique<TncSim>(std::vector<std::string>{"--channels", std::to_string(kChannels),
                                                                     "--call", "Q0TN" + std::to_string(n)}));
  dir.Write("VORNDATA.CFG", Config(sims));

  // A small quarantine keeps the sanitizer's own bookkeeping from looking
  // like growth of the server.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
  Child server({e2e::BinaryDir() + "/vorndata", "--batch"}, dir.path());
  ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
  for (int n = 1; n <= kInterfaces; ++n)
    ASSERT_TRUE(
        server.WaitFor("VORN/Data callsign for this port is now Q0TN" + std::to_string(n), e2e::kLong))
        << server.output();
  figures_.rss_start_kb = RssKb(server.pid());
  // The sysop's own entries, the ones users may update.
  for (int i = 1; i <= 5; ++i) server.Write("SYSOP,BASE,T00,OK,sysop entry " + std::to_string(i) + "\n");
  ASSERT_TRUE(server.WaitFor(": data input accepted, #5.", e2e::kLong)) << server.output();

  std::vector<std::unique_ptr<Station>> stations;
  for (int n = 1; n <= kInterfaces; ++n)
    for (int c = 1; c <= kChannels; ++c) {
      char call[16];
      std::snprintf(call, sizeof call, "Q%dS%02d", n, c);
      stations.push_back(std::make_unique<Station>(sims[n - 1]->station_port, call));
    }

  const int64_t start = NowMs();
  const int64_t warm_end = start + std::max<int64_t>(5000, seconds_ * 1000 / 4);
  const int64_t end = start + seconds_ * 1000;
  int64_t next_sysop = start + 2000;
  // Resident memory ten times over the run, for the figures.
  const int64_t sample_every = std::max<int64_t>(1000, seconds_ * 100);
  int64_t next_sample = start;
  std::vector<long> rss_samples;
  int sysop_step = 0;
  std::vector<pollfd> fds;
  bool traffic = true;
  while (traffic || std::any_of(stations.begin(), stations.end(), [](auto& s) { return s->waiting; })) {
    const int64_t now = NowMs();
    if (now >= end) traffic = false;
    if (figures_.rss_warm_kb == 0 && now >= warm_end) figures_.rss_warm_kb = RssKb(server.pid());
    if (now >= next_sample) {
      rss_samples.push_back(RssKb(server.pid()));
      next_sample = now + sample_every;
    }

    fds.clear();
    for (auto& s : stations)
      fds.push_back({s->fd(), static_cast<short>(POLLIN | (s->WantsWrite() ? POLLOUT : 0)), 0});
    ::poll(fds.data(), fds.size(), 20);
    server.Pump(0);  // the server's output must keep flowing

    for (auto& sp : stations) {
      Station& s = *sp;
      s.Pump();
      ASSERT_FALSE(s.closed()) << s.call() << " lost its link\n" << s.Pending();
      if (!s.connected) {
        std::string greeting;
        if (s.Take("Online...", &greeting)) s.connected = true;
        continue;
      }
      if (s.waiting) {
        std::string reply;
        if (s.Take(s.marker + " not found.", &reply)) {
          EndTurn(s, reply);
        } else if (NowMs() > s.deadline) {
          FAIL() << s.call() << ": no answer to " << testing::PrintToString(s.last_line) << "\n"
                 << s.Pending() << "\n--- server:\n"
                 << server.output().substr(server.output().size() > 4000 ? server.output().size() - 4000 : 0);
        }
      } else if (traffic && now >= s.next_turn) {
        StartTurn(s);
      }
    }

    if (traffic && now >= next_sysop) {
      // F1, F7 and F8 are pressed as a NUL and the scan code.
      switch (sysop_step++ % 4) {
        case 0:
          server.Write(std::string("\0;\n", 3));
          ++figures_.backups;
          break;
        case 1:
          server.Write(std::string("\0A\n", 3));
          ++figures_.reports;
          break;
        case 2:
          server.Write(std::string("\0B\n", 3));
          ++figures_.reports;
          break;
        default:
          server.Write("STATUS\n");
          ++figures_.statuses;
          break;
      }
      next_sysop = now + 3000;
    }
  }
  figures_.rss_end_kb = RssKb(server.pid());

  for (auto& s : stations) s->Send("BYE\r");
  for (auto& s : stations) {
    const int64_t until = NowMs() + e2e::kLong;
    while (!s->closed() && NowMs() < until) {
      pollfd p{s->fd(), POLLIN, 0};
      ::poll(&p, 1, 50);
      s->Pump();
      server.Pump(0);
    }
    EXPECT_TRUE(s->closed()) << s->call() << " was not disconnected";
  }
  server.CloseInput();  // Ctrl-F3
  ASSERT_EQ(server.Wait(e2e::kLong * 3), 0)
      << server.output().substr(server.output().size() > 6000 ? server.output().size() - 6000 : 0);
  const std::string& log = server.output();
  EXPECT_NE(log.find("VORN/Data ends..."), std::string::npos);
  EXPECT_EQ(log.find("Keystor"), std::string::npos) << "a fatal store error";
  long recoveries = 0;
  for (std::size_t at = log.find("TNC recover: "); at != std::string::npos;
       at = log.find("TNC recover: ", at + 1))
    ++recoveries;
  long backups_made = 0;
  for (std::size_t at = log.find("Backup complete."); at != std::string::npos;
       at = log.find("Backup complete.", at + 1))
    ++backups_made;
  EXPECT_EQ(log.find("Backup failed"), std::string::npos);

  // The store: consistent, and every acknowledged entry there as sent.
  int64_t in_use = 0;
  EXPECT_EQ(CheckSet(&in_use), "");
  OpenDatabase();
  for (const Acked& a : acked_) {
    EntryRec e;
    GetEntry(a.recno, e);
    EXPECT_EQ(e.Status, 0) << "entry #" << a.recno << " of " << a.f2 << " is gone";
    EXPECT_EQ(e.Field1.str(), a.f1) << a.recno;
    EXPECT_EQ(e.Field2.str(), a.f2) << a.recno;
    EXPECT_EQ(e.Field3.str(), a.f3) << a.recno;
    EXPECT_EQ(e.Field4.str(), a.f4) << a.recno;
    EXPECT_NE(e.Message.str().find(a.token), std::string::npos) << a.recno << ": " << e.Message.str();
  }
  for (int32_t r : other_acks_) {
    EntryRec e;
    GetEntry(r, e);
    EXPECT_EQ(e.Status, 0) << "entry #" << r << " is gone";
  }
  CloseDatabase();
  EXPECT_GE(in_use, static_cast<int64_t>(acked_.size() + other_acks_.size() + 5));

  // The last backup is a consistent set of its own.
  CheckReport bak = CheckDataFile("BAK/VORNDATA.BAK", EntryRecSize);
  EXPECT_TRUE(bak.ok()) << JoinFindings(bak);
  for (int n = 1; n <= 4; ++n) {
    CheckReport ix =
        CheckIndexFile("BAK/F" + std::to_string(n) + "INDEX.BAK", 20, true, "BAK/VORNDATA.BAK", EntryRecSize);
    EXPECT_TRUE(ix.ok()) << JoinFindings(ix);
    EXPECT_EQ(ix.keys, bak.records_in_use);
  }
  for (const char* drive : {"FLOPPYA", "FLOPPYB"}) {
    bool report = false;
    for (const auto& f : std::filesystem::directory_iterator(dir.path() + "/" + drive))
      report = report || f.path().extension() == ".RPT";
    EXPECT_TRUE(report) << "no report on " << drive;
  }

  // Memory: what the server holds after its warm-up does not grow with the
  // traffic it serves.  Built with the address sanitizer, the server's
  // allocator keeps some of what the traffic freed, so a little growth is
  // allowed there; the plain server stays flat.
#if defined(__SANITIZE_ADDRESS__)
  const long allowed_kb = std::max<long>(4096, figures_.rss_warm_kb / 10);
#else
  const long allowed_kb = 512;
#endif
  const long growth = figures_.rss_end_kb - figures_.rss_warm_kb;
  EXPECT_LE(growth, allowed_kb) << "resident memory grew from " << figures_.rss_warm_kb << " kB to "
                                << figures_.rss_end_kb << " kB";

  std::printf(
      "soak: %d stations, %d s: %ld turns, %ld lines served, %ld entries acknowledged (+%ld from wrong "
      "lines), "
      "%ld wrong lines, %ld answered with an error text; sysop: %ld F1, %ld F7/F8, %ld STATUS; "
      "%ld backups made, %ld TNC recoveries; %lld entries in the store\n",
      static_cast<int>(stations.size()), seconds_, figures_.turns, figures_.lines, figures_.entries,
      figures_.other_acks, figures_.wrong, figures_.errors, figures_.backups, figures_.reports,
      figures_.statuses, backups_made, recoveries, static_cast<long long>(in_use));
  std::printf(
      "soak: server resident memory %ld kB at start, %ld kB after warm-up, %ld kB at the end (%+ld kB)\n",
      figures_.rss_start_kb, figures_.rss_warm_kb, figures_.rss_end_kb, growth);
  std::string series;
  for (long kb : rss_samples) series += " " + std::to_string(kb);
  std::printf("soak: resident memory over the run (kB):%s\n", series.c_str());
}

}  // namespace
}  // namespace vorn
