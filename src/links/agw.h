// The AGW client: the radio side of an in-process TNC whose stations are
// behind a soundcard modem (or a node) that offers the AGW protocol on TCP.
// The modem does the AX.25 link layer; this side sees connects, data and
// disconnects, and hands them to the TNC's firmware, which greets the
// station and gives its lines to the polling loop like any TNC.
//
//   ATTACH name TYPE=AGW HOST=host:port CALL=call [RADIO=n] [PACLEN=n]
//          [USERS=n] [DELETEON|DELETEOFF] [MONITORON]
//
// THE MODEM CONNECTION
//   Idle -> Connecting (TCP) -> Greeting ('R' and 'G' sent, both answers
//   awaited) -> Registering ('X' with CALL) -> Ready.  The radio port RADIO
//   must be in the port list.  A refused 'X' (the call is registered by
//   another program) is logged and asked again after the back-off, on the
//   same connection.  Every failure (no modem, a modem that closes, no
//   answer within kAgwAnswerUs, garbage, an unknown radio port) closes the
//   connection, hangs up every station of the interface as a link failure
//   does (StationGone), and connects again after the back-off: 1 s, doubled
//   after each failure up to 30 s, back to 1 s once registered.  Nothing
//   waits: the back-off is a due time (NextDueUs).
//
// STATIONS (Ready)
//   'C' to CALL   the station takes the next free channel and the firmware
//                 greets it; with no channel free it gets kAgwBusyText and
//                 its link is ended (at once, without the text, while
//                 kAgwMaxClosing links are being ended already).
//   'D'           its bytes are cut into lines at CR (an LF after CR is
//                 dropped, an LF alone ends a line too) and each line goes
//                 to the firmware, whatever way the lines were cut into
//                 frames; a line without an end is handed on at 255 bytes.
//   'd'           the station has gone (StationGone).
//   The server's text (ToStation) is held per station and goes out in 'D'
//   frames of at most PACLEN bytes while fewer than kAgwWindow frames are
//   at the modem; 'Y' asks the modem how many are (queued and not yet
//   acknowledged) every kAgwQueryUs while text is held or a link is being
//   ended.  Backlog reports the held bytes, so the server makes no more of
//   a long reply meanwhile; a station's held text is bounded
//   (kAgwMaxHeld, the excess is dropped with a log line).
//   DropStation: the held text goes out first, then, once the modem
//   reports nothing queued for the link, 'd' (a modem drops what is
//   queued when asked to disconnect).  kAgwCloseUs bounds the wait.
//
// OTHER FRAMES
//   Unproto (the beacon) is an 'M' frame from CALL to CQ on the radio port;
//   without a modem it is not sent (a log line says so).
//   With MONITORON, 'm' is sent once registered and heard frames (I, U, S)
//   are shown in the log.  Frames of other kinds are ignored.
//
// THE ONE WAIT
//   The connection is a TcpPipe (byte_pipe.h): the socket's callback only
//   moves bytes, the input bounded; Service does the rest between passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "links/agw_frame.h"
#include "links/byte_pipe.h"
#include "links/inproc.h"
#include "links/side_text.h"

