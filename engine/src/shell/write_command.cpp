#include "shell/write_command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "journal/id_keepers.hpp"
#include "journal/journal.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/path_text.hpp"
#include "rank/id_repair.hpp"
#include "shell/dispatch.hpp"
#include "text/canonical_json.hpp"
#include "text/overload.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/actors.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::shell {

namespace {

constexpr std::string_view kPendingProposal = "judge-once: proposal already pending";

CommandOutcome writer_failed(const vault::WriteError& e) {
  return outcome_error(CommandError::runtime(e.text()));
}

// An optional JSON option: absent or empty is none; otherwise its reader's error is a runtime
// error.
std::expected<std::optional<JsonValue>, CommandError> parse_json_option(
    const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  auto value = parse_json(*text);
  if (!value) return std::unexpected(CommandError::runtime(value.error().message));
  return std::optional<JsonValue>(std::move(*value));
}

// A write whose own checks passed (its arguments, and what the writer asks before it reads its
// note): what is left is to act on the note. A hand copy is given its own id only then, so a write
// refused for its own reasons writes nothing.
struct ReadyWrite {
  std::function<CommandOutcome()> run;
  // The checks that need the note's text as it stands, asked before a hand copy is given its id
  // (the write makes them again under the writer lock).
  std::function<std::expected<void, CommandError>()> check_note = {};
};

// What the write context carries for every subcommand.
struct WriteEnv {
  const std::filesystem::path& vault;
  const vault::WriteCtx& ctx;
  journal::Journal& journal;
};

std::expected<ReadyWrite, CommandError> ready_set(const command::WriteSet& set,
                                                  const WriteEnv& env) {
  notes::SetOptions options;
  options.judged = set.judged;
  options.propose = set.propose;

  auto inputs = parse_json_option(set.inputs);
  if (!inputs) return std::unexpected(inputs.error());
  if (*inputs) {
    YamlValue mapping = json_to_yaml_value(**inputs);
    if (!mapping.is_mapping()) {
      return std::unexpected(CommandError::runtime("--inputs must be a JSON object"));
    }
    options.inputs = std::move(mapping);
  }

  auto evidence = parse_json_option(set.evidence);
  if (!evidence) return std::unexpected(evidence.error());
  options.evidence = std::move(*evidence);

  auto pairs = parse_write_pairs(set.pairs);
  if (!pairs) return std::unexpected(pairs.error());
  if (auto asked = notes::check_set_request(env.vault, env.ctx, *pairs); !asked) {
    return std::unexpected(CommandError::runtime(asked.error().text()));
  }

  auto request = std::make_shared<std::pair<notes::SetOptions, std::vector<notes::FieldPair>>>(
      std::move(options), std::move(*pairs));
  return ReadyWrite{.run = [&set, env, request]() -> CommandOutcome {
                      const auto& [options, pairs] = *request;
                      auto outcome = notes::set_note_fields(env.vault, set.target, pairs, env.ctx,
                                                            env.journal, options);
                      if (!outcome) return writer_failed(outcome.error());
                      if (outcome->proposal_failed) return writer_failed(*outcome->proposal_failed);
                      return set_outcome_lines(*outcome, pairs);
                    },
                    .check_note = [&set, env, request]() -> std::expected<void, CommandError> {
                      const auto& [options, pairs] = *request;
                      auto ok = notes::check_set_edit(env.vault, set.target, pairs, env.ctx,
                                                      env.journal, options);
                      if (!ok) return std::unexpected(CommandError::runtime(ok.error().text()));
                      return {};
                    }};
}

CommandOutcome run_create(const command::WriteCreate& create, const std::filesystem::path& vault,
                          const vault::WriteCtx& ctx, journal::Journal& journal) {
  // The file is named in both errors: the bare system text does not say which file it means.
  const std::string shown = vault::path_display_text(create.from_file);
  auto bytes = vault::read_file_bytes(create.from_file);
  if (!bytes) {
    return outcome_error(
        CommandError::runtime(fmt::format("--from-file {}: {}", shown, bytes.error().message())));
  }
  if (!is_valid_utf8(*bytes)) {
    return outcome_error(CommandError::runtime(
        fmt::format("--from-file {}: stream did not contain valid UTF-8", shown)));
  }
  auto created =
      notes::create_note(vault, create.rel_path, vault::normalize_newlines(*bytes), ctx, journal);
  if (!created) return writer_failed(created.error());
  return CommandLines{fmt::format("created {}", windows_path_text(*created))};
}

// The write's lines after the id repair's line for the target, when it had one; its error
// names the repair too, which stands whatever became of the write.
CommandOutcome after_repair(const CommandLines& repaired, CommandOutcome outcome) {
  if (repaired.empty()) return outcome;
  if (!outcome) {
    CommandError e = std::move(outcome.error());
    e.message = fmt::format("{} (before it: {})", e.message, fmt::join(repaired, "; "));
    return outcome_error(std::move(e));
  }
  outcome->insert(outcome->begin(), repaired.begin(), repaired.end());
  return outcome;
}

// A writer's refusal of a request, as the command's error.
std::expected<ReadyWrite, CommandError> refused(const vault::WriteError& e) {
  return std::unexpected(CommandError::runtime(e.text()));
}

// The subcommand, once its own checks passed.
std::expected<ReadyWrite, CommandError> ready_write(const command::WriteCommand& command,
                                                    const WriteEnv& env) {
  return std::visit(
      Overload{
          [&](const command::WriteSet& c) { return ready_set(c, env); },
          [&](const command::WriteCreate& c) -> std::expected<ReadyWrite, CommandError> {
            return ReadyWrite{[&c, env] { return run_create(c, env.vault, env.ctx, env.journal); }};
          },
          [&](const command::WriteDelete& c) -> std::expected<ReadyWrite, CommandError> {
            if (auto ok = notes::check_delete(env.vault, c.target, env.ctx); !ok) {
              return refused(ok.error());
            }
            return ReadyWrite{[&c, env]() -> CommandOutcome {
              auto moved = notes::delete_note(env.vault, c.target, env.ctx, env.journal);
              if (!moved) return writer_failed(moved.error());
              return CommandLines{fmt::format("archived to {}", windows_path_text(*moved))};
            }};
          },
          [&](const command::WriteMove& c) -> std::expected<ReadyWrite, CommandError> {
            if (auto ok = notes::check_move(env.vault, c.target, c.new_rel, env.ctx); !ok) {
              return refused(ok.error());
            }
            return ReadyWrite{[&c, env]() -> CommandOutcome {
              auto moved = notes::move_note(env.vault, c.target, c.new_rel, env.ctx, env.journal);
              if (!moved) return writer_failed(moved.error());
              return CommandLines{fmt::format("moved to {}", windows_path_text(*moved))};
            }};
          },
          [&](const command::WriteAppendBody& c) -> std::expected<ReadyWrite, CommandError> {
            if (auto ok = notes::check_append_body(env.vault, c.target, c.line, env.ctx); !ok) {
              return refused(ok.error());
            }
            return ReadyWrite{[&c, env]() -> CommandOutcome {
              auto added =
                  notes::append_note_body(env.vault, c.target, c.line, env.ctx, env.journal);
              if (!added) return writer_failed(added.error());
              return CommandLines{*added ? "appended" : "already present"};
            }};
          },
      },
      command);
}

}  // namespace

