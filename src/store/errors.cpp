// Engine errors: routine bookkeeping, the check point and the fatal path
// (tone, KEYSTOR.ERR, error box, key wait, hook, exit 0).
#include "store/errors.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace vorn {

bool StoreOK = true;
uint16_t StoreError = 0;
std::string StoreErrorText;
std::vector<std::string> ActiveRoutines;
uint8_t NestDepth = 0;
std::string CalledRoutine;
std::string FailingRoutine;
void (*FatalHook)() = nullptr;
bool InFatal = false;

namespace {

constexpr int kBoxWidth = 70;
constexpr int kBoxHeight = 5;
constexpr int kInnerWidth = 66;

std::string Cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

// "Keystor Fatal Error generated at  h:m:s m/d/y" and the rest, CR LF ended.
bool WriteErrorFile(const std::string& message, std::string_view file_name, int32_t recno) {
  std::unique_ptr<File> out;
  if (!Plat().files || Plat().files->Open("KEYSTOR.ERR", OpenMode::Create, &out) != 0 || !out) return false;
  DateTime now = Plat().clock ? Plat().clock->Now() : DateTime{};
  std::string text;
  auto line = [&text](const std::string& l) { text += l + "\r\n"; };
  line("Keystor Fatal Error generated at  " + std::to_string(now.hour) + ":" + std::to_string(now.minute) +
       ":" + std::to_string(now.second) + " " + std::to_string(now.month) + "/" + std::to_string(now.day) +
       "/" + std::to_string(now.year));
  line("");
  line("Error " + std::to_string(StoreError) + message);
  line("");
  if (!file_name.empty()) {
    line("File: " + std::string(file_name));
    line("Record: " + std::to_string(recno));
  }
  line("");
  line("Error occured in procedure/function " + FailingRoutine);
  if (NestDepth > 2) line("As a result from a call to " + CalledRoutine);
  std::size_t done = 0;
  out->WriteAt(0, text.data(), text.size(), &done);  // failures past creation go unreported
  out->Close();
  return true;
}

// The framed box at columns 5..75, rows 18..23, leaving the text window
// inside it (columns 7..73, rows 19..22).
void DrawErrorBox(std::string_view title) {
  Screen& scr = *Plat().screen;
  const int left = 80 / 2 - kBoxWidth / 2;
  const int right = left + kBoxWidth;
  const int top = 25 / 2 - kBoxHeight / 2 + 8;
  const int bottom = top + kBoxHeight;
  scr.Window(left, top, right, bottom);
  scr.TextBackground(0);
  scr.ClrScr();
  scr.Window(1, 1, 80, 25);
  scr.TextColor(15);
  std::string horiz(static_cast<std::size_t>(right - left - 1), static_cast<char>(205));
  scr.GotoXY(left, top);
  scr.Write(std::string(1, static_cast<char>(201)) + horiz + static_cast<char>(187));
  for (int y = top + 1; y < bottom; ++y) {
    scr.GotoXY(left, y);
    scr.Write(std::string(1, static_cast<char>(186)));
    scr.GotoXY(right, y);
    scr.Write(std::string(1, static_cast<char>(186)));
  }
  scr.GotoXY(left, bottom);
  scr.Write(std::string(1, static_cast<char>(200)) + horiz + static_cast<char>(188));
  int col = (right - left + 1) / 2 - (static_cast<int>(title.size()) + 2) / 2;
  scr.GotoXY(left + col - 1, top);
  scr.Write(" " + std::string(title) + " ");
  scr.TextColor(15);
  scr.TextBackground(0);
  scr.Window(left + 2, top + 1, right - 2, bottom - 1);
}

}  // namespace

// The names are kept in a fixed stack, copied into ActiveRoutines only when
// someone needs the list (the error report), so that booking a routine in
// and out costs no more than a short copy.
namespace {
constexpr int kMaxNames = 64;
struct NameSlot {
  char text[40];
  uint8_t len;
};
NameSlot g_names[kMaxNames];
int g_depth = 0;
}  // namespace

