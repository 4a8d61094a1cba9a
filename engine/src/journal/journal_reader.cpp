#include "journal/journal_reader.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>

#include "journal/journal_order.hpp"
#include "journal/places_view.hpp"
#include "platform/atomic_file.hpp"
#include "platform/chunked_file.hpp"
#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/sha_digest.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/zone_time.hpp"
#include "vault/actors.hpp"
#include "vault/config.hpp"
#include "vault/file_bytes.hpp"
#include "vault/folder_listing.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::journal {
namespace fs = std::filesystem;

namespace {

bool is_blank_line(std::string_view line) {
  if (line.empty()) return true;
  auto c = static_cast<unsigned char>(line.front());
  // Cheap answer for the usual record line; only odd lines pay for the Unicode trim.
  if (c > 0x20 && c < 0x80) return false;
  return trim_text(line).empty();
}

using Text = JournalRecord::Text;

// The warning of a file (or folder) the reader could not read.
std::string unreadable_text(std::string_view name, std::string_view reason) {
  return fmt::format("{} unreadable ({})", name, reason);
}

// Fewer day files than this per thread are read on one. A read of the days since a date takes
// a few recent days, each of them as long as many old ones: there each file is worth a thread.
constexpr std::size_t kDayFilesPerThread = 8;
constexpr std::size_t kRecentDayFilesPerThread = 1;

// Whether a line may hold a JSON text whose value is `text`: it holds the bytes themselves, or a
// backslash, which may escape some of them.
bool may_hold(std::string_view line, std::string_view text) {
  return text.empty() || line.find(text) != std::string_view::npos ||
         line.find('\\') != std::string_view::npos;
}

// Bytes read from a day file at a time: a file of any size costs memory for this and for its
// longest line kept, never for the whole.
constexpr std::size_t kReadStretch = std::size_t{1} << 20;
// A line still going after this many bytes is judged on them when they already fail as JSON
// early on (a stretch of zeros a crash left, say): the parse would fail there whatever
// follows, so the rest is only looked through for the line's end, never kept.
constexpr std::size_t kEarlyLook = std::size_t{1} << 20;
constexpr std::size_t kEarlyColumn = kEarlyLook / 8;

// One line of a day file: its bytes when they were kept whole; else what it is judged to be
// (`blank`, or the error its whole text would give) and whether it may hold the text looked for.
struct DayLine {
  std::size_t number = 0;
  std::string_view text;
  bool kept = true;
  bool blank = false;
  bool may_hold = true;
  JournalLineError error;
};

bool is_ascii_blank(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1f);
  });
}

// The line under way while a file is read stretch by stretch: its bytes while it is kept; once it
// is not (too long, or failing as JSON early on), only what is known of them: whether they are
// blank, hold a backslash or the text `holding`, and the last bytes that may begin that text.
class LineUnderWay {
 public:
  explicit LineUnderWay(std::string_view holding) : holding_(holding) {}

  std::size_t length() const { return length_; }

  // Adds bytes to a line that goes on past the stretch they are in.
  void add(std::string_view bytes) {
    length_ += bytes.size();
    if (!dropped_) {
      keep(bytes);
      return;
    }
    blank_ = blank_ && is_ascii_blank(bytes);
    backslash_ = backslash_ || bytes.find('\\') != std::string_view::npos;
    look_for_holding(bytes);
  }

