/*
 * Keeps, for interfaces 1 to 4, the radio-side factory and TNC call sign an ATTACH line left, and
 * builds the in-process TNC and its radio side when CurIntf is brought up. KeepRadioFactory must
 * come first; StartInprocInterface then makes both, and tncioInproc sends each host transaction
 * for CurIntf and CurChan to that TNC. ServiceRadios, RadiosDueUs and StopRadios visit every live
 * radio side in slot order. EndSlot is the one teardown each path uses.
 */
#include "links/inproc_slots.h"

#include <algorithm>

#include "core/globals.h"
#include "core/log.h"

namespace vorn {

namespace {

struct Slot {
  RadioFactory make;
  std::string tnc_call;
  // The TNC outlives its radio side: the side is made from it and ends
  // first.
  std::unique_ptr<InprocTnc> tnc;
  std::unique_ptr<RadioSide> radio;
};

RangeArray<Slot, 1, 4> slots;

bool ValidSlot(int16_t intf) { return intf >= 1 && intf <= 4; }

// The side is stopped and destroyed before the TNC because a side such as KissSide still calls its
// TNC (SetRadio(nullptr)) from its destructor.
void EndSlot(Slot& s) {
  if (s.radio) s.radio->Stop();
  s.radio.reset();
  s.tnc.reset();
}

}  // namespace

void KeepRadioFactory(int16_t intf, RadioFactory make, std::string tnc_call) {
  if (!ValidSlot(intf)) return;
  Slot& s = slots[intf];
  EndSlot(s);
  s.make = std::move(make);
  s.tnc_call = std::move(tnc_call);
}

bool StartInprocInterface() {
  if (!ValidSlot(CurIntf)) return false;
  Slot& s = slots[CurIntf];
  IntfRec& r = IntfTable[CurIntf];
  EndSlot(s);
  if (!s.make) return false;
  // A MaxUsers of 0 still gives one channel; a value above ChanArray's top index is capped there.
  const int channels = std::clamp<int>(r.MaxUsers, 1, ChanArray<AccessMode>::kHi);
  s.tnc = std::make_unique<InprocTnc>(channels, s.tnc_call);
  s.radio = s.make(*s.tnc);
  std::string error;
  if (!s.radio || !s.radio->Start(&error)) {
    LogLine("Interface " + std::string(1, r.Letter) + " (" + r.Name.str() + ") not started: " + error);
    EndSlot(s);
    return false;
  }
  return true;
}

InprocTnc* InprocOf(int16_t intf) { return ValidSlot(intf) ? slots[intf].tnc.get() : nullptr; }

RadioSide* RadioOf(int16_t intf) { return ValidSlot(intf) ? slots[intf].radio.get() : nullptr; }

int16_t tncioInproc(int16_t kind, std::string_view data, Text& response) {
  InprocTnc* tnc = InprocOf(CurIntf);
  // With no TNC on this slot the answer is empty and the code 0.
  if (tnc == nullptr) {
    response.clear();
    return 0;
  }
  return tnc->Transact(static_cast<uint8_t>(CurChan & 0xFF), static_cast<uint8_t>(kind), data, response);
}

void ServiceRadios() {
  for (int n = 1; n <= 4; ++n)
    if (slots[n].radio) slots[n].radio->Service();
}

int64_t RadiosDueUs() {
  int64_t due = -1;
  for (int n = 1; n <= 4; ++n) {
    if (!slots[n].radio) continue;
    int64_t d = slots[n].radio->NextDueUs();
    // A negative due means none, so the smallest non-negative value wins: dues of -1, 5000 and
    // 3000 give 3000.
    if (d >= 0 && (due < 0 || d < due)) due = d;
  }
  return due;
}

void StopRadios() {
  for (int n = 1; n <= 4; ++n) EndSlot(slots[n]);
}

void ClearInprocSlots() {
  for (int n = 1; n <= 4; ++n) {
    EndSlot(slots[n]);
    slots[n].make = nullptr;
    slots[n].tnc_call.clear();
  }
}

}  // namespace vorn
