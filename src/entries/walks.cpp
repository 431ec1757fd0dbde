// Entry and summary walks in steps.  Index walks take a run of items out of
// one index page at a time (NextRunOnField) and copy what they keep before
// anything else runs; a search that ends a step inside a run puts its
// cursor back on the last item it gave, so no item is held across steps.
#include "entries/walks.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vorn {

// ------------------------------------------------------------ entry walks

EntryWalk::EntryWalk(Kind kind, int n, std::string value, int32_t first, int32_t last)
    : kind_(kind), value_(std::move(value)), next_(first), last_(last) {
  cursor_.Field = n;
}

EntryWalk EntryWalk::Exact(int n, std::string value) {
  if (value.size() > static_cast<std::size_t>(MaxKeyLen)) value.resize(MaxKeyLen);
  return EntryWalk(Kind::Exact, n, std::move(value), 0, 0);
}

EntryWalk EntryWalk::Prefix(int n, std::string prefix) {
  return EntryWalk(Kind::Prefix, n, std::move(prefix), 0, 0);
}

EntryWalk EntryWalk::Records(int32_t first, int32_t last) {
  return EntryWalk(Kind::Records, 0, std::string(), first, last);
}

bool EntryWalk::Matches(std::string_view key) const {
  return kind_ == Kind::Exact ? key == value_ : key.starts_with(value_);
}

bool EntryWalk::Start() {
  if (started_) return found_;
  started_ = true;
  if (kind_ == Kind::Records) return found_ = true;
  if (FieldIndex(cursor_.Field) == nullptr) {
    done_ = true;
    return found_ = false;
  }
  int32_t ref = 0;
  std::string key = value_;
  if (kind_ == Kind::Exact)
    FindOnField(cursor_, ref, key);
  else
    SearchOnField(cursor_, ref, key);
  // The index cuts the key it looks for; the test is against the value as
  // given, so a prefix longer than a key can be never matches.
  found_ = StoreOK && Matches(key);
  if (!found_) {
    done_ = true;
    return false;
  }
  Hit& h = hits_[0];
  h.ref = ref;
  h.len = static_cast<uint8_t>(key.size());
  std::memcpy(h.key, key.data(), key.size());
  hit_count_ = 1;
  hit_next_ = 0;
  return true;
}

// The next items of the index into hits_, as long as they match.
void EntryWalk::TakeRun() {
  KeyView run[kRun];
  const int n = NextRunOnField(cursor_, run, kRun);
  hit_count_ = hit_next_ = 0;
  if (n == 0) index_over_ = true;
  for (int i = 0; i < n; ++i) {
    if (!Matches(run[i].Key)) {
      index_over_ = true;
      break;
    }
    Hit& h = hits_[hit_count_++];
    h.ref = run[i].DataRef;
    h.len = static_cast<uint8_t>(run[i].Key.size());
    std::memcpy(h.key, run[i].Key.data(), h.len);
  }
}

bool EntryWalk::Step(int budget, const EachEntry& each) {
  Start();
  if (done_) return true;
  if (budget < 1) budget = 1;
  return kind_ == Kind::Records ? StepRecords(budget, each) : StepIndex(budget, each);
}

bool EntryWalk::StepIndex(int budget, const EachEntry& each) {
  EntryRec e;
  while (budget > 0) {
    if (hit_next_ == hit_count_) {
      if (index_over_) break;
      TakeRun();
      if (hit_count_ == 0) break;
    }
    given_ = hits_[hit_next_++];
    --budget;
    // An item whose record is outside the data file or holds no entry (a
    // damaged or stale index) is passed over.
    const int32_t recno = given_.ref;
    if (recno < 1 || recno > RecordCount(DatF) - 1) continue;
    GetEntry(recno, e);
    if (e.Status == 0) each(recno, e);
  }
  if (hit_next_ == hit_count_ && index_over_) {
    done_ = true;
  } else if (hit_next_ < hit_count_) {
    // The rest of the run is read again next time, as the index then is.
    PlaceOnField(cursor_, given_.Key(), given_.ref);
    hit_count_ = hit_next_ = 0;
    index_over_ = false;
  }
  return done_;
}

bool EntryWalk::StepRecords(int budget, const EachEntry& each) {
  auto end = [this] { return std::min(last_, RecordCount(DatF) - 1); };
  while (budget > 0 && next_ <= end()) {
    const int32_t count = std::min({end() - next_ + 1, kBlockRecords, static_cast<int32_t>(budget)});
    block_.resize(static_cast<std::size_t>(count) * EntryRecSize);
    GetEntries(next_, count, block_.data());
    for (int32_t i = 0; i < count; ++i) {
      EntryRec e = DecodeEntry(block_.data() + static_cast<std::size_t>(i) * EntryRecSize);
      if (e.Status == 0) each(next_ + i, e);
    }
    next_ += count;
    budget -= count;
  }
  done_ = next_ > end();
  return done_;
}

// ---------------------------------------------------------- summary walk

SummaryWalk::SummaryWalk(int n) { cursor_.Field = n; }

bool SummaryWalk::Step(int budget, const EachValue& each) {
  if (done_) return true;
  struct Done {
    uint8_t len;
    char value[MaxKeyLen];
    int32_t count;
  };
  KeyView run[PageItems];
  Done finished[PageItems + 1];
  do {
    const int n = NextRunOnField(cursor_, run, PageItems);
    int f = 0;
    auto finish = [&] {
      Done& d = finished[f++];
      d.len = len_;
      std::memcpy(d.value, value_, len_);
      d.count = count_;
    };
    for (int i = 0; i < n; ++i) {
      if (have_ && run[i].SameKey) {
        ++count_;
        continue;
      }
      const std::string_view key = run[i].Key;
      if (have_) finish();
      len_ = static_cast<uint8_t>(key.size());
      std::memcpy(value_, key.data(), len_);
      count_ = 1;
      have_ = true;
    }
    if (n == 0) {
      if (have_) finish();
      have_ = false;
      done_ = true;
    }
    // The views are not used past here: `each` may call the index.
    for (int i = 0; i < f; ++i) each(std::string_view(finished[i].value, finished[i].len), finished[i].count);
    budget -= n;
  } while (!done_ && budget > 0);
  return done_;
}

// ------------------------------------------------------------ reply walks

void ReplyWalk::RunToEnd(const LineOut& out, const std::function<bool()>& stop) {
  // Without a stop test the walk runs in one step; with one, in steps of
  // about a page, so that a stop is seen soon.
  const int budget = stop ? PageItems : INT_MAX;
  while (!(stop && stop()) && !Step(budget, out)) {
  }
}

}  // namespace vorn