  // Adds a hole's zeros: only until the line is no longer kept, after that by their count alone.
  void add_zeros(std::uint64_t count) {
    static constexpr char kZeros[std::size_t{1} << 16] = {};
    while (count > 0 && !dropped_) {
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof kZeros));
      add(std::string_view(kZeros, chunk));
      count -= chunk;
    }
    if (count == 0) return;
    length_ += static_cast<std::size_t>(count);
    blank_ = false;
    if (!holding_.empty() && !holds_) {
      const std::size_t keep = holding_.size() - 1;
      tail_.append(static_cast<std::size_t>(std::min<std::uint64_t>(count, keep)), '\0');
      tail_.erase(0, tail_.size() - std::min(tail_.size(), keep));
    }
  }

  // Ends the line, numbered `number`, with its last bytes and hands it to `take`: a line within
  // one stretch is handed over as it lies there.
  template <class Take>
  void finish(std::size_t number, std::string_view last, Take& take) {
    if (length_ == 0) {
      take(DayLine{number, last});
      return;
    }
    add(last);
    DayLine line{number, carry_, !dropped_};
    if (dropped_) {
      line.blank = blank_;
      line.may_hold = holding_.empty() || backslash_ || holds_;
      line.error = length_ > JournalRecord::kMaxLine
                       ? JournalLineError{JournalLineError::Kind::Malformed, "line too long"}
                       : *early_;
    }
    take(line);
    carry_.clear();
    length_ = 0;
    looked_early_ = dropped_ = false;
    early_.reset();
  }

 private:
  // The bytes go on the kept line, which is judged early once long enough and let go once
  // failing early or too long.
  void keep(std::string_view bytes) {
    carry_.append(bytes);
    if (!looked_early_ && carry_.size() > kEarlyLook) {
      looked_early_ = true;
      if (auto parsed = parse_json(carry_); !parsed && parsed.error().column <= kEarlyColumn) {
        early_ = JournalLineError{JournalLineError::Kind::Malformed, parsed.error().message};
        drop();
      }
    }
    if (!dropped_ && carry_.size() > JournalRecord::kMaxLine) drop();
  }

  // Lets the kept bytes go, keeping what is known of them.
  void drop() {
    dropped_ = true;
    blank_ = !early_ && is_blank_line(carry_);
    backslash_ = carry_.find('\\') != std::string::npos;
    holds_ = !holding_.empty() && carry_.find(holding_) != std::string::npos;
    tail_ = holding_.empty()
                ? std::string()
                : carry_.substr(carry_.size() - std::min(carry_.size(), holding_.size() - 1));
    std::string().swap(carry_);
  }

  // Looks for `holding` in bytes no longer kept, across the stretch before them too.
  void look_for_holding(std::string_view bytes) {
    if (holding_.empty() || holds_) return;
    const std::size_t keep = holding_.size() - 1;
    const std::string across = tail_ + std::string(bytes.substr(0, keep));
    holds_ = across.find(holding_) != std::string::npos ||
             bytes.find(holding_) != std::string_view::npos;
    if (bytes.size() >= keep) {
      tail_ = bytes.substr(bytes.size() - keep);
    } else {
      tail_.append(bytes);
      tail_.erase(0, tail_.size() - std::min(tail_.size(), keep));
    }
  }

  std::string_view holding_;
  std::string carry_;  // the bytes of a line begun in an earlier stretch, while kept
  std::size_t length_ = 0;
  bool looked_early_ = false, dropped_ = false;
  // For a line not kept: its judgement so far, and what is known of its bytes.
  std::optional<JournalLineError> early_;
  bool blank_ = true, backslash_ = false, holds_ = false;
  std::string tail_;  // its last holding.size() - 1 bytes, to find the text across stretches
};

std::size_t find_byte(std::string_view bytes, char c, std::size_t from) {
  const void* at = std::memchr(bytes.data() + from, c, bytes.size() - from);
  return at == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data());
}

