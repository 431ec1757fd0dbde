// A station of the tests: a radio user (or any AX.25 peer) as an AGW
// client of a soundcard modem of the radio lab, with one call sign and at
// most one link at a time.  It speaks through the program's own AGW frame
// codec and keeps every frame both ways with its time, for failure
// messages.
//
// Every wait has a bound in real time.  A wait may run `meanwhile` between
// its reads (then it reads without waiting): a test that serves an
// in-process AGW client in the same thread passes one pass of its loop.
//
//   AgwStation user(lab.agw_port(1), "N0BBB");
//   ASSERT_TRUE(user.Open()) << user.Transcript();
//   ASSERT_TRUE(user.Connect("Q0SRV", 15000));
//   user.SendLine("/1,SMITH");
//   EXPECT_TRUE(user.WaitFor("found", 15000)) << user.Transcript();
//   EXPECT_TRUE(user.Disconnect(15000));
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "links/agw_frame.h"

namespace vorn::radio {

class AgwStation {
 public:
  using Meanwhile = std::function<void()>;

  AgwStation(int agw_port, std::string call, std::string name = "station");
  ~AgwStation();
  AgwStation(const AgwStation&) = delete;
  AgwStation& operator=(const AgwStation&) = delete;

  // Connects to the modem, asks its version and ports, registers the call.
  bool Open(int ms = 10000);
  // A link to `to` over the air; true once the modem reports it up.
  bool Connect(const std::string& to, int ms, const Meanwhile& meanwhile = {});
  // Sends the connect and returns at once (see connected()).
  void StartConnect(const std::string& to);
  // Waits for a station to connect to this one: its call, or "" after `ms`.
  std::string WaitConnect(int ms, const Meanwhile& meanwhile = {});
  // Text to the peer of the link, in frames of at most 256 bytes.
  void Send(const std::string& text);
  void SendLine(const std::string& line) { Send(line + "\r"); }
  // Waits until the text received holds `text` after the cursor, and moves
  // the cursor past it.
  bool WaitFor(const std::string& text, int ms, const Meanwhile& meanwhile = {});
  // Ends the link and waits until the modem reports it down.
  bool Disconnect(int ms, const Meanwhile& meanwhile = {});
  // Waits until the link is down (the peer ended it, or it failed).
  bool WaitDisconnected(int ms, const Meanwhile& meanwhile = {});
  // Frames the modem still holds for the link ('Y'); -1 without an answer.
  long Queued(int ms);
  // Waits until `done` holds, reading what comes.
  bool Await(const std::function<bool()>& done, int ms, const Meanwhile& meanwhile = {});
  // Reads what the modem sent, waiting up to `ms` for the first bytes.
  void Pump(int ms);

  bool connected() const { return connected_; }
  const std::string& peer() const { return peer_; }
  const std::string& call() const { return call_; }
  // Every byte the peer sent, and what is after the cursor.
  const std::string& received() const { return received_; }
  std::string Unread() const { return received_.substr(cursor_); }
  // Frames both ways with their times in seconds since the station opened.
  std::string Transcript() const;
  // Seconds since the station opened.
  double Seconds() const;

 private:
  void Write(const AgwFrame& f);
  void Got(const AgwFrame& f);
  void Note(const char* dir, const AgwFrame& f);

  int port_;
  std::string call_;
  std::string name_;
  int fd_ = -1;
  bool closed_ = false;
  AgwDecoder decoder_;
  std::vector<AgwFrame> frames_;  // from the modem, not yet looked at by a wait
  std::string transcript_;
  int64_t t0_ms_;
  bool connected_ = false;
  int links_down_ = 0;
  std::string peer_;
  std::string received_;
  std::size_t cursor_ = 0;
};

}  // namespace vorn::radio
