/*
 * Reads note files, splits them into YAML frontmatter and body, and looks up and converts
 * frontmatter fields. A path goes through read_note_file, which checks the text and unifies its
 * line ends, and the text then goes through parse_note_text. Inside a read scope both results sit
 * in a CachedNoteFile held for the path, while parse_note also keeps results in a process-wide
 * cache keyed by text. The fresh reads go to the disk and have the held file forgotten when it no
 * longer matches. The field helpers take a mapping or a value, and a value of another kind counts
 * as an empty mapping.
 */
#include "store/note.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "platform/file_identity.hpp"
#include "platform/file_read.hpp"
#include "platform/path_text.hpp"
#include "store/note_cache.hpp"
#include "store/note_parse.hpp"
#include "store/number_text.hpp"
#include "store/text_forms.hpp"
#include "store/utf8.hpp"
#include "store/yaml_reader.hpp"

namespace brisol::inline store {
namespace {

std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// mapping_of returns a reference, so the empty mapping it gives for other kinds has to outlive the
// call; a local one would dangle.
const YamlMapping& empty_mapping() {
  static const YamlMapping m;
  return m;
}
const YamlMapping& mapping_of(const YamlValue& v) {
  return v.is_mapping() ? v.as_mapping() : empty_mapping();
}

// 2^63, which a double holds exactly. The largest int64 is one less and would round up to this
// same double, so the upper bound is tested with >=.
constexpr double kTwo63 = 9223372036854775808.0;

// Casting a double outside the int64 range is undefined behaviour, so the bounds are tested before
// the cast: 1e19 gives the maximum, -1e19 the minimum, NaN gives 0 and -2.7 gives -2.
std::int64_t saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (d <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);  // truncates toward zero
}

// Takes one optional sign and then ASCII digits to the end: "+42" gives 42, while "", "-" and
// "4.0" give nullopt. Text beyond the int64 range is refused, not clamped as saturate does for
// numbers.
std::optional<std::int64_t> parse_decimal_int(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // from_chars stops at the first character that is no digit and still reports success, so without
  // this loop "12x" would read as 12.
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t u = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), u);
  if (res.ec != std::errc()) return std::nullopt;
  if (!negative) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (u > (std::uint64_t{1} << 63)) return std::nullopt;
  // The negative side reaches one further than the positive: 2^63 does not fit an int64, so it
  // cannot be cast and negated like the smaller values.
  if (u == (std::uint64_t{1} << 63)) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(u);
}

// The whole text must match one of two patterns: a decimal number such as "1.", ".5" or "-2e3", or
// inf, infinity or nan in any letter case with an optional sign. Empty text matches neither and
// gives nullopt, so t[0] below is there to read.
std::optional<double> parse_decimal_float(std::string_view t) {
  static const RE2 number(R"([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)");
  static const RE2 word(R"((?i)[-+]?(?:inf|infinity|nan))");
  re2::StringPiece piece(t.data(), t.size());
  if (RE2::FullMatch(piece, word)) {
    bool negative = t[0] == '-';
    std::string_view w = (t[0] == '-' || t[0] == '+') ? t.substr(1) : t;
    // Setting bit 0x20 lowers an ASCII letter. The first letter after the sign is enough, because
    // of the three words only "nan" begins with n.
    double v = (w[0] | 0x20) == 'n' ? std::numeric_limits<double>::quiet_NaN()
                                    : std::numeric_limits<double>::infinity();
    return negative ? -v : v;
  }
  if (!RE2::FullMatch(piece, number)) return std::nullopt;
  // std::from_chars accepts a leading minus but no leading plus.
  std::string_view digits = t[0] == '+' ? t.substr(1) : t;
  double d = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  // On this error from_chars leaves d at 0, so "1e999" would come out as zero. strtod needs a
  // terminated string, hence the copy.
  if (res.ec == std::errc::result_out_of_range) {
    std::string copy(digits);
    d = std::strtod(copy.c_str(), nullptr);  // overflow to infinity, underflow to zero
  }
  return d;
}

}  // namespace

