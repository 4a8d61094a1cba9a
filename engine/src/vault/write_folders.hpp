// The vault's state folders that commands write into: state/ and the folders directly in it.
// A file link is refused where it is opened (no-follow), but a folder that is itself a link out
// of the vault would take every write into it out too; its real path is checked once, before a
// command writes anything, as git checks the folder of its lock files. (A note's folder is
// checked with the note's own path by every note writer.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brisol::vault {

// "target escapes the vault: {folder}" for the first of those folders whose real path does not
// lie inside the vault's real path; nothing when all that exist do (a link inside the vault is
// fine, a missing folder is made inside the vault when needed).
std::optional<std::string> escaping_write_folder(const std::filesystem::path& vault);

}  // namespace brisol::vault
