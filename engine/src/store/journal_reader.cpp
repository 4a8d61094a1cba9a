#include "store/journal_reader.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>

#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "store/actors.hpp"
#include "store/canonical_json.hpp"
#include "store/config.hpp"
#include "store/dates.hpp"
#include "store/file_bytes.hpp"
#include "store/folder_listing.hpp"
#include "store/journal_order.hpp"
#include "store/json_value.hpp"
#include "store/note.hpp"
#include "store/orders.hpp"
#include "store/text_forms.hpp"
#include "store/vault.hpp"

namespace brisol::inline store {
namespace fs = std::filesystem;

namespace {

bool is_blank_line(std::string_view line) {
  if (line.empty()) return true;
  auto c = static_cast<unsigned char>(line.front());
  // Cheap answer for the usual record line; only odd lines pay for the Unicode trim.
  if (c > 0x20 && c < 0x80) return false;
  return trim_text(line).empty();
}

using Text = JournalRecord::Text;

// Fewer day files than this per thread are read on one. A read of the days since a date takes
// a few recent days, each of them as long as many old ones: there each file is worth a thread.
constexpr std::size_t kDayFilesPerThread = 8;
constexpr std::size_t kRecentDayFilesPerThread = 1;

// Whether a line may hold a JSON text whose value is `text`: it holds the bytes themselves, or a
// backslash, which may escape some of them.
bool may_hold(std::string_view line, std::string_view text) {
  return text.empty() || line.find(text) != std::string_view::npos ||
         line.find('\\') != std::string_view::npos;
}

// Hands one day file's records to `take` (in line order), adding a warning per damaged line.
// `size_hint` learns how many lines the file has. The stamps of the file as opened, or none
// when it could not be read. Lines that cannot hold a text `holding` are passed over unread.
template <class Take, class SizeHint>
std::optional<platform::FileStamps> scan_day_file(const fs::path& path,
                                                  std::vector<std::string>& warnings,
                                                  std::optional<std::string_view> since,
                                                  Take&& take, SizeHint&& size_hint,
                                                  std::string* content = nullptr,
                                                  std::string_view holding = {}) {
  const std::string name = path.filename().string();
  // Bytes, not validated text: a torn multi-byte character spoils only its own line.
  auto file = platform::read_whole_file(path);
  if (!file) {
    warnings.push_back(fmt::format("{} unreadable ({})", name, file.error().code.message()));
    return std::nullopt;
  }
  std::string_view text = file->bytes;
  if (content != nullptr) *content = sha256_hex(text);
  // One record per LF-ended line is the rule (a lone CR is rare): a list can be sized once.
  size_hint(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t line_no = 0, pos = 0;
  // The next CR and the next LF at or after `pos`, each searched for again only once passed.
  std::size_t next_cr = text.find('\r'), next_lf = text.find('\n');
  auto next_of = [&](char c, std::size_t& at) {
    if (at != std::string_view::npos && at < pos) at = text.find(c, pos);
  };
  while (pos < text.size()) {
    // CR LF, lone CR and LF all end a line.
    next_of('\r', next_cr);
    next_of('\n', next_lf);
    std::size_t end = std::min(next_cr, next_lf);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos) {
      pos = text.size();
    } else {
      pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    ++line_no;
    if (is_blank_line(line) || !may_hold(line, holding)) continue;
    auto record = JournalRecord::from_line(line);
    if (!record) {
      switch (record.error().kind) {
        case JournalLineError::Kind::Malformed:
          warnings.push_back(
              fmt::format("{}:{} malformed ({})", name, line_no, record.error().message));
          break;
        case JournalLineError::Kind::NotARecord:
          warnings.push_back(fmt::format("{}:{} not a record", name, line_no));
          break;
        case JournalLineError::Kind::BadSeq:
          warnings.push_back(fmt::format("{}:{} bad seq", name, line_no));
          break;
      }
      continue;
    }
    if (since && record->ts() < *since) continue;
    take(std::move(*record));
  }
  return file->stamps;
}

void read_day_file(const fs::path& path, std::vector<std::string>& warnings,
                   std::optional<std::string_view> since, JournalRecords& out,
                   std::string_view holding) {
  (void)scan_day_file(
      path, warnings, since, [&](JournalRecord&& r) { out.push_back(std::move(r)); },
      [&](std::size_t lines) { out.reserve(out.size() + (holding.empty() ? lines : 0)); },
      nullptr, holding);
}

JournalRecords read_day_files(const fs::path& folder, std::vector<std::string>& warnings,
                              std::optional<std::string_view> since, std::string_view holding) {
  warnings.clear();
  JournalRecords records;
  if (platform::entry_kind(folder) != platform::EntryKind::Directory) return records;
  // Each day file's records are read into a list of their own, on the machine's cores, and the
  // lists joined into one sized once: a long journal's list is large, and growing it would leave
  // it up to twice the size it needs. The warnings keep the files' order.
  std::vector<fs::path> paths;
  for (auto& path : list_journal_day_files(folder)) {
    if (since && path.stem().string() < since->substr(0, 10)) continue;
    paths.push_back(std::move(path));
  }
  std::vector<JournalRecords> parts(paths.size());
  std::vector<std::vector<std::string>> part_warnings(paths.size());
  platform::for_each_index(
      paths.size(),
      [&](std::size_t i) { read_day_file(paths[i], part_warnings[i], since, parts[i], holding); },
      since ? kRecentDayFilesPerThread : kDayFilesPerThread);
  std::size_t total = 0;
  for (const JournalRecords& part : parts) total += part.size();
  // Room for the run's own appends, which join the cached list: memory reserved and not yet
  // used is never touched, so it costs nothing until then.
  records.reserve(total + total / 8 + 64);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::move(parts[i].begin(), parts[i].end(), std::back_inserter(records));
    JournalRecords().swap(parts[i]);
    for (std::string& warning : part_warnings[i]) warnings.push_back(std::move(warning));
  }
  sort_journal_records(records);
  return records;
}

}  // namespace

std::vector<fs::path> list_journal_day_files(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> found;
  // A journal folder that cannot be listed stops the command (store/folder_listing.hpp): read as
  // empty, it would have the run take every journaled note for new and index nothing.
  for (platform::FolderEntry& entry : list_folder_entries(folder)) {
    fs::path p = folder / platform::path_from_utf8(entry.name);
    if (p.extension() != ".jsonl") continue;
    found.emplace_back(std::move(entry.name), std::move(p));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return text_then_path_order(TextPathKey{a.first, platform::path_utf8(a.second)},
                                TextPathKey{b.first, platform::path_utf8(b.second)});
  });
  std::vector<fs::path> paths;
  paths.reserve(found.size());
  for (auto& [name, path] : found) paths.push_back(std::move(path));
  return paths;
}

