/*
 * Reads the event ledger into one entry per uid and appends new lines to it. Reading goes from the
 * file's bytes through line splitting to `parse_event_ledger`, which sorts each line into marker
 * or verdict and folds verdicts with `combine`; because earlier lines weigh more than later ones,
 * the order of lines matters. Writing checks the fields, formats one line and hands it to
 * `append_event_ledger_line`, which adds the header to a new file. The checks on the writing side
 * mirror the patterns on the reading side, so the two must change together.
 */
#include "campus/event_ledger.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <system_error>

#include "platform/durable_append.hpp"
#include "platform/file_system.hpp"
#include "text/enum_texts.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::campus {

namespace fs = std::filesystem;

namespace {

// The writers put this between fields, while the patterns below spell out the same bytes
// themselves. A change here alone would write lines the reader no longer understands.
constexpr std::string_view kSeparator = " \xC2\xB7 ";  // " · "
constexpr std::string_view kAgentPrefix = "agent:";

// One table serves both directions, so a verdict that is written as a word reads back as the same
// verdict.
constexpr EnumTexts<EventVerdict, 4> kVerdictWords = {{{EventVerdict::Obligation, "obligation"},
                                                       {EventVerdict::Opportunity, "opportunity"},
                                                       {EventVerdict::Drop, "drop"},
                                                       {EventVerdict::Unsure, "unsure"}}};

// The actor's prefix is all that separates an agent from a person. An empty actor is not an agent
// either, so callers that mean "a person" have to test for empty as well.
bool is_agent(std::string_view actor) { return actor.starts_with(kAgentPrefix); }

// Fixed width and whole seconds, such as 2026-03-10T09:00:00, which is the shape the `start` and
// `end` patterns require.
std::string date_time_text(const CivilDateTime& t) {
  return fmt::format("{}T{:02}:{:02}:{:02}", format_iso_date(t.date), t.hour(), t.minute(),
                     t.second());
}

// A line quoted in a warning: 91 characters or more are cut to 90 and "…".
std::string cut_line(std::string_view line) {
  std::size_t chars = 0;
  std::size_t cut = line.size();
  for (std::size_t i = 0; i < line.size(); ++chars) {
    // Counts characters but remembers a byte offset, so the cut never falls inside a multi-byte
    // character. In a line of 91 characters this is the offset of the last one; a line of 90 never
    // gets here and is returned whole.
    if (chars == 90) cut = i;
    i += decode_utf8_at(line, i).size;
  }
  if (chars < 91) return std::string(line);
  return std::string(line.substr(0, cut)) + "\xE2\x80\xA6";
}

// The uid, title and marker patterns are tied to the start of the line; the others find their
// field anywhere after a "·". The uid class has neither a space nor "·", so a uid always ends at
// the first separator.
struct LinePatterns {
  RE2 proposed{"^- ([A-Za-z0-9_.:@+-]+) \xC2\xB7 proposed "};
  RE2 declined{"^- ([A-Za-z0-9_.:@+-]+) \xC2\xB7 declined "};
  RE2 uid{"^- ([A-Za-z0-9_.:@+-]+) \xC2\xB7 "};
  // Takes any lowercase word, not just the four known ones, so that the parser can name an unknown
  // verdict in its warning.
  RE2 verdict{"\xC2\xB7 verdict:([a-z]+)"};
  // The title is the second field and cannot contain "·", which is why `clean_ledger_title`
  // replaces that character before a title is written.
  RE2 title{"^- [A-Za-z0-9_.:@+-]+ \xC2\xB7 ([^\xC2\xB7]*?) \xC2\xB7 "};
  // The outer group covers the whole field with its leading "·" so that `read_fields` can cut it
  // out; the inner group is the text up to the next double quote.
  RE2 why{"(\xC2\xB7 why:\"([^\"]*)\")"};
  RE2 strength{"\xC2\xB7 strength:([a-z]+)"};
  // Serves as a mark only: the date has to be there, but its value is not read.
  RE2 answered{"\xC2\xB7 answered \\p{Nd}{4}-\\p{Nd}{2}-\\p{Nd}{2}"};
  RE2 by{"\xC2\xB7 by:([A-Za-z0-9_.:@-]+)"};
  RE2 jid{"\xC2\xB7 jid:([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"};
  // A card id of any other shape leaves `from` empty, and the line then does not count as a
  // booking.
  RE2 from{"\xC2\xB7 from:(appr_[0-9a-f]{10})"};
  RE2 start{"\xC2\xB7 start:([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})"};
  RE2 end{"\xC2\xB7 end:([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})"};
};

const LinePatterns& patterns() {
  // The patterns are compiled once, at the first call, and shared by later ones; the language
  // makes this initialisation safe across threads.
  static const LinePatterns p;
  return p;
}

// Returns the first match's first group. Without a match the text stays empty, so a missing field
// and an empty one look the same to callers.
std::string search(const RE2& re, std::string_view text) {
  std::string out;
  RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &out);
  return out;
}

