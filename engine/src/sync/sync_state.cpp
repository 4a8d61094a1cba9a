/*
 * Loads and saves the sync's state files under the vault's "state" folder: the cursor, the seed
 * hashes, and two kept lists, parked texts and waiting records. Reads go through one bounded byte
 * reader, then through one of two parsers: the cursor and seeds fall back to defaults when the
 * content is not a JSON object, while a kept list in the wrong form is an error. Writes replace a
 * whole file with canonical JSON; a kept list is first trimmed from its oldest end to a byte
 * limit, and its file is removed when nothing is left.
 */
#include "sync/sync_state.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "platform/chunked_file.hpp"
#include "platform/file_system.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/state_file.hpp"

namespace brisol::sync {

namespace {

constexpr std::string_view kCursorName = "sync-cursor.json";
constexpr std::string_view kSeedsName = "seed-hashes.json";

// The state file's bytes; none when it is missing. A file that is there but cannot be read is an
// error: what it holds decides what the sync may pass over.
std::expected<std::optional<std::string>, std::string> read_state_bytes(
    const std::filesystem::path& vault, std::string_view name) {
  // Bounded: the largest of them, the parked texts as written, stays well within it.
  static_assert(kWaitingRecordBytes <= kParkedBytes);
  // The bound is four times the larger list limit, because let_go_beyond counts only the entries:
  // the enclosing object, its key and the commas between entries come on top. The assertion above
  // lets the one bound serve the waiting records too.
  auto read = platform::read_whole_file_within(vault / "state" / name, 4 * kParkedBytes);
  if (!read) {
    const std::error_code code = read.error().code;
    // Both codes mean that there is no such file; not_a_directory arises when a part of the path,
    // such as "state", is itself a plain file. Other failures, a refused permission for instance,
    // are passed on as errors, so that a caller does not start from defaults while the real state
    // still exists.
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
      return std::nullopt;
    }
    return std::unexpected(fmt::format("state/{} unreadable ({})", name, code.message()));
  }
  return std::move(read->bytes);
}

// The state file's object; none when the file is missing or holds no object.
std::expected<std::optional<JsonValue>, std::string> read_state_object(
    const std::filesystem::path& vault, std::string_view name) {
  auto bytes = read_state_bytes(vault, name);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::nullopt;
  // Text that does not parse, or parses to something other than an object, gives the same result
  // as a missing file, so the cursor or seeds start afresh. Only a failed read is an error here.
  auto value = parse_json(**bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::string not_its_form(std::string_view name) {
  return fmt::format("state/{} unreadable (not what the sync writes there)", name);
}

// A file that holds what pulls keep for later (texts, records): missing, none; there but not read,
// or not of its form, an error, as what it holds would otherwise be passed over without a word.
std::expected<std::optional<JsonValue>, std::string> read_kept_list(
    const std::filesystem::path& vault, std::string_view name, std::string_view key) {
  auto bytes = read_state_bytes(vault, name);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::nullopt;
  auto value = parse_json(**bytes);
  // The order matters: the key is looked up only in an object, and indexed only once it is known
  // to be there.
  if (!value || !value->is_object() || !value->contains(key) || !(*value)[key].is_array()) {
    return std::unexpected(not_its_form(name));
  }
  return JsonValue(std::move((*value)[key]));
}

// Replaces a kept list whole, or removes the file when it is empty.
std::expected<void, std::string> replace_kept_list(const std::filesystem::path& vault,
                                                   std::string_view name, std::string_view key,
                                                   JsonValue list);

std::vector<std::string> text_list(const JsonValue& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  // Items that are not strings are skipped rather than failing the list: ["a", 1, "b"] gives "a"
  // and "b". Order and duplicates are kept.
  for (const auto& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::map<std::string, std::string> text_map(const JsonValue& value) {
  std::map<std::string, std::string> out;
  if (!value.is_object()) return out;
  for (const auto& [key, item] : value.items()) {
    if (item.is_string()) out.emplace(key, item.get<std::string>());
  }
  return out;
}

std::expected<void, std::string> replace_state(const std::filesystem::path& vault,
                                               std::string_view name, const JsonValue& value) {
  auto written = vault::write_state_file_atomic(vault, name, canonical_json(value));
  if (!written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace

std::int64_t integer_or_zero(const JsonValue& value) {
  // A number held as unsigned is left to the next branch, where its size can be checked before the
  // conversion.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // INT64_MAX itself passes; one more, 9223372036854775808, does not fit the signed type and
    // gives 0. Fractions and values that are not numbers reach the last return and give 0 too.
    return n <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(n) : 0;
  }
  return 0;
}

std::expected<SyncCursor, std::string> read_sync_cursor(const std::filesystem::path& vault) {
  SyncCursor cursor;
  auto object = read_state_object(vault, kCursorName);
  if (!object) return std::unexpected(std::move(object.error()));
  if (!*object) return cursor;
  const JsonValue& o = **object;
  // A missing key and a value that is no usable integer both read as 0, so one damaged field does
  // not cost the rest of the cursor.
  auto int_at = [&](std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? std::int64_t{0} : integer_or_zero(*it);
  };
  cursor.record_cursor = int_at("record_cursor");
  cursor.note_cursor = int_at("note_cursor");
  cursor.pushed_through = json_str_field(o, "pushed_through").value_or("");
  if (auto it = o.find("boundary"); it != o.end()) cursor.boundary = text_list(*it);
  if (auto it = o.find("notes"); it != o.end()) cursor.notes = text_map(*it);
  // A value that is not a boolean leaves the member as SyncCursor initialises it.
  if (auto it = o.find("pulled_to_end"); it != o.end() && it->is_boolean()) {
    cursor.pulled_to_end = it->get<bool>();
  }
  if (auto it = o.find("withheld_ids"); it != o.end()) cursor.withheld_ids = text_list(*it);
  // An object, even an empty one, sets pushed_files; without one it stays as SyncCursor
  // initialises it. sync_cursor_json writes the key only when the member is set, so a set but
  // empty map stays distinct from an unset one in the file.
  if (auto it = o.find("pushed_files"); it != o.end() && it->is_object()) {
    std::map<std::string, std::int64_t> files;
    for (const auto& [name, size] : it->items()) {
      // Only sizes above 0 are taken over: {"a": 5, "b": 0} yields "a" alone. A size too large for
      // the signed type becomes 0 in integer_or_zero and is dropped as well.
      if (size.is_number_integer() && integer_or_zero(size) > 0) {
        files.emplace(name, integer_or_zero(size));
      }
    }
    cursor.pushed_files = std::move(files);
  }
  if (auto it = o.find("kept_files"); it != o.end()) {
    for (std::string& name : text_list(*it)) cursor.kept_files.insert(std::move(name));
  }
  return cursor;
}

// The counterpart of read_sync_cursor: the keys and value types here must match what that function
// looks for, as it passes over a mismatch without an error.
JsonValue sync_cursor_json(const SyncCursor& cursor) {
  JsonValue o = JsonValue::object();
  o["record_cursor"] = cursor.record_cursor;
  o["note_cursor"] = cursor.note_cursor;
  o["pushed_through"] = cursor.pushed_through;
  o["boundary"] = cursor.boundary;
  // Set before the loop so that an empty map is still written as an object.
  o["notes"] = JsonValue::object();
  for (const auto& [path, hash] : cursor.notes) o["notes"][path] = hash;
  o["pulled_to_end"] = cursor.pulled_to_end;
  o["withheld_ids"] = cursor.withheld_ids;
  if (cursor.pushed_files) {
    o["pushed_files"] = JsonValue::object();
    for (const auto& [name, size] : *cursor.pushed_files) o["pushed_files"][name] = size;
  }
  // Left out when empty; the reader then inserts no names.
  if (!cursor.kept_files.empty()) o["kept_files"] = cursor.kept_files;
  return o;
}

std::expected<void, std::string> write_sync_cursor(const std::filesystem::path& vault,
                                                   const SyncCursor& cursor) {
  return replace_state(vault, kCursorName, sync_cursor_json(cursor));
}

std::expected<SeedHashes, std::string> read_seed_hashes(const std::filesystem::path& vault) {
  auto object = read_state_object(vault, kSeedsName);
  if (!object) return std::unexpected(std::move(object.error()));
  if (!*object) return SeedHashes{};
  // Entries whose value is not a string are passed over, so those paths simply have no seed hash.
  return text_map(**object);
}

std::expected<void, std::string> write_seed_hashes(const std::filesystem::path& vault,
                                                   const SeedHashes& seeds) {
  JsonValue o = JsonValue::object();
  for (const auto& [path, hash] : seeds) o[path] = hash;
  return replace_state(vault, kSeedsName, o);
}

namespace {

std::expected<void, std::string> replace_kept_list(const std::filesystem::path& vault,
                                                   std::string_view name, std::string_view key,
                                                   JsonValue list) {
  // Covers a list that was empty from the start and one that let_go_beyond emptied. A file that is
  // already gone counts as success, so saving an empty list repeatedly does no harm; any other
  // failure to remove it is reported, since the old entries would be read again.
  if (list.empty()) {
    const std::error_code removed = platform::remove_entry(vault / "state" / name);
    if (removed && removed != std::errc::no_such_file_or_directory) {
      return std::unexpected(removed.message());
    }
    return {};
  }
  JsonValue o = JsonValue::object();
  o[std::string(key)] = std::move(list);
  return replace_state(vault, name, o);
}

// Drops the oldest entries while their written text passes `limit` bytes; how many. Measured as
// written, escapes and all, so that a file the sync writes always reads back within its bound.
std::size_t let_go_beyond(std::vector<JsonValue>& entries, std::size_t limit) {
  std::vector<std::size_t> sizes;
  std::size_t bytes = 0;
  // emplace_back returns the size it has just stored, so each entry is serialised once and its
  // size is both kept and added to the total.
  for (const JsonValue& entry : entries) bytes += sizes.emplace_back(canonical_json(entry).size());
  // With sizes 40, 30 and 50 and a limit of 90, the total of 120 falls to 80 once the first entry
  // goes, and dropped is 1. A total equal to the limit stays. A single entry above the limit is
  // dropped too, and the loop ends at the latest with a total of 0.
  std::size_t dropped = 0;
  while (bytes > limit) bytes -= sizes[dropped++];
  // The dropped entries go in one erase from the front, so the rest keep their order.
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(dropped));
  return dropped;
}

}  // namespace

std::expected<std::vector<ParkedText>, std::string> read_parked_texts(
    const std::filesystem::path& vault) {
  auto list = read_kept_list(vault, kParkedTextsFile, "texts");
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<ParkedText> texts;
  if (!*list) return texts;
  for (const JsonValue& item : **list) {
    auto path = json_str_field(item, "path");
    auto body = json_str_field(item, "body");
    // One entry without a text path or body fails the whole read. Returning the others would lose
    // it at the next write, which replaces the file whole.
    if (!path || !body) {
      return std::unexpected(not_its_form(kParkedTextsFile));
    }
    texts.push_back({std::move(*path), std::move(*body)});
  }
  return texts;
}

// Takes the full list, not an addition to the file, and expects the oldest entry first, as
// trimming starts at the front. The result is how many entries were let go, so a caller can tell
// that a successful write did not keep everything.
std::expected<std::size_t, std::string> write_parked_texts(const std::filesystem::path& vault,
                                                           std::vector<ParkedText> texts) {
  std::vector<JsonValue> entries;
  for (ParkedText& text : texts) {
    entries.push_back({{"body", std::move(text.body)}, {"path", std::move(text.path)}});
  }
  const std::size_t dropped = let_go_beyond(entries, kParkedBytes);
  if (auto written =
          replace_kept_list(vault, kParkedTextsFile, "texts", JsonValue(std::move(entries)));
      !written) {
    return std::unexpected(written.error());
  }
  return dropped;
}

std::expected<std::vector<WaitingRecord>, std::string> read_waiting_records(
    const std::filesystem::path& vault) {
  auto list = read_kept_list(vault, kWaitingRecordsFile, "records");
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<WaitingRecord> records;
  if (!*list) return records;
  for (const JsonValue& item : **list) {
    auto device = json_str_field(item, "device");
    auto body = json_str_field(item, "body");
    if (!device || !body) return std::unexpected(not_its_form(kWaitingRecordsFile));
    // The body is JSON text held inside a JSON string. It is parsed here only to prove that it is
    // an object; the record keeps the text itself, so writing it back does not reshape it.
    const auto record = parse_json(*body);
    if (!record || !record->is_object()) return std::unexpected(not_its_form(kWaitingRecordsFile));
    records.push_back({std::move(*device), std::move(*body)});
  }
  return records;
}

// Works as write_parked_texts does, with its own file, key and limit: oldest first, the whole list
// at once, and the number let go as the result.
std::expected<std::size_t, std::string> write_waiting_records(const std::filesystem::path& vault,
                                                              std::vector<WaitingRecord> records) {
  std::vector<JsonValue> entries;
  for (WaitingRecord& record : records) {
    entries.push_back({{"body", std::move(record.body)}, {"device", std::move(record.device)}});
  }
  const std::size_t dropped = let_go_beyond(entries, kWaitingRecordBytes);
  if (auto written =
          replace_kept_list(vault, kWaitingRecordsFile, "records", JsonValue(std::move(entries)));
      !written) {
    return std::unexpected(written.error());
  }
  return dropped;
}

}  // namespace brisol::sync
