/*
 * Turns a proposed commitment mapping into a note and files it in commitments/. Data runs one way:
 * the mapping is cleaned and checked, rendered line by line into frontmatter, joined with a body
 * sentence, and written last, so a bad draft fails before anything reaches the vault. For cards,
 * the same rendering is run again with the id and date of a journaled create, which lets a
 * repeated run recognise a note it has already made. The remaining helpers render changed fields
 * and the short texts that cards show.
 */
#include "commitments/commitment_writers.hpp"

#include <fmt/format.h>

#include "approvals/card_creates.hpp"
#include "calendar/series_helpers.hpp"
#include "notes/note_ops.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"

namespace brisol::commitments {

namespace fs = std::filesystem;

namespace {

// Has three results: a missing or blank key succeeds with an empty optional, a readable date
// succeeds with the date, and other text is an error, such as "until soon is not a date". Callers
// must test the expected before looking at the optional.
std::expected<std::optional<Date>, std::string> date_field(const YamlValue& mapping,
                                                           std::string_view key) {
  const std::optional<std::string> text = clean_text_field(get_field(mapping, key));
  if (!text) return std::nullopt;
  if (auto date = parse_iso_date(*text)) return *date;
  return std::unexpected(fmt::format("{} {} is not a date", key, *text));
}

// One frontmatter line as the writer writes a one-key mapping; a line break inside refuses it.
std::expected<std::string, std::string> scalar_line(std::string_view key, YamlOut value) {
  YamlOutMap entry;
  entry.emplace_back(YamlOut::str(std::string(key)), std::move(value));
  std::string line = render_frontmatter(YamlOut::map(std::move(entry)));
  // The rendered line must hold one line break, at its end. "kind: lab\n" has it at index 9 and is
  // 10 long, so it passes. Text without a break is refused as well, because npos + 1 wraps to 0.
  if (line.find('\n') + 1 != line.size()) {
    return std::unexpected(fmt::format("{}: would span more than one frontmatter line", key));
  }
  return line;
}

// Writes the meetings as a one-line list, for example meets: [{days: [tue, thu], end: '14:15',
// start: '13:00'}]. The key is a parameter because a planning day stores the same shape under
// window.
std::string meets_line(std::string_view key, const std::vector<calendar::MeetsEntry>& meets) {
  return fmt::format("{}: {}\n", key,
                     yaml_literal_text(json_to_yaml_value(calendar::render_meets_json(meets))));
}

// The kind is tested before the source, so an event keeps its own sentence whatever uid it came
// with. A uid with neither prefix, such as google:lab, gets the last sentence.
std::string body_sentence(const CommitmentFields& fields, std::string_view source) {
  if (fields.kind == "planning-day") {
    return "The part of each day Brisol plans in: from when you are up to when you stop.\n";
  }
  if (fields.kind == "event") {
    if (fields.ends) {
      return fmt::format("You accepted this from your campus events. Ends at {}.\n", *fields.ends);
    }
    return "You accepted this from your campus events.\n";
  }
  if (source.starts_with("gcal-series:"))
    return "Found as a weekly series on your Google Calendar.\n";
  if (source.starts_with("card:")) return "You told Brisol when this class meets.\n";
  return "Found as a weekly series on your calendar.\n";
}

// The order of the add calls is the order of the lines in the note. journaled_commitment_text
// rebuilds the text of earlier creates through this function, so moving or respelling a line
// changes what it yields for notes that already exist.
std::expected<std::string, std::string> render_commitment(const CommitmentFields& fields,
                                                          std::string_view source, const Date& date,
                                                          const std::optional<std::string>& id) {
  const bool planning_day = fields.kind == "planning-day";
  std::string out;
  std::optional<std::string> fault;
  // Keeps the first fault and turns later calls into no-ops, so the calls below need no checks of
  // their own.
  auto add = [&](std::string_view key, YamlOut value) {
    if (fault) return;
    auto line = scalar_line(key, std::move(value));
    if (line) {
      out += *line;
    } else {
      fault = line.error();
    }
  };
  // A given id is reused to rebuild a known note; without one a new id is made, so two such calls
  // give different texts.
  add("id", YamlOut::str(id ? *id : vault::new_note_id("cmt")));
  add("type", YamlOut::str("commitment"));
  add("kind", YamlOut::str(fields.kind));
  // A planning day stores just its window: title and level are fixed by the parser, and its source
  // is not recorded.
  if (planning_day) {
    add("status", YamlOut::str("confirmed"));
    // meets_line does not go through add, so the fault has to be tested here.
    if (!fault) out += meets_line("window", fields.meets);
  } else {
    add("level", YamlOut::str(std::string(commitment_level_word(fields.level))));
    add("title", YamlOut::str(fields.title));
    if (fields.course) add("course", YamlOut::str(*fields.course));
    if (!fault) out += meets_line("meets", fields.meets);
    if (fields.where) add("where", YamlOut::str(*fields.where));
    if (fields.from) add("from", YamlOut::date(*fields.from));
    if (fields.until) add("until", YamlOut::date(*fields.until));
    // An empty source leaves the key out instead of writing an empty uid.
    if (!source.empty()) add("source_uid", YamlOut::str(std::string(source)));
    add("status", YamlOut::str("confirmed"));
  }
  add("confirmed_at", YamlOut::date(date));
  // The lines gathered before the fault are dropped; a caller gets whole frontmatter or the
  // message.
  if (fault) return std::unexpected(*fault);
  return out;
}

}  // namespace

// Treats a missing key, a value with no text form and blank text alike, as nullopt. Line breaks
// are flattened before trimming, so the result fits on one frontmatter line and a value of nothing
// but breaks and blanks counts as absent.
std::optional<std::string> clean_text_field(const YamlValue* value) {
  if (!value) return std::nullopt;
  const std::optional<std::string> text = field_text(*value);
  if (!text) return std::nullopt;
  std::string cleaned = trim_text(flatten_lines(*text));
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

// Returns the first fault it meets, in the order kind, title, meets, from, until. A draft of
// {kind: lab} therefore reports the missing title, not the missing meetings.
std::expected<CommitmentFields, std::string> parse_commitment_draft(const YamlValue& mapping) {
  CommitmentFields fields;
  const std::optional<std::string> kind = clean_text_field(get_field(mapping, "kind"));
  // An empty optional never equals the literal, so a missing kind passes on to the check further
  // down. A planning day returns early and ignores a title or level in the mapping.
  if (kind == "planning-day") {
    fields.kind = *kind;
    fields.title = "Your day";
    fields.level = CommitmentLevel::Optional;
    auto window = calendar::parse_meets_field(mapping, "window");
    if (!window) return std::unexpected(window.error());
    fields.meets = std::move(*window);
    return fields;
  }
  if (!kind) return std::unexpected(std::string("commitment has no kind"));
  const std::optional<std::string> title = clean_text_field(get_field(mapping, "title"));
  if (!title) return std::unexpected(std::string("commitment has no title"));
  fields.kind = *kind;
  const std::optional<std::string> level = clean_text_field(get_field(mapping, "level"));
  // The level is the draft's own word if it parses, else the usual level of the kind, else Soft.
  // An unknown level word is thus not an error, unlike an unreadable date.
  fields.level = parse_commitment_level(level.value_or(""))
                     .or_else([&] { return parse_commitment_kind(*kind); })
                     .value_or(CommitmentLevel::Soft);
  // Overlong titles are shortened rather than refused, as is the place below, which gets 80
  // characters.
  fields.title = calendar::cut_to_chars(*title, 200);
  fields.course = clean_text_field(get_field(mapping, "course"));
  auto meets = calendar::parse_meets_field(mapping, "meets");
  if (!meets) return std::unexpected(meets.error());
  fields.meets = std::move(*meets);
  if (auto where = clean_text_field(get_field(mapping, "where"))) {
    fields.where = calendar::cut_to_chars(*where, 80);
  }
  auto from = date_field(mapping, "from");
  if (!from) return std::unexpected(from.error());
  fields.from = *from;
  auto until = date_field(mapping, "until");
  if (!until) return std::unexpected(until.error());
  fields.until = *until;
  // Read for events alone. It goes into the body sentence as text and has no frontmatter key, so
  // it need not be a date.
  if (fields.kind == "event") fields.ends = clean_text_field(get_field(mapping, "ends"));
  return fields;
}

// Builds the note without writing it. Draft and rendering faults both come back as a refused write
// error with the same prefix, so callers handle one error type.
std::expected<CommitmentNote, vault::WriteError> commitment_note(
    const YamlValue& mapping, std::string_view source, const Date& date,
    const std::optional<std::string>& id) {
  auto fields = parse_commitment_draft(mapping);
  if (!fields) {
    return std::unexpected(
        vault::WriteError::refused(fmt::format("commitment not created: {}", fields.error())));
  }
  // Cleaned before use because the source picks the body sentence by its prefix and fills a
  // frontmatter line: a leading blank would defeat the prefix test.
  const std::string source_text = trim_text(flatten_lines(source));
  auto frontmatter = render_commitment(*fields, source_text, date, id);
  if (!frontmatter) {
    return std::unexpected(
        vault::WriteError::refused(fmt::format("commitment not created: {}", frontmatter.error())));
  }
  // The fixed planning-day stem keeps its file name independent of the title; other notes use the
  // title's slug, so "Chem Lab" gives chem-lab.
  return CommitmentNote{
      .stem = fields->kind == "planning-day" ? std::string("planning-day")
                                             : vault::slugify(fields->title),
      .text = fmt::format("---\n{}---\n\n{}", *frontmatter, body_sentence(*fields, source_text)),
  };
}

// Gives the text the journaled create would have written for this mapping, or nullopt if the
// record has no id or the draft doesn't render. Id and confirmation date are taken from the record
// since they differ from run to run: a note created on March 3 and checked on March 4 would not
// match if the run date were used.
std::optional<std::string> journaled_commitment_text(const YamlValue& mapping,
                                                     std::string_view source,
                                                     const journal::JournalRecord& create,
                                                     const Date& run_date) {
  Date confirmed = run_date;
  // A record without a readable confirmed_at falls back to the run date.
  if (auto text = json_get_string(create.member("new"), "confirmed_at")) {
    confirmed = parse_ymd_date(*text).value_or(run_date);
  }
  const auto id = create.text(journal::JournalRecord::Text::Id);
  if (!id) return std::nullopt;
  auto note = commitment_note(mapping, source, confirmed, std::string(*id));
  if (!note) return std::nullopt;
  return std::move(note->text);
}

// The draft is rendered before a path is chosen, so a refused one writes nothing. A second
// commitment with the same title gets another free name instead of replacing the first.
std::expected<std::string, vault::WriteError> create_commitment(
    const fs::path& vault, const YamlValue& mapping, std::string_view source, const Date& date,
    const vault::WriteCtx& ctx, journal::Journal& journal) {
  auto note = commitment_note(mapping, source, date, std::nullopt);
  if (!note) return std::unexpected(note.error());
  const std::string path = vault::free_note_path(vault, "commitments", note->stem);
  return notes::create_note(vault, path, note->text, ctx, journal);
}

// Leaves the decision to create_once and hands it two callbacks: one rebuilds the text of an
// earlier create found through the journaled test, the other makes the note. Both must use the
// same mapping and source, or an earlier note would not be recognised.
std::expected<void, vault::WriteError> create_card_commitment(
    const fs::path& vault, std::string_view card_id, const YamlValue& mapping,
    std::string_view source, const notes::RecordTest& journaled, const Date& run_date,
    const vault::WriteCtx& ctx, journal::Journal& journal) {
  return approvals::create_once(
      vault, journal, card_id, "approved", "commitments", journaled,
      [&](const journal::JournalRecord& create) {
        return journaled_commitment_text(mapping, source, create, run_date);
      },
      [&]() -> std::expected<void, vault::WriteError> {
        // The returned string is dropped, as create_once needs only success or the error.
        auto created = create_commitment_as_agent(vault, mapping, source, run_date, ctx, journal);
        if (!created) return std::unexpected(created.error());
        return {};
      });
}

std::expected<void, vault::WriteError> book_event_commitment(
    const fs::path& vault, std::string_view card_id, const YamlValue& mapping, std::string_view uid,
    const Date& run_date, const vault::WriteCtx& ctx, journal::Journal& journal) {
  // Matches creates by actor and source uid. This relies on create_commitment_as_agent writing
  // under kCommitmentsActor; with another actor there, an event already booked would no longer be
  // found.
  const auto booked = [&](const journal::JournalRecord& r) {
    return r.text_is(journal::JournalRecord::Text::Actor, kCommitmentsActor) &&
           approvals::created_with(r, "source_uid", uid);
  };
  return create_card_commitment(vault, card_id, mapping, uid, booked, run_date, ctx, journal);
}

// Renders entries in the order given and stops at the first that needs more than one line,
// returning no partial text. Scalars share scalar_line with new notes; lists and maps are written
// in flow form.
std::expected<std::string, std::string> render_checked_frontmatter(
    const std::vector<std::pair<std::string, YamlOut>>& entries) {
  std::string out;
  for (const auto& [key, value] : entries) {
    const bool collection =
        value.kind() == YamlOut::Kind::Seq || value.kind() == YamlOut::Kind::Map;
    if (!collection) {
      auto line = scalar_line(key, value);
      if (!line) return std::unexpected(line.error());
      out += *line;
      continue;
    }
    const std::string flow = trim_text(emit_yaml(value, true, true));
    // The outer line break was trimmed off, so one found here lies inside the value.
    if (flow.find('\n') != std::string::npos) {
      return std::unexpected(fmt::format("{}: would span more than one frontmatter line", key));
    }
    out += fmt::format("{}: {}\n", key, flow);
  }
  return out;
}

// Gives the short form of a field's value for display, with "(not set)" for one that has nothing
// to show, so both sides of a change can be described even when one is absent.
std::string describe_commitment_field(std::string_view field, const YamlValue* value) {
  constexpr std::string_view kNotSet = "(not set)";
  if (field == "meets") {
    return calendar::summarize_optional_meets(calendar::parse_meets_lenient(value))
        .value_or(std::string(kNotSet));
  }
  // 2025-05-01 shows as "May 1". An until that is no date falls through and is shown as plain
  // text.
  if (field == "until") {
    if (const auto date = parse_date_field(value)) return format_month_day(*date);
  }
  const std::optional<std::string> text = field_text_opt(value);
  std::string shown = text ? collapse_and_truncate(*text, 80) : std::string{};
  return shown.empty() ? std::string(kNotSet) : shown;
}

std::string cut_card_title(std::string_view text) {
  // Trimmed again after the cut, which may land just behind a word and leave a blank at the end.
  std::string cut(trim_end_view(collapse_and_truncate(text, 40)));
  return cut.empty() ? std::string("(untitled)") : cut;
}

// Leaves out the year and doesn't pad the day, so March 4 of any year gives "Mar 4".
std::string format_month_day(const Date& date) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const unsigned month = static_cast<unsigned>(date.month());
  // A chrono month can hold a value outside 1 to 12; the range test keeps such a date from
  // indexing past the table.
  const std::string_view name = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
  return fmt::format("{} {}", name, static_cast<unsigned>(date.day()));
}

// Absent text becomes an explicit null, while an empty string that is present stays a string.
YamlValue text_or_null_value(const std::optional<std::string>& text) {
  return text ? YamlValue::string(*text) : YamlValue::null();
}

// Swaps the actor before writing, so the note is journaled under kCommitmentsActor whichever run
// calls it. Both the booked-event lookup and the settlement tests depend on that actor.
std::expected<std::string, vault::WriteError> create_commitment_as_agent(
    const fs::path& vault, const YamlValue& mapping, std::string_view source, const Date& date,
    const vault::WriteCtx& ctx, journal::Journal& journal) {
  return create_commitment(vault, mapping, source, date,
                           vault::write_ctx_as_actor(ctx, std::string(kCommitmentsActor)), journal);
}

}  // namespace brisol::commitments
