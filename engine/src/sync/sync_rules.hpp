// The rules `sync` applies to names and notes in both directions: which vault paths the account
// can store (and every desktop, Windows included, can hold), which notes are sync cards that only
// the desktop that filed them may answer, and this desktop's device id on the account.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vault/actors.hpp"

namespace brisol::sync {

using vault::kSyncActor;

// A note path (vault/note_path: "{note folder}/{name}.md") whose name is the account's: ASCII
// letters, digits, spaces and "-._" (1 to 300 of them before ".md"), not made only of dots, not
// ending in "." or " " and no Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case,
// any extension), lying inside the vault.
bool is_syncable_path(const std::filesystem::path& vault, std::string_view path);

// Whether a record's `field` is one a pulled record may set: a name of letters, digits and "_"
// not starting with a digit, and never `id` (a note's id is its own, never a record's value).
bool is_record_field_name(std::string_view field);

struct SyncCard {
  std::optional<std::string> id;
};
// The note text is a sync card when its frontmatter's created_by is the sync actor or its kind is
// commitment-ask or commitment-check (however it is quoted or spaced); its id when it has one.
std::optional<SyncCard> detect_sync_card(std::string_view text);

// The frontmatter `id` of a note text, or none when it does not parse or has none.
std::optional<std::string> note_id_of_text(std::string_view text);

// The first 16 hex digits of SHA-256("{account_id}\n{device_name}").
std::string sync_device_id(std::string_view account_id, std::string_view device_name);

}  // namespace brisol::sync
