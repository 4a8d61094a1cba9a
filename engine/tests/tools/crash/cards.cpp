/*
 * Builds approval cards with numbered payloads and later proves from the vault's notes that the
 * approved ones took effect. The number n runs through a card's path, id and titles, so an effect
 * found later points back to one card. The steps form a cycle: next makes a card, pending_card
 * picks one to approve, note_answers remembers the approved text, and check compares that text
 * with the notes after a run. The shared state is approved_, and a card enters it only if
 * note_answers sees it while its status still reads approved.
 */
#include "crash/cards.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "crash/vault_notes.hpp"
#include "vault/note.hpp"

namespace brisol::crash {
namespace {

// The order here is the turn order of next: card 1 is a task, card 6 a coursework-map and card 7 a
// task again.
constexpr std::array<const char*, 6> kKinds = {"task",         "amend", "commitment-check",
                                               "event-accept", "rule",  "coursework-map"};

// Leaves the frontmatter open, without its closing "---", so that a kind can append fields of its
// own. The caller must add that line before the body.
std::string head(std::string_view id, std::string_view kind, std::string_view title,
                 std::string_view today, std::string_view created_by) {
  return fmt::format(
      "---\nid: {}\ntype: approval\nkind: {}\ntitle: \"{}\"\nstatus: pending\nproposed_at: {}\n"
      "first_proposed_at: {}\nexpires: null\nsnooze_until: null\ncreated_by: {}\n",
      id, kind, title, today, today, created_by);
}

// The date `days` after `today` (YYYY-MM-DD).
std::string date_after(std::string_view today, int days) {
  int y = 0;
  unsigned m = 0, d = 0;
  // The text must be a full date: with fewer than three numbers read, the day or month stays 0 and
  // the result means nothing.
  std::sscanf(std::string(today).c_str(), "%d-%u-%u", &y, &m, &d);
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                        std::chrono::day{d}};
  // Going through a count of days carries over month ends: 2024-01-30 and 5 days give 2024-02-04.
  const auto later = std::chrono::sys_days(ymd) + std::chrono::days(days);
  return fmt::format("{:%Y-%m-%d}", later);
}

// The title of the task in a task card's block.
std::string task_block_title(const std::string& card) {
  // The match starts at the task fence, so the card's own title above it is not taken: card 1
  // gives "Crash task 1", not "Crash task card 1". A card without such a block gives an empty
  // title.
  static const RE2 kTitle(R"((?s)```task[ \t]*\n.*?\ntitle: ([^\n]*)\n)");
  std::string title;
  RE2::PartialMatch(card, kTitle, &title);
  return title;
}

}  // namespace