// The fields of one verdict line.
struct VerdictLine {
  EventVerdict verdict{};
  std::string title, why, strength, by, jid, from;
  bool answered_mark = false;
  std::optional<CivilDateTime> start, end;

  // Both the dated mark and an actor are needed; a line with just one of them is treated like a
  // judged verdict.
  bool answered() const { return answered_mark && !by.empty(); }
  // A booking is an agent's answer of obligation or opportunity that names its card and has both
  // times. If one part is missing, `combine` handles the line as a plain verdict.
  bool booking() const {
    return answered() && is_agent(by) &&
           (verdict == EventVerdict::Obligation || verdict == EventVerdict::Opportunity) &&
           !from.empty() && start && end;
  }
};

// Never fails: fields that are missing stay empty or unset, and the verdict word has already been
// checked by the caller.
VerdictLine read_fields(std::string_view line, EventVerdict verdict) {
  const LinePatterns& p = patterns();
  VerdictLine v;
  v.verdict = verdict;
  v.title = search(p.title, line);
  v.strength = search(p.strength, line);
  // Fields after the why are read with the why removed, so its text is never taken for one.
  std::string rest(line);
  re2::StringPiece whole;
  std::string why;
  if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), p.why, &whole, &why)) {
    v.why = why;
    // `whole` points into the bytes of `line`, so the pointer difference is the field's offset. It
    // holds for `rest` too, which is still an exact copy at this point.
    rest.erase(static_cast<std::size_t>(whole.data() - line.data()), whole.size());
  }
  v.answered_mark = RE2::PartialMatch(rest, p.answered);
  v.by = search(p.by, rest);
  v.jid = search(p.jid, rest);
  v.from = search(p.from, rest);
  // The pattern checks just the places of the digits. A time that cannot be read stays unset,
  // which keeps the line from being a booking.
  v.start = read_date_time_seconds(search(p.start, rest));
  v.end = read_date_time_seconds(search(p.end, rest));
  return v;
}

// Builds a fresh entry from the line and carries over the uid and the two markers. The markers
// must survive because a proposed or declined line may come before the verdict line of the same
// uid.
EventLedgerEntry entry_from_line(const EventLedgerEntry& e, const VerdictLine& v, std::string by) {
  EventLedgerEntry n;
  n.uid = e.uid;
  n.verdict = v.verdict;
  n.strength = v.strength;
  n.why = v.why;
  n.jid = v.jid;
  n.title = v.title;
  n.by = std::move(by);
  n.proposed = e.proposed;
  n.declined = e.declined;
  return n;
}

