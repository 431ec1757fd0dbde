// The data-link state machine on a virtual clock, as tables of short
// scripts: what the peer sends, what the layer above asks, how time passes,
// and after each step the frames the link sent, its state and what it told
// the layer above.
//
// Script steps:
//   <- FRAME           the peer's frame arrives
//   -> FRAME, FRAME    the frames sent since the last check, exactly
//   -> none            nothing was sent
//   state NAME         the link's state
//   events E, E        what the layer above was told since the last check
//                      (up, data:TEXT, down:REASON), exactly; "events none"
//   error TEXT         an error line containing TEXT was reported
//   wait MS            the clock moves on and the timers run
//   send TEXT          the layer above queues bytes; "refused TEXT": they
//                      do not fit
//   connect, disconnect, abort, busy, ready   requests from above
//   accept no          an incoming SABM(E) is not to be taken
//   param NAME=V       a link parameter (before anything else)
//   check NAME=V       modulo, k, n1, queued, t1v
// FRAME: TYPE [cmd|res] [P|F] [NS=n] [NR=n] ['text' | len=n]
//
// Unless a script says otherwise: our call N0BBB, the peer N0AAA, T2 0
// (acknowledgements go at once), no airtime, SRT 3 s (T1 6 s), N2 10.
#include "ax25/link.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vorn::ax25 {
namespace {

// Stands in for the layer around the link, keeping each frame handed out for sending and each
// report in the order they came. Frames and events are later compared exactly against script
// steps. Error lines go to a list of their own, so they never disturb an exact "events" match.
class Recorder : public LinkHost {
 public:
  // The frame is kept as given. Short turns it into script text when a "->" step checks it.
  void SendFrame(const Link&, const Frame& f) override { frames.push_back(f); }
  // Turns each report into the text the scripts write. For example, a Data event with text "hi
  // there" becomes "data:hi there". Up and Down get fixed words, and Error text goes to its own
  // list.
  void Event(Link&, LinkEvent e) override {
    switch (e.kind) {
      case LinkEvent::Up:
        events.push_back("up");
        break;
      case LinkEvent::Data:
        events.push_back("data:" + e.text);
        break;
      case LinkEvent::Down:
        events.push_back(std::string("down:") + DownReasonName(e.reason));
        break;
      case LinkEvent::Error:
        errors.push_back(e.text);
        break;
    }
  }
  // Each "->" step reads from index frames_seen onward; the list is never cleared.
  std::vector<Frame> frames;
  // Each "events" step reads from index events_seen onward.
  std::vector<std::string> events;
  // This list is never consumed. An "error" step searches all of it, so it also matches a line
  // reported several steps earlier.
  std::vector<std::string> errors;
};

// A frame as the scripts write it.
std::string Short(const Frame& f) {
  std::string s = FrameTypeName(f.type);
  s += f.command ? " cmd" : " res";
  if (f.pf) s += f.command ? " P" : " F";
  if (f.type == FrameType::I) s += " NS=" + std::to_string(f.ns);
  if (f.type == FrameType::I || IsSupervisory(f.type)) s += " NR=" + std::to_string(f.nr);
  if (f.type == FrameType::I) s += " '" + f.info + "'";
  return s;
}

// Strips only space characters at both ends; other whitespace stays.
std::string Trim(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Splits a step's list at each comma followed by a space, so an expected item cannot itself
// contain ", ". Example: "a, b" finds j=1 and yields "a", then i=3, finds no separator so j=4 and
// yields "b", then i=6 ends the loop.
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  // "none" stands for an empty expectation, which equals an empty slice of frames or events.
  if (Trim(s) == "none") return out;
  std::size_t i = 0;
  // The bound includes s.size(), so an empty argument yields one empty item rather than none.
  while (i <= s.size()) {
    std::size_t j = s.find(", ", i);
    if (j == std::string::npos) j = s.size();
    out.push_back(Trim(s.substr(i, j - i)));
    // Skips the two separator characters. After the last item, i passes s.size() and the loop
    // ends.
    i = j + 2;
  }
  return out;
}

// Parsed once, on first use, into a function-local static shared by every test in this file.
// ParseFrame uses it as the destination, and each LinkInit uses it as our own call.
const Callsign& Us() {
  static Callsign c = [] {
    Callsign x;
    Callsign::Parse("N0BBB", &x);
    return x;
  }();
  return c;
}
// The peer's call, likewise parsed once and used as the source of every scripted frame and as the
// link's remote address.
const Callsign& Peer() {
  static Callsign c = [] {
    Callsign x;
    Callsign::Parse("N0AAA", &x);
    return x;
  }();
  return c;
}

// Builds the peer's frame from script text, addressed from Peer to Us, with the flags, sequence
// numbers and info that the tokens name.
Frame ParseFrame(const std::string& text) {
  Frame f;
  f.dest = Us();
  f.src = Peer();
  std::istringstream in(text);
  std::string type;
  in >> type;
  bool known = false;
  // Compares the first word against the name of every enumerator from 0 through Unknown; if two
  // names matched, the later one would win.
  for (int t = 0; t <= static_cast<int>(FrameType::Unknown); ++t)
    if (type == FrameTypeName(static_cast<FrameType>(t))) {
      f.type = static_cast<FrameType>(t);
      known = true;
    }
  // EXPECT rather than ASSERT: a misspelt type fails the test, but parsing goes on with the
  // remaining tokens.
  EXPECT_TRUE(known) << text;
  // UA, DM and FRMR default to responses and every other type to a command, so scripts may omit
  // cmd/res for them. An explicit cmd or res token below overrides this default.
  f.command = f.type != FrameType::UA && f.type != FrameType::DM && f.type != FrameType::FRMR;
  std::string tok;
  while (in >> tok) {
    if (tok == "cmd") f.command = true;
    if (tok == "res") f.command = false;
    // P and F set the same bit; which letter prints back depends only on command versus response
    // in Short.
    if (tok == "P" || tok == "F") f.pf = true;
    // N(S) and N(R) are taken as written and narrowed to uint8_t, with no modulo applied here.
    // This lets out-of-window numbers such as NR=3 in NrOutsideTheWindowResetsTheLink reach the
    // link as given.
    if (tok.rfind("NS=", 0) == 0) f.ns = static_cast<uint8_t>(std::stoi(tok.substr(3)));
    if (tok.rfind("NR=", 0) == 0) f.nr = static_cast<uint8_t>(std::stoi(tok.substr(3)));
    // len=n fills the info field with n 'x' bytes for testing size limits: with n1_rx=8, len=9 is
    // one byte over.
    if (tok.rfind("len=", 0) == 0) f.info.assign(static_cast<std::size_t>(std::stoi(tok.substr(4))), 'x');
    // The stream yields only non-empty tokens, so tok[0] exists. A token starting with a quote
    // opens text that may span several tokens.
    if (tok[0] == '\'') {
      std::string rest = tok;
      // Joins the following tokens with single spaces until one ends in a quote or input runs out.
      // So "'hi there'" arrives as "'hi" and "there'" and becomes "hi there"; runs of spaces
      // inside the quotes collapse to one.
      while (rest.size() < 2 || rest.back() != '\'') {
        std::string more;
        if (!(in >> more)) break;
        rest += " " + more;
      }
      // Drops the opening and closing quote.
      f.info = rest.substr(1, rest.size() - 2);
    }
  }
  return f;
}

// One named script. The name becomes the test name, and the steps run in order against a fresh
// link.
struct Script {
  const char* name;
  std::vector<std::string> steps;
};

// Lets gtest print a failing parameter by its name instead of as raw struct bytes.
void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class LinkScript : public ::testing::TestWithParam<Script> {};

// Drives one script. Params start from the file defaults (T2 0, no airtime) and the clock starts
// at 1000 ms. frames_seen and events_seen mark how far the recorded frames and events have been
// checked, so each check sees only what came after the previous one.
TEST_P(LinkScript, Runs) {
  LinkParams params;
  params.t2 = 0;
  params.air_baud = 0;
  Link link;
  Recorder rec;
  Millis now = 1000;
  bool started = false;
  // No digipeaters: the path is empty.
  LinkInit(link, Us(), Peer(), nullptr, 0, params);
  // An incoming SABM(E) is taken unless a script says "accept no". This flag is set again after
  // every LinkInit below.
  link.can_accept = true;
  std::size_t frames_seen = 0, events_seen = 0;
  for (const std::string& step : GetParam().steps) {
    SCOPED_TRACE("step: " + step);
    // Splits on the first space only, so the argument may contain spaces. A lone verb such as
    // "connect" gets an empty argument.
    const std::size_t sp = step.find(' ');
    const std::string verb = step.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : step.substr(sp + 1);
    // Each param step re-runs LinkInit with the settings gathered so far, so several param lines
    // add up. After any other step this would throw away the link's state, hence the guard.
    if (verb == "param") {
      ASSERT_FALSE(started) << "param after the start";
      const std::string name = arg.substr(0, arg.find('='));
      const int v = std::stoi(arg.substr(arg.find('=') + 1));
      if (name == "v22") params.v22 = v != 0;
      if (name == "window8") params.window8 = v;
      if (name == "window128") params.window128 = v;
      if (name == "n1") params.n1 = v;
      if (name == "n1_rx") params.n1_rx = v;
      if (name == "n2") params.n2 = v;
      if (name == "t2") params.t2 = v;
      if (name == "send_limit") params.send_limit = static_cast<std::size_t>(v);
      LinkInit(link, Us(), Peer(), nullptr, 0, params);
      link.can_accept = true;
      continue;
    }
    started = true;
    if (verb == "<-") {
      // The frame arrives at the current time; receiving never moves the clock.
      LinkReceive(link, rec, ParseFrame(arg), now);
    } else if (verb == "->") {
      std::vector<std::string> got;
      for (std::size_t i = frames_seen; i < rec.frames.size(); ++i) got.push_back(Short(rec.frames[i]));
      frames_seen = rec.frames.size();
      // Compared as whole ordered lists, so a missing, extra or reordered frame each fail.
      EXPECT_EQ(got, SplitList(arg));
    } else if (verb == "events") {
      std::vector<std::string> got(rec.events.begin() + static_cast<std::ptrdiff_t>(events_seen),
                                   rec.events.end());
      events_seen = rec.events.size();
      EXPECT_EQ(got, SplitList(arg));
    } else if (verb == "state") {
      // State is compared by its printed name, e.g. "timer recovery".
      EXPECT_EQ(LinkStateName(link.state), arg);
    } else if (verb == "error") {
      bool found = false;
      for (const std::string& e : rec.errors) found = found || e.find(arg) != std::string::npos;
      EXPECT_TRUE(found) << "no error line with \"" << arg << "\"";
    } else if (verb == "wait") {
      // Moves the clock, then runs the timers once at the new time. A deadline equal to now counts
      // as due: in the connect scripts "wait 5999" sends nothing, and the following "wait 1" sends
      // the retry.
      now += std::stoi(arg);
      LinkTimers(link, rec, now);
    } else if (verb == "send") {
      // "send" expects LinkSend to accept the bytes; "refused" expects it to return false.
      EXPECT_TRUE(LinkSend(link, rec, arg, now));
    } else if (verb == "refused") {
      EXPECT_FALSE(LinkSend(link, rec, arg, now));
    } else if (verb == "connect") {
      LinkConnect(link, rec, now);
    } else if (verb == "disconnect") {
      LinkDisconnect(link, rec, now);
    } else if (verb == "abort") {
      // Abort is the same call with the last argument true.
      LinkDisconnect(link, rec, now, true);
    } else if (verb == "busy") {
      LinkSetBusy(link, rec, true, now);
    } else if (verb == "ready") {
      LinkSetBusy(link, rec, false, now);
    } else if (verb == "accept") {
      link.can_accept = arg != "no";
    } else if (verb == "check") {
      const std::string name = arg.substr(0, arg.find('='));
      // Compared as long. An unknown name leaves got at -1, so a misspelt check fails unless -1
      // was expected.
      const long v = std::stol(arg.substr(arg.find('=') + 1));
      long got = -1;
      if (name == "modulo") got = link.modulo;
      if (name == "k") got = link.k;
      if (name == "n1") got = link.n1;
      if (name == "queued") got = static_cast<long>(LinkQueued(link));
      if (name == "t1v") got = static_cast<long>(link.t1v);
      EXPECT_EQ(got, v) << name;
    } else {
      FAIL() << "unknown step";
    }
  }
  // Every frame and event was looked at.
  EXPECT_EQ(frames_seen, rec.frames.size()) << "frames not checked at the end";
  // Errors need not be checked; unread error lines do not fail a script.
  EXPECT_EQ(events_seen, rec.events.size()) << "events not checked at the end";
}

// Up as the answering station, version 2.0 (modulo 8) or 2.2 (128).
#define UP_V20 "<- SABM cmd P", "-> UA res F", "events up"
// Each macro expands to three step strings, so it can sit among other steps. It also consumes the
// UA and the "up" event, so the script's next checks start from an empty slice.
#define UP_V22 "<- SABME cmd P", "-> UA res F", "events up"

// Setting up and refusing links. In ConnectWithoutAnswerGivesUpAfterN2, T1 starts at 6000 ms and
// the script expects it to double on each retry, capped at 30000. SABME goes out at connect, with
// retries 6000, 18000 and 42000 ms later as T1 becomes 12000, 24000, then 30000. With N2 3, the
// next expiry sends nothing and the link goes down.
const Script kConnect[] = {
    {"SabmeAnsweredAsV22", {UP_V22, "state connected", "check modulo=128", "check k=8"}},
    {"SabmAnsweredAsV20", {UP_V20, "state connected", "check modulo=8", "check k=4"}},
    {"RefusedCallGetsDm",
     {"accept no", "<- SABME cmd P", "-> DM res F", "state disconnected", "events none"}},
    {"V20StationAnswersSabmeWithFrmr",
     {"param v22=0", "<- SABME cmd P", "-> FRMR res F", "state disconnected", "<- SABM cmd P", "-> UA res F",
      "events up", "check modulo=8"}},
    {"DisconnectedAnswersCommandsWithDm",
     {"<- I cmd P NS=0 NR=0 'x'", "-> DM res F", "<- DISC cmd P", "-> DM res F", "<- RR cmd NR=0",
      "-> DM res", "<- RR res F NR=0", "<- UA res F", "<- DM res F", "-> none", "state disconnected",
      "events none"}},
    {"ConnectV22",
     {"connect", "-> SABME cmd P", "state awaiting connection", "<- UA res F", "state connected", "events up",
      "check modulo=128"}},
    {"ConnectV20", {"param v22=0", "connect", "-> SABM cmd P", "<- UA res F", "events up", "check modulo=8"}},
    {"ConnectRefused",
     {"connect", "-> SABME cmd P", "<- DM res F", "state disconnected", "events down:connect refused"}},
    {"SabmeAnsweredWithFrmrFallsBackToSabm",
     {"connect", "-> SABME cmd P", "<- FRMR res F", "-> SABM cmd P", "state awaiting connection",
      "<- UA res F", "state connected", "events up", "check modulo=8"}},
    {"ConnectWithoutAnswerGivesUpAfterN2",
     {"param n2=3", "connect", "-> SABME cmd P", "wait 5999", "-> none", "wait 1", "-> SABME cmd P",
      "check t1v=12000", "wait 12000", "-> SABME cmd P", "wait 24000", "-> SABME cmd P", "check t1v=30000",
      "wait 30000", "-> none", "state disconnected", "events down:no answer (retries exhausted)"}},
    {"BothCallAtOnce",
     {"connect", "-> SABME cmd P", "<- SABME cmd P", "-> UA res F", "state awaiting connection",
      "<- UA res F", "state connected", "events up"}},
    {"DataQueuedWhileConnectingGoesOnceUp",
     {"connect", "send hello", "-> SABME cmd P", "<- UA res F", "-> I cmd NS=0 NR=0 'hello'", "events up"}},
    {"DisconnectWhileConnecting",
     {"connect", "-> SABME cmd P", "disconnect", "state disconnected", "events down:disconnected",
      "wait 60000", "-> none"}},
};
// Each parameter's test name is its script name. Names must therefore be unique within a table and
// use only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Connect, LinkScript, ::testing::ValuesIn(kConnect),
                         [](const auto& p) { return std::string(p.param.name); });