// Splits one stretch read into lines: each line end met finishes the line under way, the bytes
// after the last one go on it. `after_cr` comes in true when the stretch before ended with a CR
// (an LF beginning this one belongs to it), and goes out so for this stretch.
template <class Take>
void split_stretch(std::string_view bytes, bool lf_only, bool& after_cr, LineUnderWay& line,
                   std::size_t& number, Take& take) {
  // A CR that ended the stretch before and the LF that begins this one end one line.
  std::size_t pos = after_cr && bytes.front() == '\n' ? 1 : 0;
  after_cr = false;
  // The next LF and the next CR at or after `pos`, each looked for again only once passed:
  // a stretch of lone CRs (or of LFs) is looked through once, not once per line.
  std::size_t next_lf = find_byte(bytes, '\n', pos);
  std::size_t next_cr = lf_only ? std::string_view::npos : find_byte(bytes, '\r', pos);
  while (pos < bytes.size()) {
    if (next_lf != std::string_view::npos && next_lf < pos) next_lf = find_byte(bytes, '\n', pos);
    if (next_cr != std::string_view::npos && next_cr < pos) next_cr = find_byte(bytes, '\r', pos);
    const std::size_t end = std::min(next_lf, next_cr);
    if (end == std::string_view::npos) {
      line.add(bytes.substr(pos));
      break;
    }
    line.finish(++number, bytes.substr(pos, end - pos), take);
    pos = end + 1;
    if (bytes[end] == '\r') {
      if (pos < bytes.size() && bytes[pos] == '\n') {
        ++pos;
      } else if (pos == bytes.size()) {
        after_cr = true;
      }
    }
  }
}

// Hands every line of the opened file to `take(const DayLine&)`, in order, every stretch read
// to `seen(std::string_view)`, and the length of every hole passed over (zeros the file holds
// without storing them, read as such) to `hole(std::uint64_t)`. CR LF, a lone CR and LF end a line
// (with `lf_only`, LF alone); a final line without an end counts, an empty one after the last end
// does not. A line is kept whole up to JournalRecord::kMaxLine bytes unless its first kEarlyLook
// bytes already fail as JSON; one not kept is judged as JournalRecord::from_line would judge it
// whole ("line too long" past the limit). `holding` is the text a line must be able to hold to
// matter. The error of a failed read, if any.
template <class Seen, class Hole, class Take>
std::optional<std::error_code> scan_lines(platform::ChunkedFile& file, bool lf_only,
                                          std::string_view holding, Seen&& seen, Hole&& hole,
                                          Take&& take) {
  const std::size_t buffer_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(kReadStretch, file.stamps().size + 1));
  const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  LineUnderWay line(holding);
  std::size_t number = 0;
  bool after_cr = false;
  for (;;) {
    // A hole holds no line end: its zeros go on the line under way.
    if (const std::uint64_t zeros = file.skip_hole(); zeros > 0) {
      hole(zeros);
      after_cr = false;
      line.add_zeros(zeros);
      continue;
    }
    auto got = file.read(std::span<char>(buffer.get(), buffer_size));
    if (!got) return got.error();
    if (*got == 0) break;
    const std::string_view bytes(buffer.get(), *got);
    seen(bytes);
    split_stretch(bytes, lf_only, after_cr, line, number, take);
  }
  if (line.length() > 0) line.finish(++number, {}, take);
  return std::nullopt;
}