std::string NoteError::display() const {
  switch (kind) {
    case Kind::Yaml:
      return fmt::format("yaml: {}", detail);
    case Kind::NotAMapping:
      return "frontmatter is not a mapping";
    case Kind::BadField:
      return fmt::format("bad field: {}", detail);
    case Kind::UnparseableDate:
      return fmt::format("unparseable date: {}", detail);
    case Kind::Io:
      return fmt::format("io: {}", detail);
  }
  return detail;
}

// A CRLF pair and a lone CR each become one \n: "a\r\nb\rc" gives "a\nb\nc".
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
// One open, fstat and read (platform/file_read); `identity`, when given, receives the file's
// identity, also when it could be looked at but not read.
std::expected<std::string, NoteError> read_note_file(
    const std::filesystem::path& path, std::optional<platform::FileIdentity>* identity = nullptr,
    std::optional<platform::FileStamps>* stamps = nullptr) {
  auto fail = [&](std::string reason) {
    return std::unexpected(NoteError::io(fmt::format("{}: {}", platform::path_utf8(path), reason)));
  };
  auto read = platform::read_whole_file(path);
  if (!read) {
    // A folder is named as such, also one that cannot be opened.
    const auto facts = read.error().opened ? std::nullopt : platform::file_facts(path);
    if (identity && facts) *identity = facts->identity;
    if (read.error().code == std::errc::is_a_directory || (facts && facts->directory)) {
      // There are no facts when the folder did open and only the read failed, so its identity
      // takes a look of its own.
      if (identity && !facts) *identity = platform::file_identity(path);
      return fail("is a directory");
    }
    if (read.error().opened) return fail("read failed");
    return fail(lower_first(std::generic_category().message(read.error().code.value())));
  }
  // Both are set before the UTF-8 check, so a caller learns which file it was even when the text
  // is refused below.
  if (identity) *identity = read->stamps.identity;
  if (stamps) *stamps = read->stamps;
  std::string& text = read->bytes;
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  // Most notes have no CR: they are kept as read, without a copy.
  if (text.find('\r') == std::string::npos) return std::move(text);
  return normalize_newlines(text);
}
}  // namespace

namespace {
// Text that does not open with "---", or has no closing "---" line, is a note that is all body,
// not an error. For "---\ntitle: a\n---\n\nHi" the closing line starts at 13, the YAML text is
// "\ntitle: a\n" and the body is "Hi". Frontmatter that does not parse, or is neither null nor a
// mapping, fails the whole note.
std::expected<Note, NoteError> parse_note_text(std::string_view text) {
  Note note;
  std::size_t first_break = text.find('\n');
  // Only the first three characters are tested here; whatever follows them on the first line
  // becomes part of the YAML text.
  if (!text.starts_with("---") || first_break == std::string_view::npos) {
    note.body = std::string(text);
    return note;
  }
  std::size_t line_start = first_break + 1;
  std::optional<std::size_t> closing;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    // Only the end of the line is trimmed, so an indented "---" inside the YAML does not close the
    // frontmatter.
    if (trim_end_view(text.substr(line_start, line_end - line_start)) == "---") {
      closing = line_start;
      break;
    }
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
  if (!closing) {
    note.body = std::string(text);
    return note;
  }
  std::string_view yaml_text = text.substr(3, *closing - 3);
  std::string_view body = text.substr(*closing + 3);
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  note.body = std::string(body);
  // The body is already set at this point, so blank frontmatter, like a null document below, gives
  // a note with its body and default frontmatter.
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
  // Returns a copy made under the lock, since another thread may clear or take the entry as soon
  // as the lock is released.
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
    // The size has to be taken off before the erase, which destroys the key. Only the value was
    // moved out above, so the key still has its full length.
    bytes_ -= it->first.size();
    entries_.erase(it);
    return result;
  }
  void add(std::string_view text, const std::expected<Note, NoteError>& result) {
    if (text.size() > kMaxText) return;
    std::lock_guard lock(mutex_);
    // When the next text would pass the limit, the whole cache is dropped; no single entry is
    // picked. bytes_ counts the key texts alone, so the parsed notes take memory on top of
    // kMaxBytes.
    if (bytes_ + text.size() > kMaxBytes) {
      entries_.clear();
      bytes_ = 0;
    }
    // Another thread may have added the same text since the caller's find. try_emplace then keeps
    // the older entry, and bytes_ grows only on a real insert, so it stays the sum of the key
    // sizes.
    if (entries_.try_emplace(std::string(text), result).second) bytes_ += text.size();
  }

