/*
 * Runs one campus-events pass, from the configured feeds to a written roster and proposals for the
 * student. Control enters at run_events_phase, which reads the configuration, fetches, filters by
 * interests, settles the ledger, writes the roster and then files cards or a digest within the
 * budget. The ledger is the shared state: carried verdicts and answered series must be in it
 * before the roster and the proposals read it. Trouble with feeds, interests, ledger or roster
 * becomes a line in the outcome, and only an unreadable ledger ends the pass early.
 */
#include "campus/events_phase.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "approvals/card_phase.hpp"
#include "campus/carry_pass.hpp"
#include "campus/event_card_readers.hpp"
#include "campus/event_cards.hpp"
#include "campus/event_feeds.hpp"
#include "campus/event_filter.hpp"
#include "notes/answer_buttons.hpp"
#include "notes/note_ops.hpp"
#include "platform/file_system.hpp"
#include "text/column_text.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/note.hpp"
#include "vault/state_file.hpp"
#include "vault/vault.hpp"

namespace brisol::campus {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view kRosterHeader =
    "# Event roster \xE2\x80\x94 regenerated every run. Verdicts live in `state/events-seen.md`; "
    "the second section is the audit trail for what the filter dropped.";

// Null means the ledger has no entry for the uid. The pointer leads into the ledger itself, so it
// must not outlive it.
const EventLedgerEntry* entry_of(const EventLedger& ledger, const std::string& uid) {
  auto found = ledger.find(uid);
  return found == ledger.end() ? nullptr : &found->second;
}

std::string tags_of(const FeedEvent& event) { return one_line_feed_text(format_event_tags(event)); }

// Whitespace is collapsed before counting, so the limit applies to the text as shown: 200
// characters stay whole, while 201 become the first 200 plus an ellipsis.
std::string description_text(std::string_view description) {
  std::string text = collapse_whitespace(description);
  if (char_count(text) > 200) text = first_chars(text, 200) + "\xE2\x80\xA6";
  return text;
}

// Points into the caller's kept or filtered span and copies nothing, so it is valid only while
// those spans are. The two flags decide how long the event's roster line gets.
struct OtherEvent {
  const FeedEvent* event;
  bool filtered;
  bool judged;
};

// The uids that earlier digests still hold, so that write_events_digest does not offer an event
// twice. A digest stops holding its events once its status is executed, rejected or expired; other
// statuses, pending among them, count as open.
std::set<std::string> open_digest_uids(const fs::path& vault) {
  std::set<std::string> uids;
  vault::FolderWalk listing(vault / "approvals");
  while (auto path = approvals::next_events_digest_path(listing)) {
    auto note = vault::load_note_shared(*path);
    if (!note) continue;
    const std::string status = field_text_trimmed(note->frontmatter, "status");
    if (status == "executed" || status == "rejected" || status == "expired") continue;
    const YamlValue* events = get_field(note->frontmatter, "events");
    if (!events || !events->is_sequence()) continue;
    for (const YamlValue& entry : events->as_sequence()) {
      if (!entry.is_mapping()) continue;
      std::string uid = field_text_trimmed(entry, "uid");
      if (!uid.empty()) uids.insert(std::move(uid));
    }
  }
  return uids;
}

// The casts print month and day as plain numbers without leading zeros, so 4 March reads 3/4.
std::string digest_start_text(const CivilDateTime& at) {
  return fmt::format("{} {}/{} {}", weekday_short_name(at.date),
                     static_cast<unsigned>(at.date.month()), static_cast<unsigned>(at.date.day()),
                     clock_text(at.time));
}

std::string minutes_text(const CivilDateTime& at) {
  return fmt::format("{}T{}", format_iso_date(at.date), clock_text(at.time));
}

}  // namespace

