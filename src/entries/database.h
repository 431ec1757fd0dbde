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

// Starts the journal, then opens the file set or creates it.
void OpenDatabase();
// CloseFile of DatF, then CloseIndex of F1INDEX..F4INDEX.
void CloseDatabase();

void AddEntryKeys(int32_t recno, const EntryRec& e);
void DeleteEntryKeys(int32_t recno, const EntryRec& e);
// FindKey, SearchKey, NextKey, ResetPosition on the index of field n; any
// other n does nothing at all.
void FindOnField(int n, int32_t& data_ref, std::string& key);
void SearchOnField(int n, int32_t& data_ref, std::string& key);
void NextOnField(int n, int32_t& data_ref, std::string& key);
void ResetOnField(int n);

// GetRec / PutRec of an entry of DatF.
void GetEntry(int32_t recno, EntryRec& e);
void PutEntry(int32_t recno, const EntryRec& e);

}  // namespace vorn
