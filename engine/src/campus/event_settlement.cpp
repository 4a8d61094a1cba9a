/*
 * Settles the cards of kinds events-digest, event-check and event-accept once they are approved or
 * refused. add_event_kind_rules hooks the handlers into the approval rules; these write verdict or
 * declined lines to the event ledger, create approved calendar-event cards, or book commitments
 * and a registration task, and then execute an approved card. Notes, journal and ledger are shared
 * state on disk, so a handler first collects the source uids already present and passes over those
 * events. When a note that could hold such a uid cannot be read, the card waits for a later run
 * instead of risking a duplicate.
 */
#include "campus/event_settlement.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <set>

#include "approvals/card_creates.hpp"
#include "campus/carry_pass.hpp"
#include "campus/event_card_readers.hpp"
#include "campus/event_cards.hpp"
#include "campus/event_ledger.hpp"
#include "commitments/commitment_writers.hpp"
#include "journal/journal_reader.hpp"
#include "notes/note_ops.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"
#include "vault/config.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::campus {

namespace fs = std::filesystem;
using approvals::CardInput;

namespace {

// The text form of a truthy value; empty otherwise.
std::string truthy_text(const YamlValue* value) {
  // A missing field and a falsy value come out as the same empty text, so callers need a single
  // empty() check for both.
  if (!value || !py_truthy(*value)) return {};
  return py_str_yaml(*value);
}

// "None" when missing or null, else the text with a timestamp reduced to minutes, trimmed; a text
// that is not exactly a minute date-time is quoted so the card stays one line per key.
std::string event_time_literal(const YamlValue* value) {
  if (!value || value->is_null()) return "None";
  const std::string text = trim_text(normalize_timestamp_text(*value));
  static const RE2 kMinutes(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2})");
  // A text like 2026-03-10T09:00 goes into the card bare, while one with a date alone, or with
  // anything after the minutes, is quoted. The bare "None" is the same spelling a missing time
  // gets.
  if (text == "None" || RE2::FullMatch(text, kMinutes)) return text;
  return quote_yaml_line(text);
}

// The uid ends up between backticks in the card body, where a backtick of its own would close the
// code span early: a`b is shown as ab. The exact uid stays in the frontmatter, so this form must
// not be used for matching.
std::string one_line_uid(std::string_view uid) {
  std::string out;
  for (char c : clean_output_line(uid)) {
    if (c != '`') out += c;
  }
  return out;
}

// Builds the note with status approved from the start, since the tick in the digest was the
// consent. Values from the feed are quoted before they enter the frontmatter; a missing location
// becomes a quoted empty text. The source_uid written here is what carded_source_uids later finds.
std::string calendar_event_card(std::string_view uid, const std::string& summary,
                                const YamlValue& entry) {
  const std::string location = truthy_text(get_field(entry, "location"));
  return fmt::format(
      "---\ntype: approval\nkind: calendar-event\ntitle: {0}\nstatus: approved\n"
      "source_uid: {1}\ncreated_by: events\nevent:\n  summary: {0}\n  start: {2}\n  end: {3}\n"
      "  location: {4}\n---\n\nApproved from the events digest. Source uid `{5}`.\n",
      quote_yaml_line(summary), quote_yaml_line(uid), event_time_literal(get_field(entry, "start")),
      event_time_literal(get_field(entry, "end")), quote_yaml_line(location), one_line_uid(uid));
}

// Carries a ledger error over into the error type the approval rules return, keeping its readable
// text.
vault::WriteError ledger_failure(const EventLedgerError& error) {
  return vault::WriteError::failed(format_event_ledger_error(error));
}

