// Placeholder definitions; replaced by the real implementation of entries/transfer.h.
#include "entries/transfer.h"

namespace vorn {

BText<4> ImportDay;
BText<4> ImportTime;
Text TransferName;

void ExportCommand(std::string) {}
void ImportCommand(std::string, bool) {}
void ImportFile() {}

}  // namespace vorn
