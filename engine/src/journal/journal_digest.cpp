#include "journal/journal_digest.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "journal/journal_days.hpp"
#include "journal/journal_fold.hpp"
#include "journal/journal_order.hpp"
#include "journal/journal_reader.hpp"
#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/parallel.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "vault/row_trust.hpp"
#include "vault/state_file.hpp"

namespace brisol::journal {

namespace {

namespace fs = std::filesystem;

bool is_recent(const JournalRecord& r, std::string_view since) {
  return r.ts() >= since || !journal_ts_dated(r.ts());
}

bool record_order(const JournalRecord& a, const JournalRecord& b) {
  return journal_order_less(journal_order_key(a), journal_order_key(b));
}

// Where a record stands in a full read: its day file's place in the listing, then its place in
// the file. Records of equal record order keep this order, as a stable sort of the full read
// keeps them, whatever order the files were read in.
struct ReadPlace {
  std::size_t file = 0;
  std::size_t line = 0;
  friend auto operator<=>(const ReadPlace&, const ReadPlace&) = default;
};

struct PlacedRecord {
  JournalRecord record;
  ReadPlace place;
};

bool record_then_read_order(const PlacedRecord& a, const PlacedRecord& b) {
  const JournalOrderKey ka = journal_order_key(a.record), kb = journal_order_key(b.record);
  if (journal_order_less(ka, kb)) return true;
  if (journal_order_less(kb, ka)) return false;
  return a.place < b.place;
}

JournalRecords records_of(std::vector<PlacedRecord>&& placed) {
  JournalRecords out;
  out.reserve(placed.size());
  for (PlacedRecord& p : placed) out.push_back(std::move(p.record));
  return out;
}

// Builds a digest from records met in any order of files, each with its place in a full read;
// `finish` puts the kept lists in record order.
class DigestBuilder {
 public:
  DigestBuilder(std::string since, std::string run_id) : run_id_(std::move(run_id)) {
    digest_.since = std::move(since);
  }

  void take(JournalRecord&& r, ReadPlace place) {
    note_facts(digest_, r, run_id_);
    const bool recent = is_recent(r, digest_.since);
    if (is_journal_field_set(r)) {
      if (recent) recent_.push_back({r, place});
      sets_.push_back({std::move(r), place});
      // Trimmed now and then: later records may still sort before kept ones.
      if (sets_.size() >= 4 * kDigestRecentSets) keep_newest_sets();
    } else if (recent) {
      recent_.push_back({std::move(r), place});
    }
  }

  // A day file that was not read, through its summary: none of its field sets is among the
  // newest and its only recent records are its undated ones.
  void take_summary(const JournalDaySummary& day, std::size_t file) {
    if (day.greatest_ts && (!digest_.greatest_ts || *day.greatest_ts > *digest_.greatest_ts)) {
      digest_.greatest_ts = day.greatest_ts;
    }
    digest_.has_migration = digest_.has_migration || day.has_migration;
    if (!run_id_.empty()) {
      if (auto it = day.run_records.find(run_id_); it != day.run_records.end()) {
        digest_.run_records += it->second;
      }
    }
    for (std::size_t i = 0; i < day.undated.size(); ++i) {
      // The table keeps only lines that read back as records.
      if (auto record = JournalRecord::from_line(day.undated[i])) {
        recent_.push_back({std::move(*record), ReadPlace{file, i}});
      }
    }
  }

  // Keeps only the newest kDigestRecentSets field sets taken so far.
  void trim_sets() { keep_newest_sets(); }

  // The oldest of the newest kDigestRecentSets field sets taken so far, once that many are.
  const JournalRecord* oldest_kept_set() {
    keep_newest_sets();
    return sets_.size() == kDigestRecentSets ? &sets_.front().record : nullptr;
  }

  // Takes what `part` took of one day file (read apart, with the places of a full read): as if
  // its records had been taken here.
  void take_part(DigestBuilder&& part) {
    const JournalDigest& d = part.digest_;
    if (d.greatest_ts && (!digest_.greatest_ts || *d.greatest_ts > *digest_.greatest_ts)) {
      digest_.greatest_ts = d.greatest_ts;
    }
    digest_.has_migration = digest_.has_migration || d.has_migration;
    digest_.run_records += d.run_records;
    std::move(part.recent_.begin(), part.recent_.end(), std::back_inserter(recent_));
    // The newest sets of the part are enough (trim_sets, on the thread that read it): a set that
    // is not among the part's newest kDigestRecentSets is among nobody's.
    part.keep_newest_sets();
    std::move(part.sets_.begin(), part.sets_.end(), std::back_inserter(sets_));
    if (sets_.size() >= 4 * kDigestRecentSets) keep_newest_sets();
  }

