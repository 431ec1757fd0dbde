// The entry record codec, the database file set and the field-number
// routines.  The record layout is in database.h.
#include "entries/database.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/line_file.h"
#include "core/log.h"
#include "entries/journal.h"
#include "platform/platform.h"
#include "store/checker.h"
#include "store/endian.h"
#include "store/repair.h"

namespace vorn {

DataFile DatF;
IndexFile F1INDEX, F2INDEX, F3INDEX, F4INDEX;

namespace {

// Byte offsets of the fields in the 177-byte record.
constexpr int OffStatus = 0;
constexpr int OffField1 = 4;
constexpr int FieldStride = 21;
constexpr int OffTime = 88;
constexpr int OffDay = 93;
constexpr int OffMessage = 96;
static_assert(OffField1 + 4 * FieldStride == OffTime);
static_assert(OffTime + 5 == OffDay);
static_assert(OffDay + 3 == OffMessage);
static_assert(OffMessage + 81 == EntryRecSize);

constexpr const char* DataFileName = "VORNDATA.DAT";
constexpr const char* IndexNames[5] = {"", "F1INDEX", "F2INDEX", "F3INDEX", "F4INDEX"};
constexpr uint8_t KeyLen = 20;
constexpr uint8_t Duplicates = 1;

// A length byte, the characters, zero bytes up to the field's width.
template <std::size_t N>
void PutText(uint8_t* p, const BText<N>& t) {
  std::memset(p, 0, N + 1);
  p[0] = static_cast<uint8_t>(t.size());
  std::memcpy(p + 1, t.str().data(), t.size());
}

// A length byte beyond the field's width (a damaged record) reads as the
// whole width.
template <std::size_t N>
BText<N> GetText(const uint8_t* p) {
  std::size_t n = p[0] > N ? N : p[0];
  return BText<N>(std::string_view(reinterpret_cast<const char*>(p + 1), n));
}

std::string DataName() { return DbPath + DataFileName; }
std::string IndexName(int n) { return IndexPath + IndexNames[n] + ".NDX"; }

void Say(std::string_view line) { Plat().screen->WriteLn(line); }

// Adds the keys of every entry of DatF to the (empty) index of field n, in
// key order: each key then goes to the rightmost page, so the pages a
// rebuild needs stay in the cache whatever its size, and each page is
// written once.
int32_t RebuildIndex(int n) {
  struct Item {
    uint8_t len;
    char key[MaxKeyLen];
    int32_t ref;
  };
  std::vector<Item> items;
  EntryRec e;
  for (int32_t r = 1; r < RecordCount(DatF); ++r) {
    GetEntry(r, e);
    if (e.Status != 0) continue;
    Item it{};
    const BText<20>& k = e.Field(n);
    it.len = static_cast<uint8_t>(k.size());
    std::memcpy(it.key, k.str().data(), k.size());
    it.ref = r;
    items.push_back(it);
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return KeyCompare(std::string_view(a.key, a.len), std::string_view(b.key, b.len), a.ref, b.ref, true) < 0;
  });
  IndexFile& ix = *FieldIndex(n);
  for (const Item& it : items) {
    std::string key(it.key, it.len);
    AddKey(ix, it.ref, key);
  }
  return static_cast<int32_t>(items.size());
}

// Makes the marker of an open set, synced with its directory; a marker
// that cannot be made is a warning, not a reason to stop.
void WriteOpenMarker() {
  FileSystem& fs = *Plat().files;
  std::unique_ptr<File> f;
  const std::string name = OpenMarkerName();
  int code = fs.Open(name, OpenMode::Create, &f);
  if (code == 0) {
    const std::string text = "VORN/Data file set open since " + TimeHHMM() + " on day " + DayText() + "\r\n";
    std::size_t done = 0;
    code = f->WriteAt(0, text.data(), text.size(), &done);
    if (code == 0 && done != text.size()) code = 101;
    if (code == 0) code = f->Sync();
    int closed = f->Close();
    if (code == 0) code = closed;
  }
  // The name itself must be on disk before the set can change.
  if (code == 0) code = fs.SyncDir(DbPath);
  if (code != 0)
    Say("Warning: " + name + " could not be written: " + IoErrorText(code) +
        " - a stop without shutdown will not be noticed at the next start.");
}

// The entry's key in index n, for the checker.
RecordKeyFn KeyOfField(int n) {
  return [n](const uint8_t* rec, std::string* key) {
    *key = DecodeEntry(rec).Field(n).str();
    return true;
  };
}

void RepairLine(std::string_view text) { LogLine("Repair: " + std::string(text)); }

// Free chain and header of the data file; false when it could not be done.
bool RepairDataFile(bool* found) {
  int64_t blank = 0;
  DataRepairReport rep = RebuildFreeChain(DataName(), EntryRecSize, [&blank](const uint8_t* rec) {
    if (IsStoredEntry(rec)) return true;
    if (Get32(rec) == 0) ++blank;
    return false;
  });
  *found = rep.error != 2 && rep.error != 3;
  if (!*found) {
    RepairLine(DataName() + " not found - nothing to repair.");
    return true;
  }
  if (rep.error != 0) {
    RepairLine(DataName() + " could not be repaired: " + IoErrorText(rep.error));
    return false;
  }
  if (!rep.header_read)
    RepairLine("the header of " + DataName() + " could not be read; it was written anew.");
  else if (rep.old_record_size != EntryRecSize)
    RepairLine("the header of " + DataName() + " gave the record size " + NumStr(rep.old_record_size) +
               "; it was set to " + NumStr(EntryRecSize) + ".");
  if (rep.torn_bytes > 0)
    RepairLine("the last record of " + DataName() + " was incomplete (" +
               NumStr(static_cast<int32_t>(rep.torn_bytes)) + " bytes); it was made a free record.");
  if (blank > 0) RepairLine(NumStr(static_cast<int32_t>(blank)) + " blank records were made free records.");
  std::string was = rep.header_read ? " (the header said " + NumStr(rep.old_free_count) + ")" : "";
  RepairLine(DataName() + ": " + NumStr(static_cast<int32_t>(rep.in_use)) + " entries kept, " +
             NumStr(static_cast<int32_t>(rep.free)) + " free records chained" + was + ", " +
             NumStr(static_cast<int32_t>(rep.links_written)) + " links rewritten.");
  return true;
}

// Runs the checker over the closed set; true when it finds nothing.
bool CheckSet() {
  constexpr std::size_t kShown = 20;
  std::vector<std::string> findings;
  CheckReport d = CheckDataFile(DataName(), EntryRecSize);
  const int64_t entries = d.records_in_use;
  findings.insert(findings.end(), d.findings.begin(), d.findings.end());
  for (int n = 1; n <= 4; ++n) {
    CheckReport r = CheckIndexFile(IndexName(n), KeyLen, true, DataName(), EntryRecSize, KeyOfField(n));
    findings.insert(findings.end(), r.findings.begin(), r.findings.end());
  }
  if (findings.empty()) {
    RepairLine("check passed: " + NumStr(static_cast<int32_t>(entries)) + " entries, four indexes sound.");
    return true;
  }
  RepairLine("check found " + NumStr(static_cast<int32_t>(findings.size())) + " faults:");
  for (std::size_t i = 0; i < findings.size() && i < kShown; ++i) LogLine("  " + findings[i]);
  if (findings.size() > kShown)
    LogLine("  ... and " + NumStr(static_cast<int32_t>(findings.size() - kShown)) + " more.");
  return false;
}

}  // namespace

