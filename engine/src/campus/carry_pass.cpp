/*
 * Applies settled event cards to the events now in the feed. CarrySteps declines the events of
 * rejected cards, indexes the accepted series, picks the candidates, books and lists new
 * occurrences, and lists moved all-day dates again. The steps share one in-memory ledger that has
 * to follow the ledger file: declines are marked in it at once, while carry lines are read back
 * from the file when a step ends. A line or booking that fails becomes a warning and the pass goes
 * on.
 */
#include "campus/carry_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "campus/event_span.hpp"
#include "commitments/commitment_writers.hpp"
#include "platform/path_text.hpp"
#include "text/column_text.hpp"
#include "text/dates.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "vault/config.hpp"
#include "vault/ids.hpp"
#include "vault/vault.hpp"

namespace brisol::campus {

namespace fs = std::filesystem;

namespace {

// True when the entry's `by` is set and is not an agent's. Such an entry outranks the carry: it
// gets no further carry line, and a person's Drop also prevents booking.
bool has_persons_by(const EventLedgerEntry& entry) {
  return !entry.by.empty() && !entry.by.starts_with("agent:");
}

const EventLedgerEntry* entry_of(const EventLedger& ledger, std::string_view uid) {
  auto found = ledger.find(std::string(uid));
  return found == ledger.end() ? nullptr : &found->second;
}

// "localist:12:3" passes, while a space, a slash or a non-ASCII byte refuses the uid. "verdict:"
// needs its own test because each of its characters is allowed.
bool ledger_safe_uid(std::string_view uid) {
  if (uid.empty() || uid.find("verdict:") != std::string_view::npos) return false;
  return std::ranges::all_of(uid, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_.:@+-").find(c) != std::string_view::npos;
  });
}

// Uses the same test by which draft_event_commitment turns a span down, so a day-only event is
// never drafted as a commitment.
bool is_day_only(const CivilDateTime& start, const CivilDateTime& end) {
  return event_span_days(classify_event_span(start, end)).has_value();
}

YamlValue text_value(std::string_view text) { return YamlValue::string(std::string(text)); }

// The first settled event-check card of each series: executed with an `instances` list counts.
std::map<std::string, AcceptedSeries> index_check_acceptances(const fs::path& vault) {
  std::map<std::string, AcceptedSeries> counting;
  std::set<std::string> decided;
  for (const approvals::CardNote& card :
       approvals::list_cards_of_kind(vault, "archive", kEventCheckKind)) {
    const YamlValue& fm = card.note->frontmatter;
    const std::string status = get_text_or_empty(fm, "status");
    if (status != "executed" && status != "rejected") continue;
    const std::string series = field_text_trimmed(fm, "series_uid");
    // The series is claimed before the card is known to count, so a rejected card, or one without
    // instances, blocks the cards listed after it for that series.
    if (series.empty() || !decided.insert(series).second) continue;
    const YamlValue* instances = get_field(fm, "instances");
    if (status != "executed" || !instances || !instances->is_sequence()) continue;
    AcceptedSeries accepted;
    accepted.file_name = card.file_name;
    // An invalid id leaves card_id empty; append_carry_verdict_lines then warns and writes no line
    // for the series.
    if (std::string id = get_text_or_empty(fm, "id"); vault::is_note_id(id)) accepted.card_id = id;
    for (std::string& uid : read_card_event_uids(fm)) accepted.event_uids.insert(std::move(uid));
    counting.emplace(series, std::move(accepted));
  }
  return counting;
}

// Covers pending and archived cards of both kinds, so the carry leaves alone an event that a card
// is still asking about or has already dealt with.
std::set<std::string> uids_on_event_cards(const fs::path& vault) {
  std::set<std::string> uids;
  for (std::string_view folder : {"approvals", "archive"}) {
    for (std::string_view kind : {kEventAcceptKind, kEventCheckKind}) {
      for (const approvals::CardNote& card : approvals::list_cards_of_kind(vault, folder, kind)) {
        std::string own = field_text_trimmed(card.note->frontmatter, "source_uid");
        if (!own.empty()) uids.insert(std::move(own));
        for (std::string& uid : read_card_event_uids(card.note->frontmatter)) {
          uids.insert(std::move(uid));
        }
      }
    }
  }
  return uids;
}

}  // namespace