// Swaps each control character below 0x20, and the Unicode line breaks U+0085, U+2028 and U+2029,
// for one space, so feed text cannot start a new line in a Markdown list or heading. Spaces are
// not merged: a CRLF between two words leaves two. Bytes that do not decode are copied unchanged.
std::string one_line_feed_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    if (c.valid && (c.code < 0x20 || c.code == 0x85 || c.code == 0x2028 || c.code == 0x2029)) {
      out += ' ';
    } else {
      out.append(text.substr(i, c.size));
    }
    // Moves on by the decoded size for undecodable bytes too, so the loop ends only if the decoder
    // reports at least one byte for them.
    i += c.size;
  }
  return out;
}

// Applies the student's answer about a series to each kept event of that series that is not
// settled yet. Each verdict goes to the ledger file first and to the ledger in memory after, so
// the later steps of the same run see it as well.
void append_answered_series_verdicts(const fs::path& vault, std::span<const FeedEvent> kept,
                                     EventLedger& ledger, const Date& today,
                                     std::vector<std::string>& messages) {
  const auto answers = index_event_check_answers(vault);
  if (answers.empty()) return;
  std::vector<const FeedEvent*> events;
  for (const FeedEvent& event : kept) events.push_back(&event);
  // Ordering by start and uid makes the appended ledger lines independent of the order in which
  // the feeds delivered the events.
  std::stable_sort(events.begin(), events.end(), [](const FeedEvent* a, const FeedEvent* b) {
    return event_start_uid_less(*a, *b);
  });
  for (const FeedEvent* event : events) {
    auto answer = answers.find(event->series_uid);
    if (answer == answers.end()) continue;
    const EventLedgerEntry* entry = entry_of(ledger, event->uid);
    // An entry is settled when it has a verdict other than Unsure, or when its by field is filled.
    // An entry without a verdict, or an Unsure one with an empty by, still takes the answer.
    if (entry &&
        ((entry->verdict && entry->verdict != EventVerdict::Unsure) || !entry->by.empty())) {
      continue;
    }
    // The view borrows the entry's string, so it has to be used before the entry is changed
    // further down.
    std::optional<std::string_view> jid;
    if (entry && !entry->jid.empty()) jid = entry->jid;
    auto appended = append_answered_verdict(vault, event->uid, event->title, today,
                                            answer->second.verdict, answer->second.by, jid);
    // A failed append leaves the ledger in memory unchanged, so it does not hold a verdict that
    // the file lacks. The remaining events are still tried.
    if (!appended) {
      messages.push_back(fmt::format("series answer not recorded for {} ({})", event->uid,
                                     format_event_ledger_error(appended.error())));
      continue;
    }
    // Indexing creates a blank entry for an unknown event, and the empty uid is how that is
    // noticed. Without filling it in, the new entry would carry a verdict but no uid or title.
    EventLedgerEntry& updated = ledger[event->uid];
    if (updated.uid.empty()) {
      updated.uid = event->uid;
      updated.title = clean_ledger_title(event->title);
    }
    updated.verdict = parse_event_verdict(answer->second.verdict);
    updated.by = answer->second.by;
  }
}

