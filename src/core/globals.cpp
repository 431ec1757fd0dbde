/*
 * Defines the state declared in globals.h and the two routines that write it. ApplyDefaults sets
 * every variable, the four interface slots and the in-process slot, reply and recovery tables to
 * their starting values; ReadConfig and the command-line argument overwrite some of them
 * afterwards. ServeChannel is a scope guard: its constructor puts aside CurIntf, CurChan,
 * ReplyText and PromptPending and switches to one channel, and its destructor writes the saved
 * values back. Nested guards therefore unwind in reverse order of construction.
 */
#include "core/globals.h"

#include "commands/reply.h"
#include "core/config.h"
#include "links/inproc_slots.h"
#include "links/recovery.h"
#include "store/index.h"

namespace vorn {

// The variables start empty and zero; ApplyDefaults below is the one place
// their initial values are written.

RangeArray<IntfRec, 0, 4> IntfTable;
int16_t IntfCount;

Text ConfigName;
Text DbPath;
Text IndexPath;
Text BackupPath;
Text JournalPath;
Text PublicPath;
Text JournalName;
int16_t BackupInterval;
int16_t JournalInterval;
uint16_t RetryCount;
uint16_t PcpaRetry;
uint16_t BpqRetry;
int16_t BeaconInterval;
Text BeaconText;
RangeArray<BText<20>, 1, 5> Labels;
RangeArray<int16_t, 1, 4> Widths;
int16_t PrinterPort;
bool StartupPrompt;
bool LogAll;
uint8_t DrsiVector;
uint8_t BpqVector;
BText<13> HostModeString;

bool TNCOFF;
int16_t CurIntf;
int16_t CurChan;
int16_t ShownIntf;
int16_t SelChan;
bool PollingEnabled;
int16_t PollStopSec;
bool ShutdownRequested;
bool DebugOn;
bool PrinterOn;
bool Importing;
bool RawImport;
bool PromptPending;
bool RecoverBackupArmed;
int16_t EntriesSinceBackup;
int16_t JournalCount;
int16_t LastBackupSec;
int16_t LastBeaconMin;
BText<10> HealthState;
int32_t DiskFreeKB;
int16_t InnerPass;
int16_t TncResult;
int16_t CurWindow;
int16_t LogX, LogY, InX, InY, ChanX, ChanY;
bool PassActivity;

Text InputLine;
Text TncCommand;
Text TncResponse;
Text TncCmdLine;
Text WelcomeText;
Text ReplyText;

// The initializer list copies the previous channel's values before the body overwrites them;
// members initialize in declaration order (intf_, chan_, reply_, prompt_), which matches this
// list.
ServeChannel::ServeChannel(int16_t intf, int16_t chan)
    : intf_(CurIntf), chan_(CurChan), reply_(ReplyText), prompt_(PromptPending) {
  CurIntf = intf;
  CurChan = chan;
  ReplyText.clear();
  PromptPending = false;
}

// Assigning reply_ back discards whatever this scope left in ReplyText without flushing.
ServeChannel::~ServeChannel() {
  CurIntf = intf_;
  CurChan = chan_;
  ReplyText = reply_;
  PromptPending = prompt_;
}

void ApplyDefaults() {
  // Slot n gets letter 'A' + n - 1, so slots 1..4 become A..D; slot 0 is handled separately below.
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
    r.Chan.Fill(ChannelState{});
    r.StatusCall.clear();
    r.FreeBuffers.clear();
  }
  ClearInprocSlots();
  ClearRepliesInSteps();
  ClearRecoveries();
  // Slot 0 is reset whole, then its MaxUsers is forced to 0, the only field read from it.
  IntfTable[0] = IntfRec{};
  IntfTable[0].MaxUsers = 0;
  IntfCount = 0;

  Widths.Fill(-1);
  HealthState = "NORMAL";

  TNCOFF = false;
  CurIntf = 0;
  // Interface A is shown by default; ReadConfig sets ShownIntf to 0 and TNCOFF when no ATTACH line
  // succeeds.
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

  // ReadConfig replaces ConfigName with the upper-cased first command-line argument when one is
  // given.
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
  // A PAGECACHE line may later replace this, but only with a value from 33 to 100000.
  PageCacheSlots = DefaultCacheSlots;
  UsersFile.clear();
  IdleMinutes = 30;
  WebOn = true;
  WebAddress = "127.0.0.1";
  WebPort = 8080;
}

}  // namespace vorn
