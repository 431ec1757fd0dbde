// The in-process TNC: the firmware of links/firmware.h living inside the
// server, for the interfaces whose stations are not behind a TNC of their
// own (telnet users, a soundcard modem's AGW port, a KISS TNC with the
// server's AX.25 link layer).
//
// The host side is a direct call: a host-mode transaction goes in as a
// request frame and comes back as the whole answer, at once, so the polling
// loop talks to it exactly as to a TNC on a serial port and every user sees
// the same greeting, link-status lines, channel rows, commands and replies.
//
// The radio side is a RadioSide: it hands the TNC its stations through the
// firmware (Connect, StationData, StationGone) and takes what the TNC sends
// them (ToStation, DropStation).  Its sockets are handles of the one wait;
// their callbacks only move bytes (see Poller in platform/platform.h), so a
// station's line waits in the firmware until the next "G" poll fetches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/text.h"
#include "links/firmware.h"

namespace vorn {

class RadioSide {
 public:
  virtual ~RadioSide() = default;
  // Starts the side (a listener, the connection to a modem); false with
  // *error when it cannot start at all (the interface is then not valid).
  // A peer that is only away for now (a modem not running yet) is no
  // failure: the side retries by itself.
  virtual bool Start(std::string* /*error*/) { return true; }
  // Runs once per polling pass, outside the wait, before the interface is
  // polled: the side's own protocol work on what its callbacks queued
  // (logins, registrations, time-outs due).  Never waits.
  virtual void Service() {}
  // The earliest time (Poller::NowUs) at which Service has work without
  // new input (a time-out, a back-off); -1 for none.  The main loop's wait
  // ends there.
  virtual int64_t NextDueUs() const { return -1; }
  // Ends every link and closes the side's handles (shutdown).
  virtual void Stop() {}
  // Text from the server for the station on `channel`, as the TNC sends it
  // (lines end in CR).
  virtual void ToStation(int channel, std::string_view data) = 0;
  // The server disconnected the station on `channel`: send what it still
  // has, then end the link.
  virtual void DropStation(int channel) = 0;
  // An unproto frame on the radio port (the beacon); nothing by default.
  virtual void Unproto(std::string_view /*text*/) {}
  // Bytes for `channel` not yet on their way (a long reply is held in the
  // server until there is room); 0 when the side does not tell.
  virtual std::size_t Backlog(int /*channel*/) const { return 0; }
  virtual void Log(std::string_view /*line*/) {}
};

class InprocTnc : private FirmwareHost {
 public:
  InprocTnc(int channels, std::string callsign);
  InprocTnc(const InprocTnc&) = delete;
  InprocTnc& operator=(const InprocTnc&) = delete;

  void SetRadio(RadioSide* radio) { radio_ = radio; }
  // One host-mode transaction: the request frame in, the answer out.  The
  // result is the response code (TncRc), or RcTimeout when the firmware
  // gave no whole answer (it is never silent; a guard only).
  int16_t Transact(uint8_t channel, uint8_t kind, std::string_view data, Text& response);
  // The firmware: its stations and state.
  Firmware& firmware() { return fw_; }
  const Firmware& firmware() const { return fw_; }

 private:
  void ToHost(std::string_view bytes) override { answer_.append(bytes); }
  void ToStation(int channel, std::string_view data) override {
    if (radio_) radio_->ToStation(channel, data);
  }
  void DropStation(int channel) override {
    if (radio_) radio_->DropStation(channel);
  }
  // The firmware's own notes (a station connected, a frame unanswered) are
  // for the emulator's operator; the radio side logs what the sysop needs.
  void Log(std::string_view) override {}

  Firmware fw_;
  RadioSide* radio_ = nullptr;
  std::string answer_;
};

}  // namespace vorn
