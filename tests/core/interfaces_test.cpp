/*
 * Checks the ATTACH machinery. AttachParam finds a KEY=value in a parameter line, SerialParams
 * builds the serial line-control byte, and AttachInterface parses an ATTACH line into slot
 * IntfCount+1, prints its messages, sets the switch and adapter vectors and starts serial ports
 * through the fake. AttachInterface does not count the interface itself, so the fixture's Attach
 * increments IntfCount on success. On failure the slot is left at its defaults, so the next line
 * reuses it.
 */
#include "core/interfaces.h"

#include "core/globals.h"
#include "support/fixture.h"

namespace vorn {
namespace {

TEST(AttachParam, PlainSearchAndNumberReading) {
  struct Case {
    const char* key;
    const char* line;
    double expected;
  } cases[] = {
      {"BAUD", "TYPE=DED BAUD=9600 PORT=1", 9600},
      {"BAUD", "TYPE=DED BAUD:9600", 9600},
      {"BAUD", "TYPE=DED BAUD", 0},
      {"BAUD", "BAUD PORT=1", 0},
      {"BAUD", "BAUD=X", 0},
      {"BAUD", "BAUD=", 0},
      {"BAUD", "TYPE=DED PORT=1", -1},
      {"baud", "BAUD=1200", 1200},  // the key is upper-cased too
      {"BAUD", "baud=1200", 1200},
      {"BAUD", "BAUD=1.2E3", 1200},
      {"BAUD", "BAUD=-5", -5},
      {"BAUD", "BAUD=12.75", 12.75},
      {"BAUD", "BAUD=12X", 0},
      {"BAUD", "BAUD=$10", 0},
      {"BAUD", "BAUD==9600", 0},
      {"BAUD", "BAUD=1E", 0},
      {"BAUD", "BAUD=inf", 0},
      {"DELETEON", "DELETEON", 0},
      {"DELETEON", "DELETEON USERS=3", 0},
      {"DELETEON", "DELETEON=0", 0},
      {"DELETEON", "DELETEON=1", 1},
      // The first occurrence counts: here the PORT inside the file name.
      {"PORT", "AUTOEXEC=REPORT.TNC PORT=1", 0},
  };
  // AttachParam gives -1 when the key is missing, and 0 when the key is found but no number can be
  // read after its = or :. Matching ignores case and takes the first occurrence anywhere in the
  // text, even inside another word.
  for (const Case& c : cases) EXPECT_EQ(AttachParam(c.key, c.line), c.expected) << c.key << " in " << c.line;
}

// Any baud rate, parity, data-bit or stop-bit count outside the table gives 0, which attach code
// treats as a failed initialisation. Parity letters are accepted in either case.
TEST(SerialParams, LineControlByte) {
  struct Case {
    int baud;
    char parity;
    int data, stop;
    int expected;
  } cases[] = {
      {110, 'N', 8, 1, 0x03},  {150, 'N', 8, 1, 0x23},  {300, 'N', 8, 1, 0x43},  {600, 'N', 8, 1, 0x63},
      {1200, 'N', 8, 1, 0x83}, {2400, 'N', 8, 1, 0xA3}, {4800, 'N', 8, 1, 0xC3}, {9600, 'N', 8, 1, 0xE3},
      {9600, 'o', 7, 2, 0xEE}, {300, 'E', 7, 1, 0x5A},  {100, 'N', 8, 1, 0},     {19200, 'N', 8, 1, 0},
      {0, 'N', 8, 1, 0},       {9600, 'M', 8, 1, 0},    {9600, 'N', 6, 1, 0},    {9600, 'N', 8, 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SerialParams(c.baud, c.parity, c.data, c.stop), c.expected)
        << c.baud << c.parity << c.data << c.stop;
}

class AttachTest : public VornTest {
 protected:
  bool Attach(const std::string& line) {
    bool ok = AttachInterface(line);
    // IntfCount is raised only here, because AttachInterface fills the next slot but leaves
    // counting to its caller.
    if (ok) ++IntfCount;
    return ok;
  }
};

TEST_F(AttachTest, SerialInterfaceIsInitialised) {
  ASSERT_TRUE(Attach("NET1 TYPE=DED BAUD=9600 PORT=1 USERS=5 DELETEON"));
  const IntfRec& r = IntfTable[1];
  EXPECT_EQ(r.Letter, 'A');
  EXPECT_EQ(r.Name, "NET1");
  EXPECT_EQ(r.Kind, KindDED);
  EXPECT_EQ(r.Baud, 9600);
  EXPECT_EQ(r.Port, 1);
  EXPECT_EQ(r.MaxUsers, 5);
  EXPECT_TRUE(r.RemoteDelete);
  ASSERT_EQ(fake.serial.inits.size(), 1u);
  // PORT=1 reaches the serial layer as port 0.
  EXPECT_EQ(fake.serial.inits[0].port, 0);
  EXPECT_EQ(fake.serial.inits[0].lcr, 0xE3);
}

TEST_F(AttachTest, MissingSerialExtensionOnlyWarns) {
  // PORT=3 is serial index 2. With it absent, the attach still succeeds and only prints a warning.
  fake.serial.present[2] = false;
  ASSERT_TRUE(Attach("RADIO TYPE=TTY BAUD=1200 PORT=3 AUTOSHUT=BYE.TNC AUTOEXEC=HELLO.TNC"));
  // AUTOEXEC is printed before AUTOSHUT, whatever their order on the line.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Attaching: RADIO at MBBIOS port#,3.",
                         "  at 1200 baud.  Max users = 10",
                         "WARNING:  MBBIOS not loaded for this port.",
                         "AUTOEXEC filename = HELLO.TNC",
                         "AUTOSHUT filename = BYE.TNC",
                         "Interface type is TTY",
                         "DELETEON is FALSE",
                     }));
  EXPECT_EQ(IntfTable[1].AutoexecFile, "HELLO.TNC");
}

