// vorncheck [DIR]: checks VORNDATA.DAT and F1INDEX.NDX..F4INDEX.NDX in DIR
// (default the current directory) and prints what it finds.  The files must
// not be in use.  Exit code 0 when the set is sound, 1 when not, 2 on usage.
#include <cstdio>
#include <string>

#include "platform/linux.h"
#include "store/checker.h"

int main(int argc, char** argv) {
  using namespace vorn;
  if (argc > 2) {
    std::fprintf(stderr, "usage: vorncheck [DIR]\n");
    return 2;
  }
  std::string dir = argc == 2 ? std::string(argv[1]) : std::string();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  auto files = MakeLinuxFileSystem();
  Platform p;
  p.files = files.get();
  InstallPlatform(p);

  const uint16_t kEntrySize = 177;
  bool sound = true;
  CheckReport d = CheckDataFile(dir + "VORNDATA.DAT", kEntrySize);
  std::printf("%sVORNDATA.DAT: %lld entries\n", dir.c_str(), static_cast<long long>(d.records_in_use));
  std::fputs(JoinFindings(d).c_str(), stdout);
  sound = sound && d.ok();
  for (int n = 1; n <= 4; ++n) {
    std::string name = dir + "F" + std::to_string(n) + "INDEX.NDX";
    // Field n: length byte at 4 + 21 * (n - 1), then the characters.
    auto key_of = [n](const uint8_t* rec, std::string* key) {
      const uint8_t* f = rec + 4 + 21 * (n - 1);
      key->assign(reinterpret_cast<const char*>(f + 1), f[0] > 20 ? 20 : f[0]);
      return true;
    };
    CheckReport r = CheckIndexFile(name, 20, true, dir + "VORNDATA.DAT", kEntrySize, key_of);
    std::printf("%s: %lld keys, %lld pages, depth %d\n", name.c_str(), static_cast<long long>(r.keys),
                static_cast<long long>(r.pages), r.depth);
    std::fputs(JoinFindings(r).c_str(), stdout);
    sound = sound && r.ok();
  }
  std::printf("%s\n", sound ? "sound" : "NOT SOUND");
  return sound ? 0 : 1;
}
