/*
 * Reads cards about commitments: what a card targets, whether that note is readable and still
 * holds the values the card was filed against, which shapes it proposes, and whether the journal
 * shows its commitment as created. The path check comes before the file access in both target
 * checks, so a target outside the commitments folder touches no file. Freshness is judged by
 * turning the note's field and the card's recorded value into comparable text.
 */
#include "commitments/commitment_card_readers.hpp"

#include <fmt/format.h>

#include <chrono>

#include "approvals/settlement.hpp"
#include "calendar/meets.hpp"
#include "commitments/commitment_writers.hpp"
#include "commitments/commitments.hpp"
#include "commitments/proposals.hpp"
#include "journal/journal_reader.hpp"
#include "platform/path_text.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::commitments {

namespace fs = std::filesystem;

namespace {

// Null both for a missing key and for a value of another type. The result points into the card,
// which must outlive it.
const YamlMapping* mapping_field(const YamlValue& card, std::string_view key) {
  const YamlValue* value = get_field(card, key);
  return value != nullptr && value->is_mapping() ? &value->as_mapping() : nullptr;
}

// The weekly slots as one text: "{weekday} {start minutes}-{end minutes}" per slot.
std::string pattern_text(const std::vector<MeetSlotKey>& pattern) {
  using std::chrono::duration_cast;
  using std::chrono::minutes;
  // A start of 10 hours and an end of 11.5 hours give "600-690". Slots are joined in the order
  // given, so equal patterns must also be ordered alike to compare equal.
  std::string out;
  for (const MeetSlotKey& slot : pattern) {
    if (!out.empty()) out += ',';
    out += fmt::format("{} {}-{}", slot.weekday, duration_cast<minutes>(slot.start).count(),
                       duration_cast<minutes>(slot.end).count());
  }
  return out;
}

bool json_text_is(const JsonValue& object, std::string_view key, std::string_view want) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

}  // namespace

CardTarget read_card_target(const YamlValue& card) {
  if (std::string target = field_text_trimmed(card, "target"); !target.empty()) {
    return TargetNote{std::move(target)};
  }
  std::string source = field_text_trimmed(card, "source_uid");
  if (is_window_source(source)) return TargetWindow{};
  return TargetSeries{std::move(source)};
}

