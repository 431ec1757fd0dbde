// Replies to the person being served: at the console a log line, on a TNC
// channel text queued in ReplyText and sent in packets of the interface's
// PacketLength.
//
// Reads CurIntf, CurChan and PacketLength; writes ReplyText and
// PromptPending.  Invariant: ReplyText is empty whenever the program turns
// to another channel (the poll of a channel ends with FlushReply, and text
// for other channels goes out with ReplyNow).
//
// A station that is gone: once the TNC refuses text for the channel with
// "CHANNEL NOT CONNECTED" (the link dropped while a long reply was going
// out), the rest of that reply is dropped here, without a further exchange,
// log line or signal, until the FlushReply that ends it.  The refusal itself
// is logged once, as every TNC error is.  Text for a channel never carries
// a control character other than the line ends (DropControls).
#include "commands/reply.h"

#include <algorithm>
#include <string>

#include "core/globals.h"
#include "core/helpers.h"
#include "links/inproc_slots.h"
#include "links/polling.h"
#include "links/tnc.h"
#include "platform/platform.h"

namespace vorn {

namespace {

constexpr int16_t kDefaultPacketLength = 128;

int16_t CurPacketLength() {
  if (CurIntf < 1 || CurIntf > 4) return kDefaultPacketLength;
  int16_t n = IntfTable[CurIntf].PacketLength;
  return n >= 1 ? n : kDefaultPacketLength;
}

// The channel whose station is gone, while the rest of its reply is being
// dropped; interface 0 when there is none.
int16_t gone_intf = 0;
int16_t gone_chan = 0;

bool StationGone() { return gone_intf != 0 && CurIntf == gone_intf && CurChan == gone_chan; }

bool IsNotConnected(const Text& response) {
  constexpr std::string_view kNotConnected = "CHANNEL NOT CONNECTED";
  return response.view().substr(0, kNotConnected.size()) == kNotConnected;
}

// One packet: the standard exchange with the text as information for the
// channel.  ReplyText is emptied before the send, so what the exchange
// causes on this channel (it may run the interpreter again) queues anew,
// and a failed packet is never sent twice.
void SendReplyText() {
  Text packet = ReplyText;
  ReplyText.clear();
  if (StationGone()) return;
  const int16_t intf = CurIntf;
  const int16_t chan = CurChan;
  Text response;
  const int16_t result = tncio(InfoKind, packet, response);
  const bool gone = result == 2 && chan >= 1 && IsNotConnected(response);
  HandleTncResponse(result, response);
  if (result >= 11) tncreset();
  if (gone) {
    gone_intf = intf;
    gone_chan = chan;
  }
}

// Replies in steps, per channel.
struct Steps {
  std::unique_ptr<ReplyWalk> walk;
  bool prompt = false;  // the user's line wants its prompt after the reply
};
RangeArray<ChanArray<Steps>, 1, 4> steps;

// Lines (index items) one step reads: about a page of an index, a few
// packets of text.
constexpr int kStepBudget = 64;

Steps* StepsOf(int16_t intf, int16_t chan) {
  if (intf < 1 || intf > 4 || chan < 1 || chan > ChanArray<Steps>::kHi) return nullptr;
  return &steps[intf][chan];
}

// A radio side that holds output for the channel (a modem with frames
// queued) gets no more until it has room for about a packet.
bool HasRoom() {
  RadioSide* radio = RadioOf(CurIntf);
  if (radio == nullptr) return true;
  const std::size_t packet = static_cast<std::size_t>(CurPacketLength());
  return radio->Backlog(CurChan) < packet;
}

// One step of the walk to Reply; true when the walk is over (its last line
// given, or its station gone, or the program stopping).
bool RunStep(ReplyWalk& walk) {
  const bool done = walk.Step(kStepBudget, [](std::string_view line) { Reply(line); });
  return done || ReplyCutShort();
}

}  // namespace

bool ReplyCutShort() { return StationGone() || Plat().process->StopRequested(); }

void ReplyLines(std::unique_ptr<ReplyWalk> walk) {
  Steps* slot = StepsOf(CurIntf, CurChan);
  if (slot == nullptr) {
    walk->RunToEnd([](std::string_view line) { Reply(line); }, ReplyCutShort);
    return;
  }
  // One reply at a time: what a user asked before is over or dropped.
  slot->walk.reset();
  slot->prompt = false;
  if (RunStep(*walk)) return;
  slot->walk = std::move(walk);
}

bool ReplyInSteps(int16_t intf, int16_t chan) {
  Steps* slot = StepsOf(intf, chan);
  return slot != nullptr && slot->walk != nullptr;
}

void PromptAfterSteps(bool prompt) {
  if (Steps* slot = StepsOf(CurIntf, CurChan)) slot->prompt = prompt;
}

bool NextReplyStep() {
  Steps* slot = StepsOf(CurIntf, CurChan);
  if (slot == nullptr || !slot->walk || !HasRoom()) return false;
  if (RunStep(*slot->walk)) {
    slot->walk.reset();
    if (slot->prompt && !StationGone()) PromptPending = true;
    slot->prompt = false;
  }
  return true;
}

void DropReplyInSteps() {
  Steps* slot = StepsOf(CurIntf, CurChan);
  if (slot == nullptr || !slot->walk) return;
  slot->walk.reset();
  slot->prompt = false;
  LogLine("Channel " + std::string(1, CurRec().Letter) + NumStr(CurChan) +
          ": a new line came, the rest of the reply is dropped.");
}

void ClearRepliesInSteps() {
  for (int i = 1; i <= 4; ++i)
    for (int c = 1; c <= ChanArray<Steps>::kHi; ++c) steps[i][c] = Steps{};
}

void Reply(std::string_view text) {
  Text t = text;
  if (CurChan == -1) {
    LogLine(t);
    return;
  }
  if (StationGone()) return;
  std::string clean = t;
  DropControls(clean);
  Text line_text = clean;
  line_text += CR;  // a text of 255 characters goes without its CR
  std::string line = line_text;
  const std::size_t plen = static_cast<std::size_t>(CurPacketLength());
  if (ReplyText.size() + line.size() < plen) {
    ReplyText += line;
    return;
  }
  do {
    std::size_t n = ReplyText.size() < plen ? plen - ReplyText.size() : 0;
    n = std::min(n, line.size());
    ReplyText += std::string_view(line).substr(0, n);
    SendReplyText();
    if (StationGone()) return;  // nothing of this text is kept for it
    line.erase(0, n);
  } while (line.size() >= plen);
  ReplyText += line;
}

void FlushReply() {
  if (StationGone()) {
    // The reply to a station that is gone ends here, unsent.
    ReplyText.clear();
    PromptPending = false;
    gone_intf = 0;
    return;
  }
  if (PromptPending) {
    ReplyText += std::string{CR, '>'};
    PromptPending = false;
  }
  if (!ReplyText.empty()) SendReplyText();
}

void ReplyNow(std::string_view text) {
  Reply(text);
  FlushReply();
}

}  // namespace vorn
