// The status panels of the read model made from open info notes and open issues: the
// good-to-know rows, the source heads-ups and the issues panel.
#pragma once

#include <filesystem>
#include <vector>

#include "console/surface_model.hpp"
#include "text/yaml_value.hpp"

namespace brisol::console {

// A heads-up raised by a mail, judgment-service or Gmail source (by its kind and close key).
bool is_source_heads_up(const YamlValue& frontmatter);

// The open info notes that are not source heads-ups, in the listing's order.
std::vector<InfoRow> info_rows(const std::vector<YamlValue>& open_info);

// The source heads-ups, in the listing's order; the text is the first non-blank body line,
// trimmed (empty when the note does not read).
std::vector<SourceRow> source_rows(const std::vector<YamlValue>& open_info,
                                   const std::filesystem::path& vault);

// Sources and open issues with their count and the empty text.
IssuesPanel issues_panel(const std::vector<YamlValue>& open_info,
                         const std::vector<YamlValue>& open_issues,
                         const std::filesystem::path& vault);

}  // namespace brisol::console
