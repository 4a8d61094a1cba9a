#include "rank/info_expiry.hpp"

#include <fmt/format.h>

#include "items/info.hpp"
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
  for (const YamlValue& item : list_open_info(vault)) {
    const auto expires = value_as_date(get_field(item, "expires"));
    if (!expires || std::chrono::sys_days(*expires) >= std::chrono::sys_days(today)) continue;
    auto closed = close_info_note(vault, get_text_or_empty(item, "path"), "system:expiry", ctx,
                                  &journal, std::nullopt);
    if (!closed) return std::unexpected(closed.error().text());
    lines.push_back(fmt::format("expired info {} ({})", get_text_or_empty(item, "id"),
                                py_str_yaml_opt(get_field(item, "title")).value_or("None")));
  }
  return lines;
}

}  // namespace brisol::rank