const Script kData[] = {
    {"DataBothWaysWithAcknowledgement",
     {UP_V20, "send hello", "-> I cmd NS=0 NR=0 'hello'", "check queued=5", "<- RR res NR=1", "-> none",
      "check queued=0", "<- I cmd NS=0 NR=1 'hi there'", "-> RR res NR=1", "events data:hi there",
      "<- I cmd NS=1 NR=1 'again'", "-> RR res NR=2", "events data:again", "state connected"}},
    {"AcknowledgementRidesOnTheReply",
     {"param t2=1000", UP_V20, "<- I cmd NS=0 NR=0 'line'", "-> none", "events data:line", "send reply",
      "-> I cmd NS=0 NR=1 'reply'", "wait 1000", "-> none", "<- I cmd NS=1 NR=1 'more'", "events data:more",
      "wait 999", "-> none", "wait 1", "-> RR res NR=2", "<- RR res NR=1", "-> none"}},
    {"PollsAreAnsweredAtOnce",
     {"param t2=1000", UP_V20, "<- I cmd P NS=0 NR=0 'a'", "-> RR res F NR=1", "events data:a",
      "<- RR cmd P NR=0", "-> RR res F NR=1"}},
    {"WindowFull",
     {"param window8=2", "param n1=4", UP_V20, "send aaaabbbbcccc",
      "-> I cmd NS=0 NR=0 'aaaa', I cmd NS=1 NR=0 'bbbb'", "check queued=12", "<- RR res NR=1",
      "-> I cmd NS=2 NR=0 'cccc'", "<- RR res NR=3", "-> none", "check queued=0"}},
    {"SequenceNumbersWrapModulo8",
     {"param window8=7", "param n1=1", UP_V20, "send abcdefg",
      "-> I cmd NS=0 NR=0 'a', I cmd NS=1 NR=0 'b', "
      "I cmd NS=2 NR=0 'c', I cmd NS=3 NR=0 'd', I cmd NS=4 NR=0 'e', I cmd NS=5 NR=0 'f', I cmd NS=6 NR=0 "
      "'g'",
      "send hij", "-> none", "<- RR res NR=6",
      "-> I cmd NS=7 NR=0 'h', I cmd NS=0 NR=0 'i', I cmd NS=1 NR=0 'j'", "<- RR res NR=2",
      "check queued=0"}},
    {"LostIFrameThenRej",
     {"param n1=4", UP_V20, "send aaaabbbbcccc",
      "-> I cmd NS=0 NR=0 'aaaa', I cmd NS=1 NR=0 'bbbb', I cmd NS=2 NR=0 'cccc'", "<- REJ res NR=1",
      "-> I cmd NS=1 NR=0 'bbbb', I cmd NS=2 NR=0 'cccc'", "<- RR res NR=3", "-> none", "check queued=0",
      "state connected"}},
    {"OutOfSequenceAnsweredWithOneRej",
     {UP_V20, "<- I cmd NS=0 NR=0 'a'", "-> RR res NR=1", "<- I cmd NS=2 NR=0 'c'", "-> REJ res NR=1",
      "<- I cmd NS=3 NR=0 'd'", "-> none", "<- I cmd P NS=3 NR=0 'd'", "-> RR res F NR=1",
      "<- I cmd NS=1 NR=0 'b'", "-> RR res NR=2", "<- I cmd NS=2 NR=0 'c'", "-> RR res NR=3",
      "events data:a, data:b, data:c"}},
    {"DuplicateIFrameIsNotDeliveredTwice",
     {UP_V20, "<- I cmd NS=0 NR=0 'a'", "-> RR res NR=1", "<- I cmd NS=0 NR=0 'a'", "-> REJ res NR=1",
      "<- I cmd NS=1 NR=0 'b'", "-> RR res NR=2", "events data:a, data:b"}},
    {"LostAckThenT1AndAPoll",
     {UP_V20, "send hello", "-> I cmd NS=0 NR=0 'hello'", "wait 6000", "-> RR cmd P NR=0",
      "state timer recovery", "<- RR res F NR=1", "-> none", "state connected", "check queued=0"}},
    {"LostIFrameFoundByThePoll",
     {UP_V20, "send hello", "-> I cmd NS=0 NR=0 'hello'", "wait 6000", "-> RR cmd P NR=0", "<- RR res F NR=0",
      "-> I cmd NS=0 NR=0 'hello'", "state connected", "<- RR res NR=1", "check queued=0"}},
    {"RrWithoutFinalInTimerRecoveryAcknowledgesOnly",
     {"param n1=2", UP_V20, "send aabb", "-> I cmd NS=0 NR=0 'aa', I cmd NS=1 NR=0 'bb'", "wait 6000",
      "-> RR cmd P NR=0", "<- RR res NR=1", "-> none", "state timer recovery", "check queued=2",
      "<- RR res F NR=1", "-> I cmd NS=1 NR=0 'bb'", "state connected"}},
    {"PeerBusyThenReady",
     {UP_V20, "send aaaa", "-> I cmd NS=0 NR=0 'aaaa'", "<- RNR res NR=1", "send bbbb", "-> none",
      "wait 6000", "-> RR cmd P NR=0", "state timer recovery", "<- RNR res F NR=1", "-> none",
      "state connected", "<- RR res NR=1", "-> I cmd NS=1 NR=0 'bbbb'", "<- RR res NR=2", "check queued=0"}},
    {"OwnReceiverBusy",
     {UP_V20, "busy", "-> RNR res NR=0", "<- I cmd NS=0 NR=0 'x'", "-> none", "events none",
      "<- I cmd P NS=0 NR=0 'x'", "-> RNR res F NR=0", "ready", "-> RR res NR=0", "<- I cmd NS=0 NR=0 'x'",
      "-> RR res NR=1", "events data:x"}},
    {"N2ExhaustedInTimerRecovery",
     {"param n2=2", UP_V20, "send x", "-> I cmd NS=0 NR=0 'x'", "wait 6000", "-> RR cmd P NR=0",
      "check t1v=12000", "wait 12000", "-> RR cmd P NR=0", "wait 24000", "-> DM res", "state disconnected",
      "events down:no answer (retries exhausted)", "error no answer to 2 polls"}},
    {"IdleLinkIsCheckedAfterT3",
     {UP_V20, "wait 299999", "-> none", "wait 1", "-> RR cmd P NR=0", "state timer recovery",
      "<- RR res F NR=0", "state connected", "wait 300000", "-> RR cmd P NR=0"}},
    {"SendQueueIsBounded",
     {"param send_limit=10", "param window8=1", "param n1=4", UP_V20, "send 0123456789",
      "-> I cmd NS=0 NR=0 '0123'", "refused 01234", "<- RR res NR=1", "-> I cmd NS=1 NR=0 '4567'",
      "send 0123", "refused 0123456", "check queued=10"}},
    {"V22DataUsesModulo128",
     {"param window128=20", "param n1=1", UP_V22, "send abcdefghij", "<- RR res NR=8",
      "<- I cmd NS=0 NR=9 'z'", "events data:z", "check queued=1",
      "-> I cmd NS=0 NR=0 'a', I cmd NS=1 NR=0 'b', I cmd NS=2 NR=0 'c', I cmd NS=3 NR=0 'd', "
      "I cmd NS=4 NR=0 'e', I cmd NS=5 NR=0 'f', I cmd NS=6 NR=0 'g', I cmd NS=7 NR=0 'h', I cmd NS=8 NR=0 "
      "'i', "
      "I cmd NS=9 NR=0 'j', RR res NR=1"}},
};
// gtest prefixes these names with Data, so scripts in different tables may share a name without
// clashing.
INSTANTIATE_TEST_SUITE_P(Data, LinkScript, ::testing::ValuesIn(kData),
                         [](const auto& p) { return std::string(p.param.name); });

