// The entry record and the database file set: one data file of 177-byte
// entries and four indexes, one per key field.
//
// ENTRY RECORD (177 bytes; texts are a length byte and the characters,
// bytes behind the length are not significant and written as zero)
//   OFFSET  SIZE  FIELD
//      0      4   Status   0 while the entry exists (free-chain link when not)
//      4     21   Field1   up to 20 characters
//     25     21   Field2
//     46     21   Field3
//     67     21   Field4
//     88      5   Time     HHMM
//     93      3   Day      day of the month, no leading zero
//     96     81   Message  up to 80 characters
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "store/index.h"

namespace vorn {

inline constexpr int EntryRecSize = 177;

struct EntryRec {
  int32_t Status = 0;
  BText<20> Field1, Field2, Field3, Field4;
  BText<4> Time;
  BText<2> Day;
  BText<80> Message;
  // Field n, 1..4.
  BText<20>& Field(int n);
  const BText<20>& Field(int n) const;
};

void EncodeEntry(const EntryRec& e, uint8_t out[EntryRecSize]);
EntryRec DecodeEntry(const uint8_t in[EntryRecSize]);

extern DataFile DatF;
extern IndexFile F1INDEX, F2INDEX, F3INDEX, F4INDEX;

// The index of field n, or nullptr when n is not 1..4.
IndexFile* FieldIndex(int n);

// Starts the journal, then opens the file set or creates it; the marker of
// an open set is made before anything of the set can change.
void OpenDatabase();
// CloseFile of DatF, then CloseIndex of F1INDEX..F4INDEX (each synced on
// close).  The marker of an open set stays: the program removes it at the
// end of its run, once the whole set is closed (RemoveOpenMarker).
void CloseDatabase();

// The marker of an open file set: DbPath + "VORNDATA.OPN", beside the data
// file.  It exists (on disk, synced) from the moment the set is opened until
// the whole set has been closed; a backup leaves it in place.  Found at
// start, it tells that the program stopped without closing the set (a power
// cut, a kill, a fatal error): the data file's header and the indexes may be
// stale, and RepairDatabase must run before the set is used.
std::string OpenMarkerName();
bool DatabaseLeftOpen();
// Removes the marker (synced); only once all five files are closed.
void RemoveOpenMarker();

// True when a data record holds an entry: Status 0 and not all blank (a
// record of zero bytes is what a crash can leave where a record was being
// added; no entry the program stores is all zero).
bool IsStoredEntry(const uint8_t record[EntryRecSize]);

// Rebuilds the file set from the entries in the data file: the data file's
// free chain and header from its records, then the four indexes, then the
// checker runs over all five.  What was found and done is written to the
// console and the log (LogLine), with counts.  The set must be closed and
// stays closed.  True when the checker finds the set sound; the marker of
// an open set is then removed.  A missing data file is nothing to repair.
bool RepairDatabase();

// Makes the entry records written so far durable (the data file is synced),
// so that what a reply acknowledges survives a crash.  The header and the
// indexes are not synced: the repair rebuilds them from the records.
void SyncDatabase();

void AddEntryKeys(int32_t recno, const EntryRec& e);
void DeleteEntryKeys(int32_t recno, const EntryRec& e);
// FindKey, SearchKey, NextKey, ResetPosition on the index of field n; any
// other n does nothing at all.
void FindOnField(int n, int32_t& data_ref, std::string& key);
void SearchOnField(int n, int32_t& data_ref, std::string& key);
void NextOnField(int n, int32_t& data_ref, std::string& key);
void ResetOnField(int n);

// A walk of field n's index with a position of its own (see IndexCursor),
// for a search, summary or listing that pauses between polling passes:
// other walks, searches, and entries stored or removed meanwhile do not
// disturb it.  The routines below are those above with the cursor's
// position instead of the index's own; a cursor whose Field is not 1..4
// makes them do nothing at all.
struct FieldCursor {
  int Field = 0;
  IndexCursor At;
};
void FindOnField(FieldCursor& c, int32_t& data_ref, std::string& key);
void SearchOnField(FieldCursor& c, int32_t& data_ref, std::string& key);
void NextOnField(FieldCursor& c, int32_t& data_ref, std::string& key);
void ResetOnField(FieldCursor& c);
// The fast walk of the field's index (CursorNextRun): the next items of one
// page, at most `max`, keys as views valid until the next index call; 0 at
// the end (and for a Field not 1..4).
int NextRunOnField(FieldCursor& c, KeyView* out, int max);
// Puts the cursor on the item (key, data_ref) by value: the next step gives
// the first item after it (see CursorPlace).
void PlaceOnField(FieldCursor& c, std::string_view key, int32_t data_ref);

// GetRec / PutRec of an entry of DatF.
void GetEntry(int32_t recno, EntryRec& e);
// GetRecs of `count` consecutive records from `first`: count * EntryRecSize
// bytes into `records`, to be read with DecodeEntry.
void GetEntries(int32_t first, int32_t count, uint8_t* records);
void PutEntry(int32_t recno, const EntryRec& e);

}  // namespace vorn
