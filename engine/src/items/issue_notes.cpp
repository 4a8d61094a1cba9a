/*
 * Opens, addresses and lists issue notes kept as files with YAML frontmatter. Opening and
 * addressing take the same path: resolve the target through a journal, load the note, check its
 * frontmatter, then write through the notes operations with that same journal. A failed step
 * returns an IssueError, which fmt_issue_error turns into text only when asked. The type, status
 * and folder of a note are the only state carried between calls, so addressing and listing read
 * them afresh from disk.
 */
#include "items/issue_notes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "journal/id_keepers.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::items {

namespace fs = std::filesystem;

namespace {

IssueError make_error(IssueError::Kind kind, std::string subject = {}, std::string status = {}) {
  IssueError e;
  e.kind = kind;
  e.subject = std::move(subject);
  e.status = std::move(status);
  return e;
}

// Keeps the writer's error whole, so its text is made only when fmt_issue_error asks for it.
IssueError write_error(vault::WriteError w) {
  IssueError e;
  e.kind = IssueError::Kind::Write;
  e.write = std::move(w);
  return e;
}

// The reference returned points either at the caller's journal or into `local`, so `local` has to
// be declared by the caller and outlive every use of the result.
journal::Journal& journal_or_open(journal::Journal* given, std::optional<journal::Journal>& local, const fs::path& vault) {
  if (given != nullptr) return *given;
  local.emplace(journal::journal_open(vault));
  return *local;
}

std::pair<YamlOut, YamlOut> entry(std::string_view key, YamlOut value) {
  return {YamlOut::str(std::string(key)), std::move(value)};
}

// An absent key becomes an explicit null, so a field built with this is written even when the
// target lacks it.
YamlOut value_or_null(const YamlValue* value) {
  return value != nullptr ? yaml_to_yaml_out(*value) : YamlOut::null();
}

// Whether a vault-relative path names a note directly in `folder`.
bool directly_in(std::string_view rel, std::string_view folder) {
  // The size test comes before the index. For folder "issues", "issues/a.md" has '/' at index 6
  // and no later slash, so it passes; "issues2/a.md" fails at index 6 and "issues/x/a.md" fails
  // the search below.
  if (!rel.starts_with(folder) || rel.size() <= folder.size() || rel[folder.size()] != '/') {
    return false;
  }
  return rel.find('/', folder.size() + 1) == std::string_view::npos;
}

// Replaces rather than duplicates: entries already under the key are erased and the new one goes
// to the end. The value passed in must be a mapping.
YamlValue with_field(YamlValue mapping, std::string_view key, YamlValue value) {
  auto& entries = mapping.as_mapping();
  // The type is tested first because YAML keys need not be strings.
  std::erase_if(entries, [&](const YamlEntry& e) {
    return e.first.is_string() && e.first.as_string() == key;
  });
  entries.emplace_back(YamlValue::string(std::string(key)), std::move(value));
  return mapping;
}

}  // namespace

bool is_issue_category(std::string_view category) {
  return std::ranges::find(kIssueCategories, category) != kIssueCategories.end();
}

std::string fmt_issue_error(const IssueError& error) {
  using K = IssueError::Kind;
  switch (error.kind) {
    case K::UnknownCategories: {
      std::vector<std::string> quoted;
      for (const std::string& c : error.categories) quoted.push_back(fmt::format("'{}'", c));
      return fmt::format("unknown categories: [{}]", fmt::join(quoted, ", "));
    }
    case K::NoCategoryNoText:
      return "an issue needs at least one category chip or some text";
    case K::CannotRead:
      return fmt::format("cannot read {}", error.subject);
    case K::TargetIsIssue:
      return "an issue cannot target another issue";
    case K::NotAnIssue:
      return fmt::format("{} is not an issue (type: {})", error.subject, error.status);
    case K::NotOpen:
      return fmt::format("issue {} is not open (status: {})", error.subject, error.status);
    case K::Target:
      return error.subject;
    case K::Write:
      return error.write.text();
  }
  // Each enumerator returns above; this covers a kind holding some other value.
  return {};
}

// The returned view points into string literals, so it outlives the call.
std::optional<std::string_view> issue_target_kind(std::string_view prefix) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kKinds = {{
      {"task", "task"},
      {"appr", "approval"},
      {"info", "info"},
      {"course", "course"},
      {"cmt", "commitment"},
      {"grade", "grade"},
  }};
  for (const auto& [p, kind] : kKinds) {
    if (p == prefix) return kind;
  }
  return std::nullopt;
}