NewCard Cards::next(std::mt19937_64& rng, std::optional<NewCard>& target) {
  (void)rng;
  const int n = ++n_;
  const std::string kind = kKinds[static_cast<std::size_t>(n - 1) % kKinds.size()];
  // The number is added to a fixed base, so card 1 gets appr_ca00000001 and each later card a
  // different id of the same length.
  const std::string id = fmt::format("appr_{:010x}", 0xca00000000ULL + static_cast<unsigned>(n));
  const std::string body =
      "\n**Crash test card.**\n\n```meta-bind-button\nlabel: Approve\nstyle: primary\naction:\n"
      "  type: updateMetadata\n  bindTarget: status\n  evaluate: false\n  value: approved\n```\n";
  // The caller's variable may still hold the target of an earlier amend card. Only the amend
  // branch fills it again.
  target.reset();
  if (kind == "task") {
    // The title inside the task block is what check later counts among the notes, so it must hold
    // n to belong to this card alone.
    return {fmt::format("approvals/task-card-crash-{}.md", n),
            head(id, kind, fmt::format("Crash task card {}", n), today_, "gmail") + "---\n" +
                body +
                fmt::format("\n```task\n---\ntype: task\ntitle: Crash task {}\nstatus: active\n"
                            "domain: personal\ndue: {}\neffort_hours: 1\n---\n\nFrom a crash "
                            "test card.\n```\n",
                            n, date_after(today_, 5))};
  }
  if (kind == "amend") {
    const std::string rel = fmt::format("tasks/amend-target-{}.md", n);
    // The card's "from" must be the due date the target is written with. The amendment moves it
    // from day 10 to day 12, so an unapplied change can be told from an applied one.
    const std::string from = date_after(today_, 10);
    target = NewCard{rel, fmt::format("---\ntype: task\ntitle: Amend target {}\nstatus: active\n"
                                      "due: {}\neffort_hours: 1\n---\n",
                                      n, from)};
    return {fmt::format("approvals/amend-crash-{}.md", n),
            head(id, kind, fmt::format("Crash amend {}", n), today_, "agent:brisol.judge") +
                fmt::format("target: {}\nchanges:\n  due:\n    from: {}\n    to: {}\n", rel, from,
                            date_after(today_, 12)) +
                "---\n" + body};
  }
  if (kind == "commitment-check") {
    // The effect is later recognised by source_uid, which is "crash:3" for card 3.
    return {fmt::format("approvals/commitment-check-crash-{}.md", n),
            head(id, kind, fmt::format("Crash club {} · a club?", n), today_,
                 "agent:commitments") +
                fmt::format("source_uid: \"crash:{}\"\ncommitment: {{kind: club, level: soft, "
                            "title: Crash club {}, meets: [{{days: [fri], start: '16:00', end: "
                            "'17:00'}}]}}\n",
                            n, n) +
                "---\n" + body};
  }
  if (kind == "event-accept") {
    std::string instances;
    // Card 4 gets crash-ev:4:1 ten days after today and crash-ev:4:2 seventeen days after. These
    // uids must agree with the events list written below.
    for (int k = 1; k <= 2; ++k) {
      const std::string day = date_after(today_, 3 + 7 * k);
      instances += fmt::format(
          "  - {{uid: 'crash-ev:{}:{}', title: Crash event {}, start: '{}T18:00:00', end: "
          "'{}T19:30:00', location: Hall, url: 'https://x.edu/r', registration: false, "
          "registration_deadline: null}}\n",
          n, k, n, day, day);
    }
    return {fmt::format("approvals/event-crash-{}.md", n),
            head(id, kind, fmt::format("Crash event {}", n), today_, "events") +
                fmt::format("series_uid: 'crash-ev:{}'\nverdict: opportunity\nsource_uid: "
                            "'crash-ev:{}:1'\nevents: ['crash-ev:{}:1', 'crash-ev:{}:2']\n"
                            "instances:\n",
                            n, n, n, n) +
                instances + "---\n" + body};
  }
  if (kind == "rule") {
    // There is no payload to count: check only asks that the status of this card stays approved.
    return {fmt::format("approvals/rule-crash-{}.md", n),
            head(id, kind, fmt::format("Crash rule {}", n), today_, "rules") + "---\n" + body};
  }
  // What reaches this point is a coursework-map card. A kind added to kKinds without a branch
  // above would be filed with this payload.
  return {fmt::format("approvals/map-vhl-crash-{}.md", n),
          head(id, kind, fmt::format("Map Section C{} to a course", n), today_, "coursework") +
              fmt::format("source: vhl\nmap_key: \"C{}\"\ncourse: span-1001\n", n) + "---\n" +
              body};
}

std::optional<std::string> Cards::pending_card(const fs::path& vault, std::mt19937_64& rng) {
  std::vector<std::string> pending;
  for (const auto& [rel, note] : vault_notes(vault)) {
    if (!rel.starts_with("approvals/") || note.text("type") != "approval") continue;
    if (note.text("status") == "pending") pending.push_back(rel);
  }
  // Must come before the modulus below, which would otherwise divide by zero.
  if (pending.empty()) return std::nullopt;
  return pending[rng() % pending.size()];
}

void Cards::note_answers(const fs::path& vault) {
  for (const auto& [rel, note] : vault_notes(vault)) {
    if (!rel.starts_with("approvals/") || note.id.empty()) continue;
    const std::string kind = note.text("kind");
    // A calendar-event card is filed approved by the engine itself: no answer of the student.
    if (note.text("status") != "approved" || kind == "calendar-event") continue;
    // Keeps the first text seen, so a later edit of the card does not change what is expected of
    // it, and effect_seen is not reset. Newlines are normalised because task_block_title matches a
    // bare line feed.
    approved_.try_emplace(note.id, Approved{kind, vault::normalize_newlines(note.bytes)});
  }
}

std::map<std::string, int> Cards::approved_by_kind() const {
  std::map<std::string, int> out;
  for (const auto& [id, card] : approved_) ++out[card.kind];
  return out;
}