  JournalDigest finish(std::vector<std::string> warnings) {
    keep_newest_sets();
    std::stable_sort(recent_.begin(), recent_.end(), record_then_read_order);
    digest_.recent = records_of(std::move(recent_));
    digest_.recent_sets = records_of(std::move(sets_));
    digest_.warnings = std::move(warnings);
    return std::move(digest_);
  }

  static void note_facts(JournalDigest& d, const JournalRecord& r, std::string_view run_id) {
    const std::string_view ts = r.ts();
    // Read in record order, nearly every record is the greatest so far: its text is taken into
    // the room the last one had.
    if (!d.greatest_ts) {
      d.greatest_ts.emplace(ts);
    } else if (ts > *d.greatest_ts) {
      d.greatest_ts->assign(ts);
    }
    if (!d.has_migration && is_migration_create(r)) d.has_migration = true;
    if (!run_id.empty() && r.text_is(JournalRecord::Text::RunId, run_id)) ++d.run_records;
  }

 private:
  // Record order, read order among equals, then the newest kDigestRecentSets.
  void keep_newest_sets() {
    // Day files are mostly read in record order: then the kept sets are in order already, and a
    // sort that would leave them as they are is not worth its buffer and passes.
    if (!std::is_sorted(sets_.begin(), sets_.end(), record_then_read_order)) {
      std::stable_sort(sets_.begin(), sets_.end(), record_then_read_order);
    }
    if (sets_.size() > kDigestRecentSets) {
      sets_.erase(sets_.begin(),
                  sets_.begin() + static_cast<std::ptrdiff_t>(sets_.size() - kDigestRecentSets));
    }
  }

  JournalDigest digest_;
  std::string run_id_;
  std::vector<PlacedRecord> recent_;
  std::vector<PlacedRecord> sets_;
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

bool holds_recent(const JournalDaySummary& day, std::string_view since) {
  return day.greatest_ts && *day.greatest_ts >= since;
}

// Writes the table for `rows` when its text differs from the file read, or when `trust` says rows
// kept out by their closeness to its last write are worth writing again. Failures are ignored:
// the table only saves reading.
void save_day_table(const fs::path& vault_root, const std::optional<platform::FileRead>& read,
                    const std::vector<JournalDaySummary>& rows, const vault::RowTrust& trust) {
  const std::string text = journal_day_table_text(rows);
  if (read && read->bytes == text && !trust.worth_rewriting()) return;
  (void)vault::write_state_file_atomic(
      vault_root, journal_day_table_path(vault_root).filename().string(), text);
}

// The steps of read_journal_digest over a journal folder that is there, in the order it takes
// them; what one step leaves for the next is kept here.
class DigestRead {
 public:
  DigestRead(const Journal& journal, const std::string& since, std::vector<std::string>* opened)
      : journal_(journal),
        since_(since),
        opened_(opened),
        builder_(since, journal.counted_run_id),
        files_(list_journal_day_files(journal.folder)),
        with_table_(!journal.vault_root.empty()) {
    if (with_table_) {
      auto read = vault::read_state_file(journal_day_table_path(journal.vault_root));
      if (read) table_file_ = std::move(*read);
    }
    table_ = table_file_
                 ? JournalDayTable::parse(table_file_->bytes, table_file_->stamps.modified_ns)
                 : JournalDayTable{};
    file_warnings_.resize(files_.size());
    failed_.resize(files_.size());
    rows_.resize(files_.size());
    trusted_.assign(files_.size(), nullptr);
  }

