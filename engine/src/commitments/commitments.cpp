/*
 * Turns the notes of a vault's commitments folder into one CommitmentSet, and supplies the field
 * readers and orderings that other code shares. Loading takes the files in byte order and splits
 * them by status and kind: decline markers give their source text, planning-day notes are set
 * aside, other confirmed notes become commitments. Duplicate sources are dropped and one planning
 * day is picked after the last file, since both choices need the whole list. The helpers append
 * problems to the set's warnings, so the order of calls is also the order of the warnings.
 */
#include "commitments/commitments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "platform/path_text.hpp"
#include "text/dates.hpp"
#include "text/enum_texts.hpp"
#include "text/note_fields.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::commitments {

namespace {

namespace fs = std::filesystem;

// One table serves both directions, level to word and word to level, so a word that is written can
// also be read back.
constexpr EnumTexts<CommitmentLevel, 3> kLevelWords = {{{CommitmentLevel::Hard, "hard"},
                                                        {CommitmentLevel::Soft, "soft"},
                                                        {CommitmentLevel::Optional, "optional"}}};

std::string or_none(const std::optional<std::string>& text) {
  return text && !text->empty() ? *text : std::string("(none)");
}

// The names of the regular "*.md" files directly in the folder whose names are valid text, in
// byte order; empty when the folder is missing.
std::vector<std::string> note_file_names(const fs::path& folder) {
  std::vector<std::string> names;
  vault::FolderWalk listing(folder);
  while (auto name = vault::next_md_file_name(listing)) names.push_back(std::move(*name));
  // Folder listings come in no fixed order. Sorting here makes the order of commitments and
  // warnings the same on each load.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return compare_text(a, b) < 0;
  });
  return names;
}

// A note read for loading, with its vault path and stem.
struct LoadedNote {
  std::string path;
  std::string stem;
  Note note;
};

// A commitment without an id carries the empty text, which sorts before any other id, so it wins
// over members of its group that have one.
bool by_id_then_path(const Commitment& a, const Commitment& b) {
  return note_id_then_path({a.id, a.path}, {b.id, b.path});
}

// Lists the paths from index `from` on; the caller passes 1 to leave out the member that is kept.
std::string joined_paths(const std::vector<Commitment>& commitments, std::size_t from) {
  std::vector<std::string_view> paths;
  for (std::size_t i = from; i < commitments.size(); ++i) paths.push_back(commitments[i].path);
  return fmt::format("{}", fmt::join(paths, ", "));
}

// The kind sets a default and a readable `level` field overrides it: kind class alone gives Hard,
// class with level optional gives Optional.
CommitmentLevel read_level(const LoadedNote& loaded, const std::string& kind,
                           std::vector<std::string>& warnings) {
  CommitmentLevel level = CommitmentLevel::Soft;
  if (const auto by_kind = parse_commitment_kind(kind)) {
    level = *by_kind;
  } else {
    warnings.push_back(
        fmt::format("{}: unknown kind {}; loaded as soft", loaded.path, or_none(kind)));
  }
  if (const auto text = get_field_text(loaded.note.frontmatter, "level")) {
    if (const auto parsed = parse_commitment_level(*text)) {
      level = *parsed;
    } else {
      warnings.push_back(fmt::format("{}: unknown level {}; loaded as soft", loaded.path, *text));
      // Resets the default taken from the kind: a class whose level cannot be read ends up Soft,
      // not Hard.
      level = CommitmentLevel::Soft;
    }
  }
  return level;
}

