// Backups: the five database files closed, copied to .BAK files in
// BackupPath, and reopened.
#pragma once

#include <string_view>

namespace vorn {

void MakeBackup();
// Byte copy of a whole file, replacing the destination; true when the copy
// is complete (a failure is logged with its file and reason).
bool CopyFile(std::string_view source, std::string_view destination);

}  // namespace vorn
