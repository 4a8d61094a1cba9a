// Note text -> parse_note, then every frontmatter accessor on every key, the JSON conversion and
// the flow writer. Nothing may crash; the readers' answers must agree with each other.
#include "vault/note.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/yaml_emit.hpp"

using namespace brisol;

namespace {

// Runs one key through the accessors twice, once on the value and once on its mapping, and
// requires equal answers. The key need not exist: a null `field` is a valid case and must then
// match an empty `text`. `as_mapping()` is taken unconditionally, so the caller has to establish
// first that `fm` is a mapping.
void probe_key(const YamlValue& fm, std::string_view key) {
  const YamlMapping& m = fm.as_mapping();
  const YamlValue* field = get_field(fm, key);
  // Compares pointers, so both forms must return the same node, not just equal ones; with a
  // duplicated key they must also pick the same entry.
  fuzz::check(field == get_field(m, key), "get_field differs between its two forms");
  auto text = get_field_text(fm, key);
  fuzz::check(text == get_field_text(m, key), "get_field_text differs between its two forms");
  fuzz::check(text == field_text_opt(field), "get_field_text differs from field_text_opt");
  fuzz::check(text == get_field_text_in(&fm, key), "get_field_text_in differs");
  auto nonempty = get_nonempty_field_text(fm, key);
  fuzz::check(nonempty == get_nonempty_field_text(m, key), "get_nonempty_field_text differs");
  fuzz::check(!nonempty || !nonempty->empty(), "get_nonempty_field_text gave an empty text");
  fuzz::check(get_text_or_empty(fm, key) == text.value_or(""), "get_text_or_empty differs");
  fuzz::check(get_text_or_empty(m, key) == text.value_or(""), "get_text_or_empty (mapping)");
  fuzz::check(field_text_trimmed(fm, key) == field_text_trimmed(m, key), "field_text_trimmed");
  const YamlMapping* sub = get_nonempty_mapping(fm, key);
  fuzz::check(sub == get_nonempty_mapping(m, key), "get_nonempty_mapping differs");
  fuzz::check(!sub || !sub->empty(), "get_nonempty_mapping gave an empty mapping");
  YamlMapping copy = get_mapping_or_empty(fm, key);
  fuzz::check(fuzz::same_value(YamlValue::mapping(copy),
                               YamlValue::mapping(get_mapping_or_empty(m, key)), false),
              "get_mapping_or_empty differs");
  NonNullField nn = get_non_null_field(fm, key);
  // The equivalence works both ways: a key that is present but holds null must get some state
  // other than Absent.
  fuzz::check((nn.state == NonNullField::State::Absent) == (field == nullptr),
              "get_non_null_field absent state");
  (void)read_int_field(fm, key, 7);
  (void)read_int_field(m, key, 7);
  // These readers take a reference, so an absent field has to be skipped before the dereference.
  if (field != nullptr) {
    (void)require_int_value(*field, key);
    (void)require_float_field(*field, key);
    fuzz::check(coerce_int_value(*field) == value_as_int(field), "value_as_int differs");
    auto f = coerce_float_value(*field);
    auto g = value_as_float(field);
    // Only presence is compared, because a NaN is unequal to itself and would fail a value
    // comparison even when both readers agree.
    fuzz::check(f.has_value() == g.has_value(), "value_as_float differs");
  }
}

// Recurses depth first through sequence items, mapping keys and values, and tagged inner values,
// running the coercions on nodes of every kind, not just on top-level fields.
void walk(const YamlValue& v) {
  (void)field_text(v);
  (void)coerce_int_value(v);
  (void)coerce_float_value(v);
  (void)list_mapping_keys(v);
  if (v.is_sequence()) {
    for (const auto& item : v.as_sequence()) walk(item);
  } else if (v.is_mapping()) {
    for (const auto& [k, item] : v.as_mapping()) {
      // A key holding NaN equals nothing, itself included, so no lookup can find it.
      if (k == k) {
        fuzz::check(get_by_key_value(v, k) != nullptr, "get_by_key_value misses a present key");
      }
      // YAML keys may themselves be sequences or mappings, so they are walked like values.
      walk(k);
      walk(item);
    }
  } else if (v.is_tagged()) {
    walk(*v.as_tagged().inner);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text =
      vault::normalize_newlines(std::string_view(reinterpret_cast<const char*>(data), size));
  auto note = vault::parse_note(text);
  // Rejected input is a normal outcome; the error is still rendered so that its formatting is
  // exercised too.
  if (!note) {
    (void)note.error().display();
    return 0;
  }
  const YamlValue& fm = note->frontmatter;
  // Has to precede the probes, which call `as_mapping()` without asking.
  fuzz::check(fm.is_mapping(), "frontmatter is not a mapping");
  std::vector<std::string> keys = list_mapping_keys(fm);
  for (const auto& key : keys) probe_key(fm, key);
  // Fixed keys keep the lookups exercised even when the frontmatter is empty, including the empty
  // key.
  for (std::string_view key : {"id", "title", "status", "due", "effort_hours", "", "missing"}) {
    probe_key(fm, key);
  }
  walk(fm);
  JsonValue json = yaml_to_json_value(fm);
  fuzz::check(json.is_object(), "frontmatter does not convert to a JSON object");
  (void)canonical_json(json);
  (void)yaml_to_json_py_keys(fm);
  std::string flow = dump_yaml_flow(fm);
  // The emptiness test comes first because `back()` on an empty string is undefined.
  fuzz::check(!flow.empty() && flow.back() == '\n', "dump_yaml_flow without final line break");
  // Converts each key and value as a document of its own, so scalars and sequences also reach the
  // writer at top level.
  for (const auto& [k, v] : fm.as_mapping()) {
    (void)dump_yaml_flow(k);
    (void)dump_yaml_flow(v);
    (void)yaml_to_json_value(v);
  }
  return 0;
}