const Script kRelease[] = {
    {"DiscWhileDisconnected", {"<- DISC cmd P", "-> DM res F", "state disconnected", "events none"}},
    {"DiscWhileAwaitingConnection",
     {"connect", "-> SABME cmd P", "<- DISC cmd P", "-> DM res F", "state awaiting connection"}},
    {"DiscWhileConnected",
     {UP_V20, "send queued", "-> I cmd NS=0 NR=0 'queued'", "<- DISC cmd P", "-> UA res F",
      "state disconnected", "events down:disconnected by the peer", "check queued=0", "wait 600000",
      "-> none"}},
    {"DiscInTimerRecovery",
     {UP_V20, "send x", "-> I cmd NS=0 NR=0 'x'", "wait 6000", "-> RR cmd P NR=0", "<- DISC cmd P",
      "-> UA res F", "state disconnected", "events down:disconnected by the peer"}},
    {"DiscWhileAwaitingRelease",
     {UP_V20, "disconnect", "-> DISC cmd P", "state awaiting release", "<- DISC cmd P", "-> UA res F",
      "state awaiting release", "<- UA res F", "state disconnected", "events down:disconnected"}},
    {"DisconnectWaitsForTheQueue",
     {UP_V20, "send bye", "-> I cmd NS=0 NR=0 'bye'", "disconnect", "-> none", "refused more",
      "state connected", "<- RR res NR=1", "-> DISC cmd P", "<- UA res F", "state disconnected",
      "events down:disconnected"}},
    {"AbortThrowsTheQueueAway",
     {"param window8=1", "param n1=1", UP_V20, "send abc", "-> I cmd NS=0 NR=0 'a'", "abort", "-> DISC cmd P",
      "check queued=0", "<- DM res F", "state disconnected", "events down:disconnected"}},
    {"ReleaseWithoutAnswer",
     {"param n2=1", UP_V20, "disconnect", "-> DISC cmd P", "wait 6000", "-> DISC cmd P", "wait 12000",
      "-> none", "state disconnected", "events down:disconnected"}},
    {"SecondDisconnectEndsTheReleaseAtOnce",
     {UP_V20, "disconnect", "-> DISC cmd P", "abort", "-> DM res", "state disconnected",
      "events down:disconnected"}},
    {"PollWhileAwaitingReleaseGetsDm",
     {UP_V20, "disconnect", "-> DISC cmd P", "<- RR cmd P NR=0", "-> DM res F", "<- I cmd NS=0 NR=0 'x'",
      "-> none", "events none"}},
    {"DmWhileConnected",
     {UP_V20, "<- DM res", "state disconnected", "events down:the peer has no link (DM)"}},
};
INSTANTIATE_TEST_SUITE_P(Release, LinkScript, ::testing::ValuesIn(kRelease),
                         [](const auto& p) { return std::string(p.param.name); });

