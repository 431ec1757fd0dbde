// The checker reads files directly through the platform, page by page and
// record by record, with every loop bounded by the file's length.
#include "store/checker.h"

#include <memory>
#include <set>
#include <utility>

#include "platform/platform.h"
#include "store/codec.h"
#include "store/index.h"

namespace vorn {

namespace {

// One file seen as fixed-size records: record 0 is the header, whose first 14 bytes give the
// free-chain head, the free count, the root page and the record size.
struct RawFile {
  std::unique_ptr<File> file;
  uint16_t rec = 0;
  int64_t total = 0;  // whole records in the file
  int32_t free_head = 0, free_count = 0, root = 0;
  uint16_t hdr_size = 0;

  bool Read(int64_t recno, uint8_t* buf) {
    std::size_t done = 0;
    // Only a full record counts as read, so a short tail fails; for example, record 3 of 512-byte
    // records starts at byte 1536.
    return file->ReadAt(recno * rec, buf, rec, &done) == 0 && done == rec;
  }
};

std::string N(int64_t v) { return std::to_string(v); }

// Opens the file and reads its header; findings for what is wrong.
bool OpenRaw(std::string_view name, uint16_t rec, RawFile& f, CheckReport& r) {
  const std::string who(name);
  if (Plat().files->Open(name, OpenMode::Read, &f.file) != 0) {
    r.findings.push_back(who + ": cannot be opened");
    return false;
  }
  f.rec = rec;
  int64_t length = 0;
  f.file->Size(&length);
  // Counts whole records only: a length of 1030 with 512-byte records gives total 2 and a finding
  // for the 6 extra bytes.
  f.total = length / rec;
  if (length % rec != 0)
    r.findings.push_back(who + ": length " + N(length) + " is not whole records of " + N(rec));
  std::vector<uint8_t> h(rec);
  // An empty file (total 0) has no header to read.
  if (f.total < 1 || !f.Read(0, h.data())) {
    r.findings.push_back(who + ": header cannot be read");
    return false;
  }
  f.free_head = Get32(&h[0]);
  f.free_count = Get32(&h[4]);
  f.root = Get32(&h[8]);
  f.hdr_size = Get16(&h[12]);
  // A mismatch ends the check of this file, since every record offset depends on the record size.
  if (f.hdr_size != rec) {
    r.findings.push_back(who + ": header record size " + N(f.hdr_size) + ", expected " + N(rec));
    return false;
  }
  return true;
}

// Follows the free chain; marks its records in `is_free`.
void CheckFreeChain(std::string_view name, RawFile& f, std::vector<bool>& is_free, CheckReport& r) {
  const std::string who(name);
  is_free.assign(static_cast<std::size_t>(f.total), false);
  std::vector<uint8_t> buf(f.rec);
  int64_t length = 0;
  int32_t at = f.free_head;
  // The chain ends at -1. Record 0 and numbers past the end are out of range, and a record met
  // twice stops the walk, so the loop runs at most total times.
  while (at != -1) {
    if (at < 1 || at >= f.total) {
      r.findings.push_back(who + ": free chain reaches record " + N(at) + ", out of range");
      break;
    }
    if (is_free[at]) {
      r.findings.push_back(who + ": free chain has a cycle at record " + N(at));
      break;
    }
    is_free[at] = true;
    ++length;
    if (!f.Read(at, buf.data())) {
      r.findings.push_back(who + ": free record " + N(at) + " cannot be read");
      break;
    }
    // The next link is held in the first four bytes of each free record.
    at = Get32(buf.data());
  }
  if (length != f.free_count)
    r.findings.push_back(who + ": free chain holds " + N(length) + " records, header says " +
                         N(f.free_count));
}

// Walks a B-tree index depth-first in key order. It checks page fill, equal leaf depth, key order,
// references into the data file, and that no page is reached twice or is also free; seen marks
// visited pages and items collects (key, record) pairs for the cross-check.
struct TreeWalk {
  TreeWalk(std::string name, RawFile& index, int key_len, bool dup, RawFile* data_file,
           std::vector<bool>& free_map, CheckReport& report)
      : who(std::move(name)),
        ix(index),
        kl(key_len),
        dups(dup),
        data(data_file),
        is_free(free_map),
        r(report) {}
  std::string who;
  RawFile& ix;
  int kl;
  bool dups;
  RawFile* data;
  std::vector<bool>& is_free;
  std::vector<bool> seen;
  CheckReport& r;
  int leaf_depth = -1;
  bool have_prev = false;
  std::string prev_key;
  int32_t prev_ref = 0;
  std::set<std::pair<std::string, int32_t>>* items = nullptr;  // collected when keys are checked
  std::vector<uint8_t> rec_buf;

