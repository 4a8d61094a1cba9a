// The commitments half of the rank run's calendar phase, after the calendar pass and the series
// file: the commitment notes loaded, commitment cards that no longer apply withdrawn, the
// commitments whose calendar series changed, moved or ended found, the weekly series and the
// planning window proposed, and the day's commitment cards filed within their budgets. Every
// problem is a line of the calendar step; the phase never stops the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commitments/commitments.hpp"
#include "commitments/proposals.hpp"
#include "commitments/series_file.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "vault/actors.hpp"

namespace brisol::commitments {

struct CommitmentsPhaseInput {
  Date today;
  vault::WriteCtx ctx;  // the run's context: withdrawals are written under it, cards as the agent
  std::int64_t approval_budget = 15;     // daily_approval_budget of config/planning.yaml
  SeriesFile series;                     // the series file as merged this run
  bool series_failed = false;            // the file was malformed or unreadable this run
  std::set<std::string> calendars_read;  // keys of the calendars read this run
};

struct CommitmentsPhaseOutcome {
  std::vector<std::string> lines;  // in the order they arose
  CommitmentSet commitments;
  std::int64_t cards_filed = 0;
  std::int64_t pending_superseded = 0;  // pending cards withdrawn (snoozed ones not counted)
  // Days since the oldest pending card was first proposed, recomputed when a pending card was
  // withdrawn.
  std::optional<std::int64_t> oldest_pending_days;
};

CommitmentsPhaseOutcome run_commitments_phase(const std::filesystem::path& vault,
                                              const CommitmentsPhaseInput& input,
                                              journal::Journal& journal);

// Whether this run's read of the series file found it malformed or unreadable.
bool series_file_failed(const SeriesFileRead& read);

// The change proposals for the confirmed commitments whose calendar series changed, moved to
// another series or ended; warnings go to `lines`.
std::vector<ChangeProposal> detect_commitment_changes(const CommitmentSet& loaded,
                                                      const SeriesFile& view,
                                                      const std::vector<SeriesProposal>& proposals,
                                                      const courses::CourseMap& course_map,
                                                      const std::set<std::string>& calendars_read,
                                                      const Date& today, journal::Journal& journal,
                                                      std::vector<std::string>& lines);

}  // namespace brisol::commitments