// Resets and unusual frames. In NrOutsideTheWindowResetsTheLink, one frame with NS 0 is
// outstanding, so an acceptable N(R) lies in 0..1. NR=3 makes the link send SABM and drop the
// unacknowledged frame; after the UA it sends the newly queued 'def' from NS 0.
// SabmAfterSabmeFallsBackToModulo8 expects the outstanding frame to go again right after the UA,
// on modulo-8 numbering.
const Script kErrors[] = {
    {"SabmRepeatedBeforeTrafficKeepsTheLink",
     {UP_V20, "send greet", "-> I cmd NS=0 NR=0 'greet'", "<- SABM cmd P", "-> UA res F", "state connected",
      "wait 6000", "-> RR cmd P NR=0", "<- RR res F NR=0", "-> I cmd NS=0 NR=0 'greet'", "<- RR res NR=1",
      "check queued=0", "events none"}},
    {"SabmAfterSabmeFallsBackToModulo8",
     {UP_V22, "send greet", "-> I cmd NS=0 NR=0 'greet'", "<- SABM cmd P",
      "-> UA res F, I cmd NS=0 NR=0 'greet'", "check modulo=8", "<- RR res NR=1", "check queued=0"}},
    {"SabmAfterTrafficResetsTheLink",
     {UP_V20, "<- I cmd NS=0 NR=0 'a'", "-> RR res NR=1", "events data:a", "send b", "-> I cmd NS=0 NR=1 'b'",
      "<- SABM cmd P", "-> UA res F", "error reset by the peer", "error 1 unacknowledged frames dropped",
      "state connected", "check queued=0", "<- I cmd NS=0 NR=0 'c'", "-> RR res NR=1", "events data:c"}},
    {"NrOutsideTheWindowResetsTheLink",
     {UP_V20, "send abc", "-> I cmd NS=0 NR=0 'abc'", "<- RR res NR=3", "-> SABM cmd P",
      "error N(R) 3 outside 0..1", "state awaiting connection", "send def", "<- UA res F",
      "-> I cmd NS=0 NR=0 'def'", "error 1 unacknowledged frames dropped", "state connected", "events none"}},
    {"FrmrResetsTheLink",
     {UP_V22, "<- FRMR res", "-> SABME cmd P", "error FRMR received", "<- UA res F", "state connected"}},
    {"ResetWithoutAnswerEndsTheLink",
     {"param n2=1", UP_V20, "<- FRMR res", "-> SABM cmd P", "wait 6000", "-> SABM cmd P", "wait 12000",
      "state disconnected", "events down:no answer (retries exhausted)"}},
    {"TooLongIFrameResetsTheLink",
     {"param n1_rx=8", UP_V20, "<- I cmd NS=0 NR=0 len=8", "-> RR res NR=1", "events data:xxxxxxxx",
      "<- I cmd NS=1 NR=0 len=9", "-> SABM cmd P", "error I frame of 9 bytes", "events none"}},
    {"UaWhileConnectedIsIgnored",
     {UP_V20, "<- UA res F", "-> none", "state connected", "error UA while connected"}},
    {"IFrameAsResponseIsDiscarded",
     {UP_V20, "<- I res NS=0 NR=0 'x'", "-> none", "events none", "error I frame sent as a response"}},
    {"SrejIsTakenAsRej",
     {"param n1=1", UP_V20, "send ab", "-> I cmd NS=0 NR=0 'a', I cmd NS=1 NR=0 'b'", "<- SREJ res NR=0",
      "-> I cmd NS=0 NR=0 'a', I cmd NS=1 NR=0 'b'", "error SREJ"}},
    {"UnknownFrameIsLogged", {UP_V20, "<- U? cmd", "-> none", "error unknown frame"}},
    {"TestIsEchoed", {UP_V20, "<- TEST cmd P 'ping'", "-> TEST res F"}},
    {"XidWithoutParametersIsAnswered", {UP_V22, "<- XID cmd P", "-> XID res F", "check n1=256", "check k=8"}},
};
INSTANTIATE_TEST_SUITE_P(Errors, LinkScript, ::testing::ValuesIn(kErrors),
                         [](const auto& p) { return std::string(p.param.name); });