// Returns the number of lines written, 0 or 1, for the caller to add up. An event already declined
// costs nothing, so repeated calls for one uid write a single line.
int append_carry_declined_line(const fs::path& vault, std::string_view uid, EventLedger& ledger,
                               const Date& run_date, std::vector<std::string>& warnings) {
  if (const EventLedgerEntry* entry = entry_of(ledger, uid); entry && entry->declined) return 0;
  if (!ledger_safe_uid(uid)) {
    warnings.push_back(
        fmt::format("carry: no declined line for {}: the ledger cannot read it back", uid));
    return 0;
  }
  if (auto appended = append_declined_line(vault, uid, run_date); !appended) {
    warnings.push_back(fmt::format("carry: no declined line for {} ({})", uid,
                                   format_event_ledger_error(appended.error())));
    return 0;
  }
  // Marked only after the append worked, so a failed write does not leave the event declined in
  // memory. The lookup creates the entry if the ledger had none, hence the uid filled in next.
  EventLedgerEntry& entry = ledger[std::string(uid)];
  if (entry.uid.empty()) entry.uid = std::string(uid);
  entry.declined = true;
  return 1;
}

// Writes one ledger line with the event's present dates and returns whether it was written. The
// in-memory ledger is not touched, so callers collect the uids and pass them to
// refresh_ledger_entries.
bool append_carry_verdict_lines(const fs::path& vault, const FeedEvent& event,
                                const AcceptedSeries& accepted, const Date& run_date,
                                std::set<std::string>& warned_files,
                                std::vector<std::string>& warnings) {
  if (accepted.card_id.empty()) {
    // The set is shared by both carry steps, so a card without an id is warned of once however
    // many events it covers.
    if (warned_files.insert(accepted.file_name).second) {
      warnings.push_back(fmt::format(
          "carry: archive/{} has no id; its dates are booked but not listed", accepted.file_name));
    }
    return false;
  }
  const CivilDateTime start = event_start(event);
  const CivilDateTime end = event_end(event);
  const std::string line = format_carry_verdict_line(
      event.uid, event.title, run_date, accepted.verdict, accepted.card_id, start, end);
  const std::string lines[] = {line};
  // The line is parsed again before it is written and must give exactly the wanted entry. A title
  // or uid that would break the line's format is thus refused while the file is still unchanged.
  const EventLedger read_back = parse_event_ledger(lines);
  EventLedgerEntry want;
  want.uid = event.uid;
  want.by = std::string(kCarryActor);
  want.title = clean_ledger_title(event.title);
  want.verdict = accepted.verdict;
  want.booking = LedgerBooking{accepted.card_id, start, end};
  if (read_back.size() != 1 || read_back.begin()->second != want) {
    warnings.push_back(
        fmt::format("carry: no line for {}: the ledger cannot read it back", event.uid));
    return false;
  }
  std::optional<EventLedgerError> error;
  // The append sits in the last condition of this chain, so it runs only once the verdict and the
  // card id have passed.
  if (accepted.verdict != EventVerdict::Obligation &&
      accepted.verdict != EventVerdict::Opportunity) {
    error = EventLedgerError{EventLedgerError::Kind::UnknownVerdict,
                             std::string(event_verdict_word(accepted.verdict))};
  } else if (!vault::is_note_id(accepted.card_id) || !accepted.card_id.starts_with("appr_")) {
    error = EventLedgerError{EventLedgerError::Kind::BadField, "from"};
  } else if (auto appended = append_event_ledger_line(vault, line); !appended) {
    error = EventLedgerError{EventLedgerError::Kind::Io, appended.error()};
  }
  if (error) {
    warnings.push_back(
        fmt::format("carry: no line for {} ({})", event.uid, format_event_ledger_error(*error)));
    return false;
  }
  return true;
}

// Copies just the named entries from the file into memory, which keeps other entries as they are.
// A uid the file does not return keeps its present entry too.
void refresh_ledger_entries(const fs::path& vault, std::span<const std::string> uids,
                            EventLedger& ledger) {
  if (uids.empty()) return;
  // A ledger that cannot be read back leaves the entries as this run knows them.
  const EventLedgerRead reloaded = load_event_ledger(vault);
  if (!reloaded) return;
  for (const std::string& uid : uids) {
    if (auto found = reloaded->find(uid); found != reloaded->end()) ledger[uid] = found->second;
  }
}

