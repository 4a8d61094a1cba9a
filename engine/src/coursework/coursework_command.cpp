/*
 * Runs one coursework pass from start to end. Approved map cards are applied first; then the
 * configuration is read and the items come either from the service, when a cloud session loads, or
 * from the enabled local sources. Items are written as tasks, and the completion reports gathered
 * on the way become mark-done proposals. Report and warning lines collect in one RunLists, which
 * later feeds the output, the step records, the summary and the result word, so the wording of
 * those lines is also data. Proposals look tasks up by uid in the vault and therefore have to
 * follow the writing of tasks.
 */
#include "coursework/coursework_command.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "approvals/completion.hpp"
#include "cloud/cloud_config.hpp"
#include "cloud/cloud_session.hpp"
#include "courses/source_uid_index.hpp"
#include "coursework/map_cards.hpp"
#include "coursework/service_path.hpp"
#include "coursework/vhl_source.hpp"
#include "coursework/zybooks_source.hpp"
#include "journal/journal.hpp"
#include "journal/journal_reader.hpp"
#include "platform/platform.hpp"
#include "runs/run_records.hpp"
#include "runs/runner_log.hpp"
#include "text/dates.hpp"
#include "text/number_text.hpp"
#include "text/overload.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/config.hpp"
#include "vault/note.hpp"

