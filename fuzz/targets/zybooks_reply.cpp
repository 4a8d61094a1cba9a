// A zyBooks assignment-list reply -> the coursework items and completion reports of one mapped
// book, read the way the client reads a reply (a leading byte-order mark dropped, ill-formed
// UTF-8 replaced, the success flag checked). Properties in coursework_items.hpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coursework/zybooks_client.hpp"
#include "coursework/zybooks_source.hpp"
#include "coursework_items.hpp"
#include "ics/zones.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/yaml_reader.hpp"

using namespace brisol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const date::time_zone* zone = ics::lookup_zone("America/Chicago");
  static const YamlValue block = *parse_yaml_document(
      "minutes_per_section: 6\n"
      "categories: {Participation: participation, Challenge: challenge, Lab: lab}\n"
      "importance: {participation: 2, lab: 4}\n"
      "floors: {challenge: 0.5, lab: 1}\n");
  static const YamlValue settings = *parse_yaml_document("{course: CS 101, label: '[CS101]'}\n");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const fuzz::CpuBound bound(size);
  auto reply = parse_json(utf8_lossy(bytes));
  if (!reply) return 0;
  if (!coursework::check_zybooks_success(*reply, "assignment fetch for book", "tok")) return 0;
  std::vector<std::string> notes;
  auto book = coursework::read_zybook_payload(*reply, block, settings, zone, notes);
  bound.check("the zyBooks reply reader");
  if (!book) {
    fuzz::check(!book.error().text.empty(), "a stop without a reason");
    return 0;
  }
  fuzz::check_coursework_items(book->items, "zybooks");
  fuzz::check_reports(book->reports, "zybooks");
  return 0;
}