 private:
  // Together with std::equal_to<>, the is_transparent mark lets find take a string_view without
  // building a std::string for each lookup.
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

std::expected<Note, NoteError> parse_note_uncached(std::string_view text) {
  return parse_note_text(text);
}

// Asks the files held by the read scope first, then the parse cache, and parses only when both
// miss. Errors are cached like notes, so a text that does not parse gives its error again without
// a second attempt.
std::expected<Note, NoteError> parse_note(std::string_view text) {
  // A text the run has read from a note parses as that note did.
  if (auto file = find_cached_note_text(text)) {
    // A null pointer means that the held text did not parse. CachedNoteFile does not keep the
    // parse error, so the steps below find or produce it for the caller.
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
  // A failed read goes to the cache as well, with its error in text, so callers must test text
  // before using it.
  file->text = read_note_file(path, &file->identity);
  keep_cached_note_file(path, file);
  return file;
}

// call_once lets threads that share the file wait for a single parse. A text that could not be
// read or parsed leaves parsed null for good, as the step is not repeated. The returned reference
// points into file and must not outlive it.
const std::shared_ptr<const Note>& parsed_note_of(CachedNoteFile& file) {
  std::call_once(file.parse_once, [&file] {
    if (!file.text) return;
    // A text the engine has just written was parsed when the write was checked: a later read of
    // it takes that parse over (one copy of it is enough).
    if (auto hit = parse_cache().take(*file.text)) {
      // A cached error settles the matter too: parsed stays null and the text is not parsed a
      // second time here.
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
  // Within a scope the pointer shares the note held by the cached file. Outside one, each call
  // reads the file again and returns a note of its own.
  if (auto file = cached_note_file(path)) return note_of_file(*file, marked);
  auto text = read_note_file(path);
  if (!text || (marked && !text->starts_with("---"))) return nullptr;
  auto note = parse_note(*text);
  if (!note) return nullptr;
  return std::make_shared<const Note>(std::move(*note));
}

}  // namespace

// Neither asks nor fills the scope's read cache. The pointer is not null even when the read fails;
// the error is then in text.
std::shared_ptr<CachedNoteFile> read_note_file_unparsed(const std::filesystem::path& path) {
  auto file = std::make_shared<CachedNoteFile>();
  file->text = read_note_file(path, &file->identity);
  return file;
}

// The parse runs now and is stored in the file, so a later marked_note_of on it only returns the
// result. A text without the leading "---" is left unparsed.
std::shared_ptr<CachedNoteFile> read_note_file_parsed(const std::filesystem::path& path) {
  auto file = read_note_file_unparsed(path);
  (void)note_of_file(*file, true);
  return file;
}

std::shared_ptr<const Note> marked_note_of(CachedNoteFile& file) {
  return note_of_file(file, true);
}

// Within a scope this may be the text of an earlier read, even if the file has changed since;
// read_note_fresh goes to the disk.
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
  // Also reached when the read failed, so that the cache does not go on answering for a file that
  // is gone. identity is empty if the file could not be looked at.
  forget_note_file(path, identity);
  return text;
}

// Works as read_note_fresh does, for a caller that already has the file's stamps from a listing.
// The stamps met on this read go out through the last parameter, and are empty when the file could
// not be read.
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
  // Equal stamps mean that the file looks the same as when it was listed. The comparison only
  // settles which forget call is made; if either stamp is missing, the general one is used.
  if (looked && listed && *looked == *listed) {
    forget_listed_note_file(path, identity);
  } else {
    forget_note_file(path, identity);
  }
  return text;
}

// Goes past the read cache in both directions: it does not use a held text, and it does not have
// one forgotten when the file turns out to differ.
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

// An unreadable file, a text without the leading "---" and a failed parse all give nullopt. Within
// a scope the shared note is copied, so the caller may change its result without touching the
// cached one.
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

// The first match in mapping order wins. Only string keys count, so a key written as the number
// 2024 is not found by "2024". The pointer leads into m and is good only while m lives unchanged.
const YamlValue* get_field(const YamlMapping& m, std::string_view key) {
  for (const auto& [k, v] : m) {
    if (k.is_string() && k.as_string() == key) return &v;
  }
  return nullptr;
}
const YamlValue* get_field(const YamlValue& m, std::string_view key) {
  return get_field(mapping_of(m), key);
}

// Compares keys as YAML values, not as text, so a key that is not a string can be found too.
const YamlValue* get_by_key_value(const YamlMapping& m, const YamlValue& key) {
  for (const auto& [k, v] : m) {
    if (k == key) return &v;
  }
  return nullptr;
}
const YamlValue* get_by_key_value(const YamlValue& m, const YamlValue& key) {
  return get_by_key_value(mapping_of(m), key);
}

// Gives text for strings, booleans and numbers. Null and collections give nullopt, so the callers
// below treat a null field like a missing one.
std::optional<std::string> field_text(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::String:
      return v.as_string();
    case YamlValue::Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case YamlValue::Kind::UInt:
    case YamlValue::Kind::Int:
    case YamlValue::Kind::Float:
      return yaml_number_text(v);
    default:
      return std::nullopt;
  }
}

// Takes the result of get_field as it is, with nullptr for a missing field.
std::optional<std::string> field_text_opt(const YamlValue* v) {
  if (!v) return std::nullopt;
  return field_text(*v);
}

std::optional<std::string> get_field_text(const YamlMapping& m, std::string_view key) {
  return field_text_opt(get_field(m, key));
}
std::optional<std::string> get_field_text(const YamlValue& m, std::string_view key) {
  return get_field_text(mapping_of(m), key);
}

std::optional<std::string> get_field_text_in(const YamlMapping* m, std::string_view key) {
  if (!m) return std::nullopt;
  return get_field_text(*m, key);
}
std::optional<std::string> get_field_text_in(const YamlValue* m, std::string_view key) {
  if (!m) return std::nullopt;
  return get_field_text(*m, key);
}

// An empty string counts as missing. Nothing is trimmed, so a text of blanks alone is still
// returned.
std::optional<std::string> get_nonempty_field_text(const YamlMapping& m, std::string_view key) {
  auto t = get_field_text(m, key);
  if (t && t->empty()) return std::nullopt;
  return t;
}
std::optional<std::string> get_nonempty_field_text(const YamlValue& m, std::string_view key) {
  return get_nonempty_field_text(mapping_of(m), key);
}

std::string field_text_trimmed(const YamlMapping& m, std::string_view key) {
  auto t = get_field_text(m, key);
  return t ? std::string(trim_view(*t)) : std::string();
}
std::string field_text_trimmed(const YamlValue& m, std::string_view key) {
  return field_text_trimmed(mapping_of(m), key);
}

std::string get_text_or_empty(const YamlMapping& m, std::string_view key) {
  return get_field_text(m, key).value_or("");
}
std::string get_text_or_empty(const YamlValue& m, std::string_view key) {
  return get_text_or_empty(mapping_of(m), key);
}

// Missing, of another kind and empty all give nullptr. Otherwise the pointer leads into m, whereas
// get_mapping_or_empty returns a copy that may outlive it.
const YamlMapping* get_nonempty_mapping(const YamlMapping& m, std::string_view key) {
  const YamlValue* v = get_field(m, key);
  if (!v || !v->is_mapping() || v->as_mapping().empty()) return nullptr;
  return &v->as_mapping();
}
const YamlMapping* get_nonempty_mapping(const YamlValue& m, std::string_view key) {
  return get_nonempty_mapping(mapping_of(m), key);
}

YamlMapping get_mapping_or_empty(const YamlMapping& m, std::string_view key) {
  const YamlValue* v = get_field(m, key);
  if (!v || !v->is_mapping()) return {};
  return v->as_mapping();
}
YamlMapping get_mapping_or_empty(const YamlValue& m, std::string_view key) {
  return get_mapping_or_empty(mapping_of(m), key);
}

// Keys come in mapping order. A key without a text form, such as null, is left out, so the list
// can be shorter than the mapping.
std::vector<std::string> list_mapping_keys(const YamlMapping& m) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : m) {
    if (auto t = field_text(k)) keys.push_back(std::move(*t));
  }
  return keys;
}
std::vector<std::string> list_mapping_keys(const YamlValue& m) {
  return list_mapping_keys(mapping_of(m));
}

