// USERS, TELL and the identity of the person on a channel.
//
// Whenever a call sign is needed the TNC of the channel is asked, "L" for
// the link state and "C" for the station.  Reads TNCOFF, IntfCount and the
// interface table; serves each channel in turn while walking them (the
// channel being served comes back); writes TncResult (the last "L" or "C"
// query) and PromptPending.
#include "commands/users.h"

#include <algorithm>

#include "commands/interpreter.h"
#include "commands/reply.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "links/tnc.h"

namespace vorn {

namespace {

constexpr const char* kTellUsage = "Usage is:  \"tell <callsign> <msg>\" or \"tell * <msg>\".";

// Runs `visit` serving every user channel of every interface in turn; the
// channel being served, and its queued reply, come back afterwards.  The
// visit is given the channel of the one who asked.
template <typename Visit>
void ForEachUserChannel(Visit visit) {
  const int16_t asking_chan = CurChan;
  for (int16_t i = 1; i <= IntfCount && i <= 4; ++i) {
    const int16_t max_users = std::min<int16_t>(IntfTable[i].MaxUsers, ChanArray<AccessMode>::kHi);
    for (int16_t c = 1; c <= max_users; ++c) {
      ServeChannel serve(i, c);
      visit(asking_chan);
    }
  }
}

}  // namespace

std::string ChannelCall() {
  if (CurChan == -1) return "SYSOP";
  Text answer;
  TncResult = tncio(CmdKind, "L", answer);
  const std::string_view l = answer.view();
  if (l.size() >= 2 && l.substr(l.size() - 2) == " 0") return "";  // link state 0: no link
  TncResult = tncio(CmdKind, "C", answer);
  std::string rest = answer;
  std::string call = NextWord(rest);
  if (call.find('-') == std::string::npos) call += "-0";
  return call;
}

bool UsersTell(std::string_view line) {
  std::string rest(Text(line).view());
  std::string word = Upper(NextWord(rest));

  if (!word.empty() && word[0] == 'U' && (word == "USERS" || word == "U")) {
    if (TNCOFF) {
      LogLine("Command not available, no TNCs defined.");
      return true;
    }
    Text list;
    for (int16_t i = 1; i <= IntfCount && i <= 4; ++i) {
      const IntfRec& r = IntfTable[i];
      list += "Users at " + r.Callsign + " (" + r.Name + "): ";
      const int16_t max_users = std::min<int16_t>(r.MaxUsers, ChanArray<AccessMode>::kHi);
      for (int16_t c = 1; c <= max_users; ++c) {
        ServeChannel serve(i, c);
        list += ChannelCall() + " ";
      }
      list += CR;
    }
    LogLine(ChannelCall() + " issued USERS command.");
    Reply(list);
    return true;
  }

  if (!word.empty() && word[0] == 'T' && (word == "TELL" || word == "T")) {
    if (TNCOFF) {
      LogLine("Command not available, no TNC defined.");
      return true;
    }
    if (CurChan == -1) LogLine(line);
    std::string target = NextWord(rest);
    if (target.empty()) {
      Reply(kTellUsage);
      return true;
    }
    UpperStr(target);
    Text message = TimeHHMM() + " " + ChannelCall() + "> " + rest;
    if (target == "ALL" || target == "*") {
      TellAll(message);
    } else {
      TellUser(target, message);
    }
    return true;
  }
  return false;
}

void TellAll(std::string_view message) {
  Text qst = "QST:" + std::string(message);
  LogLine(qst);
  ForEachUserChannel([&](int16_t sender_chan) {
    if (ChannelCall().empty()) return;
    // The sysop's message is the only thing its recipients get: it ends
    // with their prompt.
    if (sender_chan == -1) PromptPending = true;
    ReplyNow(qst);
  });
}

void TellUser(std::string_view target, std::string_view message) {
  const std::string who(target);
  const Text msg = message;
  bool found = false;
  const int16_t own = (CurIntf >= 0 && CurIntf <= 4) ? CurIntf : 0;
  if ((!who.empty() && IntfTable[own].Callsign.str().find(who) != std::string::npos) || who == "SYSOP") {
    LogLine(msg);
    found = true;
  }
  ForEachUserChannel([&](int16_t sender_chan) {
    if (ChannelCall().find(who) == std::string::npos) return;
    found = true;
    if (sender_chan == -1) PromptPending = true;
    ReplyNow(msg);
  });
  if (!found) Reply(who + " not logged on.");
}

}  // namespace vorn