// Hands one day file's records to `take` (in line order), adding a warning per damaged line.
// `size_hint` learns about how many lines the file has. The stamps of the file as opened, or
// the error that kept it from being read whole. Lines that cannot hold a text `holding` are passed
// over unread.
template <class Take, class SizeHint>
std::expected<platform::FileStamps, std::error_code> scan_day_file(
    const fs::path& path, std::vector<std::string>& warnings, std::optional<std::string_view> since,
    Take&& take, SizeHint&& size_hint, std::string* content = nullptr,
    std::string_view holding = {}) {
  const std::string name = path.filename().string();
  const auto unreadable = [&](const std::error_code& error) {
    warnings.push_back(unreadable_text(name, error.message()));
    return std::unexpected(error);
  };
  // Bytes, not validated text: a torn multi-byte character spoils only its own line.
  auto file = platform::ChunkedFile::open(path);
  if (!file) return unreadable(file.error().code);
  const std::uint64_t size = file->stamps().size;
  platform::Sha256Stream sum;
  // A file with a hole is not summed up (that would read the hole): its digest is left empty.
  bool summed = content != nullptr;
  bool hinted = false;
  const auto seen = [&](std::string_view bytes) {
    if (summed) sum.add(bytes);
    if (hinted) return;
    hinted = true;
    // One record per LF-ended line is the rule (a lone CR is rare): a list can be sized once,
    // from the first stretch when the file is longer.
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    size_hint(bytes.size() >= size ? lines + 1
                                   : static_cast<std::size_t>(static_cast<double>(lines) *
                                                              static_cast<double>(size) /
                                                              static_cast<double>(bytes.size())));
  };
  const auto warn = [&](std::size_t line_no, const JournalLineError& error) {
    switch (error.kind) {
      case JournalLineError::Kind::Malformed:
        warnings.push_back(fmt::format("{}:{} malformed ({})", name, line_no, error.message));
        break;
      case JournalLineError::Kind::NotARecord:
        warnings.push_back(fmt::format("{}:{} not a record", name, line_no));
        break;
      case JournalLineError::Kind::BadSeq:
        warnings.push_back(fmt::format("{}:{} bad seq", name, line_no));
        break;
    }
  };
  // Nor is a list sized from stretches on both sides of a hole.
  const auto hole = [&](std::uint64_t) {
    summed = false;
    hinted = true;
  };
  const auto failed = scan_lines(*file, false, holding, seen, hole, [&](const DayLine& line) {
    if (!line.kept) {
      if (!line.blank && line.may_hold) warn(line.number, line.error);
      return;
    }
    if (is_blank_line(line.text) || !may_hold(line.text, holding)) return;
    auto record = JournalRecord::from_line(line.text);
    if (!record) {
      warn(line.number, record.error());
      return;
    }
    if (since && record->ts() < *since) return;
    take(std::move(*record));
  });
  if (failed) return unreadable(*failed);
  if (content != nullptr) {
    *content = summed ? fmt::format("{:02x}", fmt::join(sum.finish(), "")) : std::string();
  }
  return file->stamps();
}

// None when the day file was read whole, else the error that kept it from being read.
std::optional<std::error_code> read_day_file(const fs::path& path,
                                             std::vector<std::string>& warnings,
                                             std::optional<std::string_view> since,
                                             JournalRecords& out, std::string_view holding) {
  const auto read = scan_day_file(
      path, warnings, since, [&](JournalRecord&& r) { out.push_back(std::move(r)); },
      [&](std::size_t lines) { out.reserve(out.size() + (holding.empty() ? lines : 0)); }, nullptr,
      holding);
  if (read) return std::nullopt;
  return read.error();
}

// Whether `folder` is a folder to read day files from: not when nothing is there (no journal
// yet); a look that failed is a gap with an empty file name (the folder), and its warning.
bool journal_folder_there(const fs::path& folder, std::vector<std::string>& warnings,
                          std::vector<JournalGap>* gaps) {
  const platform::KindLook kind = platform::entry_kind(folder);
  if (kind.cannot_tell()) {
    warnings.push_back(unreadable_text(platform::path_name_utf8(folder), kind.error().message()));
    if (gaps != nullptr) gaps->push_back(JournalGap{{}, kind.error().message()});
    return false;
  }
  return kind.is_there() && kind.kind() == platform::EntryKind::Directory;
}