namespace brisol::coursework {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kActor = "agent:coursework";
// Proposals are written under this actor, through a context derived from the run's own; the task
// writes keep kActor.
constexpr std::string_view kCompletionActor = "agent:brisol.completion";
// Searched for inside the notes a source returns, so it has to match their wording, as in "zybook
// NEW X not in config; skipped".
constexpr std::string_view kNotInConfig = "not in config; skipped";
// These names double as prefixes: record_steps finds a source's items by "zybooks:" and its
// warnings by "zybooks: ". A source added to local_sources needs its name here too, or it gets no
// step record.
constexpr std::array<std::string_view, 2> kSourceNames = {"zybooks", "vhl"};

// The two lists a run gathers. Texts from outside never break a printed line.
struct RunLists {
  std::vector<std::string> report;
  std::vector<std::string> warnings;
  void add_report(std::string_view line) { report.push_back(clean_output_line(line)); }
  void add_warning(std::string_view line) { warnings.push_back(clean_output_line(line)); }
};

// The local sources in their fixed order (zybooks, vhl).
std::vector<std::pair<std::string, std::unique_ptr<CourseworkSource>>> local_sources(
    const SourceContext& context) {
  std::vector<std::pair<std::string, std::unique_ptr<CourseworkSource>>> sources;
  sources.emplace_back("zybooks", std::make_unique<ZybooksSource>(context));
  sources.emplace_back("vhl", std::make_unique<VhlSource>(context));
  return sources;
}

// The coursework time zone's name as the service reads it: "UTC" for UTC.
std::string service_zone_name(const date::time_zone* zone) {
  // Null means that not even the default zone was found. The default's name then stands in, as it
  // does for a zone without a name, so the result is never empty.
  if (zone == nullptr) return std::string(kDefaultCourseworkZone);
  const std::string_view name = zone->name();
  if (name == "Etc/UTC" || name == "UTC") return "UTC";
  return name.empty() ? std::string(kDefaultCourseworkZone) : std::string(name);
}

// Gives the mapping under the key, or one shared null value when the key is missing or holds
// something else, as in `coursework: [a]`. Callers can therefore chain lookups without checking
// each level, and an absent source block simply counts as not enabled. The result is a reference,
// so the configuration has to outlive its use.
const YamlValue& member_or_null(const YamlValue& mapping, std::string_view key) {
  static const YamlValue null_value;
  const YamlValue* value = get_field(mapping, key);
  return value != nullptr && value->is_mapping() ? *value : null_value;
}

// Collects the enabled sources one after the other. A source that fails adds one warning and no
// items, and the loop goes on, so the other source's assignments still arrive. Each warning made
// here starts with the source's name, which is how record_steps later finds the owner.
void gather_local(const YamlValue& config, const SourceContext& context, RunLists& lists,
                  std::vector<CourseworkItem>& items) {
  const YamlValue& coursework = member_or_null(config, "coursework");
  // The zone's warning enters the list directly, without add_warning, because coursework_time_zone
  // has already cleaned the line.
  const date::time_zone* zone = coursework_time_zone(config, lists.warnings);
  for (auto& [name, source] : local_sources(context)) {
    const YamlValue& block = member_or_null(coursework, name);
    if (!section_enabled(block)) continue;
    std::vector<std::string> notes;
    SourceResult result = source->collect(block, zone, notes);
    // The alternatives are taken by non-const reference so that the items can be moved out of the
    // result. `&name = name` makes an ordinary reference, which also works where a compiler can't
    // capture a structured binding.
    std::visit(Overload{
                   [&, &name = name](SourceSessionInvalid& failure) {
                     lists.add_warning(fmt::format("{}: session invalid ({}); nothing changed",
                                                   name, failure.text));
                   },
                   [&, &name = name](SourceFetchFailed& failure) {
                     lists.add_warning(
                         fmt::format("{}: fetch failed ({}); nothing changed", name, failure.text));
                   },
                   [&, &name = name](std::vector<CourseworkItem>& found) {
                     for (const auto& note : notes) {
                       lists.add_warning(fmt::format("{}: {}", name, note));
                     }
                     // An empty result counts as a failure unless a note explains it. An account
                     // whose only book is unmapped gives the "not in config" warning alone; an
                     // account with no books has no such note and gives "0 assignments parsed".
                     const bool skipped_unmapped =
                         std::any_of(notes.begin(), notes.end(), [](const std::string& note) {
                           return note.find(kNotInConfig) != std::string::npos;
                         });
                     if (found.empty() && !skipped_unmapped) {
                       lists.add_warning(
                           fmt::format("{}: 0 assignments parsed; treating as failure", name));
                     }
                     for (auto& item : found) items.push_back(std::move(item));
                   },
               },
               result);
  }
}

// Whole percent, rounded down: 2 of 3 gives 66. The quotient isn't guarded against a zero
// `possible`, so the odd results are caught afterwards: 0 of 0 is NaN and gives 0, 5 of 0 is
// infinite and gives the largest integer. The range checks must come before the cast, since
// casting a double that doesn't fit is undefined. The upper bound uses >= because that literal
// rounds up to 2^63, one more than the type can hold.
std::int64_t saturating_percent(double earned, double possible) {
  const double pct = std::floor(earned / possible * 100.0);
  if (std::isnan(pct)) return 0;
  if (pct >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (pct <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(pct);
}

// Only the zyBooks sentence shows points, as in "zyBooks reports 10 of 10 points earned (100%)";
// the others give just the percentage. The raw numbers go into the evidence details in each case.
std::string evidence_text(const CompletionReport& report, std::int64_t pct) {
  if (report.source == "zybooks") {
    return fmt::format("zyBooks reports {} of {} points earned ({}%)",
                       py_number_text(report.earned), py_number_text(report.possible), pct);
  }
  if (report.source == "vhl")
    return fmt::format("VHL reports this assignment bucket {}% complete", pct);
  return fmt::format("{} reports {}% complete", report.source, pct);
}

bool uid_before(const CompletionReport& a, const CompletionReport& b) {
  return std::string_view(a.uid) < std::string_view(b.uid);  // bytes, unsigned
}

// Files a mark-done proposal for each complete report whose uid belongs to a task in the vault.
// The index is built from the vault at this point, so a task created earlier in the same run is
// found. In a dry run such a task was never written, so no proposal is announced for it.
void propose_completions(const fs::path& vault, const std::vector<CompletionReport>& reports,
                         std::chrono::year_month_day today, const vault::WriteCtx& ctx, bool dry_run,
                         RunLists& lists) {
  std::vector<CompletionReport> candidates;
  for (const auto& report : reports) {
    if (is_complete(report)) candidates.push_back(report);
  }
  // Sorting brings equal uids together for the duplicate check below. Because the sort is stable,
  // the report gathered first stays first among them and is the one used.
  std::stable_sort(candidates.begin(), candidates.end(), uid_before);
  const courses::SourceUidIndex index = courses::build_source_uid_index(vault);
  const vault::WriteCtx completion_ctx = vault::write_ctx_as_actor(ctx, std::string(kCompletionActor));
  journal::Journal journal = journal::journal_open(vault);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const CompletionReport& report = candidates[i];
    // Compares with the previous candidate even if that one was itself skipped, so three reports
    // with the same uid still lead to one proposal.
    if (i > 0 && candidates[i - 1].uid == report.uid) continue;
    auto found = index.find(report.uid);
    // Finished work that has no task is passed over without a line: there is nothing to mark done.
    if (found == index.end()) continue;
    const std::string name = utf8_lossy(found->second.stem().string());
    const std::int64_t pct = saturating_percent(report.earned, report.possible);
    approvals::CompletionEvidence evidence;
    evidence.source = report.source;
    evidence.why = evidence_text(report, pct);
    evidence.details = JsonValue::object();
    evidence.details["uid"] = report.uid;
    evidence.details["percent"] = pct;
    evidence.details["earned"] = py_number_json(report.earned);
    evidence.details["possible"] = py_number_json(report.possible);
    const auto outcome = approvals::propose_mark_done(vault, found->second, evidence, today,
                                                      completion_ctx, journal, dry_run);
    // A skipped proposal adds no line. A failed write becomes a warning that starts with
    // "completion:", which belongs to neither source's step but still turns the run's result to
    // WARN.
    std::visit(
        Overload{
            [&](const approvals::MarkDoneProposed&) {
              lists.add_report(fmt::format("proposed done: {} ({} {}%)", name, report.source, pct));
            },
            [&](const approvals::MarkDoneWouldPropose&) {
              lists.add_report(
                  fmt::format("would propose done: {} ({} {}%)", name, report.source, pct));
            },
            [](const approvals::MarkDoneSkipped&) {},
            [&](const approvals::MarkDoneWriteFailed& failed) {
              lists.add_warning(fmt::format("completion: proposal not written for {} ({})", name,
                                            failed.error.text()));
            },
        },
        outcome);
  }
}

// Counts are read back from the report lines, so their first words must stay as they are: "created
// cs-1010-lab-1-basics" counts as created, "would create ..." doesn't.
std::int64_t count_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

// True for an empty list, which is how a source or a run without warnings gets "ok".
bool all_proposal_notices(const std::vector<std::string>& warnings) {
  return std::all_of(warnings.begin(), warnings.end(),
                     [](const std::string& w) { return is_proposal_notice(w); });
}

// The run's journal records: those of the last two UTC days that carry its id.
std::int64_t journal_records_of_run(const fs::path& vault, std::string_view run_id) {
  journal::Journal journal = journal::journal_open(vault);
  // Going back 24 hours and keeping the first ten characters gives yesterday's date: at 14:00 UTC
  // on 2024-02-20 it is 2024-02-19. A run that crosses midnight UTC therefore keeps its earlier
  // records in the count.
  const std::string since =
      journal::format_utc_timestamp(platform::now() - std::chrono::hours{24}).substr(0, 10);
  // A count for the run's record only: what a missing day file holds is not counted.
  const journal::JournalSnapshot records =
      journal::load_journal_records(journal, std::string_view(since)).records;
  std::int64_t n = 0;
  for (const auto& record : *records) {
    if (record.text_is(journal::JournalRecord::Text::RunId, run_id)) ++n;
  }
  return n;
}

// Writes a step for both sources, even a disabled one, and then the sync step. Warnings without a
// source prefix, such as a bad timezone, appear in no step; they show in the output, the summary
// and the run's result.
void record_steps(const fs::path& vault, const std::string& run_id,
                  const std::vector<CourseworkItem>& items, const RunLists& lists) {
  for (std::string_view name : kSourceNames) {
    const std::string item_prefix = fmt::format("{}:", name);
    const std::string warning_prefix = fmt::format("{}: ", name);
    const auto count = std::count_if(items.begin(), items.end(), [&](const CourseworkItem& item) {
      return item.uid.starts_with(item_prefix);
    });
    std::vector<std::string> own;
    for (const auto& warning : lists.warnings) {
      if (warning.starts_with(warning_prefix)) own.push_back(warning);
    }
    std::string message;
    for (std::size_t i = 0; i < own.size(); ++i) {
      if (i > 0) message += '\n';
      message += own[i];
    }
    runs::record_run_step(vault, run_id, name, all_proposal_notices(own) ? "ok" : "WARN",
                          {{"items", static_cast<std::int64_t>(count)}}, message);
  }
  runs::record_run_step(vault, run_id, "sync", "ok",
                        {{"created", count_starting(lists.report, "created")},
                         {"updated", count_starting(lists.report, "updated")},
                         {"skipped", count_starting(lists.report, "skipped")},
                         {"archived", count_starting(lists.report, "archived (imported-past)")}},
                        "");
}

}  // namespace

const date::time_zone* coursework_time_zone(const YamlValue& config,
                                            std::vector<std::string>& warnings) {
  const YamlValue* value = get_field(config, "timezone");
  // A missing key takes the default without a warning. A value that has no text form, such as a
  // list, leaves `name` empty, and the warning then says None without quotes; an unknown name
  // appears twice, quoted only the first time.
  std::optional<std::string> name =
      value == nullptr ? std::optional<std::string>(kDefaultCourseworkZone) : field_text(*value);
  if (name) {
    if (const date::time_zone* zone = find_time_zone(*name)) return zone;
  }
  const std::string quoted_name = name ? fmt::format("'{}'", *name) : "None";
  warnings.push_back(
      clean_output_line(fmt::format("bad timezone {} (no time zone found with key {}); using {}",
                                    quoted_name, name.value_or("None"), kDefaultCourseworkZone)));
  return find_time_zone(kDefaultCourseworkZone);
}

// Tests truthiness, not a strict boolean: `enabled: yes please` turns a source on, `enabled: 0`
// turns it off.
bool section_enabled(const YamlValue& block) {
  const YamlValue* enabled = get_field(block, "enabled");
  return enabled != nullptr && py_truthy(*enabled);
}

// Splits at the first marker. "zybooks: not mapped; proposed (map-x.md)" gives the head "zybooks"
// and the tail "map-x.md)", whose last parenthesis is then cut off. Accepting too much here would
// let a real problem pass as "ok", since all_proposal_notices relies on this answer.
bool is_proposal_notice(std::string_view text) {
  constexpr std::string_view kMarker = ": not mapped; proposed (";
  const std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return false;
  const std::string_view head = text.substr(0, at);
  const std::string_view tail = text.substr(at + kMarker.size());
  if (head.empty()) return false;
  // Walks by character, not by byte, because the white-space test takes a code point. Invalid
  // bytes count as non-space and are stepped over by their size.
  for (std::size_t i = 0; i < head.size();) {
    const Utf8Char ch = decode_utf8_at(head, i);
    if (ch.valid && is_split_space(ch.code)) return false;
    i += ch.size;
  }
  // At least one character has to stand before the closing parenthesis, and nothing may follow it,
  // not even a space.
  if (tail.size() < 2 || tail.back() != ')') return false;
  const std::string_view inner = tail.substr(0, tail.size() - 1);
  return inner.find_first_of("()") == std::string_view::npos;
}

// A case-sensitive search anywhere in the text. The phrases repeat the wording of warnings built
// above and in run_coursework; if a warning is reworded, its phrase here has to follow, or it
// loses its place at the front of the summary.
bool has_failure_phrase(std::string_view text) {
  for (std::string_view phrase :
       {"session invalid", "fetch failed", "0 assignments parsed", "config unreadable",
        "coursework pass failed", "the service is unavailable", "parse failed"}) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

std::string coursework_summary(std::size_t items, std::int64_t created, std::int64_t updated,
                               const std::vector<std::string>& warnings) {
  std::string summary =
      fmt::format("coursework ({} assignments; {} created, {} updated", items, created, updated);
  if (!warnings.empty()) {
    // Works on a copy, so the caller's warnings keep their order for printing. The partition is
    // stable: with a note first and "fetch failed" second, the failure is shown and the note
    // becomes "(+1 more)".
    std::vector<std::string> ordered = warnings;
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const std::string& w) { return has_failure_phrase(w); });
    summary += "; " + ordered.front();
    if (ordered.size() >= 2) summary += fmt::format(" (+{} more)", ordered.size() - 1);
  }
  summary += ')';
  return summary;
}

