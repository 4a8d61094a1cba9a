#include "console/event_rows.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "campus/event_card_readers.hpp"
#include "campus/event_filter.hpp"
#include "campus/event_span.hpp"
#include "commitments/commitments.hpp"
#include "console/kept_facts.hpp"
#include "console/note_batch.hpp"
#include "planning/today.hpp"
#include "platform/path_text.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"

namespace brisol::console {

namespace {

namespace fs = std::filesystem;

std::vector<EventDayRow>::iterator find_row(std::vector<EventDayRow>& rows, std::string_view uid) {
  return std::find_if(rows.begin(), rows.end(),
                      [&](const EventDayRow& row) { return row.uid == uid; });
}

std::optional<std::pair<Date, Date>> span_days(const CivilDateTime& start,
                                               const CivilDateTime& end) {
  return campus::event_span_days(campus::classify_event_span(start, end));
}

// What an archived note can add to the state, by the facts kept of it.
enum class CardUse : std::uint8_t {
  None,       // not an executed card that books events or whose date is asked for
  Instances,  // an executed event card whose execution date nobody asks for: only its instances
  Whole,
};

// An executed card that books events, or whose execution date a booking asks for (`wanted`).
// Where the facts cannot tell (a loose `type`, an id that may only read once trimmed), the note
// is read whole.
CardUse card_use(const KeptFacts& facts, const std::set<std::string, std::less<>>& wanted) {
  if (!facts.readable || !facts.executed_card) return CardUse::None;
  if (!facts.card) return CardUse::Whole;  // `type` holds white space: its kind was not kept
  const bool asked = facts.id.empty() || wanted.contains(facts.id);
  if (facts.card_kind == campus::kEventAcceptKind || facts.card_kind == campus::kEventCheckKind) {
    return asked ? CardUse::Whole : CardUse::Instances;
  }
  return asked ? CardUse::Whole : CardUse::None;
}

// Whether a note's text can hold an `instances` key: the key is written as it is, unless a
// double-quoted key escapes some of its characters.
bool may_hold_instances(const vault::CachedNoteFile& file) {
  if (!file.text) return true;  // the loader reports what it reports
  return file.text->find("instances") != std::string::npos ||
         file.text->find('\\') != std::string::npos;
}

// The archive's notes that may add to the state, in path order: the note table's facts spare
// reading the tens of thousands of archived tasks and settled cards of other kinds, and the
// texts of the event cards whose only use would be instances they do not hold spare parsing them.
std::vector<fs::path> archived_card_paths(const fs::path& vault,
                                          const std::set<std::string, std::less<>>& wanted) {
  std::vector<fs::path> paths;
  std::vector<std::size_t> instances_only;  // into paths
  const fs::path folder = vault / "archive";
  const auto notes = kept_note_facts(vault, "archive");
  for (const KeptNote& note : *notes) {
    const CardUse use = note.facts ? card_use(*note.facts, wanted) : CardUse::Whole;
    if (use == CardUse::None) continue;
    if (use == CardUse::Instances) instances_only.push_back(paths.size());
    paths.push_back(folder / platform::path_from_utf8(note.name));
  }
  if (instances_only.empty()) return paths;
  std::vector<fs::path> to_look;
  to_look.reserve(instances_only.size());
  for (const std::size_t i : instances_only) to_look.push_back(paths[i]);
  const auto files = read_note_files_shared(to_look);
  std::vector<bool> keep(paths.size(), true);
  for (std::size_t k = 0; k < files.size(); ++k) {
    keep[instances_only[k]] = may_hold_instances(*files[k]);
  }
  std::vector<fs::path> kept;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(paths[i]));
  }
  return kept;
}

// The first source of event_card_state: executed approval cards of archive/, event cards adding
// their booked instances. Only the execution dates that a booking of the ledger names are kept: no
// other is looked up.
void read_archived_cards(const fs::path& vault, const campus::EventLedger& ledger,
                         EventCardState& state) {
  std::set<std::string, std::less<>> wanted;  // the cards the ledger's bookings came from
  for (const auto& [uid, entry] : ledger) {
    if (entry.booking) wanted.insert(entry.booking->from);
  }
  const std::vector<fs::path> paths = archived_card_paths(vault, wanted);
  const auto notes = load_notes_shared(paths);
  for (const auto& note : notes) {
    if (!note) continue;
    const YamlValue& fm = note->frontmatter;
    if (!field_equals_word(fm, "type", "approval") ||
        !field_equals_word(fm, "status", "executed")) {
      continue;
    }
    const std::string kind = get_field_text(fm, "kind").value_or(std::string());
    const bool event_card = kind == campus::kEventAcceptKind || kind == campus::kEventCheckKind;
    std::optional<std::string> card_id;
    if (std::string id = trim_text(get_field_text(fm, "id").value_or(std::string()));
        vault::is_note_id(id)) {
      card_id = std::move(id);
    }
    if (card_id && wanted.contains(*card_id)) {
      if (const auto text = get_field_text(fm, "executed_at"); text && !text->empty()) {
        if (const auto date = executed_at_date(*text))
          state.executed_on.try_emplace(*card_id, *date);
      }
    }
    const YamlValue* instances = get_field(fm, "instances");
    if (!event_card || instances == nullptr || !instances->is_sequence()) continue;
    for (const YamlValue& item : instances->as_sequence()) {
      const auto event = campus::read_card_event(item);
      if (!event) continue;
      state.accepted.insert(event->uid);
      if (card_id) state.card_events[*card_id].insert(event->uid);
      const auto days = span_days(event->start, event->end);
      if (days && find_row(state.day_rows, event->uid) == state.day_rows.end()) {
        state.day_rows.push_back(EventDayRow{event->uid, event->title, days->first, days->second});
      }
    }
  }
}

}  // namespace