std::expected<CommandLines, CommandError> give_target_copy_its_id(
    const std::filesystem::path& vault, std::string_view target, const vault::WriteCtx& ctx,
    journal::Journal& journal) {
  // A target the write will refuse (an actor that may not write, a path out of the vault or not
  // a note) is left to the write to refuse.
  if (!vault::check_actor_may_write(vault, ctx)) return CommandLines{};
  auto path = journal::resolve_note_target(vault, target, journal);
  if (!path) return CommandLines{};
  auto repaired = rank::give_copy_its_id(vault, vault::vault_rel_path(vault, *path),
                                         vault::write_ctx_as_actor(ctx, "system:idfix"), journal);
  if (!repaired) {
    return std::unexpected(CommandError::runtime(fmt::format(
        "{}: it carries the id of another note, and could not be given one of its own ({})",
        windows_path_text(std::string(target)), repaired.error())));
  }
  return *repaired;
}

CommandLines set_outcome_lines(const notes::SetOutcome& outcome,
                               const std::vector<notes::FieldPair>& pairs) {
  CommandLines lines;
  for (const auto& changed : outcome.changed) lines.push_back(fmt::format("set {}", changed.field));
  // Fields held back because a proposal is already pending come after the other skips.
  for (bool pending : {false, true}) {
    for (const auto& pair : pairs) {
      auto held = outcome.held.find(pair.field);
      if (held == outcome.held.end()) continue;
      if (held->second.starts_with(kPendingProposal) != pending) continue;
      lines.push_back(fmt::format("skipped {}: {}", pair.field, held->second));
    }
  }
  if (outcome.proposal)
    lines.push_back(fmt::format(
        "proposed {}", vault::file_name_text(platform::path_from_utf8(*outcome.proposal))));
  return lines;
}

std::expected<std::vector<notes::FieldPair>, CommandError> parse_write_pairs(
    const std::vector<std::string>& pairs) {
  std::vector<notes::FieldPair> out;
  for (const auto& text : pairs) {
    auto eq = text.find('=');
    if (eq == std::string::npos) {
      return std::unexpected(
          CommandError::runtime(fmt::format("expected field=literal, got {}", repr_quoted(text))));
    }
    notes::FieldPair pair{trim_text(std::string_view(text).substr(0, eq)),
                          trim_text(std::string_view(text).substr(eq + 1))};
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const notes::FieldPair& p) { return p.field == pair.field; });
    if (same != out.end()) {
      same->literal = std::move(pair.literal);
    } else {
      out.push_back(std::move(pair));
    }
  }
  return out;
}

CommandOutcome run_write_command(const command::Write& write) {
  // A mistyped --vault must not become a new vault with a journal of one change.
  if (auto problem = vault_folder_problem(write.vault)) {
    return outcome_error(CommandError::runtime(*problem));
  }
  auto actor = resolve_actor(write.vault, write.actor);
  if (!actor) return outcome_error(actor.error());
  vault::WriteCtx ctx{*actor, write.via, write.run_id};
  journal::Journal journal = journal::journal_open(write.vault);
  const auto& vault = write.vault;

  // A write that names a note by its path acts on the note there: a hand copy is given its own
  // id first, once the write's own checks passed.
  const std::optional<std::string_view> target =
      std::visit(Overload{
                     [](const command::WriteCreate&) -> std::optional<std::string_view> {
                       return std::nullopt;
                     },
                     [](const auto& c) -> std::optional<std::string_view> { return c.target; },
                 },
                 write.command);
  auto ready = ready_write(write.command, WriteEnv{vault, ctx, journal});
  if (!ready) return outcome_error(std::move(ready.error()));
  // What the write would refuse in the note's text is asked of the note as it stands, before a
  // copy is given its id.
  if (ready->check_note) {
    if (auto ok = ready->check_note(); !ok) return outcome_error(std::move(ok.error()));
  }
  CommandLines repaired;
  if (target) {
    auto given = give_target_copy_its_id(vault, *target, ctx, journal);
    if (!given) return outcome_error(std::move(given.error()));
    repaired = std::move(*given);
  }
  return after_repair(repaired, ready->run());
}

}  // namespace brisol::shell
