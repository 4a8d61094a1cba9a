#include "text/orders.hpp"

#include "text/note_fields.hpp"

namespace brisol::inline text {
namespace {

using std::strong_ordering;

// Splits off the next non-empty, non-"." component of a path.
std::string_view next_component(std::string_view& rest) {
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("/\\");
    const std::string_view component = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (!component.empty() && component != ".") return component;
  }
  return {};
}

strong_ordering compare_opt_time(const std::optional<OrderDateTime>& a,
                                 const std::optional<OrderDateTime>& b) {
  return a.value_or(OrderDateTime{}) <=> b.value_or(OrderDateTime{});
}

constexpr std::chrono::year_month_day kLastDate{std::chrono::year{9999}, std::chrono::December,
                                                std::chrono::day{31}};

}  // namespace

strong_ordering compare_text(std::string_view a, std::string_view b) {
  // char_traits<char> compares as unsigned char, so this is the byte order.
  const int c = a.compare(b);
  return c < 0 ? strong_ordering::less : c > 0 ? strong_ordering::greater : strong_ordering::equal;
}

strong_ordering compare_path(std::string_view a, std::string_view b) {
  for (;;) {
    const std::string_view ca = next_component(a);
    const std::string_view cb = next_component(b);
    if (ca.empty() || cb.empty()) return !ca.empty() <=> !cb.empty();
    if (auto c = compare_text(ca, cb); c != 0) return c;
  }
}

bool note_id_then_path(const NoteIdPathKey& a, const NoteIdPathKey& b) {
  if (auto c = compare_text(a.id, b.id); c != 0) return c < 0;
  return compare_text(a.path, b.path) < 0;
}

bool note_id_then_path_of(const YamlValue& frontmatter_a, std::string_view path_a,
                          const YamlValue& frontmatter_b, std::string_view path_b) {
  const std::string id_a = get_field_text(frontmatter_a, "id").value_or("");
  const std::string id_b = get_field_text(frontmatter_b, "id").value_or("");
  return note_id_then_path(NoteIdPathKey{id_a, path_a}, NoteIdPathKey{id_b, path_b});
}

bool cmp_text_pair(const TextPairKey& a, const TextPairKey& b) {
  if (auto c = compare_text(a.first, b.first); c != 0) return c < 0;
  return compare_text(a.second, b.second) < 0;
}

strong_ordering compare_text_then_count(const TextCountKey& a, const TextCountKey& b) {
  if (auto c = compare_text(a.text, b.text); c != 0) return c;
  return a.count <=> b.count;
}

bool cmp_text_then_count(const TextCountKey& a, const TextCountKey& b) {
  return compare_text_then_count(a, b) < 0;
}

bool event_start_order(const EventStartKey& a, const EventStartKey& b) {
  if (auto c = compare_opt_time(a.start, b.start); c != 0) return c < 0;
  return compare_text(a.uid, b.uid) < 0;
}

int event_strength_class(std::optional<std::string_view> strength_text) {
  if (strength_text == "strong") return 0;
  if (strength_text == "mild") return 1;
  return 2;
}

bool event_proposal_order(const EventProposalKey& a, const EventProposalKey& b) {
  if (a.strength_class != b.strength_class) return a.strength_class < b.strength_class;
  const auto da = a.start_date.value_or(kLastDate);
  const auto db = b.start_date.value_or(kLastDate);
  if (da != db) return da < db;
  if (auto c = compare_opt_time(a.start, b.start); c != 0) return c < 0;
  return compare_text(a.uid, b.uid) < 0;
}

bool span_then_label_order(const SpanLabelKey& a, const SpanLabelKey& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  return compare_text(a.label, b.label) < 0;
}

bool text_then_path_order(const TextPathKey& a, const TextPathKey& b) {
  if (auto c = compare_text(a.text, b.text); c != 0) return c < 0;
  return compare_path(a.path, b.path) < 0;
}

bool dated_item_order(const DatedItemKey& a, const DatedItemKey& b) {
  if (a.at != b.at) return a.at < b.at;
  return compare_text(a.text, b.text) < 0;
}

bool vault_path_order(std::string_view a, std::string_view b) { return compare_path(a, b) < 0; }

bool slug_then_title_order(const SlugTitleKey& a, const SlugTitleKey& b) {
  if (auto c = compare_text(a.slug, b.slug); c != 0) return c < 0;
  return compare_text(a.title, b.title) < 0;
}

bool date_then_text_order(const DateTextKey& a, const DateTextKey& b) {
  if (a.date != b.date) return a.date < b.date;
  return compare_text(a.text, b.text) < 0;
}

bool interval_order(const IntervalKey& a, const IntervalKey& b) {
  if (a.start != b.start) return a.start < b.start;
  return a.end < b.end;
}

bool calendar_event_order(const CalendarEventKey& a, const CalendarEventKey& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  if (auto c = compare_text(a.title, b.title); c != 0) return c < 0;
  return !a.all_day && b.all_day;
}

bool mail_candidate_order(const MailCandidateKey& a, const MailCandidateKey& b) {
  if (a.rank1 != b.rank1) return a.rank1 < b.rank1;
  if (a.rank2 != b.rank2) return a.rank2 < b.rank2;
  if (auto c = compare_text(a.text, b.text); c != 0) return c < 0;
  return a.position < b.position;
}

bool meet_slot_order(const MeetSlotKey& a, const MeetSlotKey& b) {
  if (a.weekday != b.weekday) return a.weekday < b.weekday;
  if (a.start != b.start) return a.start < b.start;
  return a.end < b.end;
}

}  // namespace brisol::inline text