// Builds the whole task note for signing up to an event. The frontmatter goes through the YAML
// emitter, so a title with colons or quotes cannot break it, and the body depends on whether a
// registration deadline is known.
std::string register_task_text(const EventFields& event, std::string_view own_uid) {
  std::string title = collapse_and_truncate(event.title, 200);
  if (title.empty()) title = "(untitled)";
  YamlOutMap map;
  auto put = [&](std::string_view key, YamlOut value) {
    map.emplace_back(YamlOut::str(std::string(key)), std::move(value));
  };
  put("title", YamlOut::str("Register: " + title));
  // A deadline is a day without a time, so the task is due at the end of it: a deadline of
  // 2026-03-10 gives 2026-03-10T23:59. Without a deadline the due date stays null and the body
  // names the event's start as the latest moment.
  put("due", event.registration_deadline
                 ? YamlOut::str(format_iso_date(*event.registration_deadline) + "T23:59")
                 : YamlOut::null());
  put("effort_hours", YamlOut::floating(0.25));
  put("importance", YamlOut::integer(3));
  put("domain", YamlOut::str("school"));
  put("status", YamlOut::str("active"));
  put("created_by", YamlOut::str("events"));
  // The prefix keeps the task apart from the event's own commitment, which carries the bare uid.
  // book_accepted_event looks for exactly this form, so both places must change together.
  put("source_uid", YamlOut::str(fmt::format("register:{}", own_uid)));
  std::string body;
  if (event.registration_deadline) {
    body = fmt::format("Register for this event by {}.",
                       format_event_date(*event.registration_deadline));
  } else {
    std::string when = format_event_date(event.start.date);
    // A start at midnight is taken as a date without a time, and the text then names the day
    // alone.
    if (event.start.time != std::chrono::nanoseconds{0}) {
      when += " " + format_time_12h(event.start.hour(), event.start.minute(), true);
    }
    body = fmt::format(
        "Registration closes by {} at the latest; check the event page for the real deadline.",
        when);
  }
  // The link is put on one line and cut at 500 before the test, so a url of mere blanks adds
  // nothing.
  if (std::string url = collapse_and_truncate(event.url, 500); !url.empty()) {
    body += "\n\n" + url;
  }
  return fmt::format("---\n{}---\n\n{}\n", emit_yaml(YamlOut::map(std::move(map)), false, true),
                     body);
}

// Runs the digest settlement for a card and turns its outcome into a report. Approval ends in
// executing the card; a refusal returns after the declined lines and leaves the card's own status
// to the caller.
std::expected<void, vault::WriteError> settle_digest_rule(const CardInput& card, bool approve) {
  auto outcome = settle_events_digest(card.vault, card.name, card.frontmatter, card.body,
                                      card.today, approve, card.ctx, card.journal);
  if (!outcome) return std::unexpected(outcome.error());
  // A note could not be read, and settle_events_digest stopped before writing anything. The card
  // must not be executed here, or its ticked events would never get their cards.
  if (outcome->unread) {
    approvals::leave_for_later_run(card, *outcome->unread);
    return {};
  }
  for (std::string& warning : outcome->warnings) card.report.warnings.push_back(std::move(warning));
  if (!approve) return {};
  // The count in the label includes events that already had a card, so a repeated run reports the
  // same number as a whole one.
  return approvals::execute_card(card, fmt::format("{} ({} events)", card.stem, outcome->carded));
}

// The shared second half of approving a check or an accept card: book the instances, report what
// went wrong with single entries, then execute the card. An error or an unread note returns early
// and leaves the card unexecuted.
std::expected<void, vault::WriteError> book_and_execute(const CardInput& card,
                                                        commitments::CommitmentLevel level,
                                                        bool stay_without_payload) {
  auto booked =
      book_accepted_event(card.vault, card.frontmatter, level, card.today, card.ctx, card.journal);
  if (!booked) return std::unexpected(booked.error());
  if (booked->unread) {
    approvals::leave_for_later_run(card, *booked->unread);
    return {};
  }
  // An unset warnings list means that the card had no instances at all, whereas an empty one means
  // that the booking ran without complaint. The two must not be merged: an accept card without a
  // payload stays open with a warning, while a check card is still executed, since its verdicts
  // are already in the ledger.
  if (!booked->warnings) {
    if (stay_without_payload) {
      card.report.warnings.push_back(fmt::format("missing event payload: {}", card.name));
      return {};
    }
  } else {
    for (const std::string& warning : *booked->warnings) approvals::add_card_warning(card, warning);
  }
  return approvals::execute_card(card);
}

