#include "vault/note.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "platform/chunked_file.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_read.hpp"
#include "platform/path_text.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "text/yaml_reader.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_parse.hpp"

namespace brisol::vault {
namespace {

std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

namespace {
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
}  // namespace

std::optional<std::string> note_read_failure(const std::filesystem::path& path,
                                             const NoteError& error) {
  if (error.kind != NoteError::Kind::Io) return std::nullopt;
  std::string reason = error.detail;
  const std::string head = platform::path_utf8(path) + ": ";
  if (reason.starts_with(head)) reason.erase(0, head.size());
  if (reason == kNotUtf8) return std::nullopt;
  return reason;
}

std::string target_unreadable_text(std::string_view reason) {
  return fmt::format("{}{})", kTargetUnreadable, reason);
}

namespace {
// One open, fstat and read (platform/file_read); `identity`, when given, receives the file's
// identity, also when it could be looked at but not read.
std::expected<std::string, NoteError> read_note_file(
    const std::filesystem::path& path, std::optional<platform::FileIdentity>* identity = nullptr,
    std::optional<platform::FileStamps>* stamps = nullptr) {
  auto fail = [&](std::string reason) {
    return std::unexpected(NoteError::io(fmt::format("{}: {}", platform::path_utf8(path), reason)));
  };
  // The identity of a file that could not be read; none when it cannot be told, so that the read
  // cache matches nothing to it.
  const auto identity_of = [&]() -> std::optional<platform::FileIdentity> {
    const auto looked = platform::file_identity(path);
    if (!looked.is_there()) return std::nullopt;
    return looked.value();
  };
  auto read = platform::read_whole_file_within(path, kNoteSizeLimit);
  if (!read) {
    if (read.error().code == std::errc::file_too_large) {
      if (identity) *identity = identity_of();
      return fail(fmt::format("larger than {} MB, not read", kNoteSizeLimit >> 20));
    }
    // A folder is named as such, also one that cannot be opened; one that cannot be looked at
    // either is said with the read's own error.
    std::optional<platform::FileFacts> facts;
    if (!read.error().opened) {
      if (auto looked = platform::file_facts(path); looked.is_there()) facts = looked.value();
    }
    if (identity && facts) *identity = facts->identity;
    if (read.error().code == std::errc::is_a_directory || (facts && facts->directory)) {
      if (identity && !facts) *identity = identity_of();
      return fail("is a directory");
    }
    if (read.error().opened) return fail("read failed");
    return fail(lower_first(std::generic_category().message(read.error().code.value())));
  }
  if (identity) *identity = read->stamps.identity;
  if (stamps) *stamps = read->stamps;
  std::string& text = read->bytes;
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  // Most notes have no CR: they are kept as read, without a copy.
  if (text.find('\r') == std::string::npos) return std::move(text);
  return normalize_newlines(text);
}
}  // namespace

namespace {
// Where the frontmatter's closing "---" line starts in a note text with LF line ends; nothing for
// a text that has no frontmatter (it is all body).
std::optional<std::size_t> frontmatter_closing(std::string_view text) {
  std::size_t first_break = text.find('\n');
  if (!text.starts_with("---") || first_break == std::string_view::npos) return std::nullopt;
  std::size_t line_start = first_break + 1;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    if (trim_end_view(text.substr(line_start, line_end - line_start)) == "---") return line_start;
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
  return std::nullopt;
}

std::string frontmatter_too_large() {
  return fmt::format("frontmatter larger than {} MB", kFrontmatterSizeLimit >> 20);
}

std::expected<Note, NoteError> parse_note_text(std::string_view text) {
  Note note;
  const std::optional<std::size_t> closing = frontmatter_closing(text);
  if (!closing) {
    note.body = std::string(text);
    return note;
  }
  std::string_view yaml_text = text.substr(3, *closing - 3);
  if (yaml_text.size() > kFrontmatterSizeLimit) {
    return std::unexpected(NoteError::yaml(frontmatter_too_large()));
  }
  std::string_view body = text.substr(*closing + 3);
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  note.body = std::string(body);
  if (trim_view(yaml_text).empty()) return note;
  auto doc = parse_yaml_document(yaml_text);
  if (!doc) return std::unexpected(NoteError::yaml(std::move(doc.error())));
  if (doc->is_null()) return note;
  if (!doc->is_mapping()) return std::unexpected(NoteError::not_a_mapping());
  note.frontmatter = std::move(*doc);
  return note;
}

// The results of parsing by note text. One run reads the same notes in several passes (ids,
// journal agreement, cards, tasks): equal texts parse once. Keyed by the whole text, so nothing
// has to invalidate it; bounded so that long-lived processes do not grow without end.
class NoteParseCache {
 public:
  std::optional<std::expected<Note, NoteError>> find(std::string_view text) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(text);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  // find, leaving nothing behind: for a caller that keeps the result for as long as the text.
  std::optional<std::expected<Note, NoteError>> take(std::string_view text) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(text);
    if (it == entries_.end()) return std::nullopt;
    std::optional<std::expected<Note, NoteError>> result(std::move(it->second));
    bytes_ -= it->first.size();
    entries_.erase(it);
    return result;
  }
  void add(std::string_view text, const std::expected<Note, NoteError>& result) {
    if (text.size() > kMaxText) return;
    std::lock_guard lock(mutex_);
    if (bytes_ + text.size() > kMaxBytes) {
      entries_.clear();
      bytes_ = 0;
    }
    if (entries_.try_emplace(std::string(text), result).second) bytes_ += text.size();
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static constexpr std::size_t kMaxText = 64 * 1024;
  static constexpr std::size_t kMaxBytes = 64 * 1024 * 1024;
  std::mutex mutex_;
  std::unordered_map<std::string, std::expected<Note, NoteError>, Hash, std::equal_to<>> entries_;
  std::size_t bytes_ = 0;
};
}  // namespace

namespace {
const std::shared_ptr<const Note>& parsed_note_of(CachedNoteFile& file);

NoteParseCache& parse_cache() {
  static NoteParseCache& cache = *new NoteParseCache;  // never freed: saves the exit a long walk
  return cache;
}
}  // namespace

std::optional<std::string> unreadable_as_written(std::string_view text) {
  // Every line end goes out as CR LF: a lone CR or LF takes two bytes, a CR LF stays two.
  std::size_t written = text.size();
  for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
       at = text.find_first_of("\r\n", at + 1)) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      ++at;
    } else {
      ++written;
    }
  }
  if (written > kNoteSizeLimit) return fmt::format("larger than {} MB", kNoteSizeLimit >> 20);
  // The frontmatter is measured as the reader measures it, on the text with LF line ends.
  std::string normalized;
  if (text.find('\r') != std::string_view::npos) {
    normalized = normalize_newlines(text);
    text = normalized;
  }
  if (const auto closing = frontmatter_closing(text);
      closing && *closing - 3 > kFrontmatterSizeLimit) {
    return frontmatter_too_large();
  }
  return std::nullopt;
}

