#include "journal/journal_record.hpp"

#include <simdjson.h>

#include <cstring>

#include "journal/journal_order.hpp"
#include "text/canonical_json.hpp"
#include "text/fast_json.hpp"
#include "text/json_value.hpp"

namespace brisol::journal {

namespace {

// The member names of JournalRecord::Text, in its order.
constexpr std::array<std::string_view, JournalRecord::kTextCount> kTextNames = {
    "ts", "actor", "via", "run_id", "op", "id", "path", "field"};

std::optional<std::size_t> text_slot(std::string_view key) {
  for (std::size_t i = 0; i < kTextNames.size(); ++i) {
    if (kTextNames[i] == key) return i;
  }
  return std::nullopt;
}

// A member text read from a line and where its bytes stand in the line, if they were found.
constexpr std::size_t kNowhere = std::string_view::npos;
struct FoundText {
  std::string_view text;
  std::size_t at = kNowhere;
};

}  // namespace

JournalRecord::Span JournalRecord::keep(std::string_view text) {
  Span s{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size())};
  bytes_.append(text);
  return s;
}

std::optional<std::string_view> JournalRecord::text(Text member) const {
  const Span s = texts_[static_cast<std::size_t>(member)];
  if (s.size == kAbsent) return std::nullopt;
  return std::string_view(bytes_).substr(s.offset, s.size);
}

// The usual line, read without building a tree: an object whose `ts` is a text, whose `seq` is
// absent, null or a signed 64-bit integer and whose `device` is absent or a text. Nothing for any
// other line, including every line the fast reader refuses: the tree parser judges those.
std::optional<JournalRecord> JournalRecord::from_ordinary_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos || has_surrogate_escape(line)) return std::nullopt;
  // Shallow records are the rule; anything nested deeper is left to the tree parser.
  simdjson::dom::parser* parser = shallow_json_parser();
  if (parser == nullptr) return std::nullopt;
  simdjson::dom::object object;
  if (parser->parse(line.data(), line.size(), true).get(object) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  // A member text is kept as a place in the line when its bytes stand there as they are: always
  // so in a line without escapes, where the fields come in line order, so that each text is found
  // after the one before it (the bytes found are the text's, wherever they stand).
  const bool plain = line.find('\\') == std::string_view::npos;
  std::size_t cursor = 0;
  auto found = [&](std::string_view text) -> FoundText {
    if (!plain) return {text, kNowhere};
    const std::size_t at = text.empty() ? cursor : line.find(text, cursor);
    if (at == std::string_view::npos) return {text, kNowhere};
    cursor = at + text.size();
    return {text, at};
  };
  // Duplicate keys: the last one counts, as in the tree.
  std::array<std::optional<FoundText>, kTextCount> texts;
  std::optional<FoundText> device;
  std::int64_t seq = 0;
  std::uint8_t flags = 0;
  for (const auto field : object) {
    const std::string_view key = field.key;
    const simdjson::dom::element value = field.value;
    if (auto slot = text_slot(key)) {
      texts[*slot] = value.is_string() ? std::optional(found(value.get_string().value_unsafe()))
                                       : std::nullopt;
    } else if (key == "device") {
      if (!value.is_string()) return std::nullopt;
      device = found(value.get_string().value_unsafe());
    } else if (key == "seq") {
      if (value.is_null()) {
        seq = 0;
      } else if (value.is_int64()) {
        seq = value.get_int64().value_unsafe();
      } else {
        return std::nullopt;
      }
    } else if (key == "new") {
      flags &= static_cast<std::uint8_t>(~kNewIsObject);
      if (value.is_object()) flags |= kNewIsObject;
    } else if (key == "evidence") {
      flags &= static_cast<std::uint8_t>(~kHasEvidence);
      if (!value.is_null()) flags |= kHasEvidence;
    }
  }
  if (!texts[static_cast<std::size_t>(Text::Ts)]) return std::nullopt;

  JournalRecord record;
  std::size_t extra = 0;
  auto copied = [](const std::optional<FoundText>& t) {
    return t && t->at == kNowhere ? t->text.size() : 0;
  };
  for (const auto& t : texts) extra += copied(t);
  extra += copied(device);
  record.bytes_.reserve(line.size() + extra);
  record.bytes_.assign(line);
  record.line_size_ = static_cast<std::uint32_t>(line.size());
  auto place = [&](const FoundText& t) {
    if (t.at == kNowhere) return record.keep(t.text);
    return Span{static_cast<std::uint32_t>(t.at), static_cast<std::uint32_t>(t.text.size())};
  };
  for (std::size_t i = 0; i < kTextCount; ++i) {
    if (texts[i]) record.texts_[i] = place(*texts[i]);
  }
  record.device_ = device ? place(*device) : Span{0, 0};
  record.seq_ = seq;
  record.flags_ = flags;
  return record;
}