// Absent keys are left out of `fields` but become null for the outer title and judgment. A target
// holding only title and due gives two entries in `fields`, a title beside them and a null
// judgment.
YamlOut issue_snapshot(const YamlValue& target) {
  YamlOutMap fields;
  for (std::string_view key : kIssueSnapshotKeys) {
    if (const YamlValue* v = get_field(target, key))
      fields.push_back(entry(key, yaml_to_yaml_out(*v)));
  }
  YamlOutMap snapshot;
  snapshot.push_back(entry("title", value_or_null(get_field(target, "title"))));
  snapshot.push_back(entry("fields", YamlOut::map(std::move(fields))));
  snapshot.push_back(entry("judgment", value_or_null(get_field(target, "judgment"))));
  return YamlOut::map(std::move(snapshot));
}

std::expected<std::string, IssueError> open_issue(
    const fs::path& vault, std::string_view target, const IssueSpec& spec, const vault::WriteCtx& ctx,
    journal::Journal* journal, std::optional<std::chrono::system_clock::time_point> when) {
  // Unknown categories are gathered before failing, so one message names them all. This and the
  // text check run before a journal is opened or the target resolved.
  std::vector<std::string> unknown;
  for (const std::string& c : spec.categories) {
    if (!is_issue_category(c)) unknown.push_back(c);
  }
  if (!unknown.empty()) {
    IssueError e = make_error(IssueError::Kind::UnknownCategories);
    e.categories = std::move(unknown);
    return std::unexpected(std::move(e));
  }
  // Trimming comes before the emptiness test, so text of blanks alone counts as no text.
  std::string body = trim_text(spec.text);
  if (spec.categories.empty() && body.empty()) {
    return std::unexpected(make_error(IssueError::Kind::NoCategoryNoText));
  }
  std::optional<journal::Journal> local;
  journal::Journal& j = journal_or_open(journal, local, vault);
  auto path = journal::resolve_write_target(vault, target, j);
  // The resolver's error is flattened to its message here, since IssueError has no member for its
  // type.
  if (!path) return std::unexpected(make_error(IssueError::Kind::Target, path.error().message()));
  auto note = vault::load_note(*path);
  if (!note) return std::unexpected(make_error(IssueError::Kind::CannotRead, std::string(target)));
  const std::string rel = vault::relative_note_path(vault, *path);
  // The prefix is worked out from path and frontmatter together, so a note without an id can still
  // have a kind. A prefix outside the table ends the call here.
  const auto kind = issue_target_kind(vault::note_id_prefix(rel, note->frontmatter));
  if (!kind) return std::unexpected(make_error(IssueError::Kind::TargetIsIssue));

  // Drawn only once the checks have passed, and used for both the `id` field and the file name so
  // that the two agree.
  const std::string id = vault::new_note_id("iss");
  YamlOutSeq categories;
  for (const std::string& c : spec.categories) categories.push_back(YamlOut::str(c));
  YamlOutMap fm;
  fm.push_back(entry("type", YamlOut::str("issue")));
  fm.push_back(entry("id", YamlOut::str(id)));
  fm.push_back(entry("status", YamlOut::str("open")));
  // Null when the target has no id; `target_path` then still says which note was flagged.
  fm.push_back(entry("target_id", value_or_null(get_field(note->frontmatter, "id"))));
  fm.push_back(entry("target_kind", YamlOut::str(std::string(*kind))));
  fm.push_back(entry("target_path", YamlOut::str(rel)));
  fm.push_back(entry("target_record", YamlOut::null()));
  fm.push_back(entry("categories", YamlOut::seq(std::move(categories))));
  fm.push_back(entry("opened_at", YamlOut::str(journal::format_utc_timestamp(when))));
  fm.push_back(entry("opened_on", YamlOut::str(journal::device_name())));
  fm.push_back(entry("snapshot", issue_snapshot(note->frontmatter)));
  // These three stay null until address_issue fills them in.
  fm.push_back(entry("resolution", YamlOut::null()));
  fm.push_back(entry("addressed_at", YamlOut::null()));
  fm.push_back(entry("addressed_in", YamlOut::null()));
  // Text "x" ends the file as "x\n"; with no text the file stops after the blank line below the
  // closing fence.
  if (!body.empty()) body += "\n";
  // The closing fence follows the rendered frontmatter directly, so that rendering has to end with
  // a newline.
  const std::string text =
      fmt::format("---\n{}---\n\n{}", render_frontmatter(YamlOut::map(std::move(fm))), body);
  auto created = notes::create_note(vault, fmt::format("issues/{}.md", id), text, ctx, j);
  if (!created) return std::unexpected(write_error(std::move(created.error())));
  return *created;
}

