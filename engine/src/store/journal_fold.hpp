// Folding journal records into the journal index: each (note id, field) takes the value of its
// newest `set`, or of its newest `create` whose `new` object holds the field. A first run folds
// the whole journal, hundreds of thousands of records, so the day files are read on the
// machine's cores and each record's line is kept only while its values are taken.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/journal_index.hpp"
#include "store/journal_record.hpp"

namespace brisol::inline store {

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
    if (r.text_is(JournalRecord::Text::Op, "set")) {
      const auto field = r.text(JournalRecord::Text::Field);
      if (!field || field->empty() || *field == "id" || !wants(*id, *field)) return;
      read_new(r, false);
      set(*id, *field, std::string_view(value_));
    } else if (r.text_is(JournalRecord::Text::Op, "create") && r.new_is_object()) {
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

// The index of every record of the day files in `folder`, folded forward in read order (file
// name, then line), as a fold of the whole journal in record order gives it while the files
// hold their records in that order; nothing when they do not (the caller then folds a whole,
// sorted read). Damaged lines are passed over, as the journal's reader passes them over. No
// `through` is set. Without the folder, an empty index.
std::optional<JournalIndex> fold_journal_day_files(const std::filesystem::path& folder);

}  // namespace brisol::inline store
