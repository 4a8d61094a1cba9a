/*
 * Checks an amend card against the note it names and writes its changes there. check_amendment
 * settles the target path, what kind of entry it is, the shape of the card and each change, then
 * has verify_amend_edit try the edits on text in memory. Both apply functions start from it and
 * then read the note again, so the comparison with the card's `from` and `to` uses the text of
 * that second read. A refusal carries a kind that decides what becomes of the card. The appends,
 * the move and the field edits are separate calls to the note writer, so when one fails those
 * before it stay written.
 */
#include "approvals/apply_amendment.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "approvals/amendments.hpp"
#include "approvals/cards.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "vault/free_names.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMalformed = "target note has malformed YAML frontmatter";

// A target that does not read at this moment is not a malformed one: the card keeps its answer.
AmendRefused target_read_failure(const fs::path& target, const NoteError& error) {
  if (auto reason = vault::note_read_failure(target, error)) {
    return AmendRefused{vault::target_unreadable_text(*reason), RefusalKind::Unread};
  }
  // No reason from note_read_failure means the fault lies in the content, as with bytes that are
  // not text. The default kind, Contents, then applies and the card goes back to pending.
  return AmendRefused{std::string(kMalformed)};
}

constexpr std::array<std::string_view, 3> kStatusValues = {"active", "done", "archived"};

// A YAML key need not be a string, so py_str_yaml covers the keys field_text gives nothing for.
// The amendable check, the line count and the edits all use this one spelling of the field.
std::string key_text(const YamlValue& key) {
  if (auto text = field_text(key)) return *text;
  return py_str_yaml(key);
}