// A confirmed note other than the planning day; nothing when it has no readable meets entry.
std::optional<Commitment> read_commitment(const LoadedNote& loaded,
                                          std::vector<std::string>& warnings) {
  const YamlValue& fm = loaded.note.frontmatter;
  Commitment out;
  out.kind = get_text_or_empty(fm, "kind");
  out.level = read_level(loaded, out.kind, warnings);
  // A missing `meets`, or one that is not a list, is not reported here; it leaves the list empty
  // and falls to the check below.
  if (const YamlValue* meets = get_field(fm, "meets"); meets != nullptr && meets->is_sequence()) {
    for (const auto& item : meets->as_sequence()) {
      auto entry = calendar::parse_meets_entry(item);
      if (entry) {
        out.meets.push_back(std::move(*entry));
      } else {
        warnings.push_back(fmt::format("{}: meets entry {}: {}–{} invalid; skipped", loaded.path,
                                       entry.error().days, entry.error().start, entry.error().end));
      }
    }
  }
  // Keeps the rule that a loaded commitment has at least one meets entry. As this happens before
  // duplicates are compared, a note without a usable entry cannot push out a good one with the
  // same source.
  if (out.meets.empty()) {
    warnings.push_back(fmt::format("{}: no valid meets entry; ignored", loaded.path));
    return std::nullopt;
  }
  out.id = get_text_or_empty(fm, "id");
  out.path = loaded.path;
  out.title = get_field_text(fm, "title").value_or(loaded.stem);
  out.course = get_field_text(fm, "course");
  out.where = get_field_text(fm, "where");
  out.source_uid = get_field_text(fm, "source_uid");
  // A date that cannot be read costs only that bound: the commitment stays, open on that side.
  out.from = read_optional_date_field(fm, "from", loaded.path, warnings);
  out.until = read_optional_date_field(fm, "until", loaded.path, warnings);
  return out;
}

// One source_uid per commitment: of a group the smallest id (then path) stays.
void drop_duplicate_sources(std::vector<Commitment>& commitments,
                            std::vector<std::string>& warnings) {
  // The groups hold copies, so sorting the members leaves the caller's file-name order alone.
  std::map<std::string, std::vector<Commitment>> groups;  // ordered by source_uid bytes
  for (const auto& c : commitments) {
    // Notes without a source_uid join no group and so never count as duplicates of each other.
    if (c.source_uid) groups[*c.source_uid].push_back(c);
  }
  std::set<std::string> dropped;
  for (auto& [source, members] : groups) {
    if (members.size() < 2) continue;
    std::stable_sort(members.begin(), members.end(), by_id_then_path);
    warnings.push_back(fmt::format("duplicate source_uid {}: kept {}, ignored {}", source,
                                   members.front().path, joined_paths(members, 1)));
    // Paths identify the losers because each file in the folder has its own. With a.md as cmt_2
    // and b.md as cmt_1 for one source, b.md stays and a.md is dropped.
    for (std::size_t i = 1; i < members.size(); ++i) dropped.insert(members[i].path);
  }
  std::erase_if(commitments, [&](const Commitment& c) { return dropped.contains(c.path); });
}

// The kept planning-day note and the window it fills.
Commitment read_planning_day(const LoadedNote& loaded, PlanningWindow& window,
                             std::vector<std::string>& warnings) {
  const YamlValue& fm = loaded.note.frontmatter;
  Commitment out;
  out.id = get_text_or_empty(fm, "id");
  out.path = loaded.path;
  out.kind = "planning-day";
  out.title = get_field_text(fm, "title").value_or(loaded.stem);
  out.source_uid = get_field_text(fm, "source_uid");
  // The level is fixed; a `level` field in the note is not read.
  out.level = CommitmentLevel::Optional;
  const YamlValue* entries = get_field(fm, "window");
  if (entries == nullptr || !entries->is_sequence()) return out;
  for (const auto& item : entries->as_sequence()) {
    auto entry = calendar::parse_meets_entry(item);
    if (!entry) {
      warnings.push_back(fmt::format("planning day {}: {}–{} ignored; using week_template",
                                     entry.error().days, entry.error().start, entry.error().end));
      continue;
    }
    std::vector<std::string> kept;
    for (const auto& day : entry->days) {
      // The index is used unchecked, so this relies on parse_meets_entry letting through only day
      // keys that weekday_key_index knows. The reference writes straight into the caller's window.
      auto& slot = window.slots[*weekday_key_index(day)];
      // The first entry to name a day wins. After mon, wed 9:00–10:00, an entry for wed, fri
      // 13:00–14:00 fills only Friday and is kept with fri as its one day.
      if (slot) {
        warnings.push_back(fmt::format("planning day {}: listed twice; later entry skipped", day));
        continue;
      }
      slot = WindowSlot{entry->start, entry->end};
      kept.push_back(day);
    }
    // With all its days already taken, the entry would have none left, so it is not added to
    // `meets`.
    if (kept.empty()) continue;
    entry->days = std::move(kept);
    out.meets.push_back(std::move(*entry));
  }
  return out;
}

