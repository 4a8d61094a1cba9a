/*
 * Turns journal records into the panel's rows and summary, and separately searches the runs ledger
 * for an end record. build_delta settles on a stamp, loads the journal from it, filters the
 * records through OwnStamps and sorts them; delta_summary then counts the full list before
 * delta_record converts the newest part of it into rows. delta_record takes its sentence from
 * delta_sentence. The two entry points are not connected here: a caller passes the RunEnd found by
 * newest_run_end into build_delta.
 */
#include "console/delta_panel.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "console/own_stamps.hpp"
#include "journal/journal_reader.hpp"
#include "runs/run_records.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/zone_time.hpp"
#include "vault/actors.hpp"

namespace brisol::console {

namespace {

namespace fs = std::filesystem;
using Text = journal::JournalRecord::Text;

std::string text_or_empty(const journal::JournalRecord& r, Text member) {
  return std::string(r.text(member).value_or(std::string_view()));
}

// Keeps a missing member apart from an empty one, which text_or_empty folds into the same "".
OptText text_or_null(const journal::JournalRecord& r, Text member) {
  if (auto t = r.text(member)) return std::string(*t);
  return std::nullopt;
}

// "external" replaces the actor's name altogether. Otherwise missing members leave blanks, so a
// record with neither reads " via ".
std::string actor_phrase(const journal::JournalRecord& r) {
  const std::string via = text_or_empty(r, Text::Via);
  if (via == "external") return "an Obsidian edit";
  return fmt::format("{} via {}", text_or_empty(r, Text::Actor), via);
}

// "system" is the fallback for an actor that is neither human nor prefixed "agent:", so "system:x"
// lands there.
std::string_view actor_class(std::string_view actor) {
  if (vault::is_human_actor(actor)) return "you";
  if (actor.starts_with("agent:")) return "agent";
  return "system";
}

// "{count} {field} {op} by {class}" items joined by " · ", keys in byte order.
std::string delta_summary(const std::vector<const journal::JournalRecord*>& rows) {
  // The key starts with op although the text prints the field first, so "1 create by system" comes
  // before "1 due set by agent".
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> counts;
  for (const journal::JournalRecord* r : rows) {
    ++counts[{text_or_empty(*r, Text::Op), text_or_empty(*r, Text::Field),
              std::string(actor_class(r->text(Text::Actor).value_or("")))}];
  }
  std::string out;
  for (const auto& [key, count] : counts) {
    const auto& [op, field, cls] = key;
    if (!out.empty()) out += " · ";
    out += field.empty() ? fmt::format("{} {} by {}", count, op, cls)
                         : fmt::format("{} {} {} by {}", count, field, op, cls);
  }
  return out;
}

DeltaRecord delta_record(const journal::JournalRecord& r) {
  DeltaRecord out;
  out.ts = std::string(r.ts());
  out.op = text_or_empty(r, Text::Op);
  out.field = text_or_null(r, Text::Field);
  out.path = text_or_empty(r, Text::Path);
  out.id = text_or_null(r, Text::Id);
  out.actor = text_or_empty(r, Text::Actor);
  out.via = text_or_empty(r, Text::Via);
  // "old" and "new" may hold JSON of other types than text, so they are copied from the parsed
  // record. A missing key leaves the row's default value.
  const JsonValue whole = r.json();
  if (whole.is_object()) {
    if (auto it = whole.find("old"); it != whole.end()) out.old_value = *it;
    if (auto it = whole.find("new"); it != whole.end()) out.new_value = *it;
  }
  out.run_id = text_or_null(r, Text::RunId);
  out.text = delta_sentence(r);
  return out;
}

}  // namespace

std::optional<RunEnd> newest_run_end(const fs::path& vault, std::vector<std::string>* unread) {
  journal::Journal ledger = runs::runs_ledger_reader(vault);
  const std::vector<fs::path> files = journal::list_journal_day_files(ledger.folder);
  // The panels show what was read, and name what was not.
  const auto name_unread = [&] {
    if (unread == nullptr) return;
    for (const journal::JournalGap& gap : ledger.unread) {
      unread->push_back(journal::journal_gap_text(gap));
    }
  };
  // Walking backwards finds the newest day first, which relies on the listing being in ascending
  // day order.
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    // Later files hold no end record, so reading from this day on adds only what is known.
    const std::string from = file->stem().string();
    const journal::JournalRead read = journal::load_journal_records(ledger, from);
    const journal::JournalRecords& records = *read.records;
    std::optional<RunEnd> best;
    // Only the phase and the runner are read of a record, not the steps an end record holds.
    static constexpr std::array<std::string_view, 2> kMembers = {"phase", "runner"};
    for (const journal::JournalRecord& record : records) {
      // Skipping equal stamps keeps the first record of a tie, and skips the JSON scan for records
      // that cannot win.
      if (best && record.ts() <= best->ts) continue;
      // The texts come back in the order of kMembers: phase at 0, runner at 1.
      std::vector<std::optional<std::string>> texts = json_top_level_texts(record.line(), kMembers);
      if (texts[0] != "end") continue;
      best = RunEnd{std::string(record.ts()), std::move(texts[1]).value_or("")};
    }
    if (best) {
      name_unread();
      return best;
    }
  }
  name_unread();
  return std::nullopt;
}

