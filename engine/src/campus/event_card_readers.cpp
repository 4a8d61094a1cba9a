/*
 * Converts feed events into the bounded fields a card stores, writes those as a YAML mapping and
 * reads them back, and indexes the answers on archived cards by series. A feed event goes through
 * event_fields and event_payload into a card, and read_card_event is the strict way back. Both
 * indexes keep the first usable card of a series, so their result depends on the order in which
 * the cards are listed. The event-check index also looks in the ledger to learn who answered. No
 * state is kept between calls.
 */
#include "campus/event_card_readers.hpp"

#include <fmt/format.h>

#include "campus/event_ledger.hpp"
#include "text/dates.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/ids.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::campus {

namespace fs = std::filesystem;

namespace {

// An absent field and one that has no text form both give an empty string. The text is not trimmed
// here.
std::string text_or_empty(const YamlValue& mapping, std::string_view key) {
  const YamlValue* value = get_field(mapping, key);
  if (!value) return {};
  return field_text(*value).value_or("");
}

// Seconds are written even when zero, because read_card_event reads the text back with
// read_date_time_seconds and refuses a time it cannot parse.
std::string seconds_text(const CivilDateTime& at) {
  return fmt::format("{}T{:02}:{:02}:{:02}", format_iso_date(at.date), at.hour(), at.minute(),
                     at.second());
}

std::optional<CivilDateTime> read_required_date_time(const YamlValue& payload,
                                                     std::string_view key) {
  const YamlValue* value = get_field(payload, key);
  if (!value) return std::nullopt;
  const std::optional<std::string> text = field_text(*value);
  if (!text) return std::nullopt;
  return read_date_time_seconds(trim_view(*text));
}

// An approved card is not settled yet; it counts once it is executed.
bool is_settled_status(std::string_view status) {
  return status == "executed" || status == "rejected";
}

}  // namespace

CivilDateTime event_start(const FeedEvent& event) {
  return event.start.value_or(unix_epoch_civil());
}

CivilDateTime event_end(const FeedEvent& event) { return event.end.value_or(event_start(event)); }

// The uid breaks ties, so different events with the same start do not depend on the order of the
// feed.
bool event_start_uid_less(const FeedEvent& a, const FeedEvent& b) {
  if (event_start(a) != event_start(b)) return event_start(a) < event_start(b);
  return compare_text(a.uid, b.uid) < 0;
}

std::string card_safe_url(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return {};
  for (std::size_t i = 0; i < url.size();) {
    const Utf8Char c = decode_utf8_at(url, i);
    // One such character refuses the whole link; cutting it out would leave a link to somewhere
    // else.
    if (c.code == '`' || (c.valid && (is_trim_space(c.code) || c.code < 0x20 || c.code == 0x7f))) {
      return {};
    }
    i += c.size;
  }
  return std::string(url);
}

EventFields event_fields(const FeedEvent& event) {
  EventFields out;
  out.uid = event.uid;
  out.title = collapse_and_truncate(event.title, 200);
  out.location = collapse_and_truncate(event.location, 120);
  // Collapsing reduces inner white space to one blank but does not remove it, so card_safe_url
  // still refuses such a link.
  out.url = card_safe_url(collapse_and_truncate(event.url, 500));
  out.start = event_start(event);
  out.end = event_end(event);
  out.registration_deadline = event.registration_deadline;
  out.registration = event.registration;
  return out;
}

// Every key is written even when its value is empty, and a missing deadline becomes null, which
// read_card_event takes as no deadline. A change of key or time format here must be matched there.
YamlOut event_payload(const EventFields& fields) {
  YamlOutMap map;
  auto put = [&](std::string_view key, YamlOut value) {
    map.emplace_back(YamlOut::str(std::string(key)), std::move(value));
  };
  put("uid", YamlOut::str(fields.uid));
  put("title", YamlOut::str(fields.title));
  put("start", YamlOut::str(seconds_text(fields.start)));
  put("end", YamlOut::str(seconds_text(fields.end)));
  put("location", YamlOut::str(fields.location));
  put("url", YamlOut::str(fields.url));
  put("registration", YamlOut::boolean(fields.registration));
  put("registration_deadline", fields.registration_deadline
                                   ? YamlOut::date(*fields.registration_deadline)
                                   : YamlOut::null());
  return YamlOut::map(std::move(map));
}

