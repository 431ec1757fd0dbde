// Store tests: the fake platform, a fresh engine, a file system that can be
// told to fail, and helpers to run a call that must end in the fatal path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/fake.h"
#include "platform/fault_files.h"
#include "store/datafile.h"
#include "store/errors.h"
#include "store/index.h"
#include "support/fixture.h"

namespace vorn {

class StoreTest : public VornTest {
 protected:
  StoreTest();
  ~StoreTest() override;

  // Runs `call`, which must end the program through the fatal path; returns
  // the lines of KEYSTOR.ERR (CR LF checked and removed).
  std::vector<std::string> ExpectFatal(const std::function<void()>& call);
  // The raw bytes of a file of the working directory.
  std::string Bytes(const std::string& name) const { return dir.Read(name); }

  FaultFileSystem faults{fake.real_files.get()};
  int hook_calls = 0;
};

// Makes T.DAT with records of `size` bytes and `records` records in use,
// and closes it.
void MakeSized(uint16_t size, int records);

// Little-endian reads from a byte string.
int32_t LE32(const std::string& b, std::size_t at);
int LE16(const std::string& b, std::size_t at);

}  // namespace vorn
