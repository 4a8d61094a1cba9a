// The named orderings of records. Every list the engine writes or shows is sorted stably under
// one of these, so two runs over the same vault give the same bytes. Texts compare by their
// UTF-8 bytes (no case folding, no locale); paths component by component; absent values take
// the stated substitute before comparing. Each ordering is a less-than test over a small key
// the caller builds from its record (views: the key must not outlive the record).
#pragma once

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/dates.hpp"
#include "text/yaml_value.hpp"

namespace brisol::inline text {

// A civil (zone-less) date-time as the orderings compare it.
using OrderDateTime = std::chrono::local_time<std::chrono::nanoseconds>;

// Texts by unsigned bytes, shorter prefix first.
std::strong_ordering compare_text(std::string_view a, std::string_view b);
// Paths component by component (separators "/" or "\"; empty and "." components skipped), each
// component as text: "a/b" sorts before "a.b/c".
std::strong_ordering compare_path(std::string_view a, std::string_view b);

// Frontmatter id text (missing or non-text id: the empty text), then the note's path text.
struct NoteIdPathKey {
  std::string_view id;
  std::string_view path;
};
bool note_id_then_path(const NoteIdPathKey& a, const NoteIdPathKey& b);
// The same, reading each note's `id` from its frontmatter at every comparison (nothing cached).
bool note_id_then_path_of(const YamlValue& frontmatter_a, std::string_view path_a,
                          const YamlValue& frontmatter_b, std::string_view path_b);

struct TextPairKey {
  std::string_view first;
  std::string_view second;
};
bool cmp_text_pair(const TextPairKey& a, const TextPairKey& b);

// A total order, also used for lookups (three-way form below).
struct TextCountKey {
  std::string_view text;
  std::uint64_t count = 0;
};
std::strong_ordering compare_text_then_count(const TextCountKey& a, const TextCountKey& b);
bool cmp_text_then_count(const TextCountKey& a, const TextCountKey& b);

// A missing start counts as 1970-01-01 00:00:00.
struct EventStartKey {
  std::optional<OrderDateTime> start;
  std::string_view uid;
};
bool event_start_order(const EventStartKey& a, const EventStartKey& b);

// Strength class: 0 "strong", 1 "mild", 2 no entry or any other text.
int event_strength_class(std::optional<std::string_view> strength_text);
// A missing start date counts as 9999-12-31, a missing start as 1970-01-01 00:00:00.
struct EventProposalKey {
  int strength_class = 2;
  std::optional<std::chrono::year_month_day> start_date;
  std::optional<OrderDateTime> start;
  std::string_view uid;
};
bool event_proposal_order(const EventProposalKey& a, const EventProposalKey& b);

struct SpanLabelKey {
  OrderDateTime start;
  OrderDateTime end;
  std::string_view label;
};
bool span_then_label_order(const SpanLabelKey& a, const SpanLabelKey& b);

// Text, then path (component-wise).
struct TextPathKey {
  std::string_view text;
  std::string_view path;
};
bool text_then_path_order(const TextPathKey& a, const TextPathKey& b);

struct DatedItemKey {
  OrderDateTime at;
  std::string_view text;
};
bool dated_item_order(const DatedItemKey& a, const DatedItemKey& b);

// Vault-relative paths with "/" separators, component-wise.
bool vault_path_order(std::string_view a, std::string_view b);

struct SlugTitleKey {
  std::string_view slug;
  std::string_view title;
};
bool slug_then_title_order(const SlugTitleKey& a, const SlugTitleKey& b);

// The caller substitutes its own value for an absent date before sorting.
struct DateTextKey {
  std::chrono::year_month_day date;
  std::string_view text;
};
bool date_then_text_order(const DateTextKey& a, const DateTextKey& b);

struct IntervalKey {
  OrderDateTime start;
  OrderDateTime end;
};
bool interval_order(const IntervalKey& a, const IntervalKey& b);

// Timed events before all-day ones when start, end and title are equal. Civil date-times, so
// that the whole calendar range compares without overflow.
struct CalendarEventKey {
  CivilDateTime start;
  CivilDateTime end;
  std::string_view title;
  bool all_day = false;
};
bool calendar_event_order(const CalendarEventKey& a, const CalendarEventKey& b);

// The position before sorting makes the order total.
struct MailCandidateKey {
  std::int64_t rank1 = 0;
  std::int32_t rank2 = 0;
  std::string_view text;
  std::size_t position = 0;
};
bool mail_candidate_order(const MailCandidateKey& a, const MailCandidateKey& b);

// Times of day as durations since midnight.
struct MeetSlotKey {
  int weekday = 0;
  std::chrono::nanoseconds start{};
  std::chrono::nanoseconds end{};
};
bool meet_slot_order(const MeetSlotKey& a, const MeetSlotKey& b);

// Stable sort of records under a named ordering of the keys `key(record)` builds.
template <class Range, class KeyFn, class Less>
void stable_sort_by(Range& records, KeyFn key, Less less) {
  std::stable_sort(std::begin(records), std::end(records),
                   [&](const auto& a, const auto& b) { return less(key(a), key(b)); });
}

}  // namespace brisol::inline text
