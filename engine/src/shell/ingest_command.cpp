/*
 * Brings the events of a course calendar feed into the vault: settings are read from
 * config/ingest.yaml, the feed text is obtained and parsed, and only then is the run lock taken
 * and the journal opened for writing. The feed comes from the cloud service when a session loads,
 * with the configured ics_url as the fallback. obtain_feed prints its own failure line and hands
 * back an exit code, while read_ingest_settings hands back a message for the caller to print, so a
 * failure is reported once.
 */
#include "shell/ingest_command.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "cloud/cloud_session.hpp"
#include "cloud/feed_fetchers.hpp"
#include "cloud/service_calls.hpp"
#include "coursework/lms_ingest.hpp"
#include "journal/journal.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_reader.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/run_lock.hpp"
#include "vault/vault.hpp"

namespace brisol::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultZone = "America/Chicago";
// Compared for exact equality with the service's message in obtain_feed; if the two texts drift
// apart, an account with neither a feed nor an ics_url ends with exit 1 instead of 0.
constexpr std::string_view kNoLmsSource = "no lms_ics source for this account";

// Lines go out at once and in order with the lines the source-uid index prints itself; texts
// from outside (errors, titles) never break a line.
void print_line(std::string_view line) {
  const std::string text = clean_output_line(line) + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The feed text, or the exit code the command ends with (its line already printed).
std::expected<std::string, int> obtain_feed(const fs::path& vault, const std::string& ics_url,
                                            bool first_run) {
  const auto fetch_ics_url = [&]() -> std::expected<std::string, int> {
    auto body = cloud::fetch_url_text(ics_url);
    if (!body) {
      print_line(fmt::format("ingest: fetch failed: {}", body.error()));
      return std::unexpected(1);
    }
    return std::move(*body);
  };

  auto client = cloud::load_cloud_session(vault);
  if (!client) {
    // Any failure to load a session leads here and its reason is not printed; the ics_url is then
    // the only source.
    if (ics_url.empty()) {
      print_line("ingest: no ics_url configured");
      return std::unexpected(1);
    }
    return fetch_ics_url();
  }

  // Only the service is told about the first run; the ics_url request is the same either way.
  auto reply =
      cloud::get_from_service(*client, first_run ? "/ingest-ics?first_run=1" : "/ingest-ics");
  std::optional<cloud::ServiceError> error;
  if (!reply) {
    error = reply.error();
  } else if (auto ics = json_str_field(*reply, "ics")) {
    return std::move(*ics);
  } else {
    // Made into a service error so that a reply without a feed takes the same fallback as a failed
    // request.
    error = cloud::ServiceError::unreadable("the reply carried no ics field");
  }

  const std::string text = cloud::fmt_service_error(*error);
  if (!ics_url.empty()) {
    print_line(
        fmt::format("ingest: /ingest-ics unavailable ({}); using the vault's ics_url", text));
    return fetch_ics_url();
  }
  if (error->kind == cloud::ServiceError::Kind::kHttp) {
    // Status and text must both match; a 404 with another message ends with exit 1.
    if (error->status == 404 && error->message == kNoLmsSource) {
      print_line("ingest: no LMS feed on this account \u2014 skipped");
      // The error side carries an exit code, and 0 here ends the command as a success with nothing
      // written.
      return std::unexpected(0);
    }
    print_line(fmt::format(
        "ingest: no feed \u2014 the service answered HTTP {} ({}) and no ics_url is configured",
        error->status, text));
    return std::unexpected(1);
  }
  print_line(fmt::format(
      "ingest: no feed \u2014 the service is unavailable ({}) and no ics_url is configured", text));
  return std::unexpected(1);
}

}  // namespace

std::expected<IngestSettings, std::string> read_ingest_settings(const fs::path& vault) {
  const auto unreadable = [](std::string_view why) {
    return std::unexpected(fmt::format("ingest: config unreadable: {}", why));
  };
  auto text = vault::read_note(vault / "config" / "ingest.yaml");
  if (!text) return unreadable(text.error().detail);
  auto doc = parse_yaml_document(*text);
  if (!doc)
    return unreadable(fmt::format("config/ingest.yaml does not read as YAML ({})", doc.error()));

  IngestSettings settings;
  const YamlValue* url = get_field(*doc, "ics_url");
  // A missing or non-string value leaves ics_url empty, which obtain_feed takes as not configured.
  if (url != nullptr && url->is_string()) settings.ics_url = trim_text(url->as_string());
  const YamlValue* zone = get_field(*doc, "timezone");
  const std::string zone_name =
      zone != nullptr && zone->is_string() ? zone->as_string() : std::string(kDefaultZone);
  // A missing or non-string timezone has already become the default, but a name the database lacks
  // stops the run, since the events could not be placed in time.
  settings.zone = find_time_zone(zone_name);
  if (settings.zone == nullptr) {
    return unreadable(fmt::format(
        "config/ingest.yaml: unknown timezone {}: {} not found in the time-zone database",
        zone_name, zone_name));
  }
  settings.course_map = courses::course_map_rows(*doc);
  return settings;
}

int run_ingest_command(const command::Ingest& command) {
  const fs::path& vault = command.vault;
  auto settings = read_ingest_settings(vault);
  if (!settings) {
    print_line(settings.error());
    return 1;
  }
  // Fixed before any request: the query, the placement of past items and the summary agree.
  const bool first_run = vault::path_presence(vault / "state" / "today.md").is_absent();
  auto feed_text = obtain_feed(vault, settings->ics_url, first_run);
  if (!feed_text) return feed_text.error();

  const coursework::LmsFeed feed = coursework::read_lms_events(*feed_text, settings->zone);
  // One run at a time from here, where the writing starts: two at once would both create each
  // new event's task. Nothing before writes, so a failure before it leaves the vault untouched.
  auto run_lock = vault::take_run_lock(vault);
  if (!run_lock) {
    print_line(fmt::format("ingest: {}", run_lock.error().text));
    return 1;
  }
  vault::NoteReadScope read_scope;
  journal::Journal journal = journal::journal_open(vault);
  // Writes go under this fixed agent; the vault's human actor is not consulted here.
  const vault::WriteCtx ctx{"agent:ingest.blackboard", command.via, command.run_id};
  std::vector<std::string> lines =
      coursework::run_ingest(feed.events, vault, settings->course_map, ctx, journal, first_run);
  if (first_run) {
    std::size_t archived = 0;
    for (const std::string& line : lines) {
      // The count rests on the wording of the lines run_ingest returns; a changed prefix there
      // would make it 0 without an error.
      if (line.starts_with("archived (imported-past)")) ++archived;
    }
    lines.push_back(
        fmt::format("ingest: first run \u2014 {} item(s) already past were archived", archived));
  }
  if (feed.malformed > 0) {
    lines.push_back(fmt::format("skipped {} malformed event(s)", feed.malformed));
  }
  // The size is taken before this line is added and covers the summary lines above: two lines from
  // run_ingest, a first-run line and a malformed line give "4 action(s)".
  lines.push_back(fmt::format("ingest: {} events, {} action(s)", feed.events.size(), lines.size()));
  // One write for the whole report: a feed of thousands of events gives as many lines.
  std::string report;
  for (const std::string& line : lines) report += clean_output_line(line) + "\n";
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace brisol::shell
