// Host-mode transactions: dispatch by interface kind, and what is done with
// every response code.
//
// Reads CurIntf, CurChan, ShownIntf, TNCOFF and the interface table; writes
// TncResult and TncResponse (SendTncCommand, SendUnproto), ChanX and ChanY
// (the channel window line of a link status).
#include "links/tnc.h"

#include "commands/interpreter.h"
#include "commands/reply.h"
#include "console/screen.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "core/log.h"
#include "links/channels.h"
#include "links/drivers.h"
#include "links/polling.h"
#include "links/recovery.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// User data handed to the interpreter may itself start transactions; a TNC
// that answered those with user data again would nest without end.  Past
// this depth a block is dropped with a log line.
constexpr int kMaxUserDataDepth = 4;
int user_data_depth = 0;

// "(n) CONNECTED ...": characters 5 to 13 are "CONNECTED", one place later
// for the two-digit channel 10, so that its user is greeted too.
bool IsConnectStatus(const Text& text) {
  auto IsDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string_view t = text.view();
  if (t.size() >= 13 && t.substr(4, 9) == "CONNECTED") return true;
  return t.size() >= 14 && t[0] == '(' && IsDigit(t[1]) && IsDigit(t[2]) && t.substr(3, 2) == ") " &&
         t.substr(5, 9) == "CONNECTED";
}

// The link status text on the channel's row of the channel window: from
// column 4, 55 columns wide, a longer text cut to 52 characters and "...".
void ShowLinkLine(std::string_view text) {
  Screen& s = *Plat().screen;
  EnterChanWindow();
  s.GotoXY(4, CurChan + 1);
  std::string shown(text);
  if (shown.size() > 55) shown = shown.substr(0, 52) + "...";
  shown.append(55 - shown.size(), ' ');
  s.Write(shown);
  ChanX = static_cast<int16_t>(s.WhereX());
  ChanY = static_cast<int16_t>(s.WhereY());
  EnterLogWindow();
}

}  // namespace

int16_t tncio(int16_t kind, std::string_view data, Text& response) {
  Text copy = data;
  if (TNCOFF) {
    Plat().screen->WriteLn("Error: tncio called w/TNCOFF!");
    response.clear();
    return 0;
  }
  const Driver* driver = DriverOfSlot(CurIntf);
  if (driver == nullptr) {
    response.clear();
    return 0;
  }
  if (InRecovery(CurIntf)) {
    LogLine("Interface " + IntfTable[CurIntf].Name.str() + " is recovering its TNC: not sent.");
    response.clear();
    return 0;
  }
  return driver->tncio(kind, copy, response);
}

void HandleTncResponse(int16_t result, Text& text) {
  switch (result) {
    case 0:
      break;
    case 1:
      LogLine("TNC Msg: " + text);
      break;
    case 2:
      SoundAlert(2);
      LogLine("TNC Error: " + text);
      break;
    case 3: {
      SoundAlert(1);
      LogLine("Link status: " + text);
      NoteLinkStatus(CurIntf, CurChan, text.view());
      // A switch does not greet by itself; the other TNCs were given the
      // welcome text with U1 at start-up.
      const Driver* driver = DriverOfSlot(CurIntf);
      if (driver != nullptr && !driver->tnc_greets && IsConnectStatus(text))
        tncio(InfoKind, WelcomeText, TncResponse);
      if (CurIntf == ShownIntf && CurChan >= 0 && CurChan <= IntfTable[ShownIntf].MaxUsers)
        ShowLinkLine(text);
      break;
    }
    case 4:
      LogLine("Monitor: " + text);
      break;
    case 5: {
      LogLine(text);
      int16_t r = tncio(CmdKind, "G", text);
      if (r == 6) {
        LogLine(text);
      } else {
        SoundAlert(2);
        LogLine("Error in monitor data.  TNC rc after 5 is not 6.");
      }
      break;
    }
    case 6:
      SoundAlert(2);
      LogLine("Error:  Received monitor data(6) without header(5).");
      break;
    case 7:
      if (user_data_depth >= kMaxUserDataDepth) {
        SoundAlert(2);
        LogLine("Error:  User data out of turn on channel " + NumStr(CurChan) + ".  Dropped.");
        break;
      }
      // A new line from a user whose long reply is still going out ends
      // that reply: the user asked for something else (or said BYE).
      DropReplyInSteps();
      ++user_data_depth;
      ProcessLine(text);
      --user_data_depth;
      break;
    default:
      SoundAlert(0);
      LogLine("Error:  Illegal rc from TNC.  Was " + NumStr(result));
      break;
  }
}

int16_t TncExchange(int16_t kind, std::string_view data) {
  Text response;
  int16_t result = tncio(kind, data, response);
  HandleTncResponse(result, response);
  ResetAfter(result);
  return result;
}

void SendTncCommand(std::string_view command) {
  Text cmd = command;
  LogLine("Sending TNC cmd: " + cmd);
  ServeChannel own(CurIntf, 0);
  int16_t result = tncio(CmdKind, cmd, TncResponse);
  TncResult = result;
  HandleTncResponse(result, TncResponse);
  ResetAfter(result);
}

void SendUnproto(std::string_view text) {
  Text t = text;
  std::string name = (CurIntf >= 0 && CurIntf <= 4) ? IntfTable[CurIntf].Name.str() : std::string();
  LogLine("Sendunproto on interface " + name + ": " + t);
  ServeChannel own(CurIntf, 0);
  int16_t result = tncio(InfoKind, t, TncResponse);
  TncResult = result;
  HandleTncResponse(result, TncResponse);
  ResetAfter(result);
}

}  // namespace vorn
