/*
 * Turns judged feed events into approval cards that ask the student about them. An EventCardKind
 * holds the wording and rules of one sort of card; select_card_events uses it to filter events,
 * group them by series and apply the daily limit, and write_event_cards then creates one note per
 * group in approvals/ and adds proposed lines to the ledger. propose_event_cards joins the two
 * steps for obligations and opportunities. What the cards store is read back by later selections,
 * so the frontmatter keys and file names written here also decide what is not asked again.
 */
#include "campus/event_cards.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "campus/event_card_readers.hpp"
#include "campus/event_filter.hpp"
#include "notes/answer_buttons.hpp"
#include "notes/note_ops.hpp"
#include "platform/file_system.hpp"
#include "text/dates.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"
#include "vault/config.hpp"
#include "vault/free_names.hpp"
#include "vault/ids.hpp"
#include "vault/vault.hpp"

namespace brisol::campus {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view kRequiredLead = "**Brisol thinks this is required of you.**";
constexpr std::string_view kAcceptInstruction =
    "Approve to put it on your schedule for that day. Reject and it's dropped. Either way you "
    "won't be asked again.";
// Replaces the check card's own instruction when its first event comes from the roster, since
// approval then leads to Coming up and not to the schedule.
constexpr std::string_view kRosterCheckInstruction =
    "Approve if it applies to you: it joins Coming up as something you're expected at. Reject "
    "and it's dropped. Either way you won't be asked again.";
// Together with the first event a card covers at most 20 dates.
constexpr std::int64_t kMaxFurther = 19;

// An event without a start counts as 1970-01-01, which date_rule_holds refuses as already past.
Date start_date_of(const FeedEvent& event) { return event.start.value_or(unix_epoch_civil()).date; }

// Both rules refuse events before the run date. With a booking window the card is due from
// event_proposal_date on, which a registration deadline can move earlier; otherwise the start just
// has to lie within the horizon.
bool date_rule_holds(const EventCardKind& kind, const FeedEvent& event, const EventsConfig& config,
                     const Date& run_date) {
  const Date start = start_date_of(event);
  if (kind.booking_window) {
    return start >= run_date && event_proposal_date(event, config.propose_horizon_days) <= run_date;
  }
  // If the horizon runs out of the date range, it shrinks to the run date and just that day's
  // events pass.
  const Date horizon = add_days(run_date, config.propose_horizon_days).value_or(run_date);
  return start >= run_date && start <= horizon;
}

std::string_view month_abbreviation(const Date& date) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const unsigned month = static_cast<unsigned>(date.month());
  // The range test keeps an invalid month from indexing outside the table.
  return month >= 1 && month <= 12 ? kMonths[month - 1] : std::string_view("???");
}

std::string when_time(const CivilDateTime& at, bool suffix) {
  return format_time_12h(at.hour(), at.minute(), suffix);
}

bool is_roster_event(const FeedEvent& event) { return event.source == "roster"; }

std::string card_title(const EventCardKind& kind, const EventCardGroup& group) {
  // Cutting at 60 characters can leave a blank at the end, so the title is trimmed once more. The
  // emptiness test follows, so that a title of nothing but blanks also becomes (untitled).
  std::string title = std::string(trim_end_view(collapse_and_truncate(group.first.title, 60)));
  if (title.empty()) title = "(untitled)";
  std::string out =
      fmt::format("{}{} · {}", kind.title_prefix, title, format_event_when(group.first));
  // The count leaves out the first date: a card for three dates says "+2 more".
  if (!group.further.empty()) out += fmt::format(" · +{} more", group.further.size());
  return out;
}