// Keeps apart what get_field_text folds together: a missing field gives the default result, a null
// one the Null state, and any other value is copied out.
NonNullField get_non_null_field(const YamlMapping& m, std::string_view key) {
  const YamlValue* v = get_field(m, key);
  if (!v) return {};
  if (v->is_null()) return {NonNullField::State::Null, {}};
  return {NonNullField::State::Present, *v};
}
NonNullField get_non_null_field(const YamlValue& m, std::string_view key) {
  return get_non_null_field(mapping_of(m), key);
}

// The fallback is for a missing field only. With a fallback of 3, no "n" gives 3 and "n: 5" gives
// 5, but "n:" is null and gives an error, as does a value that does not convert.
std::expected<std::int64_t, NoteError> read_int_field(const YamlMapping& m, std::string_view key,
                                                      std::int64_t fallback) {
  const YamlValue* v = get_field(m, key);
  if (!v) return fallback;
  if (v->is_null()) return std::unexpected(NoteError::bad_field(fmt::format("{} is null", key)));
  return require_int_value(*v, key);
}
std::expected<std::int64_t, NoteError> read_int_field(const YamlValue& m, std::string_view key,
                                                      std::int64_t fallback) {
  return read_int_field(mapping_of(m), key, fallback);
}

std::expected<std::int64_t, NoteError> require_int_value(const YamlValue& v, std::string_view key) {
  if (auto i = coerce_int_value(v)) return *i;
  return std::unexpected(NoteError::bad_field(fmt::format("{} is not an int", key)));
}

