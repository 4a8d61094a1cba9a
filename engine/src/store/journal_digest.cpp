#include "store/journal_digest.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/platform.hpp"
#include "store/dates.hpp"
#include "store/journal_order.hpp"
#include "store/journal_reader.hpp"

namespace brisol::inline store {

namespace {

using Text = JournalRecord::Text;

// Whether the ts begins with a YYYY-MM-DD date; records without one are kept among the recent
// ones, whatever their text (a check that reads times its own way may still take them).
bool dated(std::string_view ts) {
  if (ts.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? ts[i] != '-' : (ts[i] < '0' || ts[i] > '9')) return false;
  }
  return true;
}

bool is_recent(const JournalRecord& r, std::string_view since) {
  return r.ts() >= since || !dated(r.ts());
}

bool record_order(const JournalRecord& a, const JournalRecord& b) {
  return journal_order_less(journal_order_key(a), journal_order_key(b));
}

// Builds a digest from records met in read order; `finish` puts the kept lists in record order.
class DigestBuilder {
 public:
  DigestBuilder(std::string since, std::string run_id) : run_id_(std::move(run_id)) {
    digest_.since = std::move(since);
  }

  void take(JournalRecord&& r) {
    note_facts(digest_, r, run_id_);
    if (is_recent(r, digest_.since)) digest_.recent.push_back(r);
    if (is_field_set(r)) {
      sets_.push_back(std::move(r));
      // Trimmed now and then: later records may still sort before kept ones.
      if (sets_.size() >= 4 * kDigestRecentSets) keep_newest_sets();
    }
  }

  JournalDigest finish(std::vector<std::string> warnings) {
    keep_newest_sets();
    // Stable: records of equal order stay in read order, as in the full list.
    std::stable_sort(digest_.recent.begin(), digest_.recent.end(), record_order);
    digest_.recent_sets = std::move(sets_);
    digest_.warnings = std::move(warnings);
    return std::move(digest_);
  }

  static bool is_field_set(const JournalRecord& r) {
    if (!r.text_is(Text::Op, "set")) return false;
    const auto field = r.text(Text::Field);
    return field && !field->empty();
  }

  static void note_facts(JournalDigest& d, const JournalRecord& r, std::string_view run_id) {
    const std::string_view ts = r.ts();
    if (!d.greatest_ts || ts > *d.greatest_ts) d.greatest_ts = std::string(ts);
    if (!d.has_migration && r.text_is(Text::Op, "create") &&
        r.text(Text::Actor).value_or("").starts_with("system:migration")) {
      d.has_migration = true;
    }
    if (!run_id.empty() && r.text_is(Text::RunId, run_id)) ++d.run_records;
  }

 private:
  // Record order, read order among equals (the list is in read order or was sorted stably
  // before, with every later record read after), then the newest kDigestRecentSets.
  void keep_newest_sets() {
    std::stable_sort(sets_.begin(), sets_.end(), record_order);
    if (sets_.size() > kDigestRecentSets) {
      sets_.erase(sets_.begin(),
                  sets_.begin() + static_cast<std::ptrdiff_t>(sets_.size() - kDigestRecentSets));
    }
  }

  JournalDigest digest_;
  std::string run_id_;
  JournalRecords sets_;
};

// Three days before today's UTC date: the records a run's checks of recent days look at.
std::string recent_since() {
  const auto today = std::chrono::floor<std::chrono::days>(platform::now());
  return format_iso_date(std::chrono::year_month_day{today - std::chrono::days{3}});
}

// Inserts `record` after every record that sorts before or equal to it.
void insert_in_order(JournalRecords& records, const JournalRecord& record) {
  auto pos = std::upper_bound(records.begin(), records.end(), record, record_order);
  records.insert(pos, record);
}

}  // namespace

const JournalDigest& journal_digest(Journal& journal) {
  if (journal.cache) {
    // The full list is here already: the digest is made from it, without reading the files.
    const JournalSnapshot all = load_journal_records(journal);  // checks it against the files
    if (!journal.digest) {
      DigestBuilder builder(recent_since(), journal.counted_run_id);
      for (const JournalRecord& r : *all) builder.take(JournalRecord(r));
      journal.digest = std::make_shared<JournalDigest>(builder.finish(journal.cache_warnings));
    }
    journal.digest_unverified = false;
    journal.warnings = journal.digest->warnings;
    return *journal.digest;
  }
  if (journal.digest && journal.digest_unverified) {
    journal.digest_unverified = false;
    if (!journal.stamps_valid || take_journal_stamps(journal.folder) != journal.stamps) {
      journal.digest.reset();
    }
  }
  if (!journal.digest) {
    // Stamped before reading: a file that grows during the read fails the next comparison.
    JournalStamps stamps = take_journal_stamps(journal.folder);
    DigestBuilder builder(recent_since(), journal.counted_run_id);
    std::vector<std::string> warnings;
    scan_journal_files(journal.folder, warnings,
                       [&](JournalRecord&& r) { builder.take(std::move(r)); });
    journal.digest = std::make_shared<JournalDigest>(builder.finish(std::move(warnings)));
    journal.stamps = std::move(stamps);
    journal.stamps_valid = true;
  }
  journal.warnings = journal.digest->warnings;
  return *journal.digest;
}

void add_to_journal_digest(Journal& journal, const JournalRecord& record) {
  if (!journal.digest) return;
  JournalDigest& d = *journal.digest;
  DigestBuilder::note_facts(d, record, journal.counted_run_id);
  if (is_recent(record, d.since)) insert_in_order(d.recent, record);
  if (DigestBuilder::is_field_set(record)) {
    insert_in_order(d.recent_sets, record);
    if (d.recent_sets.size() > kDigestRecentSets) d.recent_sets.erase(d.recent_sets.begin());
  }
}

}  // namespace brisol::inline store
