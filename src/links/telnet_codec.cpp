#include "links/telnet_codec.h"

#include "platform/cp437.h"

namespace vorn {

using namespace telnet;

namespace {

void Say(std::string* reply, uint8_t verb, uint8_t option) {
  reply->push_back(static_cast<char>(kIac));
  reply->push_back(static_cast<char>(verb));
  reply->push_back(static_cast<char>(option));
}

}  // namespace

TelnetInput::Result TelnetInput::Feed(uint8_t byte, std::string* reply) {
  if (done_) {
    done_ = false;
    line_.clear();
    dropped_ = 0;
  }
  switch (state_) {
    case State::Data:
      if (byte == kIac) {
        state_ = State::Iac;
        return Nothing;
      }
      return Data(byte);
    case State::Iac:
      state_ = State::Data;
      switch (byte) {
        case kIac:
          return Data(byte);
        case kWill:
        case kWont:
        case kDo:
        case kDont:
          verb_ = byte;
          state_ = State::Option;
          return Nothing;
        case kSb:
          state_ = State::Sub;
          return Nothing;
        case kEc:
          return Erase();
        case kEl:
          utf8_len_ = 0;
          if (line_.empty() && dropped_ == 0) return Nothing;
          line_.clear();
          dropped_ = 0;
          return Typed;
        default:
          return Nothing;
      }
    case State::Option:
      state_ = State::Data;
      Negotiate(verb_, byte, reply);
      return Nothing;
    case State::Sub:
      if (byte == kIac) state_ = State::SubIac;
      return Nothing;
    case State::SubIac:
      // IAC SE ends it; IAC IAC is a data byte inside it; anything else is
      // a broken sub-negotiation, which ends here too.
      state_ = byte == kIac ? State::Sub : State::Data;
      return Nothing;
  }
  return Nothing;
}

TelnetInput::Result TelnetInput::Data(uint8_t byte) {
  const bool after_cr = after_cr_;
  after_cr_ = false;
  if (byte >= 0x80) {
    // A byte of a UTF-8 sequence: collected until the character is whole.
    utf8_[utf8_len_++] = byte;
    for (;;) {
      Utf8Step s = DecodeUtf8(std::string_view(reinterpret_cast<const char*>(utf8_), utf8_len_));
      if (s.kind == Utf8Step::Incomplete) return Nothing;
      Result r = Nothing;
      if (s.kind == Utf8Step::Char) {
        int pc = UnicodeToCp437(s.cp);
        r = Char(pc < 0 ? '?' : static_cast<uint8_t>(pc));
      } else {
        // Not UTF-8: the first byte as it is, the rest looked at again.
        r = Char(utf8_[0]);
      }
      for (std::size_t i = s.used; i < utf8_len_; ++i) utf8_[i - s.used] = utf8_[i];
      utf8_len_ -= s.used;
      if (utf8_len_ == 0) return r;
    }
  }
  FlushUtf8();
  switch (byte) {
    case '\r':
      after_cr_ = true;
      return EndLine();
    case '\n':
    case '\0':
      // The second half of CR LF or CR NUL; a lone LF ends a line, a lone
      // NUL is nothing.
      if (after_cr) return Nothing;
      return byte == '\n' ? EndLine() : Nothing;
    case 0x08:
    case 0x7F:
      return Erase();
    case '\t':
      return Char(' ');
    default:
      if (byte < 0x20) return Nothing;
      return Char(byte);
  }
}

TelnetInput::Result TelnetInput::Char(uint8_t pc) {
  if (line_.size() < kTelnetMaxLine)
    line_.push_back(static_cast<char>(pc));
  else
    ++dropped_;
  return Typed;
}

TelnetInput::Result TelnetInput::Erase() {
  FlushUtf8();
  if (dropped_ > 0) {
    --dropped_;
    return Typed;
  }
  if (line_.empty()) return Nothing;
  line_.pop_back();
  return Typed;
}

TelnetInput::Result TelnetInput::EndLine() {
  done_ = true;
  return Line;
}

void TelnetInput::FlushUtf8() {
  // A sequence cut off by a byte below 80: its bytes as they are.
  for (std::size_t i = 0; i < utf8_len_; ++i) Char(utf8_[i]);
  utf8_len_ = 0;
}

void TelnetInput::Negotiate(uint8_t verb, uint8_t option, std::string* reply) {
  if (option == kOptEcho && (verb == kDo || verb == kDont)) {
    const bool agree = verb == kDo;
    switch (echo_) {
      case Q::No:
        // The server echoes only for a password: refused, once.
        if (agree && !refused_do_[option]) {
          refused_do_[option] = true;
          Say(reply, kWont, option);
        }
        break;
      case Q::Yes:
        if (!agree) {
          echo_ = Q::No;
          Say(reply, kWont, option);
        }
        break;
      case Q::WantYes:
        echo_ = agree ? Q::Yes : Q::No;
        break;
      case Q::WantNo:
        // The answer to our WONT (DONT), or a client that said DO to it:
        // either way the server does not echo.
        echo_ = Q::No;
        break;
    }
    return;
  }
  // Everything else is refused, once per option, and only when the peer
  // asks for it to be on (a DONT or WONT agrees with what is the case).
  if (verb == kDo && !refused_do_[option]) {
    refused_do_[option] = true;
    Say(reply, kWont, option);
  } else if (verb == kWill && !refused_will_[option]) {
    refused_will_[option] = true;
    Say(reply, kDont, option);
  }
}

void TelnetInput::HideInput(bool hide, std::string* reply) {
  if (hide) {
    if (echo_ == Q::No || echo_ == Q::WantNo) {
      echo_ = Q::WantYes;
      Say(reply, kWill, kOptEcho);
    }
  } else if (echo_ == Q::Yes || echo_ == Q::WantYes) {
    echo_ = Q::WantNo;
    Say(reply, kWont, kOptEcho);
  }
}

void TelnetOutput::Encode(std::string_view pc_text, std::string* out) {
  for (char ch : pc_text) {
    const auto c = static_cast<uint8_t>(ch);
    const bool after_cr = after_cr_;
    after_cr_ = c == '\r';
    std::size_t start = out->size();
    switch (c) {
      case '\r':
        out->append("\r\n");
        break;
      case '\n':
        if (!after_cr) out->append("\r\n");
        break;
      case '\t':
      case 0x07:
        out->push_back(static_cast<char>(c));
        break;
      case '\0':
        break;
      default:
        AppendUtf8(Cp437ToUnicode(c), out);
        break;
    }
    // UTF-8 holds no byte FF; should one ever be written, it is data.
    for (std::size_t i = start; i < out->size(); ++i)
      if (static_cast<uint8_t>((*out)[i]) == kIac) out->insert(++i, 1, static_cast<char>(kIac));
  }
}

}  // namespace vorn
