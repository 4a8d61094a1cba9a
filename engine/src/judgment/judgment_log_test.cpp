/*
 * Appends two records to a log in a temporary folder, compares the files byte for byte, and then
 * checks the error given when the folder cannot be used.
 */
#include "judgment/judgment_log.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::judgment {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(JudgmentLog, RecordsAreCanonicalLinesInOneFilePerUtcDay) {
  TempDir dir;
  JudgmentLogRecord answered;
  answered.confidence = 0.8;
  answered.device = "desk";
  // Listed out of order on purpose of the comparison: the map sorts them, so course comes first in
  // the line. Its literal carries its own quotes, which appear escaped.
  answered.fields = {{"importance", "4"}, {"course", "\"cs101\""}, {"needs_enrichment", "false"}};
  answered.id = "task_00000000aa";
  answered.ms = 12;
  answered.outcome = JudgmentOutcome::kAnswered;
  answered.run_id = "run-1";
  answered.tier = 3;
  // One millisecond before UTC midnight, so the next record, at 00:00:00.000Z, must land in the
  // next day's file.
  answered.ts = "2026-03-04T23:59:59.999Z";
  // Fields not set here show how defaults are written: confidence 1.0, ms 0, tier 1, run_id null.
  JudgmentLogRecord low;
  low.cause = LowConfidenceCause::kBelowFloor;
  low.device = "desk";
  low.id = "task_00000000bb";
  low.outcome = JudgmentOutcome::kLowConfidence;
  low.ts = "2026-03-05T00:00:00.000Z";
  const auto log = dir / "log";
  ASSERT_TRUE(append_judgment_log(log, answered));
  ASSERT_TRUE(append_judgment_log(log, low));
  EXPECT_EQ(read_file(log / "2026-03-04.jsonl"),
            "{\"cause\": null, \"confidence\": 0.8, \"device\": \"desk\", \"fields\": "
            "{\"course\": \"\\\"cs101\\\"\", \"importance\": \"4\", \"needs_enrichment\": "
            "\"false\"}, \"id\": \"task_00000000aa\", \"ms\": 12, \"outcome\": \"answered\", "
            "\"run_id\": \"run-1\", \"tier\": 3, \"ts\": \"2026-03-04T23:59:59.999Z\"}\r\n");
  EXPECT_EQ(read_file(log / "2026-03-05.jsonl"),
            "{\"cause\": \"below floor\", \"confidence\": 1.0, \"device\": \"desk\", \"fields\": "
            "{}, \"id\": \"task_00000000bb\", \"ms\": 0, \"outcome\": \"low confidence\", "
            "\"run_id\": null, \"tier\": 1, \"ts\": \"2026-03-05T00:00:00.000Z\"}\r\n");

  // A plain file stands where the folder should be, so the append fails with an io error.
  write_file(dir / "file", "x");
  auto failed = append_judgment_log(dir / "file", low);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("io: ")) << failed.error().message();
}

}  // namespace
}  // namespace brisol::judgment