BText<20>& EntryRec::Field(int n) {
  switch (n) {
    case 1:
      return Field1;
    case 2:
      return Field2;
    case 3:
      return Field3;
    default:
      return Field4;
  }
}

const BText<20>& EntryRec::Field(int n) const { return const_cast<EntryRec*>(this)->Field(n); }

void EncodeEntry(const EntryRec& e, uint8_t out[EntryRecSize]) {
  Put32(out + OffStatus, e.Status);
  for (int i = 1; i <= 4; ++i) PutText(out + OffField1 + (i - 1) * FieldStride, e.Field(i));
  PutText(out + OffTime, e.Time);
  PutText(out + OffDay, e.Day);
  PutText(out + OffMessage, e.Message);
}

EntryRec DecodeEntry(const uint8_t in[EntryRecSize]) {
  EntryRec e;
  e.Status = Get32(in + OffStatus);
  for (int i = 1; i <= 4; ++i) e.Field(i) = GetText<20>(in + OffField1 + (i - 1) * FieldStride);
  e.Time = GetText<4>(in + OffTime);
  e.Day = GetText<2>(in + OffDay);
  e.Message = GetText<80>(in + OffMessage);
  return e;
}

IndexFile* FieldIndex(int n) {
  switch (n) {
    case 1:
      return &F1INDEX;
    case 2:
      return &F2INDEX;
    case 3:
      return &F3INDEX;
    case 4:
      return &F4INDEX;
    default:
      return nullptr;
  }
}

