/*
 * Reads the approval cards once and derives from that pass the decision cards, their counts, the
 * daily budget and the amendment records. Each note is filtered by type, then status, then expiry,
 * and what remains feeds the counters, the oldest date and the two lists; sorting and the budget
 * follow after the loop. amendment_rows is a second step on the recorded amendments, which looks
 * up the target notes for their present title and due date. Dates that are missing or do not parse
 * are treated as absent and do not stop the scan.
 */
#include "console/decision_rows.hpp"

#include <algorithm>

#include "approvals/amendments.hpp"
#include "approvals/card_phase.hpp"
#include "approvals/cards.hpp"
#include "console/kept_facts.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::console {

namespace {

// The weight of the cards proposed today, as the run counts it: only the notes of approvals/ and
// archive/ that the note table does not know to be proposed on another day are read.
std::int64_t proposed_today(const std::filesystem::path& vault, const Date& today) {
  const std::string today_text = format_iso_date(today);
  std::vector<std::filesystem::path> paths;
  for (const std::string_view folder : {"approvals", "archive"}) {
    const auto notes = kept_note_facts(vault, folder);
    for (const KeptNote& note : *notes) {
      // A note without facts cannot be ruled out, so it goes on the list too; dropping it could
      // undercount the budget used.
      if (!note.facts || note.facts->proposed_on == today_text) {
        paths.push_back(vault / folder / platform::path_from_utf8(note.name));
      }
    }
  }
  return approvals::approvals_proposed_today_among(paths, today);
}

namespace fs = std::filesystem;
using approvals::card_field_text;

// Reduces a date with a time to its day, so '2025-03-12T23:00' gives 2025-03-12.
OptText date_text_of(const YamlValue* value) {
  const auto date = value_as_date(value);
  if (!date) return std::nullopt;
  return format_iso_date(*date);
}

// An empty title counts as missing here and gives the stem, whereas decision_card leaves a missing
// title empty.
std::string card_title(const YamlValue& fm, const std::string& stem) {
  const YamlValue* title = get_field(fm, "title");
  return title != nullptr && py_truthy(*title) ? py_str_yaml(*title) : stem;
}

// The result is a mapping whatever the card holds, a list becoming an empty one, so amendment_rows
// can look up fields without checking.
YamlValue changes_mapping(const YamlValue& fm) {
  const YamlValue* changes = get_field(fm, "changes");
  return changes != nullptr && changes->is_mapping() ? *changes : YamlValue::mapping();
}

DecisionCard decision_card(const YamlValue& fm, std::string_view body, const std::string& stem,
                           const std::string& kind, const std::optional<Date>& proposed,
                           std::int64_t age_days, const std::string& urgency) {
  DecisionCard card;
  card.id = get_field_text(fm, "id").value_or(stem);
  card.slug = stem;
  card.title = get_field_text(fm, "title").value_or(std::string());
  card.kind = kind;
  card.source_uid = get_field_text(fm, "source_uid");
  // The caller has already chosen between the two proposal fields, so this may hold the day from
  // `proposed_at`.
  if (proposed) card.first_proposed_at = format_iso_date(*proposed);
  card.age_days = age_days;
  if (kind == "amend") card.urgency = urgency;
  card.why = decision_why(body);
  card.expires = date_text_of(get_field(fm, "expires"));
  card.snooze_until = date_text_of(get_field(fm, "snooze_until"));
  card.target = get_field_text(fm, "target");
  const YamlValue* changes = get_field(fm, "changes");
  // Unlike changes_mapping, this passes on whatever shape the card has, and null when the field is
  // absent.
  card.changes = changes != nullptr ? yaml_to_json_value(*changes) : JsonValue(nullptr);
  // A `from` on a card that mail did not create is ignored.
  if (card_field_text(fm, "created_by") == "mail") {
    card.from = get_field_text(fm, "from");
    card.mail_date = get_field_text(fm, "mail_date");
    card.evidence = get_field_text(fm, "evidence");
  }
  return card;
}

}  // namespace

std::string decision_why(std::string_view body) {
  std::size_t pos = 0;
  // `<=` admits a position at the very end, after a trailing blank line; substr accepts it and
  // gives an empty paragraph, which is skipped.
  while (pos <= body.size()) {
    const std::size_t cut = body.find("\n\n", pos);
    const std::string_view paragraph =
        trim_view(body.substr(pos, cut == std::string_view::npos ? body.size() - pos : cut - pos));
    // Only the start of a paragraph is tested, so text directly under a heading with no blank line
    // is skipped along with it.
    if (!paragraph.empty() && !paragraph.starts_with('#') && !paragraph.starts_with("- [") &&
        !paragraph.starts_with("```")) {
      return collapse_whitespace(paragraph);
    }
    if (cut == std::string_view::npos) break;
    pos = cut + 2;
  }
  return {};
}

bool decision_card_order(const DecisionCard& a, const DecisionCard& b) {
  if (a.first_proposed_at != b.first_proposed_at) {
    // Exactly one date may be missing here, and that card goes first. Comparing the texts below is
    // enough because ISO dates sort in calendar order.
    if (!a.first_proposed_at || !b.first_proposed_at) return !a.first_proposed_at;
    return *a.first_proposed_at < *b.first_proposed_at;
  }
  return a.slug < b.slug;
}

