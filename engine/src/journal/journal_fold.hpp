// Folding journal records into the journal index: each (note id, field) takes the value of its
// newest `set`, or of its newest `create` whose `new` object holds the field. A first run folds
// the whole journal, hundreds of thousands of records, so the day files are read on the
// machine's cores and each record's line is kept only while its values are taken.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "journal/journal_index.hpp"
#include "journal/journal_record.hpp"

namespace brisol::journal {

// The values a record gives its note's fields, each as the canonical JSON text of the value: a
// `set` gives its one field (never `id`), a `create` every member of its `new` object. Records
// without an id text give nothing. One holder is used by one thread.
class JournalRecordValues {
 public:
  // Hands each value to `set(id, field, text)` once `wants(id, field)` agrees.
  template <class Wants, class Set>
  void fold(const JournalRecord& r, Wants&& wants, Set&& set) {
    const auto id = r.text(JournalRecord::Text::Id);
    if (!id || id->empty()) return;
    if (r.op_is(JournalOp::Set)) {
      const auto field = r.text(JournalRecord::Text::Field);
      if (!field || field->empty() || *field == "id" || !wants(*id, *field)) return;
      read_new(r, false);
      set(*id, *field, std::string_view(value_));
    } else if (r.op_is(JournalOp::Create) && r.new_is_object()) {
      read_new(r, true);
      for (const auto& [field, text] : members_) {
        if (wants(*id, field)) set(*id, std::string_view(field), std::string_view(text));
      }
    }
  }

 private:
  // The record's `new` into value_ (null when absent) or, with `members`, each member of its
  // `new` object into members_ in byte order of the keys.
  void read_new(const JournalRecord& r, bool members);

  std::string value_;
  std::vector<std::pair<std::string, std::string>> members_;
};

// A record's place in record order, kept past the record.
struct JournalKeptOrder {
  std::string ts;
  std::string device;
  std::int64_t seq = 0;
};

// The notes of a fold are split by a hash of their ids into this many shares, each folded on
// its own thread: a note's values all fall in one share, which takes them in record order.
inline constexpr std::size_t kJournalFoldShares = 16;

// The values one day file's records give, in line order within each share of the notes,
// gathered as the file is read (on any thread), for a JournalFolder to fold in file order.
class JournalDayValues {
 public:
  // The next record of the file.
  void take(const JournalRecord& r);

 private:
  friend class JournalFolder;
  struct Value {
    std::size_t at = 0;  // in `texts_`: id, field and value, one after another
    std::uint32_t id = 0, field = 0, value = 0;
  };
  JournalRecordValues values_;
  std::string texts_;
  std::array<std::vector<Value>, kJournalFoldShares> shares_;
  bool any_ = false;      // a record was taken
  bool in_order_ = true;  // the records came in record order
  JournalKeptOrder first_, last_;
};

// Folds the values of day files handed over in read order (file name, then line) into a new
// index, as a fold of every record in record order gives it while the files hold their records
// in that order.
class JournalFolder {
 public:
  JournalFolder();
  // The next day files, in read order; their values are folded on the machine's cores.
  void add(std::span<const JournalDayValues> days);
  // add() in two steps, for a caller that spreads the folding over its own work: admit() takes
  // the next day files in read order and tells whether their values are to be folded (false once
  // a record came before the one read ahead of it); then fold_share(days, share) for every share
  // in [0, kJournalFoldShares), in any order and on any threads (one call per share at a time),
  // before the next days are admitted.
  bool admit(std::span<const JournalDayValues> days);
  void fold_share(std::span<const JournalDayValues> days, std::size_t share);
  // False once a record came before the one read ahead of it (nothing more is folded then).
  bool in_order() const { return in_order_; }
  // Nothing when a record came before the one read ahead of it. No `through` is set.
  std::optional<JournalIndex> finish() &&;

 private:
  std::vector<JournalIndexBuilder> shares_;  // kJournalFoldShares of them
  // The first record is held to the least key, as a walk from nothing would hold it.
  JournalKeptOrder last_;
  bool in_order_ = true;
};

// The index of every record of the journal's day files, read on the machine's cores and folded
// (JournalFolder); nothing when they do not hold their records in record order (the caller then
// folds a whole, sorted read). Damaged lines are passed over, as the journal's reader passes them
// over. Without the folder, an empty index. The gap when a day file (or the folder) could not be
// read (kept in the journal's `unread` too): a fold without its records is no fold of the journal.
std::expected<std::optional<JournalIndex>, JournalGap> fold_journal_day_files(Journal& journal);

}  // namespace brisol::journal