std::optional<std::string> check_commitment_path(std::string_view path) {
  constexpr std::string_view kFolder = "commitments/";
  if (!path.starts_with(kFolder)) return std::nullopt;
  const std::string_view rest = path.substr(kFolder.size());
  // The rest must be a plain file name in that one folder: "commitments/math.md" passes, while
  // "commitments/.md", "commitments/a/b.md" and "commitments/../x.md" do not. The backslash is
  // refused too, as it separates folders on Windows.
  if (rest.size() <= 3 || !rest.ends_with(".md") || rest.starts_with('.') ||
      rest.find_first_of("/\\") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(path);
}

// An empty result means there is nothing to report, not that the file was read: a target outside
// the folder and an absent note give it too. A text comes back only when the presence cannot be
// told or the read fails with a reason.
std::optional<std::string> check_target_readable(const fs::path& vault, std::string_view target) {
  const auto path = check_commitment_path(target);
  if (!path) return std::nullopt;
  const fs::path file = vault / platform::path_from_utf8(*path);
  const platform::Presence presence = vault::path_presence(file);
  if (presence.is_absent()) return std::nullopt;
  if (presence.cannot_tell()) return vault::target_unreadable_text(presence.error().message());
  const auto text = vault::read_note_fresh(file);
  if (text) return std::nullopt;
  const auto reason = vault::note_read_failure(file, text.error());
  if (!reason) return std::nullopt;
  return vault::target_unreadable_text(*reason);
}

// There are three answers: an error when the target's state cannot be told, a text saying why the
// card is out of date, or an empty optional when nothing speaks against it. Only the fields named
// in `change` are compared, so edits elsewhere in the note do not count.
std::expected<std::optional<std::string>, std::string> check_card_freshness(
    const fs::path& vault, std::string_view target, const YamlValue& card) {
  const auto path = check_commitment_path(target);
  if (!path) return std::nullopt;
  const fs::path file = vault / platform::path_from_utf8(*path);
  const platform::Presence presence = vault::path_presence(file);
  if (presence.is_absent()) return fmt::format("{} is gone", *path);
  if (presence.cannot_tell()) {
    return std::unexpected(vault::target_unreadable_text(presence.error().message()));
  }
  const auto text = vault::read_note_fresh(file);
  if (!text) {
    if (auto reason = vault::note_read_failure(file, text.error())) {
      return std::unexpected(vault::target_unreadable_text(*reason));
    }
    return fmt::format("{} is unreadable", *path);
  }
  const auto note = vault::parse_note(*text);
  if (!note) return fmt::format("{} is unreadable", *path);
  const YamlMapping* change = mapping_field(card, "change");
  if (change == nullptr) return std::nullopt;
  const YamlMapping* was = mapping_field(card, "was");
  for (const auto& [key, value] : *change) {
    const auto name = field_text(key);
    if (!name) continue;
    // A field the card has no old value for compares as empty, so a value added to the note since
    // then makes the card stale.
    const YamlValue* was_value = was != nullptr ? get_field(*was, *name) : nullptr;
    if (comparable_field_text(*name, get_field(note->frontmatter, *name)) !=
        comparable_field_text(*name, was_value)) {
      return fmt::format("{}: {} was edited since the card was filed", *path, *name);
    }
  }
  return std::nullopt;
}

std::string comparable_field_text(std::string_view field, const YamlValue* value) {
  // Absent and null fields both give the empty text, so they count as equal.
  if (value == nullptr || value->is_null()) return {};
  if ((field == "meets" || field == "window") && value->is_sequence()) {
    std::vector<calendar::MeetsEntry> entries;
    for (const YamlValue& item : value->as_sequence()) {
      if (auto entry = calendar::parse_meets_entry(item)) entries.push_back(std::move(*entry));
    }
    return pattern_text(weekly_meets_pattern(entries));
  }
  if (field == "until" || field == "from") {
    const auto date = parse_date_field(value);
    return date ? format_iso_date(*date) : std::string();
  }
  const auto text = field_text(*value);
  return text ? collapse_whitespace(*text) : std::string();
}

std::vector<CommitmentShape> card_commitment_shapes(const YamlValue& card,
                                                    const AliasTable& aliases) {
  const YamlValue* mapping = get_field(card, "commitment");
  if (mapping == nullptr || !mapping->is_mapping()) return {};
  const auto draft = parse_commitment_draft(*mapping);
  if (!draft || draft->kind == "planning-day") return {};
  // The two shapes differ only in the course argument, so a commitment can be matched with its
  // course or without one.
  return {build_commitment_shape(draft->kind, draft->course, draft->title, draft->meets, aliases),
          build_commitment_shape(draft->kind, std::nullopt, draft->title, draft->meets, aliases)};
}

bool is_card_commitment_create(const journal::JournalRecord& record,
                               const std::optional<std::string>& source_uid,
                               std::string_view device) {
  using Text = journal::JournalRecord::Text;
  if (!record.op_is(journal::JournalOp::Create) || !record.text_is(Text::Actor, kCommitmentsActor)) {
    return false;
  }
  const JsonValue made_on = record.member("device");
  if (!made_on.is_string() || made_on.get_ref<const std::string&>() != device) return false;
  const auto path = record.text(Text::Path);
  if (!path || !path->starts_with("commitments/") || !record.new_is_object()) return false;
  const JsonValue created = record.member("new");
  return source_uid ? json_text_is(created, "source_uid", *source_uid)
                    : json_text_is(created, "kind", "planning-day");
}

std::expected<bool, std::string> commitment_created_from_card(
    const fs::path& vault, const YamlValue& card, const std::optional<std::string>& source_uid,
    journal::Journal& journal) {
  using Text = journal::JournalRecord::Text;
  const std::string id = get_text_or_empty(card, "id");
  if (id.empty()) return false;
  const auto records = journal::load_whole_journal(journal);
  if (!records) {
    return std::unexpected(approvals::unread_file_text(records.error().file, records.error().reason));
  }
  const journal::JournalRecords& all = **records;
  std::size_t approved = all.size();
  // Walks back to the latest approval of this card. The index is tested before it is lowered, so
  // an empty journal runs no step and the last step sees 0. `approved` left at `all.size()` means
  // none was found.
  for (std::size_t i = all.size(); i-- > 0;) {
    const journal::JournalRecord& r = all[i];
    if (r.text_is(Text::Id, id) && r.op_is(journal::JournalOp::Set) && r.text_is(Text::Field, "status") &&
        r.member("new") == JsonValue("approved")) {
      approved = i;
      break;
    }
  }
  if (approved == all.size()) return false;
  const std::string here = journal::device_name();
  // Only creates after the approval count: with a create at 0, the approval at 1 and another
  // create at 2, the search starts at 2.
  for (std::size_t i = approved + 1; i < all.size(); ++i) {
    const journal::JournalRecord& r = all[i];
    if (!is_card_commitment_create(r, source_uid, here)) continue;
    // The path is present here, because `is_card_commitment_create` refuses records without one.
    const auto file = journal::journal_note_path(vault, *r.text(Text::Path));
    if (!file) continue;
    // An absent note does not end the search, as a later create may still have its file. An
    // unclear presence ends it with an error, so that "cannot tell" is not taken for "not
    // created".
    const platform::Presence presence = vault::path_presence(*file);
    if (presence.is_there()) return true;
    if (presence.cannot_tell()) {
      return std::unexpected(
          approvals::unread_file_text(*r.text(Text::Path), presence.error().message()));
    }
  }
  return false;
}

std::string read_card_course(const YamlValue& card) { return field_text_trimmed(card, "course"); }

std::string format_card_source(std::string_view course_slug) {
  return fmt::format("card:{}", course_slug);
}

}  // namespace brisol::commitments