// Drafts a commitment for a single day: one meets entry on the start's weekday, with from and
// until both set to the start date. Spans counted in days have no clock times to meet at and give
// nullopt.
std::optional<YamlValue> draft_event_commitment(const EventFields& event,
                                                commitments::CommitmentLevel level) {
  const EventSpan span = classify_event_span(event.start, event.end);
  if (event_span_days(span)) return std::nullopt;
  std::string end_time = clock_text(event.end.time);
  std::optional<std::string> ends;
  // A meets entry lies within one day, so an overnight event stops at 23:59 and its real end goes
  // into `ends`. For 22:00 to 01:00 the entry reads 22:00–23:59.
  if (const auto* overnight = std::get_if<OvernightSpan>(&span)) {
    end_time = "23:59";
    ends = overnight->end_label;
  }
  std::string title = collapse_and_truncate(event.title, 200);
  if (title.empty()) title = "(untitled)";
  const std::string day = format_iso_date(event.start.date);
  YamlMapping meets_entry{
      {text_value("days"), YamlValue::sequence({text_value(format_weekday_key(event.start.date))})},
      {text_value("start"), text_value(clock_text(event.start.time))},
      {text_value("end"), text_value(end_time)},
  };
  YamlMapping mapping{
      {text_value("kind"), text_value("event")},
      {text_value("level"), text_value(commitments::commitment_level_word(level))},
      {text_value("title"), text_value(title)},
      {text_value("meets"), YamlValue::sequence({YamlValue::mapping(std::move(meets_entry))})},
      {text_value("from"), text_value(day)},
      {text_value("until"), text_value(day)},
  };
  const std::string where = collapse_whitespace(event.location);
  const std::size_t where_chars = char_count(where);
  // Counted in characters, not bytes. A place that is empty or longer than 80 is left out whole,
  // unlike the title, which is cut to 200.
  if (where_chars >= 1 && where_chars <= 80)
    mapping.emplace_back(text_value("where"), text_value(where));
  if (ends) mapping.emplace_back(text_value("ends"), text_value(*ends));
  return YamlValue::mapping(std::move(mapping));
}

namespace {

// The steps of carry_event_verdicts, in the order it takes them; what one step leaves for the
// next is kept here.
class CarrySteps {
 public:
  // Only references are stored, so the arguments must outlive the object; warnings_ is the list
  // inside `out`, not a second one.
  CarrySteps(const fs::path& vault, EventLedger& ledger, const Date& run_date,
             const vault::WriteCtx& ctx, journal::Journal& journal, CarryOutcome& out)
      : vault_(vault),
        ledger_(ledger),
        run_date_(run_date),
        ctx_(ctx),
        journal_(journal),
        out_(out),
        warnings_(out.warnings) {}

  // The events of rejected event-accept cards are declined.
  void decline_rejected_cards() {
    for (const approvals::CardNote& card :
         approvals::list_cards_of_kind(vault_, "archive", kEventAcceptKind)) {
      if (get_text_or_empty(card.note->frontmatter, "status") != "rejected") continue;
      for (const std::string& uid : read_card_event_uids(card.note->frontmatter)) {
        // Events declined on an earlier run add 0, so an old rejected card does not write its
        // lines again.
        out_.lines_written +=
            append_carry_declined_line(vault_, uid, ledger_, run_date_, warnings_);
      }
    }
  }

  // Settled cards and the series they accept: executed event-accept cards with a verdict the
  // carry reads, then the executed event-check cards of the series left.
  void read_settled_cards() {
    settled_ = index_settled_event_cards(vault_);
    // settled_ keeps the rejected cards as well, because carry_new_occurrences looks there for
    // series to decline.
    for (const auto& [series, card] : settled_) {
      if (!card.executed) continue;
      const std::optional<EventVerdict> verdict = parse_event_verdict(card.verdict);
      // An empty optional differs from both values, so a verdict that cannot be parsed takes this
      // branch just as Drop does.
      if (verdict != EventVerdict::Obligation && verdict != EventVerdict::Opportunity) {
        warnings_.push_back(fmt::format(
            "carry: archive/{} has no verdict the carry reads; its series is not booked",
            card.file_name));
        continue;
      }
      accepted_.emplace(series,
                        AcceptedSeries{card.card_id, card.file_name, *verdict,
                                       *verdict == EventVerdict::Opportunity, card.event_uids});
    }
    for (auto& [series, check] : index_check_acceptances(vault_)) {
      // Does not overwrite, so where a series has both kinds of card the event-accept card's
      // verdict and id stand.
      accepted_.try_emplace(series, check);
    }
  }

