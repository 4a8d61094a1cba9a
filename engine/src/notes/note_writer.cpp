#include "notes/note_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "journal/id_keepers.hpp"
#include "journal/journal_batch.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "notes/journaled_write.hpp"
#include "notes/judge_once.hpp"
#include "notes/note_ops.hpp"
#include "platform/parallel.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"
#include "vault/ids.hpp"
#include "vault/vault.hpp"

namespace brisol::notes {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kTaskJudged = {
    "effort_hours", "effort_confidence", "importance", "importance_reason", "course", "domain"};
constexpr std::array<std::string_view, 4> kApprovalJudged = {"kind", "tier", "verdict", "strength"};

bool is_judged_field(std::string_view prefix, std::string_view field) {
  auto fields = judged_fields(prefix);
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

// Kind-sensitive equality that also takes NaN as itself, so a literal .nan reads back equal.
bool reads_back_as(const YamlValue& got, const YamlValue& want) {
  if (got == want) return true;
  return got.is_float() && want.is_float() && std::isnan(got.as_float()) &&
         std::isnan(want.as_float());
}

YamlValue field_or_null(const YamlValue& mapping, std::string_view key) {
  const YamlValue* v = get_field(mapping, key);
  return v != nullptr ? *v : YamlValue::null();
}

// The line edit must leave a note that still reads, with every edited field holding exactly the
// value its literal stands for; otherwise the journal would record a change that did not happen.
std::expected<void, vault::WriteError> verify_edits(std::string_view text,
                                                    std::span<const FieldPair> edits,
                                                    std::string_view label) {
  std::string current(text);
  for (const FieldPair& edit : edits) {
    auto next = set_frontmatter_lines(current, std::span<const FieldPair>(&edit, 1), label);
    if (!next) return std::unexpected(next.error());
    auto parsed = vault::parse_note(*next);
    if (!parsed) {
      return std::unexpected(vault::WriteError::nothing_written(
          fmt::format("{}: the literal {} would leave the frontmatter of {} unreadable ({})",
                      edit.field, edit.literal, label, parsed.error().display())));
    }
    const YamlValue* got = get_field(parsed->frontmatter, edit.field);
    if (got == nullptr || !reads_back_as(*got, parse_yaml_literal(edit.literal))) {
      return std::unexpected(vault::WriteError::nothing_written(
          fmt::format("{}: the literal {} does not read back as written in {}", edit.field,
                      edit.literal, label)));
    }
    current = std::move(*next);
  }
  return {};
}

struct Proposal {
  ProposedChange change;
  std::string human_actor;
};

JsonValue set_record(const vault::WriteCtx& ctx, const std::string& rel,
                     const std::optional<std::string>& id, const std::string& field,
                     JsonValue old_value, JsonValue new_value, JsonValue evidence) {
  journal::JournalEntry entry = journal::journal_entry(ctx, journal::JournalOp::Set, rel);
  entry.id = id;
  entry.field = field;
  entry.old_value = std::move(old_value);
  entry.new_value = std::move(new_value);
  entry.evidence = std::move(evidence);
  return journal::build_journal_record(entry);
}

}  // namespace

std::span<const std::string_view> judged_fields(std::string_view prefix) {
  if (prefix == "task") return kTaskJudged;
  if (prefix == "appr") return kApprovalJudged;
  return {};
}

YamlValue judgment_stamp_mapping(const JudgmentStamp& stamp) {
  YamlSequence fields;
  for (const std::string& f : stamp.fields) fields.push_back(YamlValue::string(f));
  YamlMapping m;
  m.emplace_back(YamlValue::string("run_id"),
                 stamp.run_id ? YamlValue::string(*stamp.run_id) : YamlValue::null());
  m.emplace_back(YamlValue::string("actor"), YamlValue::string(stamp.actor));
  m.emplace_back(YamlValue::string("at"), YamlValue::string(stamp.at));
  m.emplace_back(YamlValue::string("inputs"),
                 stamp.inputs.is_mapping() ? stamp.inputs : YamlValue::mapping());
  m.emplace_back(YamlValue::string("fields"), YamlValue::sequence(std::move(fields)));
  return YamlValue::mapping(std::move(m));
}

std::expected<std::string, vault::WriteError> render_judgment_literal(const YamlValue& stamp) {
  std::string text = dump_yaml_flow(stamp);
  std::string_view t = text;
  while (!t.empty() &&
         (t.front() == ' ' || t.front() == '\n' || t.front() == '\t' || t.front() == '\r'))
    t.remove_prefix(1);
  while (!t.empty() &&
         (t.back() == ' ' || t.back() == '\n' || t.back() == '\t' || t.back() == '\r'))
    t.remove_suffix(1);
  if (t.find('\n') != std::string_view::npos) {
    return std::unexpected(vault::WriteError::judgment_error(vault::JudgmentFault::NotSingleLine));
  }
  return std::string(t);
}

std::optional<std::string> field_value_literal(std::string_view field, const JsonValue& value) {
  std::string literal;
  if (field == "judgment" && value.is_object()) {
    auto rendered = render_judgment_literal(json_to_yaml_value(value));
    if (!rendered) return std::nullopt;
    literal = std::move(*rendered);
  } else {
    literal = yaml_literal_text(json_to_yaml_value(value));
  }
  if (check_frontmatter_value(literal)) return std::nullopt;
  return literal;
}

namespace {

// A note's text as read for a write: parsed, and with `refuse_block_judgment` a block judgment
// refused.
std::expected<NoteForWrite, vault::WriteError> note_for_write(std::string text,
                                                              bool refuse_block_judgment,
                                                              const std::string& shown) {
  auto note = vault::parse_note(text);
  if (!note) return std::unexpected(vault::WriteError::no_readable_frontmatter(shown));
  if (refuse_block_judgment && find_block_judgment(text)) {
    return std::unexpected(
        vault::WriteError::judgment_error(vault::JudgmentFault::BlockNotFlowMapping));
  }
  return NoteForWrite{std::move(text), std::move(*note)};
}

}  // namespace

std::expected<NoteForWrite, vault::WriteError> read_note_for_write(const fs::path& path,
                                                                   bool refuse_block_judgment,
                                                                   std::string_view label) {
  std::string shown = label.empty() ? vault::path_display_text(path) : std::string(label);
  auto text = vault::read_note(path);
  if (!text) return std::unexpected(vault::WriteError::failed(text.error().display()));
  return note_for_write(std::move(*text), refuse_block_judgment, shown);
}

namespace {

// What one set makes of the note as read under the writer lock: the records to append, the line
// edits, and the changes held back for a proposal.
struct SetPlan {
  std::vector<FieldPair> edits;
  std::vector<JsonValue> records;
  std::vector<Proposal> proposals;
  YamlValue frontmatter;  // the note's frontmatter as read
};

std::expected<SetPlan, vault::WriteError> plan_set(const NoteForWrite& read, const std::string& rel,
                                                   std::span<const FieldPair> pairs,
                                                   const vault::WriteCtx& ctx,
                                                   journal::Journal& journal,
                                                   const SetOptions& options,
                                                   std::map<std::string, std::string>& held) {
  SetPlan plan;
  const YamlValue& fm = read.note.frontmatter;
  std::optional<std::string> id;
  if (auto id_text = get_field_text(fm, "id"); id_text && vault::is_note_id(*id_text)) id = id_text;
  const std::string prefix(vault::note_id_prefix(rel, fm));
  const bool agent_judgment = options.judged && vault::is_agent_actor(ctx.actor);
  const JsonValue evidence = options.evidence.value_or(JsonValue());

  for (const FieldPair& pair : pairs) {
    const YamlValue current = field_or_null(fm, pair.field);
    const YamlValue wanted = parse_yaml_literal(pair.literal);
    JsonValue current_json = yaml_to_json_value(current);
    JsonValue wanted_json = yaml_to_json_value(wanted);
    if (json_equal(current_json, wanted_json)) continue;
    if (agent_judgment && id && is_judged_field(prefix, pair.field)) {
      const auto found = journal::find_human_field_origin(journal, *id, pair.field);
      if (!found) {
        // The file not read may hold the student's set: the agent's value waits for a whole read.
        held[pair.field] =
            fmt::format("judge-once: journal not read whole ({})", found.error().file);
        continue;
      }
      if (const auto& origin = *found) {
        const std::string who(origin->text(journal::JournalRecord::Text::Actor).value_or(""));
        if (options.propose) {
          if (current.is_null()) {
            held[pair.field] = "judge-once: cannot propose from null";
          } else {
            // A field given twice keeps its first place and its last value.
            auto same =
                std::find_if(plan.proposals.begin(), plan.proposals.end(),
                             [&](const Proposal& p) { return p.change.field == pair.field; });
            Proposal p{{pair.field, std::move(current_json), std::move(wanted_json)}, who};
            if (same != plan.proposals.end()) {
              *same = std::move(p);
            } else {
              plan.proposals.push_back(std::move(p));
            }
          }
        } else {
          held[pair.field] =
              fmt::format("judge-once: {} set by {} at {}", pair.field, who, origin->ts());
        }
        continue;
      }
    }
    plan.records.push_back(set_record(ctx, rel, id, pair.field, std::move(current_json),
                                      std::move(wanted_json), evidence));
    plan.edits.push_back(pair);
  }

  if (agent_judgment) {
    std::vector<std::string> stamped;
    for (const FieldPair& e : plan.edits) {
      if (is_judged_field(prefix, e.field)) stamped.push_back(e.field);
    }
    std::stable_sort(stamped.begin(), stamped.end());
    stamped.erase(std::unique(stamped.begin(), stamped.end()), stamped.end());
    if (!stamped.empty()) {
      JudgmentStamp stamp;
      stamp.run_id = ctx.run_id;
      stamp.actor = ctx.actor;
      stamp.at = journal::format_utc_timestamp(std::nullopt);
      if (options.inputs && options.inputs->is_mapping()) stamp.inputs = *options.inputs;
      stamp.fields = std::move(stamped);
      YamlValue mapping = judgment_stamp_mapping(stamp);
      auto literal = render_judgment_literal(mapping);
      if (!literal) return std::unexpected(literal.error());
      plan.records.push_back(set_record(ctx, rel, id, "judgment",
                                        yaml_to_json_value(field_or_null(fm, "judgment")),
                                        yaml_to_json_value(mapping), JsonValue()));
      plan.edits.push_back({"judgment", std::move(*literal)});
    }
  }
  plan.frontmatter = fm;
  return plan;
}

// The set's edit of the note's text, worked out but not journaled: the edited text (nothing when
// every field already holds its value). Touches the journal only for a judged set.
std::expected<std::optional<std::string>, vault::WriteError> plan_edit_for_set(
    const std::string& text, const std::string& rel, std::span<const FieldPair> pairs,
    const vault::WriteCtx& ctx, journal::Journal& journal, const SetOptions& options,
    SetOutcome& outcome, SetPlan& plan) {
  auto read = note_for_write(text, true, rel);
  if (!read) return std::unexpected(read.error());
  auto planned = plan_set(*read, rel, pairs, ctx, journal, options, outcome.held);
  if (!planned) return std::unexpected(planned.error());
  plan = std::move(*planned);
  if (plan.edits.empty()) return std::nullopt;
  if (auto ok = verify_edits(text, plan.edits, rel); !ok) return std::unexpected(ok.error());
  auto edited = set_frontmatter_lines(text, plan.edits, rel);
  if (!edited) return std::unexpected(edited.error());
  if (auto fits = check_readable_result(rel, *edited); !fits) return std::unexpected(fits.error());
  return std::optional<std::string>(std::move(*edited));
}

// The literal each of a plan's records is written with.
std::vector<std::string> plan_literals(const SetPlan& plan) {
  std::vector<std::string> literals;
  literals.reserve(plan.edits.size());
  for (const FieldPair& edit : plan.edits) literals.push_back(edit.literal);
  return literals;
}

// Journals a planned edit's records; the edited text is handed back only once they are appended.
std::expected<std::optional<std::string>, vault::WriteError> journal_planned_edit(
    std::expected<std::optional<std::string>, vault::WriteError> edited, JournaledWrite& write,
    SetOutcome& outcome, SetPlan& plan) {
  if (!edited || !*edited) return edited;
  if (auto failed = copy_set_literals(write, plan.records, plan_literals(plan))) {
    return std::unexpected(std::move(*failed));
  }
  // The set's records go out in one write: a kill leaves all of them journaled or none.
  if (auto appended = write.append(std::span<JsonValue>(plan.records)); !appended)
    return std::unexpected(appended.error());
  for (const JsonValue& record : plan.records) outcome.records.push_back(record);
  return edited;
}

// The set's edit of the note's text as read under the writer lock: planned, checked, and its
// records journaled before the edited text is handed back to be written; nothing when every field
// already holds its value.
std::expected<std::optional<std::string>, vault::WriteError> edit_for_set(
    const std::string& text, const std::string& rel, std::span<const FieldPair> pairs,
    const vault::WriteCtx& ctx, JournaledWrite& write, const SetOptions& options,
    SetOutcome& outcome, SetPlan& plan) {
  return journal_planned_edit(
      plan_edit_for_set(text, rel, pairs, ctx, write.journal(), options, outcome, plan), write,
      outcome, plan);
}

// Borrowed field texts as the writer's own.
std::vector<FieldPair> owned_pairs(
    std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  std::vector<FieldPair> owned;
  owned.reserve(pairs.size());
  for (const auto& [field, literal] : pairs) {
    owned.push_back({std::string(field), std::string(literal)});
  }
  return owned;
}

}  // namespace

std::expected<void, vault::WriteError> check_set_request(const fs::path& vault,
                                                         const vault::WriteCtx& ctx,
                                                         std::span<const FieldPair> pairs) {
  if (auto may = vault::check_actor_may_write(vault, ctx); !may) {
    return std::unexpected(vault::WriteError::refused(may.error()));
  }
  for (const FieldPair& pair : pairs) {
    if (pair.literal.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(vault::WriteError::value_with_line_break(pair.field));
    }
  }
  for (const FieldPair& pair : pairs) {
    if (auto fault = field_name_fault(pair.field)) {
      return std::unexpected(vault::WriteError::failed(*fault));
    }
  }
  return {};
}

std::expected<void, vault::WriteError> check_set_edit(
    const fs::path& vault, std::string_view target, std::span<const FieldPair> pairs,
    const vault::WriteCtx& ctx, journal::Journal& journal, const SetOptions& options) {
  if (auto asked = check_set_request(vault, ctx, pairs); !asked) {
    return std::unexpected(asked.error());
  }
  auto resolved = journal::resolve_note_target(vault, target, journal);
  if (!resolved) return {};
  const std::string rel = vault::vault_rel_path(vault, *resolved);
  auto text = vault::read_note_fresh(*resolved);
  if (!text) return std::unexpected(vault::WriteError::failed(text.error().display()));
  SetOutcome outcome;
  SetPlan plan;
  auto edited = plan_edit_for_set(*text, rel, pairs, ctx, journal, options, outcome, plan);
  if (!edited) return std::unexpected(edited.error());
  return {};
}

std::expected<SetOutcome, vault::WriteError> set_note_fields(
    const fs::path& vault, std::string_view target, std::span<const FieldPair> pairs,
    const vault::WriteCtx& ctx, journal::Journal& journal, const SetOptions& options) {
  if (auto asked = check_set_request(vault, ctx, pairs); !asked) {
    return std::unexpected(asked.error());
  }
  auto resolved = journal::resolve_note_target(vault, target, journal);
  if (!resolved) return std::unexpected(vault::WriteError::target(resolved.error().message()));
  SetOutcome outcome;
  outcome.path = *resolved;
  outcome.rel_path = vault::vault_rel_path(vault, *resolved);
  const std::string& rel = outcome.rel_path;

  // The whole edit is planned from the note as it stands under the writer lock, journaled, and
  // written, before the lock is let go: a change another process made before it is kept.
  SetPlan plan;
  auto written = rewrite_note_atomically(
      vault, journal, *resolved, rel, [&](const std::string& text, JournaledWrite& write) {
        return edit_for_set(text, rel, pairs, ctx, write, options, outcome, plan);
      });
  if (!written) return std::unexpected(written.error());
  outcome.changed = std::move(plan.edits);

  if (!plan.proposals.empty()) {
    std::set<std::string> fields;
    for (const Proposal& p : plan.proposals) fields.insert(p.change.field);
    if (auto pending = find_pending_amendment(vault, rel, fields)) {
      const std::string name = vault::file_name_text(*pending);
      for (const std::string& f : fields) {
        outcome.held[f] = fmt::format("judge-once: proposal already pending ({})", name);
      }
    } else {
      std::vector<ProposedChange> changes;
      bool by_orlet = false;
      for (Proposal& p : plan.proposals) {
        by_orlet = by_orlet || p.human_actor == vault::kLegacyHumanActor;
        changes.push_back(std::move(p.change));
      }
      std::optional<std::string> judgment_id, judgment_kind;
      if (options.inputs) {
        judgment_id = get_field_text(*options.inputs, "judgment_id");
        judgment_kind = get_field_text(*options.inputs, "judgment_kind");
        if (!judgment_id || !judgment_kind) judgment_id.reset(), judgment_kind.reset();
      }
      auto card = write_judge_once_proposal(
          vault, *resolved, plan.frontmatter, changes, ctx, journal, options.evidence,
          today_in_zone(system_time_zone()), judgment_id, judgment_kind,
          by_orlet ? vault::kLegacyHumanActor : vault::kStudentActor);
      if (!card && outcome.changed.empty()) return std::unexpected(card.error());
      if (!card) {
        // The note's edit is journaled and written: the caller says so, and the proposal waits.
        for (const std::string& f : fields) {
          outcome.held[f] =
              fmt::format("judge-once: proposal not written ({})", card.error().text());
        }
        outcome.proposal_failed = std::move(card.error());
        return outcome;
      }
      outcome.proposal = std::move(*card);
    }
  }
  return outcome;
}

std::expected<SetOutcome, vault::WriteError> set_note_fields_cloned(
    const fs::path& vault, std::string_view target,
    std::span<const std::pair<std::string_view, std::string_view>> pairs,
    const vault::WriteCtx& ctx, journal::Journal& journal, const SetOptions& options) {
  return set_note_fields(vault, target, owned_pairs(pairs), ctx, journal, options);
}

std::vector<std::optional<vault::WriteError>> try_set_fields_of_notes(
    const WriteEnv& env, std::span<const NoteFieldEdit> edits) {
  std::vector<std::optional<vault::WriteError>> failed(edits.size());
  std::vector<NoteToRewrite> notes;
  std::vector<std::size_t> asked_at;  // the edit of each note to rewrite
  std::vector<std::vector<FieldPair>> pairs;
  // Each edit's request checked and its note found on the machine's cores (a look at every
  // folder of its path), then taken in order.
  struct Asked {
    std::vector<FieldPair> owned;
    std::optional<NoteToRewrite> note;
  };
  std::vector<Asked> asked(edits.size());
  platform::for_each_index(edits.size(), [&](std::size_t i) {
    Asked& one = asked[i];
    one.owned = owned_pairs(edits[i].pairs);
    if (auto checked = check_set_request(env.vault, env.ctx, one.owned); !checked) {
      failed[i] = std::move(checked.error());
      return;
    }
    const std::string target = vault::vault_rel_path(env.vault, edits[i].path);
    auto resolved = journal::resolve_note_target(env.vault, target, env.journal);
    if (!resolved) {
      failed[i] = vault::WriteError::target(resolved.error().message());
      return;
    }
    one.note = NoteToRewrite{*resolved, vault::vault_rel_path(env.vault, *resolved)};
  });
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (!asked[i].note) continue;
    notes.push_back(std::move(*asked[i].note));
    asked_at.push_back(i);
    pairs.push_back(std::move(asked[i].owned));
  }
  asked.clear();
  // Each note's edit is worked out beside the others' as the note is read (parsing the note and
  // its edited text is most of the work); the records are journaled in order afterwards, each
  // stamped when its note is edited, so that the journal's times rise with its lines as they
  // would one by one. An unjudged set reads nothing of the journal to plan.
  struct Prepared {
    std::string text;  // the text planned from
    SetOutcome outcome;
    SetPlan plan;
    std::expected<std::optional<std::string>, vault::WriteError> edited;
  };
  std::vector<std::optional<Prepared>> prepared(notes.size());
  // The records of a stretch of notes go out in one locked write (append_journal_records) rather
  // than one each. An edited note's text is handed on before its records are written, which is
  // safe: no note is written before every record is appended and flushed (the last stretch goes
  // out before the batch's commit), and a failed append leaves every note as it was.
  constexpr std::size_t kRecordsPerWrite = 128;
  std::vector<JsonValue> unwritten;
  std::optional<vault::WriteError> append_failed;
  auto write_records = [&](JournaledWrite& write) -> std::expected<void, vault::WriteError> {
    if (!append_failed && !unwritten.empty()) {
      if (auto appended = write.append(std::span<JsonValue>(unwritten)); !appended)
        append_failed = appended.error();
    }
    unwritten.clear();
    if (append_failed) return std::unexpected(*append_failed);
    return {};
  };
  const auto written = rewrite_notes_atomically(
      env.vault, notes, env.journal,
      [&](std::size_t at, const std::string& text,
          JournaledWrite& write) -> std::expected<std::optional<std::string>, vault::WriteError> {
        std::optional<Prepared> ready = std::move(prepared[at]);
        prepared[at].reset();
        if (ready && ready->text == text) {
          if (!ready->edited || !*ready->edited) return std::move(ready->edited);
          for (JsonValue& record : ready->plan.records)
            record["ts"] = journal::format_utc_timestamp();
          if (auto failed =
                  copy_set_literals(write, ready->plan.records, plan_literals(ready->plan))) {
            return std::unexpected(std::move(*failed));
          }
          for (JsonValue& record : ready->plan.records) unwritten.push_back(std::move(record));
          if (unwritten.size() >= kRecordsPerWrite) {
            if (auto done = write_records(write); !done) return std::unexpected(done.error());
          }
          return std::move(ready->edited);
        }
        // Planned afresh and journaled at once: the records before it go first.
        if (auto done = write_records(write); !done) return std::unexpected(done.error());
        SetOutcome outcome;
        SetPlan plan;
        return edit_for_set(text, notes[at].label, pairs[at], env.ctx, write, {}, outcome, plan);
      },
      [&](std::size_t at, const std::string& text) {
        Prepared ready{text, {}, {}, std::nullopt};
        ready.edited = plan_edit_for_set(text, notes[at].label, pairs[at], env.ctx, env.journal, {},
                                         ready.outcome, ready.plan);
        ready.plan.frontmatter = YamlValue();  // only its records are used later
        prepared[at] = std::move(ready);
      },
      write_records);
  for (std::size_t k = 0; k < written.size(); ++k) {
    if (!written[k]) failed[asked_at[k]] = written[k].error();
  }
  return failed;
}

}  // namespace brisol::notes
