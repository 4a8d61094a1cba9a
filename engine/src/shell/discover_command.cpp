/*
 * Signs in to two coursework sites, lists the courses or sections found there and reports which of
 * them the vault's config already maps. The config is read first because both sites take their
 * settings from it. Each site is then handled on its own, and a failure becomes a line in
 * `errors`, so trouble with one leaves the other's results in place. The command prints the report
 * as one JSON document.
 */
#include "shell/discover_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "cloud/cloud_config.hpp"
#include "coursework/vhl_client.hpp"
#include "coursework/zybooks_client.hpp"
#include "coursework/zybooks_source.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/config.hpp"
#include "vault/note.hpp"

namespace brisol::shell {

namespace {

using coursework::CourseworkFetchError;

// The block under `coursework` by name; an empty mapping when it or `coursework` is no mapping.
YamlValue source_block(const YamlValue& config, std::string_view name) {
  // A missing level reads as an empty mapping, so callers can look up keys and fall back to
  // defaults without checking for the block.
  const YamlValue coursework = YamlValue::mapping(get_mapping_or_empty(config, "coursework"));
  return YamlValue::mapping(get_mapping_or_empty(coursework, name));
}

// The list of `ignore`, each element in its text form; empty when not a list.
std::vector<std::string> ignore_list(const YamlValue& block) {
  std::vector<std::string> out;
  const YamlValue* ignore = get_field(block, "ignore");
  if (ignore == nullptr || !ignore->is_sequence()) return out;
  // Codes are compared as text, so an element YAML read as another type, such as a number, is
  // converted first.
  for (const YamlValue& item : ignore->as_sequence()) out.push_back(py_str_yaml(item));
  return out;
}

}  // namespace

JsonValue coursework_discover_report(const command::CourseworkDiscover& command,
                                     const coursework::CourseworkOptions& options) {
  // The three arrays exist from the start, so the report has all its keys even when a site is
  // skipped or fails.
  JsonValue errors = JsonValue::array();
  JsonValue vhl = JsonValue::array();
  JsonValue zybooks = JsonValue::array();

  YamlValue config = YamlValue::mapping();
  std::optional<std::string> session_target;
  // Without a vault the config stays an empty mapping, and a site is asked only if its target came
  // with the command.
  if (command.vault) {
    auto read = vault::read_ingest_config(*command.vault);
    if (!read) {
      errors.push_back(fmt::format("config: {}", read.error()));
    } else {
      // Warnings are listed among the errors, but the config they came with is still used.
      for (const std::string& warning : read->warnings) {
        errors.push_back(fmt::format("config: {}", warning));
      }
      config = std::move(read->mapping);
    }
    session_target = cloud::read_session_target_text(*command.vault);
  }
  std::vector<coursework::CompletionReport> unused_reports;
  const coursework::SourceContext context{options, session_target, unused_reports};

  const YamlValue zybooks_block = source_block(config, "zybooks");
  // A target given with the command wins over the one in the config. If the result is empty, the
  // site is skipped without an error.
  const std::string zybooks_target =
      command.zybooks_target ? *command.zybooks_target
                             : coursework::config_text_or(zybooks_block, "credential_target", "");
  if (!zybooks_target.empty()) {
    const auto fail = [&](const CourseworkFetchError& error) {
      errors.push_back(fmt::format("zybooks: {}", error.message));
    };
    // Each step of this chain runs only when the one before succeeded, so a site adds at most one
    // error, and the credential and session stay in scope for the later steps.
    auto credential = coursework::read_site_credential(context, zybooks_target);
    if (!credential) {
      fail(credential.error());
    } else if (auto session = coursework::zybooks_sign_in(options.zybooks, credential->user_name,
                                                          credential->secret.view());
               !session) {
      fail(session.error());
    } else if (auto codes = coursework::list_zybook_codes(
                   options.zybooks, session->auth_token.view(), session->user_id);
               !codes) {
      fail(codes.error());
    } else {
      const YamlValue* courses = get_field(zybooks_block, "courses");
      const std::vector<std::string> ignore = ignore_list(zybooks_block);
      for (const std::string& code : *codes) {
        const auto placement = coursework::lookup_source_mapping(
            code, courses != nullptr ? *courses : YamlValue::null(), ignore);
        using Kind = coursework::SourcePlacement::Kind;
        // Both flags come from a single placement, so they are never true together. Both are false
        // for a code that is neither ignored nor mapped.
        zybooks.push_back(JsonValue{{"code", code},
                                    {"ignored", placement.kind == Kind::kIgnored},
                                    {"mapped", placement.kind == Kind::kMapped}});
      }
    }
  }

  const YamlValue vhl_block = source_block(config, "vhl");
  const std::string vhl_target =
      command.vhl_target ? *command.vhl_target
                         : coursework::config_text_or(vhl_block, "credential_target", "");
  if (!vhl_target.empty()) {
    auto credential = coursework::read_site_credential(context, vhl_target);
    if (!credential) {
      errors.push_back(fmt::format("vhl: {}", credential.error().message));
    } else if (auto page = coursework::vhl_sign_in(
                   credential->user_name, credential->secret.view(),
                   coursework::config_text_or(vhl_block, "base_url", coursework::kVhlBaseUrl));
               !page) {
      errors.push_back(fmt::format("vhl: {}", page.error().message));
    } else {
      const YamlValue sections = YamlValue::mapping(get_mapping_or_empty(vhl_block, "sections"));
      // The page can name the same pair more than once. Only its first appearance is reported, in
      // page order; one course id with two sections gives two entries.
      std::vector<std::pair<std::string, std::string>> seen;
      for (auto& pair : coursework::find_course_sections(*page)) {
        if (std::find(seen.begin(), seen.end(), pair) != seen.end()) continue;
        // Mapping is looked up by section, not by course id, and an empty entry under `sections`
        // does not count as mapped.
        vhl.push_back(JsonValue{{"course_id", pair.first},
                                {"mapped", get_nonempty_mapping(sections, pair.second) != nullptr},
                                {"section", pair.second}});
        // Must stay after the report entry is built, because the move empties the pair.
        seen.push_back(std::move(pair));
      }
    }
  }

  JsonValue report = JsonValue::object();
  report["errors"] = std::move(errors);
  report["vhl"] = std::move(vhl);
  report["zybooks"] = std::move(zybooks);
  return report;
}

// Returns 0 even when sites failed, so a caller has to look at `errors` in the output.
int run_coursework_discover_command(const command::CourseworkDiscover& command) {
  const std::string text =
      canonical_json(coursework_discover_report(command, coursework::CourseworkOptions{})) + "\n";
  // Writes by length, so the text need not be free of null bytes.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace brisol::shell