  // The feed's events the carry looks at (not the roster's read-backs), by start and uid.
  void choose_candidates(std::span<const FeedEvent> events) {
    for (const FeedEvent& event : events) {
      // Stores pointers into the caller's events, which must stay in place until the last step is
      // done.
      if (event.source != "roster") candidates_.push_back(&event);
    }
    // The order also settles duplicates: both carry steps take the first event of each uid, which
    // is the one with the earliest start.
    std::stable_sort(
        candidates_.begin(), candidates_.end(),
        [](const FeedEvent* a, const FeedEvent* b) { return event_start_uid_less(*a, *b); });
  }

  // New occurrences: of a series a rejected card left, declined; of an accepted series, booked
  // as a commitment (unless known, declined or dropped by the student) and given a carry line.
  void carry_new_occurrences() {
    std::set<std::string> source_uids = vault::collect_source_uids(vault_);
    const std::set<std::string> on_cards = uids_on_event_cards(vault_);
    std::vector<std::string> refreshed;
    std::set<std::string> seen;
    for (const FeedEvent* event : candidates_) {
      if (!seen.insert(event->uid).second) continue;
      if (on_cards.contains(event->uid)) continue;
      // Tested before accepted_, so a rejected event-accept card wins over an executed event-check
      // card of the same series, and its new occurrences are declined instead of booked.
      if (auto card = settled_.find(event->series_uid);
          card != settled_.end() && !card->second.executed) {
        if (!card->second.event_uids.contains(event->uid)) {
          out_.lines_written +=
              append_carry_declined_line(vault_, event->uid, ledger_, run_date_, warnings_);
        }
        continue;
      }
      auto series = accepted_.find(event->series_uid);
      if (series == accepted_.end()) continue;
      const AcceptedSeries& acc = series->second;
      // An event that starts on the run date is still carried; only earlier dates are passed over.
      if (acc.event_uids.contains(event->uid) || event_start(*event).date < run_date_) continue;
      const EventLedgerEntry* entry = entry_of(ledger_, event->uid);
      const bool declined = entry && entry->declined;
      const bool person_dropped =
          entry && has_persons_by(*entry) && entry->verdict == EventVerdict::Drop;
      // Booking needs all three: no note has this source uid yet, the event is not declined, and
      // no person dropped it. An agent's Drop does not count here.
      if (!source_uids.contains(event->uid) && !declined && !person_dropped) {
        // An opportunity is booked as Soft and an obligation as Hard. An all-day event gives no
        // draft, so it is not booked but can still get its ledger line below.
        const auto draft = draft_event_commitment(
            event_fields(*event), acc.opportunity ? commitments::CommitmentLevel::Soft
                                                  : commitments::CommitmentLevel::Hard);
        if (draft) {
          auto created = commitments::book_event_commitment(vault_, acc.card_id, *draft, event->uid,
                                                            run_date_, ctx_, journal_);
          if (created) {
            source_uids.insert(event->uid);
          } else {
            warnings_.push_back(
                fmt::format("carry: {} not booked ({})", event->uid, created.error().text()));
          }
        }
      }
      entry = entry_of(ledger_, event->uid);
      // An entry with a booking already has its dates listed, so a later run adds no second line
      // for the same occurrence.
      if (entry && (entry->booking || entry->declined || has_persons_by(*entry))) continue;
      if (append_carry_verdict_lines(vault_, *event, acc, run_date_, warned_files_, warnings_)) {
        refreshed.push_back(event->uid);
        ++out_.lines_written;
      }
    }
    refresh_ledger_entries(vault_, refreshed, ledger_);
  }

