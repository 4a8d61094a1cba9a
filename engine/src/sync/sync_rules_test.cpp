/*
 * Checks the sync's path rules, card detection and device id through their public functions. Path
 * and card checks run from tables of inputs and expected results, with the input printed on a
 * failure so that the row can be found. The path tests use temporary vaults, as the last step of
 * that check resolves the path against a real directory.
 */
#include "sync/sync_rules.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "text/canonical_json.hpp"

namespace brisol::sync {
namespace {

TEST(CloudSyncRules, SyncablePaths) {
  testing::TempDir vault;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tasks/a.md", true},
      {"tasks/a-b_c d.e.md", true},
      // Directly in a note folder, as every note is listed: nothing lists a sub-folder's.
      {"tasks/sub folder/a.md", false},
      {"tasks/two..dots.md", true},
      {"grades/x.md", true},
      {"", false},
      {"tasks", false},
      {"tasks/a.txt", false},
      {"a.md", false},
      {"state/a.md", false},
      {"tasks/../x.md", false},
      {"tasks//a.md", false},
      {"tasks\\a.md", false},
      {"tasks/caf\xc3\xa9.md", false},
      {"tasks/.md", false},
      {"tasks/a+b.md", false},
      // 1 to 300 characters before ".md".
      {"tasks/" + std::string(300, 'a') + ".md", true},
      {"tasks/" + std::string(301, 'a') + ".md", false},
      // Names no Windows desktop can hold.
      {"tasks/CON.md", false},
      {"tasks/con.txt.md", false},
      {"tasks/Lpt9.md", false},
      {"tasks/com1/x.md", false},
      {"tasks/nul.md", false},
      {"tasks/com0.md", true},
      {"tasks/console.md", true},
      {"tasks/a .md", true},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(is_syncable_path(vault.path(), path), want) << path;
  }
}

TEST(CloudSyncRules, PathThroughALinkOutsideTheVaultIsNotSyncable) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  testing::TempDir vault, outside;
  // Makes the note folder itself a link that leads out of the vault. "tasks/x.md" is well formed
  // as text, so only the resolving step can refuse it; the same name under "grades", which is no
  // link, still passes.
  std::filesystem::create_directory_symlink(outside.path(), vault / "tasks");
  EXPECT_FALSE(is_syncable_path(vault.path(), "tasks/x.md"));
  EXPECT_TRUE(is_syncable_path(vault.path(), "grades/x.md"));
}

TEST(CloudSyncRules, SyncCardsAreReadFromTheFrontmatter) {
  struct Case {
    std::string text;
    bool card;
    std::optional<std::string> id;
  };
  // The "\x63" row spells the "c" of "commitment-check" as an escape, so only its backslash gets
  // it past the text search to the parser. The agent:brisol.rank row is the reverse: its body
  // mentions the sync actor, which passes the search, but the frontmatter decides against it. The
  // last row has no closing "---", so it does not count as a card despite its created_by.
  const std::vector<Case> cases = {
      {"---\nid: appr_0123456789\ncreated_by: agent:brisol.sync\n---\nbody\n", true,
       "appr_0123456789"},
      {"---\ncreated_by: 'agent:brisol.sync'\n---\n", true, std::nullopt},
      {"---\nkind:    \"commitment-ask\"\nid: appr_00000000aa\n---\n", true, "appr_00000000aa"},
      {"---\nkind: commitment-check\n---\n", true, std::nullopt},
      {"---\nkind: \"\\x63ommitment-check\"\n---\n", true, std::nullopt},
      {"---\nkind: commitment-other\n---\n", false, std::nullopt},
      {"---\ncreated_by: agent:brisol.rank\n---\nmentions agent:brisol.sync in the body\n", false,
       std::nullopt},
      {"no frontmatter agent:brisol.sync", false, std::nullopt},
      {"---\ncreated_by: agent:brisol.sync\n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto card = detect_sync_card(c.text);
    EXPECT_EQ(card.has_value(), c.card) << c.text;
    // The id is compared only when there is a card, since reading through an empty optional is
    // undefined.
    if (card) {
      EXPECT_EQ(card->id, c.id) << c.text;
    }
  }
}

TEST(CloudSyncRules, DeviceIdIsTheHashOfAccountAndDevice) {
  // Pins the exact input of the hash, the newline included: a change to it would give existing
  // devices new ids.
  EXPECT_EQ(sync_device_id("acct-1", "desk"), sha256_hex("acct-1\ndesk").substr(0, 16));
  EXPECT_EQ(sync_device_id("acct-1", "desk").size(), 16u);
  EXPECT_NE(sync_device_id("acct-1", "desk"), sync_device_id("acct-1", "laptop"));
}

}  // namespace
}  // namespace brisol::sync