// The source uids that `uid_of` gives for the notes of `folders` (empty: none); or the first note
// that could not be read at all, named with the reason, since the uid it may carry is unknown.
template <typename UidOf>
std::expected<std::set<std::string>, std::string> source_uids_in(
    const fs::path& vault, std::initializer_list<const char*> folders, UidOf uid_of) {
  // The first unreadable note ends the whole scan, since a partial set would look complete to the
  // caller.
  std::set<std::string> uids;
  for (const char* folder : folders) {
    for (const fs::path& path : vault::list_note_paths(vault / folder)) {
      auto text = vault::read_note(path);
      if (!text) {
        // A failed read counts as unreadable just when note_read_failure gives a reason for it;
        // without one the note is passed over, as is a note that read but does not parse.
        if (auto reason = vault::note_read_failure(path, text.error())) {
          return std::unexpected(approvals::unread_file_text(
              fmt::format("{}/{}", folder, vault::file_name_text(path)), *reason));
        }
        continue;
      }
      auto note = vault::parse_note(*text);
      if (!note) continue;
      std::string uid = uid_of(note->frontmatter);
      // Notes without a source uid are common and must not put an empty text into the set.
      if (!uid.empty()) uids.insert(std::move(uid));
    }
  }
  return uids;
}

// The source uids of the notes in approvals/ and archive/, as vault::card_source_uids reads them;
// or the first note that could not be read at all, named with the reason.
std::expected<std::set<std::string>, std::string> carded_source_uids(const fs::path& vault) {
  // The archive is included because a card that was already handled still stands for its event.
  return source_uids_in(vault, {"approvals", "archive"}, [](const YamlValue& frontmatter) {
    return field_py_text(frontmatter, "source_uid");
  });
}

// The source uids of the notes in commitments/, tasks/ and archive/ that are not cards, as
// vault::collect_source_uids reads them; or the first note that could not be read at all.
std::expected<std::set<std::string>, std::string> booked_source_uids(const fs::path& vault) {
  return source_uids_in(vault, {"commitments", "tasks", "archive"},
                        [](const YamlValue& frontmatter) {
                          // An archived card carries the source_uid of its event too. Counting it
                          // here would make an event look booked when it had merely been asked
                          // about, and its commitment would never be written.
                          if (field_text_trimmed(frontmatter, "type") == "approval")
                            return std::string();
                          return field_text_trimmed(frontmatter, "source_uid");
                        });
}

// The answer goes into the ledger before any commitment is written; if that fails, the card is
// neither booked nor executed. Approval of a check means obligation, hence the hard level.
std::expected<void, vault::WriteError> approve_event_check(const CardInput& card) {
  if (auto done = append_event_check_verdicts(card.vault, card.frontmatter, "obligation",
                                              card.today, card.journal);
      !done) {
    return done;
  }
  return book_and_execute(card, commitments::CommitmentLevel::Hard, false);
}

// Refusing a check is itself an answer: its events get a drop verdict, not a declined mark as
// refused accept cards do.
std::expected<void, vault::WriteError> reject_event_check(const CardInput& card) {
  return append_event_check_verdicts(card.vault, card.frontmatter, "drop", card.today,
                                     card.journal);
}

// The verdict on the card picks how firm the booking is: obligation gives a hard commitment,
// opportunity a soft one. Unlike a check, this writes no verdict line.
std::expected<void, vault::WriteError> approve_event_accept(const CardInput& card) {
  const std::string verdict = field_text_trimmed(card.frontmatter, "verdict");
  commitments::CommitmentLevel level;
  if (verdict == "obligation") {
    level = commitments::CommitmentLevel::Hard;
  } else if (verdict == "opportunity") {
    level = commitments::CommitmentLevel::Soft;
  } else {
    // With another or a missing verdict the level would be a guess, so the card gets a warning and
    // stays unexecuted.
    approvals::add_card_warning(card, "no verdict the settlement reads");
    return {};
  }
  return book_and_execute(card, level, true);
}

// Marks the card's events as declined in the ledger. A failure stops the loop, and the lines
// written before it stay there.
std::expected<void, vault::WriteError> reject_event_accept(const CardInput& card) {
  for (const std::string& uid : read_card_event_uids(card.frontmatter)) {
    if (auto done = append_declined_line(card.vault, uid, card.today); !done) {
      return std::unexpected(ledger_failure(done.error()));
    }
  }
  return {};
}

}  // namespace