void EnterRoutine(std::string_view name) {
  if (g_depth < kMaxNames) {
    NameSlot& n = g_names[g_depth];
    n.len = static_cast<uint8_t>(name.size() < sizeof n.text ? name.size() : sizeof n.text);
    std::memcpy(n.text, name.data(), n.len);
  }
  ++g_depth;
  NestDepth = static_cast<uint8_t>(g_depth);
}

void LeaveRoutine() {
  if (g_depth > 0) --g_depth;
  NestDepth = static_cast<uint8_t>(g_depth);
}

void SyncActiveRoutines() {
  ActiveRoutines.clear();
  for (int i = 0; i < g_depth && i < kMaxNames; ++i)
    ActiveRoutines.emplace_back(g_names[i].text, g_names[i].len);
}

void CheckStatus(const DataFile& f, int32_t recno) {
  if (StoreError != 0) FatalError(Cut(f.FileName, 66), recno);
}

void FatalError(std::string_view file_name, int32_t recno) {
  if (InFatal) {
    if (Plat().process) Plat().process->Exit(0);
    std::exit(0);
  }
  if (Plat().speaker) Plat().speaker->Tone(220, 200);
  SyncActiveRoutines();
  StoreErrorText = Cut(ErrorText(StoreError), 80);
  std::string message = StoreErrorText.empty() ? std::string() : ": " + StoreErrorText;
  CalledRoutine = ActiveRoutines.empty() ? std::string() : ActiveRoutines.front();
  FailingRoutine = ActiveRoutines.empty() ? std::string() : ActiveRoutines.back();
  std::string name = Cut(file_name, 66);
  bool written = WriteErrorFile(message, name, recno);
  std::string notice =
      written ? "See KEYSTOR.ERR for more information" : "Could not create error file KEYSTOR.ERR";

  // The engine may fail before the program has set up every service (the
  // cache is allocated first); what is missing is skipped.
  if (Plat().screen) {
    Screen& scr = *Plat().screen;
    DrawErrorBox("Keystor Error");
    scr.GotoXY(2, 2);
    // A line end here keeps the box as drawn and hands the error to batch
    // output as a line.
    scr.WriteLn(std::to_string(StoreError) + message);
    scr.GotoXY(kInnerWidth / 2 - static_cast<int>(notice.size()) / 2, 4);
    scr.Write(notice);
  }

  // Without a reader (batch mode) there is nobody to press the key.
  if (Plat().process && Plat().keyboard && !Plat().process->BatchMode()) Plat().keyboard->ReadKey();

  if (Plat().screen) {
    Screen& scr = *Plat().screen;
    scr.Window(1, 1, 80, 25);
    scr.GotoXY(1, 24);
    scr.LowVideo();
    scr.ClrEol();
  }

  if (FatalHook) {
    InFatal = true;
    FatalHook();
  }
  if (Plat().process) Plat().process->Exit(0);
  std::exit(0);
}

std::string ErrorText(int number) {
  switch (number) {
    case 1:
      return "Invalid DOS function code";
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Invalid file handle";
    case 8:
      return "Not enough memory";
    case 12:
      return "Invalid file access code";
    case 15:
      return "Invalid drive number";
    case 16:
      return "Cannot remove current directory";
    case 17:
      return "Cannot rename across drives";
    case 100:
      return "Disk read error";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Invalid numeric format";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check error";
    case 202:
      return "Stack overflow error";
    case 203:
      return "Heap overflow error";
    case 204:
      return "Invalid pointer operation";
    case 1000:
      return "Record size is greater than MaxDataRecSize";
    case 1001:
      return "Record size is too small";
    case 1002:
      return "Key length is greater than MaxKeyLen";
    case 1003:
      return "Data File created with different record size";
    case 1004:
      return "Index File created with different key or page size";
    case 1005:
      return "Not enough memory for page stack";
    case 1006:
      return "File is damaged or record number out of range";
    default:
      return {};
  }
}

void ResetStoreErrors() {
  StoreOK = true;
  StoreError = 0;
  StoreErrorText.clear();
  ActiveRoutines.clear();
  g_depth = 0;
  NestDepth = 0;
  CalledRoutine.clear();
  FailingRoutine.clear();
  FatalHook = nullptr;
  InFatal = false;
}

}  // namespace vorn
