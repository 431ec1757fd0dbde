// The table of interface drivers: one row per kind of interface, holding
// everything that differs between kinds.  The rest of the program asks the
// row of an interface's kind and never switches on the kind itself, so a
// new kind of interface is a new row.
//
//   kind    ATTACH parameters    start (host mode)          greets   asks Y, I   recovery
//   DED     BAUD= PORT=          DedStart                   TNC      yes         DedRecover
//   TTY     BAUD= PORT=          -                          -        yes         a log line
//   BPQ     BPQVEC=              BpqStart twice             server   "SWITCH"    BpqStart
//   DRSI    DRSIVEC=             DrsiStart                  TNC      yes         DrsiDrain, DrsiStart
//   TELNET  LISTEN=              in-process TNC, listener   TNC      yes         -
//   AGW     HOST= CALL= RADIO=   in-process TNC, AGW client TNC      yes         -
//           PACLEN= MONITORON
//   KISS    CALL= HOST= or       in-process TNC, KISS side  TNC      yes         -
//           PORT= BAUD=, RADIO=
//           PACLEN= MAXFRAME=
//           TXDELAY= PERSIST=
//           SLOTTIME= TXTAIL=
//           FULLDUPLEX= MONITORON
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/globals.h"
#include "core/text.h"
#include "links/inproc_slots.h"

namespace vorn {

// What an ATTACH line fills in, kept apart until the line is accepted: a
// refused line leaves no trace.
struct AttachDraft {
  IntfRec rec;
  uint8_t drsi_vector = 0;
  uint8_t bpq_vector = 0;
  // In-process kinds: how to make the radio side at bring-up, and the call
  // sign of the in-process TNC.
  RadioFactory radio;
  std::string tnc_call;
};

struct Driver {
  IntfKind kind;
  // The parameter that names the kind on an ATTACH line.
  const char* type;
  // The kind's own ATTACH parameters, read before the common ones (USERS,
  // DELETEON, AUTOEXEC ...); false refuses the line (the message is said).
  bool (*attach_params)(AttachDraft& draft, std::string_view line);
  // The lines that tell the sysop what was attached, and what must still be
  // done for the line to hold (the serial port's set-up); false refuses it.
  // `common` holds the AUTOEXEC, AUTOSHUT and DELETEON lines, in that order.
  bool (*attached)(const AttachDraft& draft, const std::string (&common)[3]);
  // Brings the interface CurIntf into host mode (nullptr: nothing to do);
  // false when it cannot start at all (the interface is then not valid).
  bool (*start)();
  // True when the TNC greets a station itself (the welcome text is given to
  // it with U1 at start-up); false when the server greets at the connect.
  bool tnc_greets;
  // The call sign shown for the interface when the TNC is not asked for its
  // channels and call sign at start-up (nullptr: it is asked, Y and I).
  const char* fixed_call;
  // One host-mode transaction with the TNC of CurIntf, channel CurChan.
  int16_t (*tncio)(int16_t kind, std::string_view data, Text& response);
  // Resynchronises the TNC of CurIntf after a failed transaction.
  void (*recover)();
};

// The row of a kind; nullptr for KindNone.
const Driver* DriverFor(IntfKind kind);
// The rows in the order their TYPE= words are tried on an ATTACH line (the
// last one found wins, so a line naming two types takes the later row).
const Driver* const* AllDrivers(int* count);
// The row of interface slot `intf` (CurIntf): nullptr for slot 0, a slot
// out of range or an empty one.
const Driver* DriverOfSlot(int16_t intf);

}  // namespace vorn
