/*
 * Turns fetched coursework items into created, archived or updated task notes. Each item's uid is
 * looked up among the vault's notes and then in the ledger of uids seen before: with a note, the
 * fields that differ are updated; with a ledger entry alone, the item is skipped as deleted; with
 * neither, a note is made. Which sources are new is settled before the first write, because the
 * notes written later would make a new source look known. A failed create or ledger access ends
 * the run, while an unreadable or unwritable note costs one report line.
 */
#include "coursework/task_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "courses/ingest_seen.hpp"
#include "courses/source_uid_index.hpp"
#include "courses/task_note.hpp"
#include "courses/text_scalars.hpp"
#include "journal/journal.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "planning/number_forms.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/civil.hpp"
#include "text/text_forms.hpp"
#include "vault/config.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"

namespace brisol::coursework {
namespace {

namespace fs = std::filesystem;
using courses::json_quoted_text;

// A source: the item's created_by and its course, an empty course counting as none.
using SourcePair = std::pair<std::string, std::optional<std::string>>;

// Makes an empty text and an absent one the same value, so that an item with course "" pairs with
// a note whose course is null.
std::optional<std::string> nonempty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The course is part of the pair: a course added later to a site already in use is a new source of
// its own, and its past items are archived.
SourcePair source_of(const CourseworkItem& item) {
  return {item.created_by, nonempty(item.course)};
}

// Titles, courses, reasons and uids are quoted, so quotes or colons in them cannot break the YAML.
// effort_confidence, effort_source and created_by go in bare and must already be plain words. With
// no course a bare null is written, which YAML reads as no value rather than as text.
std::string note_text(bool past, const CourseworkItem& item, std::string_view title,
                      std::string_view due_text) {
  const std::optional<std::string> course = nonempty(item.course);
  const courses::TemplateValue values[] = {
      {"{title}", json_quoted_text(title)},
      {"{course}", course ? json_quoted_text(*course) : std::string("null")},
      {"{due}", std::string(due_text)},
      {"{effort_hours}", planning::capacity_number_text(item.effort_hours)},
      {"{effort_confidence}", item.effort_confidence},
      {"{effort_source}", item.effort_source},
      {"{importance}", fmt::format("{}", item.importance)},
      {"{importance_reason}", json_quoted_text(item.importance_reason)},
      {"{progress}", fmt::format("{}", item.progress)},
      {"{created_by}", item.created_by},
      {"{uid}", json_quoted_text(item.uid)},
      {"{body}", item.body},
  };
  // A past note gets a needs_enrichment: false line ahead of created_by; a current one gets no
  // such line.
  return courses::task_note_text({.past = past,
                                  .enrichment = past ? courses::EnrichmentLine::BeforeCreatedBy
                                                     : courses::EnrichmentLine::None,
                                  .needs_enrichment = !past},
                                 values);
}

// The pairs of every note directly in tasks/ and archive/ that has a created_by.
std::set<SourcePair> sources_in_vault(const fs::path& vault) {
  // The archive counts as well, so a source whose notes have all been filed away is still known.
  // Notes that cannot be read add nothing.
  std::set<SourcePair> pairs;
  for (const char* folder : {"tasks", "archive"}) {
    for (const fs::path& path : vault::list_md_paths(vault / folder)) {
      const auto note = vault::load_any_note_shared(path);
      if (!note) continue;
      auto created_by = get_field_text(note->frontmatter, "created_by");
      if (!created_by) continue;
      pairs.emplace(std::move(*created_by), nonempty(get_field_text(note->frontmatter, "course")));
    }
  }
  return pairs;
}

// Lists the fields in which the note lags behind the item. A missing title counts as empty text,
// and the due values are compared as date-times, so 2025-03-01 and 2025-03-01T23:59 count as
// equal.
std::vector<notes::FieldPair> item_changes(const YamlValue& fm, const CourseworkItem& item,
                                           std::string_view title, std::string_view due_text) {
  std::vector<notes::FieldPair> changes;
  const YamlValue* note_title = get_field(fm, "title");
  if ((note_title ? py_str_yaml(*note_title) : std::string()) != title) {
    changes.push_back({"title", json_quoted_text(title)});
  }
  if (due_differs(get_field(fm, "due"), due_text)) {
    changes.push_back({"due", std::string(due_text)});
  }
  // Effort is replaced only when the note and the item both call it vendor; an estimate in the
  // note stays, whatever the site reports.
  if (py_str_yaml_opt(get_field(fm, "effort_source")) == "vendor" &&
      item.effort_source == "vendor") {
    const auto effort = value_as_float(get_field(fm, "effort_hours"));
    // A vendor effort that does not read as a number counts as different and is replaced.
    if (!effort || *effort != item.effort_hours) {
      changes.push_back({"effort_hours", planning::capacity_number_text(item.effort_hours)});
    }
  }
  return changes;
}

// The order matters for the report alone: title, due and effort_hours come out as "due,
// effort_hours, title", while the changes keep their own order.
std::string sorted_names(const std::vector<notes::FieldPair>& changes) {
  std::vector<std::string> names;
  for (const notes::FieldPair& c : changes) names.push_back(c.field);
  std::stable_sort(names.begin(), names.end(), std::less<>{});
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

// The text is wrapped as a YAML value so that both sides pass through the same parser. A due such
// as "soon" does not parse, so it counts as different and the item's due replaces it.
bool due_differs(const YamlValue* note_due, std::string_view due_text) {
  const YamlValue due = YamlValue::string(std::string(due_text));
  const auto a = parse_note_datetime(note_due);
  const auto b = parse_note_datetime(&due);
  return !a || !b || *a != *b;
}

std::string task_status(const YamlValue& frontmatter) {
  return get_field_text(frontmatter, "status").value_or(std::string("active"));
}

bool lies_in_archive(const fs::path& path) { return path.parent_path().filename() == "archive"; }

std::string format_due_text(std::chrono::year_month_day date) { return format_iso_date(date); }

std::string format_due_text(const CivilDateTime& date_time) {
  return format_iso_date(date_time.date) + "T" + clock_text(date_time.time);
}

std::expected<std::vector<std::string>, std::string> write_coursework_tasks(
    std::span<const CourseworkItem> items, const fs::path& vault, bool dry_run,
    const vault::WriteCtx& ctx) {
  vault::NoteReadScope read_scope;
  journal::Journal journal = journal::journal_open(vault);
  std::vector<std::string> lines;
  const auto report = [&](std::string line) { lines.push_back(clean_output_line(line)); };

  // The index and the ledger are read before a folder or note is made, so a ledger that cannot be
  // read stops the run ahead of those writes.
  courses::SourceUidIndex index = courses::build_source_uid_index(vault);
  // Without the ledger a deleted item's task would be made again: the writer stops, as it does
  // when the ledger cannot be written.
  courses::IngestSeenRead read_seen = courses::read_ingest_seen(vault);
  if (!read_seen) return std::unexpected(read_seen.error().text());
  courses::IngestSeenLedger seen = std::move(*read_seen);

  // One item with a note or a ledger entry makes its whole source known. This takes two passes: if
  // the first item of a source is new and the second is known, a single pass would already have
  // put the source among the candidates.
  std::set<SourcePair> known;
  std::set<SourcePair> candidates;
  for (const CourseworkItem& item : items) {
    if (index.contains(item.uid) || seen.contains(item.uid)) known.insert(source_of(item));
  }
  for (const CourseworkItem& item : items) {
    if (!known.contains(source_of(item))) candidates.insert(source_of(item));
  }
  std::set<SourcePair> first_time;
  // The scan loads each note in both folders, so it runs only when the uids left a source
  // undecided.
  if (!candidates.empty()) {
    const std::set<SourcePair> in_vault = sources_in_vault(vault);
    for (const SourcePair& pair : candidates) {
      if (!in_vault.contains(pair)) first_time.insert(pair);
    }
  }

  std::error_code ec = platform::make_folders(vault / "tasks");
  if (ec) return std::unexpected(ec.message());

  // Two calendars are in use: the ledger takes the computer's zone, the past check the vault's.
  // vault_today stays empty when no source is new, and the test for past below checks that before
  // using it.
  const std::string ledger_date = format_iso_date(today_in_zone(system_time_zone()));
  std::optional<std::chrono::year_month_day> vault_today;
  if (!first_time.empty()) vault_today = today_in_zone(vault::vault_time_zone(vault));

  std::size_t archived = 0;
  for (const CourseworkItem& item : items) {
    const vault::WriteCtx item_ctx =
        vault::write_ctx_as_actor(ctx, "agent:coursework." + item.created_by);
    const std::string due_text = format_due_text(item.due);
    // The flattened title serves the note, the ledger, the report and the comparison alike.
    // Comparing the raw title with the flattened one in the note would find a change on every run.
    const std::string title = flatten_lines(item.title);

    const auto found = index.find(item.uid);
    if (found == index.end()) {
      if (!index.unread.empty()) {
        // A note that could not be read may be this item's task: neither deleted nor new.
        report(fmt::format("skipped (cannot tell: {}): {}", index.unread.front(), title));
        continue;
      }
      if (seen.contains(item.uid)) {
        report(fmt::format("skipped (deleted earlier): {}", title));
        continue;
      }
      // Only dates are compared: on 21 March an item due on the 20th is past, while one due
      // earlier on the 21st is not. Items of a known source go to tasks/ however old they are.
      const bool past =
          vault_today && first_time.contains(source_of(item)) && item.due.date < *vault_today;
      const char* folder = past ? "archive" : "tasks";
      const std::string rel = vault::free_note_path(vault, folder, item.slug);
      const std::string name = vault::file_stem_text(platform::path_from_utf8(rel));
      // Counted ahead of the dry-run exit, so a dry run ends with the summary line too.
      if (past) ++archived;
      if (dry_run) {
        report(past ? fmt::format("would archive (imported-past) {} (due {})", name, due_text)
                    : fmt::format("would create {} (due {})", name, due_text));
        continue;
      }
      if (past) ec = platform::make_folders(vault / "archive");
      const std::string text = note_text(past, item, title, due_text);
      auto created = notes::create_note(vault, rel, text, item_ctx, journal);
      if (!created) return std::unexpected(created.error().text());
      report(past ? fmt::format("archived (imported-past) {}", name)
                  : fmt::format("created {}", name));
      // A repeat of this uid later in the same batch now finds the note and is treated as an
      // update instead of making a second one.
      index.insert_or_assign(item.uid, vault / platform::path_from_utf8(rel));
      // The note comes first, then the ledger entry. If the entry fails, the run stops, and the
      // next run finds the note by its uid and adds the entry then.
      if (auto added = courses::append_ingest_seen(vault, item.uid, title, ledger_date); !added) {
        return std::unexpected(added.error());
      }
      continue;
    }

    const fs::path& path = found->second;
    const std::string name = vault::file_stem_text(path);
    const auto note = vault::load_any_note_shared(path);
    if (!note) {
      report(fmt::format("skipped (unreadable): {}", name));
      continue;
    }
    // Done ahead of the status check below, so finished and archived tasks are recorded too.
    // Without the entry, a task deleted by hand would come back as new on a later run.
    if (!dry_run && !seen.contains(item.uid)) {
      if (auto added = courses::append_ingest_seen(vault, item.uid, title, ledger_date); !added) {
        return std::unexpected(added.error());
      }
      seen.insert(item.uid);
    }
    // A task that is filed or no longer active keeps its fields, even when the site has moved or
    // renamed the assignment.
    if (lies_in_archive(path) || task_status(note->frontmatter) != "active") continue;

    const std::vector<notes::FieldPair> changes =
        item_changes(note->frontmatter, item, title, due_text);
    if (changes.empty()) continue;
    const std::string names = sorted_names(changes);
    if (dry_run) {
      report(fmt::format("would update {}: {}", name, names));
      continue;
    }
    // Unlike a failed create, a failed update is reported and the remaining items still get their
    // turn.
    auto set = notes::set_note_fields(vault, vault::vault_rel_path(vault, path), changes, item_ctx,
                                      journal);
    report(set ? fmt::format("updated {}: {}", name, names)
               : fmt::format("skipped (unwritable): {}", name));
  }

  if (archived > 0) {
    report(fmt::format(
        "coursework: {} item(s) already past were archived from a source seen for the first time",
        archived));
  }
  return lines;
}

}  // namespace brisol::coursework
