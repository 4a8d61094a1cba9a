/*
 * Carries approved cards into config/ingest.yaml and settles each card by the outcome.
 * apply_course_mapping splits the file into lines, finds its place by indentation, inserts the
 * entry, and parses the whole result as YAML before the file is replaced. The positions the line
 * helpers return are indexes into one vector, so an insertion shifts the ones below it.
 * apply_coursework_map_cards then marks a card executed and removes it, returns it to pending, or
 * leaves it approved for a later run, depending on the kind of error.
 */
#include "coursework/map_cards.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include "courses/text_scalars.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/atomic_file.hpp"
#include "platform/platform.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "text/yaml_reader.hpp"
#include "text/zone_time.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::coursework {

namespace fs = std::filesystem;
using courses::render_text_scalar;

// A line of nothing but white space counts its full length, so callers rule out blank lines before
// they compare indentation.
std::size_t line_indent(std::string_view line) {
  return line.size() - trim_start_view(line).size();
}

bool is_blank_or_comment(std::string_view line) {
  const std::string_view text = trim_start_view(line);
  return text.empty() || text.starts_with('#');
}

std::optional<std::size_t> find_key_line(std::span<const std::string> lines, std::size_t start,
                                         std::size_t end, std::string_view key,
                                         std::size_t indent) {
  // The colon must directly follow the key and be followed by a blank or the end of the line, so
  // "vhl" does not match "vhl2:" or a quoted key.
  const std::string with_colon = fmt::format("{}:", key);
  const std::string with_blank = fmt::format("{}: ", key);
  for (std::size_t i = start; i < std::min(end, lines.size()); ++i) {
    if (is_blank_or_comment(lines[i])) continue;
    const std::size_t at = line_indent(lines[i]);
    // A shallower line means the enclosing block is over; going on could find the same key under
    // another parent.
    if (at < indent) return std::nullopt;
    if (at > indent) continue;
    const std::string_view text = trim_start_view(lines[i]);
    if (text == with_colon || text.starts_with(with_blank)) return i;
  }
  return std::nullopt;
}

// Comments and blank lines after the last entry still belong to the block, since only a line with
// content can end it. For a key without children the result is the next line with content at its
// own level or above.
std::size_t block_end(std::span<const std::string> lines, std::size_t k) {
  const std::size_t indent = line_indent(lines[k]);
  for (std::size_t i = k + 1; i < lines.size(); ++i) {
    if (!is_blank_or_comment(lines[i]) && line_indent(lines[i]) <= indent) return i;
  }
  return lines.size();
}

// Taking the first child's indentation makes new lines fit the student's own style, four blanks
// for instance. The limit `end` matters for an empty block, where the next sibling's indentation
// would otherwise be taken for a child's.
std::size_t child_indent(std::span<const std::string> lines, std::size_t k, std::size_t end) {
  for (std::size_t i = k + 1; i < std::min(end, lines.size()); ++i) {
    if (!is_blank_or_comment(lines[i])) return line_indent(lines[i]);
  }
  return line_indent(lines[k]) + 2;
}

namespace {

constexpr std::string_view kConfigRelPath = "config/ingest.yaml";
// Ends in an open parenthesis, which the format string in read_config_text closes after the
// system's message.
constexpr std::string_view kUnreadableConfig = "config/ingest.yaml cannot be read (";
using approvals::RefusalKind;

// The course upper-cased with every hyphen a blank: cs-1010 gives "CS 1010".
std::string course_label(std::string_view course) {
  std::string label(course);
  for (char& c : label) {
    if (c == '-') {
      // Only ASCII letters and hyphens change, so the bytes of other UTF-8 characters stay whole.
      c = ' ';
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return label;
}

// An existing entry's key: the line up to its first colon, surrounding quotes removed.
std::string_view entry_key(std::string_view line) {
  std::string_view key = trim_start_view(line);
  if (auto colon = key.find(':'); colon != std::string_view::npos) key = key.substr(0, colon);
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!key.empty() && quote(key.front())) key.remove_prefix(1);
  while (!key.empty() && quote(key.back())) key.remove_suffix(1);
  return key;
}

// Whether the edited text, read as YAML, maps coursework.{source}.{block}.{key}.course to the
// course. A line edit cannot see flow styles, tabs or odd indentation; this catches them.
bool mapping_reads_back(std::string_view text, std::string_view source, std::string_view block,
                        std::string_view map_key, std::string_view course) {
  // `node` points into `doc`, so the document must live until the last lookup.
  auto doc = parse_yaml_document(text);
  if (!doc) return false;
  const YamlValue* node = &*doc;
  for (std::string_view key : {std::string_view("coursework"), source, block, map_key}) {
    node = get_field(*node, key);
    if (!node || !node->is_mapping()) return false;
  }
  // A missing course compares unequal to any text, so it counts as not mapped.
  return get_field_text(*node, "course") == std::string(course);
}

std::expected<std::string, MappingError> read_config_text(const fs::path& path) {
  auto bytes = vault::read_file_bytes(path);
  // A missing file keeps the default kind, Contents, which sends the card back to pending. Any
  // other read error is Unread and leaves the student's approval in place.
  if (!bytes && bytes.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(MappingError{
        fmt::format("{}{})", kUnreadableConfig, bytes.error().message()), RefusalKind::Unread});
  }
  if (!bytes) return std::unexpected(MappingError{bytes.error().message()});
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(MappingError{"stream did not contain valid UTF-8"});
  }
  // The line search compares whole lines, so a leftover CR would stop "coursework:" from matching.
  return vault::normalize_newlines(*bytes);
}

// The current local time of the computer, "%Y-%m-%d %H:%M".
std::string local_minutes_now() {
  const auto local = local_time_in(system_time_zone(), platform::now());
  return date_time_minutes_text(
      CivilDateTime::from_local(date::floor<std::chrono::nanoseconds>(local)));
}

}  // namespace