// XID with parameters needs bytes the scripts cannot write.
TEST(LinkXid, PeerProposalLowersN1AndWindowAndIsAnswered) {
  LinkParams params;
  params.t2 = 0;
  Link link;
  Recorder rec;
  LinkInit(link, Us(), Peer(), nullptr, 0, params);
  link.can_accept = true;
  Frame sabme = ParseFrame("SABME cmd P");
  // Brings a modulo-128 link up at time 0, so the first recorded frame is the UA and the XID
  // answer will be the second.
  LinkReceive(link, rec, sabme, 0);
  Frame xid = ParseFrame("XID cmd P");
  // The parameter bytes include zeros, so they go in a char array sized by sizeof rather than a
  // string literal, and assign with an explicit length keeps them.
  const char info[] = {'\x82', '\x80', 0,      16,              //
                       2,      2,      '\x21', 0,               // balanced, half duplex
                       3,      3,      '\x86', '\xA8', '\x02',  // REJ and SREJ, modulo 128
                       6,      2,      4,      0,               // N1 receive: 1024 bits
                       8,      1,      4};                      // window receive 4
  xid.info.assign(info, sizeof info);
  LinkReceive(link, rec, xid, 10);
  // Exactly the UA and the XID response; nothing else may be sent in reply.
  ASSERT_EQ(rec.frames.size(), 2u);
  const Frame& r = rec.frames[1];
  EXPECT_EQ(r.type, FrameType::XID);
  EXPECT_FALSE(r.command);
  EXPECT_TRUE(r.pf);
  EXPECT_EQ(link.n1, 128);
  EXPECT_EQ(link.k, 4);
  // The expected answer is a literal with embedded zero bytes, so its length of 27 is passed
  // explicitly; without it the string would end at the first zero.
  const std::string want(
      "\x82\x80\x00\x17"
      "\x02\x02\x21\x00"
      "\x03\x03\x82\xA8\x02"  // REJ only: never SREJ
      "\x06\x02\x04\x00"
      "\x08\x01\x04"
      "\x09\x02\x17\x70"  // T1 6000 ms
      "\x0A\x01\x0A",     // N2 10
      27);
  EXPECT_EQ(r.info, want);
  // Frames now carry at most 128 bytes.
  LinkSend(link, rec, std::string(300, 'q'), 20);
  ASSERT_EQ(rec.frames.size(), 5u);
  EXPECT_EQ(rec.frames[2].info.size(), 128u);
  EXPECT_EQ(rec.frames[4].info.size(), 44u);
}

