// The server and the TNC emulator as processes, stations over TCP: a radio
// user's whole session, the sysop's part in it, and a TNC that misbehaves.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/e2e_harness.h"

namespace vorn::e2e {
namespace {

class E2e : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& sim_options = {}, const std::string& config = "",
             const std::string& device = "") {
    std::filesystem::create_directory(dir.path() + "/PUB");
    dir.Write("PUB/INFO", "Shelter at the school gym.\r\nWater at the fire hall.\r\n");
    sim = std::make_unique<TncSim>(sim_options);
    server =
        std::make_unique<Server>(dir, device.empty() ? sim->device : device, "PUBLICPATH PUB\n" + config);
    ASSERT_TRUE(server->process.WaitFor("TNC synchronized;   Host mode established.", kLong))
        << server->process.output();
    ASSERT_TRUE(server->process.WaitFor("VORN/Data callsign for this port is now Q0TNC", kLong))
        << server->process.output();
  }

  // A station that connected and got the greeting and its first prompt.
  std::unique_ptr<Station> Connect(const std::string& call) {
    auto s = std::make_unique<Station>(sim->station_port, call);
    EXPECT_TRUE(s->WaitFor("*** CONNECTED to Q0TNC", kShort));
    EXPECT_TRUE(s->WaitFor("VORN/Data Emergency Response Database V1.5 Online...", kShort)) << s->received();
    EXPECT_TRUE(s->WaitPrompt(kShort)) << s->received();
    return s;
  }

  // Sends a line and returns the reply up to the prompt.
  std::string Ask(Station& s, const std::string& line) { return e2e::Ask(s, line, server->process); }

  std::string Log() { return server ? server->process.output() : ""; }

  void TearDown() override {
    if (!server) return;
    server->process.CloseInput();  // the end of batch input is Ctrl-F3
    EXPECT_EQ(server->process.Wait(kLong), 0) << Log();
  }

  TempDir dir;
  std::unique_ptr<TncSim> sim;
  std::unique_ptr<Server> server;
};

TEST_F(E2e, StationSessionFromConnectToBye) {
  Start();
  auto a = Connect("q1xyz");
  EXPECT_TRUE(server->process.WaitFor("Link status: (1) CONNECTED to Q1XYZ", kShort));

  std::string help = Ask(*a, "help");
  EXPECT_NE(help.find("Syntax for input: field1,field2,field3,field4,message"), std::string::npos) << help;
  EXPECT_NE(help.find(" To log off:         Bye"), std::string::npos) << help;

  EXPECT_NE(Ask(*a, "smith,john,denver,ok,all well").find(": data input accepted, #1."), std::string::npos);
  EXPECT_NE(Ask(*a, "/1,SMITH").find("SMITH"), std::string::npos);
  std::string listed = Ask(*a, "L 1");
  EXPECT_NE(listed.find("DENVER"), std::string::npos) << listed;
  std::string got = Ask(*a, "GET INFO");
  EXPECT_NE(got.find("Water at the fire hall."), std::string::npos) << got;
  EXPECT_NE(got.find("complete."), std::string::npos) << got;

  auto b = Connect("Q2ABC-3");
  a->Send("TELL q2abc hello there");
  EXPECT_TRUE(b->WaitFor("Q1XYZ-0> hello there", kShort)) << b->received();
  EXPECT_TRUE(a->WaitPrompt(kShort));
  a->Send("tell sysop need water");
  EXPECT_TRUE(server->process.WaitFor("Q1XYZ-0> need water", kShort));
  EXPECT_TRUE(a->WaitPrompt(kShort));

  std::string users = Ask(*a, "USERS");
  EXPECT_NE(users.find("Users at Q0TNC (TNC1): Q1XYZ-0 Q2ABC-3   "), std::string::npos) << users;
  EXPECT_TRUE(server->process.WaitFor("Q1XYZ-0 issued USERS command.", kShort));

  // The sysop's broadcast ends with the prompt of every recipient.
  server->Line("TELL * net check in five");
  for (Station* s : {a.get(), b.get()}) {
    EXPECT_TRUE(s->WaitFor("QST:", kShort)) << s->received();
    std::string rest;
    EXPECT_TRUE(s->WaitPrompt(kShort, &rest));
    EXPECT_NE(rest.find(" SYSOP> net check in five"), std::string::npos) << rest;
  }

  a->Send("BYE");
  EXPECT_TRUE(a->WaitFor("*** DISCONNECTED", kShort)) << a->received();
  EXPECT_TRUE(a->WaitClosed(kShort));
  EXPECT_TRUE(server->process.WaitFor("Q1XYZ-0 logging off channel A1", kShort));
  EXPECT_TRUE(server->process.WaitFor("Link status: (1) DISCONNECTED fm Q1XYZ", kShort)) << Log();

  // The other station is still served, and the freed channel takes a new one.
  EXPECT_NE(Ask(*b, "STATUS").find("Entire DB has 1 records."), std::string::npos);
  auto c = Connect("Q3DEF");
  EXPECT_TRUE(server->process.WaitFor("Link status: (1) CONNECTED to Q3DEF", kShort));
}

