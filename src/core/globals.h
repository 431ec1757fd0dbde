// Global state of the server core: the interface table, the settings read
// from the configuration file, the run switches and the shared text buffers.
//
// All state lives for the whole run.  ApplyDefaults() puts every variable of
// this header back to its initial value; start-up calls it once after the
// start-up screen, and every test fixture calls it first.
#pragma once

#include <cstdint>

#include "core/text.h"

namespace vorn {

// ---------------------------------------------------------------- constants

inline constexpr char CR = 13;
inline constexpr char LF = 10;
inline constexpr char ESC = 27;
inline constexpr char BS = 8;
inline constexpr char CommentChar = ';';
inline constexpr int16_t CmdKind = 1;   // tncio: the text is a TNC command
inline constexpr int16_t InfoKind = 0;  // tncio: the text is data for the channel

inline constexpr char SelMarker = '\x10';    // marks the selected channel
inline constexpr char ChatMarker = '\xFE';   // channel in ModeChat
inline constexpr char ChatOnlyMarker = 'x';  // channel in ModeChatOnly
inline constexpr char ReadOnlyMarker = '/';  // channel in ModeReadOnly
inline constexpr char BoxHoriz = '\xC4';     // single horizontal box line

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

// ------------------------------------------------------------ enumerations

enum IntfKind : uint8_t {
  KindDED = 0,
  KindBPQ = 1,
  KindTTY = 2,
  KindDRSI = 3,
  KindNone = 4,
  // Interfaces whose TNC lives inside the server.
  KindTelnet = 5,
  KindAgw = 6,
  KindKiss = 7,
};

enum AccessMode : uint8_t { ModeFull = 0, ModeChat = 1, ModeChatOnly = 2, ModeReadOnly = 3 };

// --------------------------------------------------------- interface table

// What the program knows of one channel: the channel model, kept from
// link-status events and from the TNC's answers to the channel queries, so
// that the screen and the web view draw from memory.
struct ChannelState {
  BText<80> Connection;          // the last answer to "C"
  bool ConnectionShown = false;  // that answer names a connection (the row shows it)
  BText<80> LinkText;            // the last answer to "L"
  bool LinkKnown = false;        // that answer came as a text (result 1)
  BText<10> Call;                // the station connected; empty when none
};

struct IntfRec {
  char Letter = ' ';
  BText<8> Name;
  IntfKind Kind = KindNone;
  BText<9> Callsign;
  int16_t Baud = 0;
  int16_t Port = 0;  // serial port from 1; 0 = not initialised
  int16_t MaxUsers = 0;
  bool RemoteDelete = false;
  ChanArray<AccessMode> ChanMode;
  ChanArray<uint8_t> LinkState;
  BText<64> AutoexecFile;
  BText<64> AutoshutFile;
  int16_t PacketLength = 0;
  // The channel model, and the TNC's answers to the status queries.
  ChanArray<ChannelState> Chan;
  BText<21> StatusCall;   // the answer to "I" (or the driver's fixed call)
  BText<11> FreeBuffers;  // the answer to "@B"
};

// Slot 0 stands for "no interface" (only its MaxUsers, 0, is read); slots
// 1..4 are the interfaces A..D in the order of their ATTACH lines.
extern RangeArray<IntfRec, 0, 4> IntfTable;
extern int16_t IntfCount;

// ------------------------------------------------------------------ settings

extern Text ConfigName;
extern Text DbPath;  // directory prefixes: a file name is written behind them
extern Text IndexPath;
extern Text BackupPath;
extern Text JournalPath;
extern Text PublicPath;  // empty: no public file area
extern Text JournalName;
extern int16_t BackupInterval;
extern int16_t JournalInterval;
extern uint16_t RetryCount;
extern uint16_t PcpaRetry;
extern uint16_t BpqRetry;
extern int16_t BeaconInterval;
extern Text BeaconText;
extern RangeArray<BText<20>, 1, 5> Labels;
extern RangeArray<int16_t, 1, 4> Widths;  // -1 = not set
extern int16_t PrinterPort;               // 0 = LPT1, 1 = LPT2, 2 = LPT3
extern bool StartupPrompt;
extern bool LogAll;
extern uint8_t DrsiVector;
extern uint8_t BpqVector;
extern BText<13> HostModeString;

// The prefix that makes default names resolve in the current directory.
inline constexpr const char* CurrentDirPrefix = ".\\";

// ----------------------------------------------------------------- run state

extern bool TNCOFF;
extern int16_t CurIntf;
extern int16_t CurChan;
extern int16_t ShownIntf;
extern int16_t SelChan;
extern bool PollingEnabled;
extern int16_t PollStopSec;
extern bool ShutdownRequested;
extern bool DebugOn;
extern bool PrinterOn;
extern bool Importing;
extern bool RawImport;
extern bool PromptPending;
extern bool RecoverBackupArmed;
extern int16_t EntriesSinceBackup;
extern int16_t JournalCount;
extern int16_t LastBackupSec;
extern int16_t LastBeaconMin;
extern BText<10> HealthState;
extern int32_t DiskFreeKB;
extern int16_t InnerPass;
extern int16_t TncResult;
extern int16_t CurWindow;  // 0 log, 1 channel, 2 input
extern int16_t LogX, LogY, InX, InY, ChanX, ChanY;
// Set by whatever an inner pass of the main loop got done (a key handled, a
// TNC answer other than "nothing"); a pass after one without activity first
// waits a short bounded time for a key instead of polling at full speed.
extern bool PassActivity;

// ------------------------------------------------------------- text buffers

extern Text InputLine;
extern Text TncCommand;
extern Text TncResponse;
extern Text TncCmdLine;
extern Text WelcomeText;
extern Text ReplyText;

// The interface slot of CurIntf.
inline IntfRec& CurRec() { return IntfTable[CurIntf]; }

// Serves one channel for the length of a scope: the only way CurIntf and
// CurChan change.  The channel gets a reply buffer of its own: ReplyText
// and PromptPending of the channel served before are put aside and put back
// when the scope ends, so nothing queued for one channel can go out on
// another.  What the scope leaves unsent (it did not FlushReply) is
// dropped.
class ServeChannel {
 public:
  ServeChannel(int16_t intf, int16_t chan);
  ~ServeChannel();
  ServeChannel(const ServeChannel&) = delete;
  ServeChannel& operator=(const ServeChannel&) = delete;

 private:
  int16_t intf_;
  int16_t chan_;
  Text reply_;
  bool prompt_;
};

// Sets every variable above to its initial value.
void ApplyDefaults();

}  // namespace vorn