  // Accepted all-day events whose dates moved get a carry line with their new dates.
  void carry_moved_dates() {
    std::vector<std::string> refreshed;
    std::set<std::string> seen;
    // Instances by card file, so each card is loaded at most once in this step. A card that fails
    // to load stays cached as an empty list and is not tried again.
    std::map<std::string, std::vector<EventFields>> card_instances;
    for (const FeedEvent* event : candidates_) {
      if (!seen.insert(event->uid).second) continue;
      auto series = accepted_.find(event->series_uid);
      if (series == accepted_.end()) continue;
      const AcceptedSeries& acc = series->second;
      const EventLedgerEntry* entry = entry_of(ledger_, event->uid);
      if (entry && (entry->declined || has_persons_by(*entry))) continue;
      std::optional<std::pair<CivilDateTime, CivilDateTime>> old_dates;
      // The ledger's booking holds the dates listed last, so it goes before the card's instances,
      // which still show the dates at the time of the card.
      const bool from_booking = entry && entry->booking;
      if (from_booking) {
        old_dates = std::pair{entry->booking->start, entry->booking->end};
      } else {
        auto [cached, fresh] = card_instances.try_emplace(acc.file_name);
        if (fresh) {
          if (auto note = vault::load_note_shared(vault_ / "archive" /
                                                  platform::path_from_utf8(acc.file_name))) {
            const YamlValue* instances = get_field(note->frontmatter, "instances");
            if (instances && instances->is_sequence()) {
              for (const YamlValue& item : instances->as_sequence()) {
                if (auto fields = read_card_event(item))
                  cached->second.push_back(std::move(*fields));
              }
            }
          }
        }
        for (const EventFields& fields : cached->second) {
          if (fields.uid == event->uid) {
            old_dates = std::pair{fields.start, fields.end};
            break;
          }
        }
      }
      if (!old_dates) continue;
      const CivilDateTime new_start = event_start(*event);
      const CivilDateTime new_end = event_end(*event);
      if (old_dates->first == new_start && old_dates->second == new_end) continue;
      if (!is_day_only(old_dates->first, old_dates->second)) continue;
      // The old dates must be day-only, and as a rule the new ones too. Clock times are accepted
      // only for an event known from a ledger booking and not named on the card: all day on
      // 2025-03-04 may then become 09:30–10:45.
      if (!is_day_only(new_start, new_end) &&
          !(from_booking && !acc.event_uids.contains(event->uid))) {
        continue;
      }
      if (new_start.date < run_date_) continue;
      // A booking made from another card is left to that card; a line here would change its
      // `from`.
      if (from_booking && entry->booking->from != acc.card_id) continue;
      if (append_carry_verdict_lines(vault_, *event, acc, run_date_, warned_files_, warnings_)) {
        refreshed.push_back(event->uid);
        ++out_.lines_written;
      }
    }
    // Read back after the loop, so the ledger handed back to the caller shows the new dates.
    refresh_ledger_entries(vault_, refreshed, ledger_);
  }

 private:
  const fs::path& vault_;
  EventLedger& ledger_;
  const Date& run_date_;
  const vault::WriteCtx& ctx_;
  journal::Journal& journal_;
  CarryOutcome& out_;
  std::vector<std::string>& warnings_;
  // Both maps are keyed by series uid and stay empty until read_settled_cards has run; the carry
  // steps find nothing to do without them.
  std::map<std::string, SettledEventCard> settled_;
  std::map<std::string, AcceptedSeries> accepted_;
  std::vector<const FeedEvent*> candidates_;
  std::set<std::string> warned_files_;  // the cards without an id warned of once
};

}  // namespace

// The order of the calls matters. Declines come first, so moved dates skip those events; cards and
// candidates must be in place before either carry step; and moved dates come last, so an
// occurrence listed a step earlier is compared with its fresh booking and not listed twice.
CarryOutcome carry_event_verdicts(const fs::path& vault, std::span<const FeedEvent> events,
                                  EventLedger& ledger, const Date& run_date,
                                  const vault::WriteCtx& ctx, journal::Journal& journal) {
  CarryOutcome out;
  CarrySteps steps(vault, ledger, run_date, ctx, journal, out);
  steps.decline_rejected_cards();
  steps.read_settled_cards();
  steps.choose_candidates(events);
  steps.carry_new_occurrences();
  steps.carry_moved_dates();
  return out;
}

}  // namespace brisol::campus