// Goes through the events of a digest once. On approval a ticked event gets an approved
// calendar-event card and an unticked one a declined line; on refusal or expiry the ticks are
// ignored and the events are declined. The outcome holds the counts and warnings, or the unread
// note that stopped it before the first write.
std::expected<DigestOutcome, vault::WriteError> settle_events_digest(
    const fs::path& vault, std::string_view name, const YamlValue& frontmatter,
    std::string_view body, const Date& run_date, bool approve, const vault::WriteCtx& ctx,
    journal::Journal& journal) {
  DigestOutcome out;
  const YamlValue* events = get_field(frontmatter, "events");
  // A digest without events is not an error: the warning is returned, and an approved card is
  // still executed with a count of 0.
  if (!events || !events->is_sequence() || events->as_sequence().empty()) {
    out.warnings.push_back(fmt::format("events-digest with no payload: {}", name));
    return out;
  }
  // The pattern must match the whole line and hand back the uid as its first group, so a uid
  // merely mentioned in prose ticks nothing.
  static const RE2 kChecked{std::string(CHECKED_LINE_PATTERN)};
  std::set<std::string> ticked;
  for (const std::string& line : py_splitlines(body)) {
    std::string uid;
    if (RE2::FullMatch(line, kChecked, &uid)) ticked.insert(std::move(uid));
  }
  std::set<std::string> carded_uids;
  // The scan of approvals and archive runs just when a card may be created, so an unreadable note
  // cannot hold up a refusal or a digest without ticks.
  if (approve && !ticked.empty()) {
    // A ticked event whose card did not read would be carded twice.
    auto carded = carded_source_uids(vault);
    if (!carded) {
      out.unread = std::move(carded.error());
      return out;
    }
    carded_uids = std::move(*carded);
  }
  for (const YamlValue& entry : events->as_sequence()) {
    if (!entry.is_mapping()) continue;
    const std::string uid = truthy_text(get_field(entry, "uid"));
    if (uid.empty()) {
      // Without a uid there is nothing to match a tick or to write into the ledger, so the entry
      // can be neither carded nor declined.
      out.warnings.push_back(fmt::format("{}: payload entry missing uid", name));
      continue;
    }
    if (approve && ticked.contains(uid)) {
      // Already carded, by an earlier run or by an earlier entry with the same uid. It still
      // counts, because the wish behind the tick is met.
      if (carded_uids.contains(uid)) {
        ++out.carded;
        continue;
      }
      const std::string summary = truthy_text(get_field(entry, "summary"));
      // A ticked event without a summary gets a warning and no card, but no declined line either:
      // the person did want it.
      if (summary.empty()) {
        out.warnings.push_back(fmt::format("{}: bad payload entry for {}", name, uid));
        continue;
      }
      const std::string text = calendar_event_card(uid, summary, entry);
      // Creation goes through the journal as well as the folder scan. The callbacks say which
      // journal record counts as this event's card (same kind and same source_uid), what text
      // belongs to it, and how to make the note.
      auto made = approvals::create_once(
          vault, journal, get_text_or_empty(frontmatter, "id"), "approved", "approvals",
          [&](const journal::JournalRecord& r) {
            return approvals::created_with(r, "kind", "calendar-event") &&
                   approvals::created_with(r, "source_uid", uid);
          },
          [&](const journal::JournalRecord&) { return text; },
          [&]() -> std::expected<void, vault::WriteError> {
            std::string slug = vault::slugify(summary);
            // Keeps file names short: the slug is cut to 60 bytes, and the "calendar-event-"
            // prefix comes on top of that. free_note_path is asked for the final path, since cut
            // slugs of two events can be equal.
            if (slug.size() > 60) slug.resize(60);
            const std::string path =
                vault::free_note_path(vault, "approvals", "calendar-event-" + slug);
            auto created = notes::create_note(vault, path, text, ctx, journal);
            if (!created) return std::unexpected(created.error());
            return {};
          });
      if (!made) return std::unexpected(made.error());
      // Two ticked entries with the same uid therefore give one card and a count of 2.
      carded_uids.insert(uid);
      ++out.carded;
      continue;
    }
    // Reached by unticked events on approval and by events with a uid on refusal. A failed append
    // ends the run with the cards made so far left in place; the next run finds them by their
    // uids.
    if (auto declined = append_declined_line(vault, uid, run_date); !declined) {
      return std::unexpected(ledger_failure(declined.error()));
    }
    ++out.declined;
  }
  return out;
}

