#include "vault/leftover_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brisol::vault {
namespace {

// Every name the engine gives a temporary file, and names that only look like one.
TEST(LeftoverNames, TheEnginesTemporaryNamesCarryTheirProcess) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> beside;  // in a note folder
    std::optional<std::int64_t> plain;   // in state/ or config/
  };
  const std::vector<Case> cases = {
      {".read-ch-3.md.tmp4242", 4242, 4242},
      {".today.md.tmp17", 17, 17},
      {".rewrite.tmp9", 9, 9},
      {".journal-index.json.tmp123", 123, 123},
      {".batch4242-0-17.tmp", 4242, 4242},
      {".batch4242-12-0.tmp", 4242, 4242},
      {"runner-log.md.tmp77", std::nullopt, 77},
      {"plan.json.tmp5", std::nullopt, 5},
      {"ingest.yaml.tmp5", std::nullopt, 5},
      {"a.md", std::nullopt, std::nullopt},
      {".a.md", std::nullopt, std::nullopt},
      {".a.md.tmp", std::nullopt, std::nullopt},
      {".a.md.tmpx1", std::nullopt, std::nullopt},
      {".tmp12", std::nullopt, std::nullopt},
      {"tmp12", std::nullopt, std::nullopt},
      {".batch4242-0.tmp", std::nullopt, std::nullopt},
      {".batchx-0-1.tmp", std::nullopt, std::nullopt},
      {".sync-case-4242-20260304T080000000Z", std::nullopt, std::nullopt},
      {"draft.tmp", std::nullopt, std::nullopt},
      {".a.md.tmp1234567890123456789", std::nullopt, std::nullopt},  // no process has such an id
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leftover_process_id(c.name, false), c.beside) << c.name;
    EXPECT_EQ(leftover_process_id(c.name, true), c.plain) << c.name;
  }
}

// The temporary name of a case-only rename gives back its process and the note's new name, and
// is no name the sweep removes.
TEST(LeftoverNames, ACaseRenamesTemporaryNameKeepsTheNotesNewName) {
  const std::string temp = case_rename_temp_name(4242, "20260304T080000000Z", "Read Ch. 3.md");
  EXPECT_EQ(temp, ".sync-case-4242-20260304T080000000Z-Read Ch. 3.md.tmp");
  const auto found = case_rename_leftover(temp);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->process, 4242);
  EXPECT_EQ(found->name, "Read Ch. 3.md");
  EXPECT_FALSE(leftover_process_id(temp, false));
  EXPECT_FALSE(leftover_process_id(temp, true));
  for (const std::string other :
       {".sync-case-4242-20260304T080000000Z",  // an older engine's: no name to give back
        ".sync-case-4242-20260304T080000000Z-a.txt.tmp", ".sync-case-x-1-a.md.tmp",
        ".sync-case-4242-1-.md.tmp", "sync-case-4242-1-a.md.tmp", ".read.md.tmp4242"}) {
    EXPECT_FALSE(case_rename_leftover(other)) << other;
  }
}

}  // namespace
}  // namespace brisol::vault
