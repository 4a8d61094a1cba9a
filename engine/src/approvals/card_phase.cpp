#include "approvals/card_phase.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "approvals/amendments.hpp"
#include "approvals/cards.hpp"
#include "journal/id_keepers.hpp"
#include "notes/note_writer.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/folder_listing.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {

namespace fs = std::filesystem;

namespace {

// A pending card proposed today, as the deferral sorts it.
struct TodaysCard {
  std::string stem;
  Date expires;  // 9999-12-31 when the card has none
  fs::path path;
  std::shared_ptr<const Note> note;  // the card as read
};

// Soonest expiry first, then stem by bytes.
bool todays_card_order(const TodaysCard& a, const TodaysCard& b) {
  if (a.expires != b.expires) return a.expires < b.expires;
  return std::string_view(a.stem) < std::string_view(b.stem);
}

std::string iso_date_text(const Date& d) { return format_iso_date(d); }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_approval(const YamlValue& note) { return card_field_text(note, "type") == "approval"; }

// The folders whose new notes the rule of a card of `kind` makes (tasks, commitments, decline
// markers, calendar-event cards).
std::vector<std::string_view> folders_made_in(std::string_view kind) {
  if (kind == "task") return {"tasks"};
  if (kind == "event-accept" || kind == "event-check") return {"commitments", "tasks"};
  if (kind == "commitment-ask" || kind == "commitment-check") return {"commitments"};
  if (kind == "events-digest") return {kApprovalsFolder};
  return {};
}

// A vault-relative note path as a card's `target` may write it ("./tasks/x.md", "tasks\x.md").
std::string plain_rel(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.starts_with("./")) text.erase(0, 2);
  return text;
}

}  // namespace

HeldCards::HeldCards(const fs::path& vault, journal::Journal& journal,
                     const notes::HeldWrites& held)
    : vault_(vault), journal_(journal), held_(held) {
  if (!held_.unknown.empty()) return;
  // A note a held copy would make (a create, or a move's destination, not there yet) may be the
  // very note a card's rule is about to make: cards whose rule makes notes in its folder wait.
  for (const auto& [rel, copy] : held_.notes) {
    const std::string_view folder = std::string_view(rel).substr(0, rel.find('/'));
    if (folder.size() == rel.size() || new_in_.contains(folder)) continue;
    if (vault::path_presence(vault_ / platform::path_from_utf8(rel)).is_there()) continue;
    new_in_.emplace(std::string(folder), copy);
  }
}

std::optional<std::string> HeldCards::waits_for(std::string_view name,
                                                const YamlValue& card) const {
  if (held_.empty()) return std::nullopt;
  if (!held_.unknown.empty()) return held_.unknown;
  // The card itself, and the name its archive takes.
  for (const std::string_view folder : {kApprovalsFolder, kArchiveFolder}) {
    if (auto copy = held_.held_by(fmt::format("{}/{}", folder, name))) return copy;
  }
  if (std::string target = plain_rel(card_field_text(card, "target")); !target.empty()) {
    if (vault::is_note_id(target)) {
      auto kept = journal::id_keeper(vault_, journal_, target);
      if (!kept) {
        // Which note keeps the id cannot be told just now: a held write of any that carries it
        // may be the card's.
        const auto holders = vault::id_holders_shared(vault_);
        if (auto found = holders->find(target); found != holders->end()) {
          for (const fs::path& path : found->second) {
            if (auto copy = held_.held_by(vault::relative_note_path(vault_, path))) return copy;
          }
        }
      }
      target = kept && *kept ? std::move(**kept) : std::string();
    }
    if (!target.empty()) {
      if (auto copy = held_.held_by(target)) return copy;
    }
  }
  for (const std::string_view folder : folders_made_in(card_field_text(card, "kind"))) {
    if (auto found = new_in_.find(folder); found != new_in_.end()) return found->second;
  }
  return std::nullopt;
}

std::vector<std::string> defer_over_budget(const fs::path& vault, const Date& today,
                                           std::int64_t budget, const vault::WriteCtx& ctx,
                                           journal::Journal& journal,
                                           const notes::HeldWrites& held) {
  const HeldCards held_cards(vault, journal, held);
  std::vector<std::string> deferred;
  const fs::path folder = vault / kApprovalsFolder;
  if (!vault::folder_to_list(folder)) return deferred;

  std::vector<TodaysCard> cards;
  const auto paths = vault::list_note_paths_shared(folder);
  for (const fs::path& path : *paths) {
    const auto note = vault::load_any_note_shared(path);
    if (!note) continue;
    const YamlValue& fm = note->frontmatter;
    if (!is_approval(fm) || card_field_text(fm, "kind") == "events-digest" ||
        card_field_text(fm, "status") != "pending" ||
        value_as_date(get_field(fm, "proposed_at")) != today) {
      continue;
    }
    cards.push_back({vault::file_stem_text(path),
                     value_as_date(get_field(fm, "expires")).value_or(kMaxDate), path, note});
  }

  // Cards proposed today that are not waiting here (settled ones, digest events) use up the
  // budget first.
  const std::int64_t count = static_cast<std::int64_t>(cards.size());
  const std::int64_t proposed = approvals_proposed_today(vault, today);
  const __int128 room = static_cast<__int128>(count) + budget - proposed;
  const std::int64_t allowed = room < 0       ? 0
                               : room > count ? count
                                              : static_cast<std::int64_t>(room);

  std::stable_sort(cards.begin(), cards.end(), todays_card_order);
  const std::optional<Date> tomorrow = add_days(today, 1);
  if (!tomorrow) return deferred;
  const std::string tomorrow_text = iso_date_text(*tomorrow);
  for (std::size_t i = static_cast<std::size_t>(allowed); i < cards.size(); ++i) {
    // A card a held copy names keeps its status: the copy may be a write of this very card.
    const std::string name = vault::file_name_text(cards[i].path);
    if (!held.empty() && held_cards.waits_for(name, cards[i].note->frontmatter)) continue;
    const std::vector<notes::FieldPair> pairs{
        {"status", "snoozed"}, {"snooze_until", tomorrow_text}, {"proposed_at", tomorrow_text}};
    auto set = notes::set_note_fields(vault, vault::relative_note_path(vault, cards[i].path), pairs,
                                      ctx, journal);
    if (!set) break;
    deferred.push_back(cards[i].stem);
  }
  return deferred;
}

