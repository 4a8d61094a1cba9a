/*
 * Two checks over the notes of a vault on disk, each reporting what it finds to the caller's
 * tally. One walks the approval cards and builds a text key for what each card asks, so that two
 * cards with the same key show up as a repeat. The other holds a close command's printed lines and
 * exit code against the notes as they stand afterwards. Both read the vault afresh on each call
 * and keep nothing between calls.
 */
#include "crash/asked_once.hpp"

#include <sstream>

#include "crash/vault_notes.hpp"
#include "text/canonical_json.hpp"
#include "text/value_conversions.hpp"

namespace brisol::crash {

namespace {

// The canonical JSON of a frontmatter field ("" when absent).
std::string field_json(const VaultNote& card, std::string_view field) {
  const YamlValue* value = card.note ? get_field(card.note->frontmatter, field) : nullptr;
  return value ? canonical_json(yaml_to_json_value(*value)) : std::string();
}

// A key met twice is one violation of `kind`, naming both cards.
void once(std::map<std::string, std::string>& met, const std::string& key, const std::string& rel,
          const std::string& kind, Tally& tally) {
  // The map keeps the first path met for a key, so a third card is reported against the first, not
  // the second.
  const auto [at, fresh] = met.try_emplace(key, rel);
  if (!fresh) tally.violation_once(kind, key + ": " + at->second + " and " + rel);
}

}  // namespace

void check_asked_once(const fs::path& vault, Tally& tally) {
  std::map<std::string, std::string> questions, items, offers;
  for (const auto& [rel, card] : vault_notes(vault)) {
    if (!rel.starts_with("approvals/") && !rel.starts_with("archive/")) continue;
    if (card.text("type") != "approval") continue;
    const std::string kind = card.text("kind");
    const std::string status = card.text("status");
    // A superseded or expired question does not count, so the same question may be put again after
    // it. The task and rule checks below have no such exemption.
    if ((kind == "commitment-check" || kind == "commitment-ask") && status != "superseded" &&
        status != "expired") {
      once(questions,
           kind + " " + card.text("target") + " " + card.text("source_uid") + " " +
               card.text("course") + " " + field_json(card, "change"),
           rel, "question_asked_twice", tally);
    }
    // Without the empty test, all task cards lacking a source_uid would share one key and be
    // reported as repeats.
    if (kind == "task" && !card.text("source_uid").empty()) {
      once(items, "source_uid " + card.text("source_uid"), rel, "item_carded_twice", tally);
    }
    if (kind == "rule" && !card.text("rule_id").empty()) {
      once(offers, "rule " + card.text("rule_id"), rel, "offer_carded_again", tally);
    }
  }
}

void check_close_reported(const fs::path& vault, const std::map<std::string, std::string>& before,
                          const std::string& key, int exit_code, const std::string& out,
                          Tally& tally) {
  const std::map<std::string, VaultNote> now = vault_notes(vault);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    static constexpr std::string_view kClosed = "closed -> archive\\";
    if (!line.starts_with(kClosed)) continue;
    // The printed path has a backslash where the map's keys have a slash: "closed -> archive\a.md"
    // is looked up as "archive/a.md".
    const std::string rel = "archive/" + line.substr(kClosed.size());
    const auto found = now.find(rel);
    if (found == now.end() || found->second.text("status") != "closed") {
      tally.violation("close_reported_not_done", line);
    }
  }
  // A failed run is held only to the closes it printed; exit 0 also means no earlier info/ card
  // with this close_key may still be open.
  if (exit_code != 0) return;
  for (const auto& [rel, text] : before) {
    if (!rel.starts_with("info/")) continue;
    const auto found = now.find(rel);
    if (found == now.end() || found->second.text("close_key") != key) continue;
    if (found->second.text("status") == "open") {
      tally.violation("close_reported_not_done", "exit 0, " + rel + " still open");
    }
  }
}

}  // namespace brisol::crash