// Call this only for a line whose `booking()` is true, since both times are used without a further
// check.
void apply_booking(EventLedgerEntry& e, const VerdictLine& v) {
  LedgerBooking booking{v.from, *v.start, *v.end};
  if (!e.by.empty() && !is_agent(e.by)) return;  // a person answered: that stands
  if (e.booking) {
    // A later line for the same card moves the times, so the last one counts. A line for another
    // card is ignored, and the first card keeps the booking.
    if (e.booking->from == booking.from) {
      e.booking->start = booking.start;
      e.booking->end = booking.end;
    }
    return;
  }
  if (!e.verdict) {
    e = entry_from_line(e, v, v.by);
    e.booking = std::move(booking);
  } else if (*e.verdict == EventVerdict::Unsure) {
    // An unsure verdict takes the booking's verdict and actor, while its title, why and jid stay
    // those of the line that first set it.
    e.verdict = v.verdict;
    e.by = v.by;
    e.booking = std::move(booking);
  } else {
    // A verdict that is already settled keeps its word and its actor and just gains the booking.
    e.booking = std::move(booking);
  }
}

// The first verdict of a uid stands, except that a person's obligation or drop replaces an
// agent's or an unsure verdict, and a carry booking attaches to (and upgrades an unsure) verdict.
void combine(EventLedgerEntry& e, const VerdictLine& v) {
  // Must be tested first: a booking is also an agent's answer, so the next branch would take it
  // and drop its card and times.
  if (v.booking()) {
    apply_booking(e, v);
    return;
  }
  if (!v.answered() || is_agent(v.by)) {
    // These lines can fill an empty verdict but never change one. After a judged "opportunity", a
    // later judged "drop" for the same uid has no effect.
    if (!e.verdict) e = entry_from_line(e, v, "");
    return;
  }
  if (!e.verdict) {
    // As a uid's first verdict, a person's answer is taken whatever its word, even though
    // `append_answered_verdict` writes only obligation and drop.
    e = entry_from_line(e, v, v.by);
    return;
  }
  const bool replaceable = is_agent(e.by) || *e.verdict == EventVerdict::Unsure;
  if (replaceable && (v.verdict == EventVerdict::Obligation || v.verdict == EventVerdict::Drop)) {
    e.verdict = v.verdict;
    e.by = v.by;
    // An answer without a jid leaves the earlier one in place.
    if (!v.jid.empty()) e.jid = v.jid;
    // The booking belonged to the verdict that has just been replaced.
    e.booking.reset();
  }
}

// Creates the entry on first mention and sets its uid, so the map key and the entry's uid agree.
// References into a `std::map` stay valid while other entries are added.
EventLedgerEntry& entry_for(EventLedger& ledger, const std::string& uid) {
  auto [it, inserted] = ledger.try_emplace(uid);
  if (inserted) it->second.uid = uid;
  return it->second;
}

void warn(std::vector<std::string>* warnings, std::string text) {
  if (warnings != nullptr) warnings->push_back(std::move(text));
}

// Works on decoded characters because some breaks, such as U+2028, take several bytes. Bytes that
// do not decode are stepped over and do not count as a break.
bool contains_line_break(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, i);
    if (ch.valid && is_line_break(ch.code)) return true;
    i += ch.size;
  }
  return false;
}

// Uids come from feeds, hand-editable cards and the roster: only the reader's uid class, and
// never a text that would turn a proposed or declined line into a verdict line.
bool valid_uid(std::string_view uid) {
  // The same class as in `LinePatterns`. It allows letters and colons, so "x:verdict:drop" would
  // pass it; a marker line with that uid would contain "verdict:" and no longer be read as a
  // marker, hence the extra test.
  static const RE2 re("[A-Za-z0-9_.:@+-]+");
  return RE2::FullMatch(re2::StringPiece(uid.data(), uid.size()), re) &&
         uid.find("verdict:") == std::string_view::npos;
}

// The class of the `by` pattern, which unlike the uid class has no "+". The limit of 64 characters
// is applied on writing, not on reading.
bool valid_actor(std::string_view actor) {
  static const RE2 re("[A-Za-z0-9_.:@-]{1,64}");
  return RE2::FullMatch(re2::StringPiece(actor.data(), actor.size()), re);
}

