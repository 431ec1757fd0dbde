// The journal file: remarks for every start, backup and import, and the
// entry lines collected by the data-entry path, written in batches.
//
// The file is opened and closed for every batch or remark.  When it cannot
// be written the server keeps running: the sysop gets a log line, and the
// entry lines that did not reach the file stay collected (up to 25) for the
// next write.
#include "entries/journal.h"

#include <vector>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/line_file.h"
#include "core/log.h"
#include "platform/platform.h"

namespace vorn {

RangeArray<Text, 1, 25> JournalLines;

namespace {

constexpr int kMaxLines = 25;

// The last write failed; the failure was reported once.
bool g_failing = false;
// A failed write left part of a line at the end of the file; the next write
// starts with a line end so that the piece stands alone.
bool g_torn = false;

void Say(std::string_view text) { Plat().screen->WriteLn(text); }

void ReportFailure(int code) {
  if (g_failing) return;
  g_failing = true;
  LogLine("\aError: journal file " + JournalName + " cannot be written: " + IoErrorText(code));
}

void ReportRecovery() {
  if (!g_failing) return;
  g_failing = false;
  LogLine("Journal file " + JournalName + " written again.");
}

// Appends the lines; 0, or the error code with *complete set to the number
// of lines that reached the file whole.
int AppendLines(const std::vector<std::string_view>& lines, std::size_t* complete) {
  *complete = 0;
  LineWriter w;
  int code = w.Append(JournalName);
  if (code != 0) return code;
  bool torn_before = g_torn;
  if (torn_before) w.WriteLine("");
  for (std::string_view l : lines) w.WriteLine(l);
  code = w.Close();
  if (code == 0) {
    g_torn = false;
    *complete = lines.size();
    return 0;
  }
  int64_t left = w.Written() - (torn_before ? 2 : 0);
  if (left < 0) return code;  // still inside the old piece: nothing new reached the file
  g_torn = false;
  for (std::string_view l : lines) {
    int64_t len = static_cast<int64_t>(l.size()) + 2;
    if (left < len) {
      g_torn = left > 0;
      break;
    }
    left -= len;
    ++*complete;
  }
  return code;
}

// Waits until the sysop ends a line with Enter; what was typed is not used.
void WaitForEnter() {
  Keyboard& kb = *Plat().keyboard;
  while (!Plat().process->StopRequested()) {
    char c = kb.ReadKey();
    if (c == CR) break;
    if (c == 0 && kb.KeyPressed()) kb.ReadKey();  // the scan code of an extended key
  }
  Plat().screen->WriteLn();
}

}  // namespace

void StartJournal() {
  JournalName = JournalPath + JournalName;
  Say("");
  Say("Journal file name is " + JournalName);
  if (StartupPrompt) {
    Say("");
    Say("Make sure jrn path " + JournalPath + " is ready and press ENTER.");
    WaitForEnter();
  }
  LineWriter w;
  int code;
  const char* remark;
  if (FileExists(JournalName)) {
    Say("Previous journal file found - appending to it");
    code = w.Append(JournalName);
    remark = " VORN/Data restarted at ";
  } else {
    Say("No journal file found - making a new one");
    code = w.Create(JournalName);
    remark = " VORN/Data started at ";
  }
  if (code == 0) {
    w.WriteLine(CommentChar + std::string(remark) + TimeHHMM() + " on " + DayText());
    code = w.Close();
  }
  g_torn = false;
  g_failing = false;
  if (code != 0) Say("\aError: journal file " + JournalName + " cannot be written: " + IoErrorText(code));
}

void CollectJournal(std::string_view line) {
  if (JournalCount > kMaxLines) {
    // Only while the file cannot be written: every place is taken by a line
    // that still waits for it.
    JournalCount = kMaxLines;
    LogLine("\aJournal full - entry not journaled: " + std::string(line));
    return;
  }
  if (JournalCount >= 1) JournalLines[JournalCount] = line;
}

void DTJ() {
  if (JournalCount > kMaxLines) {
    LogLine("More than 25 journal entries collected - reduce journal interval");
    JournalInterval = kMaxLines;
    JournalCount = kMaxLines;
  }
  if (Importing) LogLine("\aError: DTJ called in Import!");
  if (JournalCount <= 0) return;
  std::vector<std::string_view> lines;
  for (int i = 1; i <= JournalCount; ++i) lines.push_back(JournalLines[i].view());
  std::size_t complete = 0;
  int code = AppendLines(lines, &complete);
  if (code == 0) {
    JournalCount = 0;
    ReportRecovery();
    return;
  }
  // Keep what did not reach the file, in order, for the next write.
  int kept = 0;
  for (int i = static_cast<int>(complete) + 1; i <= JournalCount; ++i) {
    Text moved = JournalLines[i];
    JournalLines[++kept] = moved;
  }
  JournalCount = static_cast<int16_t>(kept);
  ReportFailure(code);
}

void AppendJournalLine(std::string_view line) {
  std::size_t complete = 0;
  int code = AppendLines({line}, &complete);
  if (code == 0)
    ReportRecovery();
  else
    ReportFailure(code);
}

}  // namespace vorn
