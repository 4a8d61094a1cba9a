#include "mail/mail_applied.hpp"

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "journal/journal_reader.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/note_fields.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"
#include "vault/actors.hpp"
#include "vault/note.hpp"

namespace brisol::mail {

namespace {

namespace fs = std::filesystem;
using Text = journal::JournalRecord::Text;

constexpr std::string_view kMailActor = "agent:brisol.mail";
constexpr std::string_view kMailAsof = "mail_asof";
constexpr std::string_view kEvidenceSeparator = " \xC2\xB7 ";  // space, middle dot, space

std::string_view text_or_empty(const journal::JournalRecord& record, Text member) {
  return record.text(member).value_or(std::string_view());
}

std::optional<std::string> json_text(const JsonValue& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The member of a JSON object, or null.
JsonValue object_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? JsonValue(nullptr) : *it;
}

std::optional<std::string> object_text(const JsonValue& object, std::string_view key) {
  return json_text(object_member(object, key));
}

bool has_white_space(std::string_view text) {
  bool found = false;
  for_each_code_point(text, [&](char32_t code, std::size_t, std::size_t) {
    if (is_trim_space(code)) found = true;
  });
  return found;
}

// What the first sweep over the whole journal learns, keyed by note id.
struct JournalFacts {
  std::unordered_map<std::string, std::optional<std::string>> paths;  // none: deleted
  std::unordered_map<std::string, std::string> creation_courses;
  std::map<std::pair<std::string, std::string>, JsonValue> mail_values;
  std::unordered_map<std::string, std::size_t> last_hand_change;
  // Positions of each id's records, for the evidence scan after a change.
  std::unordered_map<std::string, std::vector<std::size_t>> positions;
};

JournalFacts first_sweep(const journal::JournalRecords& records) {
  JournalFacts facts;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const journal::JournalRecord& record = records[i];
    const std::string id(text_or_empty(record, Text::Id));
    if (id.empty()) continue;
    facts.positions[id].push_back(i);
    // Any actor that is not an agent is a hand change, system actors included.
    if (auto actor = record.text(Text::Actor); actor && !vault::is_agent_actor(*actor)) {
      facts.last_hand_change[id] = i;
    }
    const std::optional<journal::JournalOp> op = record.op();
    const auto path = record.text(Text::Path);
    if (op == journal::JournalOp::Create) {
      facts.paths[id] = path ? std::optional<std::string>(*path) : std::nullopt;
      if (auto course = object_text(record.member("new"), "course")) {
        facts.creation_courses[id] = std::move(*course);
      } else {
        facts.creation_courses.erase(id);
      }
    } else if (op == journal::JournalOp::Move) {
      facts.paths[id] = json_text(record.member("new"));
    } else if (op == journal::JournalOp::Delete) {
      facts.paths[id] = std::nullopt;
    } else if (op == journal::JournalOp::Set || op == journal::JournalOp::AppendBody) {
      if (path) facts.paths[id] = std::string(*path);
      const auto field = record.text(Text::Field);
      if (op == journal::JournalOp::Set && field && record.text_is(Text::Actor, kMailActor)) {
        facts.mail_values[{id, std::string(*field)}] = record.member("new");
      }
    }
  }
  return facts;
}

// The note as it stands now, or none when it was deleted, its journal path is not a safe
// vault-relative path, or it does not load.
std::optional<Note> current_note(const fs::path& vault_root, const JournalFacts& facts,
                                 const std::string& id) {
  auto it = facts.paths.find(id);
  if (it == facts.paths.end() || !it->second) return std::nullopt;
  auto full = journal::journal_note_path(vault_root, *it->second);
  if (!full) return std::nullopt;
  return vault::load_note(*full);
}

JsonValue note_value(const std::optional<Note>& note, std::string_view key) {
  if (!note) return nullptr;
  const YamlValue* value = get_field(note->frontmatter, key);
  return json_of_opt_yaml(value ? std::optional<YamlValue>(*value) : std::nullopt, nullptr);
}

// The current path when the note exists, else the record's.
std::string shown_path(const std::optional<Note>& note, const JournalFacts& facts,
                       const std::string& id, std::string_view record_path) {
  if (note) {
    auto it = facts.paths.find(id);
    if (it != facts.paths.end() && it->second) return *it->second;
  }
  return std::string(record_path);
}

// The mail evidence line that follows the change at `at`: the first append_body of the same id by
// the mail agent, unless another set of the note (mail_asof aside) comes before it.
std::optional<std::string> evidence_after(const journal::JournalRecords& records,
                                          const JournalFacts& facts, const std::string& id,
                                          std::size_t at) {
  auto it = facts.positions.find(id);
  if (it == facts.positions.end()) return std::nullopt;
  for (std::size_t j : it->second) {
    if (j <= at) continue;
    const journal::JournalRecord& record = records[j];
    const std::optional<journal::JournalOp> op = record.op();
    if (op == journal::JournalOp::Set) {
      if (record.text(Text::Field) != kMailAsof) return std::nullopt;
    } else if (op == journal::JournalOp::AppendBody && record.text_is(Text::Actor, kMailActor)) {
      return json_text(record.member("new"));
    }
  }
  return std::nullopt;
}

// The parts of the report a mail record can go to: a notice, a task or an archived note the mail
// created, or a field it changed.
enum class EntryKind : std::uint8_t { Notice, Created, Archived, Changed };

// Where a mail record belongs: its create in info/, tasks/ or archive/, or its set of a field
// (mail_asof aside) of a note outside approvals/ and info/; none for any other record.
std::optional<EntryKind> entry_kind(const journal::JournalRecord& record, std::string_view path) {
  const std::optional<journal::JournalOp> op = record.op();
  if (op == journal::JournalOp::Create) {
    if (path.starts_with("info/")) return EntryKind::Notice;
    if (path.starts_with("tasks/")) return EntryKind::Created;
    if (path.starts_with("archive/")) return EntryKind::Archived;
    return std::nullopt;
  }
  const auto field = record.text(Text::Field);
  if (op == journal::JournalOp::Set && !path.starts_with("approvals/") &&
      !path.starts_with("info/") && field && *field != kMailAsof) {
    return EntryKind::Changed;
  }
  return std::nullopt;
}

// A mail record of the report with what its entry is made from.
struct MailRecordAt {
  const journal::JournalRecord& record;
  std::size_t position = 0;
  std::string id;
  std::string ts;
  std::optional<Note> note;              // as it stands now
  std::optional<std::string> id_course;  // the course the note was created with
  std::string current_path;
};

MailRecordAt mail_record_at(const fs::path& vault_root, const JournalFacts& facts,
                            const journal::JournalRecord& record, std::size_t position,
                            std::string id, std::string ts, std::string_view record_path) {
  MailRecordAt at{.record = record, .position = position, .id = std::move(id), .ts = std::move(ts)};
  at.note = current_note(vault_root, facts, at.id);
  if (auto course = facts.creation_courses.find(at.id); course != facts.creation_courses.end()) {
    at.id_course = course->second;
  }
  at.current_path = shown_path(at.note, facts, at.id, record_path);
  return at;
}

// One entry of the report: the course it is grouped under and its object.
struct ReportEntry {
  std::optional<std::string> course;
  JsonValue object;
};

// A notice the mail opened, changed since when it is no longer open.
ReportEntry notice_entry(const MailRecordAt& at) {
  const JsonValue created = at.record.member("new");
  return {at.id_course,
          {{"changed_since", note_value(at.note, "status") != JsonValue("open")},
           {"id", at.id},
           {"kind", object_member(created, "kind")},
           {"opened_at", object_member(created, "opened_at")},
           {"path", at.current_path},
           {"title", object_member(created, "title")},
           {"ts", at.ts}}};
}

// A task or archived note the mail created, with its current title, due and status. Touched
// since: gone, changed by hand later, or no longer what mail last wrote.
ReportEntry created_entry(const MailRecordAt& at, const JournalFacts& facts) {
  const JsonValue created = at.record.member("new");
  std::optional<std::string> course = object_text(created, "course");
  if (!course) course = at.id_course;
  const auto differs = [&](std::string_view key) {
    auto mail = facts.mail_values.find({at.id, std::string(key)});
    const JsonValue& given =
        mail != facts.mail_values.end() ? mail->second : object_member(created, key);
    return !json_equal(note_value(at.note, key), given);
  };
  const auto hand = facts.last_hand_change.find(at.id);
  const bool changed_since = !at.note ||
                             (hand != facts.last_hand_change.end() && hand->second > at.position) ||
                             differs("title") || differs("due");
  JsonValue current = nullptr;
  if (at.note) {
    current = {{"due", note_value(at.note, "due")},
               {"status", note_value(at.note, "status")},
               {"title", note_value(at.note, "title")}};
  }
  return {std::move(course),
          {{"changed_since", changed_since},
           {"current", std::move(current)},
           {"due", object_member(created, "due")},
           {"id", at.id},
           {"path", at.current_path},
           {"title", object_member(created, "title")},
           {"ts", at.ts},
           {"uid", object_member(created, "source_uid")}}};
}

// A field the mail changed, with the note's value now and the date and sender of the evidence
// line the mail appended after it; the course is the note's at creation, else its current one.
ReportEntry change_entry(const MailRecordAt& at, const journal::JournalRecords& records,
                         const JournalFacts& facts) {
  const std::string field(*at.record.text(Text::Field));
  const JsonValue whole = at.record.json();
  const JsonValue new_value = journal::get_journal_value(whole, "new");
  const JsonValue current = note_value(at.note, field);
  std::optional<std::string> course = at.id_course;
  if (!course && at.note) {
    if (const YamlValue* c = get_field(at.note->frontmatter, "course"); c && c->is_string()) {
      course = c->as_string();
    }
  }
  const auto evidence = evidence_after(records, facts, at.id, at.position);
  const MailEvidence parsed = evidence ? parse_mail_evidence(*evidence) : MailEvidence{};
  return {std::move(course),
          {{"changed_since", !at.note || !json_equal(current, new_value)},
           {"current", current},
           {"date", parsed.date ? JsonValue(*parsed.date) : JsonValue(nullptr)},
           {"field", field},
           {"id", at.id},
           {"new", new_value},
           {"old", journal::get_journal_value(whole, "old")},
           {"path", at.current_path},
           {"sender", parsed.sender ? JsonValue(*parsed.sender) : JsonValue(nullptr)},
           {"title", note_value(at.note, "title")},
           {"ts", at.ts}}};
}

struct Group {
  JsonValue archived = JsonValue::array();
  JsonValue changed = JsonValue::array();
  JsonValue created = JsonValue::array();
  JsonValue notices = JsonValue::array();

