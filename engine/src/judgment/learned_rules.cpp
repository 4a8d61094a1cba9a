/*
 * Carries learned rules between the service and the vault's cards in two halves. Decided cards in
 * approvals/ are posted to /judge-rules and marked executed; then the offers fetched from the same
 * path become pending cards, unless their id is already on a card in approvals/ or archive/. The
 * pass keeps no state between runs: a later run works out what remains from the card files. A
 * failure on one decision or offer becomes a line of the result and the loop goes on, while
 * running out of time or a failed fetch ends the pass early.
 */
#include "judgment/learned_rules.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>

#include "cloud/judgment_calls.hpp"
#include "cloud/service_calls.hpp"
#include "cloud/service_error.hpp"
#include "courses/text_scalars.hpp"
#include "judgment/judge_command.hpp"
#include "notes/note_ops.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::judgment {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRulesActor = "agent:brisol.rules";
// Compared with the whole error message of a 404, so it must match the service's wording exactly;
// otherwise a settled decision is reported as not sent and its card stays to be sent again.
constexpr std::string_view kAlreadySettled = "no such undecided proposal";

struct RuleDecision {
  std::string path;  // vault-relative
  std::int64_t rule_id = 0;
  std::string status;
};

// Goes through value_as_int, so a quoted id counts too: a card with rule_id "1" gives the integer
// 1.
std::optional<std::int64_t> rule_id_of(const Note& note) {
  return value_as_int(get_field(note.frontmatter, "rule_id"));
}

// Decided rule cards in approvals/, by path. Only the rules pass's own cards count, so a note
// of another kind that happens to carry a rule_id never sends a decision.
std::vector<RuleDecision> collect_decisions(const fs::path& vault) {
  std::vector<RuleDecision> decisions;
  for (const fs::path& path : vault::list_note_paths(vault / "approvals")) {
    const std::optional<Note> note = vault::load_note(path);
    if (!note) continue;
    if (get_field_text(note->frontmatter, "kind") != "rule" ||
        get_field_text(note->frontmatter, "created_by") != "rules") {
      continue;
    }
    const std::optional<std::string> status = get_field_text(note->frontmatter, "status");
    // Only the exact words count as an answer: a card with "rejected (not now)" sends nothing and
    // stays where it is.
    if (status != "approved" && status != "rejected") continue;
    const std::optional<std::int64_t> id = rule_id_of(*note);
    if (!id) continue;
    decisions.push_back({vault::vault_rel_path(vault, path), *id, *status});
  }
  return decisions;
}

// The rule id a card's file name was made from: "rule-{id}.md", or "rule-{id}-{n}.md" as archived
// beside another of its name.
std::optional<std::int64_t> rule_id_of_name(std::string_view stem) {
  // At most 18 digits are matched, so the number fits an int64. "rule-7-2" gives 7 and "rule--5"
  // gives -5.
  static const RE2 kRuleCardName(R"(rule-(-?\d{1,18})(?:-\d+)?)");
  std::int64_t id = 0;
  if (!RE2::FullMatch(stem, kRuleCardName, &id)) return std::nullopt;
  return id;
}

// Every rule id already on a card, answered or not, so an offer is carded once: by id, the card
// that carries it. A card that does not read (its read failed, or its text does not parse) counts
// by the id its name was made from, so an answer it may hold is never asked again; the text says
// why it was not read.
std::map<std::int64_t, std::optional<std::string>> carded_rule_ids(const fs::path& vault) {
  std::map<std::int64_t, std::optional<std::string>> ids;
  for (std::string_view folder : {"approvals", "archive"}) {
    for (const fs::path& path : vault::list_note_paths(vault / folder)) {
      // Reading and parsing are separate steps so that a failed read and a text that is no card
      // can be told apart in the reason below.
      auto text = vault::read_note(path);
      std::optional<Note> note;
      if (text && text->starts_with("---")) {
        if (auto parsed = vault::parse_note(*text)) note = std::move(*parsed);
      }
      if (note) {
        // A readable card wins in whichever order the files come: this replaces a failure text
        // stored earlier for the id, while the try_emplace below leaves an existing entry alone. A
        // note that parses is judged by its rule_id, not by its file name.
        if (auto id = rule_id_of(*note)) ids.insert_or_assign(*id, std::nullopt);
        continue;
      }
      const auto id = rule_id_of_name(vault::file_stem_text(path));
      if (!id) continue;
      const std::string rel = vault::vault_rel_path(vault, path);
      const auto reason = text ? std::nullopt : vault::note_read_failure(path, text.error());
      ids.try_emplace(*id, reason ? fmt::format("{} could not be read ({})", rel, *reason)
                                  : fmt::format("{} does not read as a card", rel));
    }
  }
  return ids;
}

}  // namespace