// Writes one answered line per event of a check card, under the name of the person who set the
// card's status. The journal and the ledger are read completely before the first line is appended,
// so an unreadable one leaves the ledger untouched.
std::expected<void, vault::WriteError> append_event_check_verdicts(const fs::path& vault,
                                                                   const YamlValue& card,
                                                                   std::string_view verdict,
                                                                   const Date& run_date,
                                                                   journal::Journal& journal) {
  const std::string own_uid = truthy_text(get_field(card, "source_uid"));
  std::vector<std::string> uids = read_card_event_uids(card);
  // A card that lists no events still stands for the one in its own source_uid; with neither,
  // nothing is written.
  if (uids.empty() && !own_uid.empty()) uids.push_back(own_uid);
  // Stays "unknown" when the card has no id, when the journal holds no human change of its status,
  // or when that record names no actor.
  std::string by = "unknown";
  if (const std::string id = get_text_or_empty(card, "id"); !id.empty()) {
    const auto found = journal::find_human_field_origin(journal, id, "status");
    // Who answered is read from the journal: a verdict line waits for a whole read.
    if (!found) {
      return std::unexpected(vault::WriteError::unread(
          approvals::unread_file_text(found.error().file, found.error().reason)));
    }
    if (const auto& origin = *found) {
      if (auto actor = origin->text(journal::JournalRecord::Text::Actor);
          actor && !actor->empty()) {
        by = std::string(*actor);
      }
    }
  }
  // The lines take their titles and judgment ids from the ledger: one that did not read now
  // would give other lines, so the answer waits (bytes that are not UTF-8 did read).
  const EventLedgerRead read = load_event_ledger(vault);
  if (!read) {
    return std::unexpected(vault::WriteError::unread(
        approvals::unread_file_text("state/events-seen.md", read.error().error.message())));
  }
  const EventLedger& ledger = *read;
  const std::string card_title = get_text_or_empty(card, "title");
  const std::string card_jid = get_text_or_empty(card, "judgment_id");
  for (const std::string& uid : uids) {
    // An event missing from the ledger is fine: it takes the card's title and, unless it is the
    // card's own event, no judgment id.
    const auto entry = ledger.find(uid);
    const bool known = entry != ledger.end();
    const std::string title =
        known && !entry->second.title.empty() ? entry->second.title : card_title;
    std::optional<std::string> jid;
    // The card's judgment_id speaks of the card's own event alone. Giving it to the other events
    // would tie their answers to a judgment that was never about them, so those use the id from
    // the ledger.
    if (uid == own_uid) {
      if (!card_jid.empty()) jid = card_jid;
    } else if (known && !entry->second.jid.empty()) {
      jid = entry->second.jid;
    }
    auto appended = append_answered_verdict(vault, uid, title, run_date, verdict, by, jid);
    // A malformed judgment id must not cost the person's answer: the line is tried once more
    // without it. Other refused fields, such as a bad uid, are not retried and end the call.
    if (!appended && appended.error().kind == EventLedgerError::Kind::BadField &&
        appended.error().detail == "jid") {
      appended = append_answered_verdict(vault, uid, title, run_date, verdict, by, std::nullopt);
    }
    if (!appended) return std::unexpected(ledger_failure(appended.error()));
  }
  return {};
}

