// Coursework through the product's service: with a cloud session the coursework command does not
// build items itself. It signs in to each enabled site, sends the raw material (every zyBooks
// assignment list, the VHL Central dashboard page) with the relevant settings to the service,
// and takes back finished items, warnings, and proposals for books or sections the
// configuration does not map, which become coursework-map approval cards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "coursework/coursework_source.hpp"
#include "text/civil.hpp"
#include "text/json_fwd.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"

namespace brisol::coursework {

// A reply row as an item, or nothing when a required member is absent or of the wrong type, or
// when a text could leave tasks/ or break the frontmatter.
std::optional<CourseworkItem> read_service_row(const JsonValue& row);

// The text of the coursework-map card for a proposal, filed on `run_date`.
std::string coursework_map_card_text(std::string_view source, std::string_view key,
                                     std::string_view label,
                                     const std::optional<std::string>& suggested_course,
                                     const Date& run_date);

// Never fails: every problem is a line added to `warnings`. Completion reports of the fetched
// material go to the context's list before the service is called. `zone_name` names the
// coursework time zone.
std::vector<CourseworkItem> ingest_coursework_via_service(
    const std::filesystem::path& vault, const YamlValue& config, std::vector<std::string>& warnings,
    const vault::WriteCtx& ctx, const Date& run_date, bool dry_run, const cloud::CloudClient& client,
    const SourceContext& context, std::string_view zone_name);

}  // namespace brisol::coursework
