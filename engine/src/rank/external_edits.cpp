#include "rank/external_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"
#include "rank/phase_inputs.hpp"
#include "store/actors.hpp"
#include "store/canonical_json.hpp"
#include "store/civil.hpp"
#include "store/dates.hpp"
#include "store/file_bytes.hpp"
#include "store/ids.hpp"
#include "store/note.hpp"
#include "store/vault.hpp"

namespace brisol::rank {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMigrationLine =
    "journal has no migration records \u2014 run scripts/migrate_s1 before relying on "
    "detect_external";

bool has_migration_record(const JournalRecords& records) {
  return std::any_of(records.begin(), records.end(), [](const JournalRecord& r) {
    return r.text_is(JournalRecord::Text::Op, "create") &&
           r.text(JournalRecord::Text::Actor).value_or("").starts_with("system:migration");
  });
}

// The greatest `ts` text (byte order) of the records, capped at now: a record stamped ahead of
// the clock must not move the fold window past the engine's own later writes.
std::optional<std::string> greatest_ts(const JournalRecords& records, const std::string& now_ts) {
  std::optional<std::string_view> greatest;  // no copy per record: the journal can be long
  for (const JournalRecord& r : records) {
    const auto ts = r.text(JournalRecord::Text::Ts);
    if (ts && (!greatest || *ts > *greatest)) greatest = ts;
  }
  std::optional<std::string> top;
  if (greatest) top = std::string(*greatest);
  if (top && *top > now_ts) top = now_ts;
  return top;
}

// The records the index has not folded yet: from three days before its `through` date on, or
// all of them. A since-read keeps its warnings to itself, so the journal's warning list stays
// that of the last full read.
JournalSnapshot records_to_fold(Journal& journal, const std::optional<std::string>& through) {
  if (through && !through->empty()) {
    if (auto date = parse_ymd_date(std::string_view(*through).substr(0, 10))) {
      if (auto from = add_days(*date, -3)) {
        const std::string since = format_iso_date(*from);
        std::vector<std::string> warnings;
        return std::make_shared<const JournalRecords>(
            read_journal_files(journal.folder, warnings, since));
      }
    }
  }
  return load_journal_records(journal);  // shared, not copied: it can be the whole journal
}

// A set of `id` is journaled under the note's old id; as a value of that id it would claim that
// the note which kept the id now carries another one (the id repair gives the copy of a shared
// id a new one, and the holder keeps it).
JournalSnapshot without_id_sets(const JournalSnapshot& records) {
  auto is_id_set = [](const JournalRecord& r) {
    return r.text_is(JournalRecord::Text::Op, "set") && r.text_is(JournalRecord::Text::Field, "id");
  };
  if (std::none_of(records->begin(), records->end(), is_id_set)) return records;
  auto kept = std::make_shared<JournalRecords>();
  kept->reserve(records->size());
  for (const JournalRecord& r : *records) {
    if (!is_id_set(r)) kept->push_back(r);
  }
  return kept;
}

struct ExternalWriter {
  Journal& journal;
  const std::string& actor;
  const std::string& run_id;

  bool append(std::string op, const std::string& id, const std::string& rel, const std::string& ts,
              std::optional<std::string> field, JsonValue old_value, JsonValue new_value) {
    JournalEntry entry;
    entry.ts = ts;
    entry.actor = actor;
    entry.via = "external";
    entry.run_id = run_id;
    entry.op = std::move(op);
    entry.id = id;
    entry.path = rel;
    entry.field = std::move(field);
    entry.old_value = std::move(old_value);
    entry.new_value = std::move(new_value);
    auto record = build_journal_record(entry);
    return record && append_journal_record(journal, std::move(*record));
  }
};

}  // namespace

std::optional<JournalIndexFile> read_journal_index(const fs::path& index_path) {
  auto bytes = read_file_bytes(index_path);
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  JsonValue& doc = *parsed;
  auto values = doc.find("values");
  if (values == doc.end() || !values->is_object()) return std::nullopt;
  JournalIndexFile index;
  if (auto through = doc.find("through"); through != doc.end()) {
    if (through->is_string()) {
      index.through = through->get<std::string>();
    } else if (!through->is_null()) {
      return std::nullopt;
    }
  }
  // The values are moved out of the parsed document, not copied: the index is large.
  for (auto& [id, fields] : values->items()) {
    if (!fields.is_object()) return std::nullopt;
    auto& map =
        index.values.emplace_hint(index.values.end(), id, JournalIndexValues::mapped_type())
            ->second;
    for (auto& [field, value] : fields.items())
      map.emplace_hint(map.end(), field, std::move(value));
  }
  return index;
}

