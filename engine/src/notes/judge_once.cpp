/*
 * Finds and writes the approval cards that offer held changes to the student. The search reads the
 * notes in approvals/ and compares their frontmatter. The write gathers a ProposalContext from the
 * target note and the write context, renders it to the card's whole text and hands that to
 * create_note. Neither path calls the other, so a caller that wants no second card for the same
 * fields has to search first. Rendering touches no file, and the values it gives a new card are
 * the ones the search looks for.
 */
#include "notes/judge_once.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "notes/answer_buttons.hpp"
#include "notes/note_ops.hpp"
#include "text/canonical_json.hpp"
#include "text/literals.hpp"
#include "text/yaml_emit.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::notes {
namespace {

namespace fs = std::filesystem;

// Decides whether evidence is worth a sentence on the card: 0, "", {} and false are not, [1] is.
// The unsigned case stands before the integer one because is_number_integer() is true of unsigned
// numbers too.
bool json_truthy(const JsonValue& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();  // arrays and objects
}

// The note's title as the card shows it: booleans True/False, values without a text form None,
// the file stem when there is no title.
std::string title_text(const YamlValue* frontmatter, const std::string& stem) {
  const YamlValue* title = frontmatter != nullptr ? get_field(*frontmatter, "title") : nullptr;
  if (title == nullptr) return stem;
  if (title->is_bool()) return title->as_bool() ? "True" : "False";
  return field_text(*title).value_or("None");
}

// Sorting comes first because std::unique drops only neighbouring duplicates: importance,
// effort_hours, importance becomes "effort_hours, importance".
std::string sorted_field_names(std::span<const ProposedChange> changes) {
  std::vector<std::string> names;
  for (const ProposedChange& c : changes) names.push_back(c.field);
  std::stable_sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return fmt::format("{}", fmt::join(names, ", "));
}

YamlOut str(std::string s) { return YamlOut::str(std::move(s)); }

}  // namespace

// The target is compared as text, with no path normalising, so "tasks\a.md" does not match
// "tasks/a.md". A card that does not load is passed over and the search goes on.
std::optional<fs::path> find_pending_amendment(const fs::path& vault, std::string_view target,
                                               const std::set<std::string>& fields) {
  for (const fs::path& path : vault::list_note_paths(vault / "approvals")) {
    std::optional<Note> card = vault::load_note(path);
    if (!card) continue;
    const YamlValue& fm = card->frontmatter;
    if (get_field_text(fm, "type") != "approval" || get_field_text(fm, "kind") != "amend" ||
        get_field_text(fm, "status") != "pending" || get_field_text(fm, "target") != target) {
      continue;
    }
    // Without a mapping under `changes` there are no keys to compare, so such a card does not
    // match even an empty set of fields.
    const YamlValue* changes = get_field(fm, "changes");
    if (changes == nullptr || !changes->is_mapping()) continue;
    std::vector<std::string> keys = list_mapping_keys(*changes);
    // The sets must be equal: a card for effort_hours alone does not answer for effort_hours and
    // importance, nor the other way round. The order of the keys in the card does not matter.
    if (std::set<std::string>(keys.begin(), keys.end()) == fields) return path;
  }
  return std::nullopt;
}

