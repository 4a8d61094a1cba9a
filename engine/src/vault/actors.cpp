/*
 * Decides which actor may write to a vault. The human's token comes from the vault's actor file,
 * whose content must pass as UTF-8, then as YAML, then as one of two accepted tokens; a failure at
 * any step becomes a message that also says what the file must hold. The write check compares the
 * context's actor with that token, while agent and system actors are told by their prefix alone.
 * No token is kept between calls here, so each check of a human write asks for the file again.
 */
#include "vault/actors.hpp"

#include <fmt/format.h>

#include <system_error>

#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "text/yaml_reader.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"

namespace brisol::vault {
namespace {

constexpr std::string_view kActorFile = "config/actor.yaml";
constexpr std::string_view kHumanKey = "human_actor";
constexpr std::string_view kStudent = kStudentActor;
constexpr std::string_view kLegacy = kLegacyHumanActor;

std::string actor_file_message(std::string_view reason) {
  return fmt::format("{0}: {1}; the file must be one line, {2}: {3} or {2}: {4}", kActorFile,
                     reason, kHumanKey, kStudent, kLegacy);
}

// Why the human_actor value is not a token, or nothing when it is one.
std::expected<std::string, std::string> human_token_of(const YamlValue& doc) {
  if (!doc.is_mapping()) return std::unexpected("it is not a YAML mapping");
  const YamlValue* value = nullptr;
  // The first matching key decides; a later duplicate would not be looked at.
  for (const auto& [k, v] : doc.as_mapping()) {
    if (k.is_string() && k.as_string() == kHumanKey) {
      value = &v;
      break;
    }
  }
  if (value == nullptr) return std::unexpected("human_actor is missing");
  if (value->is_null() || (value->is_string() && value->as_string().empty()))
    return std::unexpected("human_actor is empty");
  if (value->is_sequence()) return std::unexpected("human_actor is a list");
  if (value->is_mapping()) return std::unexpected("human_actor is a mapping");
  if (value->is_tagged()) return std::unexpected("human_actor is a tagged value");
  // Booleans and numbers get this far too, but for them the text only feeds the message: a token
  // must be a YAML string.
  std::string text = field_text(*value).value_or("");
  if (value->is_string() && (text == kStudent || text == kLegacy)) return text;
  return std::unexpected(fmt::format("human_actor is {}", quoted_preview(text, 40)));
}

}  // namespace

bool is_human_actor(std::string_view actor) { return actor == kStudent || actor == kLegacy; }
bool is_agent_actor(std::string_view actor) { return actor.starts_with("agent:"); }
bool is_system_actor(std::string_view actor) { return actor.starts_with("system:"); }

// Ranks by the text before the first colon, humans highest at 0. Without a colon, `find` gives
// npos and the whole string is the head, so a bare "agent" ranks -1 here although `is_agent_actor`
// requires "agent:".
int write_class_rank(std::string_view actor) {
  const std::string_view head = actor.substr(0, actor.find(':'));
  if (head == kStudentActor || head == kLegacyHumanActor) return 0;
  if (head == "agent") return -1;
  if (head == "system") return -2;
  return -3;
}

std::expected<std::string, ActorFileError> read_human_actor_file(
    const std::filesystem::path& vault_root) {
  auto bytes = read_file_bytes(vault_root / "config" / "actor.yaml");
  if (!bytes) {
    // An absent file is a valid state and means the legacy token. Other read errors must not fall
    // into this case, or an unreadable file would silently change who the human is.
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::string(kLegacy);
    // Only this failure sets the error's second field; the ones below, about the file's content,
    // leave it at its default.
    return std::unexpected(ActorFileError{
        actor_file_message(fmt::format("it could not be read ({})", bytes.error().message())),
        true});
  }
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(ActorFileError{
        actor_file_message("it could not be read (stream did not contain valid UTF-8)")});
  }
  auto doc = parse_yaml_document(*bytes);
  if (!doc) return std::unexpected(ActorFileError{actor_file_message("it is not a YAML mapping")});
  auto token = human_token_of(*doc);
  if (!token) return std::unexpected(ActorFileError{actor_file_message(token.error())});
  return *token;
}

std::expected<std::string, std::string> read_human_actor(const std::filesystem::path& vault_root) {
  auto human = read_human_actor_file(vault_root);
  if (!human) return std::unexpected(std::move(human.error().message));
  return *human;
}

WriteCtx new_write_ctx(std::string actor, std::string via) {
  return WriteCtx{std::move(actor), std::move(via), std::nullopt};
}

// Carries `via` and `run_id` over, so a write under another actor stays tied to the same run.
WriteCtx write_ctx_as_actor(const WriteCtx& ctx, std::string actor) {
  return WriteCtx{std::move(actor), ctx.via, ctx.run_id};
}

std::expected<void, std::string> check_actor_may_write(const std::filesystem::path& vault_root,
                                                       const WriteCtx& ctx) {
  // Returning before the file is read means a broken actor file does not stop agent or system
  // writes.
  if (is_agent_actor(ctx.actor) || is_system_actor(ctx.actor)) return {};
  auto human = read_human_actor(vault_root);
  if (!human) return std::unexpected(human.error());
  if (ctx.actor == *human) return {};
  return std::unexpected(fmt::format(
      "{}: this vault's human is {}, so a write as {} is refused (one account writes one token)",
      kActorFile, *human, ctx.actor));
}

}  // namespace brisol::vault