// A reply of the wrong shape gives an empty list, and an entry without a usable integer id is
// dropped without affecting the others. Missing feature or value text becomes an empty string.
std::vector<RuleOffer> read_rule_offers(const JsonValue& reply) {
  std::vector<RuleOffer> offers;
  if (!reply.is_object()) return offers;
  const auto proposals = reply.find("proposals");
  if (proposals == reply.end() || !proposals->is_array()) return offers;
  for (const JsonValue& entry : *proposals) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_number_integer()) continue;
    // An unsigned id above 9223372036854775807 does not fit the int64 read below and would come
    // out as a different, negative id.
    if (id->is_number_unsigned() &&
        id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      continue;
    }
    RuleOffer offer;
    offer.id = id->get<std::int64_t>();
    offer.feature = cloud::get_json_text_or_empty(entry, "feature");
    offer.value = cloud::get_json_text_or_empty(entry, "value");
    if (const auto verdict = entry.find("verdict"); verdict != entry.end()) {
      offer.verdict = *verdict;
    }
    offers.push_back(std::move(offer));
  }
  return offers;
}

std::string render_rule_card(const RuleOffer& offer, std::string_view today,
                             std::string_view expires) {
  std::string shown_value = offer.value;
  // Only the title loses the bars: "CS 101|lab" is shown as "CS 101 lab", while the card's value
  // field keeps the text as offered.
  std::replace(shown_value.begin(), shown_value.end(), '|', ' ');
  std::string body =
      "Three judgments agreed and none disagreed in 60 days. Approving this stops the model being "
      "asked about this pattern again; the fields it will write are below.\n\n";
  // A verdict of another type, such as null or [1, 2], adds no field lines and leaves the fixed
  // text alone.
  if (offer.verdict.is_object()) {
    // Keys come in ascending order (the value tree keeps objects sorted). A line break inside a
    // key or value would split its line, so each is flattened onto one line.
    for (const auto& [key, value] : offer.verdict.items()) {
      body += fmt::format("- {}: {}\n", flatten_lines(key), flatten_lines(py_str_json(value)));
    }
  }
  // One formatting pass: a "{}" inside a value is written as it stands.
  return fmt::format(
      "---\ntype: approval\nkind: rule\ntitle: {}\nstatus: pending\nproposed_at: {}\n"
      "first_proposed_at: {}\nexpires: {}\nsnooze_until: null\ncreated_by: rules\nrule_id: {}\n"
      "feature: {}\nvalue: {}\n---\n\n{}",
      courses::render_text_scalar(fmt::format("Always judge {} the same way", shown_value)), today,
      today, expires, offer.id, courses::render_text_scalar(offer.feature),
      courses::render_text_scalar(offer.value), body);
}

