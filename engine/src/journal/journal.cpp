#include "journal/journal.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "journal/journal_batch.hpp"
#include "journal/journal_digest.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_order.hpp"
#include "journal/places_view.hpp"
#include "journal/record_clock.hpp"
#include "platform/durable_append.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/utf8.hpp"
#include "vault/vault.hpp"

namespace brisol::journal {

// The day files a group's appends wrote: the first few held open, so that a run of appends to one
// day file opens and closes it once, and any others each with the file it was when written.
struct JournalPendingFlush {
  // The copies the group's lines went to (JournalLineCopy), flushed before the day files.
  std::vector<std::pair<std::filesystem::path, std::optional<platform::FileIdentity>>> copies;
  bool created_copy = false;
  std::vector<platform::HeldLineLog> held;
  std::vector<std::pair<std::filesystem::path, std::optional<platform::FileIdentity>>> files;
  bool created_file = false;
};

namespace {

// Day files a group holds open at most; a group that writes to more (records stamped with the
// times of edits made outside the engine, over many days) appends to the others one by one.
constexpr std::size_t kHeldDayFiles = 8;

// Process-wide; never persisted, so every run numbers its records from 1.
std::atomic<std::int64_t> g_next_seq{1};

// A failed file call, naming the file or folder it failed on (the system's reason alone names
// nothing); a reason that already begins with the path is kept as it is.
JournalError io_at(const std::filesystem::path& path, std::string_view reason) {
  const std::string shown = vault::path_display_text(path);
  if (reason.starts_with(shown)) return JournalError::io(std::string(reason));
  return JournalError::io(fmt::format("{}: {}", shown, reason));
}

}  // namespace

// What the journal's writer changes of a copy it writes to.
struct JournalLineCopyAccess {
  static void written(JournalLineCopy& copy) { copy.written_ = true; }
  static void attempted(JournalLineCopy& copy) { copy.attempted_ = true; }
};

namespace {

// Appends `lines` (whole CR LF lines) to `copy`, if any, and returns it. The copy reaches the
// device no later than the journal's lines: flushed now when they are, or first by the group's
// commit.
std::expected<JournalLineCopy*, JournalError> copy_lines(JournalLineCopy* copy,
                                                         std::string_view lines,
                                                         platform::LineFlush flush,
                                                         JournalPendingFlush* pending) {
  if (copy == nullptr) return nullptr;
  auto done = platform::append_line_stamped(copy->path(), lines, flush);
  if (!done) {
    if (done.error().opened) JournalLineCopyAccess::written(*copy);
    return std::unexpected(io_at(copy->path(), done.error().text));
  }
  JournalLineCopyAccess::written(*copy);
  if (pending != nullptr) {
    std::optional<platform::FileIdentity> identity;
    if (done->stamps) identity = done->stamps->identity;
    pending->created_copy = pending->created_copy || done->created;
    const std::pair<std::filesystem::path, std::optional<platform::FileIdentity>> entry{
        copy->path(), identity};
    if (std::ranges::find(pending->copies, entry) == pending->copies.end()) {
      pending->copies.push_back(entry);
    }
  }
  return copy;
}

// The journal's error for a day file's append that failed: attempted when the file was opened.
JournalError day_file_error(const std::filesystem::path& file,
                            const platform::AppendLineError& error, JournalLineCopy* copy) {
  JournalError out = io_at(file, error.text);
  out.attempted = error.opened;
  out.wrote_some = error.wrote_some;
  if (out.attempted && copy != nullptr) JournalLineCopyAccess::attempted(*copy);
  return out;
}

// The day-file stem of a record: the first 10 characters of its text ts, which must be an
// ASCII YYYY-MM-DD date. Anything else could name a file outside the folder ("../../x").
std::optional<std::string> day_file_stem(const JsonValue& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("ts");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  const auto& ts = it->get_ref<const std::string&>();
  if (ts.size() < 10) return std::nullopt;
  static const RE2 kDatePrefix("([0-9]{4})-([0-9]{2})-([0-9]{2})");
  int y = 0;
  unsigned m = 0, d = 0;
  std::string_view stem(ts.data(), 10);
  if (!RE2::FullMatch(stem, kDatePrefix, &y, &m, &d)) return std::nullopt;
  if (!std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d))
           .ok())
    return std::nullopt;
  return std::string(stem);
}

// A line written to a day file: the line (without its CR LF), the file, and what the append left
// (the file's stamps, nothing when they could not be taken; whether it created the file).
struct WrittenLine {
  std::string line;
  std::filesystem::path file;
  platform::AppendedLine appended;
};