// Opens the set; what is missing is made.  Members that opened are kept,
// with one exception: when the data file itself is missing, indexes that
// opened describe entries that no longer exist, so they are made anew as
// well.  A data file that opened is never replaced; an index missing beside
// it is made and filled from it.
void OpenDatabase() {
  StartJournal();
  Say("");
  Say("Database files are " + DbPath + "VORNDATA.DAT, " + IndexPath + "F1INDEX.NDX, etc.");
  Say("Backup   files are VORNDATA.BAK, F1INDEX.BAK, etc.");
  Say("             on path " + BackupPath);
  Say("Journal  file  is  " + JournalName);

  OpenFile(DatF, DataName(), EntryRecSize);
  if (!StoreOK) Say("Note: DatF did not open");
  bool data_open = StoreOK;
  bool opened[5] = {false, false, false, false, false};
  for (int n = 1; n <= 4; ++n) {
    if (StoreOK) {
      OpenIndex(*FieldIndex(n), IndexName(n), KeyLen, Duplicates);
      opened[n] = StoreOK;
    }
    if (!StoreOK) Say(std::string("Note: ") + IndexNames[n] + " did not open");
  }

  const bool complete = StoreOK;
  if (!complete) {
    char answer = 'Y';
    if (StartupPrompt) AskKey("Data files missing. Create new files (Y/N)", "YN", answer);
    if (answer != 'Y') Plat().process->Exit(10);
  }
  // From here on the set may change.
  WriteOpenMarker();
  if (!complete) {
    Say("Database files will be created...");
    if (!data_open) {
      for (int n = 1; n <= 4; ++n)
        if (opened[n]) CloseIndex(*FieldIndex(n));
      MakeFile(DatF, DataName(), EntryRecSize);
      if (!StoreOK || !DatF.IsOpen()) {
        Say("Error: " + DataName() + " could not be created.");
        Plat().process->Exit(10);
      }
      for (int n = 1; n <= 4; ++n) MakeIndex(*FieldIndex(n), IndexName(n), KeyLen, Duplicates);
    } else {
      for (int n = 1; n <= 4; ++n) {
        if (opened[n]) continue;
        IndexFile& ix = *FieldIndex(n);
        // Members after the first failure were not tried yet.
        OpenIndex(ix, IndexName(n), KeyLen, Duplicates);
        if (StoreOK) continue;
        MakeIndex(ix, IndexName(n), KeyLen, Duplicates);
        int32_t count = RebuildIndex(n);
        Say(std::string(IndexNames[n]) + " rebuilt from " + DataName() + ": " + NumStr(count) +
            " entries indexed.");
      }
    }
    StoreOK = true;
  }
  Say("Index files enabled for fields: 1 2 3 4.");
}

// Members that are not open (a set that never opened whole) are passed
// over: closing a closed file is a fatal error of the store.
void CloseDatabase() {
  if (DatF.IsOpen()) CloseFile(DatF);
  for (int n = 1; n <= 4; ++n)
    if (FieldIndex(n)->Data.IsOpen()) CloseIndex(*FieldIndex(n));
}

std::string OpenMarkerName() { return DbPath + "VORNDATA.OPN"; }

bool DatabaseLeftOpen() { return FileExists(OpenMarkerName()); }

