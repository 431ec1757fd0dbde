// The command interpreter.  Every line, from a user channel, the console or
// an import file, is normalised in a fixed order of steps and then handed to
// the first row of the command table whose test takes it.  Reads and writes
// CurIntf, CurChan (restored), ShownIntf, SelChan, LogAll, RemoteDelete of
// the shown interface, Labels and Widths.
#include "commands/interpreter.h"

#include "commands/file_clock.h"
#include "commands/reply.h"
#include "commands/users.h"
#include "console/screen.h"
#include "core/config.h"
#include "core/helpers.h"
#include "entries/database.h"
#include "entries/entry_input.h"
#include "entries/listing.h"
#include "entries/search.h"
#include "entries/transfer.h"
#include "links/tnc.h"

namespace vorn {

namespace {

constexpr std::size_t LineLimit = 255;

std::string ChannelLabel() { return std::string(1, CurRec().Letter) + NumStr(CurChan); }

// The access mode of the channel being served; the console always has full
// access.
AccessMode ChannelMode() {
  if (CurChan == -1 || !IntfTable.InRange(CurIntf) || !ChanArray<AccessMode>::InRange(CurChan))
    return ModeFull;
  return IntfTable[CurIntf].ChanMode[CurChan];
}

// No control character of a line is stored or relayed: not in an entry,
// an update, a TELL, a label.  At the console a leading ESC stays, as it
// starts a TNC command.
void DropControlChars(std::string& line) {
  const bool tnc_command = CurChan == -1 && !line.empty() && line[0] == ESC;
  DropControls(line);
  TrimRight(line);
  TrimLeft(line);
  if (tnc_command) line.insert(0, 1, ESC);
}

// The interface shown at the console, or nullptr when none is.
IntfRec* ShownRec() {
  if (ShownIntf < 1 || ShownIntf > 4) return nullptr;
  return &IntfTable[ShownIntf];
}

// --------------------------------------------------------------- the rows

// The line being handled, upper-cased, and the same line in its own case
// (LABELS and WIDTHS take their lists from it).
struct LineState {
  std::string line;
  std::string original;
};

enum class Who : uint8_t { All, Console, Users };

struct CommandRow {
  Who who;
  bool (*test)(std::string_view line, AccessMode mode);
  void (*action)(LineState& s);
};

void Dispatch(LineState& s, int first);

// A line that starts like a search but has no field digit goes on, without
// its first character, from the row after the search row.
constexpr int kFirstRowAfterSearch = 15;

bool HasLetterOrDigit(std::string_view line) {
  for (char c : line)
    if (IsLetter(c) || IsDigit(c)) return true;
  return false;
}

void Help(LineState&) {
  LogLine(ChannelCall() + " issued HELP command.");
  Reply("Syntax for input: field1,field2,field3,field4,message");
  Reply("  Each field up to 20 chars, message can be 80 chars");
  Reply("  Only valid separator is comma, all fields can be defaulted");
  Reply("  Search request: /n,keyword  where n is field no.");
  Reply("  Wildcard Search: /n,key*   finds all entries in fieldn starting with \"key\"");
  Reply("  Update field m (1-5) of record recno: #recno,m=newvalue");
  Reply("  Summary request: $n  where n is field no.");
  Reply("  List record nnn:   L nnn   List range: L nnn,mmm");
  Reply("  Current label settings: labels");
  Reply("  Current system status:  status");
  Reply("  Get more information:   get info");
  Reply("  Files in public directory:  dir");
  if (CurChan == -1 || CurRec().RemoteDelete) Reply("  Delete record nnn: D nnn");
  Reply(" Who's logged on:    Users");
  Reply(" Send a message:     Tell  callsign|*|SYSOP  [message]");
  Reply(" To log off:         Bye");
  if (CurChan != -1) return;
  Reply("SYSOP Commands:   F1 = Write backup files to " + BackupPath);
  Reply("  F2 = Change user mode to Access DB+Conference, Conf. Only, or Sysop chat only");
  Reply("  CTRL-F3 = System shutdown");
  Reply("  F5 = Suspend Polling of TNC temporarily (if TNC is connected)");
  Reply("  F6 = Reshow screen");
  Reply("  F7/F8 = Write a Report file to Drive A (F7) or Drive B (F8)");
  Reply("  F10 = Toggle printer ON or OFF");
  Reply("  DELETEON and DELETEOFF = Allow/disallow users to delete database records");
  Reply("  LOGALLON and LOGALLOFF = logging of all user pkts to sysop screen");
  Reply("  RAWIMPORT filename     = read in data in F1,F2,F3,F4,msg format");
  Reply("  EXPORT filename , IMPORT filename = uses leading date and time");
}

std::string LabelList() {
  return Labels[1] + "," + Labels[2] + "," + Labels[3] + "," + Labels[4] + "," + Labels[5];
}

void Status(LineState&) {
  Reply("VORN/Data system status at " + TimeHHMM() + " hours on " + DayText() + ":");
  Reply(" VORN/Data version 1.5. Searches available for fields 1-" + NumStr(4) + ".");
  Reply(" Labels are: " + LabelList());
  ShowWidths();
  Reply(" Entire DB has " + NumStr(RecordsInUse(DatF)) + " records.");
}

void Summary(LineState& s) {
  int16_t n = StrToNum(s.line.substr(1, 1));
  if (n < 1 || n > 4)
    Reply(" Summary request invalid.. Usage is \"$n\"  where n=1-4.");
  else
    SummarizeField(n);
}

void List(LineState& s) { ListCommand(s.line); }
void Update(LineState& s) { UpdateEntry(s.line); }

void LogAllOn(LineState&) {
  LogAll = true;
  LogLine("Logall to sysop screen enabled.");
}

void LogAllOff(LineState&) {
  LogAll = false;
  LogLine("Logall to sysop screen disabled.");
}

void SetRemoteDelete(bool on) {
  IntfRec& r = IntfTable[ShownRec() ? ShownIntf : 0];
  r.RemoteDelete = on;
  LogLine(std::string("Remote delete ") + (on ? "enabled" : "disabled") + " for interface " + r.Name);
}

void DeleteOn(LineState&) { SetRemoteDelete(true); }
void DeleteOff(LineState&) { SetRemoteDelete(false); }
void DeleteSyntax(LineState&) { Reply("Delete syntax is \"d recno\"."); }
void Delete(LineState& s) { DeleteEntry(s.line); }

void LogOff(LineState&) {
  LogLine(ChannelCall() + " logging off channel " + ChannelLabel());
  TncExchange(CmdKind, "D");
}

void Comment(LineState&) {}

void Search(LineState& s) {
  if (CurChan >= 0) LogLine("Processing search request from " + NumStr(CurChan) + ": " + s.line);
  s.line.erase(0, 1);
  if (s.line.empty() || !IsDigit(s.line[0])) {
    // Not a search after all: the rest goes on as a line of its own.
    Dispatch(s, kFirstRowAfterSearch);
    return;
  }
  int n = s.line[0] - '0';
  if (n < 1 || n > 4) {
    Reply("Invalid field number.  Usage is /n,keyword  n=1-4");
    return;
  }
  s.line.erase(0, 1);
  StripLeadingCommas(s.line);
  std::string key = NextField(s.line);
  if (!key.empty() && key.back() == '*') {
    key.pop_back();
    PrefixSearch(n, key);
  } else {
    ExactSearch(n, key);
  }
}

void InputIgnored(LineState&) { Reply("Input ignored."); }

// An import runs to its end before the next console line: these three end
// silently while one is running.
void Export(LineState& s) {
  if (!Importing) ExportCommand(s.line);
}
void Import(LineState& s) {
  if (!Importing) ImportCommand(s.line, false);
}
void RawImportRow(LineState& s) {
  if (!Importing) ImportCommand(s.line, true);
}

void Get(LineState& s) { GetCommand(s.line); }
void Dir(LineState& s) { DirCommand(s.line); }

// The text after the first "=" of the line in its own case, if there is one.
bool ListAfterEquals(const LineState& s, std::string& list) {
  std::size_t eq = s.original.find('=');
  if (s.line.find('=') == std::string::npos || eq == std::string::npos) return false;
  list = s.original.substr(eq + 1);
  return true;
}

void LabelsRow(LineState& s) {
  std::string list;
  if (ListAfterEquals(s, list)) ParseLabels(list);
  Reply("Labels now: " + LabelList());
}

void WidthsRow(LineState& s) {
  std::string list;
  if (ListAfterEquals(s, list)) ParseWidths(list);
  ShowWidths();
}

void ReadOnly(LineState&) { Reply("Database near full; cannot accept new data."); }
void DataEntry(LineState& s) { AddEntry(s.line); }

// The tests of the rows.  "Starts with" looks at the first characters only,
// "is" at the whole line.
bool IsHelp(std::string_view l, AccessMode) { return l == "?" || l == "HELP" || l == "H"; }
bool IsStatus(std::string_view l, AccessMode) { return l == "STATUS"; }
bool IsSummary(std::string_view l, AccessMode) { return l.size() == 2 && l[0] == '$'; }
bool IsList(std::string_view l, AccessMode) { return l.size() > 1 && l.starts_with("L "); }
bool IsUpdate(std::string_view l, AccessMode) { return l.size() > 1 && l[0] == '#'; }
bool IsLogAllOn(std::string_view l, AccessMode) { return l.starts_with("LOGALLON"); }
bool IsLogAllOff(std::string_view l, AccessMode) { return l.starts_with("LOGALLOFF"); }
bool IsDeleteOn(std::string_view l, AccessMode) { return l.starts_with("DELETEON"); }
bool IsDeleteOff(std::string_view l, AccessMode) { return l.starts_with("DELETEOFF"); }
bool IsBareD(std::string_view l, AccessMode) { return l == "D"; }
bool IsDelete(std::string_view l, AccessMode) { return l.size() > 1 && l.starts_with("D "); }
bool IsBye(std::string_view l, AccessMode) { return l == "BYE" || l == "B"; }
bool IsComment(std::string_view l, AccessMode) { return l.starts_with(";"); }
bool IsSearch(std::string_view l, AccessMode) { return l.starts_with("/") || l.starts_with("?"); }
bool IsNoise(std::string_view l, AccessMode) { return !HasLetterOrDigit(l); }
bool IsExport(std::string_view l, AccessMode) { return l.starts_with("EXPORT "); }
bool IsImport(std::string_view l, AccessMode) { return l.starts_with("IMPORT "); }
bool IsRawImport(std::string_view l, AccessMode) { return l.starts_with("RAWIMPORT "); }
bool IsGet(std::string_view l, AccessMode) { return l.starts_with("GET "); }
bool IsDir(std::string_view l, AccessMode) { return l.starts_with("DIR"); }
bool IsLabels(std::string_view l, AccessMode) { return l.starts_with("LABELS"); }
bool IsWidths(std::string_view l, AccessMode) { return l.starts_with("WIDTHS"); }
bool HasNoComma(std::string_view l, AccessMode) { return l.find(',') == std::string_view::npos; }
bool IsReadOnly(std::string_view, AccessMode m) { return m == ModeReadOnly; }
bool Always(std::string_view, AccessMode) { return true; }

// Tried first to last; row n is kCommands[n - 1].
const CommandRow kCommands[] = {
    {Who::All, IsHelp, Help},                   //  1
    {Who::All, IsStatus, Status},               //  2
    {Who::All, IsSummary, Summary},             //  3
    {Who::All, IsList, List},                   //  4
    {Who::All, IsUpdate, Update},               //  5
    {Who::Console, IsLogAllOn, LogAllOn},       //  6
    {Who::Console, IsLogAllOff, LogAllOff},     //  7
    {Who::Console, IsDeleteOn, DeleteOn},       //  8
    {Who::Console, IsDeleteOff, DeleteOff},     //  9
    {Who::All, IsBareD, DeleteSyntax},          // 10
    {Who::All, IsDelete, Delete},               // 11
    {Who::Users, IsBye, LogOff},                // 12
    {Who::All, IsComment, Comment},             // 13
    {Who::All, IsSearch, Search},               // 14
    {Who::All, IsNoise, InputIgnored},          // 15
    {Who::Console, IsExport, Export},           // 16
    {Who::Console, IsImport, Import},           // 17
    {Who::Console, IsRawImport, RawImportRow},  // 18
    {Who::All, IsGet, Get},                     // 19
    {Who::All, IsDir, Dir},                     // 20
    {Who::All, IsLabels, LabelsRow},            // 21
    {Who::All, IsWidths, WidthsRow},            // 22
    {Who::All, HasNoComma, InputIgnored},       // 23
    {Who::Users, IsReadOnly, ReadOnly},         // 24
    {Who::All, Always, DataEntry},              // 25
};
constexpr int kRowCount = static_cast<int>(sizeof kCommands / sizeof kCommands[0]);
static_assert(kRowCount == 25);

void Dispatch(LineState& s, int first) {
  int row = MatchCommand(s.line, CurChan, ChannelMode(), first);
  if (row >= 1 && row <= kRowCount) kCommands[row - 1].action(s);
}

// ------------------------------------------ host-mode commands at the console

// The escape character is first; what follows goes to the TNC of the shown
// interface: a digit sends the rest as data on that channel, S selects the
// channel for later commands, anything else is a command for SelChan.
void ConsoleTncCommand(const std::string& line) {
  std::string rest = line.substr(1);
  TrimLeft(rest);
  LogLine("* " + rest);
  if (TNCOFF) {
    LogLine("TNC command ignored - TNC not in configuration.");
    return;
  }
  if (rest.empty()) {
    LogLine("Invalid TNC command.");
    return;
  }
  IntfRec* shown = ShownRec();
  const int16_t saved_intf = CurIntf;
  const int16_t saved_chan = CurChan;
  if (IsDigit(rest[0])) {
    int16_t d = static_cast<int16_t>(rest[0] - '0');
    if (!shown || d > shown->MaxUsers) {
      LogLine("Bad channel number");
      return;
    }
    CurIntf = ShownIntf;
    CurChan = d;
    ReplyNow(rest.substr(1) + CR);
  } else if (rest[0] == 'S') {
    if (!shown) {
      LogLine("Invalid command - no interface displayed or active.");
      return;
    }
    rest[0] = ' ';
    TrimLeft(rest);
    if (rest.empty()) {
      LogLine("Current selected channel is " + NumStr(SelChan));
      return;
    }
    int16_t n = StrToNum(rest);
    if (n < 0 || n > shown->MaxUsers) {
      LogLine("Invalid channel number for interface " + shown->Name);
      return;
    }
    SelChan = n;
    LogLine("Selecting channel " + std::string(1, shown->Letter) + NumStr(n));
    ShowModes();
    RefreshStatus();
  } else {
    if (!shown) {
      LogLine("Invalid command - no interface displayed or active.");
      return;
    }
    CurIntf = ShownIntf;
    CurChan = SelChan;
    TncExchange(CmdKind, rest);
  }
  CurIntf = saved_intf;
  CurChan = saved_chan;
}

}  // namespace

int MatchCommand(std::string_view line, int16_t chan, AccessMode mode, int first) {
  for (int row = first < 1 ? 1 : first; row <= kRowCount; ++row) {
    const CommandRow& r = kCommands[row - 1];
    if (r.who == Who::Console && chan != -1) continue;
    if (r.who == Who::Users && chan < 1) continue;
    if (r.test(line, mode)) return row;
  }
  return kRowCount;
}

void ProcessLine(std::string_view raw) {
  std::string line(raw.substr(0, LineLimit));
  EraseBackspaces(line);
  const AccessMode mode = ChannelMode();
  if (mode == ModeChatOnly) {
    LogLine(NumStr(CurChan) + "> " + line);
    return;
  }
  if (CurChan >= 0 && !Importing && LogAll) LogLine(ChannelLabel() + ">" + line);
  StripCRLF(line);
  TrimRight(line);
  TrimLeft(line);
  TrimNul(line);
  const std::string as_typed = line;
  DropControlChars(line);
  if (line.empty()) {
    Reply(" ");
    return;
  }
  if (UsersTell(line)) return;
  if (mode == ModeChat) {
    // Only the sysop sees this line, on the console, which shows control
    // characters as the PC's glyphs.
    if (!LogAll) LogLine(NumStr(CurChan) + "> " + as_typed);
    return;
  }
  if (DateTimeCommand(line)) return;
  LineState s{line, line};
  UpperStr(s.line);
  if (CurChan == -1 && s.line[0] == ESC) {
    ConsoleTncCommand(s.line);
    return;
  }
  if (CurChan == -1) LogLine(s.line);
  Dispatch(s, 1);
}

void EraseBackspaces(std::string& s) {
  for (std::size_t i = s.find(BS); i != std::string::npos; i = s.find(BS)) {
    if (i == 0)
      s.erase(0, 1);
    else
      s.erase(i - 1, 2);
  }
}

void StripLeadingCommas(std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ',') ++i;
  s.erase(0, i);
}

std::string NextField(std::string& s) {
  std::string field;
  if (s.empty()) return field;
  if (s[0] == ',') {
    s.erase(0, 1);
    return field;
  }
  std::size_t comma = s.find(',');
  if (comma == std::string::npos) {
    field = s;
    s.clear();
  } else {
    field = s.substr(0, comma);
    s.erase(0, comma + 1);
  }
  TrimLeft(field);
  TrimRight(field);
  return field;
}

std::string NextWord(std::string& s) {
  std::string word;
  std::size_t blank = s.find(' ');
  if (blank == std::string::npos) {
    word = s;
    s.clear();
    return word;
  }
  word = s.substr(0, blank);
  s.erase(0, blank + 1);
  TrimLeft(s);
  return word;
}

}  // namespace vorn