// Lowercase hex only, as in the reader's pattern: a jid in capitals would be written but not found
// again.
bool valid_jid(std::string_view jid) {
  static const RE2 re("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return RE2::FullMatch(re2::StringPiece(jid.data(), jid.size()), re);
}

EventLedgerError bad_field(std::string_view name) {
  return {EventLedgerError::Kind::BadField, std::string(name)};
}

// Turns the plain error text of the append into an error of kind Io, so the public appenders
// report one error type.
std::expected<void, EventLedgerError> append_as_io(const fs::path& vault, std::string_view line) {
  if (auto done = append_event_ledger_line(vault, line); !done) {
    return std::unexpected(EventLedgerError{EventLedgerError::Kind::Io, done.error()});
  }
  return {};
}

// Shared by the proposed and declined lines. The word has to be followed by a space, as here
// before the date, because the patterns of both markers require it.
std::expected<void, EventLedgerError> append_marker(const fs::path& vault, std::string_view uid,
                                                    std::string_view word,
                                                    std::chrono::year_month_day date) {
  if (!valid_uid(uid)) return std::unexpected(bad_field("uid"));
  return append_as_io(vault,
                      fmt::format("- {}{}{} {}", uid, kSeparator, word, format_iso_date(date)));
}

}  // namespace

std::string_view event_verdict_word(EventVerdict verdict) {
  return text_of(kVerdictWords, verdict, "unsure");
}

std::optional<EventVerdict> parse_event_verdict(std::string_view word) {
  return parse_with(kVerdictWords, word);
}

std::string format_event_ledger_error(const EventLedgerError& error) {
  switch (error.kind) {
    case EventLedgerError::Kind::UnknownVerdict:
      return fmt::format("unknown verdict: '{}'", error.detail);
    case EventLedgerError::Kind::BadWhy:
      return error.detail;
    case EventLedgerError::Kind::BadField:
      return fmt::format("invalid {}", error.detail);
    case EventLedgerError::Kind::Io:
      return fmt::format("io: {}", error.detail);
  }
  // Reached only if `kind` holds a value outside its enumerators.
  return error.detail;
}

fs::path event_ledger_path(const fs::path& vault) { return vault / "state" / "events-seen.md"; }

std::string EventLedgerUnreadable::text() const {
  return fmt::format("ledger unreadable: {}", error.message());
}

// Keeps a ledger that is missing, which is a normal first run with no entries, apart from one that
// the system could not read, which is an error.
EventLedgerRead load_event_ledger(const fs::path& vault, std::vector<std::string>* warnings) {
  const fs::path path = event_ledger_path(vault);
  const platform::Presence presence = vault::path_presence(path);
  if (presence.is_absent()) return EventLedger{};
  if (presence.cannot_tell()) return std::unexpected(EventLedgerUnreadable{presence.error()});
  auto bytes = vault::read_file_bytes(path);
  if (!bytes) {
    // The file may vanish between the presence check and the read; that counts as missing as well.
    if (bytes.error() == std::errc::no_such_file_or_directory) return EventLedger{};
    return std::unexpected(EventLedgerUnreadable{bytes.error()});
  }
  if (!is_valid_utf8(*bytes)) {
    warn(warnings, "ledger unreadable: stream did not contain valid UTF-8");
    return EventLedger{};
  }
  const std::vector<std::string> lines = split_lines_universal(vault::normalize_newlines(*bytes));
  return parse_event_ledger(lines, warnings);
}

