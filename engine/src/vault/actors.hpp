// Who writes: actor tokens and their classes, the vault's human token from config/actor.yaml,
// the rule deciding whether an actor may write to the vault at all, and the write context that
// every writer carries into its journal records.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisol::vault {

// The two human tokens.
inline constexpr std::string_view kStudentActor = "student";
inline constexpr std::string_view kLegacyHumanActor = "orlet";

// The actor of every write `sync` makes (its pull's among them); its records never leave their
// device.
inline constexpr std::string_view kSyncActor = "agent:brisol.sync";

// Human: exactly "student" or the legacy "orlet". Agent: begins with "agent:". System: begins
// with "system:". Any other text may write only as the vault's human token.
bool is_human_actor(std::string_view actor);
bool is_agent_actor(std::string_view actor);
bool is_system_actor(std::string_view actor);

// The writer's class for ordering writes, from the part of the actor before its first ":":
// 0 human ("student", "orlet"), -1 agent, -2 system, -3 anything else. Unlike the tests above,
// "student:x" counts as human here.
int write_class_rank(std::string_view actor);

// The vault's human token ("student" or "orlet"; "orlet" when config/actor.yaml is missing), or
// the full message telling what is wrong with the file.
std::expected<std::string, std::string> read_human_actor(const std::filesystem::path& vault_root);
// As read_human_actor, telling a file that could not be read at all (`unread`: the same file may
// read next time) from one that read and holds no token.
struct ActorFileError {
  std::string message;
  bool unread = false;
};
std::expected<std::string, ActorFileError> read_human_actor_file(
    const std::filesystem::path& vault_root);

// Carried by every write into its journal records.
struct WriteCtx {
  std::string actor;
  std::string via;  // cli, cloud-routine, local-runner, external or dashboard
  std::optional<std::string> run_id;
};

WriteCtx new_write_ctx(std::string actor, std::string via);
// The same via and run id under another actor (a pass writing as its agent inside a run).
WriteCtx write_ctx_as_actor(const WriteCtx& ctx, std::string actor);

// Nothing when the context's actor may write to the vault; otherwise the message of the refusal
// (the writers carry it as their write error). Agents and the system never read the actor file.
std::expected<void, std::string> check_actor_may_write(const std::filesystem::path& vault_root,
                                                       const WriteCtx& ctx);

}  // namespace brisol::vault
