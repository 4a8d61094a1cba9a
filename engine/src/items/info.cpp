/*
 * Opens, lists and closes info items, with the notes in info/ as the state they work on. Opening
 * renders a note and creates it, and each listing scans the folder again through list_info_rows. A
 * close filters those rows and puts each match through two writes, the closed fields and then the
 * move to the archive, so a failure between them leaves a note a later close can finish. Closing
 * by key or id and opening a heads-up also collect unreadable notes, and refuse to act when one of
 * those could be the item.
 */
#include "items/info.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "notes/held_writes.hpp"
#include "notes/note_ops.hpp"
#include "platform/path_text.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::items {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMailCloser = "agent:brisol.mail";

// The given journal, or one opened for the vault and kept in `local`.
journal::Journal& journal_or_open(journal::Journal* given, std::optional<journal::Journal>& local,
                                  const fs::path& vault) {
  if (given != nullptr) return *given;
  // The caller owns `local`, so the returned reference is good for as long as that optional lives.
  local.emplace(journal::journal_open(vault));
  return *local;
}

std::optional<std::string_view> non_empty(std::optional<std::string_view> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Compares without converting: a YAML number 42 is not equal to "42" here, though
// info_close_key_text would make them match.
bool is_string_equal(const YamlValue* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->as_string() == text;
}

struct InfoRow {
  YamlValue frontmatter;  // with `path`
  bool closed = false;    // status "closed" while still in info/: an archive step to redo
};

// Removes a `path` the note carries itself before adding the real one. A note with "path:
// elsewhere" would otherwise hold two such keys, and a lookup could send a close to the wrong
// place.
YamlValue with_path(YamlValue frontmatter, const std::string& rel) {
  auto& entries = frontmatter.as_mapping();
  std::erase_if(entries, [](const YamlEntry& e) {
    return e.first.is_string() && e.first.as_string() == "path";
  });
  entries.emplace_back(YamlValue::string("path"), YamlValue::string(rel));
  return frontmatter;
}

// The notes of info/ that could not be read, each "{path} could not be read ({reason})": any of
// them may be the item a close or a heads-up asks for.
using UnreadNotes = std::vector<std::string>;

// Info notes directly in info/ whose status is "open", or "closed" when `with_closed`. A note
// whose text could not be read goes to `unread` when given; one that read but does not parse
// is nobody's item and is passed over.
std::vector<InfoRow> list_info_rows(const fs::path& vault, bool with_closed,
                                    UnreadNotes* unread = nullptr) {
  std::vector<InfoRow> rows;
  for (const fs::path& path : vault::list_note_paths(vault / "info")) {
    auto text = vault::read_note(path);
    if (!text) {
      // A failure for which note_read_failure gives no reason is skipped without being reported,
      // so it does not block a close.
      const auto reason = vault::note_read_failure(path, text.error());
      if (reason && unread != nullptr) {
        unread->push_back(fmt::format("{} could not be read ({})",
                                      vault::relative_note_path(vault, path), *reason));
      }
      continue;
    }
    if (!text->starts_with("---")) continue;
    auto note = vault::parse_note(*text);
    if (!note) continue;
    if (get_field_text(note->frontmatter, "type") != "info") continue;
    auto status = get_field_text(note->frontmatter, "status");
    const bool closed = status == "closed";
    // A note with no status is skipped too, since an absent text equals neither "open" nor
    // "closed".
    if (status != "open" && !(with_closed && closed)) continue;
    rows.push_back(
        {with_path(std::move(note->frontmatter), vault::relative_note_path(vault, path)), closed});
  }
  return rows;
}

// Dereferences without a null check, so it may only be given rows that went through with_path.
std::string row_path(const YamlValue& row) { return get_field(row, "path")->as_string(); }

}  // namespace

bool is_info_kind(std::string_view kind) {
  return std::ranges::find(kInfoKinds, kind) != kInfoKinds.end();
}

std::string fmt_info_error(const InfoError& error) {
  switch (error.kind) {
    case InfoError::Kind::Write:
      return error.write.text();
    case InfoError::Kind::UnknownKind:
      return fmt::format("unknown info kind: {}", error.detail);
    case InfoError::Kind::NeedsKeyOrId:
      return "close_info needs key= or info_id=";
    case InfoError::Kind::KeyAndId:
      return "close_info takes key= or info_id=, not both";
    case InfoError::Kind::Unread:
      return fmt::format("{}; it may be the item, so nothing was done", error.detail);
  }
  return {};
}