// Collects lines and joins them with newlines, so an empty entry makes a blank line and the last
// empty one ends the text with a newline. Optional parts are left out whole, without a gap in
// their place.
std::string card_body(const EventCardKind& kind, const EventCardGroup& group,
                      const EventLedger& ledger) {
  const FeedEvent& first = group.first;
  std::vector<std::string> lines;
  std::string lead(kind.lead);
  if (kind.lead_with_why) {
    // The reason comes from the first event's ledger entry and stands for the whole group; without
    // an entry or a reason the lead stays as it is.
    if (auto entry = ledger.find(first.uid); entry != ledger.end()) {
      const std::string why = collapse_and_truncate(entry->second.why, 400);
      if (!why.empty()) lead += " " + why;
    }
  }
  lines.push_back(std::move(lead));
  lines.emplace_back();
  std::vector<std::string> facts{format_event_when(first)};
  for (std::string_view text :
       {std::string_view(first.location), std::string_view(first.organizer)}) {
    std::string cut = collapse_and_truncate(text, 120);
    if (!cut.empty()) facts.push_back(std::move(cut));
  }
  lines.push_back(fmt::format("{}", fmt::join(facts, " · ")));
  // Taken through event_fields, so a link that card_safe_url refuses does not reach the body.
  if (std::string url = event_fields(first).url; !url.empty()) lines.push_back(std::move(url));
  if (!group.further.empty()) {
    std::vector<std::string> whens;
    for (const FeedEvent& event : group.further) whens.push_back(format_event_when(event));
    lines.push_back(fmt::format("Also on: {}", fmt::join(whens, ", ")));
  }
  lines.emplace_back();
  lines.emplace_back(kind.card_kind == kEventCheckKind && is_roster_event(first)
                         ? kRosterCheckInstruction
                         : kind.instruction);
  lines.emplace_back();
  if (kind.buttons) {
    lines.emplace_back(notes::kAnswerButtons);
    lines.emplace_back();
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Writes the fields that later runs depend on: `series_uid` and `events` block repeat questions,
// `first_proposed_at` counts towards the daily limit, and `instances` keeps the dates as they were
// when the student was asked.
YamlOut card_frontmatter(const EventCardKind& kind, const EventCardGroup& group,
                         const EventLedger& ledger, const Date& run_date,
                         const std::string& title) {
  const FeedEvent& first = group.first;
  YamlOutMap map;
  auto put = [&](std::string_view key, YamlOut value) {
    map.emplace_back(YamlOut::str(std::string(key)), std::move(value));
  };
  put("type", YamlOut::str("approval"));
  put("kind", YamlOut::str(std::string(kind.card_kind)));
  put("title", YamlOut::str(title));
  put("status", YamlOut::str("pending"));
  // Obligations and opportunities share the event-accept kind, so the verdict is what tells them
  // apart when select_card_events counts the day's cards. Check cards get none.
  if (kind.card_kind == kEventAcceptKind) {
    put("verdict", YamlOut::str(std::string(event_verdict_word(kind.verdict))));
  }
  put("source_uid", YamlOut::str(first.uid));
  put("series_uid", YamlOut::str(first.series_uid));
  YamlOutSeq uids{YamlOut::str(first.uid)};
  for (const FeedEvent& event : group.further) uids.push_back(YamlOut::str(event.uid));
  put("events", YamlOut::seq(std::move(uids)));
  // Roster events have no stored payload. When the first event is from the roster the key is left
  // out, and further roster events are skipped, so `instances` can be shorter than `events`.
  if (!is_roster_event(first)) {
    YamlOutSeq instances;
    instances.push_back(event_payload(event_fields(first)));
    for (const FeedEvent& event : group.further) {
      if (!is_roster_event(event)) instances.push_back(event_payload(event_fields(event)));
    }
    put("instances", YamlOut::seq(std::move(instances)));
  }
  if (auto entry = ledger.find(first.uid); entry != ledger.end() && !entry->second.jid.empty()) {
    put("judgment_id", YamlOut::str(entry->second.jid));
    put("judgment_kind", YamlOut::str("event"));
  }
  put("proposed_at", YamlOut::date(run_date));
  put("first_proposed_at", YamlOut::date(run_date));
  // A card expires on the day of its first event, or 14 days after the run if capped and that is
  // sooner. Proposed on 1 March, an event on 30 March gives 15 March, and one on 10 March gives 10
  // March.
  Date expires = start_date_of(first);
  if (kind.expiry_capped) {
    if (auto cap = add_days(run_date, 14); cap && *cap < expires) expires = *cap;
  }
  put("expires", YamlOut::date(expires));
  put("snooze_until", YamlOut::null());
  put("created_by", YamlOut::str("events"));
  return YamlOut::map(std::move(map));
}

// select_card_events compares this stem with cards that could not be read, so the written name and
// that test must keep using the same function.
std::string card_file_stem(const EventCardKind& kind, const FeedEvent& first) {
  return fmt::format("{}-{}-{}", kind.file_prefix, short_event_slug(first.title),
                     format_iso_date(start_date_of(first)));
}

std::string free_card_name(const fs::path& vault, const std::string& stem) {
  return vault::first_free_name({.stem = stem}, [&](const std::string& name) {
           return vault::path_presence(vault / "approvals" / name).is_there();
         }).name;
}

}  // namespace

// The static object outlives the call, which matters because propose_event_cards keeps a pointer
// to it.
const EventCardKind& obligation_card_kind() {
  static const EventCardKind kind{
      .verdict = EventVerdict::Obligation,
      .card_kind = kEventAcceptKind,
      .file_prefix = "event",
      .title_prefix = "Required · ",
      .lead = kRequiredLead,
      .instruction = kAcceptInstruction,
  };
  return kind;
}

// Ranks its groups by proposal key instead of by date alone, and caps the expiry.
// propose_event_cards uses this kind only while config.event_cards is on.
const EventCardKind& opportunity_card_kind() {
  static const EventCardKind kind{
      .verdict = EventVerdict::Opportunity,
      .card_kind = kEventAcceptKind,
      .file_prefix = "event",
      .title_prefix = "Worth a look · ",
      .lead = "**This may interest you.**",
      .instruction = kAcceptInstruction,
      .proposal_order = true,
      .expiry_capped = true,
  };
  return kind;
}

// Asks whether the event applies at all, so it writes event-check cards and also takes roster
// events. propose_event_cards does not pick this kind; it has to be passed to select_card_events
// and write_event_cards directly.
const EventCardKind& unsure_card_kind() {
  static const EventCardKind kind{
      .verdict = EventVerdict::Unsure,
      .card_kind = kEventCheckKind,
      .file_prefix = "event-check",
      .title_prefix = "",
      .lead =
          "**Does this apply to you?** Brisol could not tell from the event's own listing "
          "whether it is meant for you.",
      .instruction =
          "Approve if it applies to you: it goes on your schedule for that day. Reject "
          "and it's dropped. Either way you won't be asked again.",
      .booking_window = false,
      .lead_with_why = false,
      .buttons = true,
      .roster_events = true,
  };
  return kind;
}

// Works in a fixed order: collect what was already asked, work out the free slots, filter, sort,
// group by series, rank, and cut. The result holds at most `allowance` groups and is empty when
// the day's limit is used up. Nothing is written here.
std::vector<EventCardGroup> select_card_events(const fs::path& vault, const EventCardKind& kind,
                                               std::span<const FeedEvent> events,
                                               const EventLedger& ledger,
                                               const EventsConfig& config, const Date& run_date,
                                               std::int64_t allowance,
                                               const approvals::UnreadCards& unread) {
  std::set<std::string> blocked_series;
  std::set<std::string> blocked_uids;
  std::int64_t proposed_today = 0;
  for (std::string_view folder : {"approvals", "archive"}) {
    for (std::string_view card_kind : {kEventCheckKind, kEventAcceptKind}) {
      for (const approvals::CardNote& card :
           approvals::list_cards_of_kind(vault, folder, card_kind)) {
        const YamlValue& fm = card.note->frontmatter;
        // A card still in approvals/ blocks its whole series. An archived one blocks just its
        // listed uids at this point; its series is added below if the card was answered, so a card
        // that left without an answer does not silence later dates.
        if (folder == "approvals") {
          std::string series = field_text_trimmed(fm, "series_uid");
          if (!series.empty()) blocked_series.insert(std::move(series));
        }
        for (std::string& uid : read_card_event_uids(fm)) blocked_uids.insert(std::move(uid));
        if (card_kind != kind.card_kind) continue;
        // Counted in both folders, so answering a card on the same day does not free its slot.
        if (value_as_date(get_field(fm, "first_proposed_at")) != run_date) continue;
        if (card_kind == kEventAcceptKind &&
            field_text_trimmed(fm, "verdict") != event_verdict_word(kind.verdict)) {
          continue;
        }
        ++proposed_today;
      }
    }
  }
  // With a daily limit of 3, two cards already proposed and an allowance of 5, one slot is left.
  // Returning early saves reading the indexes.
  const std::int64_t wanted = std::min(kind.per_day - proposed_today, allowance);
  if (wanted < 1) return {};
  for (const auto& [series, answer] : index_event_check_answers(vault))
    blocked_series.insert(series);
  for (const auto& [series, card] : index_settled_event_cards(vault)) blocked_series.insert(series);
  for (const std::string& uid : vault::card_source_uids(vault)) blocked_uids.insert(uid);

  std::vector<FeedEvent> candidates;
  for (const FeedEvent& event : events) {
    if (is_roster_event(event) && !kind.roster_events) continue;
    auto entry = ledger.find(event.uid);
    // An event without a ledger entry has no verdict yet and is passed over.
    if (entry == ledger.end()) continue;
    const EventLedgerEntry& e = entry->second;
    // A non-empty `by` marks an answered verdict, so such an event is not asked about, and neither
    // is one declined or proposed before.
    if (e.verdict != kind.verdict || !e.by.empty() || e.declined || e.proposed) continue;
    if (!date_rule_holds(kind, event, config, run_date)) continue;
    if (blocked_uids.contains(event.uid) || blocked_series.contains(event.series_uid)) continue;
    candidates.push_back(event);
  }
  // std::unique removes neighbours only, so the sort has to come first. It also makes the earliest
  // date of a series the first event of its group.
  std::stable_sort(candidates.begin(), candidates.end(), event_start_uid_less);
  candidates.erase(
      std::unique(candidates.begin(), candidates.end(),
                  [](const FeedEvent& a, const FeedEvent& b) { return a.uid == b.uid; }),
      candidates.end());

  std::vector<EventCardGroup> groups;
  // Holds positions, not pointers, because `groups` may move its elements as it grows.
  std::map<std::string, std::size_t> group_of_series;
  for (FeedEvent& event : candidates) {
    if (auto found = group_of_series.find(event.series_uid); found != group_of_series.end()) {
      EventCardGroup& group = groups[found->second];
      // Dates beyond the limit are left off the card and get no proposed line of their own.
      if (static_cast<std::int64_t>(group.further.size()) < kMaxFurther) {
        group.further.push_back(std::move(event));
      }
      continue;
    }
    group_of_series.emplace(event.series_uid, groups.size());
    groups.push_back(EventCardGroup{std::move(event), {}});
  }
  // A card file of the same name that did not read is the same question, asked already.
  std::erase_if(groups, [&](const EventCardGroup& group) {
    // Done before the cut, so a dropped group does not use up a slot.
    return unread.carries(card_file_stem(kind, group.first));
  });
  if (kind.proposal_order) {
    // A stable sort keeps groups with equal keys in order of their start.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const EventCardGroup& a, const EventCardGroup& b) {
                       return event_proposal_key_less(event_proposal_key(a.first, ledger),
                                                      event_proposal_key(b.first, ledger));
                     });
  }
  // The cut comes last, so it drops the lowest ranked groups.
  if (static_cast<std::int64_t>(groups.size()) > wanted)
    groups.resize(static_cast<std::size_t>(wanted));
  return groups;
}