// Takes the lines in file order, since the result of `combine` depends on what came before. A line
// that cannot be used is skipped and never stops the rest.
EventLedger parse_event_ledger(std::span<const std::string> lines,
                               std::vector<std::string>* warnings) {
  const LinePatterns& p = patterns();
  EventLedger ledger;
  std::string uid, word;
  for (const std::string& line : lines) {
    // Keeps a verdict line from being taken for a marker because of its title: "- x · proposed
    // budget talk · verdict:drop" also matches the proposed pattern, but it is a verdict.
    const bool mentions_verdict = line.find("verdict:") != std::string::npos;
    if (!mentions_verdict && RE2::PartialMatch(line, p.proposed, &uid)) {
      entry_for(ledger, uid).proposed = true;
      continue;
    }
    if (!mentions_verdict && RE2::PartialMatch(line, p.declined, &uid)) {
      entry_for(ledger, uid).declined = true;
      continue;
    }
    if (!RE2::PartialMatch(line, p.uid, &uid) || !RE2::PartialMatch(line, p.verdict, &word)) {
      // The header, blank lines and notes are passed over silently. A warning is given just for
      // list lines that mention a verdict but lack a readable uid or verdict word.
      if (line.starts_with("- ") && mentions_verdict) {
        warn(warnings, fmt::format("unreadable verdict line: {}", cut_line(line)));
      }
      continue;
    }
    const std::optional<EventVerdict> verdict = parse_event_verdict(word);
    if (!verdict) {
      warn(warnings, fmt::format("unknown verdict '{}': {}", word, cut_line(line)));
      continue;
    }
    // The entry is created here, after the word has been checked, so an unknown verdict leaves no
    // empty entry behind.
    combine(entry_for(ledger, uid), read_fields(line, *verdict));
  }
  return ledger;
}

std::vector<std::string> split_lines_universal(std::string_view text) {
  return py_splitlines(text);
}

// Makes a title fit in one field of one line: "Robotics · Demo" becomes "Robotics - Demo". Bytes
// that do not decode are copied as they are.
std::string clean_ledger_title(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (std::size_t i = 0; i < title.size();) {
    const Utf8Char ch = decode_utf8_at(title, i);
    if (ch.valid && ch.code == 0xB7) {
      out += '-';
    } else if (ch.valid && is_line_break(ch.code)) {
      out += ' ';
    } else {
      out.append(title.substr(i, ch.size));
    }
    i += ch.size;
  }
  // Trimming comes after the replacement, so a title made of nothing but line breaks has turned
  // into spaces by now and ends up as "(untitled)".
  std::string trimmed = trim_text(out);
  if (trimmed.empty()) return "(untitled)";
  return trimmed;
}

std::expected<void, std::string> append_event_ledger_line(const fs::path& vault,
                                                          std::string_view line) {
  // Repeated here for every line, since this function is public and `format_carry_verdict_line`
  // does not check its fields.
  if (contains_line_break(line)) return std::unexpected("ledger line holds a line break");
  const fs::path path = event_ledger_path(vault);
  std::error_code ec = platform::make_folders(path.parent_path());
  if (ec) return std::unexpected(ec.message());
  std::string bytes;
  const platform::Presence presence = vault::path_presence(path);
  // Without knowing whether the file exists, the header could be left out of a new file or added a
  // second time to an old one, so nothing is written.
  if (presence.cannot_tell()) return std::unexpected(presence.error().message());
  if (presence.is_absent()) {
    // Header and first line go out in a single append call. The header does not start with "- ",
    // so the parser passes over it.
    bytes += kEventLedgerHeader;
    bytes += "\r\n";
  }
  bytes += line;
  bytes += "\r\n";
  // The line goes to the end of the file with its own line end, so the next append starts on a new
  // line.
  return platform::durable_append_line(path, bytes);
}

std::expected<void, EventLedgerError> append_proposed_line(const fs::path& vault,
                                                           std::string_view uid,
                                                           std::chrono::year_month_day date) {
  return append_marker(vault, uid, "proposed", date);
}

std::expected<void, EventLedgerError> append_declined_line(const fs::path& vault,
                                                           std::string_view uid,
                                                           std::chrono::year_month_day date) {
  return append_marker(vault, uid, "declined", date);
}

