// The `ingest` command: reads config/ingest.yaml, obtains the LMS calendar feed (through the
// service's /ingest-ics when the vault is signed in, else or as a fallback from the vault's own
// ics_url), reads its events and hands them to the LMS ingest, then prints the action lines and
// a summary. Every line, failures included, goes to standard output.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "courses/course_match.hpp"
#include "shell/command.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::shell {

// What the command takes from config/ingest.yaml.
struct IngestSettings {
  std::string ics_url;  // trimmed; empty when absent or not a text
  const date::time_zone* zone = nullptr;
  std::vector<courses::CourseMapRow> course_map;
};

// The settings, or the line that ends the command ("ingest: config unreadable: ...").
std::expected<IngestSettings, std::string> read_ingest_settings(const std::filesystem::path& vault);

// Runs the whole command, printing as it goes; returns the exit code (0 or 1).
int run_ingest_command(const command::Ingest& command);

}  // namespace brisol::shell