// Creates the card first and adds the proposed lines after it. A group whose card cannot be
// created is skipped without a line, so its events can be selected again later. The given ledger
// is not updated; until it is reloaded, the new cards in approvals/ are what keeps the same events
// from being picked.
std::vector<std::string> write_event_cards(const fs::path& vault, const EventCardKind& kind,
                                           std::span<const EventCardGroup> groups,
                                           const EventLedger& ledger, const Date& run_date,
                                           const vault::WriteCtx& ctx, journal::Journal& journal) {
  std::vector<std::string> written;
  for (const EventCardGroup& group : groups) {
    const std::string title = card_title(kind, group);
    const std::string frontmatter =
        emit_yaml(card_frontmatter(kind, group, ledger, run_date, title), false, true);
    const std::string text =
        fmt::format("---\n{}---\n\n{}", frontmatter, card_body(kind, group, ledger));
    std::error_code ec = platform::make_folders(vault / "approvals");
    if (ec) continue;
    const std::string name = free_card_name(vault, card_file_stem(kind, group.first));
    auto created = notes::create_note(vault, "approvals/" + name, text, ctx, journal);
    if (!created) continue;
    (void)append_proposed_line(vault, group.first.uid, run_date);
    for (const FeedEvent& event : group.further)
      (void)append_proposed_line(vault, event.uid, run_date);
    written.push_back(std::move(*created));
  }
  return written;
}