  void add(EntryKind kind, JsonValue object) {
    switch (kind) {
      case EntryKind::Notice:
        notices.push_back(std::move(object));
        break;
      case EntryKind::Created:
        created.push_back(std::move(object));
        break;
      case EntryKind::Archived:
        archived.push_back(std::move(object));
        break;
      case EntryKind::Changed:
        changed.push_back(std::move(object));
        break;
    }
  }
};

// (has no course, course text): groups with a course first, by the course's bytes; then the one
// without a course.
using GroupKey = std::pair<bool, std::string>;

GroupKey group_key(const std::optional<std::string>& course) {
  return course ? GroupKey{false, *course} : GroupKey{true, std::string()};
}

// The groups in their order, each with its archived notes counted.
JsonValue course_list(std::map<GroupKey, Group>& groups) {
  JsonValue courses = JsonValue::array();
  for (auto& [key, group] : groups) {
    const std::size_t count = group.archived.size();
    courses.push_back({{"archived", {{"count", count}, {"items", std::move(group.archived)}}},
                       {"changed", std::move(group.changed)},
                       {"course", key.first ? JsonValue(nullptr) : JsonValue(key.second)},
                       {"created", std::move(group.created)},
                       {"notices", std::move(group.notices)}});
  }
  return courses;
}

}  // namespace