void Cards::check(const fs::path& vault,
                  const std::function<void(const std::string&, const std::string&)>& violation) {
  const auto notes = vault_notes(vault);
  // Holds pointers into notes, which must therefore stay alive and unchanged for the whole check.
  std::map<std::string, std::vector<const VaultNote*>> by_id;
  for (const auto& [rel, note] : notes) {
    if (!note.id.empty()) by_id[note.id].push_back(&note);
  }
  // How many notes that are no cards (and no decline markers) have `field` equal to `value`.
  auto count = [&](std::string_view field, const std::string& value) {
    int n = 0;
    for (const auto& [rel, note] : notes) {
      // The card itself carries the source_uid its effect is looked up by, so counting cards would
      // report an effect that is not there.
      if (note.text("type") == "approval" || note.text("status") == "declined") continue;
      if (note.text(field) == value) ++n;
    }
    return n;
  };
  // Exactly one match passes silently; zero and more than one are different violations.
  auto once = [&](const std::string& what, int n, const std::string& card) {
    if (n == 0) violation("card_executed_without_effect", card + " " + what);
    if (n > 1) violation("card_effect_twice", card + " " + what + " x" + std::to_string(n));
  };
  for (auto& [id, card] : approved_) {
    // Looked up by id, not by path, so a card that was moved to another folder is still found.
    auto found = by_id.find(id);
    if (found == by_id.end()) {
      violation("approved_card_lost", card.kind + " " + id);
      continue;
    }
    const VaultNote& now = *found->second.front();
    const std::string status = now.text("status");
    const std::string name = card.kind + " " + now.rel;
    if (card.kind == "rule") {
      // Left approved for the judge command to read.
      if (status != "approved") violation("approved_card_settled_wrongly", name + " " + status);
      continue;
    }
    if (card.kind == "coursework-map") {
      // Left approved for `coursework`, which applies the mapping and archives the card as
      // executed (or asks again when the mapping cannot be made).
      if (status != "executed") continue;
      auto parsed = vault::parse_note(card.text);
      const std::string key = parsed ? get_text_or_empty(parsed->frontmatter, "map_key") : "";
      const std::string config = vault::normalize_newlines(read_bytes(vault / "config/ingest.yaml"));
      int n = 0;
      for (std::size_t at = config.find("\n"); at != std::string::npos;
           at = config.find("\n", at + 1)) {
        // Looks at the first non-space after each line break, so an indented key counts, while the
        // same text later in a line does not.
        const std::size_t start = config.find_first_not_of(' ', at + 1);
        if (start == std::string::npos) break;
        // The colon ends the key, so C6 does not match a line for C60. The bare and the quoted
        // form add to one count: one line of each is a doubled mapping.
        for (const std::string& form : {key + ":", "\"" + key + "\":"}) {
          if (config.compare(start, form.size(), form) == 0) ++n;
        }
      }
      once("mapping " + key, n, name);
      continue;
    }
    if (status == "approved") {
      violation("approved_card_not_settled", name);
      continue;
    }
    if (status != "executed") continue;  // refused, superseded, pending again: no effect due
    // The expected effect is read from the text as approved, not from the card as it stands now.
    auto parsed = vault::parse_note(card.text);
    if (!parsed) continue;
    const YamlValue& fm = parsed->frontmatter;
    if (card.kind == "task") {
      once("task " + task_block_title(card.text), count("title", task_block_title(card.text)),
           name);
    } else if (card.kind == "amend") {
      if (card.effect_seen) continue;
      // Set before the target is looked at, so a card whose target is no longer at its path is not
      // taken up again by a later check either.
      card.effect_seen = true;
      const std::string target = get_text_or_empty(fm, "target");
      const YamlValue* changes = get_field(fm, "changes");
      auto it = notes.find(target);
      if (it == notes.end() || changes == nullptr || !changes->is_mapping()) continue;
      for (const auto& [field, change] : changes->as_mapping()) {
        // For card 2 the target's due must read the date twelve days after today. A change that is
        // not a mapping expects an empty value.
        const std::string to = change.is_mapping() ? get_text_or_empty(change, "to") : "";
        if (!field.is_string()) continue;
        const std::string now = it->second.text(field.as_string());
        if (now != to) {
          violation("card_executed_without_effect",
                    name + " " + field.as_string() + " is " + now + ", not " + to);
        }
      }
    } else if (card.kind == "commitment-check" || card.kind == "commitment-ask") {
      // A commitment-check that proposes no commitment has no effect to count, while a
      // commitment-ask is counted even without that field.
      if (get_field(fm, "commitment") == nullptr && card.kind == "commitment-check") continue;
      const std::string uid = get_text_or_empty(fm, "source_uid");
      once("commitment " + uid, count("source_uid", uid), name);
    } else if (card.kind == "event-accept") {
      const YamlValue* instances = get_field(fm, "instances");
      if (instances == nullptr || !instances->is_sequence()) continue;
      // Each occurrence is counted by itself: card 4 needs one note for crash-ev:4:1 and one for
      // crash-ev:4:2, and either one missing is reported.
      for (const YamlValue& instance : instances->as_sequence()) {
        const std::string uid = get_text_or_empty(instance, "uid");
        if (!uid.empty()) once("commitment " + uid, count("source_uid", uid), name);
      }
    }
  }
}

}  // namespace brisol::crash