TEST_F(AttachTest, PortZeroIsNotInitialised) {
  // PORT=X reads as 0: attached, but no port is touched.
  ASSERT_TRUE(Attach("NET TYPE=DED BAUD=2400 PORT=X"));
  EXPECT_EQ(IntfTable[1].Port, 0);
  EXPECT_TRUE(fake.serial.inits.empty());
  EXPECT_TRUE(HasLine("WARNING:  MBBIOS not loaded for this port."));
}

TEST_F(AttachTest, SwitchAndAdapterVectors) {
  ASSERT_TRUE(Attach("SWITCH TYPE=BPQ BPQVEC=127"));
  EXPECT_EQ(BpqVector, 127);
  EXPECT_EQ(Lines().front(), "BPQVEC (software interrupt vector) is 127");
  ASSERT_TRUE(Attach("PC TYPE=DRSI"));
  // With no DRSIVEC the vector is 255, and a second interface still gets the default 10 users.
  EXPECT_EQ(DrsiVector, 255);
  EXPECT_EQ(IntfTable[2].MaxUsers, 10);
  EXPECT_TRUE(HasLine("Attaching: PC at DRSI port#,0."));
  ASSERT_TRUE(Attach("SW2 TYPE=BPQ"));
  // Without BPQVEC the vector becomes 255, not the 254 that ApplyDefaults sets. BPQVEC=383 keeps
  // the low 8 bits, so 383-256 gives 127.
  EXPECT_EQ(BpqVector, 255);
  ASSERT_TRUE(Attach("SW3 TYPE=BPQ BPQVEC=383"));  // the low 8 bits
  EXPECT_EQ(BpqVector, 127);
  EXPECT_TRUE(fake.serial.inits.empty());
}

TEST_F(AttachTest, LastTypeTextOfTheSearchOrderWins) {
  // Each line names two types; the kind that results depends on the order in which types are
  // tried, not on their order on the line.
  ASSERT_TRUE(Attach("X TYPE=DRSI TYPE=BPQ"));
  EXPECT_EQ(IntfTable[1].Kind, KindDRSI);
  ASSERT_TRUE(Attach("Y TYPE=DED TYPE=BPQ BAUD=2400 PORT=1"));
  EXPECT_EQ(IntfTable[2].Kind, KindDED);
}