// Builds the whole roster text and writes nothing itself. Relevant events come first under day
// headings; the rest follow in one list, and a uid shown in the first section is kept out of the
// second.
std::string render_event_roster(std::span<const FeedEvent> kept,
                                std::span<const FeedEvent> filtered, const EventLedger& ledger,
                                const EventsConfig& config, const Date& today) {
  // The windows start at midnight today and leave out their end. With 90 days, an event earlier
  // today is still listed, while one at midnight 90 days from now is not; a window of 0 days lists
  // nothing.
  const CivilDateTime today_start{today, {}};
  const CivilDateTime roster_end = plus_days_or_same(today_start, config.roster_window_days);
  const CivilDateTime audit_end = plus_days_or_same(today_start, config.audit_window_days);
  std::vector<std::string> lines{
      std::string(kRosterHeader), "",
      fmt::format("## Coming up \xE2\x80\x94 relevant (next {} days)", config.roster_window_days),
      ""};
  // Holds only the uids listed in the first section. A relevant event outside the roster window is
  // not in it, so it is still weighed for the second section.
  std::set<std::string> relevant_uids;
  std::optional<Date> previous_day;
  bool any_relevant = false;
  for (const FeedEvent& event : collect_relevant_events(kept, ledger)) {
    const CivilDateTime start = event_start(event);
    if (start < today_start || !(start < roster_end)) continue;
    relevant_uids.insert(event.uid);
    any_relevant = true;
    // An empty previous_day differs from every date, so the first event gets a heading as well.
    // One heading per day depends on the events arriving in date order; otherwise a day would be
    // headed twice.
    if (previous_day != start.date) {
      lines.push_back(
          fmt::format("### {} {}", weekday_short_name(start.date), format_iso_date(start.date)));
      lines.emplace_back();
      previous_day = start.date;
    }
    lines.push_back(fmt::format("- {}\xE2\x80\x93{} · **{}** · {}`{}`", clock_text(start.time),
                                clock_text(event_end(event).time), one_line_feed_text(event.title),
                                tags_of(event), one_line_feed_text(event.uid)));
  }
  if (!any_relevant) lines.emplace_back("- Nothing judged relevant yet.");
  lines.emplace_back();
  lines.push_back(
      fmt::format("## Everything else \xE2\x80\x94 unjudged to {} days, judged and filtered to {}",
                  config.roster_window_days, config.audit_window_days));
  lines.emplace_back();

  std::vector<OtherEvent> others;
  std::set<std::string> taken;
  // Claims the uid before looking at the window, so the first copy of an event decides even when
  // it is then left out. Kept events are passed in before filtered ones, so the kept copy wins.
  auto consider = [&](const FeedEvent& event, bool from_filtered) {
    if (relevant_uids.contains(event.uid) || !taken.insert(event.uid).second) return;
    const EventLedgerEntry* entry = entry_of(ledger, event.uid);
    const bool judged = entry && entry->verdict.has_value();
    // Only kept events without a verdict get the long roster window; judged or filtered ones get
    // the audit window. With the defaults, an event 30 days ahead is listed while unjudged and
    // disappears from this section once judged.
    const CivilDateTime horizon = (!judged && !from_filtered) ? roster_end : audit_end;
    const CivilDateTime start = event_start(event);
    if (start < today_start || !(start < horizon)) return;
    others.push_back(OtherEvent{&event, from_filtered, judged});
  };
  for (const FeedEvent& event : kept) consider(event, false);
  for (const FeedEvent& event : filtered) consider(event, true);
  // Merges kept and filtered events into one list by time, since they were collected one group
  // after the other.
  std::stable_sort(others.begin(), others.end(), [](const OtherEvent& a, const OtherEvent& b) {
    return event_start_uid_less(*a.event, *b.event);
  });
  for (const OtherEvent& other : others) {
    const FeedEvent& event = *other.event;
    const CivilDateTime start = event_start(event);
    std::string line =
        fmt::format("- {} {} {} · {} · {}`{}`", weekday_short_name(start.date),
                    format_iso_date(start.date), clock_text(start.time),
                    one_line_feed_text(event.title), tags_of(event), one_line_feed_text(event.uid));
    // A judged event ends here with its short line. Source, description and categories are added
    // only for unjudged ones, filtered events included.
    if (other.judged) {
      if (other.filtered) line += " · filtered";
      lines.push_back(std::move(line));
      continue;
    }
    if (!event.source.empty()) line += " · " + one_line_feed_text(event.source);
    if (other.filtered) line += " · filtered";
    lines.push_back(std::move(line));
    std::vector<std::string> details;
    if (std::string text = description_text(event.description); !text.empty()) {
      details.push_back(std::move(text));
    }
    if (!event.categories.empty()) {
      // The categories are joined first and cleaned after, so a line break inside any of them is
      // caught by one call.
      std::string joined = one_line_feed_text(fmt::format("{}", fmt::join(event.categories, ", ")));
      if (!joined.empty()) details.push_back(std::move(joined));
    }
    if (!details.empty()) lines.push_back(fmt::format("      {}", fmt::join(details, " · ")));
  }
  if (others.empty()) lines.emplace_back("- Nothing else in the window.");
  return fmt::format("{}\n", fmt::join(lines, "\n"));
}