  // Each day file's summary: the table's when the file's stamps are those it kept, or when the
  // bytes the file holds are those it summed up (a copied vault's files all carry new stamps).
  // The bytes are proven on the machine's cores, each file read once and not parsed.
  void keep_proven_summaries() {
    looked_.resize(files_.size());
    kept_.assign(files_.size(), nullptr);
    std::vector<std::size_t> to_prove;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      // A file whose stamps cannot be told keeps no summary: it is read whole, as a changed one.
      auto look = platform::regular_file_stamps(files_[i]);
      if (look.is_there()) looked_[i] = std::move(look).value();
      const auto& stamps = looked_[i];
      if (!stamps) continue;
      const std::string name = files_[i].filename().string();
      kept_[i] = table_.trusted(name, *stamps, &trust_);
      if (kept_[i] == nullptr && (kept_[i] = table_.provable(name, *stamps))) {
        to_prove.push_back(i);
      }
    }
    platform::for_each_index(
        to_prove.size(),
        [&](std::size_t k) {
          const std::size_t i = to_prove[k];
          if (journal_day_file_digest(files_[i]) != kept_[i]->content) kept_[i] = nullptr;
        },
        4);
  }

  // The files without a summary to trust, or with recent records, are read whole. A first run
  // reads every day file here and then again to build the journal index: the read here folds
  // them too, and the pass that builds the index takes the fold.
  void read_untrusted_files() {
    std::vector<std::size_t> to_read;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const JournalDaySummary* day = kept_[i];
      if (day == nullptr || holds_recent(*day, since_)) {
        to_read.push_back(i);
        continue;
      }
      trusted_[i] = day;
      if (day->greatest_set) by_newest_set_.push_back(i);
    }
    if (with_table_ && !files_.empty() && to_read.size() == files_.size() && no_index()) {
      folder_.emplace();
    }
    read_files(to_read);
  }

  // Whether no journal index is there to fold into. An index that cannot be looked at may be
  // there: nothing is folded here, and the pass that keeps the index reads for itself.
  bool no_index() const {
    const platform::KindLook index = platform::entry_kind(journal_index_path(journal_.vault_root));
    return index.is_absent() || (index.is_there() && index.kind() != platform::EntryKind::Regular);
  }

  // A trusted file is read while it could hold one of the newest field sets: until that many
  // are known and its newest set sorts strictly before the oldest of them (ties are read).
  void read_newest_sets() {
    const auto newest_set_first = [&](std::size_t a, std::size_t b) {
      return journal_order_less(trusted_[b]->greatest_set->view(),
                                trusted_[a]->greatest_set->view());
    };
    std::stable_sort(by_newest_set_.begin(), by_newest_set_.end(), newest_set_first);
    for (const std::size_t i : by_newest_set_) {
      const JournalRecord* oldest = builder_.oldest_kept_set();
      if (oldest != nullptr &&
          journal_order_less(trusted_[i]->greatest_set->view(), journal_order_key(*oldest))) {
        break;
      }
      read_file(i);
    }
  }

