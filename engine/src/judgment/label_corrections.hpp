// The label pass of a judge run: when the student answers an approval card whose content came
// from a judgment, the answer tells the service whether that judgment was right. Each such
// answered card (in approvals/ or archive/) is found once, turned into a label correction, sent
// with the others in batches of 100 (POST /telemetry), and stamped with `reported_at` so it is
// never sent again.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "journal/journal.hpp"
#include "judgment/judge_command.hpp"
#include "text/json_fwd.hpp"

namespace brisol::judgment {

inline constexpr std::string_view kLabelsActor = "agent:brisol.labels";
inline constexpr std::size_t kLabelBatchSize = 100;

// What a student's answer says about a judgment.
struct CorrectionLabel {
  std::string_view field;   // "verdict" or "decision"
  std::string_view ours;    // "unsure" or "proposed"
  std::string_view theirs;  // "obligation", "drop" or "rejected"
  friend bool operator==(const CorrectionLabel&, const CorrectionLabel&) = default;
};

// An executed or rejected event-check card about an event judgment, or any other rejected card
// about a task or event judgment; every other combination says nothing.
std::optional<CorrectionLabel> correction_label(std::string_view kind, std::string_view status,
                                                std::string_view judgment_kind);

struct LabelCorrection {
  std::string ts;  // of the journal record in which the student set the card's status
  std::string item_id;
  CorrectionLabel label;
  std::string judgment_id;
  std::string judgment_kind;
  std::string path;  // the card's vault-relative path, to stamp after sending
};

// One entry of the request's `corrections`.
JsonValue label_correction_json(const LabelCorrection& correction);

// The answered, unreported judged cards of approvals/ then archive/, by the student's answer
// time, then card id. A card without the journal record of the student's answer is passed over.
std::vector<LabelCorrection> collect_label_corrections(const std::filesystem::path& vault,
                                                       journal::Journal& journal);

// Collects and sends, stopping when a batch fails or the time left would not cover another
// request. The lines: "labels: sent {}" with what the service did not take (first, when any was
// sent), then why sending stopped early.
std::vector<std::string> send_label_corrections(const std::filesystem::path& vault,
                                                const cloud::CloudClient& client,
                                                const EnrichOptions& options,
                                                std::chrono::nanoseconds left);

// The pass as the judge run calls it.
std::vector<std::string> label_corrections_pass(JudgeRun& run);

}  // namespace brisol::judgment
