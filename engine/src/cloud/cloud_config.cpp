#include "cloud/cloud_config.hpp"

#include <re2/re2.h>

#include "platform/http_client.hpp"
#include "store/file_bytes.hpp"
#include "store/note.hpp"
#include "store/text_forms.hpp"
#include "store/yaml_reader.hpp"

namespace brisol::cloud {

std::optional<std::string> read_yaml_text_field(const YamlValue& mapping, std::string_view key) {
  const YamlValue* value = get_field(mapping, key);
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

std::optional<CloudConfig> read_cloud_config(const std::filesystem::path& vault) {
  const auto text = read_note(vault / "config" / "cloud.yaml");
  if (!text) return std::nullopt;
  const auto document = parse_yaml_document(*text);
  if (!document || !document->is_mapping()) return std::nullopt;
  CloudConfig config;
  auto api_base = read_yaml_text_field(*document, "api_base");
  if (!api_base) return std::nullopt;
  while (!api_base->empty() && api_base->back() == '/') api_base->pop_back();
  auto anon_key = read_yaml_text_field(*document, "anon_key");
  auto target = read_yaml_text_field(*document, "session_credential_target");
  auto account_id = read_yaml_text_field(*document, "account_id");
  if (!anon_key || !target || !account_id) return std::nullopt;
  // The token must never travel in the clear or to a URL that is not a service.
  if (!is_trusted_api_base(*api_base)) return std::nullopt;
  return CloudConfig{std::move(*api_base), std::move(*anon_key), std::move(*target),
                     std::move(*account_id)};
}

std::optional<std::string> read_session_target_text(const std::filesystem::path& vault) {
  const auto bytes = read_file_bytes(vault / "config" / "cloud.yaml");
  if (!bytes) return std::nullopt;
  if (const auto document = parse_yaml_document(*bytes); document && document->is_mapping()) {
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
  std::string text = trim_text(value);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = trim_text(text.substr(1, text.size() - 2));
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace brisol::cloud
