/*
 * Finds the approval cards whose answer by the student says something about a judgment, posts them
 * to the service in batches and stamps what was sent. card_correction filters one card at a time,
 * looking at the note first and the journal last, and the results are sorted by answer time. The
 * reported_at stamp is the memory between runs: a card that carries it is skipped, so a batch that
 * failed is found again next time. One open journal serves both the search for answers and the
 * stamping.
 */
#include "judgment/label_corrections.hpp"

#include <date/date.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "cloud/judgment_calls.hpp"
#include "cloud/service_calls.hpp"
#include "cloud/service_error.hpp"
#include "journal/journal_reader.hpp"
#include "notes/note_writer.hpp"
#include "platform/platform.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/orders.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::judgment {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTelemetryPath = "/telemetry";

// The student's answer time as the service takes it: seconds, an optional fraction of up to six
// digits, and a zone designator.
bool is_reported_ts(std::string_view ts) {
  // The pattern checks only the shape, so 2026-13-01T00:00:00Z matches it; the parse that follows
  // is there for such values.
  static const RE2 re(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,6})?(Z|[+-]\d{2}:\d{2})$)");
  return RE2::FullMatch(re2::StringPiece(ts.data(), ts.size()), re) &&
         parse_rfc3339_instant(ts).has_value();
}

// A missing field reads as empty text, so callers have a single case to test.
std::string text_field(const YamlValue& frontmatter, std::string_view key) {
  return field_text_opt(get_field(frontmatter, key)).value_or(std::string());
}

// The correction one card gives, when it gives one.
std::optional<LabelCorrection> card_correction(const fs::path& vault, const fs::path& path,
                                               journal::Journal& journal) {
  const auto text = vault::read_note(path);
  // The text search spares parsing a note that cannot hold the field. A hit may come from the
  // body, so the field itself is still checked after the parse.
  if (!text || text->find("judgment_id") == std::string::npos) return std::nullopt;
  const auto note = vault::parse_note(*text);
  if (!note) return std::nullopt;
  const YamlValue& fm = note->frontmatter;
  // A non-empty reported_at marks a card that was already sent.
  if (text_field(fm, "type") != "approval" || !text_field(fm, "reported_at").empty()) {
    return std::nullopt;
  }
  LabelCorrection correction;
  correction.judgment_id = text_field(fm, "judgment_id");
  correction.judgment_kind = text_field(fm, "judgment_kind");
  correction.item_id = text_field(fm, "id");
  const auto label =
      correction_label(text_field(fm, "kind"), text_field(fm, "status"), correction.judgment_kind);
  if (!cloud::is_judgment_id(correction.judgment_id) || !label ||
      !vault::is_note_id(correction.item_id)) {
    return std::nullopt;
  }
  correction.label = *label;
  // With a day file unread the answer may be there: the correction waits for a later run.
  const auto answered = journal::find_human_field_origin(journal, correction.item_id, "status");
  // The outer value is missing when the lookup could not be completed, the inner one when no human
  // change of the status was found, as when an agent rejected the card. Either way the card stays
  // unstamped and is looked at again by the next run.
  if (!answered || !*answered) return std::nullopt;
  const auto ts = (*answered)->text(journal::JournalRecord::Text::Ts);
  // A time the service would not take leaves out this one card, so it does not join a batch.
  if (!ts || !is_reported_ts(*ts)) return std::nullopt;
  correction.ts = std::string(*ts);
  correction.path = path.lexically_relative(vault).generic_string();
  return correction;
}

// Equal times are settled by card id, so the result does not depend on which folder was read
// first.
bool answer_time_then_id(const LabelCorrection& a, const LabelCorrection& b) {
  return cmp_text_pair({a.ts, a.item_id}, {b.ts, b.item_id});
}

// Floored to whole seconds because %S would otherwise print the clock's fraction too.
std::string utc_seconds_now() {
  return date::format("%Y-%m-%dT%H:%M:%SZ",
                      std::chrono::floor<std::chrono::seconds>(platform::now()));
}

}  // namespace

std::optional<CorrectionLabel> correction_label(std::string_view kind, std::string_view status,
                                                std::string_view judgment_kind) {
  // Event-check cards are decided entirely in this branch, where acceptance and rejection both
  // carry a label. It must come before the general rule: a rejected event-check about a task
  // yields nothing, although the rule below would label it.
  if (kind == "event-check") {
    if (judgment_kind != "event") return std::nullopt;
    if (status == "executed") return CorrectionLabel{"verdict", "unsure", "obligation"};
    if (status == "rejected") return CorrectionLabel{"verdict", "unsure", "drop"};
    return std::nullopt;
  }
  if (status == "rejected" && (judgment_kind == "task" || judgment_kind == "event")) {
    return CorrectionLabel{"decision", "proposed", "rejected"};
  }
  return std::nullopt;
}

