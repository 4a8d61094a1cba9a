#include "shell/commitments_command.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "calendar/series_extraction.hpp"
#include "cloud/cloud_session.hpp"
#include "cloud/feed_fetchers.hpp"
#include "commitments/commitment_cards.hpp"
#include "commitments/commitment_writers.hpp"
#include "commitments/commitments.hpp"
#include "commitments/decline_markers.hpp"
#include "commitments/proposals.hpp"
#include "commitments/series_file.hpp"
#include "commitments/week_template.hpp"
#include "courses/course_map.hpp"
#include "journal/journal.hpp"
#include "notes/note_writer.hpp"
#include "shell/dispatch.hpp"
#include "shell/outcome.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_reader.hpp"
#include "vault/config.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::shell {
namespace {

namespace fs = std::filesystem;
using commitments::CommitmentDraft;

void print_out(std::string_view text) {
  std::fputs(std::string(text).c_str(), stdout);
  std::fflush(stdout);
}

void print_warning(std::string_view warning) {
  const std::string line = fmt::format("warning: {}\n", clean_output_line(warning));
  std::fputs(line.c_str(), stderr);
}

std::string bad_today(std::string_view text) { return fmt::format("bad --today {}", quoted(text)); }

Date vault_date(const fs::path& vault) { return today_in_zone(vault_time_zone(vault)); }

std::vector<std::string> recurring_names(const fs::path& vault) {
  std::vector<std::string> names;
  for (const auto& block : read_planning_config(vault / "config" / "planning.yaml").recurring) {
    names.push_back(block.name);
  }
  return names;
}

commitments::WeekTemplate week_template(const fs::path& vault) {
  return commitments::parse_week_template(vault / "config" / "week_template.yaml", {});
}

// "09:30".
std::string clock_text(TimeOfDay t) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(t).count();
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

std::string meets_text(const std::vector<calendar::MeetsEntry>& meets) {
  std::vector<std::string> parts;
  for (const auto& entry : meets) {
    parts.push_back(fmt::format("{} {}-{}", fmt::join(entry.days, "/"), clock_text(entry.start),
                                clock_text(entry.end)));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

JsonValue date_or_null(const std::optional<Date>& date) {
  return date ? JsonValue(format_iso_date(*date)) : JsonValue(nullptr);
}

JsonValue proposal_json(const CommitmentDraft& draft) {
  JsonValue out = JsonValue::object();
  out["course"] = text_or_null(draft.course);
  out["from"] = date_or_null(draft.from);
  out["kind"] = draft.kind;
  out["level"] = std::string(commitments::commitment_level_word(draft.level));
  out["meets"] = calendar::render_meets_json(draft.meets);
  out["source_uid"] = draft.source_uid;
  out["title"] = draft.title;
  out["until"] = date_or_null(draft.until);
  out["when"] = text_or_null(calendar::summarize_meets(draft.meets));
  out["where"] = text_or_null(draft.where);
  out["window"] = commitments::is_window_source(draft.source_uid);
  return out;
}

// --- the proposal path

void check_ingest_config(const fs::path& vault, std::vector<std::string>& warnings) {
  if (!path_exists(vault / "config" / "ingest.yaml")) return;
  auto config = read_ingest_config(vault);
  if (!config) {
    warnings.push_back(fmt::format("config unreadable: {}", config.error()));
    return;
  }
  warnings.insert(warnings.end(), config->warnings.begin(), config->warnings.end());
  const YamlValue* calendars = get_field(config->mapping, "calendars");
  if (calendars != nullptr && py_truthy(*calendars) && !calendars->is_sequence()) {
    warnings.push_back(fmt::format("config: calendars is not a list ({}); no feed will be read",
                                   py_type_name(*calendars)));
  }
}

int run_proposals(const command::Commitments& c) {
  const fs::path& vault = c.vault;
  std::vector<std::string> warnings;
  auto session = cloud::load_cloud_session(vault);
  const cloud::CloudClient* client = session ? &*session : nullptr;

  Date run_date{};
  std::optional<Date> pinned = c.today ? parse_iso_date(*c.today) : std::nullopt;
  if (c.today && !pinned) warnings.push_back(bad_today(*c.today) + "; using today");
  run_date = pinned ? *pinned : vault_date(vault);

  check_ingest_config(vault, warnings);
  cloud::FetchedFeeds feeds;
  for (const auto& feed : read_calendar_configs(vault)) {
    if (feed.ics_url.empty()) continue;
    auto fetched = cloud::fetch_calendar_feed(client, feeds, feed.ics_url);
    if (!fetched)
      warnings.push_back(fmt::format("{}: fetch failed ({})", feed.name, fetched.error()));
  }
  auto extraction =
      calendar::extract_calendar_series(vault, feeds, vault_time_zone(vault), run_date);
  warnings.insert(warnings.end(), extraction.warnings.begin(), extraction.warnings.end());
  auto file = commitments::update_series_file(vault, extraction.reads, run_date);
  warnings.insert(warnings.end(), file.warnings.begin(), file.warnings.end());

  const commitments::CommitmentSet loaded = commitments::load_commitments(vault);
  warnings.insert(warnings.end(), loaded.warnings.begin(), loaded.warnings.end());
  const courses::CourseMap course_map = courses::load_course_map(vault);
  for (auto& w :
       commitments::select_code_conflict_warnings(course_map.warnings, file.file.series)) {
    warnings.push_back(std::move(w));
  }
  auto proposals = commitments::build_commitment_proposals(
      file.file.series, loaded, course_map, recurring_names(vault), week_template(vault),
      commitments::collect_change_card_uids(vault), run_date, false);
  const auto uncovered =
      commitments::courses_without_class(vault, loaded.commitments, proposals, course_map);

  if (c.json) {
    std::stable_sort(proposals.begin(), proposals.end(), commitments::proposal_order);
    JsonValue doc = JsonValue::object();
    doc["proposals"] = JsonValue::array();
    for (const auto& p : proposals) doc["proposals"].push_back(proposal_json(p));
    doc["uncovered_courses"] = JsonValue::array();
    for (const auto& [slug, title] : uncovered) {
      doc["uncovered_courses"].push_back(JsonValue{{"slug", slug}, {"title", title}});
    }
    doc["warnings"] = warnings;
    print_out(canonical_json(doc) + "\n");
    return 0;
  }
  std::string out;
  for (const auto& p : proposals) {
    const std::string line = p.meets.empty()
                                 ? fmt::format("{} ({})", p.title, p.kind)
                                 : fmt::format("{} ({}) {}", p.title, p.kind, meets_text(p.meets));
    out += clean_output_line(line) + "\n";
  }
  print_out(out);
  for (const auto& w : warnings) print_warning(w);
  return 0;
}

// --- the confirm path

struct MineRow {
  std::string source_uid;
  std::string level;
};

struct Answers {
  std::vector<MineRow> mine;
  std::vector<std::string> not_mine;
  std::optional<std::string> window;
};

std::expected<Answers, std::string> read_answers(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return std::unexpected(fmt::format("--confirm is not JSON ({})", doc.error().message));
  if (!doc->is_object()) return std::unexpected("--confirm is not a JSON object");
  Answers answers;
  if (const auto it = doc->find("mine"); it != doc->end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected("mine is not a list");
    for (const auto& row : *it) {
      const auto uid = row.is_object() ? row.find("source_uid") : row.end();
      if (!row.is_object() || uid == row.end() || !uid->is_string()) {
        return std::unexpected("a mine row has no source_uid");
      }
      const auto level = row.find("level");
      answers.mine.push_back({uid->get<std::string>(), level != row.end() && level->is_string()
                                                           ? level->get<std::string>()
                                                           : ""});
    }
  }
  if (const auto it = doc->find("not_mine"); it != doc->end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected("not_mine is not a list");
    for (const auto& key : *it) {
      if (!key.is_string()) return std::unexpected("a not_mine key is not a string");
      answers.not_mine.push_back(key.get<std::string>());
    }
  }
  if (const auto it = doc->find("window"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("window is not a string");
    answers.window = it->get<std::string>();
  }
  return answers;
}

const CommitmentDraft* find_source(const std::vector<CommitmentDraft>& drafts,
                                   std::string_view uid) {
  for (const auto& d : drafts) {
    if (d.source_uid == uid && !commitments::is_window_source(d.source_uid)) return &d;
  }
  return nullptr;
}

bool has_source(const commitments::CommitmentSet& set, std::string_view uid) {
  for (const auto& c : set.commitments) {
    if (c.source_uid && *c.source_uid == uid) return true;
  }
  return false;
}

int stop(std::string_view message) {
  print_error_line(message);
  return 2;
}

int run_confirm(const command::Commitments& c) {
  const fs::path& vault = c.vault;
  auto bytes = read_file_bytes(*c.confirm);
  if (!bytes) {
    return stop(fmt::format("--confirm {}: {}", c.confirm->string(), bytes.error().message()));
  }
  auto actor = resolve_actor(vault, c.actor);
  if (!actor) {
    print_error_line(actor.error().message);
    return actor.error().exit_code();
  }
  const WriteCtx ctx = new_write_ctx(*actor, c.via);
  auto answers = read_answers(*bytes);
  if (!answers) return stop(answers.error());

  Date run_date{};
  if (c.today) {
    const auto pinned = parse_iso_date(*c.today);
    if (!pinned) return stop(bad_today(*c.today));
    run_date = *pinned;
  } else {
    run_date = vault_date(vault);
  }
  Journal journal = journal_open(vault);

  std::optional<commitments::PlanningWindow> window;
  std::optional<YamlValue> window_value;
  if (answers->window) {
    auto parsed = commitments::parse_planning_window(*answers->window);
    if (!parsed) return stop(parsed.error());
    if (*parsed == commitments::PlanningWindow{}) {
      return stop(fmt::format("window {} names no day", *answers->window));
    }
    auto value = parse_yaml_document(*answers->window);
    if (!value || !value->is_sequence()) {
      return stop(fmt::format("{} is not a flow sequence", *answers->window));
    }
    window = *parsed;
    window_value = std::move(*value);
  }

  const auto series = commitments::read_series_file(vault).file.series;
  const courses::CourseMap course_map = courses::load_course_map(vault);
  const auto names = recurring_names(vault);
  const auto week = week_template(vault);
  const auto change_uids = commitments::collect_change_card_uids(vault);
  const auto current = commitments::build_commitment_proposals(
      series, commitments::load_commitments(vault), course_map, names, week, change_uids, run_date,
      false);
  const auto candidates = commitments::build_commitment_proposals(
      series, {}, course_map, names, week, change_uids, run_date, false);

  int created = 0;
  int declined = 0;
  std::vector<std::string> warnings;
  JsonValue window_result = nullptr;

  for (const auto& row : answers->mine) {
    const auto loaded = commitments::load_commitments(vault);
    if (has_source(loaded, row.source_uid)) continue;
    const CommitmentDraft* entry = find_source(candidates, row.source_uid);
    if (entry == nullptr) {
      warnings.push_back(commitments::format_not_current_proposal(row.source_uid));
      continue;
    }
    const auto shapes = commitments::commitment_shapes(*entry, course_map);
    bool same = false;
    for (const auto& commitment : loaded.commitments) {
      const auto shape = commitments::commitment_shape(commitment, course_map);
      if (shape == shapes[0] || shape == shapes[1]) same = true;
    }
    if (same) continue;
    if (loaded.declined.contains(row.source_uid) ||
        find_source(current, row.source_uid) == nullptr) {
      warnings.push_back(commitments::format_not_current_proposal(row.source_uid));
      continue;
    }
    const auto level = commitments::parse_commitment_level(row.level);
    if (!level) {
      warnings.push_back(fmt::format("{}: level {} is not hard, soft or optional; skipped",
                                     row.source_uid, row.level));
      continue;
    }
    CommitmentDraft draft = *entry;
    draft.level = *level;
    const YamlValue fields = json_to_yaml_value(commitments::build_commitment_fields(draft));
    if (!fields.is_mapping()) {
      warnings.push_back(fmt::format("{}: not written (no commitment mapping)", row.source_uid));
      continue;
    }
    auto written =
        commitments::create_commitment(vault, fields, row.source_uid, run_date, ctx, journal);
    if (written) {
      ++created;
    } else {
      warnings.push_back(
          fmt::format("{}: not written ({})", row.source_uid, written.error().text()));
    }
  }

  for (const auto& key : answers->not_mine) {
    const auto loaded = commitments::load_commitments(vault);
    if (loaded.declined.contains(key)) continue;
    const CommitmentDraft* entry = find_source(current, key);
    if (entry == nullptr) {
      warnings.push_back(commitments::format_not_current_proposal(key));
      continue;
    }
    std::set<std::string> carried;
    for (const auto& commitment : loaded.commitments) {
      if (commitment.source_uid) carried.insert(*commitment.source_uid);
    }
    auto shapes = commitments::commitment_shapes(*entry, course_map);
    for (const auto& uid :
         commitments::series_matching_commitment(vault, key, shapes, course_map)) {
      if (carried.contains(uid)) continue;
      auto marker = commitments::write_decline_marker(vault, uid, ctx, journal);
      if (!marker) {
        warnings.push_back(fmt::format("{}: marker not written ({})", uid, marker.error().text()));
      } else if (std::holds_alternative<commitments::MarkerWritten>(*marker)) {
        ++declined;
      }
    }
  }

  if (window) {
    const auto loaded = commitments::load_commitments(vault);
    if (!loaded.planning_day) {
      YamlValue mapping = YamlValue::mapping();
      mapping.as_mapping().push_back(
          {YamlValue::string("kind"), YamlValue::string("planning-day")});
      mapping.as_mapping().push_back({YamlValue::string("window"), *window_value});
      auto written = commitments::create_commitment(vault, mapping, "", run_date, ctx, journal);
      if (written) {
        window_result = "created";
      } else {
        warnings.push_back(fmt::format("planning day not written ({})", written.error().text()));
      }
    } else if (loaded.window == *window) {
      window_result = "unchanged";
    } else {
      std::string path = loaded.planning_day->path;
      std::replace(path.begin(), path.end(), '\\', '/');
      const std::vector<FieldPair> pairs{{"window", yaml_literal_text(*window_value)}};
      auto set = set_note_fields(vault, path, pairs, ctx, journal);
      if (set) {
        window_result = "updated";
      } else {
        warnings.push_back(fmt::format("planning day not written ({})", set.error().text()));
      }
    }
  }

  JsonValue summary = JsonValue::object();
  summary["created"] = created;
  summary["declined"] = declined;
  summary["warnings"] = warnings;
  summary["window"] = window_result;
  print_out(canonical_json(summary) + "\n");
  return 0;
}

}  // namespace

int run_commitments_command(const command::Commitments& command) {
  return command.confirm ? run_confirm(command) : run_proposals(command);
}

}  // namespace brisol::shell
