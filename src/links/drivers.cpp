/*
 * Binds each interface kind to the functions that parse its ATTACH line, print its attach lines,
 * start it, exchange frames with it and recover it, in one table row per kind. A Params function
 * fills the AttachDraft and the file-scope texts below, which the matching Attached function then
 * prints, so Params must run before Attached for the same line. For the in-process kinds, Params
 * stores a factory in d.radio that builds the radio side later; the AGW and KISS factories read
 * IntfTable[CurIntf].MaxUsers when called. Lookup is by kind, or by interface slot 1 to 4.
 */
#include "links/drivers.h"

#include <algorithm>

#include "core/config.h"
#include "core/helpers.h"
#include "core/interfaces.h"
#include "core/log.h"
#include "links/agw.h"
#include "links/bpq.h"
#include "links/ded.h"
#include "links/kiss_side.h"
#include "links/telnet.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// Attach messages go to the screen, not to the log.
void Say(std::string_view text) { Plat().screen->WriteLn(text); }

// What the parameters said, for the lines that follow them.
std::string listen_text;
// Set by one Params call and read by the next Attached call; the next ATTACH line of the same kind
// overwrites them.
std::string agw_text;
std::string kiss_text;
bool kiss_serial = false;
int kiss_baud = 0;

// ------------------------------------------------ a TNC on a serial port

bool SerialParams(AttachDraft& d, std::string_view line) {
  // A negative value from AttachParam16 means the parameter is absent or malformed; both BAUD and
  // PORT are required.
  d.rec.Baud = AttachParam16("BAUD", line);
  if (d.rec.Baud < 0) {
    Say("Error: BAUD= not specified correctly");
    return false;
  }
  d.rec.Port = AttachParam16("PORT", line);
  if (d.rec.Port < 0) {
    Say("Error: PORT= not specified correctly");
    return false;
  }
  return true;
}

// Shared by the DED and TTY rows; the three common lines are printed in between this interface's
// own lines.
bool SerialAttached(const AttachDraft& d, const std::string (&common)[3]) {
  const IntfRec& rec = d.rec;
  Say("Attaching: " + rec.Name + " at MBBIOS port#," + NumStr(rec.Port) + ".");
  Say("  at " + NumStr(rec.Baud) + " baud.  Max users = " + NumStr(rec.MaxUsers));
  // Only a warning: the attach still goes on to the serial set-up.
  if (!MbbiosPresent(rec.Port)) Say("WARNING:  MBBIOS not loaded for this port.");
  Say(common[0]);
  Say(common[1]);
  Say(std::string("Interface type is ") + (rec.Kind == KindDED ? "DED" : "TTY"));
  Say(common[2]);
  // No parity, 8 data bits, 1 stop bit; a failed set-up fails the attach.
  if (!InitSerialPort(rec.Port, rec.Baud, 'N', 8, 1)) {
    Say("RS232 initialization for this port failed.");
    return false;
  }
  return true;
}

// A TTY interface ignores the kind and data: every call returns 0 with an empty response.
int16_t TtyTncio(int16_t, std::string_view, Text& response) {
  response.clear();
  return 0;
}

void TtyRecover() { LogLine("tncrecover for TTY TNC: NOP"); }

// ------------------------------------------ the switch and the adapter

bool BpqParams(AttachDraft& d, std::string_view line) {
  // Only the low byte of the parameter is kept: 352 gives vector 96.
  d.bpq_vector = static_cast<uint8_t>(AttachParam16("BPQVEC", line) & 0xFF);
  Say("BPQVEC (software interrupt vector) is " + NumStr(d.bpq_vector));
  return true;
}

bool BpqAttached(const AttachDraft& d, const std::string (&common)[3]) {
  Say("Attaching: " + d.rec.Name + " to BPQ switch");
  Say("Interface type is BPQ (virtual DED host mode)Max users = " + NumStr(d.rec.MaxUsers));
  Say("Using software interrupt vector " + NumStr(d.bpq_vector));
  for (const std::string& line : common) Say(line);
  return true;
}

// The switch is loaded before the program starts; it is emptied and given
// the host-mode string twice.
bool BpqBringUp() {
  BpqStart();
  BpqStart();
  return true;
}

