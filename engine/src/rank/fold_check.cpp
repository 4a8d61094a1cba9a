#include "rank/fold_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "platform/file_system.hpp"
#include "vault/stamp_cells.hpp"
#include "vault/state_file.hpp"
#include "vault/table_seal.hpp"

namespace brisol::rank {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kName = ".fold-check";
// 2: the day files the fold read, by their stamps. 3: a digest of the whole check.
constexpr std::string_view kHeader = "brisol fold check 3\n";

std::string stamps_line(std::string_view label, const platform::FileStamps& s) {
  std::string line(label);
  line += '\t';
  vault::append_stamp_cells(line, s);
  line += '\n';
  return line;
}

bool fits_on_a_line(std::string_view text) {
  return text.find_first_of("\t\n\r") == std::string_view::npos;
}

std::string check_text(const FoldCheck& check) {
  std::string text = fmt::format(
      "{}{}{}through\t{}\ngreatest\t{}\nfolded\t{}\n", kHeader, stamps_line("index", check.index),
      stamps_line("table", check.table), check.through, check.greatest, check.folded);
  // "day", the file name and its stamps: a name never holds a tab or a line break here.
  for (const auto& [name, stamps] : check.days) text += stamps_line("day\t" + name, stamps);
  text += vault::table_end_line(text, check.days.size());
  return text;
}

// The next line of the text with its cells after `label`; nothing when the line is not that.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view label) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  if (!line.starts_with(label) || line.size() <= label.size() || line[label.size()] != '\t') {
    return std::nullopt;
  }
  return line.substr(label.size() + 1);
}

std::optional<FoldCheck> parse_check(std::string_view bytes) {
  if (!bytes.starts_with(kHeader)) return std::nullopt;
  const auto sealed = vault::open_sealed_table(bytes);
  if (!sealed || sealed->body.size() < kHeader.size()) return std::nullopt;
  std::string_view text = sealed->body.substr(kHeader.size());
  const auto index = take_line(text, "index");
  const auto index_stamps = index ? vault::parse_stamp_cells(*index) : std::nullopt;
  const auto table = take_line(text, "table");
  const auto table_stamps = table ? vault::parse_stamp_cells(*table) : std::nullopt;
  const auto through = take_line(text, "through");
  const auto greatest = take_line(text, "greatest");
  const auto folded = take_line(text, "folded");
  if (!index_stamps || !table_stamps || !through || !greatest || !folded) return std::nullopt;
  FoldCheck check{*index_stamps,          *table_stamps,        std::string(*through),
                  std::string(*greatest), std::string(*folded), {}};
  while (text.starts_with("day\t")) {
    const auto cells = take_line(text, "day");
    const std::size_t tab = cells ? cells->find('\t') : std::string_view::npos;
    if (tab == std::string_view::npos || tab == 0) return std::nullopt;
    const auto stamps = vault::parse_stamp_cells(cells->substr(tab + 1));
    if (!stamps) return std::nullopt;
    check.days.emplace_back(std::string(cells->substr(0, tab)), *stamps);
  }
  if (!text.empty() || check.days.size() != sealed->count) return std::nullopt;
  return check;
}

}  // namespace

fs::path fold_check_path(const fs::path& root) { return root / "state" / kName; }

namespace {

// The part of a check written at `written_ns` that may be trusted (vault/row_trust.hpp): none
// when the index's or the table's stamps are too close to the write, no days when a day file's
// are; what was too close is noted in `trust`.
std::optional<FoldCheck> trusted_part(FoldCheck check, std::int64_t written_ns,
                                      vault::RowTrust& trust) {
  using Standing = vault::RowTrust::Standing;
  std::optional<FoldCheck> out;
  if (vault::RowTrust::settled(check.index, written_ns) &&
      vault::RowTrust::settled(check.table, written_ns)) {
    out = check;
  } else {
    trust.note(Standing::kTooClose, check.index);
    trust.note(Standing::kTooClose, check.table);
  }
  for (const auto& [name, stamps] : check.days) {
    if (vault::RowTrust::settled(stamps, written_ns)) continue;
    trust.note(Standing::kTooClose, stamps);
    if (out) out->days.clear();
  }
  return out;
}

}  // namespace

std::optional<FoldCheck> read_fold_check(const fs::path& root, vault::RowTrust* trust) {
  auto file = vault::read_state_file(fold_check_path(root));
  if (!file) return std::nullopt;
  auto check = parse_check(file->bytes);
  if (!check) return std::nullopt;
  vault::RowTrust unheeded;
  return trusted_part(std::move(*check), file->stamps.modified_ns, trust ? *trust : unheeded);
}

void save_fold_check(const fs::path& root, const FoldCheck& check) {
  const bool names_fit = std::all_of(check.days.begin(), check.days.end(), [](const auto& day) {
    return !day.first.empty() && fits_on_a_line(day.first);
  });
  if (!fits_on_a_line(check.through) || !fits_on_a_line(check.greatest) ||
      !fits_on_a_line(check.folded) || !names_fit) {
    drop_fold_check(root);
    return;
  }
  std::string text = check_text(check);
  // The same check is written again only once what was too close to its write is old enough.
  if (auto file = vault::read_state_file(fold_check_path(root)); file && file->bytes == text) {
    vault::RowTrust trust;
    (void)trusted_part(check, file->stamps.modified_ns, trust);
    if (!trust.worth_rewriting()) return;
  }
  (void)vault::write_state_file_atomic(root, kName, text);
}

void drop_fold_check(const fs::path& root) {
  std::error_code ec;
  (void)platform::remove_entry(fold_check_path(root));
}

}  // namespace brisol::rank