// T1 follows the measured round trip, and counts the airtime of what we sent.
TEST(LinkTimer, RoundTripIsSmoothedAndAirtimeCounted) {
  LinkParams params;
  params.t2 = 0;
  params.air_baud = 0;
  Link link;
  Recorder rec;
  LinkInit(link, Us(), Peer(), nullptr, 0, params);
  link.can_accept = true;
  Millis now = 0;
  LinkReceive(link, rec, ParseFrame("SABM cmd P"), now);
  // Right after the link comes up, T1 is twice the starting SRT of 3 s.
  EXPECT_EQ(link.t1v, 6000);
  // Forty rounds of one byte out and its RR one second later. N(R) runs 1..7, 0, 1 and so on,
  // modulo 8, because the link came up by SABM. Each 1000 ms sample pulls the smoothed value down
  // from 3000.
  for (int i = 0; i < 40; ++i) {
    LinkSend(link, rec, "x", now);
    now += 1000;
    Frame rr = ParseFrame("RR res");
    rr.nr = static_cast<uint8_t>((i + 1) % 8);
    LinkReceive(link, rec, rr, now);
  }
  // 1 s round trips: SRT near 1 s, T1 twice that.
  EXPECT_GE(link.srt, 1000);
  EXPECT_LE(link.srt, 1100);
  EXPECT_EQ(link.t1v, 2 * link.srt);

  // With airtime: a 100-byte frame at 1200 baud is (100 + 20) * 8 / 1.2 = 800 ms on the air.
  LinkParams slow = params;
  slow.air_baud = 1200;
  // Re-initialising the same Link starts over from the starting SRT of 3000 ms. Frames already
  // recorded stay in rec and are not looked at again.
  LinkInit(link, Us(), Peer(), nullptr, 0, slow);
  link.can_accept = true;
  LinkReceive(link, rec, ParseFrame("SABM cmd P"), 0);
  LinkSend(link, rec, std::string(100, 'y'), 0);
  // The 100-byte frame sent at 0 leaves the air at 800 ms, and the 6000 ms T1 runs from there.
  EXPECT_EQ(LinkNextDeadline(link), 6000 + 800);
  // The answer after 2800 ms is a round trip of 2000 ms once the airtime is taken off.
  Frame rr = ParseFrame("RR res NR=1");
  LinkReceive(link, rec, rr, 2800);
  // The smoothing keeps seven eighths of the old value and adds one eighth of the sample: (7 *
  // 3000 + 2000) / 8 = 2875.
  EXPECT_EQ(link.srt, (7 * 3000 + 2000) / 8);
}

// Up to eight digipeaters: every frame of the link carries them, and T1
// starts longer for each.
TEST(LinkPath, FramesCarryTheDigipeatersAndT1GrowsWithThem) {
  Callsign via[2];
  Callsign::Parse("RELAY", &via[0]);
  Callsign::Parse("WIDE-2", &via[1]);
  LinkParams params;
  Link link;
  Recorder rec;
  // Default params here, with two digipeaters in the path.
  LinkInit(link, Us(), Peer(), via, 2, params);
  EXPECT_EQ(link.t1v, 30000);  // 2 * 3 s * 5, at the bound
  // The connect request puts out a single SABM(E). Its path must match the one given to LinkInit,
  // in order, with no hop yet marked as repeated.
  LinkConnect(link, rec, 0);
  ASSERT_EQ(rec.frames.size(), 1u);
  const Frame& f = rec.frames[0];
  EXPECT_EQ(f.ndigis, 2);
  EXPECT_EQ(f.digis[0], via[0]);
  EXPECT_EQ(f.digis[1], via[1]);
  EXPECT_FALSE(f.repeated[0]);
  EXPECT_FALSE(f.repeated[1]);
}

}  // namespace
}  // namespace vorn::ax25