MailEvidence parse_mail_evidence(std::string_view line) {
  MailEvidence found;
  const std::size_t separator = line.find(kEvidenceSeparator);
  if (separator == std::string_view::npos) return found;
  const std::string_view head = line.substr(0, separator);
  const std::string_view rest = line.substr(separator + kEvidenceSeparator.size());

  static const RE2 kDate(R"([0-9]{4}-[0-9]{2}-[0-9]{2})");
  if (RE2::FullMatch(head, kDate)) found.date = std::string(head);

  // A bare address before ": ".
  if (const std::size_t colon = rest.find(": "); colon != std::string_view::npos) {
    const std::string_view name = rest.substr(0, colon);
    if (name.find('@') != std::string_view::npos && !has_white_space(name) &&
        name.find('<') == std::string_view::npos) {
      found.sender = std::string(name);
      return found;
    }
  }
  // A display name with the address in angle brackets: "Name <a@b>: ".
  for (std::size_t close = rest.find(">: "); close != std::string_view::npos;
       close = rest.find(">: ", close + 1)) {
    const std::string_view candidate = rest.substr(0, close + 1);
    const std::size_t open = candidate.find('<');
    if (open == std::string_view::npos) continue;
    const std::string_view address = candidate.substr(open + 1, close - open - 1);
    if (address.find('@') != std::string_view::npos && !has_white_space(address)) {
      found.sender = std::string(candidate);
      return found;
    }
  }
  return found;
}

JsonValue report_mail_applied(const fs::path& vault_root, std::optional<std::string_view> since) {
  journal::Journal journal = journal::journal_open(vault_root);
  // A report of what was read: a day file that could not be read is among the journal's warnings.
  const journal::JournalSnapshot snapshot = journal::load_journal_records(journal).records;
  const journal::JournalRecords& records = *snapshot;
  const JournalFacts facts = first_sweep(records);
  const bool bounded = since && !since->empty();

  std::map<GroupKey, Group> groups;
  std::optional<std::string> first_ts;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const journal::JournalRecord& record = records[i];
    if (!record.text_is(Text::Actor, kMailActor)) continue;
    std::string ts(text_or_empty(record, Text::Ts));
    if (bounded && ts < *since) continue;
    std::string id(text_or_empty(record, Text::Id));
    const auto path = record.text(Text::Path);
    if (id.empty() || !path) continue;
    const std::optional<EntryKind> kind = entry_kind(record, *path);
    if (!kind) continue;

    const MailRecordAt at =
        mail_record_at(vault_root, facts, record, i, std::move(id), std::move(ts), *path);
    ReportEntry entry = *kind == EntryKind::Notice    ? notice_entry(at)
                        : *kind == EntryKind::Changed ? change_entry(at, records, facts)
                                                      : created_entry(at, facts);
    groups[group_key(entry.course)].add(*kind, std::move(entry.object));
    if (!first_ts) first_ts = at.ts;
  }

  JsonValue since_value = nullptr;
  if (bounded) {
    since_value = std::string(*since);
  } else if (first_ts) {
    since_value = *first_ts;
  }
  return {{"courses", course_list(groups)}, {"since", std::move(since_value)}};
}

}  // namespace brisol::mail