  void Item(const std::string& key, int32_t ref, int32_t page) {
    ++r.keys;
    if (have_prev) {
      // Each key must compare strictly after the one before it in the walk, since an in-order walk
      // of a valid tree visits keys rising.
      int c = KeyCompare(prev_key, key, prev_ref, ref, dups);
      if (c >= 0)
        r.findings.push_back(who + ": page " + N(page) + ": key \"" + key + "\" (" + N(ref) +
                             ") not after \"" + prev_key + "\" (" + N(prev_ref) + ")");
    }
    have_prev = true;
    prev_key = key;
    prev_ref = ref;
    if (data) {
      if (ref < 1 || ref >= data->total) {
        r.findings.push_back(who + ": page " + N(page) + ": data reference " + N(ref) + " out of range");
      } else if (!data->Read(ref, rec_buf.data()) || Get32(rec_buf.data()) != 0) {
        r.findings.push_back(who + ": page " + N(page) + ": data reference " + N(ref) +
                             " is not a live record");
      }
    }
    if (items) items->insert({key, ref});
  }

  void Walk(int32_t page, int depth, bool is_root) {
    if (page < 1 || page >= ix.total) {
      r.findings.push_back(who + ": page number " + N(page) + " out of range");
      return;
    }
    if (seen[page]) {
      r.findings.push_back(who + ": page " + N(page) + " reached twice");
      return;
    }
    // This depth bound, together with seen, keeps a corrupt tree from recursing without limit.
    if (depth > MaxTreeDepth) {
      r.findings.push_back(who + ": tree deeper than " + N(MaxTreeDepth));
      return;
    }
    seen[page] = true;
    if (is_free[page])
      r.findings.push_back(who + ": page " + N(page) + " is in the tree and on the free chain");
    ++r.pages;
    if (depth > r.depth) r.depth = depth;
    std::vector<uint8_t> p(ix.rec);
    if (!ix.Read(page, p.data())) {
      r.findings.push_back(who + ": page " + N(page) + " cannot be read");
      return;
    }
    int n = p[0];
    // The root may hold as few as one item, while every other page must be at least half full. A
    // count above PageItems stops at this page, since its slots would run past the record.
    int lo = is_root ? 1 : HalfPage;
    if (n < lo || n > PageItems) {
      r.findings.push_back(who + ": page " + N(page) + " holds " + N(n) + " items");
      if (n > PageItems) return;
    }
    // Page layout: byte 0 is the item count and bytes 1-4 the leftmost child, then items of kl + 9
    // bytes each holding reference, child, key length and key. For example, kl 10 puts item 2 at
    // offset 5 + 19 = 24.
    const int slot = kl + 9;
    auto at = [&](int i) { return p.data() + 5 + (i - 1) * slot; };
    int32_t left = Get32(p.data() + 1);
    // A zero leftmost child marks a leaf; every item of a leaf must also have child 0, and no item
    // of an inner page may.
    bool leaf = left == 0;
    if (leaf) {
      if (leaf_depth < 0) leaf_depth = depth;
      if (leaf_depth != depth)
        r.findings.push_back(who + ": leaf " + N(page) + " at depth " + N(depth) + ", others at " +
                             N(leaf_depth));
    } else {
      Walk(left, depth + 1, false);
    }
    for (int i = 1; i <= n; ++i) {
      const uint8_t* it = at(i);
      int len = it[8];
      // An overlong key length is clipped to kl so the read stays inside the slot.
      if (len > kl) {
        r.findings.push_back(who + ": page " + N(page) + " item " + N(i) + " key length " + N(len));
        len = kl;
      }
      Item(std::string(reinterpret_cast<const char*>(it + 9), static_cast<std::size_t>(len)), Get32(it),
           page);
      int32_t child = Get32(it + 4);
      if (leaf != (child == 0))
        r.findings.push_back(who + ": page " + N(page) + " item " + N(i) +
                             (leaf ? " of a leaf has a child" : " has no child"));
      if (child != 0) Walk(child, depth + 1, false);
    }
  }
};

}  // namespace

std::string JoinFindings(const CheckReport& r) {
  std::string s;
  for (const auto& f : r.findings) s += f + "\n";
  return s;
}

CheckReport CheckDataFile(std::string_view name, uint16_t record_size) {
  CheckReport r;
  RawFile f;
  if (!OpenRaw(name, record_size, f, r)) return r;
  std::vector<bool> is_free;
  CheckFreeChain(name, f, is_free, r);
  int64_t free_records = 0;
  for (bool b : is_free) free_records += b;
  // Excludes the header and the free records: 10 records with 3 free give 6 in use.
  r.records_in_use = f.total - 1 - free_records;
  return r;
}

CheckReport CheckIndexFile(std::string_view index_name, uint8_t key_length, bool allow_duplicates,
                           std::string_view data_name, uint16_t data_record_size, const RecordKeyFn& key_of) {
  CheckReport r;
  RawFile ix;
  if (key_length > MaxKeyLen) {
    r.findings.push_back(std::string(index_name) + ": key length " + N(key_length) + " above " +
                         N(MaxKeyLen));
    return r;
  }
  if (!OpenRaw(index_name, static_cast<uint16_t>(PageItems * key_length + 581), ix, r)) return r;
  std::vector<bool> is_free;
  CheckFreeChain(index_name, ix, is_free, r);
  RawFile data;
  // A data file that fails to open still allows the tree check, only without the reference checks.
  bool have_data = OpenRaw(data_name, data_record_size, data, r);
  std::set<std::pair<std::string, int32_t>> items;
  TreeWalk w{std::string(index_name),     ix,      key_length, allow_duplicates,
             have_data ? &data : nullptr, is_free, r};
  w.seen.assign(static_cast<std::size_t>(ix.total), false);
  w.items = key_of ? &items : nullptr;
  w.rec_buf.resize(data_record_size);
  if (ix.root != 0) w.Walk(ix.root, 1, true);
  int64_t free_pages = 0;
  for (bool b : is_free) free_pages += b;
  // Every page but the header must be either in the tree or on the free chain; the rest are
  // reported.
  if (ix.total - 1 - free_pages != r.pages)
    r.findings.push_back(std::string(index_name) + ": " + N(ix.total - 1 - free_pages - r.pages) +
                         " pages neither in the tree nor free");
  // Checks the other direction: every live data record that key_of gives a key for must be in the
  // tree under its own record number, with the key clipped to key_length.
  if (key_of && have_data) {
    std::vector<uint8_t> rec(data_record_size);
    int64_t live_with_key = 0;
    for (int64_t n = 1; n < data.total; ++n) {
      if (!data.Read(n, rec.data()) || Get32(rec.data()) != 0) continue;
      std::string key;
      if (!key_of(rec.data(), &key)) continue;
      if (key.size() > key_length) key.resize(key_length);
      ++live_with_key;
      if (!items.count({key, static_cast<int32_t>(n)}))
        r.findings.push_back(std::string(index_name) + ": record " + N(n) + " key \"" + key + "\" missing");
    }
    // With every record found, equal counts leave no tree item without a live record.
    if (live_with_key != static_cast<int64_t>(items.size()))
      r.findings.push_back(std::string(index_name) + ": " + N(static_cast<int64_t>(items.size())) +
                           " items for " + N(live_with_key) + " live records");
  }
  return r;
}

}  // namespace vorn
