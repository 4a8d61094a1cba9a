// Test-only helpers for the note writer tests: a scratch vault whose human is "student", a pinned
// platform (clock, zone, entropy, device), and readers of the journal lines written.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/actors.hpp"

namespace brisol::writer_test {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Runs note writer tests against a scratch directory and a fake platform, so the time, zone and
// device a test sees are fixed. Construction puts the fake in place and opens the journal; SetUp
// then pins the values and writes the actor config before the test body runs. Tests place notes by
// vault-relative path, write as the student or the agent, and read the journal back from disk.
class WriterVault : public ::testing::Test {
 protected:
  WriterVault() : guard_(fake_) {}

  void SetUp() override {
    namespace chrono = std::chrono;
    // Chicago is six hours behind UTC on this date, so 03:05:09.042 UTC is 21:05:09.042 the
    // evening before; code that takes the UTC day for the local one gives a different date.
    fake_.clock = chrono::sys_days{chrono::year{2026} / 3 / 4} + chrono::hours{3} +
                  chrono::minutes{5} + chrono::seconds{9} + chrono::milliseconds{42};
    fake_.zone = "America/Chicago";  // local date 2026-03-03
    fake_.environment["BRISOL_DEVICE"] = "DESK-7";
    write_file(vault() / "config/actor.yaml", "human_actor: student\n");
  }

  const fs::path& vault() const { return dir_.path(); }
  fs::path at(std::string_view rel) const { return dir_ / rel; }
  void put(std::string_view rel, std::string_view bytes) const { write_file(at(rel), bytes); }
  std::string get(std::string_view rel) const { return read_file(at(rel)); }

  // Every journal line written so far (all day files, in name order), parsed.
  std::vector<JsonValue> records() const {
    std::vector<JsonValue> out;
    std::vector<fs::path> files;
    // Without a journal folder the result is empty, where iterating a missing directory would
    // throw.
    if (fs::exists(vault() / "state/journal")) {
      for (const auto& e : fs::directory_iterator(vault() / "state/journal"))
        files.push_back(e.path());
    }
    // Directory iteration has no set order; sorting makes the records' order repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      for (const std::string& line : testing::lines_of(read_file(f))) {
        if (line.empty()) continue;
        auto v = parse_json(line);
        // Fails the test but carries on, leaving the bad line out of the result and so out of
        // record_count().
        EXPECT_TRUE(v.has_value()) << line;
        if (v) out.push_back(*v);
      }
    }
    return out;
  }
  std::size_t record_count() const { return records().size(); }

  // The same name SetUp writes as human_actor; change the two together.
  vault::WriteCtx student() const { return vault::new_write_ctx("student", "cli"); }
  vault::WriteCtx agent() const {
    vault::WriteCtx c = vault::new_write_ctx("agent:brisol.judge", "local-runner");
    c.run_id = "run-1";
    return c;
  }

  platform::FakePlatform fake_;
  // Declared after fake_, which it refers to, so it is destroyed first.
  platform::ScopedPlatform guard_;
  testing::TempDir dir_;
  // Opened during construction, before SetUp has set the clock or device; it needs dir_ declared
  // above it.
  journal::Journal journal_ = journal::journal_open(dir_.path());
};

}  // namespace brisol::writer_test