// Carries out the lettered steps below. An unreadable configuration or a failed write adds a
// warning and skips only what depends on it; the steps, the output and the run's end still follow.
void run_coursework(const fs::path& vault, bool dry_run, std::string_view via,
                    const std::optional<std::string>& given_run_id,
                    const CourseworkOptions& options) {
  // A. Start.
  std::optional<std::string> run_id = given_run_id;
  std::optional<std::string> record_id;  // the id run records are written under
  // In a dry run `record_id` stays empty, so no step or end record is written, although a given
  // run id still reaches the write context.
  if (!dry_run) {
    if (!run_id)
      run_id = runs::start_run(vault, "coursework", std::nullopt, runs::git_revision(vault));
    record_id = run_id;
  }
  vault::WriteCtx ctx = vault::new_write_ctx(std::string(kActor), std::string(via));
  ctx.run_id = run_id;
  // The day comes from the computer's zone. The configured `timezone` is used for gathering only.
  const std::chrono::year_month_day today = today_in_zone(system_time_zone());
  journal::Journal journal = journal::journal_open(vault);

  RunLists lists;
  // B. Approved coursework-map cards.
  for (const auto& line : apply_coursework_map_cards(vault, dry_run, ctx, journal)) {
    lists.add_report(line);
  }

  // C. Configuration.
  std::vector<CourseworkItem> items;
  std::vector<CompletionReport> reports;
  auto config = vault::read_ingest_config(vault);
  if (!config) {
    lists.add_warning(fmt::format("coursework pass failed ({})", config.error()));
  } else {
    for (const auto& warning : config->warnings) lists.add_warning(warning);

    // D. Gathering.
    const std::optional<std::string> session_target = cloud::read_session_target_text(vault);
    // Sources hand back completion reports through this context; nothing else here fills the
    // vector that propose_completions reads.
    const SourceContext context{options, session_target, reports};
    // Once a session loads, the service path is the only one for this run: a problem there becomes
    // a warning and doesn't lead to gather_local.
    if (auto client = cloud::load_cloud_session(vault)) {
      // Gathered apart and then passed through add_warning, so that text from the service is
      // cleaned too. The zone's warning comes first because the zone is looked up first.
      std::vector<std::string> warnings;
      const date::time_zone* zone = coursework_time_zone(config->mapping, warnings);
      items = ingest_coursework_via_service(vault, config->mapping, warnings, ctx, today, dry_run,
                                            *client, context, service_zone_name(zone));
      for (const auto& warning : warnings) lists.add_warning(warning);
    } else {
      gather_local(config->mapping, context, lists, items);
    }

    // E. Writing, then F. completion proposals.
    bool written = true;
    if (!items.empty()) {
      auto lines = write_coursework_tasks(items, vault, dry_run, ctx);
      if (lines) {
        for (const auto& line : *lines) lists.add_report(line);
      } else {
        lists.add_warning(fmt::format("coursework pass failed ({})", lines.error()));
        // Nothing counts as synced after a failed write: with the items cleared, the step records
        // and the summary show 0 assignments, and the proposals are left out.
        items.clear();
        written = false;
      }
    }
    if (written) propose_completions(vault, reports, today, ctx, dry_run, lists);
  }

  // G. Steps.
  if (record_id) record_steps(vault, *record_id, items, lists);

  // H. Output.
  for (const auto& line : lists.report) print_source_line(options, line);
  // The "WARN " mark is added only for printing. The stored warnings stay bare, because the step
  // records and is_proposal_notice look at how they begin.
  for (const auto& warning : lists.warnings) print_source_line(options, "WARN " + warning);

  // I. Summary and run end.
  if (dry_run) return;
  const std::string summary =
      coursework_summary(items.size(), count_starting(lists.report, "created"),
                         count_starting(lists.report, "updated"), lists.warnings);
  // Judges the whole list, while each step judges its own part: a bad timezone makes the run WARN
  // although both source steps say "ok".
  const std::string result = all_proposal_notices(lists.warnings) ? "ok" : "WARN";
  (void)runs::append_runner_log(vault, "local", result, summary);
  // The journal is counted now, after tasks and proposals were written, so that their records are
  // included. With a given run id, the count also takes in records that carried it before this
  // call.
  if (record_id) {
    // The step records written above are gathered into the end record from the ledger.
    runs::end_run(vault, *record_id, result, summary, journal_records_of_run(vault, *record_id),
                  std::nullopt, runs::git_revision(vault), {}, std::string("coursework"));
  }
}

}  // namespace brisol::coursework