  // The trusted summaries taken, the day table saved, the digest with its fold.
  JournalDigest finish() {
    std::vector<std::string> warnings;
    std::vector<JournalDaySummary> table_rows;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (trusted_[i] != nullptr) {
        builder_.take_summary(*trusted_[i], i);
        file_warnings_[i] = trusted_[i]->warnings;
        rows_[i] = *trusted_[i];
        rows_[i]->stamps = *looked_[i];  // as looked at before the bytes were proven
      }
      std::move(file_warnings_[i].begin(), file_warnings_[i].end(), std::back_inserter(warnings));
      if (rows_[i]) table_rows.push_back(std::move(*rows_[i]));
    }
    if (with_table_) save_day_table(journal_.vault_root, table_file_, table_rows, trust_);
    JournalDigest digest = builder_.finish(std::move(warnings));
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (failed_[i]) digest.gaps.push_back(journal_day_file_gap(journal_, files_[i], *failed_[i]));
    }
    if (!digest.gaps.empty()) digest.has_migration = true;
    // A fold that missed a day file's records is no fold of the journal: none is handed out.
    if (folder_ && digest.gaps.empty()) {
      if (auto index = std::move(*folder_).finish()) {
        digest.fold = std::make_shared<JournalIndex>(std::move(*index));
      }
    }
    return digest;
  }

 private:
  // One day file as read: what the digest takes of its records (each with its place in a full
  // read), its summary when it could be read, and the values its records give the journal index
  // when the read folds them.
  struct DayFileRead {
    DigestBuilder part;
    std::optional<JournalDaySummary> day;
  };

  DayFileRead new_read() const {
    return DayFileRead{DigestBuilder(since_, journal_.counted_run_id), {}};
  }

  void scan_file(std::size_t i, DayFileRead& read, JournalDayValues* values) {
    JournalDaySummarizer summarizer;
    std::size_t line = 0;
    std::string content;
    const auto stamps = scan_journal_day_file(
        files_[i], file_warnings_[i],
        [&](JournalRecord&& r) {
          summarizer.take(r);
          if (values != nullptr) values->take(r);
          read.part.take(std::move(r), ReadPlace{i, line++});
        },
        &content);
    read.part.trim_sets();
    if (!stamps) {  // unreadable: read (and warned of) on every run
      failed_[i] = stamps.error();
      return;
    }
    read.day = summarizer.finish(files_[i].filename().string(), *stamps, file_warnings_[i]);
    read.day->content = std::move(content);
  }

  void take_file(std::size_t i, DayFileRead&& read) {
    if (opened_ != nullptr) opened_->push_back(files_[i].filename().string());
    builder_.take_part(std::move(read.part));
    trusted_[i] = nullptr;
    if (read.day && !holds_recent(*read.day, since_)) rows_[i] = std::move(*read.day);
  }

  void read_file(std::size_t i) {
    DayFileRead read = new_read();
    std::vector<JournalDayValues> values(folder_ ? 1 : 0);
    scan_file(i, read, folder_ ? &values.front() : nullptr);
    if (folder_) folder_->add(values);
    take_file(i, std::move(read));
  }

  // Many files to read (a first run, or a table lost) are parsed on the machine's cores, a
  // batch at a time, and taken in their order. Each file keeps only what the digest and the
  // fold take of it, until taken: a small batch keeps a first run's memory low and still gives
  // every core a few files. A batch is taken, and its values folded share by share, beside the
  // reads of the next one: no core waits while one thread takes a batch.
  void read_files(const std::vector<std::size_t>& which) {
    constexpr std::size_t kBatch = 24;
    std::vector<DayFileRead> taking;  // the batch read last, from which[taking_from] on
    std::vector<JournalDayValues> taking_values;
    std::size_t taking_from = 0;
    bool fold_taking = false;
    for (std::size_t from = 0;; from += kBatch) {
      const std::size_t count = from < which.size() ? std::min(kBatch, which.size() - from) : 0;
      if (count == 0 && taking.empty()) break;
      std::vector<DayFileRead> reads;
      reads.reserve(count);
      for (std::size_t k = 0; k < count; ++k) reads.push_back(new_read());
      std::vector<JournalDayValues> values(folder_ ? count : 0);
      // The pieces of work, in the order they are handed out: the taking of the last batch, the
      // shares of its fold, then this batch's files.
      const std::size_t takes = taking.empty() ? 0 : 1;
      const std::size_t shares = fold_taking ? kJournalFoldShares : 0;
      platform::for_each_index(
          takes + shares + count,
          [&](std::size_t k) {
            if (k < takes) {
              for (std::size_t t = 0; t < taking.size(); ++t) {
                take_file(which[taking_from + t], std::move(taking[t]));
              }
              return;
            }
            k -= takes;
            if (k < shares) {
              folder_->fold_share(taking_values, k);
              return;
            }
            k -= shares;
            scan_file(which[from + k], reads[k], folder_ ? &values[k] : nullptr);
          },
          3);
      if (count == 0) break;
      taking = std::move(reads);
      taking_values = std::move(values);
      taking_from = from;
      fold_taking = folder_ && folder_->admit(taking_values);
    }
  }

  const Journal& journal_;
  const std::string& since_;
  std::vector<std::string>* opened_;
  DigestBuilder builder_;
  const std::vector<fs::path> files_;
  const bool with_table_;
  std::optional<platform::FileRead> table_file_;
  JournalDayTable table_;
  std::vector<std::vector<std::string>> file_warnings_;
  // What the table will hold: a row per day file read whole or trusted, but for files with
  // recent records (read on every run while they have them).
  std::vector<std::optional<JournalDaySummary>> rows_;
  std::vector<const JournalDaySummary*> trusted_;
  vault::RowTrust trust_;
  // Set once it is known that every day file is read and no index exists.
  std::optional<JournalFolder> folder_;
  // The error of each day file that could not be read whole, in its own slot per thread.
  std::vector<std::optional<std::error_code>> failed_;
  std::vector<std::optional<platform::FileStamps>> looked_;
  std::vector<const JournalDaySummary*> kept_;
  std::vector<std::size_t> by_newest_set_;
};

}  // namespace