// Every record of the day files in `folder` (see load_journal_records). `gaps`, when given, gets
// what could not be read, in file order: a file's name, or an empty name for the folder.
JournalRecords read_day_files(const fs::path& folder, std::vector<std::string>& warnings,
                              std::optional<std::string_view> since, std::string_view holding,
                              std::vector<JournalGap>* gaps = nullptr) {
  warnings.clear();
  JournalRecords records;
  if (!journal_folder_there(folder, warnings, gaps)) return records;
  // Each day file's records are read into a list of their own, on the machine's cores, and the
  // lists joined into one sized once: a long journal's list is large, and growing it would leave
  // it up to twice the size it needs. The warnings keep the files' order.
  std::vector<fs::path> paths;
  for (auto& path : list_journal_day_files(folder)) {
    if (since && !journal_day_file_reaches(platform::path_name_utf8(path), since->substr(0, 10)))
      continue;
    paths.push_back(std::move(path));
  }
  std::vector<JournalRecords> parts(paths.size());
  std::vector<std::vector<std::string>> part_warnings(paths.size());
  // The error of each file that could not be read whole, in its own slot per thread.
  std::vector<std::optional<std::error_code>> failed(paths.size());
  platform::for_each_index(
      paths.size(),
      [&](std::size_t i) {
        failed[i] = read_day_file(paths[i], part_warnings[i], since, parts[i], holding);
      },
      since ? kRecentDayFilesPerThread : kDayFilesPerThread);
  if (gaps != nullptr) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (failed[i])
        gaps->push_back(
            JournalGap{std::string(platform::path_name_utf8(paths[i])), failed[i]->message()});
    }
  }
  std::size_t total = 0;
  for (const JournalRecords& part : parts) total += part.size();
  // Room for the run's own appends, which join the cached list: memory reserved and not yet
  // used is never touched, so it costs nothing until then.
  records.reserve(total + total / 8 + 64);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::move(parts[i].begin(), parts[i].end(), std::back_inserter(records));
    JournalRecords().swap(parts[i]);
    for (std::string& warning : part_warnings[i]) warnings.push_back(std::move(warning));
  }
  sort_journal_records(records);
  return records;
}

}  // namespace

bool is_journal_day_file(std::string_view name) {
  // The name's extension as a path gives it: a name that is the extension alone has none.
  constexpr std::string_view kExtension = ".jsonl";
  return name.size() > kExtension.size() && name.ends_with(kExtension);
}

std::optional<std::string> journal_day_file_day(std::string_view name) {
  constexpr std::size_t kDayLength = 10;  // YYYY-MM-DD
  if (name.size() < kDayLength || !parse_iso_date(name.substr(0, kDayLength))) return std::nullopt;
  return std::string(name.substr(0, kDayLength));
}

bool journal_day_file_reaches(std::string_view name, std::string_view day) {
  const std::optional<std::string> own = journal_day_file_day(name);
  return !own || *own >= day;
}

std::vector<std::string> list_journal_day_names(const fs::path& folder) {
  std::vector<std::string> names;
  // A journal folder that cannot be listed stops the command (vault/folder_listing.hpp): read as
  // empty, it would have the run take every journaled note for new and index nothing.
  for (platform::FolderEntry& entry : vault::list_folder_entries(folder)) {
    if (is_journal_day_file(entry.name)) names.push_back(std::move(entry.name));
  }
  // The names of one folder all differ: their byte order is the order of their paths too.
  std::ranges::sort(
      names, [](const std::string& a, const std::string& b) { return compare_text(a, b) < 0; });
  return names;
}

std::vector<fs::path> list_journal_day_files(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const std::string& name : list_journal_day_names(folder)) {
    paths.push_back(folder / platform::path_from_utf8(name));
  }
  return paths;
}

std::expected<platform::FileStamps, std::error_code> scan_journal_day_file(
    const fs::path& path, std::vector<std::string>& warnings,
    const std::function<void(JournalRecord&&)>& take, std::string* content) {
  return scan_day_file(
      path, warnings, std::nullopt, take, [](std::size_t) {}, content);
}

std::optional<std::string> journal_day_file_digest(const fs::path& path) {
  auto file = platform::ChunkedFile::open(path);
  if (!file) return std::nullopt;
  platform::Sha256Stream sum;
  std::vector<char> buffer(kReadStretch);
  for (;;) {
    auto got = file->read(std::span<char>(buffer));
    if (!got) return std::nullopt;
    if (*got == 0) break;
    sum.add(std::string_view(buffer.data(), *got));
  }
  return fmt::format("{:02x}", fmt::join(sum.finish(), ""));
}

