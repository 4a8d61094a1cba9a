// The `write` command: the command-line face of the note writer. It parses the arguments, builds
// the write context and prints one line per effect; every change goes through the note writer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/note_writer.hpp"
#include "shell/command.hpp"
#include "shell/outcome.hpp"

namespace brisol::shell {

// Resolves the actor (a failure is a usage error), then runs the nested command.
CommandOutcome run_write_command(const command::Write& write);

// A hand copy carries the id of the note it was copied from until the planning run's id repair
// gives it one of its own; a write naming the copy by its path before then would be journaled
// under the note's id, and every desktop would take it for the note's. So before `write set`,
// `move`, `delete` and `append-body` act on `target`, the note there is given its id exactly as
// the repair would give it (rank::give_copy_its_id, journaled as the repair journals it): the
// repair's lines (the re-id, then the copy's hand-made create), none when the note keeps its id.
// It runs after the write's own checks of its request: a write they refuse writes nothing.
// A copy whose new id cannot be written fails the write: the runtime error names the note.
std::expected<CommandLines, CommandError> give_target_copy_its_id(
    const std::filesystem::path& vault, std::string_view target, const vault::WriteCtx& ctx,
    journal::Journal& journal);

// "field=literal" texts split at their first "=", both sides trimmed; a later pair for the same
// field replaces the earlier one's literal in its first position. A text without "=" is the
// runtime error "expected field=literal, got {}".
std::expected<std::vector<notes::FieldPair>, CommandError> parse_write_pairs(
    const std::vector<std::string>& pairs);

// What `write set` prints: "set {}" per changed field in the writer's order, "skipped {}: {}"
// per held pair in pair order (those held for an already pending proposal last), then
// "proposed {}" with the proposal card's file name.
CommandLines set_outcome_lines(const notes::SetOutcome& outcome,
                               const std::vector<notes::FieldPair>& pairs);

}  // namespace brisol::shell
