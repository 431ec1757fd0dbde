// Backups: the five database files closed, copied to .BAK files in
// BackupPath, and reopened.
#pragma once

#include <string_view>

namespace vorn {

void MakeBackup();
void CopyFile(std::string_view source, std::string_view destination);

}  // namespace vorn
