// Texts of the web view: the program's characters (the PC character set)
// made safe for HTML and for CSV, and the parts of an entry as the view
// shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

struct EntryRec;

// Program text (PC character set) as UTF-8, escaped for HTML text and
// attribute values alike: & < > " ' become entities.  Control characters
// show as their PC glyphs, as at the console.
std::string Html(std::string_view pc_text);
// UTF-8 text (what a browser sent) escaped the same way; bytes that are
// not UTF-8 are replaced.
std::string HtmlUtf8(std::string_view utf8);
// A query argument's value, percent-encoded (UTF-8 bytes as they are).
std::string UrlArg(std::string_view utf8);

// One CSV cell (RFC 4180) of program text: UTF-8, in double quotes when it
// holds a quote, a comma or a line end (quotes doubled).  A cell that
// begins with = + - @ (or a tab or CR) gets a leading apostrophe so that a
// spreadsheet takes it as text, not as a formula.
std::string CsvCell(std::string_view pc_text);

// The message of an entry split into the call that entered it ("<Q1ABC-0>
// " in front, as entry input puts it) and the text after it.  A message
// without that prefix has no call.
struct MessageParts {
  std::string_view call;
  std::string_view text;
};
MessageParts SplitMessage(std::string_view message);

}  // namespace vorn
