/*
 * Finds out what the time-zone rules folder holds and takes zone names and trailing rules out of
 * the text of its files. The two parsers work on bytes already read, so they touch no disk; the
 * folder look and the name listing get the folder, the required files and the mapped names from
 * functions each platform defines for itself. No state is kept between calls: each look reads the
 * disk afresh.
 */
#include "platform/zone_rules.hpp"

#include <algorithm>

#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"

namespace brisol::platform {

std::vector<std::string> zone_table_names(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // country code(s), coordinates, zone name, then an optional comment
    const auto first = line.find('\t');
    if (first == std::string_view::npos) continue;
    const auto second = line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    // Without a third tab the count wraps round to a huge number, which substr cuts to the line's
    // end, so a name with no comment after it comes out whole.
    const std::string_view name = line.substr(second + 1, line.find('\t', second + 1) - second - 1);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::optional<std::string> compiled_zone_footer(std::string_view bytes) {
  // A header of "TZif" and a version byte; from version 2 on the file ends "\n<TZ text>\n", and
  // the TZ text holds no line end.
  if (bytes.size() < 6 || !bytes.starts_with("TZif") || bytes[4] < '2' || bytes.back() != '\n') {
    return std::nullopt;
  }
  // The search starts before the closing line end, so it finds the one that opens the rule: in
  // "TZif2\nUTC\n" (10 bytes) start is 5 and 3 bytes from 6 on give "UTC". Two line ends together
  // give an empty text, not nullopt.
  const std::size_t start = bytes.rfind('\n', bytes.size() - 2);
  if (start == std::string_view::npos) return std::nullopt;
  return std::string(bytes.substr(start + 1, bytes.size() - start - 2));
}

ZoneRulesFolderLook look_at_zone_rules_folder() {
  const std::filesystem::path folder = path_from_utf8(zone_rules_folder());
  ZoneRulesFolderLook look;
  // A look that cannot tell reports nothing missing: only what was seen missing is reported.
  const KindLook kind = entry_kind(folder);
  if (kind.is_absent() || (kind.is_there() && kind.kind() != EntryKind::Directory)) {
    look.folder_missing = true;
    return look;
  }
  for (std::string_view name : zone_rules_required_files()) {
    const KindLook file = entry_kind(folder / path_from_utf8(name));
    if (file.is_absent() || (file.is_there() && file.kind() != EntryKind::Regular)) {
      look.missing_files.emplace_back(name);
    }
  }
  return look;
}

std::vector<std::string> listed_zone_names() {
  const std::filesystem::path folder = path_from_utf8(zone_rules_folder());
  std::vector<std::string> names = mapped_zone_names();
  for (const char* table : {"zone1970.tab", "zone.tab"}) {
    auto read = read_whole_file(folder / table);
    // An unreadable table only shortens the list.
    if (!read) continue;
    auto more = zone_table_names(read->bytes);
    names.insert(names.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  std::sort(names.begin(), names.end());
  // unique drops neighbours only, hence the sort before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace brisol::platform
