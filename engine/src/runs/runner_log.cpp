#include "runs/runner_log.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <thread>

#include "platform/atomic_file.hpp"
#include "platform/chunked_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "text/zone_time.hpp"

namespace brisol::runs {
namespace {

// The lock is held only for a read and a rename, so a short bounded wait is enough; a writer that
// cannot get it gives up rather than risk losing another run's line.
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockRetry = std::chrono::milliseconds(10);

std::expected<platform::FileLock, std::string> lock_runner_log(const std::filesystem::path& path) {
  // Measured by attempts rather than the clock: a pinned clock must not stretch or void the wait.
  const auto attempts = kLockWait / kLockRetry;
  for (auto attempt = 0; attempt < attempts; ++attempt) {
    auto lock = platform::try_lock_file(path);
    if (lock) return std::move(*lock);
    if (lock.error().kind != platform::LockFailureKind::Busy) {
      return std::unexpected(fmt::format("{}: {}", path.string(), lock.error().error.message()));
    }
    std::this_thread::sleep_for(kLockRetry);
  }
  return std::unexpected(fmt::format("{}: busy", path.string()));
}

// How much of the log's end is read: the lines it keeps (50 ok, 100 others) take a small share
// of this however long their summaries. A longer log, grown by hand or by damage, is not read
// whole: its older lines go at the next append, as they would have gone had it been kept.
constexpr std::uint64_t kTailBytes = std::uint64_t{4} << 20;

// The lines of the log's last kTailBytes bytes; the first of them only when the window starts
// the file (else it may be the end of a longer line). None when there is no log.
std::expected<std::vector<std::string>, std::error_code> read_log_tail(
    const std::filesystem::path& path) {
  auto file = platform::ChunkedFile::open(path);
  if (!file) {
    if (file.error().code == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(file.error().code);
  }
  const std::uint64_t size = file->stamps().size;
  const std::uint64_t from = size > kTailBytes ? size - kTailBytes : 0;
  // A window that begins in a hole (a log a crash or a bad copy left sparse) is read from its
  // end: zeros end no line, so they only lengthen the first line, which is not kept.
  const std::uint64_t start = from > 0 ? from + std::min(file->hole_at(from), size - from) : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto got = file->read_at(start + filled,
                             std::span<char>(bytes.data() + filled, bytes.size() - filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  std::vector<std::string> lines = split_runner_log(bytes);
  if (from > 0 && !lines.empty()) lines.erase(lines.begin());
  return lines;
}

CivilDateTime now_in_system_zone() {
  auto local = local_time_in(system_time_zone(), platform::now());
  return CivilDateTime::from_local(std::chrono::floor<std::chrono::nanoseconds>(local));
}

}  // namespace

std::string runner_log_line(const CivilDateTime& when, std::string_view runner,
                            std::string_view result, std::string_view summary) {
  return fmt::format("- {} {:02}:{:02} {} {} {}", format_iso_date(when.date), when.hour(),
                     when.minute(), runner, result, collapse_whitespace(summary));
}

std::string_view log_line_result_field(std::string_view line) {
  std::size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    auto space = line.find(' ', start);
    if (space == std::string_view::npos) return {};
    start = space + 1;
  }
  auto end = line.find(' ', start);
  return line.substr(start, end == std::string_view::npos ? line.size() - start : end - start);
}

std::vector<std::string> split_runner_log(std::string_view bytes) { return py_splitlines(bytes); }

std::vector<std::string> retain_runner_log_lines(const std::vector<std::string>& lines) {
  std::size_t ok_total = 0;
  for (const auto& line : lines) ok_total += log_line_result_field(line) == "ok" ? 1 : 0;
  std::size_t other_total = lines.size() - ok_total;
  // Walking in file order, skip the oldest lines of each class beyond its limit.
  std::size_t ok_skip = ok_total > kRunnerLogOkLines ? ok_total - kRunnerLogOkLines : 0;
  std::size_t other_skip =
      other_total > kRunnerLogOtherLines ? other_total - kRunnerLogOtherLines : 0;
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    std::size_t& skip = log_line_result_field(line) == "ok" ? ok_skip : other_skip;
    if (skip > 0) {
      --skip;
      continue;
    }
    kept.push_back(line);
  }
  return kept;
}

std::string render_runner_log(const std::vector<std::string>& lines) {
  // Every line end becomes CR LF, also one hidden inside a runner text.
  std::string out;
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\r' && i + 1 < line.size() && line[i + 1] == '\n') continue;
      if (c == '\r' || c == '\n') {
        out += "\r\n";
      } else {
        out += c;
      }
    }
    out += "\r\n";
  }
  return out;
}

std::expected<void, std::string> append_runner_log(const std::filesystem::path& vault,
                                                   std::string_view runner, std::string_view result,
                                                   std::string_view summary,
                                                   std::optional<CivilDateTime> when) {
  const std::string line =
      runner_log_line(when ? *when : now_in_system_zone(), runner, result, summary);
  const auto state = vault / "state";
  std::error_code ec = platform::make_folders(state);
  if (ec) return std::unexpected(fmt::format("{}: {}", state.string(), ec.message()));

  // A lock file of its own: state/sync.lock is held by a sync for minutes.
  auto lock = lock_runner_log(state / "runner-log.lock");
  if (!lock) return std::unexpected(lock.error());

  const auto path = state / "runner-log.md";
  auto read = read_log_tail(path);
  if (!read) return std::unexpected(fmt::format("{}: {}", path.string(), read.error().message()));
  std::vector<std::string> lines = std::move(*read);
  lines.push_back(line);

  auto written = platform::replace_file_atomic(
      path, state / fmt::format("runner-log.md.tmp{}", platform::current().process_id()),
      render_runner_log(retain_runner_log_lines(lines)));
  if (!written)
    return std::unexpected(fmt::format("{}: {}", path.string(), written.error().message()));
  return {};
}

}  // namespace brisol::runs
