// DED host mode over a serial port: frames moved byte by byte through the
// serial layer, the busy wait, the host-mode entry and the resynchronisation.
//
// Time-outs are counted in polling cycles.  On Linux one polling cycle is
// one status call of the serial layer that waits in the kernel for at most
// kCycleWaitUs for a byte (it returns as soon as one is there).  With the
// default RetryCount of 50 a frame exchange thus gives up on a missing byte
// after about 50 x 20 ms = 1 s, and a raw exchange of one try waits 20 ms
// past the last byte that came.  A TNC at 1200 baud sends a byte every
// 8.3 ms, well inside one cycle.
//
// A drain (after the host-mode string, before the probes of a recovery)
// waits until the line has been quiet for 100 ms, at most 2 s in all, so
// that a late answer is not read as the answer to the next frame.
//
// Reads CurIntf, CurChan, RetryCount, TNCOFF, HostModeString; writes
// LastBackupSec (through the busy wait's backup).
#include "links/ded.h"

#include <algorithm>
#include <string>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/log.h"
#include "entries/backup.h"
#include "links/hostmode.h"
#include "links/polling.h"
#include "links/recovery.h"
#include "platform/platform.h"

namespace vorn {

namespace {

constexpr int kCycleWaitUs = 20000;
// While the program is stopping, a missing byte is waited for at most this
// many cycles, so that a dead TNC does not hold up the shutdown.
constexpr uint16_t kStopTries = 5;
// A TNC that streams bytes without ever ending a text is cut off here (a
// real one never sends more than 256 bytes in one answer).
constexpr int kMaxAnswerBytes = 4096;
// A drain ends once the line has been quiet for this many polling cycles
// (100 ms), and after 2 s or this many bytes in all: a TNC that answers
// late (a slow TNC, a USB serial adapter, a serial bridge) is heard out
// before the next frame is sent, and one that never stops talking does not
// hold the program.
constexpr int kQuietCycles = 5;
constexpr int64_t kMaxDrainMs = 2000;
constexpr int kMaxDrainBytes = 8192;
// An answer on another channel than the start-up's own (channel 0) is a
// late answer to the host-mode string, which a TNC already in host mode
// takes as a frame on channel 1; the start-up drains it and begins again,
// this many times at most before it counts as a failure.
constexpr int kMaxLateAnswers = 3;
constexpr int kProbes = 11;
constexpr std::size_t kMaxResponse = 200;

bool Stopping() { return Plat().process->StopRequested(); }

// Waits for one byte with a budget of `tries` polling cycles.
bool WaitByte(int16_t port, uint16_t tries, uint8_t& byte) {
  SerialPorts& serial = *Plat().serial;
  uint16_t budget = tries;
  if (Stopping()) budget = std::min(budget, kStopTries);
  for (uint16_t t = 0; t < budget; ++t) {
    if (serial.Status(port - 1, kCycleWaitUs)) {
      byte = serial.Receive(port - 1);
      return true;
    }
  }
  return false;
}

int16_t CurPort() { return (CurIntf >= 1 && CurIntf <= 4) ? IntfTable[CurIntf].Port : 0; }

void BreakCheckOff() {
  Process& p = *Plat().process;
  if (p.BreakCheck()) p.SetBreakCheck(false);
}

// Reads and throws away what the TNC sends until the line has been quiet
// for kQuietCycles polling cycles (or the bounds above are reached, or the
// program is stopping).
void DrainQuiet() {
  SerialPorts& serial = *Plat().serial;
  const int16_t port = CurPort();
  const int64_t start = Plat().clock->MonotonicMs();
  int quiet = 0;
  int bytes = 0;
  while (quiet < kQuietCycles && bytes < kMaxDrainBytes && !Stopping()) {
    if (serial.Status(port - 1, kCycleWaitUs)) {
      serial.Receive(port - 1);
      ++bytes;
      quiet = 0;
    } else {
      ++quiet;
    }
    if (Plat().clock->MonotonicMs() - start >= kMaxDrainMs) break;
  }
}

// Up to 11 single 01h bytes, each given one polling cycle for an answer: a
// TNC in host mode that lost count completes a frame with them and answers
// it (every answer holds a NUL: the code byte 0, or the end of a text).
bool Probe() {
  for (int i = 0; i < kProbes; ++i) {
    if (Stopping()) return false;
    Text response;
    bool answered = SerialRawExchange(CurPort(), 1, std::string_view("\x01", 1), response, '\0');
    response.resize_down(kMaxResponse);
    if (answered) {
      LogLine("TNC recover: TNC responds with " + response);
      return true;
    }
    LogLine("TNC recover: waiting...");
  }
  return false;
}

}  // namespace

uint16_t SerialFrameExchange(int16_t port, uint16_t tries, int16_t channel, int16_t kind,
                             std::string_view data, Text& response, int16_t& channel_out, int16_t& code_out) {
  if (data.empty()) return ExchangeNothingSent;
  data = data.substr(0, Text::kMax);
  channel_out = -1;
  code_out = -1;
  response.clear();
  SerialPorts& serial = *Plat().serial;
  for (char c : EncodeRequest(static_cast<uint8_t>(channel & 0xFF), static_cast<uint8_t>(kind & 0xFF), data))
    serial.Send(port - 1, static_cast<uint8_t>(c));

  // A missing byte ends the exchange with the time-out status, plus the
  // count of text or block bytes that came (at most 255).
  ResponseDecoder answer;
  using Stage = ResponseDecoder::Stage;
  for (;;) {
    const int got = static_cast<int>(answer.body().size());
    const bool in_body = answer.stage() == Stage::Chars || answer.stage() == Stage::Block;
    uint8_t b = 0;
    if ((answer.stage() == Stage::Chars && got >= kMaxAnswerBytes) || !WaitByte(port, tries, b)) {
      response = answer.body();
      return static_cast<uint16_t>(ExchangeTimeout + (in_body ? std::min(got, 0xFF) : 0));
    }
    const bool done = answer.Feed(b);
    channel_out = static_cast<int16_t>(answer.channel());
    code_out = static_cast<int16_t>(answer.code());
    if (!done) continue;
    const std::string& body = answer.body();
    if (!IsTextCode(code_out) && body.size() == MaxFrameData) {
      // A block of 256 bytes: the last one does not fit and is dropped.
      response = std::string_view(body).substr(0, MaxFrameData - 1);
      return static_cast<uint16_t>(ExchangeCut | static_cast<uint8_t>(body.back()));
    }
    response = body;
    return 0;
  }
}

bool SerialRawExchange(int16_t port, uint16_t tries, std::string_view text, Text& response, char terminator) {
  SerialPorts& serial = *Plat().serial;
  for (char c : text) serial.Send(port - 1, static_cast<uint8_t>(c));
  response.clear();
  // One budget for the whole answer: a cycle without a byte uses up a try,
  // a byte that arrives gives none back.
  uint16_t budget = tries;
  if (Stopping()) budget = std::min(budget, kStopTries);
  int bytes = 0;
  while (budget > 0 && bytes < kMaxAnswerBytes) {
    if (serial.Status(port - 1, kCycleWaitUs)) {
      char c = static_cast<char>(serial.Receive(port - 1));
      ++bytes;
      if (c == terminator) return true;
      response += c;
    } else {
      --budget;
    }
  }
  return false;
}

bool SerialDrainByte(uint8_t& byte) {
  int16_t port = CurPort();
  SerialPorts& serial = *Plat().serial;
  if (!serial.Status(port - 1, 0)) return false;
  byte = serial.Receive(port - 1);
  return true;
}

void BusyWait(std::string_view busy_line, bool& first) {
  LogLine(busy_line);
  LogLine("   If condition persists, improve RF paths, or");
  LogLine("   have users avoid GETting long files and long LIST commands.");
  if (first) {
    first = false;
    int16_t now = SecOfHour();
    if (now < LastBackupSec) LastBackupSec = now;
    if (now - LastBackupSec > 30) {
      SoundAlert(1);
      MakeBackup();
    }
    // The sysop may end the program while the TNC stays busy.
    Plat().process->SetBreakCheck(true);
  }
  Plat().clock->Delay(3000);
}

int16_t TNCIOMB(int16_t kind, std::string_view data, Text& response) {
  Text copy = data;
  response.clear();
  if (TNCOFF) return 0;
  bool first = true;
  uint16_t status = 0;
  int16_t channel_out = -1;
  int16_t code_out = -1;
  for (;;) {
    response.clear();
    status = SerialFrameExchange(CurPort(), RetryCount, CurChan, kind, copy, response, channel_out, code_out);
    if (code_out == 2 && response.view().starts_with("TNC BUSY")) {
      BusyWait("TNC Busy.. Polling interrupted to allow buffer to clear.", first);
      if (Stopping()) break;  // the busy answer stands
      continue;
    }
    break;
  }
  BreakCheckOff();

  if (status & ExchangeNothingSent) return 8;
  if (status & ExchangeTimeout) {
    tncrecover("TNCIOMB:  Timeout waiting for TNC.");
    return 15;
  }
  if ((channel_out & 0xFF) != (CurChan & 0xFF)) {
    SoundAlert(2);
    tncrecover("TNCIOMB Error: Unexpected channel returned.  Was " + NumStr(channel_out));
    return 9;
  }
  if (code_out > 7) {
    SoundAlert(2);
    tncrecover("TNCIOMB Error: Invalid TNC code returned. Was " + NumStr(code_out));
    return 10;
  }
  if (response.size() > kMaxResponse) {
    response.resize_down(kMaxResponse);
    LogLine("Note:  User on channel " + NumStr(CurChan) + " sent packet > 200 chars.  Truncated.");
    SoundAlert(2);
  }
  return code_out;
}

void DedStart() {
  Process& process = *Plat().process;
  process.SetBreakCheck(true);
  if (TNCOFF) return;
  Text scratch;
  SerialRawExchange(CurPort(), 1, HostModeString, scratch, CR);
  // The answer of a TNC that was in host mode already may come late: heard
  // out here, it is not read as the answer to U1.
  DrainQuiet();

  int late_answers = 0;
  // A complete answer that came on another channel than 0: a late answer
  // to the host-mode string, drained with what follows it.
  auto late_answer = [&](uint16_t status, int16_t channel_out) {
    if (status != 0 || channel_out == 0 || late_answers >= kMaxLateAnswers) return false;
    ++late_answers;
    DrainQuiet();
    return true;
  };
  while (!Stopping()) {
    Text text = "U1 VORN/Data: Initialization at " + TimeHHMM();
    Text response;
    int16_t channel_out = -1;
    int16_t code_out = -1;
    uint16_t status =
        SerialFrameExchange(CurPort(), RetryCount, 0, CmdKind, text, response, channel_out, code_out);
    if (late_answer(status, channel_out)) continue;
    if (status != 0) {
      tncrecover("TNC not synchronized, recovering...(1)");
      continue;
    }
    status = SerialFrameExchange(CurPort(), RetryCount, 0, CmdKind, "U", response, channel_out, code_out);
    if (late_answer(status, channel_out)) continue;
    if (status != 0) {
      tncrecover("TNC not synchronized, recovering...(2)");
      continue;
    }
    if (response.view() != text.view().substr(1)) {
      tncrecover("TNC not synchronized, recovering...(3)");
      continue;
    }
    LogLine("TNC synchronized;   Host mode established.");
    break;
  }
  process.SetBreakCheck(false);
}

namespace {

RecoveryStep DedRecoveryStep(RecoveryStep step, int& wait_ms) {
  wait_ms = 0;
  switch (step) {
    case RecoveryStep::Done:
      return RecoveryStep::Done;
    case RecoveryStep::Probe:
      // What the TNC still sends (the rest of a garbled answer, a late one)
      // must not be taken for the answer to a probe.
      DrainQuiet();
      return Probe() ? RecoveryStep::Done : RecoveryStep::HostMode;
    case RecoveryStep::HostMode: {
      if (Stopping()) return RecoveryStep::Probe;
      LogLine("TNC recover: Sending JHOST1 command.");
      Text response;
      SerialRawExchange(CurPort(), 1, HostModeString, response, '\0');
      DrainQuiet();
      if (Probe()) return RecoveryStep::Done;
      if (Stopping() || !ResetPulseOn()) return RecoveryStep::Probe;
      wait_ms = kResetPauseMs;
      return RecoveryStep::ResetOff;
    }
    case RecoveryStep::ResetOff:
      ResetPulseOff();
      wait_ms = kResetPauseMs;
      return RecoveryStep::Probe;
  }
  return RecoveryStep::Done;
}

}  // namespace

void DedRecover() {
  Process& process = *Plat().process;
  // Ends only with an answered probe, or when the program is stopping (the
  // sysop's Ctrl-Break, switched on throughout, or a signal).  Inside the
  // main loop a recovery that the first round of probes does not end goes
  // on in steps, while the other interfaces are served.
  RecoveryStep step = RecoveryStep::Probe;
  while (!Stopping() && step != RecoveryStep::Done) {
    process.SetBreakCheck(true);
    int wait_ms = 0;
    step = DedRecoveryStep(step, wait_ms);
    if (step == RecoveryStep::Done || Stopping()) break;
    if (RecoveriesInSteps()) {
      process.SetBreakCheck(false);
      BeginRecoveryInSteps(DedRecoveryStep, step);
      return;
    }
    if (wait_ms > 0) Plat().clock->Delay(wait_ms);
  }
  process.SetBreakCheck(false);
}

}  // namespace vorn
