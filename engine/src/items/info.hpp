// Info items: notes in info/ that tell the student something needing no decision (a package at
// the desk, a notice, a heads-up). Opening creates info/{id}.md; closing sets the closed fields
// and settles the note into archive/, so info/ holds the open items. The rank run's expiry pass,
// the judgment passes and the mail pass call this library; the `info` command is a thin layer.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.hpp"
#include "notes/note_writer.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::items {

// The four kinds, "notice" being the command's default.
inline constexpr std::array<std::string_view, 4> kInfoKinds = {"package", "notice", "heads-up",
                                                               "other"};
bool is_info_kind(std::string_view kind);

using InfoInstant = std::chrono::system_clock::time_point;

// What open_info is given.
struct InfoSpec {
  std::string title;
  std::string kind;
  std::string body;  // may be empty
  std::string opened_by;
  std::optional<std::string> close_key;
  std::optional<std::chrono::year_month_day> expires;
};

struct InfoError {
  // Unread: a note in info/ could not be read, so whether it is the item asked for cannot be
  // told; nothing was closed or opened.
  enum class Kind { Write, UnknownKind, NeedsKeyOrId, KeyAndId, Unread };
  Kind kind = Kind::Write;
  vault::WriteError write;  // Write
  std::string detail;  // UnknownKind: the kind text; Unread: "{path} could not be read ({why})"

  static InfoError from_write(vault::WriteError e) { return {Kind::Write, std::move(e), {}}; }
  static InfoError unknown_kind(std::string kind) {
    return {Kind::UnknownKind, {}, std::move(kind)};
  }
  static InfoError needs_key_or_id() { return {Kind::NeedsKeyOrId, {}, {}}; }
  static InfoError key_and_id() { return {Kind::KeyAndId, {}, {}}; }
  static InfoError unread(std::string notes) { return {Kind::Unread, {}, std::move(notes)}; }
};

// The writer's text, "unknown info kind: {}", "close_info needs key= or info_id=",
// "close_info takes key= or info_id=, not both" or "{detail}; it may be the item, so nothing was
// done".
std::string fmt_info_error(const InfoError& error);

// Creates info/{id}.md with a new "info" id. An unknown kind is refused before anything is
// touched. `journal` null: one is opened for the vault. `when` null: now. Returns the
// vault-relative path of the note.
std::expected<std::string, InfoError> open_info(const std::filesystem::path& vault,
                                                const InfoSpec& spec, const vault::WriteCtx& ctx,
                                                journal::Journal* journal = nullptr,
                                                std::optional<InfoInstant> when = std::nullopt);

// The frontmatter mappings of the notes directly in info/ whose `type` text is "info" and
// `status` text is "open", each with `path` (vault-relative) set, in path order. Never fails.
std::vector<YamlValue> list_open_info(const std::filesystem::path& vault);

// The items a close may take on: the open ones and those left in info/ with status "closed" by a
// close whose archive step failed (only their archive step is done again), as list_open_info
// gives them.
std::vector<YamlValue> list_info_to_close(const std::filesystem::path& vault);

// Closes the items whose `close_key` (key) or `id` (id) is a string equal to the given text; an
// empty text counts as absent, and exactly one of the two must be given. A note of info/ that
// could not be read may be one of them: the close then closes nothing and fails naming it (an id
// found in a note that did read is closed all the same). Besides the open items,
// an item left in info/ with status "closed" by a close whose archive step failed is matched
// too, and only its archive step is done again. An item a write left unfinished holds back
// (notes::HeldWrites) is passed over: the close that copy holds is finished by the next run's
// roll-forward, never journaled a second time. Returns the archive paths in list order; the
// first failure stops the loop (earlier items stay closed).
std::expected<std::vector<std::string>, InfoError> close_info(
    const std::filesystem::path& vault, std::optional<std::string_view> key,
    std::optional<std::string_view> id, std::string_view closed_by, const vault::WriteCtx& ctx,
    journal::Journal* journal = nullptr, std::optional<InfoInstant> when = std::nullopt);

// Closes one info note (vault-relative path): sets status "closed", closed_at and closed_by,
// then archives it. A note whose status already reads "closed" (an earlier archive step failed)
// is only archived. Returns the archive path. Also the rank run's expiry step.
std::expected<std::string, vault::WriteError> close_info_note(
    const std::filesystem::path& vault, std::string_view path, std::string_view closed_by,
    const vault::WriteCtx& ctx, journal::Journal* journal = nullptr,
    std::optional<InfoInstant> when = std::nullopt);

// Closes every item carrying the key (as close_info does, so a string value), with the ctx's
// actor as closer, when the `close_key` text of at least one open item, or one left closed in
// info/ by a failed archive step, equals the key; returns how many were closed (0 when none).
// A note of info/ that could not be read fails it as it fails close_info.
std::expected<std::size_t, InfoError> close_info_by_key(const std::filesystem::path& vault,
                                                        std::string_view key,
                                                        const vault::WriteCtx& ctx,
                                                        journal::Journal* journal = nullptr);

// close_info by key as "agent:brisol.mail", now; errors other than write errors become the
// writer's generic error with the same text, so the mail pass sees only write errors.
std::expected<std::vector<std::string>, vault::WriteError> close_info_as_mail(
    const notes::WriteEnv& env, std::string_view key);

// Opens a heads-up item (opened by the ctx's actor, no expiry) unless an open item already has
// that close-key text: true when it opened one. A note of info/ that could not be read may be
// that item: nothing is opened then, and the error names it.
std::expected<bool, InfoError> open_heads_up_once(const std::filesystem::path& vault,
                                                  std::string_view close_key,
                                                  std::string_view title, std::string_view body,
                                                  const vault::WriteCtx& ctx,
                                                  journal::Journal* journal = nullptr);

// The `close_key` of an item as text (a string as is, a bool or number as its text).
std::optional<std::string> info_close_key_text(const YamlValue& item);

// The text form of one frontmatter value ("None" when the key is absent).
std::string py_str_info_field(const YamlValue& mapping, std::string_view key);

// The note text of an item: "---\n{frontmatter}---\n\n{body}", the body trimmed and ended by
// one "\n", or nothing when it is blank.
std::string render_info_note(const InfoSpec& spec, std::string_view id, std::string_view opened_at);

}  // namespace brisol::items
