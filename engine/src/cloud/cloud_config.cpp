/*
 * Turns config/cloud.yaml into the four values of an account, or into the reason there is none.
 * read_cloud_fields reads and parses the file, and check_cloud_base judges the base URL as a
 * second step; neither calls the other, so a caller that means to send the token needs both.
 * check_cloud_config and half_filled_account go over the same keys to word mistakes for the user,
 * while read_session_target_text finds one key even in a file the others reject. Nothing is
 * cached: a function given a vault reads the file anew.
 */
#include "cloud/cloud_config.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <system_error>

#include "platform/file_system.hpp"
#include "platform/http_client.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_reader.hpp"
#include "vault/config_check.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"

namespace brisol::cloud {

namespace {

// The order counts: read_cloud_fields fills its values by this index and passes them on in the
// member order of CloudConfig, and the first key found missing here is the one it reports.
constexpr std::string_view kCloudKeys[4] = {"api_base", "anon_key", "session_credential_target",
                                            "account_id"};
constexpr std::string_view kNoAccount = "the vault has no account";

}  // namespace

std::optional<std::string> read_yaml_text_field(const YamlValue& mapping, std::string_view key) {
  const YamlValue* value = get_field(mapping, key);
  // A YAML number is no string, so `account_id: 42` is treated as if the key were missing.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string text = trim_text(value->as_string());
  if (text.empty()) return std::nullopt;
  return text;
}

bool is_trusted_api_base(std::string_view api_base) {
  const auto origin = platform::url_origin(api_base);
  if (!origin) return false;
  if (origin->scheme == "https") return true;
  return origin->scheme == "http" && platform::is_loopback_host(origin->host);
}

std::expected<CloudConfig, NoAccount> read_cloud_fields(const std::filesystem::path& vault) {
  const std::filesystem::path file = vault / "config" / "cloud.yaml";
  // Looked at before the read, so that an absent file (empty reason) stays apart from a look that
  // failed (the system's error, with the flag set).
  const platform::KindLook kind = platform::entry_kind_no_follow(file);
  if (kind.is_absent()) return std::unexpected(NoAccount{});
  if (kind.cannot_tell()) return std::unexpected(NoAccount{kind.error().message(), true});
  const auto unusable = [](std::string reason) {
    return std::unexpected(NoAccount{std::move(reason)});
  };
  const auto text = vault::read_note(file);
  // A failed read says so; bytes that are not text, or a folder in the file's place, are a file
  // that cannot be used, as any other broken content.
  if (!text) {
    const auto failure = vault::note_read_failure(file, text.error());
    if (failure && *failure != "is a directory") {
      return std::unexpected(NoAccount{text.error().detail, true});
    }
  }
  // This reason text is not the `unreadable` flag, which stays false here: the file was reached
  // but its content is of no use, and load_cloud_account reports that as no account.
  if (!text) return unusable("unreadable");
  const auto document = parse_yaml_document(*text);
  if (!document || !document->is_mapping()) return unusable("unreadable");
  std::optional<std::string> values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    values[i] = read_yaml_text_field(*document, kCloudKeys[i]);
    if (!values[i]) return unusable(fmt::format("{} is missing", kCloudKeys[i]));
  }
  std::string api_base = std::move(*values[0]);
  while (!api_base.empty() && api_base.back() == '/') api_base.pop_back();
  return CloudConfig{std::move(api_base), std::move(*values[1]), std::move(*values[2]),
                     std::move(*values[3])};
}

std::expected<void, NoAccount> check_cloud_base(const CloudConfig& config) {
  // The token must never travel in the clear or to a URL that is not a service.
  if (!is_trusted_api_base(config.api_base)) {
    return std::unexpected(NoAccount{"api_base is not https"});
  }
  return {};
}

