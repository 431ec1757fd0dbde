// The KISS side: the radio side of an in-process TNC whose stations are
// behind a KISS TNC (a TNC that only turns frames into tones).  The server
// runs the AX.25 link layer itself (ax25::Station); the stations' links
// hand the TNC's firmware its stations and their lines, which greets them
// and gives their lines to the polling loop like any TNC.
//
//   ATTACH name TYPE=KISS PORT=n BAUD=n CALL=call [options]      (serial)
//   ATTACH name TYPE=KISS HOST=host:port CALL=call [options]     (TCP)
//   options: RADIO=n (the TNC's port, 0-15)  PACLEN=n (1-256, bytes per
//   I frame)  MAXFRAME=n (1-7, frames unacknowledged; 2.2 links take twice
//   as many)  TXDELAY=n PERSIST=n SLOTTIME=n TXTAIL=n FULLDUPLEX=n (0-255,
//   sent to the TNC whenever the pipe opens; absent ones are not sent)
//   MONITORON (other stations' frames are logged as heard)  USERS=n
//
// THE PIPE
//   Idle -> Opening -> Ready.  Every failure (no TNC, a TNC that closes, no
//   connection within kKissOpenUs, more output than it takes) hangs up
//   every station of the interface (StationGone), forgets the links, and
//   opens again after the back-off: 1 s, doubled after each failure up to
//   30 s, back to 1 s once open.  Nothing waits: the back-off is a due time.
//
// FRAMES FROM THE AIR (data frames on RADIO; other KISS frames are ignored)
//   - a SABM or SABME to CALL (directly, or through digipeaters, all of
//     which have repeated it) takes a free channel: UA on the reversed
//     path, and the firmware greets the station; with no channel free: DM;
//   - I frames: the bytes, cut into lines at CR, go to the firmware;
//   - a link that ends (DISC, DM, N2 tries) is the station gone;
//   - frames for other calls are not answered (logged with MONITORON);
//   - a KISS frame longer than the limit or a broken frame is dropped and
//     logged; the link layer bounds everything else.
//
// TEXT TO THE STATION
//   The server's text (ToStation) is held per station and given to the
//   link while less than a window (k frames of PACLEN bytes) is queued
//   there and unacknowledged, so Backlog holds a long reply in the server
//   until the link's window has room.  Held text is bounded (kKissMaxHeld,
//   the excess dropped with a log line).  DropStation: the held text goes
//   out, then the link ends once the station has acknowledged all of it;
//   kKissCloseUs bounds the wait.
//
// The beacon (Unproto) is a UI frame from CALL to CQ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "ax25/kiss.h"
#include "ax25/station.h"
#include "links/byte_pipe.h"
#include "links/inproc.h"
#include "links/side_text.h"

namespace vorn {

inline constexpr int64_t kKissFirstBackoffUs = 1'000'000;
inline constexpr int64_t kKissMaxBackoffUs = 30'000'000;
inline constexpr int64_t kKissOpenUs = 10'000'000;
inline constexpr int64_t kKissCloseUs = 120'000'000;
inline constexpr std::size_t kKissMaxHeld = 256 * 1024;
inline constexpr std::size_t kKissMaxLine = 255;
inline constexpr const char* kKissBeaconTo = "CQ";

// An ATTACH line of TYPE=KISS.
struct KissSettings {
  std::string name;  // the interface's name, for the log
  bool tcp = true;   // HOST= given; else a serial port
  std::string host = "127.0.0.1";
  int tcp_port = 8001;
  int serial_port = 0;  // PORT= (from 1)
  int baud = 0;
  std::string call;
  int radio = 0;
  int paclen = 128;
  int maxframe = 4;
  int users = 10;
  bool monitor = false;
  // KISS parameters for the TNC; -1: not sent.
  int txdelay = -1, persist = -1, slottime = -1, txtail = -1, fullduplex = -1;
};

// Reads the parameters of an upper-cased ATTACH line of TYPE=KISS (the
// keyword and the name removed).  False with *error, a line for the
// console, when the line is refused: CALL missing or not a call sign,
// neither HOST= nor PORT= and BAUD=, or a value out of its range.
bool ParseKissAttach(std::string_view params, KissSettings* settings, std::string* error);

class KissSide : public RadioSide, private ax25::StationHost {
 public:
  using LogSink = std::function<void(std::string_view line)>;

  // Becomes the radio side of `tnc` (SetRadio) until destroyed; the pipe
  // is made from the settings unless one is given (tests).
  KissSide(InprocTnc& tnc, KissSettings settings, LogSink log = {}, std::unique_ptr<BytePipe> pipe = {});
  ~KissSide() override;
  KissSide(const KissSide&) = delete;
  KissSide& operator=(const KissSide&) = delete;

  bool Start(std::string* error) override;
  void Service() override;
  int64_t NextDueUs() const override;
  void Stop() override;
  void ToStation(int channel, std::string_view data) override;
  void DropStation(int channel) override;
  void Unproto(std::string_view text) override;
  std::size_t Backlog(int channel) const override;
  void Log(std::string_view line) override;

  enum class Phase { Stopped, Idle, Opening, Ready };
  Phase phase() const { return phase_; }
  bool ready() const { return phase_ == Phase::Ready; }
  const KissSettings& settings() const { return settings_; }
  // The link layer while the pipe is open (nullptr otherwise).
  const ax25::Station* station() const { return station_.get(); }
  // Stations the side holds (with a channel, or being ended).
  std::size_t links() const { return recs_.size(); }
  const ax25::KissDeframer& deframer() const { return deframer_; }

 private:
  struct Rec : HeldStation {
    Rec() : HeldStation(kKissMaxLine) {}
    int id = 0;
    bool release_asked = false;
  };

  // StationHost
  void Transmit(std::string_view frame) override;
  bool Accept(const ax25::Callsign& remote, const ax25::Callsign& local) override;
  void LinkUp(int id, const ax25::Callsign& remote, const ax25::Callsign& local) override;
  void LinkData(int id, std::string_view bytes) override;
  void LinkDown(int id, ax25::DownReason reason) override;
  void Heard(const ax25::Frame& frame) override;

  void Say(std::string_view text);
  void TryOpen(int64_t now);
  void Opened(int64_t now);
  void Fail(const std::string& reason);
  void Flush();
  void Pump(Rec& r, int64_t now);
  std::size_t Window(const Rec& r) const;
  Rec* ById(int id);
  Rec* ByChannel(int channel);
  const Rec* ByChannel(int channel) const;

  InprocTnc& tnc_;
  KissSettings settings_;
  LogSink log_;
  std::unique_ptr<BytePipe> pipe_;
  Phase phase_ = Phase::Stopped;
  int64_t next_try_us_ = -1;
  int64_t deadline_us_ = -1;
  int64_t backoff_us_ = kKissFirstBackoffUs;

  std::unique_ptr<ax25::Station> station_;
  ax25::KissDeframer deframer_;
  long told_too_long_ = 0, told_aborted_ = 0;
  std::string out_;  // KISS bytes for the pipe
  std::string pipe_error_;
  std::list<Rec> recs_;
  Rec* connecting_ = nullptr;  // the station being handed to the firmware
};

}  // namespace vorn