std::string external_edit_ts(const fs::path& note_path, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  const auto written = fs::last_write_time(note_path, ec);
  if (ec) return format_utc_timestamp(now);
  const auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
  return format_utc_timestamp(std::min(at, now));
}

std::vector<std::string> detect_external(const fs::path& vault, Journal& journal,
                                         const std::string& run_id) {
  std::vector<std::string> lines;
  // The listing shows the vault as the id repair and the re-apply left it.
  const std::vector<VaultNoteEntry> entries = list_vault_notes(vault);
  if (!entries.empty() && !has_migration_record(*load_journal_records(journal))) {
    lines.emplace_back(kMigrationLine);
    return lines;
  }
  const auto human = read_human_actor(vault);
  if (!human) {
    lines.push_back(fmt::format("detect_external skipped: {}", human.error()));
    return lines;
  }

  const auto now = platform::now();
  const std::string now_ts = format_utc_timestamp(now);
  const fs::path index_path = journal_index_path(vault);
  JournalIndexFile index = read_journal_index(index_path).value_or(JournalIndexFile{});
  JournalIndexValues& values = index.values;

  const JournalSnapshot folded = records_to_fold(journal, index.through);
  for (const auto& [key, record] : fold_journal_by_field(*without_id_sets(folded))) {
    values[key.first][key.second] = record.member("new");
  }
  std::optional<std::string> through = greatest_ts(*folded, now_ts);
  if (!through && index.through) through = std::min(*index.through, now_ts);
  write_journal_index(index_path, through, values);

  ExternalWriter writer{journal, *human, run_id};
  for (const VaultNoteEntry& entry : entries) {
    if (!entry.note) continue;
    const YamlValue& fm = entry.note->frontmatter;
    const std::optional<std::string> id = get_field_text(fm, "id");
    if (!id || !is_note_id(*id)) continue;
    // The path text and the file's time are needed only for a record: most notes have none.
    std::optional<std::string> rel_text, ts_text;
    auto rel = [&]() -> const std::string& {
      if (!rel_text) rel_text = vault_rel_path(vault, entry.path);
      return *rel_text;
    };
    auto ts = [&]() -> const std::string& {
      if (!ts_text) ts_text = external_edit_ts(entry.path, now);
      return *ts_text;
    };

    const JsonValue whole = yaml_to_json_value(fm);
    auto known = values.find(*id);
    if (known == values.end()) {
      if (!writer.append("create", *id, rel(), ts(), std::nullopt, JsonValue(), whole)) {
        lines.push_back(fmt::format("unwritable: {}", rel()));
        continue;
      }
      auto& fields = values[*id];
      if (whole.is_object()) {
        for (const auto& [field, value] : whole.items()) fields[field] = value;
      }
      lines.push_back(fmt::format("external create {}", rel()));
      continue;
    }

    // The known fields and the note's, each once, in byte order (the known map is sorted).
    std::vector<std::string> keys;
    keys.reserve(known->second.size());
    for (const auto& [field, value] : known->second) keys.push_back(field);
    const std::size_t known_count = keys.size();
    for (std::string& field : list_mapping_keys(fm)) keys.push_back(std::move(field));
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(known_count), keys.end());
    std::inplace_merge(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(known_count),
                       keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    bool unwritable = false;
    static const JsonValue kNull;
    for (const std::string& key : keys) {
      if (key == "judgment") continue;
      auto in_note = whole.is_object() ? whole.find(key) : whole.end();
      const JsonValue& cur = in_note == whole.end() ? kNull : *in_note;
      auto at = known->second.find(key);
      const JsonValue& old_value = at == known->second.end() ? kNull : at->second;
      if (json_equal(cur, old_value)) continue;
      if (!writer.append("set", *id, rel(), ts(), key, old_value, cur)) {
        // Left as it was, so the next run sees the difference again and retries.
        if (!unwritable) lines.push_back(fmt::format("unwritable: {}", rel()));
        unwritable = true;
        continue;
      }
      known->second[key] = cur;
      lines.push_back(fmt::format("external edit {} on {}", key, rel()));
    }
  }

  invalidate_journal_cache(journal);
  write_journal_index(index_path, greatest_ts(*load_journal_records(journal), now_ts), values);
  return lines;
}

}  // namespace brisol::rank