int proposal_rank(const CommitmentDraft& draft) {
  // Tested before the kind, so a window source ranks between work and club whatever kind the draft
  // carries.
  if (is_window_source(draft.source_uid)) return 3;
  static constexpr std::pair<std::string_view, int> kRanks[] = {
      {"class", 0}, {"lab", 1}, {"work", 2}, {"club", 4}, {"meeting", 5}};
  for (const auto& [kind, rank] : kRanks) {
    if (draft.kind == kind) return rank;
  }
  return 6;
}

int first_weekday(const CommitmentDraft& draft) {
  // Real indexes run from 0 to 6, so 7 places a draft with no known day after those that have one.
  // Only the first meets entry counts, and its days may be in any order.
  int smallest = 7;
  if (draft.meets.empty()) return smallest;
  for (const auto& day : draft.meets.front().days) {
    if (const auto index = weekday_key_index(day)) smallest = std::min(smallest, *index);
  }
  return smallest;
}

TimeOfDay first_start(const CommitmentDraft& draft) {
  return draft.meets.empty() ? TimeOfDay{} : draft.meets.front().start;
}

}  // namespace

std::string_view commitment_level_word(CommitmentLevel level) {
  return text_of(kLevelWords, level, "soft");
}

std::optional<CommitmentLevel> parse_commitment_level(std::string_view text) {
  return parse_with(kLevelWords, text);
}

// An unknown word gives nothing instead of a default, which lets read_level tell it apart and
// warn.
std::optional<CommitmentLevel> parse_commitment_kind(std::string_view kind) {
  static constexpr std::pair<std::string_view, CommitmentLevel> kKinds[] = {
      {"class", CommitmentLevel::Hard},
      {"lab", CommitmentLevel::Hard},
      {"work", CommitmentLevel::Hard},
      {"exam", CommitmentLevel::Hard},
      {"club", CommitmentLevel::Soft},
      {"meeting", CommitmentLevel::Soft},
      {"event", CommitmentLevel::Soft},
      {"task-block", CommitmentLevel::Soft},
      {"office-hours", CommitmentLevel::Optional},
      {"planning-day", CommitmentLevel::Optional}};
  for (const auto& [word, level] : kKinds) {
    if (kind == word) return level;
  }
  return std::nullopt;
}

// The colon is part of the prefix: "window" alone does not match.
bool is_window_source(std::string_view source_uid) { return source_uid.starts_with("window:"); }

CommitmentSet load_commitments(const std::filesystem::path& vault) {
  CommitmentSet set;
  std::vector<LoadedNote> planning_days;
  const fs::path folder = vault / "commitments";
  for (const auto& name : note_file_names(folder)) {
    LoadedNote loaded;
    loaded.path = fmt::format("commitments/{}", name);
    // Cuts the three characters of ".md", which relies on the listing returning only names with
    // that ending.
    loaded.stem = name.substr(0, name.size() - 3);
    auto text = vault::read_note(folder / platform::path_from_utf8(name));
    if (!text) {
      set.warnings.push_back(
          fmt::format("{}: unreadable ({}); ignored", loaded.path, text.error().detail));
      // Each failed read gets a warning, but `unread` takes only those for which note_read_failure
      // gives a reason. Callers need that difference to know when a commitment's absence proves
      // nothing.
      if (auto reason =
              vault::note_read_failure(folder / platform::path_from_utf8(name), text.error())) {
        set.unread.push_back(fmt::format("{}: it could not be read ({})", loaded.path, *reason));
      }
      continue;
    }
    auto note = vault::parse_note(*text);
    if (!note) {
      set.warnings.push_back(fmt::format("{}: unreadable frontmatter ({}); ignored", loaded.path,
                                         note.error().display()));
      continue;
    }
    loaded.note = std::move(*note);
    const YamlValue& fm = loaded.note.frontmatter;
    const auto status = get_field_text(fm, "status");
    // Status is checked before kind and meets, so a decline marker needs only its source_uid and
    // no valid schedule.
    if (status == "declined") {
      if (auto source = get_field_text(fm, "source_uid")) {
        set.declined.insert(std::move(*source));
      } else {
        set.warnings.push_back(
            fmt::format("{}: decline marker has no source_uid; ignored", loaded.path));
      }
      continue;
    }
    if (status != "confirmed") {
      set.warnings.push_back(fmt::format("{}: status {} ignored; only confirmed counts",
                                         loaded.path, status.value_or("(none)")));
      continue;
    }
    // Set aside unread, because reading one fills the window and only the note that is finally
    // kept may do that.
    if (get_field_text(fm, "kind") == "planning-day") {
      planning_days.push_back(std::move(loaded));
      continue;
    }
    if (auto commitment = read_commitment(loaded, set.warnings)) {
      set.commitments.push_back(std::move(*commitment));
    }
  }
  // Must follow the loop, as the smallest id of a group may sit in the last file. Planning days
  // are not in this list and are settled separately below.
  drop_duplicate_sources(set.commitments, set.warnings);

  if (planning_days.empty()) return set;
  std::stable_sort(
      planning_days.begin(), planning_days.end(), [](const LoadedNote& a, const LoadedNote& b) {
        return note_id_then_path_of(a.note.frontmatter, a.path, b.note.frontmatter, b.path);
      });
  if (planning_days.size() > 1) {
    std::vector<std::string_view> others;
    for (std::size_t i = 1; i < planning_days.size(); ++i) others.push_back(planning_days[i].path);
    set.warnings.push_back(fmt::format("several planning-day notes: kept {}, ignored {}",
                                       planning_days.front().path, fmt::join(others, ", ")));
  }
  // The other planning-day notes never reach this call, so their hours are not merged in and their
  // bad entries raise no warnings.
  set.planning_day = read_planning_day(planning_days.front(), set.window, set.warnings);
  return set;
}