std::vector<std::string> check_cloud_config(const std::filesystem::path& vault) {
  constexpr std::string_view kRel = "config/cloud.yaml";
  const vault::ConfigToCheck file = vault::read_config_to_check(vault, "cloud.yaml", kNoAccount);
  std::vector<std::string> out;
  if (file.mistake) out.push_back(*file.mistake);
  // Without a mapping there are no keys to look at, and the reader's own mistake, if it gave one,
  // is already in the list.
  if (!file.mapping) return out;
  // A key left empty or out is how the app leaves a vault without an account (after signing out,
  // say): that is a state, not a mistake. Only a value of another kind is named.
  for (std::string_view key : kCloudKeys) {
    const YamlValue* value = get_field(*file.mapping, key);
    if (value == nullptr || value->is_null() || value->is_string()) continue;
    out.push_back(
        vault::config_mistake(kRel, key, "a text", vault::found_text(*value), kNoAccount));
  }
  // Some keys set and others left out is an account begun and not finished: named, once.
  if (auto half = half_filled_account(*file.mapping)) out.push_back(std::move(*half));
  // read_yaml_text_field gives nothing for a missing, blank or non-text api_base, so those are not
  // named a second time here. It also means the key exists, which the dereference of get_field
  // below relies on.
  if (auto base = read_yaml_text_field(*file.mapping, "api_base");
      base && !is_trusted_api_base(*base)) {
    out.push_back(vault::config_mistake(
        kRel, "api_base", "an https address (or http to this computer)",
        vault::found_text(*get_field(*file.mapping, "api_base")), kNoAccount));
  }
  return out;
}

// With only api_base and account_id set, the line reads "anon_key and session_credential_target
// are empty or missing while api_base and account_id are set". All four keys set, or none, gives
// nothing.
std::optional<std::string> half_filled_account(const YamlValue& mapping) {
  if (!mapping.is_mapping()) return std::nullopt;
  std::vector<std::string_view> set;
  std::vector<std::string_view> missing;
  for (std::string_view key : kCloudKeys) {
    const YamlValue* value = get_field(mapping, key);
    // A number or a list counts as set here; check_cloud_config names such a value on its own
    // line.
    const bool empty = value == nullptr || value->is_null() ||
                       (value->is_string() && trim_text(value->as_string()).empty());
    (empty ? missing : set).push_back(key);
  }
  if (set.empty() || missing.empty()) return std::nullopt;
  // Needs at least one key, which the return above ensures for both lists. Three keys come out as
  // "a, b and c".
  const auto listed = [](const std::vector<std::string_view>& keys) {
    if (keys.size() == 1) return std::string(keys.front());
    return fmt::format("{} and {}", fmt::join(keys.begin(), keys.end() - 1, ", "), keys.back());
  };
  return fmt::format("config/cloud.yaml: {} {} empty or missing while {} {} set, so {}",
                     listed(missing), missing.size() == 1 ? "is" : "are", listed(set),
                     set.size() == 1 ? "is" : "are", kNoAccount);
}

std::optional<std::string> half_filled_account(const std::filesystem::path& vault) {
  const auto bytes = vault::read_file_bytes(vault / "config" / "cloud.yaml");
  if (!bytes) return std::nullopt;
  const auto document = parse_yaml_document(*bytes);
  if (!document) return std::nullopt;
  return half_filled_account(*document);
}

std::optional<std::string> read_session_target_text(const std::filesystem::path& vault) {
  const auto bytes = vault::read_file_bytes(vault / "config" / "cloud.yaml");
  if (!bytes) return std::nullopt;
  if (const auto document = parse_yaml_document(*bytes); document && document->is_mapping()) {
    // Looser than read_yaml_text_field: a number is taken as its text, so 42 gives "42", while a
    // list gives nothing. A file that parses as a mapping is answered here and does not reach the
    // line search below.
    auto field = get_field_text(*document, "session_credential_target");
    if (!field) return std::nullopt;
    std::string text = trim_text(*field);
    if (text.empty()) return std::nullopt;
    return text;
  }
  // Not YAML that reads: the key's line as written, quotes and all but one pair.
  static const RE2 kLine(
      R"((?m)^[ \t]*["']?session_credential_target["']?[ \t]*:[ \t]*([^\r\n]*))");
  std::string value;
  if (!RE2::PartialMatch(*bytes, kLine, &value)) return std::nullopt;
  // For the line `session_credential_target:   'x y'  ` the capture is `'x y'  `; it is trimmed,
  // then loses its quotes, leaving `x y`.
  std::string text = trim_text(value);
  // The length test keeps a lone quote from being taken as both ends of a pair.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = trim_text(text.substr(1, text.size() - 2));
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace brisol::cloud
