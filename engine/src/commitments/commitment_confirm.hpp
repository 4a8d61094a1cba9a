// The student's answers to the commitment proposals (`commitments --confirm FILE`): which
// proposals are theirs and at what level, which are not, and the planning window. Applying them
// creates commitment notes, writes decline markers and creates or updates the planning day.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commitments/week_template.hpp"
#include "journal/journal.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "vault/actors.hpp"

namespace brisol::commitments {

struct ConfirmAnswers {
  struct Mine {
    std::string source_uid;
    std::string level;
  };
  std::vector<Mine> mine;
  std::vector<std::string> not_mine;
  std::optional<std::string> window;
};

// The answers of a --confirm file, or what makes it unusable ("mine is not a list").
std::expected<ConfirmAnswers, std::string> read_confirm_answers(std::string_view text);

// What applying the answers did, as the command prints it.
struct ConfirmSummary {
  int created = 0;
  int declined = 0;
  std::vector<std::string> warnings;
  JsonValue window = nullptr;        // "created", "updated", "unchanged" or null
  std::vector<std::string> written;  // the notes written and journaled, vault-relative, in order
  // Set when a failure stopped it midway: the failure's text, then which notes were written and
  // journaled and that the rest were not ("; nothing was written" when none was).
  std::optional<std::string> stopped;
};

// Applies `answers` on `run_date`. A window that does not parse or names no day stops it before
// anything is written (the error); a proposal that cannot be taken is a warning and the rest go on.
// A failure that stops it midway (a folder that cannot be listed) is said in `stopped`.
std::expected<ConfirmSummary, std::string> confirm_commitments(const std::filesystem::path& vault,
                                                               const ConfirmAnswers& answers,
                                                               Date run_date, const vault::WriteCtx& ctx,
                                                               journal::Journal& journal);

// The names of the recurring blocks of config/planning.yaml.
std::vector<std::string> recurring_block_names(const std::filesystem::path& vault);

// config/week_template.yaml alone, without the calendar's events or the commitments' blocks.
WeekTemplate configured_week_template(const std::filesystem::path& vault);

}  // namespace brisol::commitments
