// One journal record as the engine keeps it in memory. A long journal holds hundreds of thousands
// of records and every run reads them all, while the passes look at a handful of text members
// (ts, device, seq, actor, via, run_id, op, id, path, field) and only now and then at a record's
// values. So a record keeps its line as read and those members ready to use; the whole JSON value
// is parsed from the line when it is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal_op.hpp"
#include "text/json_fwd.hpp"

namespace brisol::journal {

// Why a journal line holds no record: not JSON (the parser's message), JSON that is not an
// object with a text `ts`, or a `seq` that is not a whole number.
struct JournalLineError {
  enum class Kind : std::uint8_t { Malformed, NotARecord, BadSeq };
  Kind kind = Kind::Malformed;
  std::string message;  // Malformed: the parser's message
};

class JournalRecord {
 public:
  // The members kept ready, each present only when it holds a JSON text.
  enum class Text : std::uint8_t { Ts, Actor, Via, RunId, Op, Id, Path, Field };
  static constexpr std::size_t kTextCount = 8;

  JournalRecord() = default;

  // The longest line kept; a longer one is judged malformed ("line too long").
  static constexpr std::size_t kMaxLine = std::size_t{1} << 28;

  // The record of one line (the line without its line break), judged exactly as parse_json and
  // the record rules judge it.
  static std::expected<JournalRecord, JournalLineError> from_line(std::string_view line);
  // The same through the full JSON parser only; from_line must always agree with it.
  static std::expected<JournalRecord, JournalLineError> from_line_by_tree(std::string_view line);
  // The record of a JSON object that has a text `ts` and a good `seq` (or none), as its
  // canonical JSON line reads back. Anything else gives an empty record (no ts).
  static JournalRecord from_json(const JsonValue& object);

  // The line the record was read from (or its canonical JSON).
  std::string_view line() const { return std::string_view(bytes_).substr(0, line_size_); }
  // The member's text, or none when it is absent or not a text.
  std::optional<std::string_view> text(Text member) const;
  bool text_is(Text member, std::string_view want) const { return text(member) == want; }
  // The record's op; none when `op` is absent, not a text or not an op name.
  std::optional<JournalOp> op() const { return parse_journal_op(text(Text::Op).value_or("")); }
  bool op_is(JournalOp want) const { return text(Text::Op) == journal_op_name(want); }
  // `ts` (empty only for a default-made record).
  std::string_view ts() const { return text(Text::Ts).value_or(std::string_view()); }
  // The device as the record order uses it: absent "", a text as it is, any other value its
  // text form (null "None", true "True", numbers as number text, lists and objects compact).
  std::string_view device() const { return span_text(device_); }
  // The seq number of the record order: 0 when absent or null.
  std::int64_t seq() const { return seq_; }
  // Whether `evidence` holds something other than null.
  bool has_evidence() const { return (flags_ & kHasEvidence) != 0; }
  // Whether `new` is a JSON object.
  bool new_is_object() const { return (flags_ & kNewIsObject) != 0; }

  // Same line, member texts, device, seq and flags.
  bool operator==(const JournalRecord& other) const;

  // The whole record as JSON, parsed from the line on each call.
  JsonValue json() const;
  // One member of the record, JSON null when absent.
  JsonValue member(std::string_view key) const;
  // member(key)'s text when it is one, else none; read without building a tree where the fast
  // reader may read the line (a move's target is asked of every place record the view holds).
  std::optional<std::string> member_text(std::string_view key) const;

 private:
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t size = kAbsent;
  };
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
  static constexpr std::uint8_t kHasEvidence = 1, kNewIsObject = 2;

  std::string_view span_text(Span s) const {
    return s.size == kAbsent ? std::string_view()
                             : std::string_view(bytes_).substr(s.offset, s.size);
  }
  // Appends `text` after the line and returns where it lies.
  Span keep(std::string_view text);

  static std::optional<JournalRecord> from_ordinary_line(std::string_view line);
  static std::expected<JournalRecord, JournalLineError> from_tree(const JsonValue& tree,
                                                                  std::string line);

  std::string bytes_;  // the line, then the member texts
  std::uint32_t line_size_ = 0;
  std::array<Span, kTextCount> texts_{};
  Span device_;
  std::int64_t seq_ = 0;
  std::uint8_t flags_ = 0;
};

}  // namespace brisol::journal