JournalRecords read_journal_files(const fs::path& folder, std::vector<std::string>& warnings,
                                  std::optional<std::string_view> since) {
  return read_day_files(folder, warnings, since, {});
}

JournalRecords read_journal_files_holding(const fs::path& folder,
                                          std::vector<std::string>& warnings,
                                          std::optional<std::string_view> since,
                                          std::string_view text) {
  return read_day_files(folder, warnings, since, text);
}

std::optional<platform::FileStamps> scan_journal_day_file(
    const fs::path& path, std::vector<std::string>& warnings,
    const std::function<void(JournalRecord&&)>& take, std::string* content) {
  return scan_day_file(path, warnings, std::nullopt, take, [](std::size_t) {}, content);
}

void scan_journal_files(const fs::path& folder, std::vector<std::string>& warnings,
                        const std::function<void(JournalRecord&&)>& take) {
  warnings.clear();
  if (platform::entry_kind(folder) != platform::EntryKind::Directory) return;
  for (const auto& path : list_journal_day_files(folder)) {
    (void)scan_journal_day_file(path, warnings, take);
  }
}

std::vector<JsonValue> read_json_line_files(const fs::path& folder,
                                            std::vector<std::string>& warnings,
                                            std::optional<std::string_view> since) {
  const JournalRecords records = read_journal_files(folder, warnings, since);
  std::vector<JsonValue> values;
  values.reserve(records.size());
  for (const JournalRecord& record : records) values.push_back(record.json());
  return values;
}

