// Replies to the person being served: at the console a log line, on a TNC
// channel text queued in ReplyText and sent in packets of the interface's
// PacketLength.
//
// Reads CurIntf, CurChan and PacketLength; writes ReplyText and
// PromptPending.  Invariant: ReplyText is empty whenever the program turns
// to another channel (the poll of a channel ends with FlushReply, and text
// for other channels goes out with ReplyNow).
#include "commands/reply.h"

#include <algorithm>
#include <string>

#include "core/globals.h"
#include "links/tnc.h"

namespace vorn {

namespace {

constexpr int16_t kDefaultPacketLength = 128;

int16_t CurPacketLength() {
  if (CurIntf < 1 || CurIntf > 4) return kDefaultPacketLength;
  int16_t n = IntfTable[CurIntf].PacketLength;
  return n >= 1 ? n : kDefaultPacketLength;
}

// One packet: the standard exchange with the text as information for the
// channel.  ReplyText is emptied before the send, so what the exchange
// causes on this channel (it may run the interpreter again) queues anew,
// and a failed packet is never sent twice.
void SendReplyText() {
  Text packet = ReplyText;
  ReplyText.clear();
  TncExchange(InfoKind, packet);
}

}  // namespace

void Reply(std::string_view text) {
  Text t = text;
  if (CurChan == -1) {
    LogLine(t);
    return;
  }
  Text line_text = t;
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
    line.erase(0, n);
  } while (line.size() >= plen);
  ReplyText += line;
}

void FlushReply() {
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