// Returns the number of cards written, which can be lower than the number selected. Any verdict
// other than obligation or opportunity gives 0.
std::int64_t propose_event_cards(const fs::path& vault, std::span<const FeedEvent> events,
                                 const EventLedger& ledger, const EventsConfig& config,
                                 const Date& run_date, std::int64_t allowance, EventVerdict verdict,
                                 const vault::WriteCtx& ctx, journal::Journal& journal,
                                 const approvals::UnreadCards& unread) {
  const EventCardKind* kind = nullptr;
  if (verdict == EventVerdict::Obligation) kind = &obligation_card_kind();
  if (verdict == EventVerdict::Opportunity && config.event_cards) kind = &opportunity_card_kind();
  if (!kind) return 0;
  const auto groups =
      select_card_events(vault, *kind, events, ledger, config, run_date, allowance, unread);
  return static_cast<std::int64_t>(
      write_event_cards(vault, *kind, groups, ledger, run_date, ctx, journal).size());
}

// The day from which a card is due: the start less the horizon, or three days before the
// registration deadline if that is earlier. For a start on 20 March and a horizon of 14 days it is
// 6 March; a deadline of 8 March moves it to 5 March, while one of 12 March changes nothing. The
// deadline counts only if registration is set, and a date out of range falls back to the start.
Date event_proposal_date(const FeedEvent& event, std::int64_t horizon_days) {
  const Date start = start_date_of(event);
  Date proposal = add_days(start, -horizon_days).value_or(start);
  if (event.registration && event.registration_deadline) {
    if (auto before = add_days(*event.registration_deadline, -3); before && *before < proposal) {
      proposal = *before;
    }
  }
  return proposal;
}

