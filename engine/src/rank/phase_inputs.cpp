#include "rank/phase_inputs.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "store/config.hpp"
#include "store/note.hpp"
#include "store/text_forms.hpp"

namespace brisol::rank {

namespace fs = std::filesystem;

std::chrono::nanoseconds read_elapsed_clock(std::chrono::system_clock::time_point run_start) {
  auto elapsed = platform::now() - run_start;
  if (elapsed < decltype(elapsed)::zero()) return std::chrono::nanoseconds{0};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

UnreadSources unread_source_warnings(const fs::path& vault) {
  UnreadSources out;
  const YamlValue events = read_yaml_mapping(vault / "config" / "events.yaml");
  const YamlValue* sources = get_field(events, "sources");
  if (sources && sources->is_sequence()) {
    std::size_t n = 0;
    for (const auto& entry : sources->as_sequence()) {
      const YamlValue* enabled = entry.is_mapping() ? get_field(entry, "enabled") : nullptr;
      n += (enabled && py_truthy(*enabled)) ? 1 : 0;
    }
    if (n > 0) {
      out.event_lines.push_back(fmt::format(
          "event feeds are not read by this build yet ({} enabled in config/events.yaml)", n));
    }
  }
  return out;
}

}  // namespace brisol::rank