std::vector<std::string> run_learned_rules_pass(const LearnedRulesInput& input) {
  // The clock starts before the card scan, so time spent reading files counts against the budget
  // as well.
  const auto start = platform::monotonic_now();
  const fs::path& vault = input.vault;
  const vault::WriteCtx ctx{std::string(kRulesActor), input.via, input.run_id};
  journal::Journal journal = journal::journal_open(vault);
  std::vector<std::string> lines;

  const std::vector<RuleDecision> decisions = collect_decisions(vault);
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    const RuleDecision& decision = decisions[i];
    // Checked before each decision, so a started one is finished. Stopping at index 1 of 3 reports
    // 2 left, and the return skips the offers too; the unsent cards are untouched and are found
    // again by the next run.
    if (cloud::judge_out_of_time(start, input.left)) {
      lines.push_back(
          fmt::format("rules: {} decision(s) left for the next slot", decisions.size() - i));
      return lines;
    }
    const JsonValue body = {{"id", decision.rule_id}, {"decision", decision.status}};
    auto sent = cloud::post_to_service(input.client, "/judge-rules", body);
    const cloud::ServiceError* error = sent ? nullptr : &sent.error();
    // A 404 with exactly this message means the service holds no open proposal for the id. It is
    // treated like a delivered answer, so the card is archived instead of being sent on every run.
    const bool settled = error != nullptr && error->kind == cloud::ServiceError::Kind::kHttp &&
                         error->status == 404 && error->message == kAlreadySettled;
    if (error == nullptr || settled) {
      std::string line = fmt::format("rules {}: {}", decision.rule_id,
                                     settled ? std::string("already settled") : decision.status);
      // The card is marked only after the service has answered. If marking fails, the line reports
      // both facts, and a card still standing as decided is sent again next run.
      if (auto marked = mark_card_executed(vault, decision.path, ctx, journal); !marked) {
        line += fmt::format(", but the card was {}", marked.error());
      }
      lines.push_back(std::move(line));
      continue;
    }
    // The card is left as it was, which is what makes the next run retry it.
    lines.push_back(
        fmt::format("rules {}: not sent ({})", decision.rule_id, cloud::fmt_service_error(*error)));
  }

  if (cloud::judge_out_of_time(start, input.left)) {
    lines.push_back("rules: the offer was left for the next slot");
    return lines;
  }
  auto reply = cloud::get_from_service(input.client, "/judge-rules");
  if (!reply) {
    lines.push_back(fmt::format("rules: skipped ({})", cloud::fmt_service_error(reply.error())));
    return lines;
  }
  const std::vector<RuleOffer> offers = read_rule_offers(*reply);
  if (offers.empty()) return lines;

  // Scanned after the decisions were handled, so a card archived moments ago is found in archive/
  // and its rule is not offered again.
  const auto carded = carded_rule_ids(vault);
  const auto today = today_in_zone(system_time_zone());
  const std::string today_text = format_iso_date(today);
  // The card expires 14 days after today, or today itself if add_days gives no date.
  const std::string expires = format_iso_date(add_days(today, 14).value_or(today));
  std::size_t proposed = 0;
  for (const RuleOffer& offer : offers) {
    if (const auto found = carded.find(offer.id); found != carded.end()) {
      // Only an id counted from the name of an unreadable card is reported; an offer on a readable
      // card is passed over silently.
      if (found->second) {
        lines.push_back(fmt::format("rules {}: counted as carded ({})", offer.id, *found->second));
      }
      continue;
    }
    std::error_code ec = platform::make_folders(vault / "approvals");
    if (ec) {
      lines.push_back(fmt::format("rules {}: not written (approvals: {})", offer.id, ec.message()));
      continue;
    }
    auto created = notes::create_note(vault, fmt::format("approvals/rule-{}.md", offer.id),
                                      render_rule_card(offer, today_text, expires), ctx, journal);
    if (!created) {
      lines.push_back(fmt::format("rules {}: not written ({})", offer.id, created.error().text()));
      continue;
    }
    ++proposed;
    // Names the file from the path create_note returned, not from the one requested.
    lines.push_back(fmt::format("rules {}: proposed ({})", offer.id,
                                vault::file_name_text(platform::path_from_utf8(*created))));
  }
  // The total includes offers that were already carded or could not be written, but not entries
  // read_rule_offers dropped.
  lines.push_back(fmt::format("rules: {} proposed of {} offered", proposed, offers.size()));
  return lines;
}

}  // namespace brisol::judgment
