#include "console/history_panels.hpp"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

#include "console/delta_panel.hpp"
#include "console/own_stamps.hpp"
#include "journal/journal_reader.hpp"
#include "platform/parallel.hpp"
#include "runs/run_records.hpp"
#include "runs/runner_health.hpp"
#include "text/canonical_json.hpp"
#include "vault/actors.hpp"

namespace brisol::console {

namespace {

namespace fs = std::filesystem;
using Text = journal::JournalRecord::Text;

// Fewer journal records than this per thread are looked at on one.
constexpr std::size_t kRecordsPerThread = 256;

// Whether the line can hold a closing `new` at all. The integer 100 is written "100" in JSON,
// and the texts "done" and "archived" are written as they are unless the line escapes
// characters; a week holds thousands of progress and status sets, and most need no parse.
bool may_hold_closing_value(std::string_view line, bool progress) {
  if (line.find('\\') != std::string_view::npos) return true;
  if (progress) return line.find("100") != std::string_view::npos;
  return line.find("\"done\"") != std::string_view::npos ||
         line.find("\"archived\"") != std::string_view::npos;
}

bool closes_note(const journal::JournalRecord& record) {
  if (record.op_is(journal::JournalOp::Delete)) return true;
  const auto field = record.text(Text::Field);
  if (field == "progress") {
    if (!may_hold_closing_value(record.line(), true)) return false;
    // Only the integer 100: a float 100.0 is not a finished task.
    const JsonValue value = record.member("new");
    return value.is_number_integer() && value == 100;
  }
  if (field == "status") {
    if (!may_hold_closing_value(record.line(), false)) return false;
    const JsonValue value = record.member("new");
    return value.is_string() && (value == "done" || value == "archived");
  }
  return false;
}

std::string closed_title(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

std::string mark_of(std::string_view actor) {
  if (vault::is_human_actor(actor)) return "me";
  if (actor.starts_with("agent:")) return "agent";
  return "system";
}

// Newest started first; rows never started last; equal starts by run id.
bool recent_run_order(const RunRow& a, const RunRow& b) {
  if (a.started != b.started) {
    if (!a.started || !b.started) return a.started.has_value();
    return *a.started > *b.started;
  }
  return a.run_id < b.run_id;
}

}  // namespace

std::vector<ClosedRow> closed_this_week(journal::Journal& journal,
                                        std::chrono::system_clock::time_point now,
                                        const date::time_zone* zone) {
  const auto seconds = date::floor<std::chrono::seconds>(now);
  const auto day = date::floor<date::days>(seconds);
  const std::string week_start = date::format("%Y-%m-%d", day - date::days{7});
  const std::string cutoff = date::format("%Y-%m-%dT%H:%M:%S", seconds);
  // The panel shows what was read; a day file that could not be is among the journal's warnings.
  const journal::JournalSnapshot records =
      journal::load_journal_records(journal, week_start).records;
  // The last closing record of each path, in the order paths first close; a path closed again
  // replaces its record, so the rows are made once the week is read.
  // Whether each record closes a note is judged on the machine's cores: a week holds thousands.
  const journal::JournalRecords& week = *records;
  // A note this desktop closed while another desktop's records ran ahead of its clock is stamped
  // after them: closed by now all the same, and shown no later than now.
  const OwnStamps by_now(week, now);
  std::vector<char> closes(week.size(), 0);
  platform::for_each_index(
      week.size(),
      [&](std::size_t i) {
        closes[i] =
            (week[i].ts().substr(0, 19) <= cutoff || by_now.own_by(week[i])) && closes_note(week[i])
                ? 1
                : 0;
      },
      kRecordsPerThread);
  const std::string now_ts = by_now.canonical_at().value_or("");
  std::vector<const journal::JournalRecord*> closing;
  std::unordered_map<std::string_view, std::size_t> row_of_path;
  for (std::size_t i = 0; i < week.size(); ++i) {
    if (!closes[i]) continue;
    const journal::JournalRecord& record = week[i];
    const auto [at, fresh] = row_of_path.try_emplace(
        record.text(Text::Path).value_or(std::string_view()), closing.size());
    if (fresh) {
      closing.push_back(&record);
    } else {
      closing[at->second] = &record;
    }
  }
  std::vector<ClosedRow> rows(closing.size());
  platform::for_each_index(
      closing.size(),
      [&](std::size_t i) {
        const journal::JournalRecord& record = *closing[i];
        ClosedRow& row = rows[i];
        row.path = std::string(record.text(Text::Path).value_or(std::string_view()));
        if (const auto id = record.text(Text::Id)) row.id = std::string(*id);
        row.title = closed_title(row.path);
        row.mark = mark_of(record.text(Text::Actor).value_or(std::string_view()));
        const std::string_view ts = record.ts();
        row.when =
            local_stamp_text(zone, !now_ts.empty() && ts > now_ts ? std::string_view(now_ts) : ts);
      },
      kRecordsPerThread);
  return rows;
}

RunsPanel runs_panel(const fs::path& vault, std::chrono::system_clock::time_point now,
                     const date::time_zone* zone) {
  RunsPanel panel;
  const auto from = date::floor<date::days>(now - std::chrono::seconds{172800});
  // The runs ledger's damaged lines are not shown here; a day file it could not read is named.
  journal::Journal ledger = runs::runs_ledger_reader(vault);
  const journal::JournalRead read =
      journal::load_journal_records(ledger, date::format("%Y-%m-%d", from));
  const journal::JournalRecords& records = *read.records;
  for (const journal::JournalGap& gap : ledger.unread) {
    panel.warnings.push_back(journal::journal_gap_text(gap));
  }
  std::vector<RunRow> rows;
  std::map<std::string, std::size_t> row_of_run;
  // Only these texts of a record are read: an end record also holds every step of its run.
  enum Member : std::size_t { kRunId, kRunner, kPhase, kTs, kResult, kSummary };
  static constexpr std::array<std::string_view, 6> kMembers = {"run_id", "runner", "phase",
                                                               "ts",     "result", "summary"};
  for (const journal::JournalRecord& record : records) {
    std::vector<OptText> texts = json_top_level_texts(record.line(), kMembers);
    const OptText& run_id = texts[kRunId];
    if (!run_id || run_id->empty()) continue;
    const auto [at, fresh] = row_of_run.try_emplace(*run_id, rows.size());
    if (fresh) {
      RunRow row;
      row.run_id = *run_id;
      row.runner = texts[kRunner].value_or(std::string());
      row.result = "running";
      rows.push_back(std::move(row));
    }
    RunRow& row = rows[at->second];
    const OptText& phase = texts[kPhase];
    const OptText& ts = texts[kTs];
    const OptText stamp = ts ? OptText(local_stamp_text(zone, *ts)) : std::nullopt;
    if (phase == "start") {
      row.started = stamp;
    } else if (phase == "end") {
      row.ended = stamp;
      row.result = std::move(texts[kResult]).value_or(std::string());
      row.summary = std::move(texts[kSummary]).value_or(std::string());
    }
  }
  std::stable_sort(rows.begin(), rows.end(), recent_run_order);
  if (rows.size() > kRecentRunLimit) rows.resize(kRecentRunLimit);
  panel.recent = std::move(rows);

  if (auto slots = runs::runner_health(vault, now)) {
    for (const runs::RunnerSlot& slot : *slots) {
      panel.expected.push_back(ExpectedRun{slot.runner, local_stamp_text(zone, slot.due),
                                           std::string(runs::slot_status_name(slot.status))});
    }
  } else {
    add_new_warnings(panel.warnings, {slots.error()});  // a day file named above is named once
  }
  for (const RunRow& row : panel.recent) {
    if (row.result != "ok" && row.result != "running") ++panel.warn_count;
  }
  for (const ExpectedRun& slot : panel.expected) {
    if (slot.status == "missing" || slot.status == "crashed") ++panel.warn_count;
  }
  const bool any_ended = std::any_of(panel.recent.begin(), panel.recent.end(),
                                     [](const RunRow& r) { return r.ended; });
  if (!any_ended) panel.empty_text = "No run recorded in the last 24 hours.";
  return panel;
}

void add_new_warnings(std::vector<std::string>& into, const std::vector<std::string>& more) {
  // A damaged journal can hold many bad lines: look texts up in a set, not in the list.
  std::set<std::string_view> seen(into.begin(), into.end());
  std::vector<std::string> fresh;
  for (const std::string& text : more) {
    if (seen.insert(text).second) fresh.push_back(text);
  }
  std::move(fresh.begin(), fresh.end(), std::back_inserter(into));
}

}  // namespace brisol::console
