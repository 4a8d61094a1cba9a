/*
 * Words the approval cards and files them as notes. The three builders are pure: each turns a
 * draft, a change or a course into a title, a body and an ordered list of fields, without touching
 * the vault. file_commitment_card then adds the common frontmatter, picks a free name and writes
 * the note through the journal. Its refusals for kind and frontmatter come before any folder is
 * made, so that order must be kept. collect_change_card_uids works from the vault's note table and
 * gives the series that change cards already cover.
 */
#include "commitments/commitment_cards.hpp"

#include <fmt/format.h>

#include "commitments/commitment_writers.hpp"
#include "notes/note_ops.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"
#include "vault/free_names.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::commitments {

namespace fs = std::filesystem;

namespace {

// These two kinds are set by the builders below and are the ones file_commitment_card accepts.
constexpr std::string_view kCheckCard = "commitment-check";
constexpr std::string_view kAskCard = "commitment-ask";

// Puts a blank line between paragraphs and exactly one line break at the end, so paragraphs must
// come without their own trailing break.
std::string join_paragraphs(const std::vector<std::string>& paragraphs) {
  return fmt::format("{}\n", fmt::join(paragraphs, "\n\n"));
}

// A kind without wording of its own, such as "office-hours", gets the general question, so a new
// kind still makes a complete title.
std::string_view proposal_question(std::string_view kind) {
  if (kind == "class") return "a class?";
  if (kind == "lab") return "a lab?";
  if (kind == "work") return "work?";
  if (kind == "club") return "a club?";
  if (kind == "meeting") return "a meeting?";
  return "part of your week?";
}

// There is no default case; the empty text after the switch covers a value outside the
// enumerators.
std::string_view level_sentence(CommitmentLevel level) {
  switch (level) {
    case CommitmentLevel::Hard:
      return "Approve and Brisol never plans anything over it.";
    case CommitmentLevel::Soft:
      return "Approve and Brisol counts it as busy; an event suggestion may overlap it, and will "
             "say so.";
    case CommitmentLevel::Optional:
      return "Optional: Brisol won't plan around it.";
  }
  return "";
}

// Other keys show with their first letter raised, "course" as "Course". The check for empty
// matters because the line takes the first character of the raised text.
std::string change_label(std::string_view key) {
  if (key == "meets") return "Meets";
  if (key == "where") return "Where";
  if (key == "until") return "Ends";
  if (key == "level") return "Level";
  std::string label(key);
  if (!label.empty()) label[0] = ascii_upper(label.substr(0, 1))[0];
  return label;
}

// Tries names against approvals/ alone, so a card of the same name in archive/ does not push the
// new one to "-2".
std::string free_card_name(const fs::path& vault, const std::string& stem) {
  return vault::first_free_name({.stem = stem}, [&](const std::string& name) {
           return vault::path_presence(vault / "approvals" / platform::path_from_utf8(name))
               .is_there();
         }).name;
}

}  // namespace

std::set<std::string> collect_change_card_uids(const fs::path& vault) {
  // The note table keeps each check card's uid: neither folder is read for it.
  std::set<std::string> uids;
  const auto rows = vault::list_vault_note_facts(vault);
  for (const vault::NoteFactsRow& row : *rows) {
    // An empty uid marks a row that is not a change card to count.
    if (row.facts.change_uid.empty()) continue;
    // Takes the first path segment, so notes in deeper folders below approvals/ or archive/ count
    // too. A path without a slash gives the whole name, since find returns npos and substr then
    // runs to the end.
    const std::string_view folder = std::string_view(row.rel).substr(0, row.rel.find('/'));
    if (folder == "approvals" || folder == "archive") uids.insert(row.facts.change_uid);
  }
  return uids;
}