// The order of the push_back calls is the order of the keys in the note. closed_at and closed_by
// start as null and get their values in close_info_note. Lines end in "\n" here, while the stored
// note has "\r\n".
std::string render_info_note(const InfoSpec& spec, std::string_view id,
                             std::string_view opened_at) {
  auto entry = [](std::string_view key, YamlOut value) {
    return std::pair{YamlOut::str(std::string(key)), std::move(value)};
  };
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? YamlOut::str(*text) : YamlOut::null();
  };
  YamlOutMap fm;
  fm.push_back(entry("type", YamlOut::str("info")));
  fm.push_back(entry("id", YamlOut::str(std::string(id))));
  fm.push_back(entry("status", YamlOut::str("open")));
  fm.push_back(entry("kind", YamlOut::str(spec.kind)));
  fm.push_back(entry("title", YamlOut::str(spec.title)));
  fm.push_back(entry("opened_at", YamlOut::str(std::string(opened_at))));
  fm.push_back(entry("opened_by", YamlOut::str(spec.opened_by)));
  fm.push_back(entry("close_key", text_or_null(spec.close_key)));
  fm.push_back(entry("expires", spec.expires ? YamlOut::date(*spec.expires) : YamlOut::null()));
  fm.push_back(entry("closed_at", YamlOut::null()));
  fm.push_back(entry("closed_by", YamlOut::null()));
  std::string body = trim_text(spec.body);
  if (!body.empty()) body += "\n";
  return fmt::format("---\n{}---\n\n{}", render_frontmatter(YamlOut::map(std::move(fm))), body);
}

std::expected<std::string, InfoError> open_info(const fs::path& vault, const InfoSpec& spec,
                                                const vault::WriteCtx& ctx,
                                                journal::Journal* journal,
                                                std::optional<InfoInstant> when) {
  if (!is_info_kind(spec.kind)) return std::unexpected(InfoError::unknown_kind(spec.kind));
  std::optional<journal::Journal> local;
  journal::Journal& j = journal_or_open(journal, local, vault);
  // One id serves both the file name and the `id` field, so the two agree.
  const std::string id = vault::new_note_id("info");
  const std::string text = render_info_note(spec, id, journal::format_utc_timestamp(when));
  auto created = notes::create_note(vault, fmt::format("info/{}.md", id), text, ctx, j);
  if (!created) return std::unexpected(InfoError::from_write(std::move(created.error())));
  return *created;
}

// Passes no UnreadNotes, so a note that cannot be read is simply absent from the result.
std::vector<YamlValue> list_open_info(const fs::path& vault) {
  std::vector<YamlValue> out;
  for (InfoRow& row : list_info_rows(vault, false)) out.push_back(std::move(row.frontmatter));
  return out;
}

std::vector<YamlValue> list_info_to_close(const fs::path& vault) {
  std::vector<YamlValue> out;
  for (InfoRow& row : list_info_rows(vault, true)) out.push_back(std::move(row.frontmatter));
  return out;
}

std::expected<std::string, vault::WriteError> close_info_note(
    const fs::path& vault, std::string_view path, std::string_view closed_by,
    const vault::WriteCtx& ctx, journal::Journal* journal, std::optional<InfoInstant> when) {
  std::optional<journal::Journal> local;
  journal::Journal& j = journal_or_open(journal, local, vault);
  auto note = vault::load_note(vault / platform::path_from_utf8(path));
  // A note that fails to load counts as not closed. The call then goes on to set_note_fields,
  // whose error, such as "no such note: info/missing.md", is what the caller gets.
  const bool already_closed = note && get_field_text(note->frontmatter, "status") == "closed";
  if (!already_closed) {
    const std::vector<notes::FieldPair> pairs = {
        {"status", string_literal("closed")},
        {"closed_at", string_literal(journal::format_utc_timestamp(when))},
        {"closed_by", string_literal(closed_by)},
    };
    // The fields must be set before the note is archived. If this write fails, the note is not
    // archived; if only the archive step fails, the note stays in info/ with status "closed",
    // where list_info_rows with `with_closed` still finds it.
    auto set = notes::set_note_fields(vault, path, pairs, ctx, j);
    if (!set) return std::unexpected(std::move(set.error()));
  }
  return notes::delete_note(vault, path, ctx, j);
}