SettlementReport settle_all_cards(const fs::path& vault, const Date& today,
                                  const CivilDateTime& now, const vault::WriteCtx& ctx,
                                  journal::Journal& journal, const KindRules& rules,
                                  const notes::HeldWrites& held) {
  SettlementReport report;
  const HeldCards held_cards(vault, journal, held);
  const fs::path folder = vault / kApprovalsFolder;
  if (!vault::folder_to_list(folder)) return report;

  std::optional<Date> oldest;
  const auto paths = vault::list_note_paths_shared(folder);
  for (const fs::path& path : *paths) {
    const std::string name = vault::file_name_text(path);
    const auto note = vault::load_any_note_shared(path);
    if (!note) {
      // A card the system could not read just now keeps its answer; the reason is named.
      const auto text = vault::read_note(path);
      const auto reason = text ? std::nullopt : vault::note_read_failure(path, text.error());
      report.warnings.push_back(reason ? fmt::format("unreadable: {} ({})", name, *reason)
                                       : fmt::format("unreadable: {}", name));
      continue;
    }
    if (!is_approval(note->frontmatter)) {
      report.warnings.push_back(
          note->body.starts_with(kByteOrderMark)
              ? fmt::format("not an approval note: {} (it begins with a byte-order mark)", name)
              : fmt::format("not an approval note: {}", name));
      continue;
    }
    // A card a held copy names waits, as it is, until the copy is finished: the copy may be an
    // earlier settlement of this card, or a change of the note it would write.
    if (auto copy = held_cards.waits_for(name, note->frontmatter)) {
      report.waiting.push_back(fmt::format("{}/{} waits for {}", kApprovalsFolder, name, *copy));
      // A question still open is still asked, though nothing is written to its card.
      if (card_field_text(note->frontmatter, "status") == "pending" &&
          card_field_text(note->frontmatter, "kind") != "events-digest") {
        report.pending_cards += 1;
      }
      continue;
    }
    auto settled = settle_approvals(vault, path, note->frontmatter, note->body, today, now, ctx,
                                    journal, report, oldest, rules);
    if (!settled) {
      // A file the settlement had to read first could not be read: the answer waits, as it is.
      report.warnings.push_back(settled.error().kind == vault::WriteErrorKind::Unread
                                    ? left_for_later_run_text(name, settled.error().text())
                                    : fmt::format("transition failed: {}", name));
    }
  }
  if (oldest) report.oldest_days = std::max<std::int64_t>(0, days_between(today, *oldest));
  return report;
}

std::int64_t approvals_proposed_today_among(std::span<const fs::path> notes, const Date& today) {
  std::int64_t total = 0;
  for (const fs::path& path : notes) {
    const auto note = vault::load_any_note_shared(path);
    if (!note || !is_approval(note->frontmatter)) continue;
    if (value_as_date(get_field(note->frontmatter, "proposed_at")) != today) continue;
    total += card_weight(note->frontmatter);
  }
  return total;
}

std::int64_t approvals_proposed_today(const fs::path& vault, const Date& today) {
  // The run asks before and after the card phase; unless a note was written in between, the walk
  // over the archive gives the same total.
  const std::string memo = "approvals proposed " + iso_date_text(today);
  if (auto kept = vault::find_cached_value(vault::CachedValueLife::Contents, memo, vault)) {
    return *std::static_pointer_cast<const std::int64_t>(kept);
  }
  // Only the cards the note table says were proposed today are read: the archive holds every
  // card and task ever settled.
  const std::string today_text = iso_date_text(today);
  const auto rows = vault::list_vault_note_facts(vault);
  std::vector<fs::path> proposed;
  for (const vault::NoteFactsRow& row : *rows) {
    const std::string_view folder = std::string_view(row.rel).substr(0, row.rel.find('/'));
    if (folder != kApprovalsFolder && folder != kArchiveFolder) continue;
    if (row.facts.proposed_on == today_text) proposed.push_back(*row.path);
  }
  const std::int64_t total = approvals_proposed_today_among(proposed, today);
  vault::keep_cached_value(vault::CachedValueLife::Contents, memo, vault,
                           std::make_shared<const std::int64_t>(total));
  return total;
}

std::optional<fs::path> next_events_digest_path(vault::FolderWalk& listing) {
  constexpr std::string_view prefix = "events-digest-";
  constexpr std::string_view suffix = ".md";
  while (const platform::FolderEntry* entry = listing.next()) {
    const std::string name = utf8_lossy(entry->name);
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
        name.ends_with(suffix)) {
      return listing.folder() / platform::path_from_utf8(entry->name);
    }
  }
  return std::nullopt;
}

}  // namespace brisol::approvals
