/*
 * Carries one approval card forward according to the status in its frontmatter. settle_approvals
 * packs its arguments into a CardInput, then finishes a leftover archive, warns about a status it
 * cannot read, or sends the card down its status's path. Where a status change and an archive both
 * happen, the status is written first, so a run that stops between them leaves a card the next run
 * can finish. Problems in a card's contents become warnings and count as success, while a failed
 * write is returned at once. Results gather in the caller's report and oldest date.
 */
#include "approvals/settlement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "approvals/amendments.hpp"
#include "approvals/cards.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "text/canonical_json.hpp"
#include "text/civil.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {

namespace fs = std::filesystem;

namespace {

// Kinds whose rejection carries its own refusal rule (a decline marker, declined or dropped
// ledger lines); such a card is never archived without that rule having run.
constexpr std::array<std::string_view, 5> kKindsWithRefusal = {
    "commitment-ask", "commitment-check", "events-digest", "event-accept", "event-check"};

// Kinds settled by a rule of their own when approved.
constexpr std::array<std::string_view, 7> kKindsWithApprovalRule = {
    "task",          "amend", "events-digest", "event-check", "event-accept", "commitment-check",
    "commitment-ask"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

// The listed kinds need their rule whoever filed the card, whereas amend needs one only when the
// sync agent created it. A refusal rule registered for another kind is not called, because the
// driver asks here first.
bool needs_refusal_rule(std::string_view kind, const YamlValue& card) {
  if (one_of(kind, kKindsWithRefusal)) return true;
  // A rejected sync amend card first corrects the journal, so the note's newest record agrees.
  return kind == "amend" && card_field_text(card, "created_by") == "agent:brisol.sync";
}

// The returned pointer refers into the caller's map, so it is good only while that entry stays. An
// entry holding an empty std::function counts as no rule, since calling one would throw.
const CardRule* find_rule(const std::map<std::string, CardRule, std::less<>>& rules,
                          std::string_view kind) {
  auto it = rules.find(kind);
  if (it == rules.end() || !it->second) return nullptr;
  return &it->second;
}

void warn_unsupported(const CardInput& card, std::string_view kind) {
  card.report.warnings.push_back(
      fmt::format("{}: settling {} cards is not supported by this build", card.name, kind));
}

void warn(const CardInput& card, std::string_view what) {
  card.report.warnings.push_back(fmt::format("{}: {}", what, card.name));
}

// Missing, null, the empty text and the text "null" all mean no date.
bool is_no_date(const YamlValue* value) {
  if (value == nullptr || value->is_null()) return true;
  return value->is_string() && (value->as_string().empty() || value->as_string() == "null");
}

AmendmentSummary amendment_summary(const CardInput& card, const std::optional<Date>& date) {
  const YamlValue& fm = card.frontmatter;
  AmendmentSummary s;
  const YamlValue* title = get_field(fm, "title");
  s.title = title != nullptr && py_truthy(*title) ? py_str_yaml(*title) : card.stem;
  const YamlValue* target = get_field(fm, "target");
  s.target = target != nullptr && py_truthy(*target) ? py_str_yaml(*target) : std::string();
  s.urgency = amendment_urgency_effect(fm);
  s.card = card.stem;
  // A date later than today gives age 0 rather than a negative one, and so does no date. For
  // example, 2026-02-28 seen on 2026-03-04 gives 4.
  s.age_days = date ? std::max<std::int64_t>(0, days_between(card.today, *date)) : 0;
  const YamlValue* changes = get_field(fm, "changes");
  s.changes = changes != nullptr && changes->is_mapping() ? yaml_to_json_value(*changes)
                                                          : JsonValue(nullptr);
  return s;
}

// The stem is listed only after the archive succeeds, so a failed move is not reported as done. A
// null list archives without a report entry. The archived file may have gained a suffix, but the
// list keeps the stem from approvals/.
std::expected<void, vault::WriteError> archive_listed(const CardInput& card,
                                                      std::vector<std::string>* list) {
  if (auto archived = archive_card(card); !archived) return std::unexpected(archived.error());
  if (list != nullptr) list->push_back(card.stem);
  return {};
}

// A pending card (also one just woken): counted in the run's report, or expired and archived once
// its time has passed.
std::expected<void, vault::WriteError> settle_pending(const CardInput& card, std::string_view kind,
                                                      std::optional<Date>& oldest,
                                                      const KindRules& rules) {
  const YamlValue& fm = card.frontmatter;
  const YamlValue* expires_value = get_field(fm, "expires");
  std::optional<Date> expires;
  if (!is_no_date(expires_value)) {
    expires = value_as_date(expires_value);
    if (!expires) warn(card, "bad expires");
  }
  // The comparison is strict: a card expiring on 2026-03-04 is still pending that day and expires
  // on the 5th. A value that did not read as a date has only been warned about, so that card does
  // not expire.
  if (expires && *expires < card.today) {
    bool expire = true;
    if (kind == "events-digest") {
      // The digest declines its events before it expires; without that rule it stays pending.
      if (const CardRule* rule = find_rule(rules.before_expiry, kind)) {
        // A failed rule returns before the status is written, so the card is still pending and the
        // next run tries the rule again.
        if (auto done = (*rule)(card); !done) return done;
      } else {
        warn_unsupported(card, kind);
        expire = false;
      }
    }
    if (expire) {
      if (auto set = set_card_status(card, "expired"); !set) return set;
      return archive_listed(card, &card.report.expired);
    }
  }
  // Digests count by weight, not as cards, so two events add 2 here and nothing to pending_cards.
  // A digest held back above is counted too.
  if (kind == "events-digest") {
    card.report.digest_events += card_weight(fm);
  } else {
    card.report.pending_cards += 1;
  }
  if (!value_as_date(get_field(fm, "proposed_at"))) warn(card, "bad proposed_at");
  const std::optional<Date> date = card_date(fm);
  if (kind == "amend") card.report.amendments.push_back(amendment_summary(card, date));
  if (date && (!oldest || *date < *oldest)) oldest = date;
  return {};
}

// An approved card: settled by its kind's rule from `rules` (calendar-event cards are counted,
// coursework-map and rule cards wait for the commands that read them).
std::expected<void, vault::WriteError> settle_approved(const CardInput& card, std::string_view kind,
                                                       const KindRules& rules) {
  if (kind == "calendar-event") {
    card.report.calendar_events += 1;
    return {};
  }
  // Read later by the coursework and judge commands.
  if (kind == "coursework-map" || kind == "rule") return {};
  // Only kinds in the array reach the table, so a new kind needs an entry there as well as a rule;
  // with the rule alone its approved cards would be reported as unknown.
  if (!one_of(kind, kKindsWithApprovalRule)) {
    warn(card, "unknown kind");
    return {};
  }
  const CardRule* rule = find_rule(rules.approved, kind);
  if (rule == nullptr) {
    warn_unsupported(card, kind);
    return {};
  }
  return (*rule)(card);
}

}  // namespace

std::optional<Date> card_date(const YamlValue& card) {
  if (auto first = value_as_date(get_field(card, "first_proposed_at"))) return first;
  return value_as_date(get_field(card, "proposed_at"));
}

// Only the note on disk changes. card.frontmatter still holds the values read before the write, so
// code that runs afterwards must not look there for the new status.
std::expected<void, vault::WriteError> set_card_status(const CardInput& card,
                                                       std::string_view status) {
  const std::vector<notes::FieldPair> pairs{{"status", std::string(status)}};
  auto set = notes::set_note_fields(card.vault, card.rel_path, pairs, card.ctx, card.journal);
  if (!set) return std::unexpected(set.error());
  return {};
}

std::expected<std::string, vault::WriteError> archive_card(const CardInput& card) {
  return notes::delete_note(card.vault, card.rel_path, card.ctx, card.journal);
}

// The single write means this function does not leave a card executed without its time. If the run
// stops before the archive, the next one takes the Executed branch of settle_approvals and lists
// the plain stem, as listed_as is gone by then.
std::expected<void, vault::WriteError> execute_card(const CardInput& card,
                                                    std::optional<std::string> listed_as) {
  const std::vector<notes::FieldPair> pairs{
      {"status", "executed"},
      {"executed_at", fmt::format("\"{}\"", date_time_minutes_text(card.now))}};
  auto set = notes::set_note_fields(card.vault, card.rel_path, pairs, card.ctx, card.journal);
  if (!set) return std::unexpected(set.error());
  if (auto archived = archive_card(card); !archived) return std::unexpected(archived.error());
  card.report.executed.push_back(listed_as ? std::move(*listed_as) : card.stem);
  return {};
}

void add_card_warning(const CardInput& card, std::string_view message) {
  card.report.warnings.push_back(fmt::format("{}: {}", card.name, message));
}

std::string unread_file_text(std::string_view file, std::string_view reason) {
  return fmt::format("{}: it could not be read ({})", file, reason);
}

std::string left_for_later_run_text(std::string_view name, std::string_view message) {
  return fmt::format("{}: {}; the card is left as it is for a later run", name, message);
}

void leave_for_later_run(const CardInput& card, std::string_view message) {
  card.report.warnings.push_back(left_for_later_run_text(card.name, message));
}

std::expected<void, vault::WriteError> settle_approvals(
    const fs::path& vault, const fs::path& path, const YamlValue& frontmatter,
    const std::string& body, const Date& today, const CivilDateTime& now,
    const vault::WriteCtx& ctx, journal::Journal& journal, SettlementReport& report,
    std::optional<Date>& oldest, const KindRules& rules) {
  const CardInput card{
      .vault = vault,
      .path = path,
      .rel_path = vault::relative_note_path(vault, path),
      .name = vault::file_name_text(path),
      .stem = vault::file_stem_text(path),
      .frontmatter = frontmatter,
      .body = body,
      .today = today,
      .now = now,
      .ctx = ctx,
      .journal = journal,
      .report = report,
  };
  const std::string status_text = card_field_text(frontmatter, "status");
  const std::string kind = card_field_text(frontmatter, "kind");
  const std::optional<CardStatus> status = card_status_from_text(status_text);

  // A status that ends the card's life was written by an earlier run that stopped before the
  // archive; finishing that archive is all that is left.
  if (status && is_final_status(*status)) return archive_listed(card, nullptr);

  if (!status) {
    warn(card, "unknown status");
    return {};
  }
  switch (*status) {
    case CardStatus::Rejected: {
      if (needs_refusal_rule(kind, frontmatter)) {
        const CardRule* rule = find_rule(rules.refusal, kind);
        if (rule == nullptr) {
          warn_unsupported(card, kind);
          return {};
        }
        // On an error the card stays in place and its rule is tried again next run. The same
        // happens when the rule succeeds but the archive fails, so a rule must tolerate running
        // twice for one card.
        if (auto refused = (*rule)(card); !refused) return refused;
      }
      return archive_listed(card, &report.rejected);
    }
    // Executed is kept apart from the other finished statuses because it still has a report entry
    // to make: execute_card lists a card only after archiving it, so a run that stopped between
    // the two never reported it.
    case CardStatus::Executed:
      return archive_listed(card, &report.executed);
    case CardStatus::Snoozed: {
      const YamlValue* until_value = get_field(frontmatter, "snooze_until");
      if (is_no_date(until_value)) {
        warn(card, "snoozed without snooze_until");
        return {};
      }
      const std::optional<Date> until = value_as_date(until_value);
      if (!until) {
        warn(card, "bad snooze_until");
        return {};
      }
      // A card wakes on the snooze date itself, not the day after.
      if (*until > today) return {};
      // settle_pending does not read the status, so the old frontmatter can be passed on. Waking
      // and expiring can both happen in one run: snooze_until 2026-03-04 with expires 2026-03-03
      // is listed as woken, then as expired.
      if (auto woken = set_card_status(card, "pending"); !woken) return woken;
      report.woken.push_back(card.stem);
      return settle_pending(card, kind, oldest, rules);
    }
    case CardStatus::Pending:
      return settle_pending(card, kind, oldest, rules);
    case CardStatus::Approved:
      return settle_approved(card, kind, rules);
    case CardStatus::Expired:
    case CardStatus::Refused:
    case CardStatus::Superseded:
      break;  // archived above
  }
  return {};
}

}  // namespace brisol::approvals