std::expected<MappingResult, MappingError> apply_course_mapping(const fs::path& vault,
                                                                std::string_view source,
                                                                std::string_view map_key,
                                                                std::string_view course) {
  // Refusals made here are of kind Contents: trying again without a change to the card or the file
  // would not help, so the caller returns the card to pending.
  const auto refuse = [](std::string message) {
    return std::unexpected(MappingError{std::move(message)});
  };
  std::string_view block;
  if (source == "zybooks") {
    block = "courses";
  } else if (source == "vhl") {
    block = "sections";
  } else {
    return refuse(fmt::format("unknown coursework source {}", source));
  }
  const fs::path path = vault / kConfigRelPath;
  auto text = read_config_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  // The lines are copied into strings because some are rewritten and others inserted below.
  std::vector<std::string> lines;
  for (std::string_view line : notes::split_lf(*text)) lines.emplace_back(line);

  const auto top = find_key_line(lines, 0, lines.size(), "coursework", 0);
  if (!top) return refuse("config/ingest.yaml has no coursework: block");
  const std::size_t top_end = block_end(lines, *top);
  const std::size_t c1 = child_indent(lines, *top, top_end);
  // Searching only inside the coursework block, at its children's indentation, keeps a key of the
  // same name elsewhere in the file from being taken.
  const auto src = find_key_line(lines, *top + 1, top_end, source, c1);
  if (!src) return refuse(fmt::format("config/ingest.yaml has no coursework.{}: block", source));
  const std::size_t src_end = block_end(lines, *src);
  const std::size_t c2 = child_indent(lines, *src, src_end);

  std::size_t insert_at = 0;
  std::size_t e = 0;
  if (auto k = find_key_line(lines, *src + 1, src_end, block, c2)) {
    std::string_view rest = trim_start_view(lines[*k]);
    rest = trim_view(rest.substr(block.size() + 1));
    if (rest == "{}" || rest == "{ }") {
      // An empty flow mapping cannot take indented entries below it, so the line is rewritten as a
      // bare key with c2 blanks in front.
      lines[*k] = fmt::format("{:{}}{}:", "", c2, block);
    } else if (!rest.empty() && !rest.starts_with('#')) {
      // A comment after the colon still opens a block mapping.
      return refuse(
          fmt::format("coursework.{}.{} is not a block mapping ({})", source, block, rest));
    }
    const std::size_t end = block_end(lines, *k);
    e = child_indent(lines, *k, end);
    // Only lines at exactly this indentation are keys; the deeper ones are the course and label of
    // an entry.
    for (std::size_t i = *k + 1; i < end; ++i) {
      if (is_blank_or_comment(lines[i]) || line_indent(lines[i]) != e) continue;
      // An existing entry counts whatever course it names, and the function returns before
      // anything is written.
      if (entry_key(lines[i]) == map_key) return MappingResult::AlreadyMapped;
    }
    // The entry goes directly below the block's key, ahead of the existing ones, so comments at
    // the end of the block keep their place.
    insert_at = *k + 1;
  } else {
    // The missing block is opened right under the source's key. With that key at index 4, the new
    // line takes index 5 and the entry starts at index 6, two blanks deeper than the block.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*src + 1),
                 fmt::format("{:{}}{}:", "", c2, block));
    e = c2 + 2;
    insert_at = *src + 2;
  }

  const std::string trimmed = trim_text(course);
  // For course cs-1010 and e = 6, the key has 6 blanks in front, and "course: cs-1010" and the
  // label CS 1010 have 8.
  const std::string entry[] = {
      fmt::format("{:{}}{}:", "", e, render_text_scalar(map_key)),
      fmt::format("{:{}}  course: {}", "", e, render_text_scalar(trimmed)),
      fmt::format("{:{}}  label: {}", "", e, render_text_scalar(course_label(trimmed))),
  };
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), std::begin(entry),
               std::end(entry));
  const std::string edited = fmt::format("{}", fmt::join(lines, "\n"));
  // This check comes before any write, so a refused edit leaves the file as it was.
  if (!mapping_reads_back(edited, source, block, map_key, trimmed)) {
    return refuse("could not place the mapping; edit config/ingest.yaml by hand");
  }
  // The temporary file lies in the same directory as its target, and the process id in its name
  // keeps two running processes from sharing one.
  const fs::path temp =
      path.parent_path() / fmt::format("ingest.yaml.tmp{}", platform::current().process_id());
  if (auto written = platform::replace_file_atomic(path, temp, crlf_text(edited)); !written) {
    // A file that could not be replaced just now keeps the answer for a later run.
    return std::unexpected(MappingError{
        fmt::format("config/ingest.yaml could not be written ({})", written.error().message()),
        RefusalKind::Unread});
  }
  return MappingResult::NewlyMapped;
}

