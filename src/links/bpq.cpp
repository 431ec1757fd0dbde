// The packet switch (BPQ) and the adapter driver (DRSI): the two members of
// the byte-wise transport of stream_link.h, with their parameters.
//
//                   switch                        adapter
//   vector          BpqVector                     DrsiVector
//   polls per byte  BpqRetry (2000)               PcpaRetry (250)
//   error message   one extra byte read (flush)   nothing more
//   start           drain, host-mode string,      host-mode string, drain
//                   drain
#include "links/bpq.h"

#include "core/globals.h"
#include "links/stream_link.h"

namespace vorn {

namespace {

const StreamMember kBpq{
    BpqVector,
    BpqRetry,
    "Error-timeout in BPQin loop.",
    "Error-in BPQout, AH=1 after send, AL=",
    "tncioBPQ error, echoed chan number ",
    "tncioBPQ error, icode>7: code=",
    "BPQ TNC Busy.. Polling interrupted to allow buffer to clear.",
    true,
};

const StreamMember kDrsi{
    DrsiVector,
    PcpaRetry,
    "Error-timeout in DRSIin loop.",
    "Error-in DRSIout, AH=1 after send, AL=",
    "tncioDRSI error, echoed chan number ",
    "tncioDRSI error, icode>7: code=",
    "DRSI TNC Busy.. Polling interrupted to allow buffer to clear.",
    false,
};

}  // namespace

uint8_t BPQin() { return StreamIn(kBpq); }
void BPQout(uint8_t byte) { StreamOut(kBpq, byte); }
void BpqSendText(std::string_view text) { StreamSendText(kBpq, text); }
void BpqDrain() { StreamDrain(kBpq); }
void BPQflush() { StreamFlush(kBpq); }

// The switch is loaded before the program starts; this only empties it and
// sends the host-mode string.  What it answers is shown by the drains.
void BpqStart() {
  BpqDrain();
  BpqSendText(HostModeString);
  BpqDrain();
}

int16_t tncioBPQ(int16_t kind, std::string_view data, Text& response) {
  return StreamTncio(kBpq, kind, data, response);
}

uint8_t DRSIin() { return StreamIn(kDrsi); }
void DRSIout(uint8_t byte) { StreamOut(kDrsi, byte); }
void DrsiSendText(std::string_view text) { StreamSendText(kDrsi, text); }
void DrsiDrain() { StreamDrain(kDrsi); }

void DrsiStart() {
  DrsiSendText(HostModeString);
  DrsiDrain();
}

int16_t tncioDRSI(int16_t kind, std::string_view data, Text& response) {
  return StreamTncio(kDrsi, kind, data, response);
}

}  // namespace vorn