std::expected<Note, NoteError> parse_note_uncached(std::string_view text) {
  return parse_note_text(text);
}

std::expected<Note, NoteError> parse_note(std::string_view text) {
  // A text the run has read from a note parses as that note did.
  if (auto file = find_cached_note_text(text)) {
    if (const auto& note = parsed_note_of(*file)) return *note;
  }
  NoteParseCache& cache = parse_cache();
  if (auto hit = cache.find(text)) return std::move(*hit);
  auto result = parse_note_text(text);
  cache.add(text, result);
  return result;
}

namespace {

// The file as the run's read cache holds it, read now on the first request; nullptr outside a
// read scope.
std::shared_ptr<CachedNoteFile> cached_note_file(const std::filesystem::path& path) {
  if (auto hit = find_cached_note_file(path)) return hit;
  if (!note_read_scope_active()) return nullptr;
  auto file = std::make_shared<CachedNoteFile>();
  file->text = read_note_file(path, &file->identity);
  keep_cached_note_file(path, file);
  return file;
}

const std::shared_ptr<const Note>& parsed_note_of(CachedNoteFile& file) {
  std::call_once(file.parse_once, [&file] {
    if (!file.text) return;
    // A text the engine has just written was parsed when the write was checked: a later read of
    // it takes that parse over (one copy of it is enough).
    if (auto hit = parse_cache().take(*file.text)) {
      if (*hit) file.parsed = std::make_shared<const Note>(std::move(**hit));
      return;
    }
    if (auto note = parse_note_text(*file.text)) {
      file.parsed = std::make_shared<const Note>(std::move(*note));
    }
  });
  return file.parsed;
}

// The note of a file's text when it parses; `marked`: only a text beginning with "---" counts.
std::shared_ptr<const Note> note_of_file(CachedNoteFile& file, bool marked) {
  if (!file.text || (marked && !file.text->starts_with("---"))) return nullptr;
  return parsed_note_of(file);
}

// The note of a text that parses, from the cache within a scope; `marked`: only a text beginning
// with "---" counts.
std::shared_ptr<const Note> shared_note(const std::filesystem::path& path, bool marked) {
  if (auto file = cached_note_file(path)) return note_of_file(*file, marked);
  auto text = read_note_file(path);
  if (!text || (marked && !text->starts_with("---"))) return nullptr;
  auto note = parse_note(*text);
  if (!note) return nullptr;
  return std::make_shared<const Note>(std::move(*note));
}

}  // namespace

