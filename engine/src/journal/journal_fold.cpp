/*
 * Folds a journal's day files into one index without sorting the records first. Each file is
 * scanned on some thread into its own JournalDayValues, which packs the texts, splits them by note
 * and watches the order of the records. A JournalFolder then takes those holders in file order,
 * checks the borders between files and folds the shares side by side, one builder per share. The
 * shortcut rests on order: one record out of place drops the whole result, and the caller gets
 * nothing instead of an index.
 */
#include "journal/journal_fold.hpp"

#include <simdjson.h>

#include <algorithm>
#include <system_error>

#include "journal/journal_order.hpp"
#include "journal/journal_reader.hpp"
#include "platform/file_system.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/fast_json.hpp"
#include "text/json_value.hpp"
#include "vault/vault.hpp"

namespace brisol::journal {

namespace fs = std::filesystem;

void JournalRecordValues::read_new(const JournalRecord& r, bool members) {
  // The elements parsed below point into this parser, so their canonical text is copied into
  // value_ or members_ before the next parse on the same thread.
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
      // A repeated key keeps its last value, as in the tree: {"title": "first", "title": "last"}
      // leaves only "last".
      sort_keeping_last(found, [](const auto& f) { return f.first; });
      for (const auto& [key, item] : found) {
        members_.emplace_back(std::string(key), canonical_element_text(item));
      }
      return;
    }
  }
  // Also reached when members are wanted but `new` is no object; members_ then stays empty.
  const JsonValue value = r.member("new");
  if (!members) {
    value_ = canonical_json(value);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) members_.emplace_back(key, canonical_json(item));
  }
}

namespace {

JournalOrderKey order_view(const JournalKeptOrder& key) { return {key.ts, key.device, key.seq}; }

void keep_order(JournalKeptOrder& kept, const JournalOrderKey& key) {
  kept.ts.assign(key.ts);
  kept.device.assign(key.device);
  kept.seq = key.seq;
}

}  // namespace

void JournalDayValues::take(const JournalRecord& r) {
  // After one misplaced record the file's values can't be used, so the rest is not gathered;
  // admit() refuses the file.
  if (!in_order_) return;
  const JournalOrderKey key = journal_order_key(r);
  if (!any_) {
    keep_order(first_, key);
    any_ = true;
  } else if (journal_order_less(key, order_view(last_))) {
    in_order_ = false;
    return;
  }
  keep_order(last_, key);
  values_.fold(
      r, [](std::string_view, std::string_view) { return true; },
      [&](std::string_view id, std::string_view field, std::string_view value) {
        // Offsets, not views, because texts_ may move as it grows. The position is read before the
        // append: id "task_a", field "progress" and value "1402" in an empty texts_ give {0, 6, 8,
        // 4}, and the next value starts at 18.
        shares_[std::hash<std::string_view>{}(id) % kJournalFoldShares].push_back(
            {texts_.size(), static_cast<std::uint32_t>(id.size()),
             static_cast<std::uint32_t>(field.size()), static_cast<std::uint32_t>(value.size())});
        texts_.append(id).append(field).append(value);
      });
}

JournalFolder::JournalFolder() : shares_(kJournalFoldShares) {}

bool JournalFolder::admit(std::span<const JournalDayValues> days) {
  // Record order holds over the whole read when it holds in every file and across each border
  // between files.
  for (const JournalDayValues& day : days) {
    if (!in_order_) return false;
    if (!day.in_order_ ||
        (day.any_ && journal_order_less(order_view(day.first_), order_view(last_)))) {
      in_order_ = false;
      return false;
    }
    // A file without records leaves last_ alone, so the next file with records is compared with
    // the last record before the gap. Equal keys pass, as only a strictly lesser one breaks the
    // order.
    if (day.any_) last_ = day.last_;
  }
  return in_order_;
}

// Touches only this share's builder, so different shares need no lock. Days in file order and
// values in line order let a later value replace an earlier one.
void JournalFolder::fold_share(std::span<const JournalDayValues> days, std::size_t share) {
  JournalIndexBuilder& builder = shares_[share];
  for (const JournalDayValues& day : days) {
    const std::string_view texts = day.texts_;
    for (const JournalDayValues::Value& v : day.shares_[share]) {
      builder.set(texts.substr(v.at, v.id), texts.substr(v.at + v.id, v.field),
                  texts.substr(v.at + v.id + v.field, v.value));
    }
  }
}

void JournalFolder::add(std::span<const JournalDayValues> days) {
  if (!admit(days)) return;
  platform::for_each_index(
      kJournalFoldShares, [&](std::size_t share) { fold_share(days, share); }, 1);
}

std::optional<JournalIndex> JournalFolder::finish() && {
  if (!in_order_) return std::nullopt;
  return JournalIndexBuilder::finish(std::move(shares_));
}

std::expected<std::optional<JournalIndex>, JournalGap> fold_journal_day_files(Journal& journal) {
  JournalFolder folder_values;
  // A look that failed is no empty journal: the whole journal is the gap then.
  const platform::KindLook kind = platform::entry_kind(journal.folder);
  if (kind.cannot_tell()) {
    const JournalGap gap{vault::vault_rel_path(journal.vault_root, journal.folder),
                         kind.error().message()};
    note_journal_gaps(journal, {gap});
    return std::unexpected(gap);
  }
  if (!kind.is_there() || kind.kind() != platform::EntryKind::Directory) {
    return std::move(folder_values).finish();
  }
  const std::vector<fs::path> files = list_journal_day_files(journal.folder);
  // A batch of files is read on the machine's cores, then folded in file order.
  constexpr std::size_t kBatch = 64;
  // Batches bound how many files' values are held at once: 70 files are read as 64, then 6.
  for (std::size_t from = 0; from < files.size(); from += kBatch) {
    const std::size_t count = std::min(kBatch, files.size() - from);
    std::vector<JournalDayValues> read(count);
    // One slot per file, so the threads below never write to the same element.
    std::vector<std::optional<std::error_code>> failed(count);
    platform::for_each_index(
        count,
        [&](std::size_t k) {
          std::vector<std::string> warnings;  // the journal's own reads report them
          const auto stamps = scan_journal_day_file(files[from + k], warnings,
                                                    [&](JournalRecord&& r) { read[k].take(r); });
          if (!stamps) failed[k] = stamps.error();
        },
        4);
    // A fold without a day file's values would give every field it set the value before.
    for (std::size_t k = 0; k < count; ++k) {
      if (!failed[k]) continue;
      const JournalGap gap = journal_day_file_gap(journal, files[from + k], *failed[k]);
      note_journal_gaps(journal, {gap});
      return std::unexpected(gap);
    }
    folder_values.add(read);
    // Stops before reading further batches, since no later file can restore the order.
    if (!folder_values.in_order()) return std::nullopt;
  }
  return std::move(folder_values).finish();
}

}  // namespace brisol::journal
