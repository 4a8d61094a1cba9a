/*
 * Walks the info items that may need closing, closes and archives those whose date has passed, and
 * gives up at the first close that fails.
 */
#include "rank/info_expiry.hpp"

#include <fmt/format.h>

#include <optional>

#include "items/info.hpp"
#include "rank/held_notes.hpp"
#include "rank/phase_inputs.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"

namespace brisol::rank {
using namespace ::brisol::items;

namespace fs = std::filesystem;

std::expected<std::vector<std::string>, std::string> expire_info_items(
    const fs::path& vault, const std::chrono::year_month_day& today, const vault::WriteCtx& ctx,
    journal::Journal& journal) {
  std::vector<std::string> lines;
  // Built at most once per call, and not at all when no item has expired.
  std::optional<HeldNotes> held;
  for (const YamlValue& item : list_info_to_close(vault)) {
    const auto expires = value_as_date(get_field(item, "expires"));
    // Strictly earlier: with `today` 2026-03-04, an item dated 2026-03-03 is closed and one dated
    // 2026-03-04 is kept.
    if (!expires || std::chrono::sys_days(*expires) >= std::chrono::sys_days(today)) continue;
    const std::string path = get_text_or_empty(item, "path");
    // A close a write left unfinished is the roll-forward's to finish: closed again here, it
    // would be journaled twice, with another closed_at.
    if (!held) held.emplace(vault);
    if (held->holds(path)) continue;
    auto closed = close_info_note(vault, path, "system:expiry", ctx, &journal, std::nullopt);
    // The lines gathered so far are dropped with the error, though the closes they tell of stand.
    if (!closed) return std::unexpected(closed.error().text());
    lines.push_back(fmt::format("expired info {} ({})", get_text_or_empty(item, "id"),
                                py_str_yaml_opt(get_field(item, "title")).value_or("None")));
  }
  return lines;
}

}  // namespace brisol::rank