// The kind sent is the constant "approval"; the card's own kind, such as event-check, helped
// choose the label and is not sent.
JsonValue label_correction_json(const LabelCorrection& correction) {
  return JsonValue{{"ts", correction.ts},
                   {"item_id", correction.item_id},
                   {"field", std::string(correction.label.field)},
                   {"ours", std::string(correction.label.ours)},
                   {"theirs", std::string(correction.label.theirs)},
                   {"kind", "approval"},
                   {"judgment_id", correction.judgment_id},
                   {"judgment_kind", correction.judgment_kind}};
}

std::vector<LabelCorrection> collect_label_corrections(const fs::path& vault,
                                                       journal::Journal& journal) {
  std::vector<LabelCorrection> corrections;
  for (const std::string_view folder : {"approvals", "archive"}) {
    for (const fs::path& path : vault::list_note_paths(vault / folder)) {
      if (auto correction = card_correction(vault, path, journal)) {
        corrections.push_back(std::move(*correction));
      }
    }
  }
  std::stable_sort(corrections.begin(), corrections.end(), answer_time_then_id);
  return corrections;
}

std::vector<std::string> send_label_corrections(const fs::path& vault,
                                                const cloud::CloudClient& client,
                                                const EnrichOptions& options,
                                                std::chrono::nanoseconds left) {
  journal::Journal journal = journal::journal_open(vault);
  const std::vector<LabelCorrection> corrections = collect_label_corrections(vault, journal);
  if (corrections.empty()) return {};
  const vault::WriteCtx ctx{std::string(kLabelsActor), options.via, options.run_id};
  const auto pass_start = platform::monotonic_now();
  std::vector<std::string> lines;
  std::size_t sent = 0;
  std::uint64_t unowned = 0;
  std::uint64_t refused = 0;
  for (std::size_t first = 0; first < corrections.size(); first += kLabelBatchSize) {
    // Checked before each batch against the time since the pass began. The offset first equals the
    // number already sent, so with 250 cards and one batch done, 250 - 100 = 150 are reported as
    // left.
    if (cloud::judge_out_of_time(pass_start, left)) {
      lines.push_back(
          fmt::format("labels: {} decision(s) left for the next slot", corrections.size() - first));
      break;
    }
    // The last batch may be short: 250 corrections go as 100, 100 and 50.
    const std::span<const LabelCorrection> batch =
        std::span(corrections)
            .subspan(first, std::min(kLabelBatchSize, corrections.size() - first));
    JsonValue listed = JsonValue::array();
    for (const LabelCorrection& correction : batch) {
      listed.push_back(label_correction_json(correction));
    }
    const JsonValue body{{"events", JsonValue::array()}, {"corrections", std::move(listed)}};
    const auto reply = cloud::post_to_service(client, kTelemetryPath, body);
    // Earlier batches are already stamped, so stopping here leaves this batch and those after it
    // for a later run.
    if (!reply) {
      lines.push_back(
          fmt::format("labels: not sent ({})", cloud::fmt_service_error(reply.error())));
      break;
    }
    unowned += cloud::get_json_u64_or_zero(*reply, "unowned");
    refused += cloud::get_json_u64_or_zero(*reply, "refused");
    const std::vector<notes::FieldPair> stamp = {
        {"reported_at", string_literal(utc_seconds_now())}};
    // The stamp goes on every card of the batch, including those the service counted as unowned or
    // refused, because only totals are read from the reply. Stamping must follow the successful
    // reply, or a failed batch would be skipped next time.
    for (const LabelCorrection& correction : batch) {
      (void)notes::set_note_fields(vault, correction.path, stamp, ctx, journal);
    }
    sent += batch.size();
  }
  if (sent > 0) {
    std::string summary = fmt::format("labels: sent {}", sent);
    if (unowned > 0) {
      summary += fmt::format(", {} not accepted (judgment not on this account)", unowned);
    }
    if (refused > 0) summary += fmt::format(", {} refused (labels nothing)", refused);
    // The totals are known only after the loop, so the summary is inserted ahead of any line
    // saying why sending stopped.
    lines.insert(lines.begin(), std::move(summary));
  }
  return lines;
}

std::vector<std::string> label_corrections_pass(JudgeRun& run) {
  return send_label_corrections(run.vault, run.client, run.options, run.left);
}

}  // namespace brisol::judgment
