// The `write` command: the command-line face of the note writer. It parses the arguments, builds
// the write context and prints one line per effect; every change goes through the note writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "notes/frontmatter_lines.hpp"
#include "notes/note_writer.hpp"
#include "shell/command.hpp"
#include "shell/outcome.hpp"

namespace brisol::shell {

// Resolves the actor (a failure is a usage error), then runs the nested command.
CommandOutcome run_write_command(const command::Write& write);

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
