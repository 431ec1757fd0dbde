#include "core/globals.h"

namespace vorn {

RangeArray<IntfRec, 0, 4> IntfTable;
int16_t IntfCount = 0;

Text ConfigName;
Text DbPath;
Text IndexPath;
Text BackupPath;
Text JournalPath;
Text PublicPath;
Text JournalName;
int16_t BackupInterval = 10;
int16_t JournalInterval = 5;
uint16_t RetryCount = 50;
uint16_t PcpaRetry = 250;
uint16_t BpqRetry = 2000;
int16_t BeaconInterval = 0;
Text BeaconText;
RangeArray<BText<20>, 1, 5> Labels;
RangeArray<int16_t, 1, 4> Widths;
int16_t PrinterPort = 0;
bool StartupPrompt = false;
bool LogAll = false;
uint8_t DrsiVector = 255;
uint8_t BpqVector = 254;
BText<13> HostModeString;

bool TNCOFF = false;
int16_t CurIntf = 0;
int16_t CurChan = -1;
int16_t ShownIntf = 1;
int16_t SelChan = 1;
bool PollingEnabled = false;
int16_t PollStopSec = 0;
bool ShutdownRequested = false;
bool DebugOn = false;
bool PrinterOn = false;
bool Importing = false;
bool RawImport = false;
bool PromptPending = false;
bool RecoverBackupArmed = false;
int16_t EntriesSinceBackup = 0;
int16_t JournalCount = 0;
int16_t LastBackupSec = 0;
int16_t LastBeaconMin = 0;
BText<10> HealthState;
int32_t DiskFreeKB = 0;
int16_t InnerPass = 1;
int16_t TncResult = 0;
int16_t CurWindow = 0;
int16_t LogX = 1, LogY = 1, InX = 1, InY = 1, ChanX = 1, ChanY = 1;
bool PassActivity = false;

Text InputLine;
Text TncCommand;
Text TncResponse;
Text TncCmdLine;
Text WelcomeText;
Text ReplyText;

void ApplyDefaults() {
  for (int n = 1; n <= 4; ++n) {
    IntfRec& r = IntfTable[n];
    r.Letter = static_cast<char>('A' + n - 1);
    r.Name = "NONAME";
    r.Kind = KindNone;
    r.Callsign.clear();
    r.Baud = 2400;
    r.Port = 0;
    r.RemoteDelete = false;
    r.MaxUsers = 10;
    r.AutoexecFile = "NUL";
    r.AutoshutFile = "NUL";
    r.PacketLength = 128;
    r.ChanMode.Fill(ModeFull);
    r.LinkState.Fill(0);
  }
  IntfTable[0] = IntfRec{};
  IntfTable[0].MaxUsers = 0;
  IntfCount = 0;

  Widths.Fill(-1);
  HealthState = "NORMAL";

  TNCOFF = false;
  CurIntf = 0;
  ShownIntf = 1;
  PollingEnabled = false;
  PollStopSec = 0;
  ShutdownRequested = false;
  DebugOn = false;
  PrinterOn = false;
  Importing = false;
  RawImport = false;
  PromptPending = false;
  RecoverBackupArmed = false;
  CurChan = -1;
  SelChan = 1;
  InputLine.clear();
  TncCommand.clear();
  TncResponse.clear();
  TncCmdLine.clear();
  WelcomeText.clear();
  ReplyText.clear();

  Labels[1] = "Field 1";
  Labels[2] = "Field 2";
  Labels[3] = "Field 3";
  Labels[4] = "Field 4";
  Labels[5] = "Message";

  EntriesSinceBackup = 0;
  JournalCount = 0;
  LastBackupSec = 0;
  LastBeaconMin = 0;
  DiskFreeKB = 0;
  InnerPass = 1;
  TncResult = 0;
  CurWindow = 0;
  LogX = LogY = InX = InY = ChanX = ChanY = 1;
  PassActivity = false;

  ConfigName = "VORNDATA.CFG";
  DbPath = CurrentDirPrefix;
  IndexPath = CurrentDirPrefix;
  BackupPath = CurrentDirPrefix;
  JournalPath = CurrentDirPrefix;
  PublicPath.clear();

  RetryCount = 50;
  PcpaRetry = 250;
  BpqRetry = 2000;
  JournalName = "VORNDATA.JRN";
  BackupInterval = 10;
  JournalInterval = 5;
  BeaconInterval = 0;
  BeaconText.clear();
  PrinterPort = 0;
  StartupPrompt = false;
  LogAll = false;
  DrsiVector = 255;
  BpqVector = 254;
  static const char kHost[13] = {1, 1, 9, 17, 24, 27, 'J', 'H', 'O', 'S', 'T', '1', 13};
  HostModeString = std::string_view(kHost, 13);
}

}  // namespace vorn