TEST_F(AttachTest, DeleteSwitches) {
  struct Case {
    const char* params;
    bool expected;
  } cases[] = {
      {"DELETEON", true},
      {"DELETEON=0", true},
      {"DELETEON=1", false},
      {"DELETEON DELETEOFF", false},
      {"DELETEOFF=0 DELETEON", false},
      {"", false},
  };
  // DELETEON turns remote delete on when it has no value or the value 0, but not with 1. DELETEOFF
  // anywhere on the line keeps it off.
  for (const Case& c : cases) {
    ApplyDefaults();
    ASSERT_TRUE(Attach(std::string("N TYPE=BPQ ") + c.params));
    EXPECT_EQ(IntfTable[1].RemoteDelete, c.expected) << c.params;
  }
}

TEST_F(AttachTest, RejectedLinesLeaveNoTrace) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"NONE BAUD=9600 PORT=1", "Error: TYPE= parameter missing or invalid."},
      {"NET TYPE=DED PORT=1", "Error: BAUD= not specified correctly"},
      {"NET TYPE=DED BAUD=-5 PORT=1", "Error: BAUD= not specified correctly"},
      {"NET TYPE=DED BAUD=9600", "Error: PORT= not specified correctly"},
      {"NET TYPE=TTY BAUD=9600 PORT=-2", "Error: PORT= not specified correctly"},
      {"SW TYPE=BPQ BPQVEC=99 USERS=0 DELETEON", "Error: USERS= not specified correctly"},
      {"SW TYPE=DRSI DRSIVEC=99 USERS=11", "Error: USERS= not specified correctly"},
      {"NET TYPE=DED BAUD=100 PORT=1 USERS=3", "RS232 initialization for this port failed."},
      // Values beyond 16 bits would wrap to 9600 baud and 10 users.
      {"NET TYPE=DED BAUD=75136 PORT=1", "RS232 initialization for this port failed."},
      {"NET TYPE=DED BAUD=9600 PORT=1 USERS=65546", "Error: USERS= not specified correctly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ApplyDefaults();
    ClearLines();
    EXPECT_FALSE(Attach(c.line));
    EXPECT_EQ(Lines().back(), c.message);
    EXPECT_EQ(IntfCount, 0);
    const IntfRec& r = IntfTable[1];
    // Every rejected line leaves slot 1 exactly at its defaults, and leaves the vectors unchanged.
    EXPECT_EQ(r.Kind, KindNone);
    EXPECT_EQ(r.Name, "NONAME");
    EXPECT_EQ(r.Baud, 2400);
    EXPECT_EQ(r.Port, 0);
    EXPECT_EQ(r.MaxUsers, 10);
    EXPECT_FALSE(r.RemoteDelete);
    EXPECT_EQ(BpqVector, 254);
    EXPECT_EQ(DrsiVector, 255);
  }
  // The next line uses the same slot, from its defaults.
  ASSERT_TRUE(Attach("GOOD TYPE=DRSI"));
  EXPECT_EQ(IntfTable[1].Name, "GOOD");
  EXPECT_EQ(IntfTable[1].Port, 0);
}