// A change's `from` or `to`; a null one counts as missing.
const YamlValue* non_null(const YamlValue& change, std::string_view key) {
  // An absent key and a null value become the same nullptr here. check_change calls get_field
  // itself where the two must be told apart.
  const YamlValue* value = get_field(change, key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

// Returns nothing on a pass, else a message naming the field and the end at fault, such as `due:
// to must be a single line`.
std::optional<std::string> check_scalar(std::string_view field, std::string_view which,
                                        const YamlValue& value) {
  if (value.is_sequence() || value.is_mapping() || value.is_tagged()) {
    return fmt::format("{}: {} must be a scalar", field, which);
  }
  if (auto fault = check_frontmatter_value(normalize_timestamp_text(value))) {
    return fmt::format("{}: {} {}", field, which, *fault);
  }
  return std::nullopt;
}

// Judges one change by its own shape and its filer, without looking at the note. `{to:
// 2026-03-09}` is refused for every filer, while `{from: null, to: 2026-03-09}` on `due` passes
// for a mail card.
std::optional<std::string> check_change(std::string_view field, const YamlValue& change,
                                        std::string_view created_by) {
  if (!is_amendable_field(field, created_by)) {
    return fmt::format("field not amendable: {}", field);
  }
  if (!change.is_mapping()) return fmt::format("{}: expected from/to map", field);
  // from_key still shows whether the key is there at all; `from` does not, because null and absent
  // look alike in it.
  const YamlValue* from_key = get_field(change, "from");
  const YamlValue* from = non_null(change, "from");
  const YamlValue* to = non_null(change, "to");
  // A mail card may report a due date where the task had none.
  const bool to_only =
      created_by == "mail" && field == "due" && from_key != nullptr && from_key->is_null();
  // A mail card whose `to` is null as well does not return here; it falls through to the non-null
  // rule below and is refused.
  if (to_only && to != nullptr) return check_scalar(field, "to", *to);
  // A sync card carries two desktops' values as they stand: a field one of them never had, or
  // cleared, is null there.
  if (created_by == vault::kSyncActor) {
    // The keys must exist even though their values may be null: `{from: null}` is refused for its
    // absent `to`, while null on both ends passes.
    if (from_key == nullptr || get_field(change, "to") == nullptr) {
      return fmt::format("{}: from/to must both be present", field);
    }
    if (from != nullptr) {
      if (auto fault = check_scalar(field, "from", *from)) return fault;
    }
    if (to != nullptr) return check_scalar(field, "to", *to);
    return std::nullopt;
  }
  if (from == nullptr || to == nullptr) {
    return fmt::format("{}: from/to must both be present and non-null", field);
  }
  if (auto fault = check_scalar(field, "from", *from)) return fault;
  return check_scalar(field, "to", *to);
}

// How the value `field` reads back as must look for that field; nothing when it passes.
std::optional<std::string> check_read_back(std::string_view field, const YamlValue* v) {
  // Returns ahead of the yes/no test, so a reason that YAML reads as true or false is still
  // accepted.
  if (field == "importance_reason") return std::nullopt;
  // Comes before the tests for each field, so `due: true` is reported as a yes/no value and not as
  // an unreadable date.
  if (v != nullptr && v->is_bool()) return "to must not be a yes/no value";
  if (field == "due") {
    // The result is nested, and both the outer and the inner layer must hold a value before the
    // date counts as readable.
    auto when = parse_note_datetime(v);
    if (v == nullptr || v->is_null() || !when || !*when) {
      return "to is not a date the engine can read";
    }
  } else if (field == "effort_hours" || field == "slice_hours") {
    if (v == nullptr || !v->is_number()) return "to is not a number";
  } else if (field == "importance") {
    // A float with a fraction would be truncated by the readers: not a whole number.
    const bool fraction =
        v != nullptr && v->is_float() &&
        (!std::isfinite(v->as_float()) || std::trunc(v->as_float()) != v->as_float());
    // 2.5 truncates to 2 and is refused, while 3.0 equals its truncation and is left to
    // value_as_int. Infinity also equals its own truncation, which is why the isfinite test is
    // needed.
    if (fraction || !value_as_int(v)) return "to is not a whole number";
  } else if (field == "status") {
    // An absent status is compared as `None`, which is not in the list, so it gets the same
    // message as a wrong one. The comparison is exact: `Done` is not `done`.
    const std::string text = v != nullptr ? py_str_yaml(*v) : "None";
    if (std::find(kStatusValues.begin(), kStatusValues.end(), text) == kStatusValues.end()) {
      return fmt::format("to must be one of {}", fmt::join(kStatusValues, ", "));
    }
  }
  return std::nullopt;
}

// Gives the changes as the field and literal pairs the writer takes. verify_amend_text and
// apply_amend_card both build them here, so the pairs that were tried are the pairs that get
// written.
std::vector<notes::FieldPair> rendered_pairs(const YamlMapping& changes) {
  std::vector<notes::FieldPair> pairs;
  for (auto& [field, literal] : next_rendered_change(changes)) {
    pairs.push_back({std::move(field), std::move(literal)});
  }
  return pairs;
}

// Keeps the raw text beside its parse because apply_due_amend_card needs both: it looks for a
// block judgment in the text and reads the fields from the parse.
struct TargetNote {
  std::string text;
  Note note;
};

// Reads and parses the checked target: a read failure leaves the card for a later run, a parse
// failure is a refusal.
std::variant<TargetNote, AmendOutcome> read_target(const fs::path& target) {
  auto text = vault::read_note(target);
  if (!text) return AmendOutcome{target_read_failure(target, text.error())};
  auto note = vault::parse_note(*text);
  if (!note) return AmendOutcome{AmendRefused{std::string(kMalformed)}};
  return TargetNote{std::move(*text), std::move(*note)};
}

std::optional<std::string> verify_amend_text(const std::string& read_text,
                                             const YamlMapping& changes, bool value_checks);

// The whole entry has to match, so a bare `2024-03-05` counts as a date while a sentence that
// mentions one does not.
bool append_entry_reads_as_date(const std::string& text) {
  return RE2::FullMatch(text, timestamp_regex());
}

}  // namespace

std::expected<fs::path, AmendRefused> check_amendment(const fs::path& vault,
                                                      const YamlValue& card) {
  // `refused` keeps the default kind, Contents, which sends the card back to pending; `final`
  // below refuses it for good.
  const auto refused = [](std::string message) {
    return std::unexpected(AmendRefused{std::move(message)});
  };
  const auto final = [](std::string message) {
    return std::unexpected(AmendRefused{std::move(message), RefusalKind::Final});
  };
  const YamlValue* target = get_field(card, "target");
  // A list or an empty string counts as missing too. The as_string calls in the messages further
  // down rely on this test.
  if (target == nullptr || !target->is_string() || target->as_string().empty()) {
    return final("missing target");
  }
  const std::string created_by = card_field_text(card, "created_by");
  const bool sync_card = created_by == vault::kSyncActor;
  // A note archived since the card was filed takes no change from it, whoever filed it: only a
  // mail card's new due date for a task the feed archived as past reaches into archive/.
  std::optional<fs::path> path = resolve_amend_target(vault, target);
  if (!path) path = find_archived_past_target(vault, card);
  if (!path) return final(fmt::format("target outside tasks/courses: {}", target->as_string()));
  const platform::KindLook kind = platform::entry_kind(*path);
  // A target the system cannot look at just now (a folder without permission) is not a missing one.
  if (kind.cannot_tell()) {
    return std::unexpected(
        AmendRefused{vault::target_unreadable_text(kind.error().message()), RefusalKind::Unread});
  }
  // A folder that bears a note's name, such as tasks/folder.md, is reported as not existing, since
  // only a regular file can be edited.
  if (kind.is_absent() || kind.kind() != platform::EntryKind::Regular) {
    return final(fmt::format("target does not exist: {}", target->as_string()));
  }
  auto read = read_amend_changes(card);
  if (!read) return final(read.error());
  const auto& [changes, append] = *read;
  // A card with append lines alone goes on. The loop below then has nothing to do, but
  // verify_amend_edit still makes sure that the note parses and that its frontmatter closes.
  if (changes.empty() && append.empty()) return final("nothing to apply");
  // Each change passes its shape check before the note is opened, so a card wrong in itself gets
  // that message even when its note is malformed.
  for (const auto& [key, change] : changes) {
    if (auto fault = check_change(key_text(key), change, created_by)) return refused(*fault);
  }
  // A sync card skips the value checks, so a status of `open` passes from it and is refused from
  // another filer. The trial edit itself is run for both.
  if (auto fault = verify_amend_edit(*path, changes, !sync_card)) return std::unexpected(*fault);
  return *path;
}

namespace {

// The content checks of verify_amend_edit on the target's text: nothing, or the message.
std::optional<std::string> verify_amend_text(const std::string& read_text,
                                             const YamlMapping& changes, bool value_checks) {
  // Works in three passes over this one text: count the lines of each field, try each change
  // alone, then try them all together. The single tries can name the field at fault; the joint one
  // checks the result that is really going to be written.
  const std::string* text = &read_text;
  auto note = vault::parse_note(*text);
  if (!note) return std::string(kMalformed);
  // The closing line is found by the rule the writer edits by, so the lines counted below are
  // exactly the lines the writer would rewrite.
  const std::vector<std::string_view> lines = notes::split_lf(*text);
  const std::optional<std::size_t> close = notes::frontmatter_close_index(lines);
  // parse_note accepts a note whose frontmatter is never closed, but the line edits need the
  // closing line, so this case has its own refusal.
  if (!close) return "target note frontmatter has no closing delimiter";

  for (const auto& [key, change] : changes) {
    const std::string field = key_text(key);
    // Matches at the very start of a line only, so an indented `due:` inside a nested map is not
    // counted, nor is a longer name such as `due_note:`.
    const std::string head = field + ":";
    std::size_t count = 0;
    for (std::size_t i = 1; i < *close; ++i) {
      if (lines[i].starts_with(head)) ++count;
    }
    if (count > 1) {
      return fmt::format(
          "{}: the target note has more than one `{}:` line — YAML reads the last and the "
          "writer rewrites the first, so the change would report success without taking effect",
          field, field);
    }
  }

  for (const auto& [key, change] : changes) {
    const std::string field = key_text(key);
    const YamlValue* to = get_field(change, "to");
    // Each edit starts from the unchanged text, not from the result of the one before, so a fault
    // found here belongs to this field alone.
    const notes::FieldPair edit{field, render_amend_value(field, to)};
    auto edited =
        notes::set_frontmatter_lines(*text, std::span<const notes::FieldPair>(&edit, 1), field);
    std::optional<Note> reread;
    if (edited) {
      if (auto parsed = vault::parse_note(*edited)) reread = std::move(*parsed);
    }
    const YamlValue* back = reread ? get_field(reread->frontmatter, field) : nullptr;
    // A failed edit and a result that does not parse both leave `reread` empty and end here.
    // Otherwise typed values are compared, not spellings: a due of `2026-03-08` equals
    // `2026-03-08T23:59`.
    if (!reread ||
        typed_values_differ(typed_field_value(field, back), typed_field_value(field, to))) {
      return fmt::format("{}: to would corrupt frontmatter", field);
    }
    // Stands after the corruption test on purpose: without value checks a value may have any form,
    // but it must still read back as the card gives it.
    if (!value_checks) continue;
    if (auto fault = check_read_back(field, back)) return fmt::format("{}: {}", field, *fault);
  }

  const std::vector<notes::FieldPair> pairs = rendered_pairs(changes);
  auto edited = notes::set_frontmatter_lines(*text, pairs, "target");
  std::optional<Note> result;
  if (edited) {
    if (auto parsed = vault::parse_note(*edited)) result = std::move(*parsed);
  }
  if (!result) return "would corrupt the target note's frontmatter";

  std::set<std::string> changed;
  for (const notes::FieldPair& pair : pairs) changed.insert(pair.field);
  // Walks the fields of the old note only, so a field the edit adds, such as a due date the note
  // lacked, is not held against it. Fields are looked up by the key's value, because a key may be
  // something other than text.
  for (const auto& [key, value] : note->frontmatter.as_mapping()) {
    const std::string field = key_text(key);
    if (changed.contains(field)) continue;
    const YamlValue* after = get_by_key_value(result->frontmatter, key);
    if (after == nullptr || !(*after == value)) {
      return fmt::format("would drop or alter `{}` in the target note", field);
    }
  }
  if (result->body != note->body) return "would alter the target note's body";
  return std::nullopt;
}

}  // namespace

// Reads the note afresh, so the answer holds for the text on disk at this moment. Only a failed
// read can give the kind Unread; a fault found in the content keeps the default, Contents.
std::optional<AmendRefused> verify_amend_edit(const fs::path& target, const YamlMapping& changes,
                                              bool value_checks) {
  auto text = vault::read_note(target);
  if (!text) return target_read_failure(target, text.error());
  if (auto fault = verify_amend_text(*text, changes, value_checks)) {
    return AmendRefused{std::move(*fault)};
  }
  return std::nullopt;
}

AmendOutcome apply_amend_card(const fs::path& vault, const YamlValue& card,
                              const vault::WriteCtx& ctx, journal::Journal& journal) {
  auto checked = check_amendment(vault, card);
  if (!checked) return checked.error();
  const fs::path& target = *checked;
  // check_amendment hands back only the path, so the card's changes are taken from it a second
  // time here.
  auto read = read_amend_changes(card);
  if (!read) return AmendRefused{read.error(), RefusalKind::Final};
  const auto& [changes, append] = *read;
  auto loaded = read_target(target);
  if (auto* outcome = std::get_if<AmendOutcome>(&loaded)) return *outcome;
  // Refers into `loaded`, which has to stay alive and unchanged for as long as `current` is used.
  const YamlValue& current = std::get<TargetNote>(loaded).note.frontmatter;

  // The student's approval of a sync card is the later write: a value written here since the
  // card was filed does not keep the approved one from landing, on this desktop and the others.
  const bool sync_card = card_field_text(card, "created_by") == vault::kSyncActor;
  // Stays true only when every `to` is already in the note. A card without changes starts as
  // false, so both loops pass over nothing and the field write at the end gets an empty list.
  bool applied = !changes.empty();
  for (const auto& [key, change] : changes) {
    const std::string field = key_text(key);
    if (typed_values_differ(typed_field_value(field, get_field(change, "to")),
                            typed_field_value(field, get_field(current, field)))) {
      applied = false;
      break;
    }
  }
  // A card that is only partly in place is stale. With due from 2026-03-01 to 2026-03-08 already
  // written but effort_hours not, `applied` is false, and the due no longer matches its `from`.
  if (!applied && !sync_card) {
    for (const auto& [key, change] : changes) {
      const std::string field = key_text(key);
      const YamlValue* now = get_field(current, field);
      const YamlValue* from = non_null(change, "from");
      // A null `from` equals a field the note does not have, which lets a mail card give a due
      // date to a task that had none.
      if (typed_values_differ(typed_field_value(field, from), typed_field_value(field, now))) {
        return AmendRefused{fmt::format("stale amendment: {} is {}, expected {}", field,
                                        collapsed_text_or_none(now), collapsed_text_or_none(from))};
      }
    }
  }

  // Checks every entry before the first is written, so a bad second line does not leave the first
  // one behind in the note.
  for (const YamlValue& entry : append) {
    if (!entry.is_string() || append_entry_reads_as_date(entry.as_string())) {
      return AmendRefused{"append entries must be strings"};
    }
    if (auto fault = check_frontmatter_value(entry.as_string())) {
      return AmendRefused{fmt::format("append line {}", *fault)};
    }
  }

  const std::string rel = vault::relative_note_path(vault, target);
  // Runs even when the fields are already in place, since `applied` speaks only for them. Each
  // entry is a write of its own, and the first failure ends the card.
  for (const YamlValue& entry : append) {
    auto done = notes::append_note_body(vault, rel, entry.as_string(), ctx, journal);
    if (!done) return AmendWriteFailed{done.error()};
  }
  if (!applied) {
    auto set = notes::set_note_fields(vault, rel, rendered_pairs(changes), ctx, journal);
    if (!set) return AmendWriteFailed{set.error()};
  }
  return AmendApplied{};
}

// Writes in the order move, due, restored status, so that an archived note is in tasks/ before its
// fields change. Unlike apply_amend_card it makes no exception from the stale check for a sync
// card.
AmendOutcome apply_due_amend_card(const fs::path& vault, const YamlValue& card,
                                  const vault::WriteCtx& change_ctx,
                                  const vault::WriteCtx& restore_ctx, journal::Journal& journal) {
  auto checked = check_amendment(vault, card);
  if (!checked) return checked.error();
  auto read = read_amend_changes(card);
  if (!read) return AmendRefused{read.error(), RefusalKind::Final};
  const YamlValue* due = nullptr;
  // Only `due` is taken from the card. One that has other changes or append lines but no `due`
  // passes check_amendment and is refused just below.
  for (const auto& [key, change] : read->first) {
    if (key_text(key) == "due") due = &change;
  }
  if (due == nullptr) return AmendRefused{"nothing to apply", RefusalKind::Final};
  // `from` may be null on a mail card. `to` can be null here only on a sync card, because
  // check_change refuses that for other filers.
  const YamlValue* from = non_null(*due, "from");
  const YamlValue* to = non_null(*due, "to");

  const fs::path& target = *checked;
  auto loaded = read_target(target);
  if (auto* outcome = std::get_if<AmendOutcome>(&loaded)) return *outcome;
  const TargetNote& note = std::get<TargetNote>(loaded);
  const YamlValue& fm = note.note.frontmatter;

  const YamlValue* now = get_field(fm, "due");
  const TypedFieldValue current = typed_field_value("due", now);
  // A due that already equals `to` is not stale, so the card goes on and can still finish the move
  // or the restored status.
  if (typed_values_differ(current, typed_field_value("due", to)) &&
      typed_values_differ(current, typed_field_value("due", from))) {
    return AmendRefused{fmt::format("stale amendment: due is {}, expected {}",
                                    collapsed_text_or_none(now), collapsed_text_or_none(from))};
  }

  const std::vector<notes::FieldPair> change_pairs = {{"due", render_amend_value("due", to)}};
  const YamlValue active = YamlValue::string("active");
  std::vector<notes::FieldPair> restore_pairs;
  // Both fields must match, so a note archived for another reason keeps its status. The folder
  // plays no part: a note already in tasks/ with these two values is made active as well.
  if (card_field_text(fm, "status") == "archived" &&
      card_field_text(fm, "archived_reason") == "imported-past") {
    restore_pairs.push_back({"status", render_amend_value("status", &active)});
    restore_pairs.push_back({"archived_reason", "null"});
  }

  std::string rel = vault::relative_note_path(vault, target);
  if (path_in_archive(vault, target)) {
    // Has to come before the move, so that a refused note stays in archive/ untouched.
    if (notes::find_block_judgment(note.text))
      return AmendRefused{std::string(vault::kJudgmentBlockRefused)};
    // check_amendment has tried only the card's own changes, so the status and the reason to be
    // restored get their trial here, together with the due. The entries carry no `from` because
    // staleness is already settled.
    YamlMapping back;
    const auto from_to = [](const YamlValue& value) {
      return YamlValue::mapping({{YamlValue::string("to"), value}});
    };
    back.emplace_back(YamlValue::string("due"), from_to(to != nullptr ? *to : YamlValue()));
    back.emplace_back(YamlValue::string("status"), from_to(active));
    back.emplace_back(YamlValue::string("archived_reason"), from_to(YamlValue::null()));
    if (auto fault = verify_amend_edit(target, back)) return *fault;

    const std::string stem = vault::file_stem_text(target);
    // When tasks/ already has a note of that name, a free one is picked: essay-2 becomes
    // tasks/essay-2-2.md if tasks/essay-2.md is there.
    const std::string destination =
        vault::first_free_name({.folder = "tasks", .stem = stem}, [&](const std::string& name) {
          return vault::path_presence(vault / platform::path_from_utf8(name)).is_there();
        }).name;
    auto moved = notes::move_note(vault, rel, destination, change_ctx, journal);
    if (!moved) return AmendWriteFailed{moved.error()};
    // The edits below address the note by `rel`, so it must follow the move or they would look for
    // the old path.
    rel = destination;
  }

  if (auto set = notes::set_note_fields(vault, rel, change_pairs, change_ctx, journal); !set) {
    return AmendWriteFailed{set.error()};
  }
  // Kept apart from the due edit because it is written under another context: the journal then
  // shows one actor for the new date and another for the restored status.
  if (!restore_pairs.empty()) {
    if (auto set = notes::set_note_fields(vault, rel, restore_pairs, restore_ctx, journal); !set) {
      return AmendWriteFailed{set.error()};
    }
  }
  return AmendApplied{};
}

}  // namespace brisol::approvals
