#include "store/journal_fold.hpp"

#include <simdjson.h>

#include <algorithm>
#include <system_error>

#include "platform/parallel.hpp"
#include "store/canonical_json.hpp"
#include "store/fast_json.hpp"
#include "store/journal_order.hpp"
#include "store/journal_reader.hpp"
#include "store/json_value.hpp"

namespace brisol::inline store {

namespace fs = std::filesystem;

void JournalRecordValues::read_new(const JournalRecord& r, bool members) {
  thread_local simdjson::dom::parser parser;
  const std::string_view line = r.line();
  value_.clear();
  members_.clear();
  simdjson::dom::element root;
  simdjson::dom::object object;
  // simdjson where it reads the line as the tree reader would, else the tree.
  if (fast_json_may_read(line) &&
      parser.parse(line.data(), line.size(), true).get(root) == simdjson::SUCCESS &&
      root.get(object) == simdjson::SUCCESS) {
    const auto value = last_member(object, "new");
    if (!members) {
      if (value) {
        append_canonical_element(value_, *value);
      } else {
        value_ = "null";
      }
      return;
    }
    simdjson::dom::object fields;
    if (value && value->get(fields) == simdjson::SUCCESS) {
      std::vector<std::pair<std::string_view, simdjson::dom::element>> found;
      for (auto field : fields) found.emplace_back(field.key, field.value);
      sort_keeping_last(found, [](const auto& f) { return f.first; });
      for (const auto& [key, item] : found) {
        members_.emplace_back(std::string(key), canonical_element_text(item));
      }
      return;
    }
  }
  const JsonValue value = r.member("new");
  if (!members) {
    value_ = canonical_json(value);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) members_.emplace_back(key, canonical_json(item));
  }
}

namespace {

// A record's place in record order, kept past the record.
struct KeptOrderKey {
  std::string ts;
  std::string device;
  std::int64_t seq = 0;

  JournalOrderKey view() const { return {ts, device, seq}; }
  void assign(const JournalOrderKey& key) {
    ts.assign(key.ts);
    device.assign(key.device);
    seq = key.seq;
  }
};

// What one day file gives the fold: the values its records give, in line order, their texts in
// one buffer, and the order keys of its first and last records.
struct DayFileValues {
  struct Value {
    std::size_t at = 0;  // in `texts`: id, field and value, one after another
    std::uint32_t id = 0, field = 0, value = 0;
  };
  std::string texts;
  std::vector<Value> values;
  bool any = false;      // a record was read
  bool in_order = true;  // its records came in record order
  KeptOrderKey first, last;

  void add(std::string_view id, std::string_view field, std::string_view value) {
    values.push_back({texts.size(), static_cast<std::uint32_t>(id.size()),
                      static_cast<std::uint32_t>(field.size()),
                      static_cast<std::uint32_t>(value.size())});
    texts.append(id).append(field).append(value);
  }
};

void read_day_file_values(const fs::path& path, DayFileValues& out) {
  JournalRecordValues values;
  std::vector<std::string> warnings;  // the journal's own reads report them
  const auto every = [](std::string_view, std::string_view) { return true; };
  const auto add = [&](std::string_view id, std::string_view field, std::string_view value) {
    out.add(id, field, value);
  };
  (void)scan_journal_day_file(path, warnings, [&](JournalRecord&& r) {
    if (!out.in_order) return;
    const JournalOrderKey key = journal_order_key(r);
    if (!out.any) {
      out.first.assign(key);
      out.any = true;
    } else if (journal_order_less(key, out.last.view())) {
      out.in_order = false;
      return;
    }
    out.last.assign(key);
    values.fold(r, every, add);
  });
}

}  // namespace

std::optional<JournalIndex> fold_journal_day_files(const fs::path& folder) {
  JournalIndexBuilder builder;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::move(builder).finish();
  const std::vector<fs::path> files = list_journal_day_files(folder);
  // Record order holds over the whole read when it holds in every file and across each border
  // between files; the first record is held to the least key, as a walk from nothing would be.
  KeptOrderKey last;
  // A batch of files is read on the machine's cores, then folded in file order.
  constexpr std::size_t kBatch = 64;
  for (std::size_t from = 0; from < files.size(); from += kBatch) {
    const std::size_t count = std::min(kBatch, files.size() - from);
    std::vector<DayFileValues> read(count);
    platform::for_each_index(
        count, [&](std::size_t k) { read_day_file_values(files[from + k], read[k]); }, 4);
    for (const DayFileValues& file : read) {
      if (!file.in_order) return std::nullopt;
      if (!file.any) continue;
      if (journal_order_less(file.first.view(), last.view())) return std::nullopt;
      last.assign(file.last.view());
      const std::string_view texts = file.texts;
      for (const DayFileValues::Value& v : file.values) {
        builder.set(texts.substr(v.at, v.id), texts.substr(v.at + v.id, v.field),
                    texts.substr(v.at + v.id + v.field, v.value));
      }
    }
  }
  return std::move(builder).finish();
}

}  // namespace brisol::inline store