JournalSnapshot load_journal_records(Journal& journal, std::optional<std::string_view> since) {
  if (since) {
    return std::make_shared<const JournalRecords>(
        read_journal_files(journal.folder, journal.warnings, since));
  }
  if (journal.cache && journal.cache_unverified) {
    journal.cache_unverified = false;
    if (journal.stamps_valid && take_journal_stamps(journal.folder) == journal.stamps) {
      journal.warnings = journal.cache_warnings;  // as the re-read would give them
    } else {
      journal.cache.reset();
    }
  }
  if (!journal.cache) {
    // Stamped before reading: a file that grows during the read fails the next comparison.
    JournalStamps stamps = take_journal_stamps(journal.folder);
    journal.cache =
        std::make_shared<JournalRecords>(read_journal_files(journal.folder, journal.warnings));
    journal.cache_warnings = journal.warnings;
    journal.stamps = std::move(stamps);
    journal.digest.reset();  // read with other stamps: it is made again from this list
    journal.stamps_valid = true;
    journal.id_index.clear();
    journal.id_index_ready = false;
  }
  return journal.cache;
}

namespace {

// Positions in the cached list of the records whose `id` text is `id`, in record order. Queries
// by id come in the thousands per run: the list is indexed once instead of scanned for each.
const std::vector<std::size_t>& id_positions(Journal& journal, const JournalRecords& all,
                                             std::string_view id) {
  static const std::vector<std::size_t> kNone;
  if (!journal.id_index_ready) {
    journal.id_index.clear();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (auto rid = all[i].text(Text::Id)) journal.id_index[std::string(*rid)].push_back(i);
    }
    journal.id_index_ready = true;
  }
  auto it = journal.id_index.find(std::string(id));
  return it == journal.id_index.end() ? kNone : it->second;
}

// The newest record of note `id` written by a human actor that satisfies `match`, copied out of
// the cached list (only the answer is copied).
template <class Match>
std::optional<JournalRecord> newest_human(Journal& journal, std::string_view id, Match match) {
  const auto all = load_journal_records(journal);
  const auto& positions = id_positions(journal, *all, id);
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    const auto& r = (*all)[*it];
    const auto actor = r.text(Text::Actor);
    if (!actor || !is_human_actor(*actor)) continue;
    if (match(r)) return r;
  }
  return std::nullopt;
}

}  // namespace

JournalRecords journal_records_for(Journal& journal, std::string_view id,
                                   std::optional<std::string_view> field) {
  const auto all = load_journal_records(journal);
  JournalRecords out;
  for (std::size_t i : id_positions(journal, *all, id)) {
    const auto& r = (*all)[i];
    if (field && !r.text_is(Text::Field, *field)) continue;
    out.push_back(r);
  }
  return out;
}

std::optional<JournalRecord> find_human_field_origin(Journal& journal, std::string_view id,
                                                     std::string_view field) {
  return newest_human(journal, id, [&](const JournalRecord& r) {
    if (r.text_is(Text::Op, "set")) return r.text_is(Text::Field, field);
    if (r.text_is(Text::Op, "create") && r.new_is_object()) {
      return r.member("new").contains(field);
    }
    return false;
  });
}

std::optional<JournalRecord> find_human_field_set(Journal& journal, std::string_view id,
                                                  std::string_view field) {
  return newest_human(journal, id, [&](const JournalRecord& r) {
    return r.text_is(Text::Op, "set") && r.text_is(Text::Field, field);
  });
}

JournalFieldFold fold_journal_by_field(const JournalRecords& records) {
  // The last record of each key is found first and only it is copied: a long journal sets the
  // same fields many times. A create is parsed once; its keys point into that parse.
  struct Source {
    const JournalRecord* record;
    const JsonValue* create = nullptr;   // the whole create record, null for a set
    const JsonValue* created = nullptr;  // the key's value in the create's `new`
  };
  std::deque<JsonValue> creates;  // stable places for the pointers above
  std::map<std::pair<std::string, std::string>, Source> last;
  for (const auto& r : records) {
    const auto id = r.text(Text::Id);
    if (!id || id->empty()) continue;
    if (r.text_is(Text::Op, "set")) {
      const auto field = r.text(Text::Field);
      if (!field || field->empty()) continue;
      last.insert_or_assign({std::string(*id), std::string(*field)}, Source{&r});
    } else if (r.text_is(Text::Op, "create") && r.new_is_object()) {
      const JsonValue& create = creates.emplace_back(r.json());
      for (const auto& [key, value] : create.at("new").items()) {
        last.insert_or_assign({std::string(*id), key}, Source{&r, &create, &value});
      }
    }
  }
  JournalFieldFold fold;
  for (auto& [key, source] : last) {
    if (source.create == nullptr) {
      fold.emplace_hint(fold.end(), key, *source.record);
      continue;
    }
    JsonValue split = JsonValue::object();
    for (const auto& [member, value] : source.create->items()) {
      if (member != "new") split[member] = value;
    }
    split["field"] = key.second;
    split["old"] = nullptr;
    split["new"] = *source.created;
    fold.emplace_hint(fold.end(), key, JournalRecord::from_json(split));
  }
  return fold;
}

