// Escaping for HTML and CSV, and the parts of an entry's message.
#include "web/text.h"

#include "platform/cp437.h"

namespace vorn {

namespace {

// Escapes byte by byte; every byte of a multi-byte UTF-8 character is 0x80 or above, so none of
// them matches these five characters and they pass through unchanged.
void AppendEscaped(std::string_view utf8, std::string* out) {
  for (char c : utf8) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&#39;";
        break;
      default:
        out->push_back(c);
    }
  }
}

}  // namespace

std::string Html(std::string_view pc_text) {
  std::string out;
  // The conversion comes first, so the escaping works on the UTF-8 the browser receives.
  AppendEscaped(Cp437ToUtf8(pc_text), &out);
  return out;
}

std::string HtmlUtf8(std::string_view utf8) {
  // Valid UTF-8 only: a broken sequence becomes U+FFFD, and control
  // characters are dropped.
  std::string clean;
  while (!utf8.empty()) {
    Utf8Step step = DecodeUtf8(utf8);
    if (step.kind == Utf8Step::Char) {
      // Tab, CR and LF are below 0x20, so they are dropped along with the other control
      // characters.
      if (step.cp >= 0x20 && step.cp != 0x7F) AppendUtf8(step.cp, &clean);
      utf8.remove_prefix(step.used);
    } else {
      AppendUtf8(0xFFFD, &clean);
      // A bad byte becomes one U+FFFD and only that byte is skipped; a sequence cut off by the end
      // of the input turns all that is left into a single U+FFFD.
      utf8.remove_prefix(step.kind == Utf8Step::Incomplete ? utf8.size() : 1);
    }
  }
  std::string out;
  AppendEscaped(clean, &out);
  return out;
}

std::string UrlArg(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Only letters, digits and - _ . ~ stay as they are; any other byte becomes %XX in upper-case
  // hex, so "*" is sent as %2A and a space as %20.
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CsvCell(std::string_view pc_text) {
  std::string text = Cp437ToUtf8(pc_text);
  if (!text.empty()) {
    const char first = text.front();
    // The apostrophe goes in before the quoting test, so "-1,5" becomes "'-1,5" and is then quoted
    // as a whole.
    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r')
      text.insert(text.begin(), '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // An inner quote is doubled: a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

MessageParts SplitMessage(std::string_view message) {
  if (message.size() >= 2 && message.front() == '<') {
    // close is the call's length plus one, so 2..12 lets through calls of 1 to 11 characters that
    // hold no space and no '<'.
    const std::size_t close = message.find('>');
    // A call with an SSID is at most nine characters.
    if (close != std::string_view::npos && close >= 2 && close <= 12 &&
        message.substr(1, close - 1).find_first_of(" <") == std::string_view::npos) {
      // Example: "<Q1ABC-0> hi" has close 9, call "Q1ABC-0" and text "hi"; only one space after
      // '>' is dropped. Both parts are views into message, which must outlive them.
      std::string_view rest = message.substr(close + 1);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      return {message.substr(1, close - 1), rest};
    }
  }
  // Without the prefix, and for an empty message, the call is empty and the text is the whole
  // message.
  return {{}, message};
}

}  // namespace vorn
