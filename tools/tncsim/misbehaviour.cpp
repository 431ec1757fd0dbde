/*
 * Implements the firmware filter hooks: each hook checks its countdown switches and, when one is
 * set, uses up one unit, logs through Log, and drops or rewrites the byte or answer. Answer tries
 * mute, silent, raw answers and garbage in turn, and the first that applies returns. Only bad code
 * and wrong channel can both apply.
 */
#include "misbehaviour.h"

#include <algorithm>

namespace tncsim {

bool Misbehaviour::TakeByte() {
  // Returning true keeps the byte; false loses it.
  if (drop_in <= 0) return true;
  --drop_in;
  Log("dropped a byte from the host");
  return false;
}

bool Misbehaviour::Refuse(int channel, std::string* answer) {
  // False lets the frame through to be answered normally.
  if (busy <= 0) return false;
  --busy;
  Log("answered TNC BUSY on channel " + std::to_string(channel));
  *answer = vorn::EncodeResponse(static_cast<uint8_t>(channel), vorn::RcError, "TNC BUSY");
  return true;
}

void Misbehaviour::Answer(int channel, std::string* answer) {
  if (mute) {
    answer->clear();
    return;
  }
  if (silent > 0) {
    --silent;
    Log("left a frame unanswered");
    answer->clear();
    return;
  }
  if (!raw_answers.empty()) {
    *answer = std::move(raw_answers.front());
    raw_answers.pop_front();
    return;
  }
  if (garbage > 0) {
    std::string junk;
    for (int i = 0; i < garbage; ++i) {
      // The seed carries across calls, so successive garbage answers differ.
      seed_ = seed_ * 1103515245u + 12345u;
      junk.push_back(static_cast<char>((seed_ >> 16) & 0xFF));
    }
    garbage = 0;
    Log("answered with garbage");
    *answer = junk;
    return;
  }
  // A bad code replaces the answer, and wrong channel may still rewrite its first byte, so both
  // can affect one frame.
  if (bad_code >= 0) {
    *answer = vorn::EncodeResponse(static_cast<uint8_t>(channel), static_cast<uint8_t>(bad_code), "?");
    Log("answered with code " + std::to_string(bad_code));
    bad_code = -1;
  }
  if (wrong_channel > 0) {
    --wrong_channel;
    (*answer)[0] = static_cast<char>(channel + 1);
    Log("answered on channel " + std::to_string((channel + 1) & 0xFF) + " instead of " +
        std::to_string(channel));
  }
}

void Misbehaviour::Out(std::string* bytes) {
  if (drop_out <= 0 || bytes->empty()) return;
  // With drop_out at 5 and 3 bytes going out, all 3 are erased now and 2 stay counted for the next
  // call.
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(drop_out), bytes->size());
  drop_out -= static_cast<int>(n);
  Log("dropped " + std::to_string(n) + " byte(s) to the host");
  bytes->erase(0, n);
}

}  // namespace tncsim