TEST_F(E2e, RemoteDeleteIsGatedBySysop) {
  Start();
  auto a = Connect("Q1XYZ");
  Ask(*a, "A,B,C,D,FIRST");
  Ask(*a, "A,B,C,D,SECOND");
  EXPECT_NE(Ask(*a, "D 1").find("Delete command not allowed."), std::string::npos);

  server->Line("DELETEON");
  EXPECT_TRUE(server->process.WaitFor("Remote delete enabled for interface TNC1", kShort));
  EXPECT_NE(Ask(*a, "D 1").find(" has been deleted."), std::string::npos);

  server->Line("DELETEOFF");
  EXPECT_TRUE(server->process.WaitFor("Remote delete disabled for interface TNC1", kShort));
  EXPECT_NE(Ask(*a, "D 2").find("Delete command not allowed."), std::string::npos);
}

// F2 typed at the console (in batch mode a NUL and the scan code 3Ch, "<")
// steps the selected channel through the access modes.
TEST_F(E2e, AccessModesChangedWithF2TakeEffect) {
  Start();
  auto a = Connect("Q1XYZ");  // channel 1, the selected channel
  const std::string f2("\0<", 2);

  server->Line(f2);
  EXPECT_TRUE(server->process.WaitFor("Channel 1 Enabled for conference and chat only.", kShort));
  a->Send("HELP");
  EXPECT_TRUE(server->process.WaitFor("1> HELP", kShort));
  a->Send("USERS");  // conference commands still work, without a prompt
  EXPECT_TRUE(a->WaitFor("Users at Q0TNC (TNC1): Q1XYZ-0", kShort)) << a->received();
  EXPECT_EQ(a->received().find("Syntax for input"), std::string::npos);

  server->Line(f2);
  EXPECT_TRUE(server->process.WaitFor("Channel 1 Enabled for chat mode only.", kShort));
  a->Send("USERS");
  EXPECT_TRUE(server->process.WaitFor("1> USERS", kShort));

  server->Line(f2);
  EXPECT_TRUE(server->process.WaitFor(
      "Channel 1 Enabled for database (read only), conference, and chat modes.", kShort));
  EXPECT_NE(Ask(*a, "A,B,C,D,E").find("Database near full; cannot accept new data."), std::string::npos);

  server->Line(f2);
  EXPECT_TRUE(server->process.WaitFor("Channel 1 Enabled for database, conference, and chat modes.", kShort));
  EXPECT_NE(Ask(*a, "A,B,C,D,E").find("data input accepted, #1."), std::string::npos);
}