namespace vorn {

inline constexpr int64_t kAgwFirstBackoffUs = 1'000'000;
inline constexpr int64_t kAgwMaxBackoffUs = 30'000'000;
inline constexpr int64_t kAgwAnswerUs = 10'000'000;  // connect, R, G, X
inline constexpr int kAgwWindow = 4;                 // frames at the modem per station
inline constexpr int64_t kAgwQueryUs = 250'000;      // Y while text is held
inline constexpr int64_t kAgwQueryAnswerUs = 5'000'000;
inline constexpr int64_t kAgwCloseUs = 120'000'000;  // held text and queue of a link being ended
inline constexpr std::size_t kAgwMaxHeld = 256 * 1024;
inline constexpr std::size_t kAgwMaxClosing = 16;  // links being ended at once
inline constexpr std::size_t kAgwMaxLine = 255;
inline constexpr const char* kAgwBusyText = "All channels are busy.  Please try again later.\r";
inline constexpr const char* kAgwBeaconTo = "CQ";

// An ATTACH line of TYPE=AGW.
struct AgwSettings {
  std::string name;  // the interface's name, for the log
  std::string host = "127.0.0.1";
  int tcp_port = 8000;
  std::string call;
  int radio = 0;  // the modem's radio port, from 0 (its "Port1")
  int paclen = 128;
  int users = 10;
  bool remote_delete = false;
  bool monitor = false;
};

// Reads the parameters of an upper-cased ATTACH line of TYPE=AGW (the
// keyword and the name removed).  Parameters are found by plain text
// search.  False with *error, a line for the console, when the line is
// refused: CALL missing or not a call sign, a HOST, RADIO (0..255), PACLEN
// (1..256) or USERS (1..10) that is not right.
bool ParseAgwAttach(std::string_view params, AgwSettings* settings, std::string* error);

class AgwClient : public RadioSide {
 public:
  using LogSink = std::function<void(std::string_view line)>;

  // Becomes the radio side of `tnc` (SetRadio) until destroyed.
  AgwClient(InprocTnc& tnc, AgwSettings settings, LogSink log = {});
  ~AgwClient() override;
  AgwClient(const AgwClient&) = delete;
  AgwClient& operator=(const AgwClient&) = delete;

  bool Start(std::string* error) override;
  void Service() override;
  int64_t NextDueUs() const override;
  void Stop() override;
  void ToStation(int channel, std::string_view data) override;
  void DropStation(int channel) override;
  void Unproto(std::string_view text) override;
  std::size_t Backlog(int channel) const override;
  void Log(std::string_view line) override;

  enum class Phase { Stopped, Idle, Connecting, Greeting, Registering, Ready };
  Phase phase() const { return phase_; }
  bool registered() const { return phase_ == Phase::Ready; }
  const AgwSettings& settings() const { return settings_; }
  // Links the modem holds for us (stations, and links being ended).
  std::size_t links() const { return links_.size(); }

 private:
  struct Link : HeldStation {
    Link() : HeldStation(kAgwMaxLine) {}
    uint8_t port = 0;
    int outstanding = 0;
    int sent_since_query = 0;
    bool query_out = false;
    int64_t query_sent_us = 0;
    int64_t next_query_us = 0;
  };

  void Say(std::string_view text);
  void TryConnect(int64_t now);
  void Fail(const std::string& reason);
  void Close();
  void Send(char kind, std::string_view to = {}, std::string_view data = {}, uint8_t port_or_radio = 0xFF,
            uint8_t pid = 0);
  void Flush();
  void OnFrame(const AgwFrame& f);
  void OnConnect(const AgwFrame& f);
  void OnData(Link& link, std::string_view data);
  void OnMonitor(const AgwFrame& f);
  void ServiceLinks(int64_t now);
  bool Pump(Link& link, int64_t now);
  bool SameCall(std::string_view a, std::string_view b) const;
  Link* ByChannel(int channel);
  const Link* ByChannel(int channel) const;
  Link* ByRemote(std::string_view remote);
  std::string Where() const;

  InprocTnc& tnc_;
  AgwSettings settings_;
  LogSink log_;
  Phase phase_ = Phase::Stopped;

  TcpPipe pipe_;
  std::string output_;  // frames for the modem, written at the end of a pass
  bool stuck_ = false;  // the modem took nothing more
  AgwDecoder decoder_;

  int64_t next_try_us_ = -1;
  int64_t deadline_us_ = -1;  // an answer awaited (connect, R, G, X)
  int64_t backoff_us_ = kAgwFirstBackoffUs;
  bool x_out_ = false;
  int64_t next_x_us_ = -1;
  std::string modem_text_;  // version and port, for the registered line
  bool told_no_y_ = false;

  std::list<Link> links_;
  Link* connecting_ = nullptr;  // the link being handed to the firmware
};

}  // namespace vorn