std::optional<std::string> journal_record_ts(const JournalRecord& record) {
  if (auto ts = record.text(Text::Ts)) return std::string(*ts);
  return std::nullopt;
}

fs::path journal_index_path(const fs::path& vault_root) {
  return vault_root / "state" / ".journal-index.json";
}

namespace {

// The date, in the vault's zone, of the oldest (or newest) record of the oldest (or newest) day
// file; the day files' own names when no record of that file reads.
std::optional<std::chrono::year_month_day> journal_edge_date(const fs::path& vault_root,
                                                             bool newest) {
  using namespace std::chrono;
  const auto files = list_journal_day_files(vault_root / "state" / "journal");
  if (files.empty()) return std::nullopt;
  std::optional<std::string> edge;
  if (auto bytes = read_file_bytes(newest ? files.back() : files.front())) {
    std::string_view text = *bytes;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      auto parsed = parse_json(text.substr(pos, end - pos));
      pos = end + 1;
      if (!parsed || !parsed->is_object()) continue;
      auto ts = parsed->find("ts");
      if (ts == parsed->end() || !ts->is_string()) continue;
      const auto& ts_text = ts->get_ref<const std::string&>();
      if (!edge || (newest ? *edge < ts_text : ts_text < *edge)) edge = ts_text;
    }
  }
  if (edge) {
    if (auto at = parse_rfc3339_instant(*edge)) {
      auto local = date::make_zoned(vault_time_zone(vault_root), *at).get_local_time();
      return year_month_day(floor<days>(sys_days(floor<days>(local).time_since_epoch())));
    }
  }
  std::optional<year_month_day> found;
  for (const auto& f : files) {
    auto d = parse_iso_date(f.stem().string());
    if (d &&
        (!found || (newest ? sys_days(*found) < sys_days(*d) : sys_days(*d) < sys_days(*found)))) {
      found = d;
    }
  }
  return found;
}

std::int64_t inclusive_days_to(std::optional<std::chrono::year_month_day> from,
                               std::chrono::year_month_day today) {
  using namespace std::chrono;
  if (!from) return 1;
  return std::max<std::int64_t>((sys_days(today) - sys_days(*from)).count() + 1, 1);
}

}  // namespace

std::int64_t journal_age_days(const fs::path& vault_root, std::chrono::year_month_day today) {
  return inclusive_days_to(journal_edge_date(vault_root, false), today);
}

std::int64_t days_since_journal_activity(const fs::path& vault_root,
                                         std::chrono::year_month_day today) {
  return inclusive_days_to(journal_edge_date(vault_root, true), today);
}

std::optional<std::string> note_index_field_text(const YamlValue& frontmatter,
                                                 std::string_view key) {
  return get_field_text(frontmatter, key);
}

JsonValue json_of_opt_yaml(const std::optional<YamlValue>& value, JsonValue absent) {
  if (!value) return absent;
  return yaml_to_json_value(*value);
}

std::optional<std::pair<std::string, std::chrono::sys_time<std::chrono::nanoseconds>>>
next_timestamp_field(const YamlMapping& mapping, std::size_t& pos) {
  while (pos < mapping.size()) {
    const auto& [k, v] = mapping[pos++];
    auto key = field_text(k);
    auto text = field_text(v);
    if (!key || !text) continue;
    if (auto at = parse_rfc3339_instant(*text)) return std::pair{std::move(*key), *at};
  }
  return std::nullopt;
}

JsonValue get_journal_value(const JsonValue& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end()) return nullptr;
  return *it;
}

std::optional<std::filesystem::path> journal_note_path(const std::filesystem::path& vault_root,
                                                       std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.front() == '/' || path.front() == '\\') return std::nullopt;
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) return std::nullopt;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (path.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  const std::filesystem::path relative = platform::path_from_utf8(path);
  if (relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
  auto inside = resolve_inside_vault(vault_root, vault_root / relative);
  if (!inside) return std::nullopt;
  return *inside;
}

}  // namespace brisol::inline store
