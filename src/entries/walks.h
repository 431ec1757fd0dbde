// Walks of the entries made in steps, for long replies, summaries and
// exports: each step does a bounded amount of work and the walk keeps its
// place in between, so that a caller can send a part, serve other users,
// and continue in a later polling pass.
//
// Every walk keeps its place with a cursor of its own (FieldCursor), never
// with the position of an index, so searches and walks of others do not
// disturb it.  Entries stored or removed between two steps are met as
// IndexCursor says: none is given twice, none that stayed is passed over,
// one added ahead of the place is given, one added behind it is not.  A walk
// reads nothing before its first step, and holds no entry across steps.
//
// Usage, a summary sent in parts between passes:
//   std::unique_ptr<ReplyWalk> w = StartSummary(1);   // search.h
//   ... each pass:  if (w->Step(200, send_line)) w.reset();
// ExactSearch, PrefixSearch, SummarizeField and the list command run the
// same walks to their end in one go, with Reply as the line sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "entries/database.h"

namespace vorn {

// The entries a search or listing gives, in the order it lists them.
class EntryWalk {
 public:
  using EachEntry = std::function<void(int32_t recno, const EntryRec& e)>;

  // Field n (1..4) equal to the value (cut to 20 characters, as the index
  // holds them), equal values in record-number order.
  static EntryWalk Exact(int n, std::string value);
  // Field n starting with the prefix, in key order; a prefix of more than
  // 20 characters matches nothing.
  static EntryWalk Prefix(int n, std::string prefix);
  // Records first..last in record order.  A last beyond the data file's
  // last record stands for the last record at each step, so a listing of
  // everything also gives entries stored at the end while it runs.
  static EntryWalk Records(int32_t first, int32_t last);

  // A search looks the value or prefix up in the index (once; a listing
  // does nothing here) and returns whether the index held it: the reply's
  // "not found" goes by this, not by the entries given, as an index item
  // may point to a record that holds no entry (an item is then passed
  // over).  Step calls it when it was not called.
  bool Start();
  // Calls `each` for the next entries, reading at most `budget` records
  // (at least one); records that hold no entry are passed over.  True once
  // the walk has ended; it may end in a step that gives nothing.
  bool Step(int budget, const EachEntry& each);
  bool Done() const { return done_; }

 private:
  enum class Kind : uint8_t { Exact, Prefix, Records };
  // An index item taken from a run, not yet given.
  struct Hit {
    int32_t ref = 0;
    uint8_t len = 0;
    char key[MaxKeyLen] = {};
    std::string_view Key() const { return std::string_view(key, len); }
  };
  static constexpr int kRun = PageItems;
  static constexpr int32_t kBlockRecords = 512;

  EntryWalk(Kind kind, int n, std::string value, int32_t first, int32_t last);
  bool Matches(std::string_view key) const;
  void TakeRun();
  bool StepIndex(int budget, const EachEntry& each);
  bool StepRecords(int budget, const EachEntry& each);

  Kind kind_;
  FieldCursor cursor_;
  std::string value_;
  bool started_ = false;
  bool found_ = false;
  bool done_ = false;
  bool index_over_ = false;  // no item after the taken ones matches
  Hit hits_[kRun];
  int hit_count_ = 0, hit_next_ = 0;
  Hit given_;  // the last item given, to go back to when a step ends inside a run
  int32_t next_ = 0, last_ = 0;
  std::vector<uint8_t> block_;
};

// The distinct values of field n with the number of entries that hold
// each, in key order (the empty value first).  No data record is read.
class SummaryWalk {
 public:
  using EachValue = std::function<void(std::string_view value, int32_t count)>;

  explicit SummaryWalk(int n);
  // Calls `each` for the next values, visiting about `budget` index items
  // (whole runs of one index page: up to 63 more).  A value whose entries
  // lie on both sides of a step's end is given once, when its last entry
  // is counted.  True once the walk has ended.
  bool Step(int budget, const EachValue& each);
  bool Done() const { return done_; }

 private:
  FieldCursor cursor_;
  bool have_ = false;  // value_ and count_ hold a value being counted
  bool done_ = false;
  uint8_t len_ = 0;
  char value_[MaxKeyLen] = {};
  int32_t count_ = 0;
};

// The lines of a long reply, made in steps (see search.h and listing.h for
// the replies that have one).
class ReplyWalk {
 public:
  using LineOut = std::function<void(std::string_view line)>;

  virtual ~ReplyWalk() = default;
  // Gives the next lines to `out`, reading at most about `budget` records or
  // index items; true once the last line was given.
  virtual bool Step(int budget, const LineOut& out) = 0;
  // Steps until the last line was given, or until `stop` says so (checked
  // between steps).
  void RunToEnd(const LineOut& out, const std::function<bool()>& stop = nullptr);
};

}  // namespace vorn