std::vector<std::string> apply_coursework_map_cards(const fs::path& vault, bool dry_run,
                                                    const vault::WriteCtx& ctx,
                                                    journal::Journal& journal) {
  std::vector<std::string> lines;
  for (const fs::path& path : vault::list_note_paths(vault / "approvals")) {
    auto text = vault::read_note(path);
    if (!text) continue;
    auto card = vault::parse_note(*text);
    if (!card) continue;
    const YamlValue& fm = card->frontmatter;
    if (get_field_text(fm, "kind") != "coursework-map") continue;
    if (get_field_text(fm, "status") != "approved") continue;
    const std::string name = vault::file_stem_text(path);
    // A card without a source passes an empty one on, which apply_course_mapping refuses as
    // unknown.
    const std::string source = get_field_text(fm, "source").value_or("");
    const std::string map_key = get_field_text(fm, "map_key").value_or("");
    const std::string course = get_field_text(fm, "course").value_or("");
    const std::string rel = vault::vault_rel_path(vault, path);
    // The result is ignored: if this write fails, the card is still approved and the next run
    // takes it up again.
    const auto back_to_pending = [&] {
      const std::vector<notes::FieldPair> pairs{{"status", "pending"}};
      (void)notes::set_note_fields(vault, rel, pairs, ctx, journal);
    };

    // Checked ahead of the dry run branch, so a dry run reports this case as well.
    if (trim_view(course).empty()) {
      if (dry_run) {
        lines.push_back(fmt::format(
            "coursework: dry run \u2014 {} would not be applied (no course on the card)", name));
      } else {
        back_to_pending();
        lines.push_back(fmt::format("coursework: {} not applied (no course on the card)", name));
      }
      continue;
    }
    // A dry run stops before the config file is read, so its line does not tell whether the
    // mapping would be refused.
    if (dry_run) {
      lines.push_back(
          fmt::format("coursework: dry run \u2014 would apply mapping {} to {}", map_key, course));
      continue;
    }
    auto mapped = apply_course_mapping(vault, source, map_key, course);
    // A file that does not read or write at this moment keeps the student's answer for a later run.
    if (!mapped && mapped.error().kind == RefusalKind::Unread) {
      lines.push_back(
          fmt::format("coursework: {} left approved ({})", name, mapped.error().message));
      continue;
    }
    // What is left here is a refusal about the contents, so the student sees the card again along
    // with the reason in the report.
    if (!mapped) {
      back_to_pending();
      lines.push_back(fmt::format("coursework: {} not applied ({})", name, mapped.error().message));
      continue;
    }
    // The card is settled only after the file. If the run stops in between, the next one finds the
    // key in place, gets AlreadyMapped and finishes the card without adding a second entry.
    const std::vector<notes::FieldPair> pairs{
        {"status", "executed"}, {"executed_at", fmt::format("\"{}\"", local_minutes_now())}};
    // The card is removed only once it is marked executed. If marking fails it stays approved for
    // a later run, and the report line below is added either way.
    if (notes::set_note_fields(vault, rel, pairs, ctx, journal))
      (void)notes::delete_note(vault, rel, ctx, journal);
    lines.push_back(
        *mapped == MappingResult::NewlyMapped
            ? fmt::format("coursework: mapped {} to {}", map_key, course)
            : fmt::format("coursework: {} was already mapped; card archived, file untouched",
                          map_key));
  }
  return lines;
}

}  // namespace brisol::coursework