// Files the day's opportunities as a single approval note and returns how many events it holds,
// which the caller takes off its budget. It returns 0 whenever no note was created, whether
// nothing qualified, the day's file is in the way or the writing failed.
std::int64_t write_events_digest(const fs::path& vault, std::span<const FeedEvent> kept,
                                 const EventLedger& ledger, const EventsConfig& config,
                                 const Date& today, std::int64_t allowance,
                                 const vault::WriteCtx& ctx, journal::Journal& journal) {
  const CivilDateTime today_start{today, {}};
  const std::set<std::string> open = open_digest_uids(vault);
  std::vector<const FeedEvent*> candidates;
  for (const FeedEvent& event : kept) {
    const EventLedgerEntry* entry = entry_of(ledger, event.uid);
    // Comparing the optional verdict also turns away entries that have none. Events already
    // proposed, declined, with a filled by field or held by an open digest are not offered again.
    if (!entry || entry->verdict != EventVerdict::Opportunity || entry->proposed ||
        entry->declined || !entry->by.empty() || open.contains(event.uid)) {
      continue;
    }
    // Compares with midnight, so an event from earlier today still qualifies; one without a start
    // cannot be placed and is passed over.
    if (!event.start || *event.start < today_start) continue;
    // An event whose proposal date lies ahead is not lost: it stays unproposed in the ledger and
    // is weighed again on a later run.
    if (event_proposal_date(event, config.propose_horizon_days) > today) continue;
    candidates.push_back(&event);
  }
  // The configured ceiling can be zero or negative, since the reader accepts such numbers; the
  // check below then ends the digest.
  const std::int64_t limit = std::min(allowance, config.daily_proposal_ceiling);
  if (limit < 1 || candidates.empty()) return 0;
  // The fallbacks for a missing entry or start are not reached for these candidates, because the
  // loop above admits only events that have both.
  auto key = [&](const FeedEvent& event) {
    const EventLedgerEntry* entry = entry_of(ledger, event.uid);
    return EventProposalKey{
        .strength_class = event_strength_class(
            entry ? std::optional<std::string_view>(entry->strength) : std::nullopt),
        .start_date = event.start ? std::optional(event.start->date) : std::nullopt,
        .start = event.start ? std::optional(event.start->local()) : std::nullopt,
        .uid = event.uid,
    };
  };
  // The order decides who gets a place, as the list is cut from the front right after.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const FeedEvent* a, const FeedEvent* b) {
                     return event_proposal_order(key(*a), key(*b));
                   });
  const std::size_t first_take = static_cast<std::size_t>(std::min<std::int64_t>(
      {limit, config.daily_proposal_target, static_cast<std::int64_t>(candidates.size())}));
  std::vector<const FeedEvent*> taken(candidates.begin(),
                                      candidates.begin() + static_cast<std::ptrdiff_t>(first_take));
  // The daily target is filled in proposal order; past it, only events starting inside the urgency
  // window are added, up to the limit. With an allowance of 12, a ceiling of 15, a target of 5 and
  // 20 candidates, the first 5 are taken, then at most 7 urgent ones.
  const CivilDateTime urgent_end = plus_days_or_same(today_start, config.urgency_window_days);
  for (std::size_t i = first_take; i < candidates.size(); ++i) {
    if (static_cast<std::int64_t>(taken.size()) >= limit) break;
    if (event_start(*candidates[i]) < urgent_end) taken.push_back(candidates[i]);
  }
  // A target of 0 with nothing urgent leaves the list empty, and the expiry below reads its front
  // element.
  if (taken.empty()) return 0;
  if (platform::make_folders(vault / "approvals")) return 0;
  const std::string date = format_iso_date(today);
  const std::string rel = fmt::format("approvals/events-digest-{}.md", date);
  // The name carries only the date, so there is at most one digest a day. Anything but a clear
  // absence stops here, which keeps a second run from replacing a note the student may have
  // ticked.
  if (!vault::path_presence(vault / rel).is_absent()) return 0;

  const std::size_t n = taken.size();
  std::vector<std::string> body{
      fmt::format("**{} event{} worth a look.** Tick the ones you want on your calendar, then "
                  "Approve. Anything left unticked is declined.",
                  n, n == 1 ? "" : "s"),
      ""};
  // The same events are written twice, in the same order: as tick boxes in the body for the
  // student, and as this frontmatter list, which open_digest_uids reads back on later runs.
  std::vector<std::string> block{"events:"};
  Date expires = event_start(*taken.front()).date;
  for (const FeedEvent* event : taken) {
    const CivilDateTime start = event_start(*event);
    // The digest expires with its earliest event. The front one need not be the earliest, since
    // the list follows proposal order with urgent events added at the end: starts on 12 and 9 June
    // give 9 June.
    expires = std::min(expires, start.date);
    std::string line =
        fmt::format("- [ ] {} · {}", digest_start_text(start), one_line_feed_text(event->title));
    std::vector<std::string> where;
    for (const std::string* text : {&event->organizer, &event->location}) {
      // Empty fields are left out, so the line has no separators with nothing between them.
      if (!text->empty()) where.push_back(one_line_feed_text(*text));
    }
    if (!where.empty()) line += fmt::format(" · {}", fmt::join(where, " · "));
    line += fmt::format(" · `{}`", one_line_feed_text(event->uid));
    body.push_back(std::move(line));
    const EventLedgerEntry* entry = entry_of(ledger, event->uid);
    if (entry && !entry->why.empty()) {
      body.push_back(fmt::format(
          "      {}: {}", one_line_feed_text(entry->strength.empty() ? "match" : entry->strength),
          one_line_feed_text(entry->why)));
    }
    // Feed text is quoted because a colon, a hash or a quote in it could otherwise change how the
    // frontmatter reads.
    block.push_back(fmt::format("  - uid: {}", quote_yaml_line(event->uid)));
    block.push_back(fmt::format("    summary: {}", quote_yaml_line(event->title)));
    block.push_back(fmt::format("    start: {}", minutes_text(start)));
    block.push_back(fmt::format("    end: {}", minutes_text(event_end(*event))));
    block.push_back(fmt::format("    location: {}", quote_yaml_line(event->location)));
  }
  body.emplace_back();
  body.emplace_back(notes::kAnswerButtons);
  body.emplace_back();
  // The pending status is what makes open_digest_uids count this note as open from the next run
  // on.
  const std::string text = fmt::format(
      "---\ntype: approval\nkind: events-digest\ntitle: {}\nstatus: pending\nproposed_at: {}\n"
      "first_proposed_at: {}\nexpires: {}\nsnooze_until: null\ncreated_by: events\n{}\n---\n\n{}",
      quote_yaml_line(fmt::format("Events \xE2\x80\x94 {}", date)), date, date,
      format_iso_date(expires), fmt::join(block, "\n"), fmt::join(body, "\n"));
  // The note comes before the ledger lines, so a failed creation leaves the events unmarked and
  // free to be offered again.
  if (!notes::create_note(vault, rel, text, ctx, journal)) return 0;
  // A failed append is ignored here; while the digest is open, its own event list still keeps
  // these uids from being offered again.
  for (const FeedEvent* event : taken) (void)append_proposed_line(vault, event->uid, today);
  return static_cast<std::int64_t>(n);
}

