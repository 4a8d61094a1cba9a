// Settling one approval card: the driver that reads a card's status and kind, finishes cards left
// half-settled by an interrupted run, wakes snoozed cards, expires old ones, counts pending ones
// and dispatches answered cards to the rule of their kind. Every write goes through the note
// writer, so settlement is journaled and safe to repeat.
//
// Kind rules are a plug-in table (KindRules) that the caller hands in: the rank run assembles it
// from the rules each folder defines, so this driver knows no subsystem that files cards. A kind
// without a rule in the table leaves its answered cards exactly as they are, with one warning.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/settlement_report.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::approvals {

// One card as a kind rule receives it, with everything the driver writes with.
struct CardInput {
  const std::filesystem::path& vault;
  const std::filesystem::path& path;  // the card file
  std::string rel_path;               // "approvals/{name}"
  std::string name;                   // file name with ".md"; warnings name it
  std::string stem;                   // file name without ".md"; report lists name it
  const YamlValue& frontmatter;
  const std::string& body;
  Date today;
  CivilDateTime now;  // the run clock in the vault's zone
  const vault::WriteCtx& ctx;
  journal::Journal& journal;
  SettlementReport& report;
};

// A kind's rule. It writes the card's new status itself (execute_card, set_card_status,
// archive_card) and adds its own report entries; the error is the first failed write.
using CardRule = std::function<std::expected<void, vault::WriteError>(const CardInput&)>;

struct KindRules {
  // Run for an approved card of the kind.
  std::map<std::string, CardRule, std::less<>> approved;
  // The refusal rule of a rejected card of the kind; the driver archives the card after it.
  std::map<std::string, CardRule, std::less<>> refusal;
  // Run before a pending card of the kind is expired (the events digest's refusal).
  std::map<std::string, CardRule, std::less<>> before_expiry;
};

// Settles the card at `path` (frontmatter and body already read) into `report`, lowering
// `oldest` to the date of a pending card. Card-level problems are report warnings; the error is
// the first note-writer write that failed.
std::expected<void, vault::WriteError> settle_approvals(
    const std::filesystem::path& vault, const std::filesystem::path& path,
    const YamlValue& frontmatter, const std::string& body, const Date& today,
    const CivilDateTime& now, const vault::WriteCtx& ctx, journal::Journal& journal,
    SettlementReport& report, std::optional<Date>& oldest, const KindRules& rules);

// Helpers for kind rules.
// Sets `status` "executed" and `executed_at` (the run clock, "%Y-%m-%d %H:%M" in double quotes)
// in one write, archives the card and lists its stem (or `listed_as`) under executed.
std::expected<void, vault::WriteError> execute_card(const CardInput& card,
                                                    std::optional<std::string> listed_as = {});
// Sets the card's `status` (one write).
std::expected<void, vault::WriteError> set_card_status(const CardInput& card,
                                                       std::string_view status);
// Moves the card into archive/ keeping its status; returns the new vault-relative path.
std::expected<std::string, vault::WriteError> archive_card(const CardInput& card);
// Adds the warning "{name}: {message}".
void add_card_warning(const CardInput& card, std::string_view message);

// What kept a rule from settling an answer. Contents: a reason found in the card or in the notes
// and files it names; the rule's verdict stands (back to pending, refused, superseded). Final: a
// card that can never apply (no target, a target outside the note folders or gone, nothing to
// apply, changes that do not read); it is refused for good. Unread: a file the settlement needs
// (the target, config/actor.yaml, a config, the card itself) could not be read or written just
// now. That says nothing about the answer: the card stays exactly as the student left it, and a
// later run settles it.
enum class RefusalKind : std::uint8_t { Contents, Final, Unread };

// "{file}: it could not be read ({reason})", the message of an Unread refusal.
std::string unread_file_text(std::string_view file, std::string_view reason);
// "{name}: {message}; the card is left as it is for a later run".
std::string left_for_later_run_text(std::string_view name, std::string_view message);
// Leaves the card as it is, with the warning left_for_later_run_text gives.
void leave_for_later_run(const CardInput& card, std::string_view message);

// The card's date: `first_proposed_at` when it reads as a date, else `proposed_at`.
std::optional<Date> card_date(const YamlValue& card);

}  // namespace brisol::approvals
