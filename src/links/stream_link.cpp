// The byte-wise transport of the switch and the adapter driver.
//
// Time-outs are counted in receive polls.  On the PC a poll returns at once;
// here a poll that finds nothing waits in the kernel for at most
// StreamPollWaitUs (250 us) and returns the moment a byte arrives, so a busy
// driver costs no waiting and a silent one costs no processor.  With the
// defaults a missing byte is given up after
//   BpqRetry  2000 polls x 250 us = 0.5 s   (switch)
//   PcpaRetry  250 polls x 250 us = 63 ms   (adapter)
// and a drain of a silent driver takes 5000 polls x 50 us = 0.25 s (the
// kernel's timer slack adds up to about as much again).
//
// Reads CurChan, TNCOFF, HostModeString and the member's vector and retry
// setting; the busy wait may make a backup (LastBackupSec).
#include "links/stream_link.h"

#include <string>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/log.h"
#include "links/ded.h"
#include "links/hostmode.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// One receive poll.  A poll that finds nothing leaves AL as the call set
// it, 00h.
bool Poll(const StreamMember& m, uint8_t& al, int wait_us) {
  uint8_t byte = 0;
  bool got = Plat().streams->Receive(m.vector, &byte, wait_us);
  al = got ? byte : 0;
  return got;
}

// Straight to the console, not through the log (and so not to the printer).
void ConsoleLine(std::string_view text) { Plat().screen->WriteLn(text); }
void ConsoleChar(uint8_t c) { Plat().screen->Write(std::string_view(reinterpret_cast<const char*>(&c), 1)); }

}  // namespace

uint8_t StreamIn(const StreamMember& m) {
  uint8_t al = 0;
  // At least one poll, even for a retry setting of 0.
  uint16_t polls = 0;
  do {
    if (Poll(m, al, StreamPollWaitUs)) return al;
  } while (++polls < m.retry);
  LogLine(m.timeout_line);
  return al;
}

void StreamOut(const StreamMember& m, uint8_t byte) {
  if (Plat().streams->Send(m.vector, byte)) return;
  // AL still holds the byte; it is not sent again.
  std::string line = m.send_error_line;
  line += static_cast<char>(byte);
  LogLine(line);
}

void StreamSendText(const StreamMember& m, std::string_view text) {
  for (char c : text) StreamOut(m, static_cast<uint8_t>(c));
}

void StreamDrain(const StreamMember& m) {
  int count = 0;
  int bytes = 0;
  for (;;) {
    ++count;
    uint8_t al = 0;
    if (Poll(m, al, StreamDrainWaitUs)) {
      ConsoleChar(al);
      count = 1;
      if (++bytes >= StreamMaxDrainBytes) return;
    }
    if (count >= StreamDrainPolls) return;
  }
}

void StreamFlush(const StreamMember& m) {
  Plat().clock->Delay(500);
  ConsoleLine("BPQflush: Try to get extra char");
  ConsoleChar(StreamIn(m));
}

int16_t StreamTncio(const StreamMember& m, int16_t kind, std::string_view data, Text& response) {
  const Text copy = data;
  response.clear();
  if (TNCOFF) return 0;
  // A frame carries 1 to 256 data bytes; an empty text would announce 256
  // and send none, and the driver would take the next frames as its data.
  if (copy.empty()) return 8;
  bool first = true;
  int16_t code = 0;
  for (;;) {
    response.clear();
    StreamSendText(
        m, EncodeRequest(static_cast<uint8_t>(CurChan & 0xFF), static_cast<uint8_t>(kind & 0xFF), copy));

    // A poll that times out reads as 0: a NUL that ends a text, or a byte of
    // a block.
    ResponseDecoder answer;
    answer.Feed(StreamIn(m));
    const int echo = answer.channel();
    if (echo != (CurChan & 0xFF)) {
      ConsoleLine(m.echo_error_line + NumStr(echo) + " <> CONCH=" + NumStr(CurChan));
    }
    bool done = answer.Feed(StreamIn(m));
    code = static_cast<int16_t>(answer.code());
    if (code > RcUserData) {
      ConsoleLine(m.code_error_line + NumStr(code));
    } else {
      // Bytes of a text beyond the 255 kept are read and dropped; a text
      // that never brings its NUL is cut off.
      while (!done && !(answer.stage() == ResponseDecoder::Stage::Chars &&
                        answer.body().size() >= static_cast<std::size_t>(StreamMaxTextBytes)))
        done = answer.Feed(StreamIn(m));
    }
    response = answer.body();

    if (code == 2 && response.view().starts_with("TNC BUSY")) {
      BusyWait(m.busy_line, first);
      if (Plat().process->StopRequested()) break;  // the busy answer stands
      continue;
    }
    if (code == 2 && m.flush_after_error) StreamFlush(m);
    break;
  }
  Process& p = *Plat().process;
  if (p.BreakCheck()) p.SetBreakCheck(false);
  return code;
}

}  // namespace vorn
