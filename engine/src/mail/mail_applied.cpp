#include "mail/mail_applied.hpp"

#include <re2/re2.h>

#include <cstddef>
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

struct Group {
  JsonValue archived = JsonValue::array();
  JsonValue changed = JsonValue::array();
  JsonValue created = JsonValue::array();
  JsonValue notices = JsonValue::array();
};

// (has no course, course text): groups with a course first, by the course's bytes; then the one
// without a course.
using GroupKey = std::pair<bool, std::string>;

GroupKey group_key(const std::optional<std::string>& course) {
  return course ? GroupKey{false, *course} : GroupKey{true, std::string()};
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
  const journal::JournalSnapshot snapshot = journal::load_journal_records(journal);
  const journal::JournalRecords& records = *snapshot;
  const JournalFacts facts = first_sweep(records);
  const bool bounded = since && !since->empty();

  std::map<GroupKey, Group> groups;
  std::optional<std::string> first_ts;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const journal::JournalRecord& record = records[i];
    if (!record.text_is(Text::Actor, kMailActor)) continue;
    const std::string ts(text_or_empty(record, Text::Ts));
    if (bounded && ts < *since) continue;
    const std::string id(text_or_empty(record, Text::Id));
    const auto path = record.text(Text::Path);
    if (id.empty() || !path) continue;

    const std::optional<journal::JournalOp> op = record.op();
    const auto field = record.text(Text::Field);
    const bool notice = op == journal::JournalOp::Create && path->starts_with("info/");
    const bool task = op == journal::JournalOp::Create && path->starts_with("tasks/");
    const bool archived = op == journal::JournalOp::Create && path->starts_with("archive/");
    const bool change = op == journal::JournalOp::Set && !path->starts_with("approvals/") &&
                        !path->starts_with("info/") && field && *field != kMailAsof;
    if (!notice && !task && !archived && !change) continue;

    const std::optional<Note> note = current_note(vault_root, facts, id);
    const auto creation_course = facts.creation_courses.find(id);
    const std::optional<std::string> id_course =
        creation_course == facts.creation_courses.end()
            ? std::nullopt
            : std::optional<std::string>(creation_course->second);
    const std::string current_path = shown_path(note, facts, id, *path);

    std::optional<std::string> course;
    JsonValue object;
    if (notice) {
      const JsonValue created = record.member("new");
      course = id_course;
      object = {{"changed_since", note_value(note, "status") != JsonValue("open")},
                {"id", id},
                {"kind", object_member(created, "kind")},
                {"opened_at", object_member(created, "opened_at")},
                {"path", current_path},
                {"title", object_member(created, "title")},
                {"ts", ts}};
    } else if (task || archived) {
      const JsonValue created = record.member("new");
      course = object_text(created, "course");
      if (!course) course = id_course;
      // Touched since: gone, changed by hand later, or no longer what mail last wrote.
      const auto differs = [&](std::string_view key) {
        auto mail = facts.mail_values.find({id, std::string(key)});
        const JsonValue& given =
            mail != facts.mail_values.end() ? mail->second : object_member(created, key);
        return !json_equal(note_value(note, key), given);
      };
      const auto hand = facts.last_hand_change.find(id);
      const bool changed_since = !note ||
                                 (hand != facts.last_hand_change.end() && hand->second > i) ||
                                 differs("title") || differs("due");
      JsonValue current = nullptr;
      if (note) {
        current = {{"due", note_value(note, "due")},
                   {"status", note_value(note, "status")},
                   {"title", note_value(note, "title")}};
      }
      object = {{"changed_since", changed_since},
                {"current", std::move(current)},
                {"due", object_member(created, "due")},
                {"id", id},
                {"path", current_path},
                {"title", object_member(created, "title")},
                {"ts", ts},
                {"uid", object_member(created, "source_uid")}};
    } else {
      const JsonValue whole = record.json();
      const JsonValue new_value = journal::get_journal_value(whole, "new");
      const JsonValue current = note_value(note, *field);
      course = id_course;
      if (!course && note) {
        if (const YamlValue* c = get_field(note->frontmatter, "course"); c && c->is_string()) {
          course = c->as_string();
        }
      }
      const auto evidence = evidence_after(records, facts, id, i);
      const MailEvidence parsed = evidence ? parse_mail_evidence(*evidence) : MailEvidence{};
      object = {{"changed_since", !note || !json_equal(current, new_value)},
                {"current", current},
                {"date", parsed.date ? JsonValue(*parsed.date) : JsonValue(nullptr)},
                {"field", std::string(*field)},
                {"id", id},
                {"new", new_value},
                {"old", journal::get_journal_value(whole, "old")},
                {"path", current_path},
                {"sender", parsed.sender ? JsonValue(*parsed.sender) : JsonValue(nullptr)},
                {"title", note_value(note, "title")},
                {"ts", ts}};
    }

    Group& group = groups[group_key(course)];
    if (notice) {
      group.notices.push_back(std::move(object));
    } else if (task) {
      group.created.push_back(std::move(object));
    } else if (archived) {
      group.archived.push_back(std::move(object));
    } else {
      group.changed.push_back(std::move(object));
    }
    if (!first_ts) first_ts = ts;
  }

  JsonValue courses = JsonValue::array();
  for (auto& [key, group] : groups) {
    const std::size_t count = group.archived.size();
    courses.push_back({{"archived", {{"count", count}, {"items", std::move(group.archived)}}},
                       {"changed", std::move(group.changed)},
                       {"course", key.first ? JsonValue(nullptr) : JsonValue(key.second)},
                       {"created", std::move(group.created)},
                       {"notices", std::move(group.notices)}});
  }
  JsonValue since_value = nullptr;
  if (bounded) {
    since_value = std::string(*since);
  } else if (first_ts) {
    since_value = *first_ts;
  }
  return {{"courses", std::move(courses)}, {"since", std::move(since_value)}};
}

}  // namespace brisol::mail
