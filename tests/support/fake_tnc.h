// A TNC with DED host-mode firmware, for tests.
//
// The firmware is the server's own (links/firmware.h) with tncsim's
// misbehaviour switches: the same answers, stations and knobs as the
// emulator the end-to-end tests run.
// This wrapper plugs it into the responder of FakeSerial (a DED interface on
// a serial port) or of FakeStreams (a switch or adapter driver), so that a
// request frame is answered the moment its last byte arrives, and it keeps a
// record of everything the host sent: the frames, the commands of each
// channel, the information (reply text) of each channel.
//
// Stations are simulated per channel: Connect puts a link up on a given
// channel and queues its status message, Disconnect hangs it up, UserSends
// queues a line of user data, and "G" hands out what is queued one item at
// a time.  The firmware's fields (host mode, call sign, channel counts,
// busy, silent, raw answers ...) are reached under their own names.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "links/firmware.h"
#include "misbehaviour.h"
#include "platform/fake.h"

namespace vorn {

class FakeTnc : private FirmwareHost {
 public:
  explicit FakeTnc(int channels = 10);
  FakeTnc(const FakeTnc&) = delete;
  FakeTnc& operator=(const FakeTnc&) = delete;

  // Answers the frames sent on serial port `port` (from 0, as the platform
  // counts) or on the byte stream of `vector`.  Other ports and vectors go on
  // to whatever responder was there before, so several TNCs can share a fake.
  void AttachSerial(FakeSerial& serial, int port);
  void AttachStreams(FakeStreams& streams, uint8_t vector);

  // One byte from the host; the answer, if the byte completed something, is
  // appended to `out`.
  void Feed(uint8_t byte, std::string& out);

  // ---------------------------------------------------------- stations
  // A station connects: the link is up and, when `announce`, "(n) CONNECTED
  // to CALL" waits.
  void Connect(int channel, const std::string& call, bool announce = true) {
    fw_.ConnectOn(channel, call, announce);
  }
  // The station hangs up: "(n) DISCONNECTED fm CALL" waits, and text for
  // the channel is refused.
  void Disconnect(int channel) { fw_.StationGone(channel); }
  // A line of user data (code 7) waits on the channel.
  void UserSends(int channel, std::string_view data) { fw_.Queue(channel, 7, data); }
  // Any item for G.
  void Queue(int channel, uint8_t code, std::string_view text) { fw_.Queue(channel, code, text); }
  bool Connected(int channel) const { return fw_.Connected(channel); }
  std::size_t Pending(int channel) const { return fw_.Pending(channel); }

 private:
  Firmware fw_;
  tncsim::Misbehaviour bad_;

 public:
  // ------------------------------------------------------- firmware state
  bool& host_mode = fw_.host_mode;
  int& channels = fw_.channels;  // channels the firmware has; Y above it is refused
  int& users = fw_.users;        // the value of the last accepted Y
  std::string& callsign = fw_.callsign;
  std::string& free_buffers = fw_.free_buffers;
  int& u_mode = fw_.u_mode;
  std::string& u_text = fw_.u_text;

  // --------------------------------------------------------- misbehaviour
  // The next `busy` frames are answered with code 2 "TNC BUSY".
  int& busy = bad_.busy;
  // The next `silent` frames are taken in but not answered.
  int& silent = bad_.silent;
  // Each of these replaces the answer to the next frame, byte for byte.
  std::deque<std::string>& raw_answers = bad_.raw_answers;
  // Nothing at all is taken in or answered, in either mode (a TNC switched
  // off).
  bool dead = false;

  // -------------------------------------------------------------- records
  struct Frame {
    int channel;
    int kind;
    std::string data;
  };
  std::vector<Frame> frames;                         // every frame, in order
  std::map<int, std::vector<std::string>> commands;  // per channel
  std::map<int, std::vector<std::string>> packets;   // information frames
  std::map<int, std::string> info;                   // information, joined
  std::string terminal_input;                        // bytes seen in terminal mode
  // Called with every byte the host sends, before it is handled.
  std::function<void(uint8_t)> spy;
  // Frames whose command (data) is exactly `cmd`, on any channel.
  int CountCommand(std::string_view cmd) const;
  // Commands of the channel other than G.
  std::vector<std::string> CommandsBut(int channel, std::string_view skip = "G") const;

  // Builds a response frame (what a TNC sends back), for raw answers.
  static std::string Answer(int channel, uint8_t code, std::string_view text = {}) {
    return Firmware::Answer(channel, code, text);
  }

 private:
  // FirmwareHost: only the bytes for the host and the frames matter here.
  void ToHost(std::string_view bytes) override;
  void ToStation(int, std::string_view) override {}
  void DropStation(int) override {}
  void Log(std::string_view) override {}
  void Received(int channel, int kind, std::string_view data) override;

  std::string* out_ = nullptr;  // where ToHost puts the answer during Feed
};

}  // namespace vorn