std::expected<std::string, IssueError> address_issue(
    const fs::path& vault, std::string_view issue_id, std::string_view resolution,
    const std::optional<std::string>& commit, const vault::WriteCtx& ctx, journal::Journal* journal,
    std::optional<std::chrono::system_clock::time_point> when) {
  std::optional<journal::Journal> local;
  journal::Journal& j = journal_or_open(journal, local, vault);
  auto path = journal::resolve_write_target(vault, issue_id, j);
  if (!path) return std::unexpected(make_error(IssueError::Kind::Target, path.error().message()));
  auto note = vault::load_note(*path);
  // Nothing is written unless the note reads as an issue: addressing sets resolution fields and
  // archives, which would take an open task or info item out of the student's day.
  if (!note)
    return std::unexpected(make_error(IssueError::Kind::CannotRead, std::string(issue_id)));
  const YamlValue& fm = note->frontmatter;
  // A missing or non-string type yields nullopt, which differs from "issue" and is refused; the
  // message still shows the value through py_str_issue_field.
  if (issue_text_field(fm, "type") != "issue") {
    return std::unexpected(make_error(IssueError::Kind::NotAnIssue, std::string(issue_id),
                                      py_str_issue_field(fm, "type")));
  }
  const std::string rel = vault::relative_note_path(vault, *path);
  const auto status = issue_text_field(fm, "status");
  // An earlier address whose archive step failed left the issue addressed in issues/: finish it.
  const bool stranded = status == "addressed" && directly_in(rel, "issues");
  if (status != "open" && !stranded) {
    return std::unexpected(make_error(IssueError::Kind::NotOpen, std::string(issue_id),
                                      py_str_issue_field(fm, "status")));
  }
  // A stranded issue skips this write, so the first resolution, time and commit stand and this
  // call's own are ignored.
  if (!stranded) {
    // Values are passed as YAML source text: strings are quoted, while a missing commit is a bare
    // null so that it reads back as null and not as the word.
    const std::vector<notes::FieldPair> pairs = {
        {"status", string_literal("addressed")},
        {"resolution", string_literal(resolution)},
        {"addressed_at", string_literal(journal::format_utc_timestamp(when))},
        {"addressed_in", commit ? string_literal(*commit) : std::string("null")},
    };
    // The fields go in before archiving. If the archive step then fails, the note is left
    // addressed in issues/, the very state `stranded` recognises on the next call.
    auto set = notes::set_note_fields(vault, rel, pairs, ctx, j);
    if (!set) return std::unexpected(write_error(std::move(set.error())));
  }
  // The delete operation is what moves the note into archive/, and its result is the new path.
  auto archived = notes::delete_note(vault, rel, ctx, j);
  if (!archived) return std::unexpected(write_error(std::move(archived.error())));
  return *archived;
}

std::vector<YamlValue> list_issues(const fs::path& vault, bool open_only) {
  std::vector<YamlValue> out;
  const std::vector<std::string_view> folders =
      open_only ? std::vector<std::string_view>{"issues"}
                : std::vector<std::string_view>{"issues", "archive"};
  for (std::string_view folder : folders) {
    for (const fs::path& path : vault::list_note_paths(vault / folder)) {
      auto note = vault::load_note(path);
      // A note that does not load is skipped, so one bad file does not stop the listing.
      if (!note) continue;
      if (issue_text_field(note->frontmatter, "type") != "issue") continue;
      if (open_only && issue_text_field(note->frontmatter, "status") != "open") continue;
      std::string body;
      // If this second read fails, the issue is still listed, with an empty body.
      if (auto text = vault::read_note(path)) {
        // The opening fence has no newline before it, so the first match is the closing one. The
        // pattern is 5 characters long: "---\ntype: issue\n---\n\nhi\n" gives the body "\nhi\n".
        const auto fence = text->find("\n---\n");
        if (fence != std::string::npos) body = text->substr(fence + 5);
      }
      // Set after the frontmatter is read, so a `body` or `path` key in the note itself gives way
      // to the real one. The frontmatter is moved out here and must not be read from `note`
      // afterwards.
      YamlValue record =
          with_field(std::move(note->frontmatter), "body", YamlValue::string(std::move(body)));
      out.push_back(with_field(std::move(record), "path",
                               YamlValue::string(vault::relative_note_path(vault, path))));
    }
  }
  return out;
}

std::optional<std::string> issue_text_field(const YamlValue& mapping, std::string_view key) {
  const YamlValue* v = get_field(mapping, key);
  // `status: true` is a boolean, so it gives nullopt and not the text "true".
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::string py_str_issue_field(const YamlValue& mapping, std::string_view key) {
  return py_str_yaml_opt(get_field(mapping, key)).value_or("None");
}

}  // namespace brisol::items
