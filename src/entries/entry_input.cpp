// Data entry, update and delete.  Lines arrive upper-cased and trimmed from
// the command interpreter.  Reads and writes DatF and the four indexes,
// EntriesSinceBackup, JournalCount and (during an import) ImportDay and
// ImportTime.
#include "entries/entry_input.h"

#include "commands/interpreter.h"
#include "commands/reply.h"
#include "commands/users.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "entries/journal.h"
#include "entries/listing.h"
#include "entries/transfer.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// "<" + the caller's identity + "> ", put in front of every message typed
// on a channel or at the console.
std::string AuthorPrefix() { return "<" + ChannelCall() + "> "; }

// The interface letter and the channel, as in "A3".
std::string ChannelLabel() { return std::string(1, CurRec().Letter) + NumStr(CurChan); }

bool ValidRecno(int32_t recno) { return recno >= 1 && recno <= RecordCount(DatF) - 1; }

}  // namespace

int32_t StoreEntry(EntryRec& e) {
  e.Status = 0;
  uint8_t buf[EntryRecSize];
  EncodeEntry(e, buf);
  int32_t recno = 0;
  AddRec(DatF, recno, buf);
  // What is acknowledged is on disk; an import syncs once at its end.
  if (!Importing) SyncDatabase();
  if (!Importing) Reply(TimeHHMM() + ": data input accepted, #" + NumStr(recno) + ".");
  AddEntryKeys(recno, e);
  return recno;
}

void AddEntry(std::string line) {
  EntryRec e;
  for (int i = 1; i <= 4; ++i) e.Field(i) = NextField(line);
  StripLeadingCommas(line);
  std::string text = line;
  if (!Importing) {
    e.Time = TimeHHMM();
    e.Day = DayText();
    text = AuthorPrefix() + text;
  } else {
    e.Time = ImportTime.view().substr(0, 4);
    e.Day = ImportDay.view().substr(0, 2);
  }
  e.Message = text;
  StoreEntry(e);
  if (Importing) return;

  ++EntriesSinceBackup;
  ++JournalCount;
  CollectJournal(e.Day + "," + e.Time + "," + e.Field1 + "," + e.Field2 + "," + e.Field3 + "," + e.Field4 +
                 "," + e.Message);
  if (JournalCount >= JournalInterval) DTJ();

  // Straight to the screen where the log is written: the printer does not
  // get this line.
  Plat().screen->Write(FormatNum(RecordsInUse(DatF), 5, 0) + " Records now in use" + CR + LF);
}

void UpdateEntry(std::string line) {
  std::string rest = line.substr(1);
  TrimLeft(rest);
  std::string number = NextField(rest);
  TrimLeft(rest);
  int32_t recno = number.empty() ? -1 : StrToLong(number);
  if (recno == -1) {
    Reply("Error: update syntax is \"#recno,m=newvalue\".");
    return;
  }
  if (!ValidRecno(recno)) {
    Reply("Invalid recno for update request.");
    return;
  }
  int m = StrToNum(rest.substr(0, 1));
  if (rest.size() < 2 || m < 1 || m > 5 || rest[1] != '=') {
    Reply(" Error: update syntax is \"#recno,m=newvalue\" where m=1-5.");
    return;
  }
  std::string value = rest.substr(2);
  if (m <= 4) {
    // A value of fields 1-4 ends at its first comma, as it does in a data
    // entry: a comma stored in a field would shift the fields of the export
    // line when it is imported again.  The message may hold commas.
    std::size_t comma = value.find(',');
    if (comma != std::string::npos) {
      value.resize(comma);
      TrimRight(value);
    }
  }
  if (m <= 4 && value.size() > 20) {
    Reply(" Newvalue longer than 20 chars: truncated.");
    value.resize(20);
  } else if (m == 5 && value.size() > 69) {
    Reply(" Newvalue longer than 69 chars: truncated.");
    value.resize(69);
  }

  EntryRec e;
  GetEntry(recno, e);
  if (e.Status != 0) {
    Reply("Record " + NumStr(recno) + " already marked as deleted.");
    return;
  }
  if (CurChan >= 1) LogLine("Channel " + ChannelLabel() + " updating record " + NumStr(recno));
  ReplyEntry(e, recno);
  DeleteEntryKeys(recno, e);
  if (m <= 4) {
    e.Field(m) = value;
    // The old author prefix (up to the first ">" and the blank after it)
    // gives way to the updater's.
    std::string msg = e.Message;
    std::size_t gt = msg.find('>');
    if (gt != std::string::npos) msg.erase(0, gt + 2);
    e.Message = AuthorPrefix() + msg;
  } else {
    e.Message = AuthorPrefix() + value;
  }
  PutEntry(recno, e);
  AddEntryKeys(recno, e);
  if (!Importing) SyncDatabase();
  Reply(" has been updated to");
  ReplyEntry(e, recno);
}

void DeleteEntry(std::string line) {
  std::string number = line.substr(2);
  int32_t recno = StrToLong(number);
  if (recno == -1) {
    Reply("Delete request invalid. Usage: \"d recno\".");
    return;
  }
  if (!ValidRecno(recno)) {
    Reply("Invalid recno for delete request.");
    return;
  }
  if (CurChan >= 0 && !CurRec().RemoteDelete) {
    Reply("Delete command not allowed.");
    LogLine("Channel " + ChannelLabel() + " attempted to delete record " + number);
    return;
  }
  EntryRec e;
  GetEntry(recno, e);
  if (e.Status != 0) {
    Reply("Record already marked as deleted.");
    return;
  }
  if (CurChan >= 1) LogLine("Channel " + ChannelLabel() + " deleted record " + NumStr(recno));
  ReplyEntry(e, recno);
  DeleteEntryKeys(recno, e);
  DeleteRec(DatF, recno);
  if (!Importing) SyncDatabase();
  Reply(" has been deleted.");
}

}  // namespace vorn
