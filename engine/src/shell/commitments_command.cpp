/*
 * Builds commitment proposals from the vault's calendar feeds, or applies a file of answers to
 * them. On the proposal path one run date and one growing list of warnings pass through the steps:
 * fetch the feeds, extract the series, update the series file, then compare it with the loaded
 * commitments. Faults there become warnings and the run goes on. The confirm path instead returns
 * at the first fault, and checks its file, actor, answers and date before it opens the journal.
 */
#include "shell/commitments_command.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "calendar/series_extraction.hpp"
#include "cloud/cloud_session.hpp"
#include "cloud/feed_fetchers.hpp"
#include "commitments/commitment_cards.hpp"
#include "commitments/commitment_confirm.hpp"
#include "commitments/commitment_writers.hpp"
#include "commitments/commitments.hpp"
#include "commitments/proposals.hpp"
#include "commitments/series_file.hpp"
#include "courses/course_map.hpp"
#include "journal/journal.hpp"
#include "notes/note_writer.hpp"
#include "shell/dispatch.hpp"
#include "shell/outcome.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_reader.hpp"
#include "vault/config.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::shell {
namespace {

namespace fs = std::filesystem;
using commitments::CommitmentDraft;

// Copies the view first, because fputs needs a terminating null that a string_view need not have.
void print_out(std::string_view text) {
  std::fputs(std::string(text).c_str(), stdout);
  std::fflush(stdout);
}

// Goes to standard error, which keeps standard output to the proposals. The line break is added
// after cleaning, so it stays in place.
void print_warning(std::string_view warning) {
  const std::string line = fmt::format("warning: {}\n", clean_output_line(warning));
  std::fputs(line.c_str(), stderr);
}

std::string bad_today(std::string_view text) { return fmt::format("bad --today {}", quoted(text)); }

// Today in the vault's time zone, not the machine's; near midnight the two can be different dates.
Date vault_date(const fs::path& vault) { return today_in_zone(vault::vault_time_zone(vault)); }

// "09:30".
std::string clock_text(TimeOfDay t) {
  // For 09:30 the count is 570 minutes: 570 / 60 gives 9 and 570 % 60 gives 30, each padded to two
  // digits.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(t).count();
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

// Days are joined with slashes and entries with commas. An empty list gives empty text, so
// run_proposals leaves the times out when there are none.
std::string meets_text(const std::vector<calendar::MeetsEntry>& meets) {
  std::vector<std::string> parts;
  for (const auto& entry : meets) {
    parts.push_back(fmt::format("{} {}-{}", fmt::join(entry.days, "/"), clock_text(entry.start),
                                clock_text(entry.end)));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// An absent value becomes null and its key is kept, so each proposal in the JSON has the same set
// of keys.
JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

JsonValue date_or_null(const std::optional<Date>& date) {
  return date ? JsonValue(format_iso_date(*date)) : JsonValue(nullptr);
}

// `meets` and `when` both come from the draft's meeting list, one as structured data and one as a
// summary. `window` is worked out from the source uid, not read from a field of the draft.
JsonValue proposal_json(const CommitmentDraft& draft) {
  JsonValue out = JsonValue::object();
  out["course"] = text_or_null(draft.course);
  out["from"] = date_or_null(draft.from);
  out["kind"] = draft.kind;
  out["level"] = std::string(commitments::commitment_level_word(draft.level));
  out["meets"] = calendar::render_meets_json(draft.meets);
  out["source_uid"] = draft.source_uid;
  out["title"] = draft.title;
  out["until"] = date_or_null(draft.until);
  out["when"] = text_or_null(calendar::summarize_meets(draft.meets));
  out["where"] = text_or_null(draft.where);
  out["window"] = commitments::is_window_source(draft.source_uid);
  return out;
}

// --- the proposal path

void check_ingest_config(const fs::path& vault, std::vector<std::string>& warnings) {
  // A missing config file is normal and gives no warning; one that is there but can't be read
  // does. Either way this function only adds warnings, and run_proposals carries on.
  if (vault::path_presence(vault / "config" / "ingest.yaml").is_absent()) return;
  auto config = vault::read_ingest_config(vault);
  if (!config) {
    warnings.push_back(fmt::format("config unreadable: {}", config.error()));
    return;
  }
  warnings.insert(warnings.end(), config->warnings.begin(), config->warnings.end());
  const YamlValue* calendars = get_field(config->mapping, "calendars");
  // A missing key, or a value that py_truthy rejects, passes silently. Only a value it accepts
  // that is no list is reported.
  if (calendars != nullptr && py_truthy(*calendars) && !calendars->is_sequence()) {
    warnings.push_back(fmt::format("config: calendars is not a list ({}); no feed will be read",
                                   py_type_name(*calendars)));
  }
}

int run_proposals(const command::Commitments& c) {
  const fs::path& vault = c.vault;
  std::vector<std::string> warnings;
  auto session = cloud::load_cloud_session(vault);
  // Points into `session`, which must stay alive until the feeds are fetched. It is null when no
  // session could be loaded.
  const cloud::CloudClient* client = session ? &*session : nullptr;

  Date run_date{};
  std::optional<Date> pinned = c.today ? parse_iso_date(*c.today) : std::nullopt;
  // An unreadable date is only a warning here and today is used, while run_confirm refuses the
  // same text.
  if (c.today && !pinned) warnings.push_back(bad_today(*c.today) + "; using today");
  run_date = pinned ? *pinned : vault_date(vault);

  check_ingest_config(vault, warnings);
  // Shared by all the fetches and then handed to the extraction. A feed that fails adds a warning
  // and the loop goes on to the next.
  cloud::FetchedFeeds feeds;
  for (const auto& feed : vault::read_calendar_configs(vault)) {
    if (feed.ics_url.empty()) continue;
    auto fetched = cloud::fetch_calendar_feed(client, feeds, feed.ics_url);
    if (!fetched)
      warnings.push_back(fmt::format("{}: fetch failed ({})", feed.name, fetched.error()));
  }
  auto extraction =
      calendar::extract_calendar_series(vault, feeds, vault::vault_time_zone(vault), run_date);
  warnings.insert(warnings.end(), extraction.warnings.begin(), extraction.warnings.end());
  // Must come before the proposals, which are built from the series in the updated file and not
  // straight from what was just extracted.
  auto file = commitments::update_series_file(vault, extraction.reads, run_date);
  warnings.insert(warnings.end(), file.warnings.begin(), file.warnings.end());

  const commitments::CommitmentSet loaded = commitments::load_commitments(vault);
  warnings.insert(warnings.end(), loaded.warnings.begin(), loaded.warnings.end());
  const courses::CourseMap course_map = courses::load_course_map(vault);
  // Passes on only the course map warnings selected against the current series, not the whole
  // list.
  for (auto& w :
       commitments::select_code_conflict_warnings(course_map.warnings, file.file.series)) {
    warnings.push_back(std::move(w));
  }
  auto proposals = commitments::build_commitment_proposals(
      file.file.series, loaded, course_map, commitments::recurring_block_names(vault),
      commitments::configured_week_template(vault), commitments::collect_change_card_uids(vault),
      run_date, false);
  const auto uncovered =
      commitments::courses_without_class(vault, loaded.commitments, proposals, course_map);

  if (c.json) {
    // Only the JSON is sorted; the plain lines keep the order in which the proposals were built.
    // The stable sort also keeps that order between proposals that compare equal.
    std::stable_sort(proposals.begin(), proposals.end(), commitments::proposal_order);
    JsonValue doc = JsonValue::object();
    doc["proposals"] = JsonValue::array();
    for (const auto& p : proposals) doc["proposals"].push_back(proposal_json(p));
    doc["uncovered_courses"] = JsonValue::array();
    for (const auto& [slug, title] : uncovered) {
      doc["uncovered_courses"].push_back(JsonValue{{"slug", slug}, {"title", title}});
    }
    // In JSON mode the warnings travel inside the document and nothing is sent to standard error
    // by print_warning.
    doc["warnings"] = warnings;
    print_out(canonical_json(doc) + "\n");
    return 0;
  }
  std::string out;
  for (const auto& p : proposals) {
    const std::string line = p.meets.empty()
                                 ? fmt::format("{} ({})", p.title, p.kind)
                                 : fmt::format("{} ({}) {}", p.title, p.kind, meets_text(p.meets));
    out += clean_output_line(line) + "\n";
  }
  print_out(out);
  for (const auto& w : warnings) print_warning(w);
  return 0;
}

// --- the confirm path

int stop(std::string_view message) {
  // Exit code 2 marks refused input; a confirm that stopped on its own returns 1.
  print_error_line(message);
  return 2;
}

int run_confirm(const command::Commitments& c) {
  const fs::path& vault = c.vault;
  auto bytes = vault::read_file_bytes(*c.confirm);
  if (!bytes) {
    return stop(fmt::format("--confirm {}: {}", c.confirm->string(), bytes.error().message()));
  }
  auto actor = resolve_actor(vault, c.actor);
  if (!actor) {
    print_error_line(actor.error().message);
    // The actor error brings its own exit code, so `stop` with its fixed 2 is not used.
    return actor.error().exit_code();
  }
  const vault::WriteCtx ctx = vault::new_write_ctx(*actor, c.via);
  auto answers = commitments::read_confirm_answers(*bytes);
  if (!answers) return stop(answers.error());

  Date run_date{};
  if (c.today) {
    const auto pinned = parse_iso_date(*c.today);
    if (!pinned) return stop(bad_today(*c.today));
    run_date = *pinned;
  } else {
    run_date = vault_date(vault);
  }
  // Opened only once all the input has been accepted, so a refused call returns before it touches
  // the journal.
  journal::Journal journal = journal::journal_open(vault);

  auto summary = commitments::confirm_commitments(vault, *answers, run_date, ctx, journal);
  if (!summary) return stop(summary.error());
  // A summary can come back and still carry a stop message. That message is printed in place of
  // the JSON, and exit code 1 tells it apart from an error at 2.
  if (summary->stopped) {
    print_error_line(*summary->stopped);
    return 1;
  }
  JsonValue out = JsonValue::object();
  out["created"] = summary->created;
  out["declined"] = summary->declined;
  out["warnings"] = summary->warnings;
  out["window"] = summary->window;
  print_out(canonical_json(out) + "\n");
  return 0;
}

}  // namespace

// The presence of a confirm file alone picks the path. `json` matters only for proposals, as a
// successful confirm prints JSON in any case.
int run_commitments_command(const command::Commitments& command) {
  return command.confirm ? run_confirm(command) : run_proposals(command);
}

}  // namespace brisol::shell
