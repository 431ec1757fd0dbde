// A TNC with DED host-mode firmware, for tests.
//
// It plugs into the responder of FakeSerial (a DED interface on a serial
// port) or of FakeStreams (a switch or adapter driver) and answers every
// request frame the moment its last byte arrives, so a transaction over the
// fakes completes without waiting.  Stations are simulated per channel:
// Connect puts a link up and queues its status message, UserSends queues a
// line of user data, and "G" hands out what is queued one item at a time.
// Everything the host sends is recorded: the frames, the commands of each
// channel, the information (reply text) of each channel.
//
// Answers:
//   G            the next queued item, or code 0
//   L            channel 0: "a b"; user channel: six numbers, the last the
//                link state (4 connected, 0 no link)
//   C            code 1, the connected call sign, or "CHANNEL NOT CONNECTED"
//   D            disconnects the station (its status message is queued);
//                code 2 "CHANNEL NOT CONNECTED" on a free channel
//   I            code 1, the TNC's call sign; "I call" sets it
//   @B           code 1, the free buffer count
//   Y            code 1, the channel count; "Yn" above `channels` is refused
//                with code 2
//   U            code 1, "mode text"; "U1 text" sets them
//   JHOST0       back to terminal mode
//   other        code 0 for a command that starts with a letter or "@",
//                code 2 "INVALID COMMAND" otherwise
//   information  channel 0: unproto, code 0; a connected channel: code 0;
//                a free channel: code 2 "CHANNEL NOT CONNECTED"
// In terminal mode (host_mode false) bytes are collected until CR, and a line
// holding ESC "JHOST1" switches to host mode.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake.h"

namespace vorn {

class FakeTnc {
 public:
  explicit FakeTnc(int channels = 10);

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
  void Connect(int channel, const std::string& call, bool announce = true);
  // The station disconnects: "(n) DISCONNECTED fm CALL" waits.
  void Disconnect(int channel);
  // A line of user data (code 7) waits on the channel.
  void UserSends(int channel, std::string_view data);
  // Any item for G.
  void Queue(int channel, uint8_t code, std::string_view text);
  bool Connected(int channel) const;
  std::size_t Pending(int channel) const;

  // ------------------------------------------------------- firmware state
  bool host_mode = true;
  int channels;        // channels the firmware has; Y above it is refused
  int users;           // the value of the last accepted Y
  std::string callsign = "VORN-1";
  std::string free_buffers = "1024";
  int u_mode = 0;
  std::string u_text;

  // --------------------------------------------------------- misbehaviour
  // The next `busy` frames are answered with code 2 "TNC BUSY".
  int busy = 0;
  // The next `silent` frames are taken in but not answered.
  int silent = 0;
  // Nothing at all is answered, in either mode (a TNC switched off).
  bool dead = false;
  // Each of these replaces the answer to the next frame, byte for byte.
  std::deque<std::string> raw_answers;

  // -------------------------------------------------------------- records
  struct Frame {
    int channel;
    int kind;
    std::string data;
  };
  std::vector<Frame> frames;                             // every frame, in order
  std::map<int, std::vector<std::string>> commands;      // per channel
  std::map<int, std::vector<std::string>> packets;       // information frames
  std::map<int, std::string> info;                       // information, joined
  std::string terminal_input;                            // bytes seen in terminal mode
  // Called with every byte the host sends, before it is handled.
  std::function<void(uint8_t)> spy;
  // Frames whose command (data) is exactly `cmd`, on any channel.
  int CountCommand(std::string_view cmd) const;
  // Commands of the channel other than G.
  std::vector<std::string> CommandsBut(int channel, std::string_view skip = "G") const;

  // Builds a response frame (what a TNC sends back), for raw answers.
  static std::string Answer(int channel, uint8_t code, std::string_view text = {});

 private:
  struct Item {
    uint8_t code;
    std::string text;
  };
  struct Chan {
    std::string call;       // connected station, empty when free
    bool closing = false;   // disconnected by the host, status not yet fetched
    std::deque<Item> items;
  };
  void HandleFrame(const Frame& f, std::string& out);
  std::string Command(int channel, const std::string& cmd);
  Chan& At(int channel) { return chans_[channel]; }

  std::map<int, Chan> chans_;
  // Frame being received.
  int stage_ = 0;
  Frame cur_{};
  int need_ = 0;
  std::string line_;  // terminal mode
};

}  // namespace vorn
