/*
 * Files an amend card that proposes moving an active task's `status` to done. propose_mark_done
 * checks the path, the task note, the journal and then the cards in approvals/ and archive/, and
 * the first check that stops it gives the reason in a MarkDoneSkipped. When all pass and the run
 * is not dry, it renders the card and hands it to notes::create_note; the task note is left as it
 * is. The duplicate check reads the same fields that render_mark_done_card writes, so the two must
 * change together.
 */
#include "approvals/completion.hpp"

#include <fmt/format.h>

#include "journal/journal_reader.hpp"
#include "notes/answer_buttons.hpp"
#include "notes/note_ops.hpp"
#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWhyLimit = 200;

YamlOut str(std::string_view s) { return YamlOut::str(std::string(s)); }

// A card key read as its text form, trimmed; empty when absent.
std::string trimmed_text(const YamlValue& card, std::string_view key) {
  const YamlValue* value = get_field(card, key);
  return value == nullptr ? std::string() : trim_text(py_str_yaml(*value));
}

// Whether the note is a completion card (any status) for this task: an amend card whose
// `changes.status.to` is "done" and which names the task by id, or by path when either side has
// no id.
bool is_completion_card_for(const YamlValue& card, std::string_view task_rel,
                            const std::optional<std::string>& task_id) {
  if (trimmed_text(card, "type") != "approval" || trimmed_text(card, "kind") != "amend") {
    return false;
  }
  const YamlValue* changes = get_field(card, "changes");
  // A card whose `changes` or `changes.status` is not a mapping simply does not count, so one odd
  // card does not end the scan with an error.
  if (changes == nullptr || !changes->is_mapping()) return false;
  const YamlValue* status = get_field(*changes, "status");
  if (status == nullptr || !status->is_mapping()) return false;
  if (field_text_opt(get_field(*status, "to")) != "done") return false;
  const std::optional<std::string> card_target_id = get_field_text(card, "target_id");
  // When both sides have an id, the ids alone decide: a renamed task still matches its card, and a
  // different task at the old path does not.
  if (task_id && card_target_id) return *card_target_id == *task_id;
  return get_field_text(card, "target") == task_rel;
}

// The card's own status is not looked at, so a rejected or executed card blocks as well as a
// pending one. A note that does not load is passed over.
bool already_proposed(const fs::path& vault, std::string_view task_rel,
                      const std::optional<std::string>& task_id) {
  for (std::string_view folder : {"approvals", "archive"}) {
    for (const fs::path& path : vault::list_note_paths(vault / folder)) {
      const std::optional<Note> card = vault::load_note(path);
      if (card && is_completion_card_for(card->frontmatter, task_rel, task_id)) return true;
    }
  }
  return false;
}

}  // namespace

// Builds the text without touching the vault; the keys are added in the order the card shows them.
// `target_id` and the judgment keys are left out when absent, while `expires` and `snooze_until`
// are written as null. No `id` is set here: the card gains it when it is filed.
std::string render_mark_done_card(std::string_view task_rel, std::string_view title,
                                  const std::optional<std::string>& task_id,
                                  const CompletionEvidence& evidence,
                                  std::chrono::year_month_day proposal_date,
                                  std::string_view created_by,
                                  const std::optional<JudgmentRef>& judgment) {
  YamlOutMap m;
  m.emplace_back(str("type"), str("approval"));
  m.emplace_back(str("kind"), str("amend"));
  m.emplace_back(str("title"), str(fmt::format("Mark done: {}", title)));
  m.emplace_back(str("status"), str("pending"));
  m.emplace_back(str("target"), str(task_rel));
  if (task_id) m.emplace_back(str("target_id"), str(*task_id));
  m.emplace_back(str("urgency"), str("decreases"));
  m.emplace_back(str("proposed_at"), YamlOut::date(proposal_date));
  m.emplace_back(str("first_proposed_at"), YamlOut::date(proposal_date));
  m.emplace_back(str("expires"), YamlOut::null());
  m.emplace_back(str("snooze_until"), YamlOut::null());
  m.emplace_back(str("created_by"), str(created_by));
  if (judgment) {
    m.emplace_back(str("judgment_id"), str(judgment->judgment_id));
    m.emplace_back(str("judgment_kind"), str(judgment->judgment_kind));
  }
  // `from` is fixed because propose_mark_done gets this far only with a task whose status is
  // active. Any other caller must keep to that.
  YamlOutMap from_to;
  from_to.emplace_back(str("from"), str("active"));
  from_to.emplace_back(str("to"), str("done"));
  YamlOutMap changes;
  changes.emplace_back(str("status"), YamlOut::map(std::move(from_to)));
  m.emplace_back(str("changes"), YamlOut::map(std::move(changes)));

  // Details that are not an object are replaced by an empty one, since `source` can only be added
  // as a key of an object. A `source` already among the details is overwritten by the evidence's
  // own.
  JsonValue shown = evidence.details.is_object() ? evidence.details : JsonValue::object();
  shown["source"] = evidence.source;
  const std::string sentence = fmt::format(
      "{}, so this looks finished. Approve to mark it done; reject and it will not be proposed "
      "again. Evidence: {}",
      collapse_and_truncate(evidence.why, kWhyLimit), canonical_json(shown));
  // The closing fence follows the frontmatter directly, so render_frontmatter has to end its text
  // with a newline.
  return fmt::format("---\n{}---\n\n**Why proposed:** {}\n{}",
                     render_frontmatter(YamlOut::map(std::move(m))), sentence,
                     notes::kAnswerButtonsFramed);
}