std::shared_ptr<CachedNoteFile> read_note_file_unparsed(const std::filesystem::path& path) {
  auto file = std::make_shared<CachedNoteFile>();
  file->text = read_note_file(path, &file->identity);
  return file;
}

std::shared_ptr<CachedNoteFile> read_note_file_parsed(const std::filesystem::path& path) {
  auto file = read_note_file_unparsed(path);
  (void)note_of_file(*file, true);
  return file;
}

std::shared_ptr<const Note> marked_note_of(CachedNoteFile& file) {
  return note_of_file(file, true);
}

std::expected<std::string, NoteError> read_note(const std::filesystem::path& path) {
  if (auto file = cached_note_file(path)) return file->text;
  return read_note_file(path);
}

std::expected<std::string, NoteError> read_note_fresh(const std::filesystem::path& path) {
  const auto held = find_cached_note_file(path);
  std::optional<platform::FileIdentity> identity;
  auto text = read_note_file(path, &identity);
  // The same file with the same bytes as the cache holds: what the cache derived from it still
  // stands (a writer's read of a note the run has parsed keeps that parse).
  if (held && held->text && text && identity && held->identity == identity &&
      *held->text == *text) {
    return text;
  }
  forget_note_file(path, identity);
  return text;
}

std::expected<std::string, NoteError> read_note_fresh_listed(
    const std::filesystem::path& path, const std::optional<platform::FileStamps>& listed,
    std::optional<platform::FileStamps>* stamps) {
  const auto held = find_cached_note_file(path);
  std::optional<platform::FileIdentity> identity;
  std::optional<platform::FileStamps> looked;
  auto text = read_note_file(path, &identity, &looked);
  if (stamps) *stamps = looked;
  if (held && held->text && text && identity && held->identity == identity &&
      *held->text == *text) {
    return text;
  }
  if (looked && listed && *looked == *listed) {
    forget_listed_note_file(path, identity);
  } else {
    forget_note_file(path, identity);
  }
  return text;
}

std::expected<std::string, NoteError> read_note_stamped(
    const std::filesystem::path& path, std::optional<platform::FileStamps>* stamps) {
  return read_note_file(path, nullptr, stamps);
}

std::shared_ptr<const Note> load_note_shared(const std::filesystem::path& path) {
  return shared_note(path, true);
}

std::shared_ptr<const Note> load_any_note_shared(const std::filesystem::path& path) {
  return shared_note(path, false);
}

std::optional<Note> load_note(const std::filesystem::path& path) {
  if (note_read_scope_active()) {
    auto note = load_note_shared(path);
    if (!note) return std::nullopt;
    return *note;
  }
  auto text = read_note(path);
  if (!text || !text->starts_with("---")) return std::nullopt;
  auto note = parse_note(*text);
  if (!note) return std::nullopt;
  return std::move(*note);
}

}  // namespace brisol::vault