// Appends whole lines (CR LF terminated) to a day file of `folder`: inside a group through the
// group's held day file (opened on its first append), otherwise opened for this append alone.
std::expected<platform::AppendedLine, JournalError> append_day_file(
    const std::filesystem::path& folder, const std::filesystem::path& file, std::string_view lines,
    platform::LineFlush flush, JournalPendingFlush* pending, JournalLineCopy* copy) {
  if (copy != nullptr) {
    auto done = append_day_file(folder, file, lines, flush, pending, nullptr);
    if (done) JournalLineCopyAccess::attempted(*copy);
    if (!done && done.error().attempted) {
      // The day file may hold the lines, part of them or nothing: the copy says that they were
      // tried, so that the next run journals again what the day file lacks and finishes the change.
      const std::string marker = fmt::format("[\"{}\"]\r\n", kJournalAttemptedMarker);
      const bool marked =
          platform::append_line_stamped(copy->path(), marker, platform::LineFlush::Now).has_value();
      // Journaled only when that is known: the mark is written, or a write of the lines began
      // (the next run then goes by what the day file holds). Neither: nothing of the change is
      // anywhere the next run looks, and the write says "nothing was written".
      if (marked || done.error().wrote_some) {
        JournalLineCopyAccess::attempted(*copy);
      } else {
        done.error().attempted = false;
      }
    }
    return done;
  }
  // The folder is made only when the day file could not be opened (nothing was written then).
  auto make_folder = [&]() -> std::optional<JournalError> {
    std::error_code ec = platform::make_folders(folder);
    if (ec) return io_at(folder, ec.message());
    return std::nullopt;
  };
  if (pending != nullptr) {
    auto log = std::find_if(pending->held.begin(), pending->held.end(),
                            [&](const platform::HeldLineLog& l) { return l.path() == file; });
    if (log == pending->held.end() && pending->held.size() < kHeldDayFiles) {
      auto opened = platform::HeldLineLog::open(file);
      if (!opened && !opened.error().opened) {
        if (auto failed = make_folder()) return std::unexpected(*failed);
        opened = platform::HeldLineLog::open(file);
      }
      if (!opened) return std::unexpected(day_file_error(file, opened.error(), nullptr));
      pending->created_file = pending->created_file || opened->created();
      pending->held.push_back(std::move(*opened));
      log = pending->held.end() - 1;
    }
    if (log != pending->held.end()) {
      auto done = log->append(lines);
      if (!done) return std::unexpected(day_file_error(file, done.error(), nullptr));
      return *done;
    }
  }
  auto done = platform::append_line_stamped(file, lines, flush);
  if (!done && !done.error().opened) {
    if (auto failed = make_folder()) return std::unexpected(*failed);
    done = platform::append_line_stamped(file, lines, flush);
  }
  if (!done) return std::unexpected(day_file_error(file, done.error(), nullptr));
  return *done;
}

// Renders and appends.
std::expected<WrittenLine, JournalError> write_record_line(
    const std::filesystem::path& folder, const JsonValue& record,
    platform::LineFlush flush = platform::LineFlush::Now, JournalPendingFlush* pending = nullptr,
    JournalLineCopy* line_copy = nullptr) {
  auto stem = day_file_stem(record);
  if (!stem) return std::unexpected(JournalError::timestamp_missing());
  // The whole line exists before the file is opened: a failed render never leaves half a line.
  std::string line = canonical_json(record);
  line += "\r\n";
  std::filesystem::path file = folder / (*stem + ".jsonl");
  auto copy = copy_lines(line_copy, line, flush, pending);
  if (!copy) return std::unexpected(copy.error());
  // After a power cut tore the last line, the append (platform/durable_append.hpp) starts the new
  // line on a line of its own: glued to the fragment it would be read as one malformed line.
  auto done = append_day_file(folder, file, line, flush, pending, *copy);
  if (!done) return std::unexpected(done.error());
  line.resize(line.size() - 2);
  return WrittenLine{std::move(line), std::move(file), *done};
}

// A group's append waits for the group's flush of its file (a held day file is flushed as such).
void add_pending(JournalPendingFlush& pending, const std::filesystem::path& file,
                 const platform::AppendedLine& appended) {
  for (const platform::HeldLineLog& log : pending.held) {
    if (log.path() == file) return;
  }
  std::optional<platform::FileIdentity> identity;
  if (appended.stamps) identity = appended.stamps->identity;
  pending.created_file = pending.created_file || appended.created;
  for (const auto& [known_file, known] : pending.files) {
    if (known_file == file && known == identity) return;
  }
  pending.files.emplace_back(file, identity);
}

