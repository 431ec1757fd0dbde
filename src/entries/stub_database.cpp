// Placeholder definitions; replaced by the real implementation of entries/database.h.
#include "entries/database.h"

namespace vorn {

DataFile DatF;
IndexFile F1INDEX, F2INDEX, F3INDEX, F4INDEX;

// Fields 1, 2 and 3 map to their own field; any other n, such as 0 or 5, gives Field4.
BText<20>& EntryRec::Field(int n) { return n == 1 ? Field1 : n == 2 ? Field2 : n == 3 ? Field3 : Field4; }
const BText<20>& EntryRec::Field(int n) const {
  return n == 1 ? Field1 : n == 2 ? Field2 : n == 3 ? Field3 : Field4;
}
// The record is ignored: all EntryRecSize bytes come out zero.
void EncodeEntry(const EntryRec&, uint8_t out[EntryRecSize]) {
  for (int i = 0; i < EntryRecSize; ++i) out[i] = 0;
}
// Gives a default-built EntryRec, whatever the bytes.
EntryRec DecodeEntry(const uint8_t[EntryRecSize]) { return {}; }
// Returns nullptr for every field, so EntryWalk::Start ends an exact or prefix walk as not found.
IndexFile* FieldIndex(int) { return nullptr; }
void OpenDatabase() {}
void CloseDatabase() {}
void AddEntryKeys(int32_t, const EntryRec&) {}
void DeleteEntryKeys(int32_t, const EntryRec&) {}
// These three lookups leave the record number and key as passed.
void FindOnField(int, int32_t&, std::string&) {}
void SearchOnField(int, int32_t&, std::string&) {}
void NextOnField(int, int32_t&, std::string&) {}
void ResetOnField(int) {}
void GetEntry(int32_t, EntryRec&) {}
void PutEntry(int32_t, const EntryRec&) {}

}  // namespace vorn