std::string journal_gap_text(const JournalGap& gap) {
  return unreadable_text(gap.file, gap.reason);
}

std::string journal_gap_warning(const JournalGap& gap) {
  const std::size_t slash = gap.file.rfind('/');
  return unreadable_text(slash == std::string::npos ? std::string_view(gap.file)
                                                    : std::string_view(gap.file).substr(slash + 1),
                         gap.reason);
}

namespace {

// The name from the vault of `name` in the handle's folder ("state/journal/{day file}"), or of the
// folder itself for an empty name.
std::string vault_name(const Journal& journal, std::string_view name) {
  std::string folder = vault::vault_rel_path(journal.vault_root, journal.folder);
  return name.empty() ? folder : folder + "/" + std::string(name);
}

// The gaps of a read of the handle's folder with their files named from the vault, kept in the
// handle's `unread`.
std::vector<JournalGap> noted_gaps(Journal& journal, std::vector<JournalGap> gaps) {
  for (JournalGap& gap : gaps) gap.file = vault_name(journal, gap.file);
  note_journal_gaps(journal, gaps);
  return gaps;
}

std::optional<JournalGap> first_gap(const std::vector<JournalGap>& gaps) {
  if (gaps.empty()) return std::nullopt;
  return gaps.front();
}

}  // namespace

JournalGap journal_day_file_gap(const Journal& journal, const fs::path& path,
                                const std::error_code& error) {
  return JournalGap{vault_name(journal, platform::path_name_utf8(path)), error.message()};
}

std::optional<JournalGap> scan_journal_files(Journal& journal,
                                             const std::function<void(JournalRecord&&)>& take) {
  journal.warnings.clear();
  std::vector<JournalGap> gaps;
  if (journal_folder_there(journal.folder, journal.warnings, &gaps)) {
    for (const auto& path : list_journal_day_files(journal.folder)) {
      const auto read = scan_journal_day_file(path, journal.warnings, take);
      if (!read) {
        gaps.push_back(
            JournalGap{std::string(platform::path_name_utf8(path)), read.error().message()});
      }
    }
  }
  return first_gap(noted_gaps(journal, std::move(gaps)));
}

JournalRead load_journal_records(Journal& journal, std::optional<std::string_view> since,
                                 std::string_view holding) {
  if (since || !holding.empty()) {
    std::vector<JournalGap> gaps;
    auto records = std::make_shared<const JournalRecords>(
        read_day_files(journal.folder, journal.warnings, since, holding, &gaps));
    return JournalRead{std::move(records), first_gap(noted_gaps(journal, std::move(gaps)))};
  }
  if (journal.cache && journal.cache_unverified) {
    journal.cache_unverified = false;
    // A list read with a gap is read again: the file may read now.
    if (journal.stamps_valid && journal.cache_gaps.empty() &&
        take_journal_stamps(journal.folder) == journal.stamps) {
      journal.warnings = journal.cache_warnings;  // as the re-read would give them
    } else {
      journal.cache.reset();
    }
  }
  if (!journal.cache) {
    // Stamped before reading: a file that grows during the read fails the next comparison.
    JournalStamps stamps = take_journal_stamps(journal.folder);
    std::vector<JournalGap> gaps;
    journal.cache = std::make_shared<JournalRecords>(
        read_day_files(journal.folder, journal.warnings, std::nullopt, {}, &gaps));
    journal.cache_warnings = journal.warnings;
    journal.cache_gaps = noted_gaps(journal, std::move(gaps));
    journal.stamps = std::move(stamps);
    journal.digest.reset();  // read with other stamps: it is made again from this list
    journal.stamps_valid = true;
    journal.id_index.clear();
    journal.id_index_ready = false;
  }
  return JournalRead{journal.cache, first_gap(journal.cache_gaps)};
}

std::expected<JournalSnapshot, JournalGap> load_whole_journal(Journal& journal) {
  JournalRead read = load_journal_records(journal);
  if (read.gap) return std::unexpected(std::move(*read.gap));
  return std::move(read.records);
}