TEST_F(AttachTest, KissTncsOnASerialPortOrOnTcp) {
  // A KISS interface needs CALL=. It runs either on a serial port given by PORT and BAUD, or on a
  // TCP address given by HOST, which leaves the serial layer untouched.
  ASSERT_TRUE(Attach("VHF TYPE=KISS PORT=2 BAUD=9600 CALL=Q0SRV USERS=4 TXDELAY=25"));
  EXPECT_EQ(IntfTable[1].Kind, KindKiss);
  EXPECT_EQ(IntfTable[1].Port, 2);
  EXPECT_EQ(IntfTable[1].MaxUsers, 4);
  ASSERT_EQ(fake.serial.inits.size(), 1u);
  EXPECT_EQ(fake.serial.inits[0].port, 1);
  EXPECT_EQ(fake.serial.inits[0].lcr, 0xE3);  // 9600 8N1
  EXPECT_TRUE(
      HasLine("Attaching: VHF to a KISS TNC at serial port 2 at 9600 baud, radio port 0, call Q0SRV"));
  EXPECT_TRUE(HasLine("Interface type is KISS Max users = 4"));
  ASSERT_TRUE(Attach("AIR TYPE=KISS HOST=127.0.0.1:8001 CALL=Q0SRV-1 RADIO=1"));
  EXPECT_EQ(IntfTable[2].Kind, KindKiss);
  EXPECT_EQ(fake.serial.inits.size(), 1u);
  EXPECT_TRUE(HasLine("Attaching: AIR to a KISS TNC at 127.0.0.1:8001, radio port 1, call Q0SRV-1"));
  ClearLines();
  EXPECT_FALSE(Attach("BAD TYPE=KISS HOST=127.0.0.1:8001"));
  EXPECT_EQ(Lines().back(), "Error: CALL= not specified correctly");
  // A speed the serial port does not offer; one above the BIOS speeds that
  // it does (a KISS TNC at 57600 baud).
  EXPECT_FALSE(Attach("ODD TYPE=KISS PORT=1 BAUD=12345 CALL=Q0SRV"));
  EXPECT_EQ(Lines().back(), "RS232 initialization for this port failed.");
  EXPECT_EQ(IntfCount, 2);
  ASSERT_TRUE(Attach("FAST TYPE=KISS PORT=1 BAUD=57600 CALL=Q0SRV"));
  EXPECT_EQ(fake.serial.fast_inits[0], 57600);
  EXPECT_EQ(fake.serial.inits.size(), 1u);
  EXPECT_TRUE(
      HasLine("Attaching: FAST to a KISS TNC at serial port 1 at 57600 baud, radio port 0, call Q0SRV"));
}

TEST_F(AttachTest, PortOutside16BitsIsNotAPort) {
  // 65537 does not wrap to port 1 but gives port 0, so no port is initialised.
  ASSERT_TRUE(Attach("NET TYPE=DED BAUD=9600 PORT=65537"));
  EXPECT_EQ(IntfTable[1].Port, 0);
  EXPECT_TRUE(fake.serial.inits.empty());
}

TEST_F(AttachTest, FifthInterfaceIsRefused) {
  for (const char* name : {"A1", "B2", "C3", "D4"}) ASSERT_TRUE(Attach(std::string(name) + " TYPE=BPQ"));
  ClearLines();
  EXPECT_FALSE(Attach("E5 TYPE=BPQ"));
  // A refused fifth line prints only the limit message and leaves slot 4 as it was.
  EXPECT_EQ(Lines(), std::vector<std::string>{"Error:  Too many interfaces already in use."});
  EXPECT_EQ(IntfCount, 4);
  EXPECT_EQ(IntfTable[4].Name, "D4");
}

TEST_F(AttachTest, FileNamesAreCutAt64AndBeforeABlank) {
  std::string longname(70, 'F');
  ASSERT_TRUE(Attach("N TYPE=BPQ AUTOEXEC=" + longname + " AUTOSHUT=OFF.TNC USERS=2"));
  // File names are cut to 64 characters and end at the next blank, so USERS=2 after them is still
  // read.
  EXPECT_EQ(IntfTable[1].AutoexecFile, std::string(64, 'F'));
  EXPECT_EQ(IntfTable[1].AutoshutFile, "OFF.TNC");
  EXPECT_EQ(IntfTable[1].MaxUsers, 2);
}

TEST_F(AttachTest, ReportPortParameterQuirk) {
  // No PORT= on the line: the PORT inside REPORT.TNC is found, giving 0.
  ASSERT_TRUE(Attach("NET TYPE=DED BAUD=9600 AUTOEXEC=REPORT.TNC"));
  EXPECT_EQ(IntfTable[1].Port, 0);
}

}  // namespace
}  // namespace vorn