// The cut can fall right after a word and leave a hyphen at the end, so trailing hyphens are
// removed after it, not before.
std::string short_event_slug(std::string_view title) {
  std::string slug = vault::slugify(title);
  // The slug is ASCII, so 40 bytes are 40 characters.
  if (slug.size() > 40) slug.resize(40);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::string format_event_date(const Date& date) {
  return fmt::format("{} {} {}", weekday_short_name(date), static_cast<unsigned>(date.day()),
                     month_abbreviation(date));
}

std::string format_event_when(const FeedEvent& event) {
  const CivilDateTime s = event.start.value_or(unix_epoch_civil());
  const CivilDateTime e = event.end.value_or(s);
  // Taking the later date guards against an end before the start, which would otherwise give a
  // backward range.
  Date last = std::max(e.date, s.date);
  // An end at midnight belongs to the day before: from 5 March 00:00 to 8 March 00:00 the last day
  // is 7 March. An event from 22:00 to midnight thus stays on one day and keeps its times, while
  // one ending at 01:00 becomes a range of two dates.
  if (e.time == nanoseconds{0} && e.date > s.date) last = add_days(e.date, -1).value_or(s.date);
  if (last > s.date) {
    return fmt::format("{} \xE2\x80\x93 {}", format_event_date(s.date), format_event_date(last));
  }
  const std::string day = format_event_date(s.date);
  // Midnight at both ends means whole days, so no time is shown.
  if (s.time == nanoseconds{0} && e.time == nanoseconds{0}) return day;
  // Without an end after the start there is no span to show, so the start time stands alone.
  if (!(e > s)) return fmt::format("{} {}", day, when_time(s, true));
  // The start gets its own am or pm only if the two differ: 11:00 to 13:00 needs both, while 18:00
  // to 19:30 needs just the one at the end.
  const bool split_noon = (s.hour() < 12) != (e.hour() < 12);
  return fmt::format("{} {}\xE2\x80\x93{}", day, when_time(s, split_noon), when_time(e, true));
}

}  // namespace brisol::campus