namespace {

// Positions in the cached list of the records whose `id` text is `id`, in record order. Queries
// by id come in the thousands per run: the list is indexed once instead of scanned for each.
const std::vector<std::size_t>& id_positions(Journal& journal, const JournalRecords& all,
                                             std::string_view id) {
  static const std::vector<std::size_t> kNone;
  if (!journal.id_index_ready) {
    journal.id_index.clear();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (auto rid = all[i].text(Text::Id)) journal.id_index[std::string(*rid)].push_back(i);
    }
    journal.id_index_ready = true;
  }
  auto it = journal.id_index.find(std::string(id));
  return it == journal.id_index.end() ? kNone : it->second;
}

// The newest record of note `id` written by a human actor that satisfies `match`, copied out of
// the cached list (only the answer is copied).
template <class Match>
HumanOrigin newest_human(Journal& journal, std::string_view id, Match match) {
  const auto all = load_whole_journal(journal);
  if (!all) return std::unexpected(all.error());
  const auto& positions = id_positions(journal, **all, id);
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    const auto& r = (**all)[*it];
    const auto actor = r.text(Text::Actor);
    if (!actor || !vault::is_human_actor(*actor)) continue;
    if (match(r)) return r;
  }
  return std::optional<JournalRecord>();
}

}  // namespace

std::expected<JournalRecords, JournalGap> journal_records_for(
    Journal& journal, std::string_view id, std::optional<std::string_view> field) {
  if (!journal.cache) {
    if (auto found = places_view_records_for(journal, id, field)) return std::move(*found);
  }
  const auto all = load_whole_journal(journal);
  if (!all) return std::unexpected(all.error());
  JournalRecords out;
  for (std::size_t i : id_positions(journal, **all, id)) {
    const auto& r = (**all)[i];
    if (field && !r.text_is(Text::Field, *field)) continue;
    out.push_back(r);
  }
  return out;
}

HumanOrigin find_human_field_origin(Journal& journal, std::string_view id, std::string_view field) {
  return newest_human(journal, id, [&](const JournalRecord& r) {
    if (r.op_is(JournalOp::Set)) return r.text_is(Text::Field, field);
    if (r.op_is(JournalOp::Create) && r.new_is_object()) {
      return r.member("new").contains(field);
    }
    return false;
  });
}

HumanOrigin find_human_field_set(Journal& journal, std::string_view id, std::string_view field) {
  return newest_human(journal, id, [&](const JournalRecord& r) {
    return r.op_is(JournalOp::Set) && r.text_is(Text::Field, field);
  });
}

JournalFieldFold fold_journal_by_field(const JournalRecords& records) {
  // The last record of each key is found first and only it is copied: a long journal sets the
  // same fields many times. A create is parsed once; its keys point into that parse.
  struct Source {
    const JournalRecord* record;
    const JsonValue* create = nullptr;   // the whole create record, null for a set
    const JsonValue* created = nullptr;  // the key's value in the create's `new`
  };
  std::deque<JsonValue> creates;  // stable places for the pointers above
  std::map<std::pair<std::string, std::string>, Source> last;
  for (const auto& r : records) {
    const auto id = r.text(Text::Id);
    if (!id || id->empty()) continue;
    if (r.op_is(JournalOp::Set)) {
      const auto field = r.text(Text::Field);
      if (!field || field->empty()) continue;
      last.insert_or_assign({std::string(*id), std::string(*field)}, Source{&r});
    } else if (r.op_is(JournalOp::Create) && r.new_is_object()) {
      const JsonValue& create = creates.emplace_back(r.json());
      for (const auto& [key, value] : create.at("new").items()) {
        last.insert_or_assign({std::string(*id), key}, Source{&r, &create, &value});
      }
    }
  }
  JournalFieldFold fold;
  for (auto& [key, source] : last) {
    if (source.create == nullptr) {
      fold.emplace_hint(fold.end(), key, *source.record);
      continue;
    }
    JsonValue split = JsonValue::object();
    for (const auto& [member, value] : source.create->items()) {
      if (member != "new") split[member] = value;
    }
    split["field"] = key.second;
    split["old"] = nullptr;
    split["new"] = *source.created;
    fold.emplace_hint(fold.end(), key, JournalRecord::from_json(split));
  }
  return fold;
}

