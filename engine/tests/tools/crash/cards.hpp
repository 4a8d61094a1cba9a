// Approval cards in the crash test: cards of every kind the driver files (task, amend,
// commitment-check, event-accept, rule, coursework-map) with payloads whose effects can be told
// apart, the cards the engine files itself (commitment checks of the calendar's series,
// coursework mappings), and after each complete run the check that every approved card's effect
// is in the vault exactly once.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace brisol::crash {

namespace fs = std::filesystem;

// A card the driver files: its path and text.
struct NewCard {
  std::string rel;
  std::string text;
};

class Cards {
 public:
  explicit Cards(std::string today) : today_(std::move(today)) {}

  // A card of the next kind in turn, with a note of its own to change for an amend card (whose
  // target is written first, by the returned setup text when there is one).
  NewCard next(std::mt19937_64& rng, std::optional<NewCard>& target);

  // The vault-relative path of a pending card to approve, or nothing.
  static std::optional<std::string> pending_card(const fs::path& vault, std::mt19937_64& rng);

  // Looks at the cards after a run: a card whose status reads approved (its answer landed) is
  // remembered with its text, to be checked from then on.
  void note_answers(const fs::path& vault);

  // After a complete run: every remembered card is found by its id and its effect counted.
  // Calls `violation(kind, detail)` for each card whose effect is missing or doubled, or that a
  // complete run left unsettled. An amend card's changed fields are looked at once, after the
  // run that settled it: a later write of the same field (another desktop's, a later card's) may
  // change them again.
  void check(const fs::path& vault,
             const std::function<void(const std::string&, const std::string&)>& violation);

  std::size_t approved_count() const { return approved_.size(); }
  // How many approved cards each kind has.
  std::map<std::string, int> approved_by_kind() const;

 private:
  std::string today_;
  int n_ = 0;
  struct Approved {
    std::string kind;
    std::string text;  // the card as approved
    bool effect_seen = false;  // an amend card whose settled effect was looked at
  };
  std::map<std::string, Approved> approved_;  // by card id
};

}  // namespace brisol::crash