// Books the card's instances as commitments and, where the card's own event asks for registration,
// adds one task for that. Events whose uid is already in a commitment, task or archived note are
// passed over, so a run that broke off halfway can be repeated.
std::expected<EventBooking, vault::WriteError> book_accepted_event(
    const fs::path& vault, const YamlValue& card, commitments::CommitmentLevel level,
    const Date& run_date, const vault::WriteCtx& ctx, journal::Journal& journal) {
  const YamlValue* instances = get_field(card, "instances");
  if (!instances || !instances->is_sequence() || instances->as_sequence().empty()) {
    // The warnings stay unset here, which is how book_and_execute recognises a card without a
    // payload.
    return EventBooking{};
  }
  std::vector<std::string> warnings;
  const std::string own_uid = truthy_text(get_field(card, "source_uid"));
  const std::string card_id = get_text_or_empty(card, "id");
  // An event already booked in a note that did not read would be booked twice.
  auto booked_uids = booked_source_uids(vault);
  if (!booked_uids) return EventBooking{.unread = std::move(booked_uids.error())};
  std::set<std::string> used = std::move(*booked_uids);
  std::optional<std::string> register_task;
  std::string register_stem;
  // Counts from 1 and includes bad entries, so the warning gives the position in the card's list:
  // if the second of three is bad, it says "bad instance entry 2".
  int number = 0;
  for (const YamlValue& item : instances->as_sequence()) {
    ++number;
    const std::optional<EventFields> event = read_card_event(item);
    if (!event) {
      warnings.push_back(fmt::format("bad instance entry {}", number));
      continue;
    }
    // Prepared before the check for booked events, so the task is still made when the commitment
    // exists from an earlier run. The first matching instance of the card's own event wins, and
    // instances of other uids never trigger a task.
    if (event->uid == own_uid && !register_task && event->registration) {
      register_task = register_task_text(*event, own_uid);
      register_stem = fmt::format("register-{}-{}", short_event_slug(event->title),
                                  format_iso_date(event->start.date));
    }
    // The set grows with each booking below, so a uid repeated within one card is booked once.
    if (used.contains(event->uid)) continue;
    // Some events yield no draft. They are left out without a warning, and their uid stays free
    // for a later instance that does.
    if (auto draft = draft_event_commitment(*event, level)) {
      if (auto booked = commitments::book_event_commitment(vault, card_id, *draft, event->uid,
                                                           run_date, ctx, journal);
          !booked) {
        return std::unexpected(booked.error());
      }
      used.insert(event->uid);
    }
  }
  const std::string register_uid = fmt::format("register:{}", own_uid);
  // The task has its own uid, so an event that is already booked does not hide a missing task. It
  // is written after the commitments: if this step fails, they remain, and a repeat finds them
  // through booked_source_uids.
  if (register_task && !used.contains(register_uid)) {
    auto made = approvals::create_once(
        vault, journal, card_id, "approved", "tasks",
        [&](const journal::JournalRecord& r) {
          // The source_uid alone identifies the task in the journal, since its "register:" prefix
          // is not shared with the commitments.
          return approvals::created_with(r, "source_uid", register_uid);
        },
        [&](const journal::JournalRecord&) { return register_task; },
        [&]() -> std::expected<void, vault::WriteError> {
          const std::string path = vault::free_note_path(vault, "tasks", register_stem);
          auto created = notes::create_note(vault, path, *register_task, ctx, journal);
          if (!created) return std::unexpected(created.error());
          return {};
        });
    if (!made) return std::unexpected(made.error());
  }
  // The list is set even when it is empty, which tells the caller that there was a payload and
  // that it was processed.
  return EventBooking{.warnings = std::move(warnings)};
}

// Connects the three card kinds to their handlers. A digest that runs out unanswered is settled
// like a refusal, so its events are marked as declined even if some were ticked; check and accept
// cards get no such rule here, and their expiry writes nothing through this code.
void add_event_kind_rules(approvals::KindRules& rules) {
  rules.approved.emplace("events-digest",
                         [](const CardInput& card) { return settle_digest_rule(card, true); });
  rules.refusal.emplace("events-digest",
                        [](const CardInput& card) { return settle_digest_rule(card, false); });
  rules.before_expiry.emplace(
      "events-digest", [](const CardInput& card) { return settle_digest_rule(card, false); });
  rules.approved.emplace("event-check", approve_event_check);
  rules.refusal.emplace("event-check", reject_event_check);
  rules.approved.emplace("event-accept", approve_event_accept);
  rules.refusal.emplace("event-accept", reject_event_accept);
}

}  // namespace brisol::campus
