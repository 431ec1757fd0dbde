#include "links/drivers.h"

#include "core/helpers.h"
#include "core/interfaces.h"
#include "core/log.h"
#include "links/bpq.h"
#include "links/ded.h"
#include "platform/platform.h"

namespace vorn {

namespace {

void Say(std::string_view text) { Plat().screen->WriteLn(text); }

// ------------------------------------------------ a TNC on a serial port

bool SerialParams(AttachDraft& d, std::string_view line) {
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

bool SerialAttached(const AttachDraft& d, const std::string (&common)[3]) {
  const IntfRec& rec = d.rec;
  Say("Attaching: " + rec.Name + " at MBBIOS port#," + NumStr(rec.Port) + ".");
  Say("  at " + NumStr(rec.Baud) + " baud.  Max users = " + NumStr(rec.MaxUsers));
  if (!MbbiosPresent(rec.Port)) Say("WARNING:  MBBIOS not loaded for this port.");
  Say(common[0]);
  Say(common[1]);
  Say(std::string("Interface type is ") + (rec.Kind == KindDED ? "DED" : "TTY"));
  Say(common[2]);
  if (!InitSerialPort(rec.Port, rec.Baud, 'N', 8, 1)) {
    Say("RS232 initialization for this port failed.");
    return false;
  }
  return true;
}

int16_t TtyTncio(int16_t, std::string_view, Text& response) {
  response.clear();
  return 0;
}

void TtyRecover() { LogLine("tncrecover for TTY TNC: NOP"); }

// ------------------------------------------ the switch and the adapter

bool BpqParams(AttachDraft& d, std::string_view line) {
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
void BpqBringUp() {
  BpqStart();
  BpqStart();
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

void DrsiRecover() {
  DrsiDrain();
  DrsiStart();
}

// ---------------------------------------------------------------- table

const Driver kBpq{KindBPQ, "TYPE=BPQ", BpqParams, BpqAttached, BpqBringUp,
                  false,   "SWITCH",   tncioBPQ,  BpqStart};
const Driver kDed{KindDED, "TYPE=DED", SerialParams, SerialAttached, DedStart,
                  true,    nullptr,    TNCIOMB,      DedRecover};
const Driver kTty{KindTTY, "TYPE=TTY", SerialParams, SerialAttached, nullptr,
                  false,   nullptr,    TtyTncio,     TtyRecover};
const Driver kDrsi{KindDRSI, "TYPE=DRSI", DrsiParams, DrsiAttached, DrsiStart,
                   true,     nullptr,     tncioDRSI,  DrsiRecover};

const Driver* const kRows[] = {&kBpq, &kDed, &kTty, &kDrsi};

}  // namespace

const Driver* DriverFor(IntfKind kind) {
  for (const Driver* d : kRows)
    if (d->kind == kind) return d;
  return nullptr;
}

const Driver* const* AllDrivers(int* count) {
  *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
  return kRows;
}

const Driver* DriverOfSlot(int16_t intf) {
  if (intf < 1 || intf > 4) return nullptr;
  return DriverFor(IntfTable[intf].Kind);
}

}  // namespace vorn