MarkDoneOutcome propose_mark_done(const fs::path& vault, const fs::path& task_path,
                                  const CompletionEvidence& evidence,
                                  std::chrono::year_month_day proposal_date, const vault::WriteCtx& ctx,
                                  journal::Journal& journal, bool dry_run,
                                  const std::optional<JudgmentRef>& judgment) {
  const fs::path absolute = task_path.is_absolute() ? task_path : vault / task_path;
  const std::string rel = vault::vault_rel_path(vault, absolute);
  constexpr std::string_view kTasks = "tasks/";
  if (!rel.starts_with(kTasks) || rel.find('/', kTasks.size()) != std::string::npos) {
    return MarkDoneSkipped{fmt::format("not a task note: {}", rel)};
  }

  auto text_read = vault::read_note(absolute);
  // A failed read and a failed parse end up in the same error, so both are reported as unreadable.
  auto task = text_read ? vault::parse_note(*text_read) : std::unexpected(text_read.error());
  if (!task) return MarkDoneSkipped{fmt::format("unreadable: {}", rel)};
  const YamlValue& fm = task->frontmatter;

  const std::optional<std::string> status = field_text_opt(get_field(fm, "status"));
  if (!status) return MarkDoneSkipped{"no status field"};
  if (*status != "active") return MarkDoneSkipped{fmt::format("status is {}", *status)};

  const std::optional<std::string> task_id = get_field_text(fm, "id");
  // The journal is searched by id, so a task without one goes on without this check.
  if (task_id) {
    // A status the student set by hand stays theirs; a creation that included it does not count.
    const auto origin = journal::find_human_field_origin(journal, *task_id, "status");
    // A journal read only in part could hide a status set by hand, so the proposal is held back.
    if (!origin) {
      return MarkDoneSkipped{fmt::format("journal not read whole ({})", origin.error().file)};
    }
    // The outer value says whether the journal was read, the inner one whether an origin was
    // found; with no origin the task goes on.
    if (*origin && (*origin)->op_is(journal::JournalOp::Set)) {
      return MarkDoneSkipped{"status set by hand"};
    }
  }

  if (already_proposed(vault, rel, task_id)) return MarkDoneSkipped{"already proposed"};
  // A dry run ends before the write, so a card name that is already taken shows up only in a real
  // run.
  if (dry_run) return MarkDoneWouldPropose{};

  const std::string stem = vault::file_stem_text(absolute);
  const std::optional<std::string> title = get_nonempty_field_text(fm, "title");
  const std::string text = render_mark_done_card(rel, title ? *title : stem, task_id, evidence,
                                                 proposal_date, ctx.actor, judgment);
  // The name comes from the task's stem alone. Any note already at that path makes the create
  // fail, and the error is passed on as MarkDoneWriteFailed.
  auto created =
      notes::create_note(vault, fmt::format("approvals/amend-{}-done.md", stem), text, ctx, journal);
  if (!created) return MarkDoneWriteFailed{created.error()};
  return MarkDoneProposed{*created};
}

}  // namespace brisol::approvals
