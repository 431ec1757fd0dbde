// The firmware of an emulated TNC in DED host mode.
//
// Pure code: bytes from the host go in through FromHost, and everything the
// TNC does comes out through the FirmwareHost callbacks (bytes for the host,
// text for a connected station, a station to be dropped, log lines).  The
// transport that carries the host's bytes (a pseudo-terminal for a TNC on a
// serial port, a socket for the virtual host mode of a packet switch or an
// adapter driver, the fakes of the server's tests) and the stations'
// sockets live outside.
//
// HOST MODE FRAMES
//   request:  channel, kind (0 information, 1 command), length - 1, data
//   response: channel, code; code 0 nothing more; codes 1-5 a text ended by
//             NUL; codes 6, 7 length - 1 and that many bytes
//
// COMMANDS ANSWERED
//   G       the next item waiting on the channel (link status 3, user data 7,
//           monitor header 5 then its data 6), or code 0
//   L       channel 0: "status monitor"; a user channel: six numbers
//           "status received to-send unacked tries state", state 4 while a
//           station is connected, else 0
//   C       code 1: the connected station's call sign, or
//           "CHANNEL NOT CONNECTED"
//   D       disconnects the station: code 0, and "(n) DISCONNECTED fm CALL"
//           waits; code 2 "CHANNEL NOT CONNECTED" on a free channel
//   C CALL  code 0 on a free channel (no link is made), code 2 "CHANNEL
//           ALREADY CONNECTED" on a busy one
//   I       code 1: the TNC's call sign ("I CALL" sets it)
//   @B      code 1: free buffers
//   Y       code 1: connectable channels; "Yn" sets them, code 2
//           "INVALID VALUE" above the channel count
//   U       code 1: "mode text"; "U1 text" sets the text sent to every
//           station that connects
//   JHOST0  back to terminal mode
//   other   code 0 for a command starting with a letter or "@", else code 2
//           "INVALID COMMAND"
// Information on channel 0 is an unproto frame (code 0); on a connected
// channel it goes to the station (code 0); on a channel the host has just
// disconnected it is taken and lost (code 0); on a free channel, or one
// whose station has hung up, code 2 "CHANNEL NOT CONNECTED".  A frame for a
// channel above the channel count gets code 2 "INVALID CHANNEL NUMBER".
// A channel whose disconnect the host has not fetched yet is not given to
// a new station.
//
// TERMINAL MODE (after power-up or a reset): bytes are collected up to CR;
// a line with ESC followed by JHOST1 enters host mode.  Every CR is answered
// with CR LF.  Single 01h bytes sent in host mode eventually complete a
// frame (channel 1, command, two data bytes) that is answered with an error
// text: the resynchronisation a host relies on.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace tncsim {

class FirmwareHost {
 public:
  virtual ~FirmwareHost() = default;
  virtual void ToHost(std::string_view bytes) = 0;
  virtual void ToStation(int channel, std::string_view data) = 0;
  // The host disconnected the station: send what it still has, then hang up.
  virtual void DropStation(int channel) = 0;
  virtual void Log(std::string_view line) = 0;
  // Every frame from the host, before it is answered.
  virtual void Received(int /*channel*/, int /*kind*/, std::string_view /*data*/) {}
};

class Firmware {
 public:
  Firmware(FirmwareHost& host, int channels, std::string callsign);

  void FromHost(uint8_t byte);

  // Stations.  Connect gives the channel, or -1 when none is free.
  int Connect(const std::string& call);
  // A station on this very channel; its link status waits when `announce`.
  void ConnectOn(int channel, const std::string& call, bool announce = true);
  void StationData(int channel, std::string_view data);
  void StationGone(int channel);
  // Any item for G, as it is (no packet split, no limit).
  void Queue(int channel, uint8_t code, std::string_view text);
  bool Connected(int channel) const { return !CallOf(channel).empty(); }
  std::size_t Pending(int channel) const;
  // A monitored frame: header (code 5) then its data (code 6) on channel 0.
  void Monitor(const std::string& header, const std::string& data);
  // Power off and on: terminal mode, every link and queue gone.
  void PowerCycle();
  // A new host link (a socket connection): the frame or line being received
  // from the old one is forgotten; links, queues and the mode stay.
  void NewHostLink();

  // Misbehaviour, each for the next frames or bytes.
  int drop_out = 0;       // bytes to the host that are lost
  int drop_in = 0;        // bytes from the host that are lost
  int wrong_channel = 0;  // answers that carry another channel
  int busy = 0;           // frames refused with "TNC BUSY"
  int silent = 0;         // frames taken but not answered
  bool mute = false;      // nothing is answered until cleared
  int garbage = 0;        // the next answer is this many random bytes
  int bad_code = -1;      // the next answer carries this code
  // Each replaces the next answer with these bytes (after `silent`).
  std::deque<std::string> raw_answers;

  // State.
  bool host_mode = false;
  int channels;
  int users;
  std::string callsign;
  std::string free_buffers = "1024";
  int u_mode = 0;
  std::string u_text;

  long frames = 0;
  long polls = 0;
  std::string Status() const;
  std::string CallOf(int channel) const;

  static std::string Answer(int channel, uint8_t code, std::string_view text = {});

 private:
  struct Item {
    uint8_t code;
    std::string text;
  };
  struct Chan {
    std::string call;
    bool closing = false;      // link gone, its status message not yet fetched
    bool host_closed = false;  // ... because the host disconnected it
    std::deque<Item> items;
  };

  void Frame(int channel, int kind, const std::string& data);
  std::string Command(int channel, const std::string& data);
  void Emit(std::string bytes);
  void Terminal(uint8_t byte);

  FirmwareHost& host_;
  std::map<int, Chan> chans_;
  int stage_ = 0;
  int channel_ = 0;
  int kind_ = 0;
  int need_ = 0;
  std::string data_;
  std::string line_;
  uint32_t seed_ = 12345;
};

}  // namespace tncsim
