#include "store/index.h"
namespace vorn {
void InitStore(int) {}
void MakeIndex(IndexFile&, std::string_view, uint8_t, uint8_t) {}
void OpenIndex(IndexFile&, std::string_view, uint8_t, uint8_t) { StoreOK = false; }
void CloseIndex(IndexFile&) {}
void FindKey(IndexFile&, int32_t&, std::string&) { StoreOK = false; }
void SearchKey(IndexFile&, int32_t&, std::string&) { StoreOK = false; }
void NextKey(IndexFile&, int32_t&, std::string&) { StoreOK = false; }
void ResetPosition(IndexFile& ix) { ix.PathDepth = 0; }
void AddKey(IndexFile&, int32_t, std::string&) {}
void DeleteKey(IndexFile&, int32_t&, std::string&) { StoreOK = false; }
int KeyCompare(std::string_view, std::string_view, int32_t, int32_t, bool) { return 0; }
}
