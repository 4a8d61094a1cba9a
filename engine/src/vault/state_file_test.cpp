/*
 * Checks write_state_file_atomic in temporary vaults: the content it leaves, and what remains when
 * a step fails. Failures are forced by putting an entry of the wrong kind in the way, a folder
 * where a file must go or a file where the folder must go. Where something should survive, the
 * test then lists state/ or reads the old content.
 */
#include "vault/state_file.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StateFile, CreatesTheFolderAndReplacesTheFile) {
  testing::TempDir vault;
  ASSERT_TRUE(write_state_file_atomic(vault.path(), "plan.json", "{\"a\": 1}\n").has_value());
  EXPECT_EQ(testing::read_file(vault / "state/plan.json"), "{\"a\": 1}\n");
  ASSERT_TRUE(write_state_file_atomic(vault.path(), "plan.json", "{}\n").has_value());
  EXPECT_EQ(testing::read_file(vault / "state/plan.json"), "{}\n");
  EXPECT_EQ(names_in(vault / "state"), std::vector<std::string>{"plan.json"});
}

TEST(StateFile, FailedRenameLeavesNoTemporaryFile) {
  testing::TempDir vault;
  platform::FakePlatform fake;
  platform::ScopedPlatform scope(fake);
  // A non-empty folder where the file should go: the rename over it fails.
  testing::write_file(vault / "state/plan.json/keep", "x");
  auto r = write_state_file_atomic(vault.path(), "plan.json", "{}\n");
  ASSERT_FALSE(r.has_value());
  // The one name is the folder put in the way; a leftover temporary file would be a second.
  EXPECT_EQ(names_in(vault / "state"), std::vector<std::string>{"plan.json"});
  EXPECT_EQ(testing::read_file(vault / "state/plan.json/keep"), "x");
}

TEST(StateFile, UsesTheProcessIdInTheTemporaryName) {
  testing::TempDir vault;
  platform::FakePlatform fake;
  // Must match the number in the folder name below, or nothing blocks the temporary file.
  fake.pid = 777;
  platform::ScopedPlatform scope(fake);
  // A folder in the way of the temporary name makes the write fail before any rename.
  fs::create_directories(vault / "state/plan.json.tmp777");
  testing::write_file(vault / "state/plan.json", "old");
  EXPECT_FALSE(write_state_file_atomic(vault.path(), "plan.json", "new").has_value());
  EXPECT_EQ(testing::read_file(vault / "state/plan.json"), "old");
}

TEST(StateFile, StateFolderThatCannotBeMadeIsAnError) {
  testing::TempDir vault;
  // A plain file already holding the name keeps the folder from being made.
  testing::write_file(vault / "state", "a file, not a folder");
  EXPECT_FALSE(write_state_file_atomic(vault.path(), "plan.json", "{}").has_value());
}

}  // namespace
}  // namespace brisol::vault