// Each misbehaviour leads to the recovery the server is built for, and the
// station is served again afterwards.
TEST_F(E2e, MisbehavingTncIsRecoveredAndServingGoesOn) {
  Start();
  auto a = Connect("Q1XYZ");
  struct Case {
    const char* command;
    std::vector<std::string> lines;  // in the server's log, in this order
  };
  const Case cases[] = {
      // Whether a reset follows depends on the frame that went unanswered: a
      // poll's time-out resets the TNC, a status query's does not.
      {"silent", {"TNC recover: TNCIOMB:  Timeout waiting for TNC.", "TNC recover: TNC responds with "}},
      {"wrongchan",
       {"TNC recover: TNCIOMB Error: Unexpected channel returned.  Was ", "TNC recover: TNC responds with "}},
      {"badcode 200",
       {"TNC recover: TNCIOMB Error: Invalid TNC code returned. Was 200", "TNC recover: TNC responds with "}},
      {"garbage 40", {"TNC recover: "}},
      {"drop 1", {"TNC recover: "}},
      {"dropin 1", {"TNC recover: TNCIOMB:  Timeout waiting for TNC.", "TNC recover: TNC responds with "}},
      {"busy 1",
       {"TNC Busy.. Polling interrupted to allow buffer to clear.",
        "   If condition persists, improve RF paths, or"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(sim->Control(c.command), "ok");
    for (const std::string& line : c.lines)
      EXPECT_TRUE(server->process.WaitFor(line, kLong)) << line << "\n"
                                                        << Log().substr(server->process.cursor);
    // Serving goes on.
    EXPECT_NE(Ask(*a, "STATUS").find("Entire DB has 0 records."), std::string::npos);
  }
}

TEST_F(E2e, SilentTncIsResetUntilItAnswersAgain) {
  Start();
  auto a = Connect("Q1XYZ");
  EXPECT_EQ(sim->Control("mute"), "ok");
  EXPECT_TRUE(server->process.WaitFor("TNC recover: Sending JHOST1 command.", kLong));
  EXPECT_TRUE(server->process.WaitFor("TNC reset:   Applying hardware reset to TNC.", kLong));
  EXPECT_EQ(sim->Control("unmute"), "ok");
  EXPECT_TRUE(server->process.WaitFor("TNC recover: TNC responds with ", kLong));
  EXPECT_NE(Ask(*a, "STATUS").find("Entire DB has 0 records."), std::string::npos);
}

TEST_F(E2e, UnpluggedAdapterIsReportedWithoutSpinningAndComesBack) {
  const std::string link = dir.path() + "/ttyTNC";
  Start({"--link", link}, "", link);
  auto a = Connect("Q1XYZ");
  EXPECT_EQ(sim->Control("unplug"), "ok");
  EXPECT_TRUE(server->process.WaitFor("TNC recover: TNCIOMB:  Timeout waiting for TNC.", kLong)) << Log();
  EXPECT_TRUE(server->process.WaitFor("TNC recover: waiting...", kLong));
  // While the device is gone the server waits in the kernel, not in a loop.
  double before = server->process.CpuSeconds();
  server->process.Pump(3000);
  double used = server->process.CpuSeconds() - before;
  EXPECT_LT(used, 0.6) << "CPU seconds in 3 s with the TNC unplugged";
  EXPECT_TRUE(server->process.WaitFor("TNC reset:   Applying hardware reset to TNC.", kLong));

  EXPECT_EQ(sim->Control("replug"), "ok");
  EXPECT_TRUE(server->process.WaitFor("TNC recover: TNC responds with ", kLong)) << Log();
  EXPECT_NE(Ask(*a, "STATUS").find("Entire DB has 0 records."), std::string::npos);
}

// A TNC that never answers keeps the bring-up in its recovery; a stop
// request from outside still ends the program in the orderly way.
TEST(E2eStartup, DeadTncAtStartStopsOnRequest) {
  TempDir dir;
  TncSim sim;
  ASSERT_EQ(sim.Control("mute"), "ok");
  Server server(dir, sim.device);
  ASSERT_TRUE(server.process.WaitFor("TNC recover: TNC not synchronized, recovering...(1)", kLong))
      << server.process.output();
  ASSERT_TRUE(server.process.WaitFor("TNC reset:   Applying hardware reset to TNC.", kLong));
  ::kill(server.process.pid(), SIGTERM);
  EXPECT_EQ(server.process.Wait(kLong), 0) << server.process.output();
  EXPECT_NE(server.process.output().find("VORN/Data ends..."), std::string::npos);
}

}  // namespace
}  // namespace vorn::e2e