namespace {

// The feeds fetched; their warnings join the phase's lines after the configuration's, which
// their result repeats first. Sets `warned` when a feed warned.
EventFeedsResult fetch_feeds(const fs::path& vault, const EventsPhaseInput& input,
                             const EventsConfig& config, EventsPhaseOutcome& out, bool& warned) {
  EventFeedBudget budget;
  budget.elapsed = input.elapsed;
  EventFeedsResult fetched = fetch_event_feeds(vault, input.fetcher, input.run_start, budget);
  // The feeds' result starts with the configuration's warnings, which are already in the outcome.
  // With 2 of those and 3 in the result, one line is added and warned becomes true. The minimum
  // keeps the iterator below from passing the end.
  const std::size_t config_lines = std::min(config.warnings.size(), fetched.warnings.size());
  warned = fetched.warnings.size() > config_lines;
  out.lines.insert(out.lines.end(),
                   fetched.warnings.begin() + static_cast<std::ptrdiff_t>(config_lines),
                   fetched.warnings.end());
  return fetched;
}

// The events kept by the student's interests; the roster as last written when a feed warned
// and none is left.
EventFilterResult events_of_interest(const fs::path& vault, const EventsPhaseInput& input,
                                     const EventsConfig& config, const EventFeedsResult& fetched,
                                     bool fetch_warned, EventsPhaseOutcome& out) {
  const InterestsProfile interests = read_interests(vault);
  out.lines.insert(out.lines.end(), interests.warnings.begin(), interests.warnings.end());
  EventFilterResult filter = filter_events_by_interests(fetched.events, interests.never,
                                                        config.roster_window_days, input.today);
  // An empty result next to a feed warning may only mean that the feeds failed, so the last roster
  // stands in and is not overwritten with an empty one. Without a warning, an empty result is
  // taken as it is.
  if (filter.kept.empty() && fetch_warned) filter.kept = read_event_roster(vault);
  return filter;
}

// The ledger, with the verdicts carried to the kept events and the answered series'; nothing
// when it cannot be read (its line said).
std::optional<EventLedger> settle_ledger(const fs::path& vault, const EventsPhaseInput& input,
                                         std::span<const FeedEvent> kept, journal::Journal& journal,
                                         EventsPhaseOutcome& out) {
  std::vector<std::string> ledger_messages;
  EventLedgerRead read = load_event_ledger(vault, &ledger_messages);
  if (!read) {
    out.lines.push_back(fmt::format("ledger: {}", read.error().text()));
    return std::nullopt;
  }
  EventLedger& ledger = *read;
  // Carrying comes before the series answers, which skip events that already have a settled
  // verdict. Swapped, an answer could be recorded for an event that was about to get a carried
  // one.
  CarryOutcome carried = carry_event_verdicts(vault, kept, ledger, input.today, input.ctx, journal);
  ledger_messages.insert(ledger_messages.end(), carried.warnings.begin(), carried.warnings.end());
  append_answered_series_verdicts(vault, kept, ledger, input.today, ledger_messages);
  for (const std::string& message : ledger_messages)
    out.lines.push_back(fmt::format("ledger: {}", message));
  // The name is a reference into the read result, so without the move the whole ledger would be
  // copied.
  return std::move(ledger);
}

// state/events.md; a failure is a line of the phase.
void write_roster(const fs::path& vault, const EventFilterResult& filter, const EventLedger& ledger,
                  const EventsConfig& config, const Date& today, EventsPhaseOutcome& out) {
  const std::string roster =
      render_event_roster(filter.kept, filter.filtered, ledger, config, today);
  // The file is tried only when its folder exists, so a failure gives one line, not two. The phase
  // goes on either way: proposals rest on the ledger, not on the roster file.
  if (const std::error_code ec = platform::make_folders(vault / "state")) {
    out.lines.push_back(fmt::format("roster unwritable ({})", ec.message()));
  } else if (auto written = vault::write_state_text_crlf(vault / "state" / "events.md", roster);
             !written) {
    out.lines.push_back(fmt::format("roster unwritable ({})", written.error()));
  }
}

// The cards and the digest within the day's budget: obligations first, then the digest (without
// event cards), the unsure events, then opportunities.
void propose_cards(const fs::path& vault, const EventsPhaseInput& input,
                   const std::vector<FeedEvent>& kept, const EventLedger& ledger,
                   const EventsConfig& config, journal::Journal& journal, EventsPhaseOutcome& out) {
  // Event and event-check card files that do not read still stand for their events.
  const approvals::UnreadCards unread =
      approvals::scan_unread_cards(vault, "event-", "", out.lines);
  // Obligations get the full budget and the later kinds share what is left. With a budget of 10, 3
  // obligation cards and a digest of 4 events, the unsure events have 3 places.
  const std::int64_t obligations =
      propose_event_cards(vault, kept, ledger, config, input.today, input.budget,
                          EventVerdict::Obligation, input.ctx, journal, unread);
  out.cards_filed += obligations;
  std::int64_t allowance = std::max<std::int64_t>(0, input.budget - obligations);
  if (!config.event_cards) {
    // Each event in the digest uses up one place of the budget, though the digest is a single
    // note. They are counted in digest_events, not in cards_filed.
    out.digest_events = write_events_digest(vault, kept, ledger, config, input.today, allowance,
                                            input.ctx, journal);
    allowance = std::max<std::int64_t>(0, allowance - out.digest_events);
  }
  const auto groups = select_card_events(vault, unsure_card_kind(), kept, ledger, config,
                                         input.today, allowance, unread);
  // Counts what the writing returned, not the groups selected, so the budget left for
  // opportunities follows the actual cards.
  const std::int64_t unsure = static_cast<std::int64_t>(
      write_event_cards(vault, unsure_card_kind(), groups, ledger, input.today, input.ctx, journal)
          .size());
  out.cards_filed += unsure;
  // Opportunities take one route per run: cards here when event cards are on, or the digest above
  // when they are off.
  if (config.event_cards) {
    out.cards_filed += propose_event_cards(vault, kept, ledger, config, input.today,
                                           std::max<std::int64_t>(0, allowance - unsure),
                                           EventVerdict::Opportunity, input.ctx, journal, unread);
  }
}

}  // namespace

