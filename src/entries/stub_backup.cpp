// Placeholder definitions; replaced by the real implementation of entries/backup.h.
#include "entries/backup.h"

namespace vorn {

void MakeBackup() {}
void CopyFile(std::string_view, std::string_view) {}

}  // namespace vorn
