// The interfaces whose TNC lives inside the server: per slot, the factory of
// its radio side (from the ATTACH line), and once brought up, its in-process
// TNC and radio side.  The main loop serves the radio sides once per pass
// and waits no longer than the earliest one is due.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/text.h"
#include "links/inproc.h"

namespace vorn {

using RadioFactory = std::function<std::unique_ptr<RadioSide>(InprocTnc& tnc)>;

// What an accepted ATTACH line of an in-process kind leaves for the
// bring-up: how to make the radio side, and the call sign the TNC answers
// to "I".
void KeepRadioFactory(int16_t intf, RadioFactory make, std::string tnc_call);
// Makes the TNC and the radio side of interface CurIntf and starts the
// side.  False (with the reason logged) when it cannot start at all; the
// interface is then not valid and the server runs on without it.
bool StartInprocInterface();
// The in-process TNC of a slot, or nullptr.
InprocTnc* InprocOf(int16_t intf);
RadioSide* RadioOf(int16_t intf);
// A transaction with the in-process TNC of CurIntf, channel CurChan.
int16_t tncioInproc(int16_t kind, std::string_view data, Text& response);
// Once per pass, before the interfaces are polled.
void ServiceRadios();
// The earliest time (Poller::NowUs) a radio side is due; -1 for none.
int64_t RadiosDueUs();
// At the end: every radio side stops (its links end, its handles close).
void StopRadios();
// Forgets every slot (tests, the start of a run).
void ClearInprocSlots();

}  // namespace vorn