ApprovalsScan scan_approvals(const fs::path& vault, const Date& today, std::int64_t daily_budget) {
  ApprovalsScan scan;
  Decisions& d = scan.decisions;
  std::optional<Date> oldest;
  for (const fs::path& path : vault::list_note_paths(vault / approvals::kApprovalsFolder)) {
    const auto note = vault::load_note_shared(path);
    if (!note) continue;
    const YamlValue& fm = note->frontmatter;
    if (card_field_text(fm, "type") != "approval") continue;
    const std::string status = card_field_text(fm, "status");
    const std::string kind = card_field_text(fm, "kind");
    if (status == "snoozed") {
      const auto until = value_as_date(get_field(fm, "snooze_until"));
      // A snoozed card without a usable date is neither shown nor counted as deferred.
      if (!until) continue;
      // Strictly later, so a card snoozed until today is due today. It then goes on to the expiry
      // test like a pending one, while a deferred card is counted before expiry is looked at.
      if (*until > today) {
        ++d.deferred;
        continue;
      }
    } else if (status == "approved") {
      if (kind == "calendar-event") ++d.awaiting_calendar;
      continue;
    } else if (status != "pending") {
      continue;
    }
    // A card that expires today is still shown.
    if (const auto expires = value_as_date(get_field(fm, "expires")); expires && *expires < today) {
      continue;
    }
    std::optional<Date> proposed = value_as_date(get_field(fm, "first_proposed_at"));
    // Also used when `first_proposed_at` is present but is not a date.
    if (!proposed) proposed = value_as_date(get_field(fm, "proposed_at"));
    if (kind == "events-digest") {
      d.events_in_digest += approvals::card_weight(fm);
    } else {
      ++d.pending;
    }
    std::int64_t age = 0;
    if (proposed) {
      // Digests take part in this too, although they get no card of their own.
      if (!oldest || *proposed < *oldest) oldest = proposed;
      // A proposal date in the future gives age 0, not a negative age.
      age = std::max<std::int64_t>(0, days_between(today, *proposed));
    }
    const std::string stem = path.stem().string();
    std::string urgency;
    if (kind == "amend") {
      urgency = approvals::amendment_urgency_effect(fm);
      scan.amendments.push_back(AmendmentRecord{get_field_text(fm, "target"), card_title(fm, stem),
                                                urgency, stem, changes_mapping(fm), age});
      // Counts what amendment_rows leaves out, so this condition and the filter there must stay
      // the same.
      if (urgency != "increases") ++d.hidden_amendments;
    }
    if (kind != "events-digest") {
      d.cards.push_back(decision_card(fm, note->body, stem, kind, proposed, age, urgency));
    }
  }
  std::stable_sort(d.cards.begin(), d.cards.end(), decision_card_order);
  if (oldest) d.oldest_days = std::max<std::int64_t>(0, days_between(today, *oldest));
  d.budget_total = daily_budget;
  d.budget_used = proposed_today(vault, today);
  // More may be proposed than the budget allows: 5 used of 4 leaves 0.
  d.budget_remaining = std::max<std::int64_t>(0, d.budget_total - d.budget_used);
  if (d.cards.empty() && d.events_in_digest == 0) {
    d.empty_text = "Queue clear \xE2\x80\x94 nothing waiting on you.";
  }
  return scan;
}

std::vector<AmendmentRow> amendment_rows(const std::vector<AmendmentRecord>& amendments,
                                         const fs::path& vault) {
  std::vector<AmendmentRow> rows;
  for (const AmendmentRecord& a : amendments) {
    if (a.urgency != "increases") continue;
    std::string title = a.title;
    std::optional<CivilDateTime> current;
    if (a.target) {
      const YamlValue target = YamlValue::string(*a.target);
      // When the target does not resolve or load, the card's own title and its `from` date are
      // used instead.
      if (const auto path = approvals::resolve_amend_target(vault, &target)) {
        if (const auto note = vault::load_note_shared(*path)) {
          if (auto own = get_field_text(note->frontmatter, "title"); own && !own->empty()) {
            title = std::move(*own);
          }
          current = parse_field_date_time(get_field(note->frontmatter, "due"));
        }
      }
    }
    std::optional<CivilDateTime> from, to;
    if (const YamlValue* due = get_field(a.changes, "due"); due != nullptr && due->is_mapping()) {
      from = parse_field_date_time(get_field(*due, "from"));
      to = parse_field_date_time(get_field(*due, "to"));
    }
    AmendmentRow row;
    row.target_title = collapse_whitespace(title);
    // The move is described from the task's due date as it stands now, and from the card's `from`
    // only when that is unknown.
    const std::optional<CivilDateTime> start = current ? current : from;
    if (start && to) row.due_move = approvals::describe_due_move(*start, *to);
    // With `from` 10 March and the task now due on the 12th the card is stale, but only if `to` is
    // readable as well.
    row.stale = to && current && from && *current != *from;
    row.proposal_path = "approvals/" + a.stem + ".md";
    row.age_days = a.age_days;
    row.urgency = a.urgency;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace brisol::console