// Only the day files the day table cannot answer for are read: a file the table trusts is read
// only when it holds recent records or could hold one of the newest field sets. The table is
// then saved for what this read learnt.
JournalDigest read_journal_digest(const Journal& journal, std::vector<std::string>* opened) {
  const std::string since = recent_since();
  // No journal folder: an empty digest. One that cannot be looked at is listed like any other,
  // and a listing that fails too stops the command: an empty digest would read as a journal with
  // no migration records.
  const platform::KindLook folder = platform::entry_kind(journal.folder);
  if (folder.is_absent() ||
      (folder.is_there() && folder.kind() != platform::EntryKind::Directory)) {
    return DigestBuilder(since, journal.counted_run_id).finish({});
  }
  DigestRead read(journal, since, opened);
  read.keep_proven_summaries();
  read.read_untrusted_files();
  read.read_newest_sets();
  return read.finish();
}

namespace {

const JournalDigest& in_order(JournalDigest& digest) {
  if (digest.recent_unsorted) {
    std::stable_sort(digest.recent.begin(), digest.recent.end(), record_order);
    digest.recent_unsorted = false;
  }
  return digest;
}

}  // namespace

const JournalDigest& journal_digest(Journal& journal) {
  if (journal.cache) {
    // The full list is here already: the digest is made from it, without reading the files
    // (the call checks the list against them). A day file the list missed stays named in its
    // warnings and gaps, which the digest carries; a digest made here holds no fold, so no index
    // is built from a journal read in part.
    const JournalSnapshot all = load_journal_records(journal).records;
    if (!journal.digest) {
      DigestBuilder builder(recent_since(), journal.counted_run_id);
      for (std::size_t i = 0; i < all->size(); ++i) {
        builder.take(JournalRecord((*all)[i]), ReadPlace{0, i});
      }
      journal.digest = std::make_shared<JournalDigest>(builder.finish(journal.cache_warnings));
      journal.digest->gaps = journal.cache_gaps;
      if (!journal.cache_gaps.empty()) journal.digest->has_migration = true;
    }
    journal.digest_unverified = false;
    journal.warnings = journal.digest->warnings;
    return in_order(*journal.digest);
  }
  if (journal.digest && journal.digest_unverified) {
    journal.digest_unverified = false;
    // A digest read with a gap is read again: the file may read now.
    if (!journal.stamps_valid || !journal.digest->gaps.empty() ||
        take_journal_stamps(journal.folder) != journal.stamps) {
      journal.digest.reset();
    }
  }
  if (!journal.digest) {
    // Stamped before reading: a file that grows during the read fails the next comparison.
    JournalStamps stamps = take_journal_stamps(journal.folder);
    journal.digest = std::make_shared<JournalDigest>(read_journal_digest(journal));
    journal.stamps = std::move(stamps);
    journal.stamps_valid = true;
    note_journal_gaps(journal, journal.digest->gaps);
  }
  journal.warnings = journal.digest->warnings;
  return in_order(*journal.digest);
}

std::optional<JournalIndex> take_journal_fold(Journal& journal) {
  if (!journal.digest || !journal.digest->fold) return std::nullopt;
  const std::shared_ptr<JournalIndex> fold = std::move(journal.digest->fold);
  journal.digest->fold.reset();
  if (!journal.stamps_valid || take_journal_stamps(journal.folder) != journal.stamps) {
    return std::nullopt;
  }
  return std::move(*fold);
}

void add_to_journal_digest(Journal& journal, const JournalRecord& record) {
  if (!journal.digest) return;
  JournalDigest& d = *journal.digest;
  d.fold.reset();  // it holds no record appended since
  DigestBuilder::note_facts(d, record, journal.counted_run_id);
  if (is_recent(record, d.since)) {
    // Put in order when the digest is next asked for: a stable sort of the appends after the
    // list, in the order appended, is what inserting each after its equals gives.
    if (!d.recent.empty() && record_order(record, d.recent.back())) d.recent_unsorted = true;
    d.recent.push_back(record);
  }
  if (is_journal_field_set(record)) {
    insert_in_order(d.recent_sets, record);
    if (d.recent_sets.size() > kDigestRecentSets) d.recent_sets.erase(d.recent_sets.begin());
  }
}

}  // namespace brisol::journal