void drop_journal_cache(Journal& journal) {
  journal.cache.reset();
  journal.id_index.clear();
  journal.id_index_ready = false;
  journal.stamps_valid = false;
}

// After an own append of `bytes` to `file`, which left the file with `after` (nothing when its
// stamps could not be taken): the stamps stay valid only when the file grew by exactly this
// line, so that a line another process appended meanwhile forces a re-read.
void note_own_append(Journal& journal, const std::filesystem::path& file, std::size_t bytes,
                     const std::optional<platform::FileStamps>& after) {
  if (!journal.stamps_valid) return;
  if (!after) {
    journal.stamps_valid = false;
    return;
  }
  const std::string name = file.filename().string();
  auto it = journal.stamps.find(name);
  const std::uintmax_t before = it == journal.stamps.end() ? 0 : it->second.size;
  const JournalFileStamp now{.size = after->size,
                             .mtime_ns = after->modified_ns,
                             .ctime_ns = after->changed_ns,
                             .inode = after->identity.inode};
  if (now.size != before + bytes || (it != journal.stamps.end() && now.inode != it->second.inode)) {
    journal.stamps_valid = false;
    return;
  }
  journal.stamps[name] = now;
}

// Keeps the cached list equal to what a fresh read would return after this append: the record
// as it reads back from its line, placed after every record that sorts before or equal to it
// (it is the last line of its day file, and equal timestamps share a day file).
void add_to_cache(Journal& journal, JournalRecord parsed) {
  if (!journal.cache) return;
  // Someone holds a snapshot of the current list: give the journal its own copy once; later
  // appends then update that copy in place.
  if (journal.cache.use_count() > 1) {
    journal.cache = std::make_shared<JournalRecords>(*journal.cache);
  }
  auto& records = *journal.cache;
  auto key = journal_order_key(parsed);
  if (records.empty() || !journal_order_less(key, journal_order_key(records.back()))) {
    if (journal.id_index_ready) {
      if (auto id = parsed.text(JournalRecord::Text::Id)) {
        journal.id_index[std::string(*id)].push_back(records.size());
      }
    }
    records.push_back(std::move(parsed));
    return;
  }
  auto pos = std::upper_bound(records.begin(), records.end(), key,
                              [](const JournalOrderKey& k, const JournalRecord& r) {
                                return journal_order_less(k, journal_order_key(r));
                              });
  records.insert(pos, std::move(parsed));
  // Later positions moved: the index is rebuilt on the next query.
  journal.id_index.clear();
  journal.id_index_ready = false;
}

// The record of an own append, read back from its line, joins the cached list and the digest.
void add_to_lists(Journal& journal, const std::string& line) {
  if (!journal.cache && !journal.digest) return;
  auto parsed = JournalRecord::from_line(line);
  if (!parsed) {
    // The reader would judge this line itself.
    drop_journal_cache(journal);
    journal.digest.reset();
    return;
  }
  add_to_journal_digest(journal, *parsed);
  add_to_cache(journal, std::move(*parsed));
}

// A record this process makes is dated no earlier than just after what the journal holds
// (journal/record_clock.hpp).
void stamp_own_time(const std::filesystem::path& folder, JsonValue& record) {
  auto ts = record.find("ts");
  if (ts == record.end() || !ts->is_string()) return;
  std::string stamped = stamp_record_time(folder, ts->get_ref<const std::string&>(),
                                          json_str_field(record, "id").value_or(""));
  if (stamped != ts->get_ref<const std::string&>()) *ts = std::move(stamped);
}

std::expected<void, JournalError> append_record_line(Journal& journal, const JsonValue& record,
                                                     JournalLineCopy* copy) {
  auto written =
      write_record_line(journal.folder, record,
                        journal.pending ? platform::LineFlush::Deferred : platform::LineFlush::Now,
                        journal.pending.get(), copy);
  if (!written) return std::unexpected(written.error());
  if (journal.pending) add_pending(*journal.pending, written->file, written->appended);
  add_to_places_view(journal, written->file, written->line, written->appended.stamps);
  if (journal.cache || journal.digest) {
    note_own_append(journal, written->file, written->line.size() + 2, written->appended.stamps);
  }
  add_to_lists(journal, written->line);
  return {};
}

}  // namespace

