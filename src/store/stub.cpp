// Placeholder definitions until the record store lands.
#include "store/datafile.h"
#include "store/errors.h"
#include "store/index.h"

#include <cstdlib>

namespace vorn {

// StoreOK and StoreError hold the status of the last store call; callers read them after each call
// rather than getting a return value.
bool StoreOK = true;
uint16_t StoreError = 0;
std::string StoreErrorText;
std::vector<std::string> ActiveRoutines;
uint8_t NestDepth = 0;
std::string CalledRoutine;
std::string FailingRoutine;
void (*FatalHook)() = nullptr;
bool InFatal = false;

// Making or opening a data file only clears StoreOK, so a caller that checks it afterwards sees
// the attempt fail.
void MakeFile(DataFile&, std::string_view, uint16_t) { StoreOK = false; }
void OpenFile(DataFile&, std::string_view, uint16_t) { StoreOK = false; }
void CloseFile(DataFile&) {}
// recno is set to 0, which RecordsInUse treats as the header's number, never an entry's.
void AddRec(DataFile&, int32_t& recno, const void*) { recno = 0; }
void DeleteRec(DataFile&, int32_t) {}
void GetRec(DataFile&, int32_t, void*) {}
void PutRec(DataFile&, int32_t, const void*) {}
int32_t RecordCount(const DataFile& f) { return f.RecordTotal; }
// The total less the free records and the header record: RecordTotal 10 with FreeCount 3 gives 6;
// a RecordTotal of 0 gives 0 rather than -1.
int32_t RecordsInUse(const DataFile& f) { return f.RecordTotal > 0 ? f.RecordTotal - f.FreeCount - 1 : 0; }

void InitStore(int) {}
void MakeIndex(IndexFile&, std::string_view, uint8_t, uint8_t) {}
void OpenIndex(IndexFile&, std::string_view, uint8_t, uint8_t) { StoreOK = false; }
void CloseIndex(IndexFile&) {}
// Lookups clear StoreOK, so every search reports failure to its caller.
void FindKey(IndexFile&, int32_t&, std::string&) { StoreOK = false; }
void SearchKey(IndexFile&, int32_t&, std::string&) { StoreOK = false; }
void NextKey(IndexFile&, int32_t&, std::string&) { StoreOK = false; }
void ResetPosition(IndexFile& ix) { ix.PathDepth = 0; }
void AddKey(IndexFile&, int32_t, std::string&) {}
void DeleteKey(IndexFile&, int32_t&, std::string&) { StoreOK = false; }
// Every pair of keys compares equal.
int KeyCompare(std::string_view, std::string_view, int32_t, int32_t, bool) { return 0; }

void EnterRoutine(std::string_view) {}
void LeaveRoutine() {}
void CheckStatus(const DataFile&, int32_t) {}
// The process is asked to exit with code 0; abort follows so the call cannot return even if Exit
// does.
void FatalError(std::string_view, int32_t) {
  Plat().process->Exit(0);
  std::abort();
}
std::string ErrorText(int) { return {}; }
void ResetStoreErrors() {}

}  // namespace vorn
