// The VHL Central coursework source: signs in, checks that the page it lands on is the student's
// dashboard, reads the homework summaries the page carries as JSON in an attribute, and turns
// each summary of a configured section into a coursework item with VHL's own estimate of the
// remaining work, plus a completion report per summary. A malformed page, setting or summary
// stops the source; an odd summary is a note.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coursework/coursework_source.hpp"
#include "coursework/vhl_client.hpp"
#include "text/yaml_value.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::coursework {

// Hours named by an estimate such as "1h 30m", "45m" or "2 h"; nothing when the text is not of
// that form or names neither hours nor minutes.
std::optional<double> vhl_duration_hours(std::string_view text);

// The items of a dashboard page under the VHL block's settings (steps after the sign-in); notes
// for summaries skipped.
std::expected<std::vector<CourseworkItem>, CourseworkFetchError> read_vhl_dashboard(
    std::string_view page, const YamlValue& block, std::vector<std::string>& notes);

// One completion report per readable summary of a dashboard page; never fails.
std::vector<CompletionReport> vhl_progress(std::string_view page);

// The whole source: credential, sign-in, dashboard; completion reports appended on success.
SourceResult vhl_section_items(const SourceContext& context, const YamlValue& block,
                               std::vector<std::string>& notes);

class VhlSource : public CourseworkSource {
 public:
  explicit VhlSource(const SourceContext& context) : context_(context) {}
  SourceResult collect(const YamlValue& block, const date::time_zone* zone,
                       std::vector<std::string>& notes) override;

 private:
  const SourceContext& context_;
};

}  // namespace brisol::coursework