// The checks run in the order verdict, actor, jid, uid; the first that fails decides the error,
// and nothing is written.
std::expected<void, EventLedgerError> append_answered_verdict(
    const fs::path& vault, std::string_view uid, std::string_view title,
    std::chrono::year_month_day date, std::string_view verdict, std::string_view actor,
    std::optional<std::string_view> jid) {
  const auto v = parse_event_verdict(verdict);
  if (!v || (*v != EventVerdict::Obligation && *v != EventVerdict::Drop)) {
    return std::unexpected(
        EventLedgerError{EventLedgerError::Kind::UnknownVerdict, std::string(verdict)});
  }
  if (!valid_actor(actor)) return std::unexpected(bad_field("by"));
  if (jid && !valid_jid(*jid)) return std::unexpected(bad_field("jid"));
  if (!valid_uid(uid)) return std::unexpected(bad_field("uid"));
  // A full line reads "- localist:1 · Demo · verdict:drop · by:student · answered 2026-03-04". The
  // reader needs both `by` and the answered date to see it as an answer.
  std::string line = fmt::format("- {}{}{}{}verdict:{}{}by:{}", uid, kSeparator,
                                 clean_ledger_title(title), kSeparator, verdict, kSeparator, actor);
  if (jid) line += fmt::format("{}jid:{}", kSeparator, *jid);
  line += fmt::format("{}answered {}", kSeparator, format_iso_date(date));
  return append_as_io(vault, line);
}

// Accepts all four verdicts. The line gets neither an actor nor an answered mark, so `combine`
// treats it as a judgment and a person's answer stays distinguishable from it.
std::expected<void, EventLedgerError> append_judged_verdict(
    const fs::path& vault, std::string_view uid, std::string_view title,
    std::chrono::year_month_day date, std::string_view verdict, std::string_view why,
    std::optional<std::string_view> jid) {
  if (!parse_event_verdict(verdict)) {
    return std::unexpected(
        EventLedgerError{EventLedgerError::Kind::UnknownVerdict, std::string(verdict)});
  }
  auto bad_why = [](std::string_view message) {
    return std::unexpected(EventLedgerError{EventLedgerError::Kind::BadWhy, std::string(message)});
  };
  if (!why.empty()) {
    // The reader ends the why at the next double quote, so one inside the text would cut it short
    // and leave the remainder among the other fields.
    if (why.find('"') != std::string_view::npos) {
      return bad_why("why may not contain a double quote");
    }
    if (contains_line_break(why)) return bad_why("why may not contain a newline");
    // Refuses "·" only with a space on both sides, the form that separates fields; the character
    // on its own is allowed.
    if (why.find(kSeparator) != std::string_view::npos) {
      return bad_why("why may not contain the field separator");
    }
  }
  if (jid && !valid_jid(*jid)) return std::unexpected(bad_field("jid"));
  if (!valid_uid(uid)) return std::unexpected(bad_field("uid"));
  std::string line = fmt::format("- {}{}{}{}verdict:{}", uid, kSeparator, clean_ledger_title(title),
                                 kSeparator, verdict);
  // An empty why is left out altogether, and the reader returns an empty text for it either way.
  if (!why.empty()) line += fmt::format("{}why:\"{}\"", kSeparator, why);
  if (jid) line += fmt::format("{}jid:{}", kSeparator, *jid);
  // The first-seen date is for people looking at the file; no pattern reads it back.
  line += fmt::format("{}first seen {}", kSeparator, format_iso_date(date));
  return append_as_io(vault, line);
}

// Only builds the text; writing it is up to the caller. To be read as a booking the verdict must
// be obligation or opportunity and the card id must fit the `from` pattern, for example "- a ·
// Demo · verdict:obligation · by:agent:brisol.carry · from:appr_0123456789 ·
// start:2026-03-10T09:00:00 · end:2026-03-10T10:30:00 · answered 2026-03-04".
std::string format_carry_verdict_line(std::string_view uid, std::string_view title,
                                      std::chrono::year_month_day date, EventVerdict verdict,
                                      std::string_view card_id, const CivilDateTime& start,
                                      const CivilDateTime& end) {
  const std::string_view s = kSeparator;
  return fmt::format("- {}{}{}{}verdict:{}{}by:{}{}from:{}{}start:{}{}end:{}{}answered {}", uid, s,
                     clean_ledger_title(title), s, event_verdict_word(verdict), s, kCarryActor, s,
                     card_id, s, date_time_text(start), s, date_time_text(end), s,
                     format_iso_date(date));
}

}  // namespace brisol::campus