bool DrsiParams(AttachDraft& d, std::string_view line) {
  d.drsi_vector = static_cast<uint8_t>(AttachParam16("DRSIVEC", line) & 0xFF);
  Say("DRSIVEC (software interrupt vector) is " + NumStr(d.drsi_vector));
  return true;
}

bool DrsiAttached(const AttachDraft& d, const std::string (&common)[3]) {
  Say("Attaching: " + d.rec.Name + " at DRSI port#," + NumStr(d.rec.Port) + ".");
  Say("Interface type is DRSI Max users = " + NumStr(d.rec.MaxUsers));
  Say("Using software interrupt vector " + NumStr(d.drsi_vector));
  for (const std::string& line : common) Say(line);
  return true;
}

bool DedBringUp() {
  DedStart();
  return true;
}

bool DrsiBringUp() {
  DrsiStart();
  return true;
}

// Drains what the adapter still holds before starting it again.
void DrsiRecover() {
  DrsiDrain();
  DrsiStart();
}

// ------------------------------------------------- in-process TNCs

void LogToSysop(std::string_view line) { LogLine(line); }

// An in-process TNC never loses count: there is nothing to resynchronise.
void InprocRecover() {}

bool TelnetParams(AttachDraft& d, std::string_view line) {
  TelnetAttach a;
  std::string error;
  if (!ParseTelnetAttach(line, &a, &error)) {
    Say(error);
    return false;
  }
  // A telnet interface uses its own interface name as its call.
  d.tnc_call = d.rec.Name.str();
  // USERSFILE and IDLE are read when the listener is made: the
  // configuration may name them after the ATTACH line.
  d.radio = [a](InprocTnc& tnc) -> std::unique_ptr<RadioSide> {
    return std::make_unique<TelnetSide>(tnc,
                                        TelnetOptions{a.address, a.port, UsersFile, IdleMinutes, LogToSysop});
  };
  // For telnet, Port holds the TCP port it listens on.
  d.rec.Port = static_cast<int16_t>(a.port);
  listen_text = a.address + ":" + std::to_string(a.port);
  return true;
}

bool TelnetAttached(const AttachDraft& d, const std::string (&common)[3]) {
  Say("Attaching: " + d.rec.Name + " as a telnet listener on " + listen_text);
  Say("Interface type is TELNET Max users = " + NumStr(d.rec.MaxUsers));
  for (const std::string& line : common) Say(line);
  return true;
}

bool AgwParams(AttachDraft& d, std::string_view line) {
  AgwSettings a;
  a.name = d.rec.Name.str();
  std::string error;
  if (!ParseAgwAttach(line, &a, &error)) {
    Say(error);
    return false;
  }
  // Unlike telnet, the AGW call and packet length come from the parsed parameters.
  d.tnc_call = a.call;
  d.rec.PacketLength = static_cast<int16_t>(a.paclen);
  agw_text = a.host + ":" + std::to_string(a.tcp_port) + ", radio port " + std::to_string(a.radio) +
             ", call " + a.call;
  // The factory copies the settings and takes the user count from IntfTable[CurIntf], so it must
  // be called while CurIntf is the interface being started.
  d.radio = [a](InprocTnc& tnc) -> std::unique_ptr<RadioSide> {
    AgwSettings s = a;
    s.users = IntfTable[CurIntf].MaxUsers;
    return std::make_unique<AgwClient>(tnc, s, LogToSysop);
  };
  return true;
}

bool AgwAttached(const AttachDraft& d, const std::string (&common)[3]) {
  Say("Attaching: " + d.rec.Name + " to the AGW port of a modem at " + agw_text);
  Say("Interface type is AGW Max users = " + NumStr(d.rec.MaxUsers));
  for (const std::string& line : common) Say(line);
  return true;
}

