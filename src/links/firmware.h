// The firmware of a TNC in DED host mode: the in-process TNC of the server's
// network interfaces, and the TNC that tncsim emulates.
//
// Pure code: bytes from the host go in through FromHost, and everything the
// TNC does comes out through the FirmwareHost callbacks (bytes for the host,
// text for a connected station, a station to be dropped, log lines).  The
// transport that carries the host's bytes (a pseudo-terminal for a TNC on a
// serial port, a socket for the virtual host mode of a packet switch or an
// adapter driver, a direct call for the in-process TNC, the fakes of the
// tests) and the stations (sockets, radio links) live outside.  A
// FirmwareFilter, when set, may change what the firmware does (tncsim's
// misbehaviour switches).
//
// HOST MODE FRAMES: see hostmode.h.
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

#include "links/hostmode.h"

namespace vorn {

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

// Changes what the firmware does, for failure tests and drills.  Each hook
// runs at one point of the firmware's work; the defaults change nothing.
class FirmwareFilter {
 public:
  virtual ~FirmwareFilter() = default;
  // A byte from the host: false loses it.
  virtual bool TakeByte() { return true; }
  // A complete frame before the firmware does it: true refuses it, with
  // *answer as the answer (the frame is not done).
  virtual bool Refuse(int /*channel*/, std::string* /*answer*/) { return false; }
  // The answer to a frame that was done, before it goes: may be changed, or
  // emptied (no answer).
  virtual void Answer(int /*channel*/, std::string* /*answer*/) {}
  // Bytes on their way to the host: may be cut.
  virtual void Out(std::string* /*bytes*/) {}
};

class Firmware {
 public:
  Firmware(FirmwareHost& host, int channels, std::string callsign);

  void FromHost(uint8_t byte);

  // Stations.  Connect gives the channel, or -1 when none is free.
  int Connect(const std::string& call);
  // True when Connect would find a channel.
  bool HasFreeChannel() const;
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

  // Changes what the firmware does (none: a sound TNC).
  FirmwareFilter* filter = nullptr;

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

  static std::string Answer(int channel, uint8_t code, std::string_view text = {}) {
    return EncodeResponse(static_cast<uint8_t>(channel), code, text);
  }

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
  RequestDecoder request_;
  std::string line_;
};

}  // namespace vorn