bool field_equals_word(const YamlValue& fm, std::string_view key, std::string_view word) {
  const auto text = get_field_text(fm, key);
  return text && trim_view(*text) == word;
}

bool event_row_order(const EventDayRow& a, const EventDayRow& b) {
  if (a.first != b.first) return a.first < b.first;
  if (a.title != b.title) return a.title < b.title;
  return a.uid < b.uid;
}

std::optional<Date> executed_at_date(std::string_view text) {
  if (text.size() > 10 && text[10] == 'T') return parse_iso_date(text.substr(0, 10));
  const auto blank = std::find_if(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  return parse_iso_date(text.substr(0, static_cast<std::size_t>(blank - text.begin())));
}

EventCardState event_card_state(const fs::path& vault, const campus::EventLedger& ledger) {
  EventCardState state;
  read_archived_cards(vault, ledger, state);
  for (const auto& commitment : commitments::load_commitments(vault).commitments) {
    if (commitment.kind == "event" && commitment.source_uid) {
      state.accepted.insert(*commitment.source_uid);
    }
  }
  for (const auto& [uid, entry] : ledger) {
    if (!entry.booking || entry.declined) continue;
    state.accepted.insert(uid);
    const auto days = span_days(entry.booking->start, entry.booking->end);
    const auto row = find_row(state.day_rows, uid);
    if (days && row != state.day_rows.end()) {
      row->first = days->first;
      row->last = days->second;
    } else if (days) {
      state.day_rows.push_back(EventDayRow{uid, entry.title, days->first, days->second});
    } else if (row != state.day_rows.end()) {
      state.day_rows.erase(row);
    }
  }
  for (const auto& [uid, entry] : ledger) {
    if (!entry.declined) continue;
    state.accepted.erase(uid);
    // An init-capture: clang 14 (the fuzz build) cannot capture a structured binding.
    std::erase_if(state.day_rows, [&uid = uid](const EventDayRow& row) { return row.uid == uid; });
  }
  std::stable_sort(state.day_rows.begin(), state.day_rows.end(), event_row_order);
  return state;
}

namespace {

// "Accepted · from your answer to the series" (with "on Tue 3/4" once the card's execution date
// is known) for an event booked by a card that did not list it itself.
OptText provenance_of(const std::string& uid, const campus::EventLedger& ledger,
                      const EventCardState& state) {
  const auto entry = ledger.find(uid);
  if (entry == ledger.end() || entry->second.declined || !entry->second.booking) {
    return std::nullopt;
  }
  const std::string& card = entry->second.booking->from;
  if (const auto own = state.card_events.find(card);
      own != state.card_events.end() && own->second.contains(uid)) {
    return std::nullopt;
  }
  std::string text = "Accepted \xC2\xB7 from your answer to the series";
  if (const auto on = state.executed_on.find(card); on != state.executed_on.end()) {
    text = fmt::format("{} on {} {}", text, weekday_short_name(on->second),
                       month_slash_day(on->second));
  }
  return text;
}

}  // namespace

std::vector<ComingUpItem> coming_up_panel(const fs::path& vault, const campus::EventLedger& ledger,
                                          const EventCardState& state, const Date& today,
                                          const DateTime& now) {
  std::vector<planning::ComingUpEvent> relevant;
  for (const auto& event :
       campus::collect_relevant_events(campus::read_event_roster(vault), ledger)) {
    relevant.push_back(campus::coming_up_event(event));
  }
  std::vector<ComingUpItem> items;
  for (const auto& event : planning::coming_up_items(relevant, today, now)) {
    ComingUpItem item;
    item.uid = event.uid;
    item.title = event.title;
    item.start =
        fmt::format("{}T{}", format_iso_date(event.start.date), clock_text(event.start.time));
    item.when = fmt::format("{} {} {}", weekday_short_name(event.start.date),
                            month_slash_day(event.start.date), clock_text(event.start.time));
    item.location = event.location.value_or(std::string());
    item.organizer = event.organizer.value_or(std::string());
    item.accepted = state.accepted.contains(event.uid);
    item.provenance = provenance_of(event.uid, ledger, state);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace brisol::console
