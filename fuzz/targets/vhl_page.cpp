// A VHL Central dashboard page -> the coursework items under a section mapping, and the
// completion reports of the same page. Properties in coursework_items.hpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coursework/vhl_source.hpp"
#include "coursework_items.hpp"
#include "text/yaml_reader.hpp"

using namespace brisol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const YamlValue block = *parse_yaml_document(
      "importance: 3\n"
      "importance_reason: Spanish homework\n"
      "sections: {'123': {course: SPAN 101, label: '[SPAN]'}, '456': {course: SPAN 102}}\n");
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const fuzz::CpuBound bound(size);
  std::vector<std::string> notes;
  auto items = coursework::read_vhl_dashboard(page, block, notes);
  const auto reports = coursework::vhl_progress(page);
  bound.check("the VHL page reader");
  if (items) fuzz::check_coursework_items(*items, "vhl");
  fuzz::check_reports(reports, "vhl");
  return 0;
}