bool KissParams(AttachDraft& d, std::string_view line) {
  KissSettings k;
  k.name = d.rec.Name.str();
  std::string error;
  if (!ParseKissAttach(line, &k, &error)) {
    Say(error);
    return false;
  }
  d.tnc_call = k.call;
  d.rec.PacketLength = static_cast<int16_t>(k.paclen);
  // Without TCP the KISS TNC is on a serial port, and the port fields are filled.
  kiss_serial = !k.tcp;
  if (kiss_serial) {
    d.rec.Port = static_cast<int16_t>(k.serial_port);
    // Baud is 16-bit, so higher rates are capped there while kiss_baud keeps the real one: 57600
    // gives Baud 32767 and kiss_baud 57600.
    d.rec.Baud = static_cast<int16_t>(std::min(k.baud, 32767));
    kiss_baud = k.baud;
    kiss_text = "serial port " + std::to_string(k.serial_port) + " at " + std::to_string(k.baud) + " baud";
  } else {
    kiss_text = k.host + ":" + std::to_string(k.tcp_port);
  }
  kiss_text += ", radio port " + std::to_string(k.radio) + ", call " + k.call;
  d.radio = [k](InprocTnc& tnc) -> std::unique_ptr<RadioSide> {
    KissSettings s = k;
    s.users = IntfTable[CurIntf].MaxUsers;
    return std::make_unique<KissSide>(tnc, s, LogToSysop);
  };
  return true;
}

bool KissAttached(const AttachDraft& d, const std::string (&common)[3]) {
  Say("Attaching: " + d.rec.Name + " to a KISS TNC at " + kiss_text);
  Say("Interface type is KISS Max users = " + NumStr(d.rec.MaxUsers));
  for (const std::string& line : common) Say(line);
  // A KISS TNC over TCP needs no serial set-up.
  if (!kiss_serial) return true;
  // A KISS TNC often runs faster than the BIOS speeds (a NinoTNC at 57600).
  const bool ok = kiss_baud > 9600 ? Plat().serial->InitFast(d.rec.Port - 1, kiss_baud)
                                   : InitSerialPort(d.rec.Port, d.rec.Baud, 'N', 8, 1);
  // InitFast was given Port - 1 and the full rate; InitSerialPort takes the configured Port and
  // the 16-bit Baud.
  if (!ok) {
    Say("RS232 initialization for this port failed.");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- table

// clang-format off
//                 kind        TYPE=          ATTACH parameters, lines      start                 greets fixed call tncio        recovery
const Driver kBpq{KindBPQ,    "TYPE=BPQ",    BpqParams,    BpqAttached,    BpqBringUp,           false, "SWITCH",  tncioBPQ,    BpqStart};
// DED and TTY share their parsing and attach lines; TTY has no start function, and only BPQ gives
// a fixed call.
const Driver kDed{KindDED,    "TYPE=DED",    SerialParams, SerialAttached, DedBringUp,           true,  nullptr,   TNCIOMB,     DedRecover};
const Driver kTty{KindTTY,    "TYPE=TTY",    SerialParams, SerialAttached, nullptr,              false, nullptr,   TtyTncio,    TtyRecover};
const Driver kDrsi{KindDRSI,  "TYPE=DRSI",   DrsiParams,   DrsiAttached,   DrsiBringUp,          true,  nullptr,   tncioDRSI,   DrsiRecover};
// Telnet, AGW and KISS share the in-process start, exchange and no-op recovery; they differ only
// in parsing and attach lines.
const Driver kTelnet{KindTelnet, "TYPE=TELNET", TelnetParams, TelnetAttached, StartInprocInterface, true,  nullptr,   tncioInproc, InprocRecover};
const Driver kAgw{KindAgw,    "TYPE=AGW",    AgwParams,    AgwAttached,    StartInprocInterface, true,  nullptr,   tncioInproc, InprocRecover};
const Driver kKiss{KindKiss,  "TYPE=KISS",   KissParams,   KissAttached,   StartInprocInterface, true,  nullptr,   tncioInproc, InprocRecover};
// clang-format on

const Driver* const kRows[] = {&kBpq, &kDed, &kTty, &kDrsi, &kTelnet, &kAgw, &kKiss};

}  // namespace

const Driver* DriverFor(IntfKind kind) {
  // A linear search returning the first row of that kind, or nullptr for a kind that is not in the
  // table.
  for (const Driver* d : kRows)
    if (d->kind == kind) return d;
  return nullptr;
}

// The count is the number of rows in kRows; the array has static storage, so the pointer stays
// valid.
const Driver* const* AllDrivers(int* count) {
  *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
  return kRows;
}

const Driver* DriverOfSlot(int16_t intf) {
  // Slots outside 1 to 4 have no driver.
  if (intf < 1 || intf > 4) return nullptr;
  return DriverFor(IntfTable[intf].Kind);
}

}  // namespace vorn
