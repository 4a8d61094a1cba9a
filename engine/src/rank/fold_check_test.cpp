#include "rank/fold_check.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/restamped_row.hpp"
#include "support/support.hpp"

namespace brisol::rank {
namespace {

namespace fs = std::filesystem;
using platform::FileStamps;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t ns_of(fs::file_time_type t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::file_clock::to_sys(t).time_since_epoch())
      .count();
}

FoldCheck check_at(std::int64_t ns) {
  return FoldCheck{FileStamps{{2049, 7}, 7554577, ns, ns},
                   FileStamps{{2049, 8}, 4918230, ns, ns},
                   "2026-12-13T08:53:42.087Z",
                   "2026-12-13T08:53:42.087Z",
                   std::string(64, 'c'),
                   {{"2026-12-10.jsonl", FileStamps{{2049, 9}, 81234, ns, ns}},
                    {"2026-12-13.jsonl", FileStamps{{2049, 10}, 512, ns, ns}}}};
}

// The check is trusted only whole, and only while both files' stamps are older than its own write
// by the time granularity.
TEST(FoldCheck, TrustedOnlyWholeAndWhenTheFilesAreOlderThanItsWrite) {
  TempDir vault;
  const auto now = ns_of(fs::file_time_type::clock::now());
  const FoldCheck old = check_at(now - 5 * kSecond);
  save_fold_check(vault.path(), old);
  ASSERT_TRUE(fs::exists(fold_check_path(vault.path())));
  EXPECT_EQ(read_fold_check(vault.path()), old);

  // A day file changed within the granularity of the write: the check stands, without its days.
  FoldCheck close_day = old;
  close_day.days[1].second.modified_ns = now - kSecond / 2;
  save_fold_check(vault.path(), close_day);
  FoldCheck without_days = old;
  without_days.days.clear();
  EXPECT_EQ(read_fold_check(vault.path()), without_days);
  FoldCheck no_days = without_days;
  save_fold_check(vault.path(), no_days);
  EXPECT_EQ(read_fold_check(vault.path()), no_days);

  vault::RowTrust close_trust;
  const FoldCheck close = check_at(now - kSecond / 2);
  save_fold_check(vault.path(), close);
  EXPECT_EQ(read_fold_check(vault.path(), &close_trust), std::nullopt);
  EXPECT_TRUE(close_trust.any_too_close());

  save_fold_check(vault.path(), old);
  const std::string good = read_file(fold_check_path(vault.path()));
  // Spoiled and sealed anew: refused for what it holds. Edited in place: refused by its digest.
  auto spoiled = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return testing::resealed(text);
  };
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const std::string& text : {
           good.substr(0, good.size() - 1),
           good.substr(0, good.find("folded")),
           edited("through\t2026", "through\t2027"),
           edited("\t81234\t", "\t81235\t"),
           spoiled("brisol fold check 3", "brisol fold check 2"),
           spoiled("day\t2026-12-10.jsonl\t2049", "day\t2026-12-10.jsonl\tx2049"),
           spoiled("day\t2026-12-10.jsonl\t", "day\t"),
           spoiled("folded\t", "folded "),
           spoiled("index\t2049", "index\tx2049"),
           spoiled("\t7554577", "\t7554577\t1"),
           spoiled("through\t", "through "),
           good + "end\n",
           std::string(),
       }) {
    write_file(fold_check_path(vault.path()), text);
    vault::RowTrust trust;
    EXPECT_EQ(read_fold_check(vault.path(), &trust), std::nullopt) << text;
    EXPECT_FALSE(trust.any_too_close()) << text;
  }

  // A time that cannot be kept on a line removes the check rather than writing it.
  save_fold_check(vault.path(), old);
  FoldCheck broken = old;
  broken.greatest = "2026-12-13\n";
  save_fold_check(vault.path(), broken);
  EXPECT_FALSE(fs::exists(fold_check_path(vault.path())));
  save_fold_check(vault.path(), old);
  broken = old;
  broken.days[0].first = "2026\t12.jsonl";
  save_fold_check(vault.path(), broken);
  EXPECT_FALSE(fs::exists(fold_check_path(vault.path())));
  save_fold_check(vault.path(), old);
  drop_fold_check(vault.path());
  EXPECT_FALSE(fs::exists(fold_check_path(vault.path())));
}

// A trusted check that already says the same is not written again.
TEST(FoldCheck, AnUnchangedTrustedCheckIsNotRewritten) {
  TempDir vault;
  const auto now = ns_of(fs::file_time_type::clock::now());
  const FoldCheck old = check_at(now - 5 * kSecond);
  save_fold_check(vault.path(), old);
  const fs::path path = fold_check_path(vault.path());
  const auto before = fs::last_write_time(path);
  fs::last_write_time(path, before - std::chrono::seconds(2));  // still after the stamps
  const auto set = fs::last_write_time(path);
  save_fold_check(vault.path(), old);
  EXPECT_EQ(fs::last_write_time(path), set);
}

}  // namespace
}  // namespace brisol::rank