void RemoveOpenMarker() {
  FileSystem& fs = *Plat().files;
  const std::string name = OpenMarkerName();
  int code = fs.Remove(name);
  if (code == 2) return;
  if (code == 0) code = fs.SyncDir(DbPath);
  if (code != 0) LogLine("Warning: " + name + " could not be removed: " + IoErrorText(code));
}

bool IsStoredEntry(const uint8_t record[EntryRecSize]) {
  if (Get32(record) != 0) return false;
  for (int i = 4; i < EntryRecSize; ++i)
    if (record[i] != 0) return true;
  return false;
}

bool RepairDatabase() {
  bool found = false;
  if (!RepairDataFile(&found)) return false;
  if (!found) {
    RemoveOpenMarker();
    return true;
  }
  OpenFile(DatF, DataName(), EntryRecSize);
  if (!StoreOK) {
    RepairLine(DataName() + " did not open: " + IoErrorText(StoreError));
    return false;
  }
  for (int n = 1; n <= 4; ++n) {
    IndexFile& ix = *FieldIndex(n);
    MakeIndex(ix, IndexName(n), KeyLen, Duplicates);
    int32_t count = RebuildIndex(n);
    CloseIndex(ix);
    RepairLine(std::string(IndexNames[n]) + " rebuilt from " + DataName() + ": " + NumStr(count) + " keys.");
  }
  CloseFile(DatF);
  if (!CheckSet()) return false;
  RemoveOpenMarker();
  return true;
}

void SyncDatabase() {
  if (DatF.IsOpen()) SyncFile(DatF);
}

void AddEntryKeys(int32_t recno, const EntryRec& e) {
  for (int n = 1; n <= 4; ++n) {
    std::string key = e.Field(n);
    AddKey(*FieldIndex(n), recno, key);
  }
}

void DeleteEntryKeys(int32_t recno, const EntryRec& e) {
  for (int n = 1; n <= 4; ++n) {
    std::string key = e.Field(n);
    int32_t ref = recno;
    DeleteKey(*FieldIndex(n), ref, key);
  }
}

void FindOnField(int n, int32_t& data_ref, std::string& key) {
  if (IndexFile* ix = FieldIndex(n)) FindKey(*ix, data_ref, key);
}

void SearchOnField(int n, int32_t& data_ref, std::string& key) {
  if (IndexFile* ix = FieldIndex(n)) SearchKey(*ix, data_ref, key);
}

void NextOnField(int n, int32_t& data_ref, std::string& key) {
  if (IndexFile* ix = FieldIndex(n)) NextKey(*ix, data_ref, key);
}

void ResetOnField(int n) {
  if (IndexFile* ix = FieldIndex(n)) ResetPosition(*ix);
}

void FindOnField(FieldCursor& c, int32_t& data_ref, std::string& key) {
  if (IndexFile* ix = FieldIndex(c.Field)) CursorFind(*ix, c.At, data_ref, key);
}

void SearchOnField(FieldCursor& c, int32_t& data_ref, std::string& key) {
  if (IndexFile* ix = FieldIndex(c.Field)) CursorSearch(*ix, c.At, data_ref, key);
}

void NextOnField(FieldCursor& c, int32_t& data_ref, std::string& key) {
  if (IndexFile* ix = FieldIndex(c.Field)) CursorNext(*ix, c.At, data_ref, key);
}

void ResetOnField(FieldCursor& c) { CursorReset(c.At); }

int NextRunOnField(FieldCursor& c, KeyView* out, int max) {
  IndexFile* ix = FieldIndex(c.Field);
  return ix ? CursorNextRun(*ix, c.At, out, max) : 0;
}

void PlaceOnField(FieldCursor& c, std::string_view key, int32_t data_ref) {
  CursorPlace(c.At, key, data_ref);
}

void GetEntry(int32_t recno, EntryRec& e) {
  uint8_t buf[EntryRecSize] = {};
  GetRec(DatF, recno, buf);
  e = DecodeEntry(buf);
}

void GetEntries(int32_t first, int32_t count, uint8_t* records) { GetRecs(DatF, first, count, records); }

void PutEntry(int32_t recno, const EntryRec& e) {
  uint8_t buf[EntryRecSize];
  EncodeEntry(e, buf);
  PutRec(DatF, recno, buf);
}

}  // namespace vorn
