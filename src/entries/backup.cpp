// Backups: each database file is closed (which writes its header and its
// changed pages), copied byte for byte to a .BAK file in BackupPath, and the
// set is reopened.
//
// Each copy is written under a temporary name, synced and renamed over the
// old copy, so a .BAK file is always whole.  A copy that fails (a full disk,
// a missing directory) is logged with its file and reason and leaves the
// old copy in place; the other files are still copied, the set is reopened
// and the backup ends with a failure line instead of "Backup complete.".
#include "entries/backup.h"

#include <vector>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/line_file.h"
#include "core/log.h"
#include "entries/database.h"
#include "entries/journal.h"
#include "platform/platform.h"

namespace vorn {

namespace {

constexpr std::size_t kCopyBuffer = 32768;

struct SetMember {
  IndexFile* index;
  const char* name;  // without extension
};

const SetMember kIndexes[4] = {
    {&F1INDEX, "F1INDEX"}, {&F2INDEX, "F2INDEX"}, {&F3INDEX, "F3INDEX"}, {&F4INDEX, "F4INDEX"}};

// The directory part of a DOS name, with its "\" ("" for the current
// directory).
std::string DirPrefix(const std::string& name) {
  std::size_t at = name.find_last_of("\\:");
  return at == std::string::npos ? std::string() : name.substr(0, at + 1);
}

}  // namespace

bool CopyFile(std::string_view source, std::string_view destination) {
  std::string src(source.substr(0, 80)), dst(destination.substr(0, 80));
  // The copy is made under a name of its own, synced, and only then put in
  // place of the destination, so the destination is always a whole copy:
  // the old one or the new one, whenever the program or the machine stops.
  const std::string tmp = dst + ".TMP";
  FileSystem& fs = *Plat().files;
  std::unique_ptr<File> in, out;
  int code = fs.Open(src, OpenMode::Read, &in);
  if (code != 0) {
    LogLine("\aBackup: cannot read " + src + ": " + IoErrorText(code));
    return false;
  }
  code = fs.Open(tmp, OpenMode::Create, &out);
  if (code != 0) {
    in->Close();
    LogLine("\aBackup: cannot create " + dst + ": " + IoErrorText(code));
    return false;
  }
  std::vector<char> buf(kCopyBuffer);
  int64_t offset = 0;
  std::string failure;
  for (;;) {
    std::size_t got = 0;
    code = in->ReadAt(offset, buf.data(), buf.size(), &got);
    if (code != 0) {
      failure = "error reading " + src + ": " + IoErrorText(code);
      break;
    }
    if (got == 0) break;
    std::size_t put = 0;
    code = out->WriteAt(offset, buf.data(), got, &put);
    if (code != 0 || put < got) {
      failure = "error writing " + dst + ": " + (code != 0 ? IoErrorText(code) : "Disk full");
      break;
    }
    offset += static_cast<int64_t>(got);
  }
  in->Close();
  if (failure.empty()) {
    code = out->Sync();
    if (code != 0) failure = "error writing " + dst + ": " + IoErrorText(code);
  }
  code = out->Close();
  if (code != 0 && failure.empty()) failure = "error closing " + dst + ": " + IoErrorText(code);
  if (failure.empty()) {
    code = fs.Rename(tmp, dst);
    if (code != 0) failure = "cannot replace " + dst + ": " + IoErrorText(code);
  }
  if (!failure.empty()) {
    fs.Remove(tmp);
    LogLine("\aBackup: " + failure + " - " + dst + " left as it was");
    return false;
  }
  // The new name is durable only once its directory is.
  code = fs.SyncDir(DirPrefix(dst));
  if (code != 0) {
    LogLine("\aBackup: cannot sync the directory of " + dst + ": " + IoErrorText(code));
    return false;
  }
  return true;
}

void MakeBackup() {
  LogLine("Backup in progress...");
  bool ok = true;
  // A file that is not open (one that did not reopen after an earlier
  // backup) is copied as it lies on disk and opened again below.
  if (DatF.IsOpen()) CloseFile(DatF);
  for (const SetMember& m : kIndexes) {
    if (m.index->Data.IsOpen()) CloseIndex(*m.index);
    ok &= CopyFile(IndexPath + m.name + ".NDX", BackupPath + m.name + ".BAK");
  }
  ok &= CopyFile(DbPath + "VORNDATA.DAT", BackupPath + "VORNDATA.BAK");

  OpenFile(DatF, DbPath + "VORNDATA.DAT", EntryRecSize);
  if (!StoreOK) LogLine("\aError: DatF did not open");
  for (const SetMember& m : kIndexes) {
    if (StoreOK) OpenIndex(*m.index, IndexPath + m.name + ".NDX", 20, 1);
    if (!StoreOK) LogLine("\aError: " + std::string(m.name) + " did not open");
  }

  AppendJournalLine(CommentChar + std::string(" Last backup at ") + TimeHHMM());
  if (ok)
    LogLine("Backup complete.");
  else
    LogLine("\aBackup failed: the copies named above are missing or out of date.");
  LastBackupSec = SecOfHour();
}

}  // namespace vorn
