// What the coursework command and its local sources share: a source's answer, the completion
// reports sources hand back while they read, the seams a run is given (site addresses, the
// credential reader, time-outs, the output) and the one way a source reads its site credential.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "coursework/task_writer.hpp"
#include "coursework/zybooks_client.hpp"
#include "platform/credentials.hpp"
#include "text/yaml_value.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::coursework {

// What a source (or the service path) reports about one assignment's completion.
struct CompletionReport {
  std::string source;  // "zybooks", "vhl"
  std::string uid;
  double earned = 0.0;
  double possible = 0.0;
  friend bool operator==(const CompletionReport&, const CompletionReport&) = default;
};

// possible > 0 and earned >= possible; a NaN never completes.
bool is_complete(const CompletionReport& report);

// The answer of a source's collect.
struct SourceSessionInvalid {
  std::string text;
};
struct SourceFetchFailed {
  std::string text;
};
using SourceResult =
    std::variant<SourceSessionInvalid, SourceFetchFailed, std::vector<CourseworkItem>>;

// A client failure as the source's answer of the same kind.
SourceResult source_failure(const CourseworkFetchError& error);

using CredentialReader =
    std::function<std::expected<platform::StoredCredential, platform::CredentialError>(
        std::string_view)>;

// The seams of one coursework run. The defaults are what the shipped binary uses; in-process
// tests pass loopback sites, an in-memory credential reader, short time-outs and a line sink.
struct CourseworkOptions {
  ZybooksSite zybooks;
  // Empty: the credential store in force (platform/credentials).
  CredentialReader read_credential;
  // Empty: standard output, flushed per line.
  std::function<void(std::string_view)> print_line;
};

// What every local source is handed besides its block.
struct SourceContext {
  const CourseworkOptions& options;
  // The credential target of the account's service session as config/cloud.yaml writes it,
  // whether or not the account is usable: a coursework site must never be handed that credential.
  std::optional<std::string> session_credential_target;
  std::vector<CompletionReport>& reports;  // the run's list; sources append
};

// The credential named by a source's `credential_target`, through the options' reader. A target
// equal to the account's session credential (ASCII case ignored) is refused before any read, and
// a secret that reads as a session (a JSON object with `access_token`) before it is used.
// Errors are FetchFailed with the credential error's text.
std::expected<platform::StoredCredential, CourseworkFetchError> read_site_credential(
    const SourceContext& context, std::string_view target);

// Prints one line through the options' sink.
void print_source_line(const CourseworkOptions& options, std::string_view line);

// A local coursework source: collect reads the site with the source's configuration block (null
// when the block is not a mapping) in the coursework time zone, appends remarks to `notes`.
class CourseworkSource {
 public:
  virtual ~CourseworkSource() = default;
  virtual SourceResult collect(const YamlValue& block, const date::time_zone* zone,
                               std::vector<std::string>& notes) = 0;
};

}  // namespace brisol::coursework
