// A scratch vault for whole-process runs of the writers: a human "student", one active task
// (tasks/a.md), the pinned run every command of it takes, and what a test reads back after them
// (the journal's records, copies or staged texts left behind, the message of rank's passes step).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {

// Every command of a WriteTestVault runs at 2026-03-04 08:00 UTC in New York, on device "desk".
inline const RunOptions kWriteVaultRun{.env = {{"BRISOL_DEVICE", "desk"}},
                                       .faketime = "2026-03-04 08:00:00",
                                       .tz = "America/New_York"};

inline constexpr std::string_view kWriteVaultTask =
    "---\nid: task_000000000a\ntitle: Books\nstatus: active\n---\nRead the chapter.\n";

struct WriteTestVault {
  TempDir dir;
  fs::path root = dir / "vault";

  WriteTestVault() {
    write_file(root / "config/actor.yaml", "human_actor: student\n");
    write_file(root / "tasks/a.md", kWriteVaultTask);
  }
  // `write --vault ROOT ARGS...`.
  ProcessResult write(std::vector<std::string> args, const RunOptions& at = kWriteVaultRun) const {
    args.insert(args.begin(), {"write", "--vault", root.string()});
    return run_engine(args, at);
  }
  ProcessResult rank() const { return run_rank(root, "2026-03-04", kWriteVaultRun); }
  // The journal's records, parsed, in file order.
  std::vector<JsonValue> records() const {
    std::vector<JsonValue> out;
    for (const std::string& line : journal_lines_of(root)) out.push_back(JsonValue::parse(line));
    return out;
  }
  // How many records have `value` as their `key` ("op", "path").
  std::size_t records_where(std::string_view key, std::string_view value) const {
    std::size_t n = 0;
    for (const JsonValue& r : records()) n += r.at(key) == value ? 1 : 0;
    return n;
  }
  // A copy or a staged text left anywhere a writer puts one.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const char* folder : {"state", "tasks", "info", "archive"}) {
      if (!fs::is_directory(root / folder)) continue;
      for (const std::string& name : files_in(root / folder)) {
        if (name.starts_with(".unfinished-") || name.find(".staged") != std::string::npos) {
          out.push_back(name);
        }
      }
    }
    return out;
  }
  // The message of the last rank run's passes step.
  std::string passes_message() const {
    std::string message;
    for (const auto& entry : fs::directory_iterator(root / "state/runs")) {
      for (const auto& line : lines_of(read_file(entry.path()))) {
        if (line.empty()) continue;
        const JsonValue record = JsonValue::parse(line);
        if (record.at("phase") != "end") continue;
        for (const JsonValue& step : record.at("steps")) {
          if (step.at("name") == "passes") message = step.at("message").get<std::string>();
        }
      }
    }
    return message;
  }
};

}  // namespace brisol::testing