std::optional<std::string> journal_record_ts(const JournalRecord& record) {
  if (auto ts = record.text(Text::Ts)) return std::string(*ts);
  return std::nullopt;
}

fs::path journal_index_path(const fs::path& vault_root) {
  return vault_root / "state" / ".journal-index.json";
}

namespace {

// The date, in the vault's zone, of the oldest (or newest) record of the oldest (or newest) day
// file; the day files' own names when no record of that file reads.
std::optional<std::chrono::year_month_day> journal_edge_date(const fs::path& vault_root,
                                                             bool newest) {
  using namespace std::chrono;
  const auto files = list_journal_day_files(vault_root / "state" / "journal");
  if (files.empty()) return std::nullopt;
  std::optional<std::string> edge;
  // Read a stretch at a time, line by line (LF ends a line): a line too long or too damaged to
  // be kept holds no record.
  if (auto file = platform::ChunkedFile::open(newest ? files.back() : files.front())) {
    const auto failed = scan_lines(
        *file, true, {}, [](std::string_view) {}, [](std::uint64_t) {},
        [&](const DayLine& line) {
          if (!line.kept) return;
          auto parsed = parse_json(line.text);
          if (!parsed || !parsed->is_object()) return;
          auto ts = parsed->find("ts");
          if (ts == parsed->end() || !ts->is_string()) return;
          const auto& ts_text = ts->get_ref<const std::string&>();
          if (!edge || (newest ? *edge < ts_text : ts_text < *edge)) edge = ts_text;
        });
    if (failed) edge.reset();  // unreadable: the file names give the date
  }
  if (edge) {
    if (auto at = parse_rfc3339_instant(*edge)) {
      auto local = local_time_in(vault::vault_time_zone(vault_root), *at);
      return year_month_day(floor<days>(sys_days(floor<days>(local).time_since_epoch())));
    }
  }
  std::optional<year_month_day> found;
  for (const auto& f : files) {
    const auto day = journal_day_file_day(platform::path_name_utf8(f));
    const auto d = day ? parse_iso_date(*day) : std::nullopt;
    if (d &&
        (!found || (newest ? sys_days(*found) < sys_days(*d) : sys_days(*d) < sys_days(*found)))) {
      found = d;
    }
  }
  return found;
}

std::int64_t inclusive_days_to(std::optional<std::chrono::year_month_day> from,
                               std::chrono::year_month_day today) {
  using namespace std::chrono;
  if (!from) return 1;
  return std::max<std::int64_t>((sys_days(today) - sys_days(*from)).count() + 1, 1);
}

}  // namespace

std::int64_t journal_age_days(const fs::path& vault_root, std::chrono::year_month_day today) {
  return inclusive_days_to(journal_edge_date(vault_root, false), today);
}

std::int64_t days_since_journal_activity(const fs::path& vault_root,
                                         std::chrono::year_month_day today) {
  return inclusive_days_to(journal_edge_date(vault_root, true), today);
}

JsonValue get_journal_value(const JsonValue& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end()) return nullptr;
  return *it;
}

std::optional<std::filesystem::path> journal_note_path(const std::filesystem::path& vault_root,
                                                       std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.front() == '/' || path.front() == '\\') return std::nullopt;
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) return std::nullopt;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (path.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  const std::filesystem::path relative = platform::path_from_utf8(path);
  if (relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
  auto inside = vault::resolve_inside_vault(vault_root, vault_root / relative);
  if (!inside) return std::nullopt;
  return *inside;
}

}  // namespace brisol::journal