std::string JournalError::message() const {
  switch (kind) {
    case Kind::TimestampMissing:
      return "ledger record needs an ISO 'ts'";
    case Kind::Io:
      break;
  }
  return fmt::format("io: {}", detail);
}

Journal journal_open(const std::filesystem::path& vault_root) {
  return journal_open(vault_root, vault_root / "state" / "journal");
}

Journal journal_open(const std::filesystem::path& vault_root, const std::filesystem::path& folder) {
  Journal j;
  j.vault_root = vault_root;
  j.folder = folder;
  return j;
}

void note_journal_gaps(Journal& journal, const std::vector<JournalGap>& gaps) {
  for (const JournalGap& gap : gaps) {
    const bool known = std::ranges::any_of(
        journal.unread, [&](const JournalGap& met) { return met.file == gap.file; });
    if (!known) journal.unread.push_back(gap);
  }
}

std::string format_utc_timestamp(std::optional<std::chrono::system_clock::time_point> at) {
  using namespace std::chrono;
  const auto t = at ? *at : platform::now();
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const auto since_midnight = t - day;
  const hh_mm_ss hms(floor<milliseconds>(since_midnight));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

std::string device_name() {
  for (std::string_view name : {"BRISOL_DEVICE", "COMPUTERNAME", "HOSTNAME"}) {
    auto value = platform::current().env(name);
    if (value && !value->empty() && is_valid_utf8(*value)) return *value;
  }
  // Where COMPUTERNAME does not exist and HOSTNAME is not exported, the host name still keeps
  // two desktops of one vault apart in the journal and in sync.
  auto host = platform::current().host_name();
  if (host && !host->empty() && is_valid_utf8(*host)) return *host;
  return "unknown";
}

JournalEntry journal_entry(const vault::WriteCtx& ctx, JournalOp op, std::string path) {
  JournalEntry entry;
  entry.actor = ctx.actor;
  entry.via = ctx.via;
  entry.run_id = ctx.run_id;
  entry.op = op;
  entry.path = std::move(path);
  return entry;
}

JsonValue build_journal_record(const JournalEntry& entry) {
  auto opt_text = [](const std::optional<std::string>& s) -> JsonValue {
    return s ? JsonValue(*s) : JsonValue(nullptr);
  };
  JsonValue r = JsonValue::object();
  r["ts"] = entry.ts ? *entry.ts : format_utc_timestamp();
  r["device"] = entry.device ? *entry.device : device_name();
  r["actor"] = entry.actor;
  r["via"] = entry.via;
  r["run_id"] = opt_text(entry.run_id);
  r["op"] = journal_op_name(entry.op);
  r["id"] = opt_text(entry.id);
  r["path"] = entry.path;
  r["field"] = opt_text(entry.field);
  r["old"] = entry.old_value;
  r["new"] = entry.new_value;
  r["evidence"] = entry.evidence;
  return r;
}

void stamp_journal_seq(JsonValue& record) {
  if (record.is_object() && !record.contains("seq")) {
    record["seq"] = g_next_seq.fetch_add(1, std::memory_order_relaxed);
  }
}

std::expected<void, JournalError> append_journal_record(Journal& journal, JsonValue record) {
  if (!record.is_object()) return std::unexpected(JournalError::timestamp_missing());
  // Drawn before the write: a value whose append fails is never reused.
  stamp_journal_seq(record);
  stamp_own_time(journal.folder, record);
  return append_record_line(journal, record, journal.open_copy.copy);
}

std::expected<void, JournalError> append_journal_record_as_given(Journal& journal,
                                                                 JsonValue record) {
  return append_journal_record_as_given(journal, std::move(record), journal.open_copy.copy);
}

std::expected<void, JournalError> append_journal_record_as_given(Journal& journal, JsonValue record,
                                                                 JournalLineCopy* copy) {
  if (!record.is_object()) return std::unexpected(JournalError::timestamp_missing());
  auto done = append_record_line(journal, record, copy);
  if (!done) return done;
  // What this desktop now holds: records it makes from here on order after it.
  const auto ts = record.find("ts");
  const auto device = record.find("device");
  if (ts != record.end() && ts->is_string() && device != record.end() && device->is_string()) {
    saw_record_time(journal.folder, ts->get_ref<const std::string&>(),
                    device->get_ref<const std::string&>(),
                    json_str_field(record, "id").value_or(""));
  }
  return {};
}

std::expected<void, JournalError> append_journal_records(Journal& journal,
                                                         std::span<JsonValue> records,
                                                         JournalLineCopy* line_copy) {
  const platform::LineFlush flush =
      journal.pending ? platform::LineFlush::Deferred : platform::LineFlush::Now;
  std::size_t at = 0;
  while (at < records.size()) {
    // The records from `at` that share its day file, rendered whole before the file is opened.
    std::optional<std::string> stem;
    std::string text;
    std::vector<std::size_t> line_ends;
    for (; at < records.size(); ++at) {
      JsonValue& record = records[at];
      if (record.is_object()) stamp_own_time(journal.folder, record);
      auto own = day_file_stem(record);
      if (!own) {
        if (!stem) return std::unexpected(JournalError::timestamp_missing());
        break;
      }
      if (stem && *own != *stem) break;
      stem = std::move(own);
      if (!record.contains("seq")) {
        record["seq"] = g_next_seq.fetch_add(1, std::memory_order_relaxed);
      }
      text += canonical_json(record);
      line_ends.push_back(text.size());
      text += "\r\n";
    }
    const std::filesystem::path file = journal.folder / (*stem + ".jsonl");
    // The copy says which lines went out in one write: the next run finishes them together.
    std::string copied;
    if (line_ends.size() > 1) {
      JsonValue marker = JsonValue::array();
      marker.push_back(std::string(kJournalGroupMarker));
      marker.push_back(line_ends.size());
      copied = canonical_json(marker) + "\r\n" + text;
    }
    auto copy = copy_lines(line_copy, copied.empty() ? text : copied, flush, journal.pending.get());
    if (!copy) return std::unexpected(copy.error());
    auto done = append_day_file(journal.folder, file, text, flush, journal.pending.get(), *copy);
    if (!done) return std::unexpected(done.error());
    if (journal.pending) add_pending(*journal.pending, file, *done);
    add_to_places_view(journal, file, text, done->stamps);
    if (journal.cache || journal.digest) {
      note_own_append(journal, file, text.size(), done->stamps);
    }
    std::size_t start = 0;
    for (const std::size_t end : line_ends) {
      add_to_lists(journal, text.substr(start, end - start));
      start = end + 2;
    }
  }
  return {};
}

JournalGroup::JournalGroup(Journal& journal) : journal_(journal) {
  if (journal_.pending) return;  // joins the open group
  journal_.pending = std::make_shared<JournalPendingFlush>();
  owner_ = true;
}

JournalGroup::~JournalGroup() {
  if (owner_) (void)commit();
}

std::expected<void, JournalError> JournalGroup::commit() {
  if (!owner_) return {};
  owner_ = false;
  const std::shared_ptr<JournalPendingFlush> pending = std::move(journal_.pending);
  journal_.pending.reset();
  // Every file is flushed even after a failure, so that as much as can be is on the device. The
  // copies go first: a line on the device has its copy there too, so a power cut never leaves a
  // journaled change that the next run cannot find and finish.
  std::optional<JournalError> failed;
  for (const auto& [file, identity] : pending->copies) {
    if (auto done = platform::sync_appended_file(file, identity); !done && !failed) {
      failed = io_at(file, done.error());
    }
  }
  if (pending->created_copy && !pending->copies.empty()) {
    platform::sync_folder(pending->copies.front().first.parent_path());
  }
  for (platform::HeldLineLog& log : pending->held) {
    if (auto done = log.sync(); !done && !failed) failed = io_at(log.path(), done.error());
  }
  pending->held.clear();
  for (const auto& [file, identity] : pending->files) {
    if (auto done = platform::sync_appended_file(file, identity); !done && !failed) {
      failed = io_at(file, done.error());
    }
  }
  // A new day file's name lives in the folder.
  if (pending->created_file) platform::sync_folder(journal_.folder);
  if (!failed) return {};
  // The lines were written: they may be in the journal, and count as journaled.
  failed->attempted = true;
  drop_journal_cache(journal_);
  journal_.digest.reset();
  return std::unexpected(std::move(*failed));
}

std::expected<void, JournalError> append_jsonl_record(const std::filesystem::path& folder,
                                                      const JsonValue& record) {
  auto line = write_record_line(folder, record);
  if (!line) return std::unexpected(line.error());
  return {};
}

std::optional<JournalError> append_to_line_copy(JournalLineCopy& copy, std::string_view lines) {
  auto copied = copy_lines(&copy, lines, platform::LineFlush::Deferred, nullptr);
  if (!copied) return copied.error();
  return std::nullopt;
}

void invalidate_journal_cache(Journal& journal) {
  if (journal.cache) journal.cache_unverified = true;
  if (journal.digest) journal.digest_unverified = true;
}

}  // namespace brisol::journal