std::expected<JournalRecord, JournalLineError> JournalRecord::from_tree(const JsonValue& tree,
                                                                        std::string line) {
  if (!tree.is_object())
    return std::unexpected(JournalLineError{JournalLineError::Kind::NotARecord, {}});
  auto ts = tree.find("ts");
  if (ts == tree.end() || !ts->is_string()) {
    return std::unexpected(JournalLineError{JournalLineError::Kind::NotARecord, {}});
  }
  const auto seq = journal_seq_number(tree);
  if (!seq) return std::unexpected(JournalLineError{JournalLineError::Kind::BadSeq, {}});

  JournalRecord record;
  record.line_size_ = static_cast<std::uint32_t>(line.size());
  record.bytes_ = std::move(line);
  for (std::size_t i = 0; i < kTextCount; ++i) {
    auto it = tree.find(kTextNames[i]);
    if (it != tree.end() && it->is_string()) {
      record.texts_[i] = record.keep(it->get_ref<const std::string&>());
    }
  }
  record.device_ = record.keep(journal_device_text(tree));
  record.seq_ = *seq;
  if (auto n = tree.find("new"); n != tree.end() && n->is_object()) {
    record.flags_ |= kNewIsObject;
  }
  if (auto e = tree.find("evidence"); e != tree.end() && !e->is_null()) {
    record.flags_ |= kHasEvidence;
  }
  return record;
}

std::expected<JournalRecord, JournalLineError> JournalRecord::from_line_by_tree(
    std::string_view line) {
  if (line.size() > kMaxLine) {
    return std::unexpected(JournalLineError{JournalLineError::Kind::Malformed, "line too long"});
  }
  auto parsed = parse_json(line);
  if (!parsed) {
    return std::unexpected(
        JournalLineError{JournalLineError::Kind::Malformed, std::move(parsed.error().message)});
  }
  return from_tree(*parsed, std::string(line));
}

std::expected<JournalRecord, JournalLineError> JournalRecord::from_line(std::string_view line) {
  if (line.size() <= kMaxLine) {
    if (auto record = from_ordinary_line(line)) return std::move(*record);
  }
  return from_line_by_tree(line);
}

JournalRecord JournalRecord::from_json(const JsonValue& object) {
  auto record = from_line(canonical_json(object));
  return record ? std::move(*record) : JournalRecord();
}

bool JournalRecord::operator==(const JournalRecord& other) const {
  for (std::size_t i = 0; i < kTextCount; ++i) {
    if (text(static_cast<Text>(i)) != other.text(static_cast<Text>(i))) return false;
  }
  return line() == other.line() && device() == other.device() && seq_ == other.seq_ &&
         flags_ == other.flags_;
}

JsonValue JournalRecord::json() const {
  if (line_size_ == 0) return JsonValue::object();
  auto parsed = parse_json(line());
  // The line was judged a record when this one was made: it parses.
  return parsed ? std::move(*parsed) : JsonValue::object();
}

std::optional<std::string> JournalRecord::member_text(std::string_view key) const {
  const std::string_view whole = line();
  simdjson::dom::parser* parser = fast_json_may_read(whole) ? shallow_json_parser() : nullptr;
  simdjson::dom::object object;
  if (parser != nullptr &&
      parser->parse(whole.data(), whole.size(), true).get(object) == simdjson::SUCCESS) {
    // A repeated key keeps its last value, as in the tree.
    std::optional<std::string> text;
    for (const auto field : object) {
      if (field.key != key) continue;
      text.reset();
      if (field.value.is_string()) text.emplace(field.value.get_string().value_unsafe());
    }
    return text;
  }
  const JsonValue value = member(key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

JsonValue JournalRecord::member(std::string_view key) const {
  JsonValue whole = json();
  auto it = whole.find(key);
  if (it == whole.end()) return nullptr;
  return std::move(*it);
}

}  // namespace brisol::journal