std::optional<Date> read_optional_date_field(const YamlValue& frontmatter, std::string_view key,
                                             std::string_view path,
                                             std::vector<std::string>& warnings) {
  const YamlValue* value = get_field(frontmatter, key);
  // An empty key (null) is read as no date, the way the note writer leaves a cleared field.
  if (value == nullptr || value->is_null()) return std::nullopt;
  // A value with no field text still gets a printable form, so the warning can show what was
  // written.
  const std::string text = field_text(*value).value_or(py_str_yaml(*value));
  if (const auto date = parse_iso_date(trim_view(text))) return date;
  warnings.push_back(fmt::format("{}: {} {} is not a date; ignored", path, key, text));
  return std::nullopt;
}

// Unlike read_optional_date_field, this reports nothing: an absent value and an unreadable one
// look the same to the caller.
std::optional<Date> parse_date_field(const YamlValue* value) {
  const auto text = field_text_opt(value);
  if (!text) return std::nullopt;
  return parse_iso_date(trim_view(*text));
}

// Each key is consulted only when the ones before it tie: a class on Friday precedes a lab on
// Monday, since 0 < 1 settles it before weekdays are compared. Equal drafts give false both ways,
// as sorting requires.
bool proposal_order(const CommitmentDraft& a, const CommitmentDraft& b) {
  if (const int ra = proposal_rank(a), rb = proposal_rank(b); ra != rb) return ra < rb;
  if (const int da = first_weekday(a), db = first_weekday(b); da != db) return da < db;
  if (const TimeOfDay sa = first_start(a), sb = first_start(b); sa != sb) return sa < sb;
  return compare_text(a.source_uid, b.source_uid) < 0;
}

bool calendar_key_order(std::string_view a, std::string_view b) {
  const bool ga = a.starts_with("google:");
  const bool gb = b.starts_with("google:");
  // When just one key has the prefix, that one goes first, so "google:z" precedes "abc" despite
  // the byte order.
  if (ga != gb) return ga;
  return compare_text(a, b) < 0;
}

bool note_id_then_path(const NoteIdPathKey& a, const NoteIdPathKey& b) {
  if (auto c = compare_text(a.id, b.id); c != 0) return c < 0;
  return compare_text(a.path, b.path) < 0;
}

bool note_id_then_path_of(const YamlValue& frontmatter_a, std::string_view path_a,
                          const YamlValue& frontmatter_b, std::string_view path_b) {
  // The ids are held in named strings because NoteIdPathKey stores only views, which must stay
  // valid through the comparison.
  const std::string id_a = get_field_text(frontmatter_a, "id").value_or("");
  const std::string id_b = get_field_text(frontmatter_b, "id").value_or("");
  return note_id_then_path(NoteIdPathKey{id_a, path_a}, NoteIdPathKey{id_b, path_b});
}

}  // namespace brisol::commitments
