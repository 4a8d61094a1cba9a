/*
 * Maps each source_uid to the path of its note, going through tasks/ and then archive/. A note's
 * uid comes from the note table where possible, otherwise from its parsed frontmatter, and from a
 * plain line search only when the frontmatter does not parse. Later notes overwrite earlier ones,
 * so the order of folders and files decides which path a shared uid keeps.
 */
#include "courses/source_uid_index.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/path_text.hpp"
#include "vault/note.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::courses {
namespace {

namespace fs = std::filesystem;

// The first matching line anywhere in the text counts, as the pattern's ^ and $ work per line.
std::optional<std::string> source_uid_line_value(std::string_view text) {
  static const RE2 pattern(SOURCE_UID_LINE_PATTERN);
  std::string value;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

SourceUidIndex build_source_uid_index(const fs::path& vault) {
  SourceUidIndex index;
  // A note the note table knows is not read: its uid is kept there.
  // By vault-relative path, which the rows hold: only rows whose path is their folder and their
  // name as it is (others, never found here, are read).
  const auto facts = vault::list_vault_note_facts(vault);
  // The keys are views into the rows and the values point at them, so `facts` must outlive this
  // map.
  std::unordered_map<std::string_view, const vault::NoteFacts*> known;
  for (const vault::NoteFactsRow& row : *facts) {
    const std::string_view rel = row.rel;
    // "tasks/a.md" leaves "a.md", which must equal the row's file name; a longer remainder such as
    // "sub/deep.md" does not match a plain name.
    if (row.facts.readable && rel.substr(rel.find('/') + 1) == row.path.name()) {
      known.emplace(rel, &row.facts);
    }
  }
  std::string rel;
  for (const std::string_view folder : {"tasks", "archive"}) {
    for (const fs::path& path : vault::list_note_paths(vault / folder)) {
      const platform::PathTextView name = platform::path_name_utf8(path);
      rel.assign(folder).append(1, '/').append(name);
      if (auto found = known.find(rel); found != known.end()) {
        const std::string& uid = found->second->source_uid;
        // A known note without a uid is settled too: it is passed over, not read.
        if (!uid.empty()) index.insert_or_assign(uid, path);
        continue;
      }
      auto text = vault::read_note(path);
      if (!text) {
        // Without a reason the note is passed over silently and does not count as unread.
        if (auto reason = vault::note_read_failure(path, text.error())) {
          index.unread.push_back(fmt::format("{} could not be read ({})", rel, *reason));
        }
        continue;
      }
      std::optional<std::string> uid;
      if (auto note = vault::parse_note(*text)) {
        uid = field_text_opt(get_field(note->frontmatter, "source_uid"));
      } else {
        uid = source_uid_line_value(*text);
        if (!uid) {
          std::fputs(
              fmt::format("skipped (unreadable): {}\n", vault::path_display_text(path)).c_str(),
              stdout);
          std::fflush(stdout);
          continue;
        }
      }
      if (uid && !uid->empty()) index.insert_or_assign(std::move(*uid), path);
    }
  }
  return index;
}

}  // namespace brisol::courses
