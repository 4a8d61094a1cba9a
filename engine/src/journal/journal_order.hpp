// The record order of the journal: `ts` text in byte order, then device text, then seq number,
// then position read (a stable sort supplies the last). Shared by the reader, which sorts whole
// reads, and the writer, which keeps the cached list in order as this process appends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.hpp"
#include "text/json_fwd.hpp"

namespace brisol::journal {

// The record's device in text form: absent "", texts as they are, other values their text form
// (null "None", booleans "True"/"False", numbers as number text, lists and objects compact).
std::string journal_device_text(const JsonValue& record);

// The seq number used for ordering: 0 when `seq` is absent or null; whole numbers, booleans,
// floats (truncated) and texts holding a whole number give their value. None for a bad seq (an
// empty or non-numeric text, a list, an object): the reader drops such records with a warning.
std::optional<std::int64_t> journal_seq_number(const JsonValue& record);

struct JournalOrderKey {
  std::string_view ts;  // views the record's texts; the record must outlive the key
  std::string_view device;
  std::int64_t seq = 0;
};

JournalOrderKey journal_order_key(const JournalRecord& record);
bool journal_order_less(const JournalOrderKey& a, const JournalOrderKey& b);

// Sorts kept records (in read position order) into record order, stably.
void sort_journal_records(JournalRecords& records);

}  // namespace brisol::journal
