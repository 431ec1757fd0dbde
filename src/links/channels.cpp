#include "links/channels.h"

#include <algorithm>
#include <string>

#include "core/globals.h"
#include "core/helpers.h"
#include "links/drivers.h"
#include "links/tnc.h"
#include "platform/platform.h"

namespace vorn {

namespace {

int MaxChannel(int16_t intf) {
  return std::clamp<int>(IntfTable[intf].MaxUsers, -1, ChanArray<ChannelState>::kHi);
}

bool ValidSlot(int16_t intf) { return intf >= 1 && intf <= 4; }

// A program that is stopping does not go on asking a TNC that may be dead
// (each query would wait for its time-out).
bool Stopping() { return Plat().process->StopRequested(); }

// The word after "CONNECTED to", "fm", "with" ...: the last word of the
// text, before any "via" path.
std::string CallIn(std::string_view text) {
  std::size_t via = text.find(" via ");
  if (via != std::string_view::npos) text = text.substr(0, via);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t blank = text.rfind(' ');
  return std::string(blank == std::string_view::npos ? text : text.substr(blank + 1));
}

// Asks the TNC of `intf` `command` on each channel in turn (until the
// program is stopping) and hands each answer to `take`; the number of
// channels asked.
template <typename Take>
int AskEachChannel(int16_t intf, const char* command, Take take) {
  if (!ValidSlot(intf)) return 0;
  const int m = MaxChannel(intf);
  int asked = 0;
  for (int c = 0; c <= m; ++c) {
    if (Stopping()) break;
    ServeChannel serve(intf, static_cast<int16_t>(c));
    TncResult = tncio(CmdKind, command, TncResponse);
    ++asked;
    take(IntfTable[intf], c);
  }
  return asked;
}

}  // namespace

int QueryConnections(int16_t intf) {
  return AskEachChannel(intf, "C", [](IntfRec& r, int c) {
    ChannelState& ch = r.Chan[c];
    ch.Connection = TncResponse;
    ch.ConnectionShown = TncResult == 3 || (TncResult == 1 && r.LinkState[c] != 0);
  });
}

int QueryLinkStates(int16_t intf) {
  return AskEachChannel(intf, "L", [](IntfRec& r, int c) {
    ChannelState& ch = r.Chan[c];
    ch.LinkKnown = TncResult == 1;
    if (!ch.LinkKnown) return;
    ch.LinkText = TncResponse;
    std::string_view ans = TncResponse.view();
    std::size_t blank = ans.rfind(' ');
    std::string_view last = blank == std::string_view::npos ? ans : ans.substr(blank + 1);
    r.LinkState[c] = static_cast<uint8_t>(StrToNum(last) & 0xFF);
  });
}

void QueryTncStatus(int16_t intf) {
  if (!ValidSlot(intf)) return;
  IntfRec& r = IntfTable[intf];
  // Asked on the last channel, where the link-state queries leave off.
  ServeChannel serve(intf, static_cast<int16_t>(std::max(MaxChannel(intf), 0)));
  TncResponse.clear();
  const Driver* driver = DriverOfSlot(intf);
  if (driver != nullptr && driver->fixed_call != nullptr)
    TncResponse = driver->fixed_call;
  else
    TncResult = tncio(CmdKind, "I", TncResponse);
  r.StatusCall = TncResponse;
  TncResponse.clear();
  TncResult = tncio(CmdKind, "@B", TncResponse);
  r.FreeBuffers = TncResponse;
}

void NoteLinkStatus(int16_t intf, int16_t chan, std::string_view text) {
  if (!ValidSlot(intf) || chan < 1 || chan > ChanArray<ChannelState>::kHi) return;
  ChannelState& ch = IntfTable[intf].Chan[chan];
  if (text.find("DISCONNECTED") != std::string_view::npos ||
      text.find("LINK FAILURE") != std::string_view::npos || text.find("BUSY fm") != std::string_view::npos) {
    ch.Call.clear();
  } else if (text.find("CONNECTED") != std::string_view::npos) {
    ch.Call = CallIn(text);
  }
}

}  // namespace vorn