std::expected<std::vector<std::string>, InfoError> close_info(
    const fs::path& vault, std::optional<std::string_view> key, std::optional<std::string_view> id,
    std::string_view closed_by, const vault::WriteCtx& ctx, journal::Journal* journal,
    std::optional<InfoInstant> when) {
  // Must come before the two checks below: key "" with id "x" closes by id, and "" for both is
  // reported as neither given.
  key = non_empty(key);
  id = non_empty(id);
  if (!key && !id) return std::unexpected(InfoError::needs_key_or_id());
  if (key && id) return std::unexpected(InfoError::key_and_id());
  UnreadNotes unread;
  std::vector<InfoRow> rows = list_info_rows(vault, true, &unread);
  // Keeps the rows that match. An item whose close_key is null or a number drops out here, as only
  // strings can be equal.
  std::erase_if(rows, [&](const InfoRow& row) {
    return !(id ? is_string_equal(get_field(row.frontmatter, "id"), *id)
                : is_string_equal(get_field(row.frontmatter, "close_key"), *key));
  });
  // An id names one item, so one that did read settles it; a key may be on any note.
  if (!unread.empty() && (key || rows.empty())) {
    // With key "k", one match and one unreadable note, the close stops here. With an id that
    // matched a row, it goes on despite the unreadable note.
    return std::unexpected(InfoError::unread(fmt::format("{}", fmt::join(unread, "; "))));
  }
  // Opened only after the checks above, so a refused close opens no journal.
  std::optional<journal::Journal> local;
  journal::Journal& j = journal_or_open(journal, local, vault);
  std::vector<std::string> archived;
  std::optional<notes::HeldWrites> held;
  for (const InfoRow& row : rows) {
    // Read once, at the first match, and reused for the rest of the loop. A close that matches
    // nothing does not ask for it.
    if (!held) held = notes::held_writes(vault);
    // A held item gives neither an error nor a path, so the result can be shorter than the list of
    // matches.
    if (held->held_by(row_path(row.frontmatter))) continue;
    auto closed = close_info_note(vault, row_path(row.frontmatter), closed_by, ctx, &j, when);
    // Items closed earlier in the loop stay archived, but their paths are lost to the caller, who
    // gets only the error.
    if (!closed) return std::unexpected(InfoError::from_write(std::move(closed.error())));
    archived.push_back(std::move(*closed));
  }
  return archived;
}

std::optional<std::string> info_close_key_text(const YamlValue& item) {
  return get_field_text(item, "close_key");
}

// Looks for the key by text first, then lets close_info match by string. An item with close_key 42
// passes the first test for "42" and fails the second, so the result is 0. The folder is scanned
// twice when the close goes ahead.
std::expected<std::size_t, InfoError> close_info_by_key(const fs::path& vault, std::string_view key,
                                                        const vault::WriteCtx& ctx,
                                                        journal::Journal* journal) {
  UnreadNotes unread;
  const auto rows = list_info_rows(vault, true, &unread);
  const bool any = std::ranges::any_of(
      rows, [&](const InfoRow& row) { return info_close_key_text(row.frontmatter) == key; });
  // With no match but an unreadable note, control goes on to close_info, which builds the error.
  // An empty key that matches nothing returns 0 here and never reaches close_info's own check for
  // it.
  if (!any && unread.empty()) return 0;
  auto closed = close_info(vault, key, std::nullopt, ctx.actor, ctx, journal);
  if (!closed) return std::unexpected(std::move(closed.error()));
  return closed->size();
}

std::expected<std::vector<std::string>, vault::WriteError> close_info_as_mail(
    const notes::WriteEnv& env, std::string_view key) {
  auto closed = close_info(env.vault, key, std::nullopt, kMailCloser, env.ctx, &env.journal);
  if (closed) return std::move(*closed);
  if (closed.error().kind == InfoError::Kind::Write) {
    // A write error is handed on whole, so the mail pass still sees its kind.
    return std::unexpected(std::move(closed.error().write));
  }
  return std::unexpected(vault::WriteError::failed(fmt_info_error(closed.error())));
}

std::expected<bool, InfoError> open_heads_up_once(const fs::path& vault, std::string_view close_key,
                                                  std::string_view title, std::string_view body,
                                                  const vault::WriteCtx& ctx,
                                                  journal::Journal* journal) {
  UnreadNotes unread;
  // Lists open items only, so one left half closed in info/ does not stop a new heads-up with the
  // same key.
  for (const InfoRow& row : list_info_rows(vault, false, &unread)) {
    if (info_close_key_text(row.frontmatter) == close_key) return false;
  }
  // Checked after the loop on purpose: a readable item with the key settles the answer as false,
  // whatever else could not be read.
  if (!unread.empty()) {
    return std::unexpected(InfoError::unread(fmt::format("{}", fmt::join(unread, "; "))));
  }
  InfoSpec spec{.title = std::string(title),
                .kind = "heads-up",
                .body = std::string(body),
                .opened_by = ctx.actor,
                .close_key = std::string(close_key),
                .expires = std::nullopt};
  auto opened = open_info(vault, spec, ctx, journal);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return true;
}

// A null value and an absent key both give "None", so a caller cannot tell them apart by this
// text.
std::string py_str_info_field(const YamlValue& mapping, std::string_view key) {
  return py_str_yaml_opt(get_field(mapping, key)).value_or("None");
}

}  // namespace brisol::items
