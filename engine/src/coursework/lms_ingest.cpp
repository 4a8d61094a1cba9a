#include "coursework/lms_ingest.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <system_error>

#include "approvals/amendments.hpp"
#include "courses/ingest_seen.hpp"
#include "courses/source_uid_index.hpp"
#include "courses/task_note.hpp"
#include "courses/text_scalars.hpp"
#include "coursework/task_writer.hpp"
#include "ics/content_lines.hpp"
#include "journal/journal_reader.hpp"
#include "notes/answer_buttons.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/note_create.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/bounded_text.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "text/yaml_emit.hpp"
#include "vault/free_names.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"

namespace brisol::coursework {
namespace {

namespace fs = std::filesystem;
using courses::json_quoted_text;

constexpr std::string_view kInstitutionalUid = "blackboard.data.calendar.calendarentry";

std::string clean_title(std::string_view summary) {
  static const RE2 trailing_bracket(TRAILING_BRACKET_PATTERN);
  std::string title = trim_text(flatten_lines(ics::unescape_ics_text(summary)));
  RE2::Replace(&title, trailing_bracket, "");
  return trim_text(title);
}

std::string due_text_of(const ics::IcsTime& due) {
  return std::visit([](const auto& t) { return format_due_text(t); }, due);
}

std::chrono::year_month_day due_date_of(const ics::IcsTime& due) {
  if (const auto* date = std::get_if<std::chrono::year_month_day>(&due)) return *date;
  return std::get<CivilDateTime>(due).date;
}

// A task note the run has named but not yet written: new notes are written together, once a
// later event needs what they change or the feed ends.
struct PendingTask {
  std::size_t line = 0;  // its report line, written once the note is
  std::string rel;
  std::string text;
  bool past = false;
  std::string uid;
  std::string title;
};

// What one run keeps in memory from its start to its end.
struct IngestRun {
  const fs::path& vault;
  std::span<const courses::CourseMapRow> rows;
  const vault::WriteCtx& ctx;
  journal::Journal& journal;
  bool first_run = false;
  std::chrono::year_month_day today;
  std::string today_text;
  courses::SourceUidIndex index;
  // The ledger as read at the start; when it could not be read, no event becomes a new task.
  courses::IngestSeenRead seen;
  std::vector<std::string> lines;
  std::vector<PendingTask> pending;