// Returns early in two cases, with no enabled source or no readable ledger. In both, nothing is
// filed and relevant stays empty, but the lines gathered so far still reach the summary.
EventsPhaseOutcome run_events_phase(const fs::path& vault, const EventsPhaseInput& input,
                                    journal::Journal& journal) {
  EventsPhaseOutcome out;
  // Nothing happens without an enabled source.
  const EventsConfig config = read_events_config(vault);
  // Set before the source check so that a mistake in the configuration is reported even when it
  // leaves no source enabled. fetch_feeds relies on these lines being here already.
  out.lines = config.warnings;
  if (std::ranges::none_of(config.sources, &EventSource::enabled)) return out;
  bool fetch_warned = false;
  const EventFeedsResult fetched = fetch_feeds(vault, input, config, out, fetch_warned);
  EventFilterResult filter = events_of_interest(vault, input, config, fetched, fetch_warned, out);
  const std::optional<EventLedger> ledger = settle_ledger(vault, input, filter.kept, journal, out);
  // Without the ledger every event would look new: cards the student answered or declined
  // would come again. Nothing is filed, and the roster is left as the last run wrote it.
  if (!ledger) return out;
  // Runs after the ledger is settled, so verdicts carried or answered in this run already show in
  // the roster.
  write_roster(vault, filter, *ledger, config, input.today, out);
  propose_cards(vault, input, filter.kept, *ledger, config, journal, out);
  // The relevant events as the cards left them.
  out.relevant = collect_relevant_events(filter.kept, *ledger);
  return out;
}

}  // namespace brisol::campus