// Byte order matches time order as long as both stamps are written in one format and one zone.
bool ts_after(std::string_view ts, std::string_view since) { return ts > since; }

std::string delta_sentence(const journal::JournalRecord& r) {
  const std::string op = text_or_empty(r, Text::Op);
  const std::string path = text_or_empty(r, Text::Path);
  const auto field = r.text(Text::Field);
  // A set or supersede record without a field fails these tests and falls through to the plain
  // "{path}: {op}" form at the end.
  if (r.op_is(journal::JournalOp::Set) && field) {
    return fmt::format("{}: {} {} → {} ({})", path, *field, canonical_json(r.member("old")),
                       canonical_json(r.member("new")), actor_phrase(r));
  }
  if (r.op_is(journal::JournalOp::Supersede) && field) {
    // The winning new value is printed first here, the reverse of the set sentence.
    return fmt::format("{}: {} — {} won over {} ({})", path, *field,
                       canonical_json(r.member("new")), canonical_json(r.member("old")),
                       actor_phrase(r));
  }
  if (r.op_is(journal::JournalOp::SetBody))
    return fmt::format("{}: body edited ({})", path, actor_phrase(r));
  return fmt::format("{}: {} ({})", path, op, actor_phrase(r));
}

Delta build_delta(journal::Journal& journal, const std::optional<std::string>& seen_at,
                  const std::optional<RunEnd>& last_run) {
  Delta delta;
  // Presence decides, not content: a given seen_at wins over last_run even when it is the older
  // stamp.
  if (seen_at) {
    delta.since = *seen_at;
    delta.since_kind = "seen";
  } else if (last_run) {
    delta.since = last_run->ts;
    delta.since_kind = "run";
  } else {
    // With no stamp nothing is loaded, and the delta goes back with its default fields.
    return delta;
  }
  // The panel shows what was read; a day file that could not be is among the journal's warnings.
  const journal::JournalSnapshot records =
      journal::load_journal_records(journal, *delta.since).records;
  // A change this desktop made before the stamp may be stamped after it, just after another
  // desktop's records that ran ahead of its clock: it is not news since.
  const OwnStamps since(*records, *delta.since);
  // These pointers reach into the snapshot held by `records`, which has to stay alive until the
  // rows are converted.
  std::vector<const journal::JournalRecord*> rows;
  for (const journal::JournalRecord& record : *records) {
    if (since.after(record)) rows.push_back(&record);
  }
  // The cut below keeps the tail of the list, so it must be sorted first. Stability leaves records
  // with equal stamps in load order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const journal::JournalRecord* a, const journal::JournalRecord* b) {
                     return a->ts() < b->ts();
                   });
  delta.summary = delta_summary(rows);
  // With 250 rows and a limit of 200, first is 50 and rows 50 to 249 are kept. The comparison also
  // stops the unsigned subtraction from wrapping on shorter lists.
  const std::size_t first = rows.size() > kDeltaRowLimit ? rows.size() - kDeltaRowLimit : 0;
  delta.truncated = first > 0;
  for (std::size_t i = first; i < rows.size(); ++i) delta.records.push_back(delta_record(*rows[i]));
  return delta;
}

std::string local_stamp_text(const date::time_zone* zone, std::string_view ts) {
  const auto instant = parse_rfc3339_instant(ts);
  if (!instant || zone == nullptr) return std::string(ts);
  // A failure while converting or formatting falls back to the stored text, as an unparsable stamp
  // or a null zone does above.
  try {
    const auto local = local_time_in(zone, *instant);
    // Flooring drops the seconds without rounding up, so 22:30:59 shows as 22:30.
    return date::format("%Y-%m-%d %H:%M", date::floor<std::chrono::minutes>(local));
  } catch (const std::exception&) {
    return std::string(ts);
  }
}

}  // namespace brisol::console
