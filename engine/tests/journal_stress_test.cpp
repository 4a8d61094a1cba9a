// Several engine processes appending to one journal at once: every line must stay whole.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "journal/journal_reader.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol {
namespace {

using namespace brisol::testing;

TEST(JournalStress, EightProcessesAppendingAtOnceLeaveWholeLines) {
  constexpr int kProcesses = 8, kAppends = 500;
  TempDir vault;
  std::vector<std::future<ProcessResult>> runs;
  for (int p = 0; p < kProcesses; ++p) {
    RunOptions opts;
    opts.env["BRISOL_DEVICE"] = "dev-" + std::to_string(p);
    runs.push_back(std::async(std::launch::async, [&vault, opts] {
      return run_program({(tools_dir() / "journal_append_probe").string(), vault.path().string(),
                          std::to_string(kAppends)},
                         opts);
    }));
  }
  for (auto& r : runs) {
    auto result = r.get();
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }

  // Every line of every day file (the run may cross midnight) parses as a whole record, and each
  // process's records carry seq 1..N in its append order.
  std::map<std::string, std::vector<std::int64_t>> seqs;
  std::size_t lines = 0;
  for (const auto& file : journal::list_journal_day_files(vault / "state/journal")) {
    const std::string text = read_file(file);
    ASSERT_TRUE(text.ends_with("\r\n"));
    for (const auto& l : lines_of(text)) {
      ++lines;
      auto rec = parse_json(l);
      ASSERT_TRUE(rec.has_value()) << l;
      EXPECT_EQ(canonical_json(*rec), l);
      seqs[(*rec)["device"].get<std::string>()].push_back((*rec)["seq"].get<std::int64_t>());
    }
  }
  EXPECT_EQ(lines, std::size_t{kProcesses * kAppends});
  ASSERT_EQ(seqs.size(), std::size_t{kProcesses});
  for (const auto& [device, numbers] : seqs) {
    ASSERT_EQ(numbers.size(), std::size_t{kAppends}) << device;
    for (int i = 0; i < kAppends; ++i) EXPECT_EQ(numbers[i], i + 1) << device;
  }

  journal::Journal journal = journal::journal_open(vault.path());
  const journal::JournalRead read = journal::load_journal_records(journal);
  EXPECT_EQ(read.records->size(), std::size_t{kProcesses * kAppends});
  EXPECT_FALSE(read.gap);
  EXPECT_TRUE(journal.warnings.empty());
}

}  // namespace
}  // namespace brisol
