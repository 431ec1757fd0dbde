// Free chain and header rebuilt from the records.  The file is read in
// blocks of whole records; only the links of free records that change, an
// incomplete last record and the header are written, then the file is
// synced.
#include "store/repair.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "store/codec.h"
#include "store/datafile.h"
#include "store/errors.h"

namespace vorn {

namespace {

constexpr int64_t kBlockBytes = 64 * 1024;

// Writes n bytes at the offset; the system's code, 101 when short.
int WriteAll(File& f, int64_t offset, const uint8_t* buf, std::size_t n) {
  std::size_t done = 0;
  int code = f.WriteAt(offset, buf, n, &done);
  if (code == 0 && done != n) code = 101;
  return code;
}

}  // namespace

DataRepairReport RebuildFreeChain(std::string_view name, uint16_t record_size, const RecordInUseFn& in_use) {
  DataRepairReport rep;
  if (record_size < MinRecordSize) {
    rep.error = ErrRecordTooSmall;
    return rep;
  }
  std::unique_ptr<File> f;
  rep.error = Plat().files->Open(name, OpenMode::ReadWrite, &f);
  if (rep.error != 0) return rep;
  const int64_t rs = record_size;
  int64_t length = 0;
  rep.error = f->Size(&length);
  if (rep.error != 0) return rep;
  int64_t total = length / rs;  // whole records, header included
  // Bytes short of a whole header are simply covered by the new header.
  rep.torn_bytes = total >= 1 ? length % rs : 0;
  // A record number must stay a signed 32-bit number.
  if (total + (rep.torn_bytes > 0 ? 1 : 0) > INT32_MAX) {
    rep.error = ErrDamaged;
    return rep;
  }

  std::vector<uint8_t> block(static_cast<std::size_t>((kBlockBytes / rs + 1) * rs));
  if (total >= 1) {
    std::size_t done = 0;
    if (f->ReadAt(0, block.data(), static_cast<std::size_t>(rs), &done) == 0 &&
        done == static_cast<std::size_t>(rs)) {
      rep.header_read = true;
      rep.old_free_head = Get32(block.data() + HdrFreeHead);
      rep.old_free_count = Get32(block.data() + HdrFreeCount);
      rep.old_root = Get32(block.data() + HdrRootRef);
      rep.old_record_size = Get16(block.data() + HdrRecordSize);
    }
  }

  // Which records are free, and what their first 4 bytes hold now.
  std::vector<int32_t> free_recs;
  std::vector<int32_t> old_links;
  const int64_t per_block = static_cast<int64_t>(block.size()) / rs;
  for (int64_t first = 1; first < total; first += per_block) {
    int64_t n = std::min(per_block, total - first);
    std::size_t want = static_cast<std::size_t>(n * rs), done = 0;
    rep.error = f->ReadAt(first * rs, block.data(), want, &done);
    if (rep.error == 0 && done != want) rep.error = 100;
    if (rep.error != 0) return rep;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* rec = block.data() + i * rs;
      if (in_use(rec)) {
        ++rep.in_use;
      } else {
        free_recs.push_back(static_cast<int32_t>(first + i));
        old_links.push_back(Get32(rec));
      }
    }
  }
  // The incomplete last record was never written whole: it becomes free.
  const bool torn = rep.torn_bytes > 0;
  if (torn) {
    free_recs.push_back(static_cast<int32_t>(total));
    old_links.push_back(0);
  }

  // Lowest number first, so reuse fills the file from the front.
  for (std::size_t i = 0; i < free_recs.size(); ++i) {
    int32_t link = i + 1 < free_recs.size() ? free_recs[i + 1] : -1;
    const int64_t at = static_cast<int64_t>(free_recs[i]) * rs;
    if (torn && i + 1 == free_recs.size()) {
      std::vector<uint8_t> whole(static_cast<std::size_t>(rs), 0);
      Put32(whole.data(), link);
      rep.error = WriteAll(*f, at, whole.data(), whole.size());
    } else if (old_links[i] != link) {
      uint8_t bytes[4];
      Put32(bytes, link);
      rep.error = WriteAll(*f, at, bytes, sizeof bytes);
      ++rep.links_written;
    }
    if (rep.error != 0) return rep;
  }

  // The header last: until it is written the old one stands.
  std::vector<uint8_t> header(static_cast<std::size_t>(rs), 0);
  Put32(header.data() + HdrFreeHead, free_recs.empty() ? -1 : free_recs.front());
  Put32(header.data() + HdrFreeCount, static_cast<int32_t>(free_recs.size()));
  Put32(header.data() + HdrRootRef, 0);
  Put16(header.data() + HdrRecordSize, record_size);
  rep.error = WriteAll(*f, 0, header.data(), header.size());
  if (rep.error == 0) rep.error = f->Sync();
  int closed = f->Close();
  if (rep.error == 0) rep.error = closed;

  rep.free = static_cast<int64_t>(free_recs.size());
  rep.records = (total >= 1 ? total - 1 : 0) + (torn ? 1 : 0);
  return rep;
}

}  // namespace vorn
