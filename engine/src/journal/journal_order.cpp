/*
 * Orders journal records through small keys that view the records' own texts. The sort builds each
 * key once, sorts positions instead of records, then moves the records into a new list.
 */
#include "journal/journal_order.hpp"

#include <algorithm>
#include <compare>
#include <numeric>
#include <utility>
#include <vector>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"

namespace brisol::journal {

std::string journal_device_text(const JsonValue& record) {
  auto it = record.find("device");
  if (it == record.end()) return {};
  if (it->is_string()) return it->get_ref<const std::string&>();
  return py_str_json(*it);
}

std::optional<std::int64_t> journal_seq_number(const JsonValue& record) {
  auto it = record.find("seq");
  if (it == record.end() || it->is_null()) return 0;
  return json_as_int(*it);
}

JournalOrderKey journal_order_key(const JournalRecord& record) {
  return JournalOrderKey{record.ts(), record.device(), record.seq()};
}

bool journal_order_less(const JournalOrderKey& a, const JournalOrderKey& b) {
  // std::string_view compares through char_traits<char>, which orders bytes as unsigned.
  if (auto c = a.ts.compare(b.ts); c != 0) return c < 0;
  // With equal `ts`, device "a" with seq 9 comes before device "b" with seq 1: seq numbers decide
  // only within one device.
  if (auto c = a.device.compare(b.device); c != 0) return c < 0;
  return a.seq < b.seq;
}

void sort_journal_records(JournalRecords& records) {
  std::vector<JournalOrderKey> keys;
  keys.reserve(records.size());
  for (const auto& r : records) keys.push_back(journal_order_key(r));
  // Day files are mostly written in order: a journal read whole is usually sorted already.
  if (std::is_sorted(keys.begin(), keys.end(), journal_order_less)) return;
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Positions start ascending and the sort is stable, so equal keys keep their read order: `ts`
  // texts "t2", "t1", "t1" give 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return journal_order_less(keys[a], keys[b]);
  });
  // Records move only once sorting is done: the keys view their texts, and a move during the sort
  // could leave those views dangling.
  JournalRecords sorted;
  sorted.reserve(records.size());
  for (std::size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

}  // namespace brisol::journal
