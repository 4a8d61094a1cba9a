#include "rank/reapply_check.hpp"

#include <algorithm>
#include <system_error>

#include "vault/stamp_cells.hpp"
#include "vault/state_file.hpp"
#include "vault/table_seal.hpp"

namespace brisol::rank {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kName = ".reapply-check";
// 2: a digest of the whole check.
constexpr std::string_view kHeader = "brisol reapply check 2\n";

bool fits_on_a_line(std::string_view text) {
  return !text.empty() && text.find_first_of("\t\n\r") == std::string_view::npos;
}

// "digest, the five stamp cells, path" as cells of one line.
std::optional<std::pair<std::pair<std::string, std::string>, platform::FileStamps>> parse_row(
    std::string_view line) {
  const std::size_t first = line.find('\t');
  const std::size_t last = line.rfind('\t');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  const std::string_view digest = line.substr(0, first);
  const std::string_view path = line.substr(last + 1);
  const auto stamps = vault::parse_stamp_cells(line.substr(first + 1, last - first - 1));
  if (!stamps || !fits_on_a_line(digest) || !fits_on_a_line(path)) return std::nullopt;
  return std::pair(std::pair(std::string(path), std::string(digest)), *stamps);
}

}  // namespace

fs::path reapply_check_path(const fs::path& root) { return root / "state" / kName; }

ReapplyCheck ReapplyCheck::read(const fs::path& root) {
  ReapplyCheck check;
  auto file = vault::read_state_file(reapply_check_path(root));
  if (!file) return check;
  if (!std::string_view(file->bytes).starts_with(kHeader)) return check;
  // The closing line counts the rows and proves every byte before it: a check cut short is not
  // taken for a smaller one, nor one changed by hand for the run's.
  const auto sealed = vault::open_sealed_table(file->bytes);
  if (!sealed || sealed->body.size() < kHeader.size()) return check;
  std::string_view text = sealed->body.substr(kHeader.size());
  std::map<Key, platform::FileStamps> rows;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    auto row = parse_row(text.substr(0, end));
    if (!row || !rows.insert(std::move(*row)).second) return check;
    text.remove_prefix(end + 1);
  }
  if (rows.size() != sealed->count) return check;
  check.read_ = std::move(rows);
  check.written_ns_ = file->stamps.modified_ns;
  check.read_usable_ = true;
  return check;
}

bool ReapplyCheck::holds(std::string_view rel, std::string_view record_digest,
                         const platform::FileStamps& stamps) {
  const auto found = read_.find(Key(std::string(rel), std::string(record_digest)));
  return found != read_.end() && trust_.trusts(found->second, stamps, written_ns_);
}

void ReapplyCheck::keep(std::string_view rel, std::string_view record_digest,
                        const platform::FileStamps& stamps) {
  if (!fits_on_a_line(rel) || !fits_on_a_line(record_digest)) return;
  kept_.insert_or_assign(Key(std::string(rel), std::string(record_digest)), stamps);
}

void ReapplyCheck::save(const fs::path& root) {
  const bool same = read_usable_ && kept_ == read_;
  // Unchanged: written again only to let verdicts too close to the last write be trusted, once
  // the clock says they are old enough.
  if (same && !trust_.worth_rewriting()) return;
  std::string text(kHeader);
  for (const auto& [key, s] : kept_) {
    text += key.second;
    text += '\t';
    vault::append_stamp_cells(text, s);
    text += '\t';
    text += key.first;
    text += '\n';
  }
  text += vault::table_end_line(text, kept_.size());
  if (vault::write_state_file_atomic(root, kName, text)) {
    read_ = kept_;
    read_usable_ = true;
    trust_.rewritten();
  }
}

}  // namespace brisol::rank
