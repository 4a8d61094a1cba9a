// The YAML round trip: every document the reader accepts, written by the emitter in block style,
// in flow style and as a sorted flow value, reads back equal to it, kind by kind (a text written
// plain must never come back as a number, a bool or null). A mapping also goes through a note's
// frontmatter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/yaml_emit.hpp"
#include "text/yaml_reader.hpp"
#include "vault/note.hpp"

using namespace brisol;

namespace {

void expect_reads_back(const YamlValue& value, const std::string& text, bool any_order,
                       std::string_view what) {
  auto back = parse_yaml_document(text);
  if (!back) fuzz::fail(what, "written text does not read back: " + back.error() + "\n" + text);
  if (!fuzz::same_value(value, *back, any_order)) {
    fuzz::fail(what, "written text reads back different:\n" + text + "\nagain:\n" +
                         emit_yaml(yaml_to_yaml_out(*back), true, false));
  }
}

// True when two keys of one mapping differ only by their tags. The emitter drops tags, so such a
// document has no untagged equal and is left out of the property.
bool keys_collide_without_tags(const YamlValue& v0) {
  const YamlValue& v = fuzz::untagged(v0);
  if (v.is_sequence()) {
    for (const auto& item : v.as_sequence()) {
      if (keys_collide_without_tags(item)) return true;
    }
  } else if (v.is_mapping()) {
    const auto& entries = v.as_mapping();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (keys_collide_without_tags(entries[i].first) ||
          keys_collide_without_tags(entries[i].second)) {
        return true;
      }
      for (std::size_t j = i + 1; j < entries.size(); ++j) {
        if (fuzz::same_value(entries[i].first, entries[j].first, false)) return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto doc = parse_yaml_document(input);
  if (!doc || keys_collide_without_tags(*doc)) return 0;
  YamlOut tree = yaml_to_yaml_out(*doc);

  std::string block = emit_yaml(tree, false, false);
  expect_reads_back(*doc, block, false, "block style");
  std::string flow = emit_yaml(tree, true, false);
  expect_reads_back(*doc, flow, false, "flow style");
  std::string sorted = dump_yaml_flow(*doc);
  expect_reads_back(*doc, sorted, true, "sorted flow value");
  fuzz::check(emit_yaml(tree, false, false) == block, "block text not stable");

  if (doc->is_mapping() && !doc->as_mapping().empty()) {
    std::string note_text = "---\n" + render_frontmatter(tree) + "---\nbody\n";
    auto note = vault::parse_note(note_text);
    if (!note) fuzz::fail("frontmatter", note.error().display() + "\n" + note_text);
    if (!fuzz::same_value(*doc, note->frontmatter, false)) {
      fuzz::fail("frontmatter reads back different", note_text);
    }
    fuzz::check(note->body == "body\n", "note body changed", note_text);
  }
  return 0;
}
