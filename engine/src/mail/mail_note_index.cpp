/*
 * Walks the indexed folders in turn and flattens each note that loads into one entry, skipping
 * those that do not. Identity, status and provenance come from the note's own frontmatter, while
 * title, course and due of a task card are looked up in the note embedded in its body. An entry's
 * id is settled before the student's edits are attached, because those arrive in a map keyed by
 * note id.
 */
#include "mail/mail_note_index.hpp"

#include <re2/re2.h>

#include "journal/journal_reader.hpp"
#include "text/note_fields.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::mail {

namespace {

// A task card carries the task note it proposes inside a fenced block opened by "```task".
std::optional<std::string> embedded_task_text(std::string_view body) {
  // The s flag lets the lazy group run across line breaks and the m flag ties ^ and $ to single
  // lines, so the capture stops at the first closing fence and later blocks are ignored. The
  // opening line may end in blanks but nothing else: "```tasks" does not match.
  static const RE2 pattern("(?sm)^```task[ \\t]*\\n(.*?)^```[ \\t]*$");
  std::string captured;
  if (!RE2::PartialMatch(body, pattern, &captured)) return std::nullopt;
  return captured;
}

// Where a card of kind task takes its title, course and due from: the embedded note's
// frontmatter, or an empty mapping when there is no block or it does not parse.
YamlValue task_card_fields(const Note& card) {
  auto text = embedded_task_text(card.body);
  if (!text) return YamlValue::mapping();
  auto embedded = vault::parse_note(*text);
  if (!embedded) return YamlValue::mapping();
  return embedded->frontmatter;
}

std::optional<YamlValue> field_copy(const YamlValue& mapping, std::string_view key) {
  const YamlValue* value = get_field(mapping, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::map<std::string, Instant> read_mail_asof(const YamlValue& frontmatter) {
  std::map<std::string, Instant> out;
  const YamlValue* value = get_field(frontmatter, "mail_asof");
  if (value == nullptr || !value->is_mapping()) return out;
  std::size_t pos = 0;
  while (auto entry = next_timestamp_field(value->as_mapping(), pos)) {
    // When two keys have the same text, the later entry wins.
    out.insert_or_assign(std::move(entry->first), entry->second);
  }
  return out;
}

}  // namespace

std::optional<MailNoteIndexEntry> next_mail_index_entry(const std::filesystem::path& root,
                                                        std::string_view folder,
                                                        const std::filesystem::path& path,
                                                        const HumanFieldsMap& human_fields) {
  const std::shared_ptr<const Note> note = vault::load_note_shared(path);
  if (!note) return std::nullopt;
  const YamlValue& frontmatter = note->frontmatter;

  MailNoteIndexEntry entry;
  entry.path = vault::vault_rel_path(root, path);
  entry.folder = std::string(folder);
  entry.kind = get_field_text(frontmatter, "kind");

  const bool task_card = folder == "approvals" && entry.kind == "task";
  const YamlValue card_fields = task_card ? task_card_fields(*note) : YamlValue();
  // Refers either to the local `card_fields` or into the shared note. Both live until the function
  // returns, which is why the embedded mapping is held in a named local.
  const YamlValue& fields = task_card ? card_fields : frontmatter;

  if (auto id = get_field_text(frontmatter, "id")) {
    entry.id = std::move(*id);
  } else {
    // The path must already be in the entry here, since both the prefix and the derived id are
    // computed from it.
    entry.id = vault::derived_id_of_note(vault::note_id_prefix(entry.path, frontmatter), entry.path,
                                         frontmatter, note->body);
  }
  if (auto title = get_field_text(fields, "title")) {
    entry.title = std::move(*title);
  } else {
    // The title alone falls back to the card's own frontmatter. A task card whose block lacks
    // course or due is indexed without them, even when the card itself has values.
    entry.title = get_field_text(frontmatter, "title").value_or("");
  }
  if (auto it = human_fields.find(entry.id); it != human_fields.end()) {
    entry.human_fields = it->second;
  }
  entry.course = get_field_text(fields, "course");
  entry.due = json_of_opt_yaml(field_copy(fields, "due"), JsonValue());
  entry.status = get_field_text(frontmatter, "status");
  entry.archived_reason = get_field_text(frontmatter, "archived_reason");
  entry.source_uid = get_field_text(frontmatter, "source_uid");
  entry.created_by = get_field_text(frontmatter, "created_by");
  entry.mail_asof = read_mail_asof(frontmatter);
  return entry;
}

std::vector<MailNoteIndexEntry> mail_note_index(const std::filesystem::path& root,
                                                const HumanFieldsMap& human_fields) {
  std::vector<MailNoteIndexEntry> index;
  for (std::string_view folder : kMailIndexFolders) {
    for (const auto& path : vault::list_note_paths(root / folder)) {
      if (auto entry = next_mail_index_entry(root, folder, path, human_fields)) {
        index.push_back(std::move(*entry));
      }
    }
  }
  return index;
}

}  // namespace brisol::mail
