// Test-only helpers for the rank run's passes: a scratch vault whose human is "student", a pinned
// platform (2026-03-04T08:00:00Z, device DESK-7, counting entropy), journal lines written by
// hand and read back, and file modification times.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/posix_setup.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/actors.hpp"

namespace brisol::passes_test {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

inline std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi,
                                                 int s = 0) {
  namespace chrono = std::chrono;
  return chrono::sys_days{chrono::year{y} / chrono::month{mo} / chrono::day{d}} + chrono::hours{h} +
         chrono::minutes{mi} + chrono::seconds{s};
}

class PassesVault : public ::testing::Test {
 protected:
  PassesVault() : guard_(fake_) {}

  void SetUp() override {
    fake_.clock = utc(2026, 3, 4, 8, 0);
    fake_.environment["BRISOL_DEVICE"] = "DESK-7";
    write_file(vault() / "config/actor.yaml", "human_actor: student\n");
  }

  const fs::path& vault() const { return dir_.path(); }
  fs::path at(std::string_view rel) const { return dir_ / rel; }
  void put(std::string_view rel, std::string_view bytes) const { write_file(at(rel), bytes); }
  std::string get(std::string_view rel) const { return read_file(at(rel)); }

  // Sets a file's modification time.
  void touch(std::string_view rel, std::chrono::system_clock::time_point when) const {
    // Through the system's own call: the Windows C++ library would drop the fraction of a second.
    ASSERT_TRUE(testing::set_modified_time(at(rel), when)) << rel;
  }

  // Appends a record line to the day file named by its ts.
  void journal_line(const JsonValue& record) const {
    const std::string ts = record.at("ts").get<std::string>();
    const fs::path file = at("state/journal/" + ts.substr(0, 10) + ".jsonl");
    write_file(file, read_file(file) + canonical_json(record) + "\r\n");
  }

  // A create record of a migration, so that the external-edit pass runs.
  void migrated() const {
    journal_line({{"ts", "2026-01-01T00:00:00.000Z"},
                  {"device", "DESK-7"},
                  {"actor", "system:migration"},
                  {"via", "cli"},
                  {"run_id", nullptr},
                  {"op", "create"},
                  {"id", "task_ffffffffff"},
                  {"path", "archive/old.md"},
                  {"field", nullptr},
                  {"old", nullptr},
                  {"new", {{"id", "task_ffffffffff"}}},
                  {"evidence", nullptr},
                  {"seq", 1}});
  }

  // A set record as the engine writes it.
  static JsonValue set_record(std::string ts, std::string id, std::string path, std::string field,
                              JsonValue old_value, JsonValue new_value,
                              std::string actor = "agent:approvals") {
    return {{"ts", std::move(ts)},
            {"device", "DESK-7"},
            {"actor", std::move(actor)},
            {"via", "cli"},
            {"run_id", nullptr},
            {"op", "set"},
            {"id", std::move(id)},
            {"path", std::move(path)},
            {"field", std::move(field)},
            {"old", std::move(old_value)},
            {"new", std::move(new_value)},
            {"evidence", nullptr},
            {"seq", 1}};
  }

  // Every journal line (all day files, in name order), parsed.
  std::vector<JsonValue> records() const {
    std::vector<JsonValue> out;
    std::vector<fs::path> files;
    if (fs::is_directory(vault() / "state/journal")) {
      for (const auto& e : fs::directory_iterator(vault() / "state/journal")) {
        files.push_back(e.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      for (const std::string& line : testing::lines_of(read_file(f))) {
        if (!line.empty()) out.push_back(JsonValue::parse(line));
      }
    }
    return out;
  }

  platform::FakePlatform fake_;

 private:
  testing::TempDir dir_;
  platform::ScopedPlatform guard_;
};

}  // namespace brisol::passes_test
