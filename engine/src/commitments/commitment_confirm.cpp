/*
 * Applies a student's answers to the vault. confirm_commitments validates the window before
 * anything is written, then apply_answers builds the proposals with and without the existing
 * commitments and packs them into a ConfirmRun. Three steps follow in a fixed order: take
 * commitments, decline series, set the planning window. Each step loads the commitments from disk
 * again, so it sees what earlier steps wrote, while the proposals stay as they were at the start.
 * Failed writes become warnings; an exception ends the run and is told in `stopped`.
 */
#include "commitments/commitment_confirm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "commitments/commitment_cards.hpp"
#include "commitments/commitment_writers.hpp"
#include "commitments/commitments.hpp"
#include "commitments/decline_markers.hpp"
#include "commitments/proposals.hpp"
#include "commitments/series_file.hpp"
#include "courses/course_map.hpp"
#include "notes/half_done.hpp"
#include "notes/note_writer.hpp"
#include "text/canonical_json.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_reader.hpp"
#include "vault/config.hpp"
#include "vault/note.hpp"

namespace brisol::commitments {
namespace {

namespace fs = std::filesystem;

// The first draft with this uid, or nullptr. Window drafts are passed over even when the uid
// matches, since the window is answered on its own. The pointer goes into `drafts` and holds only
// while that vector is unchanged.
const CommitmentDraft* find_source(const std::vector<CommitmentDraft>& drafts,
                                   std::string_view uid) {
  for (const auto& d : drafts) {
    if (d.source_uid == uid && !is_window_source(d.source_uid)) return &d;
  }
  return nullptr;
}

bool has_source(const CommitmentSet& set, std::string_view uid) {
  for (const auto& c : set.commitments) {
    if (c.source_uid && *c.source_uid == uid) return true;
  }
  return false;
}

// What the steps of one confirm share: the vault, the proposals as they stand and as they would
// without any commitment, and where the outcome goes.
struct ConfirmRun {
  // Mostly references, so a run must not outlive the locals of apply_answers. The steps unpack it
  // by position: adding or reordering a member means changing the structured binding in all three.
  const fs::path& vault;
  const courses::CourseMap& course_map;
  const std::vector<CommitmentDraft>& current;
  const std::vector<CommitmentDraft>& candidates;
  Date run_date;
  const vault::WriteCtx& ctx;
  journal::Journal& journal;
  ConfirmSummary& summary;
};

// Creates a commitment for each answer "mine" that is still a current proposal and not already
// carried by one of the same shape.
void take_mine(const ConfirmRun& run, const std::vector<ConfirmAnswers::Mine>& mine) {
  const auto& [vault, course_map, current, candidates, run_date, ctx, journal, summary] = run;
  for (const auto& row : mine) {
    // Loaded again for each row because the row before may have created a note. If a uid is listed
    // twice, the second round finds the new commitment and skips it.
    const auto loaded = load_commitments(vault);
    if (has_source(loaded, row.source_uid)) continue;
    // The candidates are built without any commitment, so a proposal that an existing commitment
    // already covers can still be found here and compared by shape.
    const CommitmentDraft* entry = find_source(candidates, row.source_uid);
    if (entry == nullptr) {
      summary.warnings.push_back(format_not_current_proposal(row.source_uid));
      continue;
    }
    // Either of the draft's two shapes is enough to count as the same commitment, whatever uid the
    // existing note has. Such a row is skipped without a warning.
    const auto shapes = commitment_shapes(*entry, course_map);
    bool same = false;
    for (const auto& commitment : loaded.commitments) {
      const auto shape = commitment_shape(commitment, course_map);
      if (shape == shapes[0] || shape == shapes[1]) same = true;
    }
    if (same) continue;
    // The declined list is fresh from disk while `current` dates from the start of the run, so
    // both are asked.
    if (loaded.declined.contains(row.source_uid) ||
        find_source(current, row.source_uid) == nullptr) {
      summary.warnings.push_back(format_not_current_proposal(row.source_uid));
      continue;
    }
    // The level is judged only here, so a bad one costs its own row a warning and the rows after
    // it still run.
    const auto level = parse_commitment_level(row.level);
    if (!level) {
      summary.warnings.push_back(fmt::format("{}: level {} is not hard, soft or optional; skipped",
                                             row.source_uid, row.level));
      continue;
    }
    // A copy, because the candidates are shared by all rows. Only the level comes from the answer.
    CommitmentDraft draft = *entry;
    draft.level = *level;
    const YamlValue fields = json_to_yaml_value(build_commitment_fields(draft));
    if (!fields.is_mapping()) {
      summary.warnings.push_back(
          fmt::format("{}: not written (no commitment mapping)", row.source_uid));
      continue;
    }
    auto written = create_commitment(vault, fields, row.source_uid, run_date, ctx, journal);
    if (written) {
      ++summary.created;
      summary.written.push_back(*written);
    } else {
      summary.warnings.push_back(
          fmt::format("{}: not written ({})", row.source_uid, written.error().text()));
    }
  }
}

// Writes the decline markers of each answer "not mine": one per series of the proposal's shape
// that no commitment carries.
void decline_not_mine(const ConfirmRun& run, const std::vector<std::string>& not_mine) {
  const auto& [vault, course_map, current, candidates, run_date, ctx, journal, summary] = run;
  for (const auto& key : not_mine) {
    // Loaded for each key because one key can decline several series. If key A also wrote the
    // marker of series B, a later key B is passed over without a warning.
    const auto loaded = load_commitments(vault);
    if (loaded.declined.contains(key)) continue;
    const CommitmentDraft* entry = find_source(current, key);
    if (entry == nullptr) {
      summary.warnings.push_back(format_not_current_proposal(key));
      continue;
    }
    // `current` predates take_mine, so a uid answered both "mine" and "not mine" still gets this
    // far; its new commitment puts it in this set and keeps it from being declined. With matching
    // series A, B and C and B carried, markers go to A and C.
    std::set<std::string> carried;
    for (const auto& commitment : loaded.commitments) {
      if (commitment.source_uid) carried.insert(*commitment.source_uid);
    }
    auto shapes = commitment_shapes(*entry, course_map);
    for (const auto& uid : series_matching_commitment(vault, key, shapes, course_map)) {
      if (carried.contains(uid)) continue;
      auto marker = write_decline_marker(vault, uid, ctx, journal);
      if (!marker) {
        summary.warnings.push_back(
            fmt::format("{}: marker not written ({})", uid, marker.error().text()));
      } else if (const auto* made = std::get_if<MarkerWritten>(&*marker)) {
        ++summary.declined;
        summary.written.push_back(made->path);
      }
    }
  }
}

// Creates the planning day with `window`, or sets its window when it differs.
void set_window(const ConfirmRun& run, const PlanningWindow& window,
                const YamlValue& window_value) {
  const auto& [vault, course_map, current, candidates, run_date, ctx, journal, summary] = run;
  const auto loaded = load_commitments(vault);
  if (!loaded.planning_day) {
    YamlValue mapping = YamlValue::mapping();
    mapping.as_mapping().push_back({YamlValue::string("kind"), YamlValue::string("planning-day")});
    mapping.as_mapping().push_back({YamlValue::string("window"), window_value});
    auto written = create_commitment(vault, mapping, "", run_date, ctx, journal);
    if (written) {
      summary.window = "created";
      summary.written.push_back(*written);
    } else {
      summary.warnings.push_back(
          fmt::format("planning day not written ({})", written.error().text()));
    }
  } else if (loaded.window == window) {
    // The parsed windows are compared, not their texts, so another spelling of the same window
    // writes nothing.
    summary.window = "unchanged";
  } else {
    std::string path = loaded.planning_day->path;
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::vector<notes::FieldPair> pairs{{"window", yaml_literal_text(window_value)}};
    auto set = notes::set_note_fields(vault, path, pairs, ctx, journal);
    if (set) {
      summary.window = "updated";
      summary.written.push_back(path);
    } else {
      summary.warnings.push_back(fmt::format("planning day not written ({})", set.error().text()));
    }
  }
}

}  // namespace

// A wrong type anywhere in the three known keys fails the whole text. A key that is absent or null
// leaves its part empty, and unknown keys are ignored.
std::expected<ConfirmAnswers, std::string> read_confirm_answers(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(fmt::format("--confirm is not JSON ({})", doc.error().message));
  if (!doc->is_object()) return std::unexpected("--confirm is not a JSON object");
  ConfirmAnswers answers;
  if (const auto it = doc->find("mine"); it != doc->end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected("mine is not a list");
    for (const auto& row : *it) {
      const auto uid = row.is_object() ? row.find("source_uid") : row.end();
      if (!row.is_object() || uid == row.end() || !uid->is_string()) {
        return std::unexpected("a mine row has no source_uid");
      }
      const auto level = row.find("level");
      // A missing or non-string level is stored as an empty string instead of failing the file;
      // take_mine judges it with its row.
      answers.mine.push_back({uid->get<std::string>(), level != row.end() && level->is_string()
                                                           ? level->get<std::string>()
                                                           : ""});
    }
  }
  if (const auto it = doc->find("not_mine"); it != doc->end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected("not_mine is not a list");
    for (const auto& key : *it) {
      if (!key.is_string()) return std::unexpected("a not_mine key is not a string");
      answers.not_mine.push_back(key.get<std::string>());
    }
  }
  if (const auto it = doc->find("window"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("window is not a string");
    answers.window = it->get<std::string>();
  }
  return answers;
}

std::vector<std::string> recurring_block_names(const fs::path& vault) {
  std::vector<std::string> names;
  for (const auto& block : vault::read_planning_config(vault / "config" / "planning.yaml").recurring) {
    names.push_back(block.name);
  }
  return names;
}

WeekTemplate configured_week_template(const fs::path& vault) {
  return parse_week_template(vault / "config" / "week_template.yaml", {});
}

namespace {

// The answers applied, as confirm_commitments describes; what they wrote is added to `summary`.
void apply_answers(const fs::path& vault, const ConfirmAnswers& answers, Date run_date,
                   const vault::WriteCtx& ctx, journal::Journal& journal,
                   const std::optional<PlanningWindow>& window,
                   const std::optional<YamlValue>& window_value, ConfirmSummary& summary) {
  const auto series = read_series_file(vault).file.series;
  const courses::CourseMap course_map = courses::load_course_map(vault);
  const auto names = recurring_block_names(vault);
  const auto week = configured_week_template(vault);
  const auto change_uids = collect_change_card_uids(vault);
  // The two calls differ only in the commitments they get: those on disk here, none for
  // `candidates`. Neither is rebuilt while the answers are applied.
  const auto current = build_commitment_proposals(series, load_commitments(vault), course_map,
                                                  names, week, change_uids, run_date, false);
  const auto candidates =
      build_commitment_proposals(series, {}, course_map, names, week, change_uids, run_date, false);

  const ConfirmRun run{vault, course_map, current, candidates, run_date, ctx, journal, summary};
  // Taking comes before declining so that decline_not_mine sees the new commitments as carried.
  take_mine(run, answers.mine);
  decline_not_mine(run, answers.not_mine);
  // confirm_commitments sets both optionals or neither, so testing `window` also covers
  // `window_value`.
  if (window) set_window(run, *window, *window_value);
}

}  // namespace

std::expected<ConfirmSummary, std::string> confirm_commitments(const fs::path& vault,
                                                               const ConfirmAnswers& answers,
                                                               Date run_date, const vault::WriteCtx& ctx,
                                                               journal::Journal& journal) {
  std::optional<PlanningWindow> window;
  std::optional<YamlValue> window_value;
  // The text is read twice: as a PlanningWindow, to compare with the one in force, and as YAML, to
  // be written into the note. Each failure returns before apply_answers touches the vault.
  if (answers.window) {
    auto parsed = parse_planning_window(*answers.window);
    if (!parsed) return std::unexpected(parsed.error());
    if (*parsed == PlanningWindow{}) {
      return std::unexpected(fmt::format("window {} names no day", *answers.window));
    }
    auto value = parse_yaml_document(*answers.window);
    if (!value || !value->is_sequence()) {
      return std::unexpected(fmt::format("{} is not a flow sequence", *answers.window));
    }
    window = *parsed;
    window_value = std::move(*value);
  }

  // Declared outside the try so that counts, warnings and paths gathered before an exception still
  // reach the caller.
  ConfirmSummary summary;
  try {
    apply_answers(vault, answers, run_date, ctx, journal, window, window_value, summary);
  } catch (const std::exception& e) {
    // Returned as a value and not as an error, since notes may already have been written by then.
    summary.stopped = fmt::format("{}; {}", e.what(), notes::half_done_text(summary.written));
  }
  return summary;
}

}  // namespace brisol::commitments