std::optional<EventFields> read_card_event(const YamlValue& payload) {
  if (!payload.is_mapping()) return std::nullopt;
  EventFields out;
  out.uid = trim_text(text_or_empty(payload, "uid"));
  if (out.uid.empty()) return std::nullopt;
  // Absent or null leaves the default false. A quoted 'true' is text, not a boolean, and voids the
  // payload.
  if (const YamlValue* registration = get_field(payload, "registration");
      registration && !registration->is_null()) {
    if (!registration->is_bool()) return std::nullopt;
    out.registration = registration->as_bool();
  }
  // A deadline that is present but unreadable voids the whole payload, so a caller does not
  // mistake it for an event without one.
  if (const YamlValue* deadline = get_field(payload, "registration_deadline");
      deadline && !deadline->is_null()) {
    const std::optional<std::string> text = field_text(*deadline);
    if (!text) return std::nullopt;
    out.registration_deadline = parse_iso_date(trim_view(*text));
    if (!out.registration_deadline) return std::nullopt;
  }
  out.title = text_or_empty(payload, "title");
  // Unlike event_fields, this has no fallback to 1970 or to the start: both times must be present
  // and readable.
  const auto start = read_required_date_time(payload, "start");
  const auto end = read_required_date_time(payload, "end");
  if (!start || !end) return std::nullopt;
  out.start = *start;
  out.end = *end;
  out.location = text_or_empty(payload, "location");
  out.url = text_or_empty(payload, "url");
  return out;
}

// A missing or non-list `events` gives an empty result, and items without a text form are skipped.
// A number is taken as its text, so 7 becomes "7". Order and duplicates are kept.
std::vector<std::string> read_card_event_uids(const YamlValue& frontmatter) {
  std::vector<std::string> uids;
  const YamlValue* events = get_field(frontmatter, "events");
  if (!events || !events->is_sequence()) return uids;
  for (const YamlValue& item : events->as_sequence()) {
    const std::optional<std::string> text = field_text(item);
    if (!text) continue;
    std::string uid = trim_text(*text);
    if (!uid.empty()) uids.push_back(std::move(uid));
  }
  return uids;
}

std::map<std::string, SettledEventCard> index_settled_event_cards(const fs::path& vault) {
  std::map<std::string, SettledEventCard> index;
  for (const approvals::CardNote& card :
       approvals::list_cards_of_kind(vault, "archive", kEventAcceptKind)) {
    const YamlValue& fm = card.note->frontmatter;
    const std::string status = field_text_trimmed(fm, "status");
    // Unsettled cards are passed over before the series is claimed, so an approved card earlier in
    // the list does not hide an executed one behind it.
    if (!is_settled_status(status)) continue;
    const std::string series = field_text_trimmed(fm, "series_uid");
    if (series.empty() || index.contains(series)) continue;
    SettledEventCard settled;
    settled.executed = status == "executed";
    settled.file_name = card.file_name;
    const std::string id = text_or_empty(fm, "id");
    // An id of the wrong form is dropped but the card still counts; its answer holds even if it
    // cannot be referred to by id.
    if (vault::is_note_id(id)) settled.card_id = id;
    settled.verdict = field_text_trimmed(fm, "verdict");
    for (std::string& uid : read_card_event_uids(fm)) settled.event_uids.insert(std::move(uid));
    index.emplace(series, std::move(settled));
  }
  return index;
}

std::map<std::string, CheckAnswer> index_event_check_answers(const fs::path& vault) {
  std::map<std::string, CheckAnswer> answers;
  // Loaded at most once, and not before the first card that gives an answer, so a vault without
  // such cards does not read the ledger.
  std::optional<EventLedgerRead> ledger;
  for (const approvals::CardNote& card :
       approvals::list_cards_of_kind(vault, "archive", kEventCheckKind)) {
    const YamlValue& fm = card.note->frontmatter;
    const std::string status = text_or_empty(fm, "status");
    std::string verdict;
    if (status == "executed") {
      verdict = "obligation";
    } else if (status == "rejected") {
      verdict = "drop";
    } else {
      continue;
    }
    const std::string series = field_text_trimmed(fm, "series_uid");
    if (series.empty() || answers.contains(series)) continue;
    const std::string source_uid = field_text_trimmed(fm, "source_uid");
    if (!ledger) ledger = load_event_ledger(vault);
    // Who answered is told by the ledger only: one that cannot be read tells no one.
    std::string by = "unknown";
    if (const EventLedgerRead& read = *ledger; read) {
      // An entry with an empty `by` says no more than a missing one, so both stay "unknown".
      if (auto entry = read->find(source_uid); entry != read->end() && !entry->second.by.empty()) {
        by = entry->second.by;
      }
    }
    answers.emplace(series, CheckAnswer{std::move(verdict), std::move(by), source_uid});
  }
  return answers;
}

}  // namespace brisol::campus
