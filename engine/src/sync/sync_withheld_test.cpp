/*
 * Checks on six records held in memory which records and paths a push keeps back, when a sync card
 * is created, retargeted and archived while the note it points at is moved. The vault does not
 * exist and no paths are listed, so the answer comes from the records alone.
 */
#include "sync/sync_withheld.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal_record.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::sync {
namespace {

// For a create or a move the field is null; a move carries its two paths in the old and new
// values.
journal::JournalRecord record(std::int64_t seq, const char* op, const char* id, const char* path,
                              JsonValue field, JsonValue old_value, JsonValue new_value) {
  const JsonValue r{{"ts", "2026-03-04T08:00:00.000Z"},
                    {"device", "a-desk"},
                    {"actor", "student"},
                    {"via", "cli"},
                    {"run_id", nullptr},
                    {"op", op},
                    {"id", id},
                    {"path", path},
                    {"field", std::move(field)},
                    {"old", std::move(old_value)},
                    {"new", std::move(new_value)},
                    {"evidence", nullptr},
                    {"seq", seq}};
  // Going through the text gives records as read from a journal line.
  return journal::JournalRecord::from_line(canonical_json(r)).value();
}

// A sync card and every name it had stay here; the notes its `target` names are everyone's: a
// card that followed its note after a move must not keep that note's records back.
TEST(SyncWithheld, ACardsTargetIsNotOneOfItsNames) {
  // The card's target is the path of a note that is not sync's.
  const JsonValue card{{"id", "appr_00000000aa"},
                       {"kind", "amend"},
                       {"created_by", "agent:brisol.sync"},
                       {"target", "tasks/n.md"}};
  journal::JournalRecords records = {
      record(1, "create", "task_0000000001", "tasks/n.md", nullptr, nullptr,
             JsonValue{{"id", "task_0000000001"}}),
      record(2, "create", "appr_00000000aa", "approvals/amend-n.md", nullptr, nullptr, card),
      record(3, "move", "task_0000000001", "tasks/n.md", nullptr, "tasks/n.md", "tasks/m.md"),
      record(4, "set", "appr_00000000aa", "approvals/amend-n.md", "target", "tasks/n.md",
             "tasks/m.md"),
      record(5, "move", "appr_00000000aa", "approvals/amend-n.md", nullptr,
             "approvals/amend-n.md", "archive/amend-n.md"),
      record(6, "set", "task_0000000001", "tasks/m.md", "due", nullptr, "2026-03-14"),
  };
  const Withheld withheld = Withheld::find(std::filesystem::path("/nonexistent-vault"), {},
                                           records, {});
  std::vector<bool> kept;
  for (const auto& r : records) kept.push_back(withheld.keeps_record(r));
  // Records 2, 4 and 5 bear the card's id and stay; 1, 3 and 6 are the task's and go. Record 4 is
  // the hard one: its old and new values are paths too, and taking them for names of the card
  // could hold back the task's records.
  EXPECT_EQ(kept, (std::vector<bool>{false, true, false, true, true, false}));
  EXPECT_TRUE(withheld.keeps_path("approvals/amend-n.md"));
  // Only the new value of record 5 gives this name.
  EXPECT_TRUE(withheld.keeps_path("archive/amend-n.md"));
  EXPECT_FALSE(withheld.keeps_path("tasks/n.md"));
  EXPECT_FALSE(withheld.keeps_path("tasks/m.md"));
}

}  // namespace
}  // namespace brisol::sync