std::expected<double, NoteError> require_float_field(const YamlValue& v, std::string_view key) {
  if (auto d = coerce_float_value(v)) return *d;
  return std::unexpected(NoteError::bad_field(fmt::format("{} is not a float", key)));
}

// Text is read more strictly than numbers. The float 2.9 gives 2, but the string "2.9" gives
// nullopt; 9223372036854775808 as a number is clamped to the int64 maximum, but as a string it is
// refused. Booleans, null and collections do not convert.
std::optional<std::int64_t> coerce_int_value(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::String:
      return parse_decimal_int(trim_view(v.as_string()));
    case YamlValue::Kind::Int:
      return v.as_int();
    case YamlValue::Kind::UInt:
      if (v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.as_uint());
      }
      // A value above the int64 maximum is at least 2^63, also after rounding to double, so
      // saturate returns the maximum.
      return saturate(static_cast<double>(v.as_uint()));
    case YamlValue::Kind::Float:
      return saturate(v.as_float());
    default:
      return std::nullopt;
  }
}

// Integers beyond 2^53 may be rounded to the nearest double. The result can be infinite or NaN,
// for example from the string "nan", so a caller that needs a finite number has to test for it.
std::optional<double> coerce_float_value(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::String:
      return parse_decimal_float(trim_view(v.as_string()));
    case YamlValue::Kind::Int:
      return static_cast<double>(v.as_int());
    case YamlValue::Kind::UInt:
      return static_cast<double>(v.as_uint());
    case YamlValue::Kind::Float:
      return v.as_float();
    default:
      return std::nullopt;
  }
}

// A null pointer gives nullopt, so the result of get_field can be passed straight in; a missing
// field and one that does not convert then look the same.
std::optional<std::int64_t> value_as_int(const YamlValue* v) {
  if (!v) return std::nullopt;
  return coerce_int_value(*v);
}
std::optional<double> value_as_float(const YamlValue* v) {
  if (!v) return std::nullopt;
  return coerce_float_value(*v);
}

}  // namespace brisol::inline store