// The source uid decides whether this is the planning window, not the draft's kind. A window card
// has a fixed title base and leaves out the level sentence and the place.
CommitmentCard proposal_card(const CommitmentDraft& draft) {
  const bool window = is_window_source(draft.source_uid);
  const std::string base = window ? std::string("Your day") : cut_card_title(draft.title);
  const std::string_view question = window ? "plan in this window?" : proposal_question(draft.kind);
  // Without a readable weekly pattern the middle part of the title is dropped: "Weekly sync · a
  // meeting?".
  const std::optional<std::string> summary = calendar::summarize_meets(draft.meets);
  std::string title = summary ? fmt::format("{} · {} · {}", base, *summary, question)
                              : fmt::format("{} · {}", base, question);

  std::vector<std::string> body{
      "**Is this part of your week?** Brisol found it repeating on your calendar."};
  if (window) {
    body.emplace_back("Approve to plan inside these hours. Reject to keep your usual hours.");
    body.emplace_back("Either way you won't be asked again.");
  } else {
    body.emplace_back(level_sentence(draft.level));
    // Collapsed for the body alone. "  Hall   1 " shows as "Hall 1", and a place made of blanks
    // adds no paragraph.
    const std::string where = collapse_whitespace(draft.where.value_or(""));
    if (!where.empty()) body.push_back(fmt::format("Where: {}", where));
    body.emplace_back("Reject and it's ignored. Either way you won't be asked again.");
  }
  CardFields fields;
  fields.emplace_back("source_uid", YamlValue::string(draft.source_uid));
  // The full draft travels in the card, with `where` as it was given, so the commitment can be
  // read back from the card without the calendar.
  fields.emplace_back("commitment", json_to_yaml_value(build_commitment_fields(draft)));
  return {std::string(kCheckCard), std::move(title), join_paragraphs(body), std::move(fields)};
}

// The title names one change, the first that can be shown out of meets, until and where, while the
// body lists a row for each changed field.
CommitmentCard change_card(const ChangeProposal& change) {
  const std::string base = cut_card_title(change.title);
  std::string title;
  // Judged by what can be summarised, not by the key being there: a `meets` whose entries do not
  // read falls through to the end date.
  if (auto meets = calendar::summarize_optional_meets(
          calendar::parse_meets_lenient(get_field(change.now, "meets")))) {
    title = fmt::format("{} now meets {} · update?", base, *meets);
  } else if (auto until = parse_date_field(get_field(change.now, "until"))) {
    title = fmt::format("{} ends {} · update?", base, format_month_day(*until));
  } else if (auto where = collapse_and_truncate(
                 field_text_opt(get_field(change.now, "where")).value_or(""), 40);
             !where.empty()) {
    // The place is cut to 40, which may leave a blank at the cut; trimming the end keeps it from
    // doubling the space before the dot.
    title = fmt::format("{} is now in {} · update?", base, trim_end_view(where));
  } else {
    title = fmt::format("{} changed · update?", base);
  }

  std::vector<std::string> body{
      "**Has this changed?** Your calendar entry for this now looks different."};
  // A `now` that is not a mapping adds no rows, and the card still carries its question and
  // closing line.
  if (change.now.is_mapping()) {
    for (const auto& [key_value, now_value] : change.now.as_mapping()) {
      const std::optional<std::string> key = field_text(key_value);
      // A changed source uid means nothing to the student, so it gets no row, but it stays in the
      // `change` field written below.
      if (!key || *key == "source_uid") continue;
      // Rows follow the order of `now`. A key that `was` lacks is looked up as missing and
      // described as "(not set)".
      body.push_back(fmt::format("{}: now {}, was {}.", change_label(*key),
                                 describe_commitment_field(*key, &now_value),
                                 describe_commitment_field(*key, get_field(change.was, *key))));
    }
  }
  body.emplace_back(
      "Approve and Brisol updates this. Reject and it stays as it is. You won't be asked about "
      "this change again.");
  CardFields fields;
  fields.emplace_back("source_uid", YamlValue::string(change.source_uid));
  fields.emplace_back("target", YamlValue::string(change.target));
  fields.emplace_back("change", change.now);
  // The old values go along whole because the freshness check compares them with the note later;
  // without them an edit by hand could not be told from an unchanged note.
  fields.emplace_back("was", change.was);
  return {std::string(kCheckCard), std::move(title), join_paragraphs(body), std::move(fields)};
}

