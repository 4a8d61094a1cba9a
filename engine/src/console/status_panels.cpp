/*
 * Turns the frontmatter of open info notes and issues into panel rows. is_source_heads_up splits
 * the info notes: info_rows skips exactly those that source_rows takes, so a note never shows in
 * both lists. issues_panel joins the source rows with the issue rows and counts them together.
 * Only the source rows go back to the vault, for a line of the note's body.
 */
#include "console/status_panels.hpp"

#include <array>
#include <string_view>

#include "approvals/amendments.hpp"
#include "platform/path_text.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::console {

namespace {

namespace fs = std::filesystem;

// Flattens a missing field to an empty string; row fields that must tell absent from empty call
// get_field_text directly.
std::string text_or_empty(const YamlValue& fm, std::string_view key) {
  return get_field_text(fm, key).value_or(std::string());
}

// The first line of the note's body that is not blank, trimmed. The path comes from a listing
// of info/, yet it is held to the same plain relative form as card targets and to the vault
// before it is read.
std::string first_body_line(const fs::path& vault, const std::string& rel) {
  // The form is checked before the join, because operator/ lets an absolute right-hand path
  // replace the vault.
  if (!approvals::is_plain_relative_path(rel)) return {};
  const auto inside = vault::resolve_inside_vault(vault, vault / platform::path_from_utf8(rel));
  if (!inside) return {};
  const auto note = vault::load_any_note_shared(*inside);
  if (!note) return {};
  // The view borrows from the note, which the local pointer keeps alive, so the line found is
  // returned as a copy.
  std::string_view body = note->body;
  while (!body.empty()) {
    const auto end = body.find('\n');
    const std::string_view line = trim_view(body.substr(0, end));
    if (!line.empty()) return std::string(line);
    // The last line may have no newline; going on would compute npos + 1, which wraps to 0,
    // removes nothing and loops forever.
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

bool is_source_heads_up(const YamlValue& fm) {
  if (text_or_empty(fm, "kind") != "heads-up") return false;
  const std::string key = text_or_empty(fm, "close_key");
  constexpr std::array<std::string_view, 3> kSources{
      "mail-source:", "judge-service:", "gmail-source:"};
  // The key must begin with a source name: "gmail-source:msg-1" matches, "calendar:gmail-source:"
  // does not.
  for (const auto prefix : kSources) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<InfoRow> info_rows(const std::vector<YamlValue>& open_info) {
  std::vector<InfoRow> rows;
  for (const auto& fm : open_info) {
    if (is_source_heads_up(fm)) continue;
    rows.push_back(InfoRow{text_or_empty(fm, "id"), text_or_empty(fm, "title"),
                           text_or_empty(fm, "kind"), get_field_text(fm, "close_key"),
                           get_field_text(fm, "expires"), get_field_text(fm, "opened_at"),
                           text_or_empty(fm, "path")});
  }
  return rows;
}

std::vector<SourceRow> source_rows(const std::vector<YamlValue>& open_info, const fs::path& vault) {
  std::vector<SourceRow> rows;
  for (const auto& fm : open_info) {
    if (!is_source_heads_up(fm)) continue;
    const std::string path = text_or_empty(fm, "path");
    // The row is added even when the body line comes back empty, so an unreadable note still shows
    // its title and still counts.
    rows.push_back(SourceRow{text_or_empty(fm, "id"), text_or_empty(fm, "title"),
                             first_body_line(vault, path), get_field_text(fm, "opened_at"),
                             get_field_text(fm, "close_key"), path});
  }
  return rows;
}

IssuesPanel issues_panel(const std::vector<YamlValue>& open_info,
                         const std::vector<YamlValue>& open_issues, const fs::path& vault) {
  IssuesPanel panel;
  panel.sources = source_rows(open_info, vault);
  for (const auto& fm : open_issues) {
    IssueRow row;
    row.id = text_or_empty(fm, "id");
    // `issues open` keeps the title in its snapshot of the target and the target as
    // `target_path`; a note's own `title` and `target` still come first.
    std::optional<std::string> title = get_field_text(fm, "title");
    if (!title) title = get_field_text_in(get_field(fm, "snapshot"), "title");
    row.title = title.value_or("");
    if (const YamlValue* cats = get_field(fm, "categories"); cats && cats->is_sequence()) {
      for (const auto& c : cats->as_sequence()) {
        // Entries that are not strings are skipped: [sync, 3, auth] gives sync and auth.
        if (c.is_string()) row.categories.push_back(c.as_string());
      }
    }
    row.target = get_field_text(fm, "target");
    if (!row.target) row.target = get_field_text(fm, "target_path");
    row.opened_at = get_field_text(fm, "opened_at");
    row.path = text_or_empty(fm, "path");
    panel.rows.push_back(std::move(row));
  }
  // Counted once both lists are filled; empty_text stays unset unless the sum is zero.
  panel.open_count = static_cast<std::int64_t>(panel.sources.size() + panel.rows.size());
  if (panel.open_count == 0) panel.empty_text = "No open issues.";
  return panel;
}

}  // namespace brisol::console
