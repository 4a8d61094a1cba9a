/*
 * Runs target_id_by_records over hand-built journals and compares the id it finds. Two helpers
 * build records from JSON, one for ordinary writes and one for the creates of the migration, and a
 * table of cases lays them out in journal order around the card's own create. That order carries
 * the meaning of a case: records before the card's create count and later ones do not, except
 * inside the migration's run. Records from the same helper share one timestamp, so their times
 * cannot tell them apart.
 */
#include "approvals/card_target.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "text/json_value.hpp"

namespace brisol::approvals {
namespace {

using journal::JournalRecord;

// `new_value` is whatever the op puts under `new`: the destination path for a move or a delete,
// the field's value for a set, null for a create.
JournalRecord target_record(std::string op, std::string path, std::string id,
                            JsonValue new_value = nullptr, std::string field = "") {
  JsonValue json = JsonValue::object({{"ts", "2026-03-04T12:00:00.000Z"},
                                      {"op", std::move(op)},
                                      {"path", std::move(path)},
                                      {"new", std::move(new_value)}});
  // An empty id or field leaves its key out of the record instead of storing an empty text.
  if (!id.empty()) json["id"] = std::move(id);
  if (!field.empty()) json["field"] = std::move(field);
  return JournalRecord::from_json(json);
}

// A create the migration wrote: it records every note of a vault in one run.
JournalRecord migrated(std::string path, std::string id) {
  // The actor is what marks these as the migration's; records from target_record carry no actor at
  // all.
  JsonValue json = JsonValue::object({{"ts", "2026-03-01T14:00:00.000Z"},
                                      {"op", "create"},
                                      {"actor", "system:migration"},
                                      {"path", std::move(path)},
                                      {"id", std::move(id)}});
  return JournalRecord::from_json(json);
}

// Which note stood at the card's target when the card was filed, by the records before its create.
TEST(TargetIdByRecords, TheNoteAtTheTargetWhenTheCardWasFiled) {
  const std::string card = "approvals/amend-n-abc123.md";
  const JournalRecord card_create = target_record("create", card, "appr_0000000001");
  struct Case {
    const char* what;
    std::vector<JournalRecord> records;
    std::optional<std::string> want;
  };
  // The third case, traced: note a is created at tasks/n.md and deleted to archive/n.md, then b
  // moves in before the card's create, so b is wanted. The create of c comes after the card and
  // must not win.
  const std::vector<Case> cases = {
      {"created there, moved away after the card",
       {target_record("create", "tasks/n.md", "task_000000000a"), card_create,
        target_record("move", "tasks/n.md", "task_000000000a", "tasks/m.md")},
       "task_000000000a"},
      {"a set at the path names it",
       {target_record("set", "tasks/n.md", "task_000000000a", 3, "importance"), card_create},
       "task_000000000a"},
      {"another note moved in before the card",
       {target_record("create", "tasks/n.md", "task_000000000a"),
        target_record("delete", "tasks/n.md", "task_000000000a", "archive/n.md"),
        target_record("move", "tasks/n-2.md", "task_000000000b", "tasks/n.md"), card_create,
        target_record("create", "tasks/n.md", "task_000000000c")},
       "task_000000000b"},
      {"it left and nothing came",
       {target_record("create", "tasks/n.md", "task_000000000a"),
        target_record("move", "tasks/n.md", "task_000000000a", "tasks/m.md"), card_create},
       std::nullopt},
      {"a name that only shares a prefix",
       {target_record("create", "tasks/n.md.bak", "task_000000000a"),
        target_record("move", "tasks/x.md", "task_000000000d", "tasks/n.md.old"), card_create},
       std::nullopt},
      {"the migration recorded the card just before its note",
       {migrated(card, "appr_0000000001"), migrated("tasks/n.md", "task_000000000a"),
        migrated("tasks/z.md", "task_000000000e")},
       "task_000000000a"},
      {"a note made at the name after the migration is not the card's",
       {migrated(card, "appr_0000000001"), migrated("tasks/z.md", "task_000000000e"),
        target_record("create", "tasks/n.md", "task_000000000c")},
       std::nullopt},
  };
  // Target, card path and card id are the same for every case, so the records alone decide the
  // result.
  for (const Case& c : cases) {
    EXPECT_EQ(target_id_by_records(c.records, "tasks/n.md", card, "appr_0000000001"), c.want)
        << c.what;
  }
}

}  // namespace
}  // namespace brisol::approvals