CommitmentCard course_card(std::string_view slug, std::string_view course_title,
                           std::string_view source) {
  const std::string shown = cut_card_title(course_title);
  std::string body = join_paragraphs({
      fmt::format("**When does this class meet?** Brisol didn't find {} on your calendar.", shown),
      "Answer with its days and times and Brisol plans around them.",
      "Reject if it has no set meeting times (an online course), and you won't be asked again.",
  });
  CardFields fields;
  // The source goes under `source_uid` and the bare slug under `course`, for instance
  // "card:cs-101" and "cs-101".
  fields.emplace_back("source_uid", YamlValue::string(std::string(source)));
  fields.emplace_back("course", YamlValue::string(std::string(slug)));
  return {std::string(kAskCard), fmt::format("When does {} meet?", shown), std::move(body),
          std::move(fields)};
}

// Different titles can share a stem: "A  b" and "a b!" both slug to "a-b". Telling them apart is
// left to the free-name search.
std::string commitment_card_stem(const CommitmentCard& card) {
  return fmt::format("{}-{}", card.kind, vault::slugify(card.title));
}

std::expected<std::string, std::string> file_commitment_card(const fs::path& vault,
                                                             const CommitmentCard& card,
                                                             const Date& run_date,
                                                             const vault::WriteCtx& ctx,
                                                             journal::Journal& journal) {
  // Checked before anything else, so a foreign kind leaves no folder, note or journal record.
  if (card.kind != kCheckCard && card.kind != kAskCard) {
    return std::unexpected(fmt::format("{}: not a local card kind, not filed", card.kind));
  }
  // The entries are written in this order, which puts the card's own fields between `status` and
  // the dates.
  std::vector<std::pair<std::string, YamlOut>> entries;
  entries.emplace_back("type", YamlOut::str("approval"));
  entries.emplace_back("kind", YamlOut::str(card.kind));
  entries.emplace_back("title", YamlOut::str(card.title));
  entries.emplace_back("status", YamlOut::str("pending"));
  for (const auto& [key, value] : card.fields) entries.emplace_back(key, yaml_to_yaml_out(value));
  entries.emplace_back("proposed_at", YamlOut::date(run_date));
  // Both dates start out equal, on the day the card is first filed.
  entries.emplace_back("first_proposed_at", YamlOut::date(run_date));
  entries.emplace_back("expires", YamlOut::null());
  entries.emplace_back("snooze_until", YamlOut::null());
  entries.emplace_back("created_by", YamlOut::str(std::string(kCommitmentsActor)));
  // Refuses a value that cannot be held in the frontmatter, such as a course slug with a line
  // break. It runs ahead of make_folders so that a refused card does not even leave an empty
  // approvals/.
  auto frontmatter = render_checked_frontmatter(entries);
  if (!frontmatter) {
    return std::unexpected(fmt::format("card not filed ({}): {}", card.title, frontmatter.error()));
  }
  std::error_code ec = platform::make_folders(vault / "approvals");
  if (ec) return std::unexpected(fmt::format("card not filed ({}): {}", card.title, ec.message()));
  const std::string name = free_card_name(vault, commitment_card_stem(card));
  // The rendered frontmatter ends in its own line break, so the closing dashes follow it directly.
  // The context keeps its via and run id, and just the actor is replaced.
  auto created = notes::create_note(
      vault, "approvals/" + name, fmt::format("---\n{}---\n\n{}", *frontmatter, card.body),
      vault::write_ctx_as_actor(ctx, std::string(kCommitmentsActor)), journal);
  if (!created) {
    return std::unexpected(
        fmt::format("card not filed ({}): {}", card.title, created.error().text()));
  }
  return *created;
}

}  // namespace brisol::commitments