  void report(std::string line) { lines.push_back(clean_output_line(line)); }
};

// Writes the pending notes (their records journaled and flushed first), then enters the uids of
// those written in the ingest-seen ledger with one append: a crash in between leaves notes the
// next run finds by their source_uid, never a ledger entry without its note.
void write_pending_tasks(IngestRun& run) {
  if (run.pending.empty()) return;
  std::vector<notes::NoteToCreate> notes;
  notes.reserve(run.pending.size());
  for (PendingTask& task : run.pending) notes.push_back({task.rel, std::move(task.text)});
  const auto created = notes::create_notes(run.vault, notes, run.ctx, run.journal);
  std::vector<courses::IngestSeenEntry> seen;
  for (std::size_t k = 0; k < run.pending.size(); ++k) {
    PendingTask& task = run.pending[k];
    if (!created[k]) {
      run.lines[task.line] =
          clean_output_line(fmt::format("skipped (unwritable): {}", created[k].error().text()));
      run.index.erase(task.uid);
      vault::forget_taken_name(run.vault / platform::path_from_utf8(task.rel));
      continue;
    }
    const std::string name = vault::file_stem_text(platform::path_from_utf8(task.rel));
    run.lines[task.line] =
        clean_output_line(task.past ? fmt::format("archived (imported-past) {}", name)
                                    : fmt::format("created {}", name));
    seen.push_back({std::move(task.uid), std::move(task.title)});
  }
  run.pending.clear();
  (void)courses::append_ingest_seen_entries(run.vault, seen, run.today_text);
}

void create_task(IngestRun& run, const LmsEvent& event, const std::string& due_text,
                 const std::optional<std::string>& course) {
  const bool past = run.first_run && due_date_of(*event.due) < run.today;
  std::error_code ec;
  if (past) ec = platform::make_folders(run.vault / "archive");
  const std::string stem = fmt::format(
      "{}-{}", course ? vault::slugify(*course) : std::string("task"), vault::slugify(event.title));
  const std::string rel = vault::free_note_path(run.vault, past ? "archive" : "tasks", stem);
  const courses::TemplateValue values[] = {
      {"{title}", json_quoted_text(event.title)},
      {"{course}", course ? json_quoted_text(*course) : std::string("null")},
      {"{due}", due_text},
      {"{effort_hours}", "1.0"},
      {"{effort_confidence}", "low"},
      {"{effort_source}", "inferred"},
      {"{importance}", "3"},
      {"{importance_reason}", "\"pending enrichment\""},
      {"{progress}", "0"},
      {"{created_by}", "blackboard"},
      {"{uid}", json_quoted_text(event.uid)},
      {"{body}", event.description},
  };
  // The name is held for the note until it is written, so the next event of the same title
  // is given the next free one.
  vault::hold_taken_name(run.vault / platform::path_from_utf8(rel));
  run.pending.push_back(
      {run.lines.size(), rel,
       courses::task_note_text(
           {.past = past, .enrichment = courses::EnrichmentLine::Last, .needs_enrichment = !past},
           values),
       past, event.uid, event.title});
  run.lines.emplace_back();
  run.index.insert_or_assign(event.uid, run.vault / platform::path_from_utf8(rel));
}

struct Proposal {
  std::string field;
  std::string value;
};

// A rejected amend card in archive/ on the same target already proposed this value.
bool rejected_before(const IngestRun& run, std::string_view target, const Proposal& p) {
  for (const fs::path& path : vault::list_md_paths(run.vault / "archive")) {
    const auto card = vault::load_any_note_shared(path);
    if (!card) continue;
    const YamlValue& fm = card->frontmatter;
    if (get_field_text(fm, "type") != "approval" || get_field_text(fm, "kind") != "amend" ||
        get_field_text(fm, "status") != "rejected" || get_field_text(fm, "target") != target) {
      continue;
    }
    const YamlValue* changes = get_field(fm, "changes");
    const YamlValue* change = changes ? get_field(*changes, p.field) : nullptr;
    if (change == nullptr || !change->is_mapping()) continue;
    const YamlValue* to = get_field(*change, "to");
    const bool same =
        p.field == "due" ? !due_differs(to, p.value) : to != nullptr && field_text(*to) == p.value;
    if (same) return true;
  }
  return false;
}

std::string amend_card_text(const IngestRun& run, const YamlValue& fm, std::string_view name,
                            std::string_view target, const Proposal& p, const YamlValue& old,
                            std::string_view old_text) {
  const auto str = [](std::string_view s) { return YamlOut::str(std::string(s)); };
  const std::string task_title = get_field_text(fm, "title").value_or(std::string(name));
  YamlOutMap from_to;
  from_to.emplace_back(str("from"), yaml_to_yaml_out(old));
  from_to.emplace_back(str("to"), str(p.value));
  YamlOutMap changes;
  changes.emplace_back(str(p.field), YamlOut::map(std::move(from_to)));
  YamlOutMap m;
  m.emplace_back(str("type"), str("approval"));
  m.emplace_back(str("kind"), str("amend"));
  m.emplace_back(str("title"),
                 str(fmt::format("Your course feed changed {} for {}", p.field, task_title)));
  m.emplace_back(str("status"), str("pending"));
  m.emplace_back(str("target"), str(target));
  m.emplace_back(str("proposed_at"), YamlOut::date(run.today));
  m.emplace_back(str("first_proposed_at"), YamlOut::date(run.today));
  m.emplace_back(str("expires"), YamlOut::null());
  m.emplace_back(str("snooze_until"), YamlOut::null());
  m.emplace_back(str("created_by"), str("blackboard"));
  m.emplace_back(str("changes"), YamlOut::map(std::move(changes)));
  return fmt::format(
      "---\n{}---\n\n**Why proposed:** Your course feed now says {}; you set {} by hand, so this "
      "is a proposal\n{}",
      emit_yaml(YamlOut::map(std::move(m)), false, true), p.value, old_text,
      notes::kAnswerButtonsFramed);
}

void propose(IngestRun& run, const YamlValue& fm, std::string_view name, std::string_view target,
             const Proposal& p) {
  const YamlValue* old = get_field(fm, p.field);
  if (old == nullptr || !(old->is_bool() || old->is_number() || old->is_string())) return;
  const std::string old_text = field_text(*old).value_or(std::string());
  if (check_frontmatter_value(old_text) || check_frontmatter_value(p.value)) return;
  if (approvals::find_open_amendment(run.vault, target, p.field)) return;
  if (rejected_before(run, target, p)) return;
  std::error_code ec = platform::make_folders(run.vault / "approvals");
  if (ec) {
    run.report(fmt::format("skipped (unwritable): {}", ec.message()));
    return;
  }
  const std::string rel =
      vault::free_note_path(run.vault, "approvals", fmt::format("amend-{}-{}", name, p.field));
  auto created =
      notes::create_note(run.vault, rel, amend_card_text(run, fm, name, target, p, *old, old_text),
                         run.ctx, run.journal);
  if (!created) {
    run.report(fmt::format("skipped (unwritable): {}", created.error().text()));
    return;
  }
  run.report(fmt::format("proposed {}: {}", name, p.field));
}

void follow_known_task(IngestRun& run, const LmsEvent& event, const std::string& due_text,
                       const fs::path& path) {
  const std::string name = vault::file_stem_text(path);
  const auto note = vault::load_any_note_shared(path);
  if (!note) {
    run.report(fmt::format("skipped (unreadable): {}", name));
    return;
  }
  if (run.seen && !run.seen->contains(event.uid)) {
    (void)courses::append_ingest_seen(run.vault, event.uid, event.title, run.today_text);
    run.seen->insert(event.uid);
  }
  const YamlValue& fm = note->frontmatter;
  if (lies_in_archive(path) || task_status(fm) != "active") return;

  std::optional<std::string> id = get_field_text(fm, "id");
  if (id && !vault::is_note_id(*id)) id.reset();
  std::vector<notes::FieldPair> changes;
  std::vector<Proposal> proposals;
  // The journal is asked only about a field the feed changes: a steady run, where nothing
  // changed, reads no journal.
  const bool title_changed = get_field_text(fm, "title").value_or(std::string()) != event.title;
  const bool due_changed = due_differs(get_field(fm, "due"), due_text);
  const auto held = [&](bool changed,
                        std::string_view field) -> std::expected<bool, journal::JournalGap> {
    return changed ? field_set_by_human(id, run.journal, field) : false;
  };
  const auto title_held = held(title_changed, "title");
  const auto due_held = held(due_changed, "due");
  // Whether the student holds a field cannot be told from a journal not read whole.
  if (!title_held || !due_held) {
    run.report(fmt::format("skipped (journal not read whole): {}", name));
    return;
  }
  if (title_changed) {
    if (*title_held) {
      proposals.push_back({"title", event.title});
    } else {
      changes.push_back({"title", ascii_json_text(event.title)});
    }
  }
  if (due_changed) {
    if (*due_held) {
      proposals.push_back({"due", due_text});
    } else {
      changes.push_back({"due", due_text});
    }
  }
  const std::string target = vault::vault_rel_path(run.vault, path);
  if (!changes.empty()) {
    std::vector<std::string> names;
    for (const notes::FieldPair& c : changes) names.push_back(c.field);
    std::stable_sort(names.begin(), names.end(), std::less<>{});
    if (notes::set_note_fields(run.vault, target, changes, run.ctx, run.journal)) {
      run.report(fmt::format("updated {}: {}", name, fmt::join(names, ", ")));
    } else {
      run.report(fmt::format("skipped (unwritable): {}", name));
    }
  }
  for (const Proposal& p : proposals) propose(run, fm, name, target, p);
}

void ingest_event(IngestRun& run, const LmsEvent& event) {
  std::optional<std::optional<std::string>> course;  // matched once, when first needed
  const auto event_course = [&]() -> const std::optional<std::string>& {
    if (!course) course = match_event_course(event, run.rows);
    return *course;
  };
  if (ascii_lower(event.uid).find(kInstitutionalUid) != std::string::npos && !event_course()) {
    run.report(fmt::format("skipped (institutional calendar entry): {}",
                           bounded_outside_text(event.title)));
    return;
  }
  if (!event.due) {
    run.report(fmt::format("skipped (no date): {}", bounded_outside_text(event.title)));
    return;
  }
  const std::string due_text = due_text_of(*event.due);
  auto found = run.index.find(event.uid);
  if (found != run.index.end() && !run.pending.empty()) {
    // A uid seen again: its task (perhaps one of the pending ones) must be on the disk first.
    write_pending_tasks(run);
    found = run.index.find(event.uid);
  }
  if (found != run.index.end()) {
    follow_known_task(run, event, due_text, found->second);
  } else if (!run.index.unread.empty()) {
    // A note that could not be read may be this event's task: neither deleted nor new.
    run.report(fmt::format("skipped (cannot tell: {}): {}", run.index.unread.front(),
                           bounded_outside_text(event.title)));
  } else if (!run.seen) {
    // Whether the student deleted its task is written in the ledger that could not be read.
    return;
  } else if (run.seen->contains(event.uid)) {
    run.report(fmt::format("skipped (deleted earlier): {}", bounded_outside_text(event.title)));
  } else {
    create_task(run, event, due_text, event_course());
  }
}

// The feed's events, each as its own lines. A "BEGIN:VEVENT" while an event is open drops the
// open one, so an event that never ends cannot hide the rest of the feed; an event still open
// when the feed ends is dropped too. Lines of a component nested in an event (an alarm and the
// like) are not the event's own.
struct FeedBlocks {
  std::vector<std::vector<std::string>> events;
  std::size_t dropped = 0;
};

FeedBlocks split_feed_events(const std::vector<std::string>& lines) {
  FeedBlocks out;
  std::optional<std::vector<std::string>> open;
  std::size_t nested = 0;
  for (const std::string& line : lines) {
    if (line == "BEGIN:VEVENT") {
      if (open) ++out.dropped;
      open.emplace();
      nested = 0;
    } else if (!open) {
      continue;
    } else if (line == "END:VEVENT") {
      out.events.push_back(std::move(*open));
      open.reset();
    } else if (line.starts_with("BEGIN:")) {
      ++nested;
    } else if (nested > 0) {
      if (line.starts_with("END:")) --nested;
    } else {
      open->push_back(line);
    }
  }
  if (open) ++out.dropped;
  return out;
}

}  // namespace

LmsFeed read_lms_events(std::string_view feed_bytes, const date::time_zone* zone) {
  LmsFeed feed;
  FeedBlocks blocks = split_feed_events(ics::unfold_ics_lines(feed_bytes));
  feed.malformed = blocks.dropped;
  for (const auto& lines : blocks.events) {
    const ics::EventProperties props = ics::build_event_properties(lines);
    LmsEvent event;
    const ics::IcsProperty* uid = ics::first_property(props, "UID");
    if (uid != nullptr) event.uid = uid->value;
    if (const ics::IcsProperty* summary = ics::first_property(props, "SUMMARY")) {
      event.title = clean_title(summary->value);
    }
    if (event.uid.empty() || event.title.empty()) {
      ++feed.malformed;
      continue;
    }
    bool readable = true;
    for (const char* name : {"DUE", "DTEND", "DTSTART"}) {
      const ics::IcsProperty* p = ics::first_property(props, name);
      if (p == nullptr) continue;
      event.due = ics::parse_ics_time(p->value, p->params, zone);
      readable = event.due.has_value();
      break;
    }
    if (!readable) {
      ++feed.malformed;
      continue;
    }
    event.description = ics::property_text(props, "DESCRIPTION");
    event.vevent_text = fmt::format("{}", fmt::join(lines, "\n"));
    feed.events.push_back(std::move(event));
  }
  return feed;
}

std::optional<std::string> match_event_course(const LmsEvent& event,
                                              std::span<const courses::CourseMapRow> rows) {
  std::vector<std::string> values;
  for (const std::string_view line : notes::split_lf(event.vevent_text)) {
    auto parsed = ics::parse_content_line(line);
    if (parsed && (parsed->name == "SUMMARY" || parsed->name == "CATEGORIES")) {
      values.push_back(ics::unescape_ics_text(parsed->value));
    }
  }
  return courses::match_course_map(rows, event.uid, fmt::format("{}", fmt::join(values, "\n")));
}

std::expected<bool, journal::JournalGap> field_set_by_human(const std::optional<std::string>& id,
                                                            journal::Journal& journal,
                                                            std::string_view field) {
  if (!id) return false;
  const auto found = journal::find_human_field_set(journal, *id, field);
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

std::string ascii_json_text(std::string_view text) {
  // The canonical JSON literal already escapes quotes, backslashes and control characters; only
  // the characters from U+0080 on are left to write as escapes.
  const std::string literal = json_quoted_text(text);
  std::string out;
  out.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size();) {
    const Utf8Char c = decode_utf8_at(literal, i);
    if (c.code < 0x80) {
      out += literal[i];
    } else if (c.code > 0xffff) {
      out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(c.code));
    } else {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c.code));
    }
    i += c.size;
  }
  return out;
}

std::vector<std::string> run_ingest(std::span<const LmsEvent> events, const fs::path& vault,
                                    std::span<const courses::CourseMapRow> rows,
                                    const vault::WriteCtx& ctx, journal::Journal& journal,
                                    bool first_run) {
  vault::NoteReadScope read_scope;
  // Under the run lock, every name a feed's notes take is made exclusively and looked at again
  // under the writer lock: the names free in one listing of each folder need no look each.
  vault::TrustedFolderListings listings;
  const auto today = today_in_zone(system_time_zone());
  IngestRun run{vault, rows, ctx, journal, first_run, today, format_iso_date(today), {}, {}, {}};
  run.index = courses::build_source_uid_index(vault);
  run.seen = courses::read_ingest_seen(vault);
  if (!run.seen) {
    run.report(fmt::format("ingest: {}; no new task this run", run.seen.error().text()));
  }
  (void)platform::make_folders(vault / "tasks");
  for (const LmsEvent& event : events) ingest_event(run, event);
  write_pending_tasks(run);
  return std::move(run.lines);
}

}  // namespace brisol::coursework