std::string render_judge_once_card(const ProposalContext& pc,
                                   std::span<const ProposedChange> changes) {
  const std::string names = sorted_field_names(changes);
  YamlOutMap m;
  // find_pending_amendment tests type, kind, status and target by these same words; a change to
  // one here has to be made there too, or new cards are no longer found.
  m.emplace_back(str("type"), str("approval"));
  m.emplace_back(str("kind"), str("amend"));
  m.emplace_back(str("title"), str(fmt::format("Re-proposed {} for {}", names,
                                               title_text(pc.frontmatter, pc.target_stem))));
  m.emplace_back(str("status"), str("pending"));
  m.emplace_back(str("target"), str(pc.target_rel));
  // The note is found by its id once it no longer stands at `target`.
  if (pc.target_id) m.emplace_back(str("target_id"), str(*pc.target_id));
  m.emplace_back(str("proposed_at"), YamlOut::date(pc.today));
  m.emplace_back(str("first_proposed_at"), YamlOut::date(pc.today));
  m.emplace_back(str("expires"), YamlOut::null());
  m.emplace_back(str("snooze_until"), YamlOut::null());
  m.emplace_back(str("created_by"), str(pc.actor));
  // An id without its kind, or a kind without its id, is left out altogether.
  if (pc.judgment_id && pc.judgment_kind) {
    m.emplace_back(str("judgment_id"), str(*pc.judgment_id));
    m.emplace_back(str("judgment_kind"), str(*pc.judgment_kind));
  }
  // The keys of this mapping are what find_pending_amendment compares. They follow the caller's
  // order, while the title and the reason list the names sorted.
  YamlOutMap change_map;
  for (const ProposedChange& c : changes) {
    YamlOutMap from_to;
    from_to.emplace_back(str("from"), json_to_yaml_out(c.from));
    from_to.emplace_back(str("to"), json_to_yaml_out(c.to));
    change_map.emplace_back(str(c.field), YamlOut::map(std::move(from_to)));
  }
  m.emplace_back(str("changes"), YamlOut::map(std::move(change_map)));

  // Only the token "orlet" picks the first wording; every other value, the empty one included,
  // gives "the student".
  std::string reason =
      fmt::format("{} re-judged {}; {}, so this is a proposal (judge-once rule).", pc.actor, names,
                  pc.student_token == "orlet" ? "Orlet had set them by hand"
                                              : "the student had set them by hand");
  if (pc.evidence && json_truthy(*pc.evidence)) {
    reason += fmt::format(" Evidence: {}", canonical_json(*pc.evidence));
  }
  // The closing --- follows the rendered frontmatter directly, so render_frontmatter has to end
  // its text with a line break.
  return fmt::format("---\n{}---\n\n**Why proposed:** {}\n{}",
                     render_frontmatter(YamlOut::map(std::move(m))), reason, kAnswerButtonsFramed);
}

std::expected<std::string, vault::WriteError> write_judge_once_proposal(
    const fs::path& vault, const fs::path& note_path, const YamlValue& frontmatter,
    std::span<const ProposedChange> changes, const vault::WriteCtx& ctx, journal::Journal& journal,
    const std::optional<JsonValue>& evidence, std::chrono::year_month_day today,
    const std::optional<std::string>& judgment_id, const std::optional<std::string>& judgment_kind,
    std::string_view student_token) {
  ProposalContext pc;
  pc.target_rel = vault::vault_rel_path(vault, note_path);
  pc.target_stem = vault::file_stem_text(note_path);
  // Only a pointer is kept, so the caller's frontmatter must live until the card is rendered
  // below.
  pc.frontmatter = &frontmatter;
  // A text that is not a valid note id is not carried over; the card then names its note by path
  // alone.
  if (auto id = get_field_text(frontmatter, "id"); id && vault::is_note_id(*id)) pc.target_id = id;
  pc.actor = ctx.actor;
  pc.evidence = evidence;
  pc.today = today;
  pc.judgment_id = judgment_id;
  pc.judgment_kind = judgment_kind;
  pc.student_token = std::string(student_token);
  const std::string id = vault::new_note_id("appr");
  // The last six characters of a fresh id keep several cards for one stem apart. The id must have
  // at least that many, since size() - 6 is unsigned and would wrap.
  const std::string card_rel = fmt::format(
      "approvals/{}.md", fmt::format("amend-{}-{}", pc.target_stem, id.substr(id.size() - 6)));
  return create_note(vault, card_rel, render_judge_once_card(pc, changes), ctx, journal, evidence);
}

}  // namespace brisol::notes
