/*
 * Turns mail claims into the text of task notes, amendment cards and heads-ups, and writes the
 * cards and heads-ups to the vault. mail_claim_record comes first: it cleans and checks the
 * sender, reason and evidence, and the renderers build on its result. Small helpers each return
 * finished frontmatter or body lines, which write_mail_amend_card joins, parses back and checks
 * before creating a file. render_mail_task_note returns its text and leaves the writing to the
 * caller. Failures come back as WriteError values.
 */
#include "mail/mail_writers.hpp"

#include <fmt/format.h>

#include "approvals/amendments.hpp"
#include "approvals/apply_amendment.hpp"
#include "courses/task_note.hpp"
#include "mail/mail_claim_texts.hpp"
#include "notes/answer_buttons.hpp"
#include "notes/note_ops.hpp"
#include "platform/path_text.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/number_text.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::mail {
namespace {

namespace fs = std::filesystem;

// A JSON value as the also-claimed line shows it.
std::string claimed_value_text(const JsonValue& value) {
  // Text is shown without quotes; values that are neither null nor text appear as JSON, so the
  // number 3 reads 3.
  if (value.is_null()) return "no date";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Two single changes get a sentence of their own: a status set to archived, and a due date where
// there was none. Otherwise the fields are listed, so changes to due and status give "Email
// changed due, status for" and the title.
std::string amend_card_title(const std::vector<Change>& changes, std::string_view target_title) {
  if (changes.size() == 1 && changes[0].field == "status" &&
      changes[0].to == JsonValue("archived")) {
    return fmt::format("Email says {} was cancelled", target_title);
  }
  // Looks at the old value: a due date that replaces an earlier one falls through to the general
  // title.
  if (changes.size() == 1 && changes[0].field == "due" && changes[0].from.is_null()) {
    return fmt::format("Email gave a due date for {}", target_title);
  }
  std::string fields;
  for (const Change& change : changes) {
    if (!fields.empty()) fields += ", ";
    fields += change.field;
  }
  return fmt::format("Email changed {} for {}", fields, target_title);
}

}  // namespace

// The context keeps a pointer to `journal`, so the journal must outlive it.
MailWriteCtx mail_write_ctx(const fs::path& vault, std::string via,
                            std::optional<std::string> run_id, journal::Journal& journal,
                            Date today, const CardTiming& timing) {
  MailWriteCtx ctx;
  ctx.write = vault::new_write_ctx(std::string(kMailActor), std::move(via));
  ctx.write.run_id = std::move(run_id);
  ctx.timing = timing;
  ctx.vault = vault;
  ctx.journal = &journal;
  ctx.today = today;
  return ctx;
}

std::expected<void, vault::WriteError> check_frontmatter_fields(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [field, text] : fields) {
    // A result that tests true means the text is unfit for frontmatter. The first such field ends
    // the check and is named in the error.
    if (check_frontmatter_value(text)) {
      return std::unexpected(vault::WriteError::value_with_line_break(std::string(field)));
    }
  }
  return {};
}

std::expected<MailClaimRecord, vault::WriteError> mail_claim_record(
    const ClaimId& id, const MailMessage& message, const Claim& claim,
    const std::optional<std::string>& judgment_id) {
  // Values are given by position, so their order must match the fields of MailClaimRecord.
  MailClaimRecord record{id.key(),
                         format_sender(message.sender_name, message.sender_addr),
                         mail_date_text(message),
                         mail_evidence_line(message, claim),
                         strip_mail_controls(claim.why),
                         strip_mail_controls(claim.evidence),
                         judgment_id};
  // Checks the record's finished texts, not the raw claim, so what passes here is what the
  // renderers later write.
  auto checked = check_frontmatter_fields(
      {{"sender", record.sender}, {"why", record.why}, {"evidence", record.evidence}});
  if (!checked) return std::unexpected(checked.error());
  return record;
}

// An absent value becomes the bare word null, which YAML reads as no value rather than as text.
std::string yaml_text_or_null(const std::optional<std::string>& text) {
  return text ? string_literal(*text) : std::string("null");
}

// A repeated key keeps its first place and takes the last value: a=1, b=2, a=3 gives a=3, b=2.
std::string yaml_text_map_literal(const std::vector<std::pair<std::string, std::string>>& pairs) {
  YamlMapping mapping;
  for (const auto& [key, value] : pairs) {
    auto same = std::find_if(mapping.begin(), mapping.end(), [&, &key = key](const YamlEntry& e) {
      return e.first.as_string() == key;
    });
    if (same != mapping.end()) {
      same->second = YamlValue::string(value);
    } else {
      mapping.emplace_back(YamlValue::string(key), YamlValue::string(value));
    }
  }
  // Trimmed because the caller sets the text behind "mail_asof: " and adds the line break itself.
  return trim_text(
      emit_yaml(yaml_to_yaml_out(YamlValue::mapping(std::move(mapping))), true, false));
}

std::string render_mail_task_note(const ItemDraft& item, const MailClaimRecord& record) {
  // Title and course come from the item, not from the checked record, so their control characters
  // are stripped here.
  const std::optional<std::string> course =
      item.course ? std::optional(strip_mail_controls(*item.course)) : std::nullopt;
  std::string source_lines = judgment_lines(record.judgment_id);
  // Records as of when the mail gave the due date; without that instant the key is left out
  // altogether.
  if (item.due_as_of) {
    source_lines += fmt::format(
        "mail_asof: {}\n", yaml_text_map_literal({{"due", mail_instant_text(*item.due_as_of)}}));
  }
  const courses::TemplateValue values[] = {
      {"{title}", string_literal(strip_mail_controls(item.title))},
      {"{course}", yaml_text_or_null(course)},
      {"{due}", yaml_text_or_null(item.due)},
      {"{effort_hours}", float_number_text(item.effort_hours)},
      {"{effort_confidence}", "low"},
      {"{effort_source}", "inferred"},
      {"{importance}", int_number_text(item.importance)},
      {"{importance_reason}", string_literal(record.why)},
      {"{progress}", "0"},
      {"{created_by}", "mail"},
      {"{uid}", string_literal(record.key)},
      {"{body}", "From email. " + record.evidence_line},
  };
  return courses::task_note_text({.past = item.past,
                                  .enrichment = courses::EnrichmentLine::Last,
                                  .source_lines = std::move(source_lines)},
                                 values);
}

// Each line ends in a break, so the block can be placed between other frontmatter lines. The
// snooze date needs both the flag and a date; a date left over while `snoozed` is false is written
// as null.
std::string card_timing_lines(const CardTiming& timing, std::string_view expires) {
  return fmt::format("proposed_at: {}\nfirst_proposed_at: {}\nexpires: {}\nsnooze_until: {}\n",
                     format_iso_date(timing.from_date), format_iso_date(timing.today), expires,
                     timing.snoozed && timing.snooze_until ? format_iso_date(*timing.snooze_until)
                                                           : std::string("null"));
}

std::string judgment_lines(const std::optional<std::string>& judgment_id) {
  // Returns empty text without an id, so callers can append the result without testing for it.
  if (!judgment_id) return {};
  return fmt::format("judgment_id: {}\njudgment_kind: mail_claim\n", string_literal(*judgment_id));
}

std::string claim_source_lines(const MailClaimRecord& record) {
  return fmt::format("from: {}\nmail_date: {}\nevidence: {}\n", string_literal(record.sender),
                     string_literal(record.mail_date), string_literal(record.evidence));
}

// The indentation nests the field under the "changes:" line, which the caller must write directly
// before the first of these.
std::string amend_change_lines(const Change& change) {
  return fmt::format("  {}:\n    from: {}\n    to: {}\n", change.field,
                     json_literal_text(change.from), json_literal_text(change.to));
}

// The leading line break sets the line off as a paragraph of its own in the card's body.
std::string also_claimed_line(const AlsoClaimed& also) {
  return fmt::format("\n**Also claimed:** {} (from {})\n", claimed_value_text(also.value),
                     format_sender(also.sender_name, also.sender_addr));
}

// Ends in one of three outcomes or an error: an open amendment already covers a field, the
// finished card does not apply, or the card was written. The vault is not written to until
// create_note at the end, so the earlier returns leave no card behind.
std::expected<AmendCardOutcome, vault::WriteError> write_mail_amend_card(
    const MailWriteCtx& ctx, const ClaimId& id, std::string_view target,
    const std::vector<Change>& changes, const CardTiming& timing,
    const std::vector<AlsoClaimed>& also_claimed, const MailMessage& message, const Claim& claim,
    const std::optional<std::string>& judgment_id) {
  for (const Change& change : changes) {
    // One field with an open amendment is enough to hold back the whole card, even if the other
    // changes are new.
    if (approvals::find_open_amendment(ctx.vault, target, change.field)) return AmendAlreadyOpen{};
  }
  auto record = mail_claim_record(id, message, claim, judgment_id);
  if (!record) return std::unexpected(record.error());
  // These senders appear only in the body, but they pass the same check, so a bad one fails the
  // card before any text is built.
  for (const AlsoClaimed& also : also_claimed) {
    const std::string sender = format_sender(also.sender_name, also.sender_addr);
    if (auto checked = check_frontmatter_fields({{"sender", sender}}); !checked) {
      return std::unexpected(checked.error());
    }
  }
  const std::string stem = vault::file_stem_text(platform::path_from_utf8(target));
  // The file stem stands in when the note cannot be loaded or has no title, so neither case is an
  // error.
  std::string target_title = stem;
  if (const auto note = vault::load_note(ctx.vault / platform::path_from_utf8(target))) {
    if (auto title = get_field_text_in(&note->frontmatter, "title")) target_title = *title;
  }
  // The title comes from the target note and not from the mail, so the record's check did not
  // cover it.
  if (auto checked = check_frontmatter_fields({{"title", target_title}}); !checked) {
    return std::unexpected(checked.error());
  }

  std::string text = "---\ntype: approval\nkind: amend\n";
  text += fmt::format("title: {}\n", string_literal(amend_card_title(changes, target_title)));
  text += timing.snoozed ? "status: snoozed\n" : "status: pending\n";
  text += fmt::format("target: {}\n", string_literal(target));
  text += card_timing_lines(timing, "null");
  text += "created_by: mail\n";
  text += judgment_lines(record->judgment_id);
  text += fmt::format("source_uid: {}\n", string_literal(record->key));
  text += claim_source_lines(*record);
  // Must stay the last key of the frontmatter block as built here: the indented change lines
  // follow it at once, and then the closing marker.
  text += "changes:\n";
  for (const Change& change : changes) text += amend_change_lines(change);
  text += "---\n\n";
  text += fmt::format("**Why proposed:** {}\n\n", record->why);
  text += fmt::format("**From:** {} on {}\n\n", record->sender, record->mail_date);
  text += fmt::format("**Evidence:** \"{}\"\n", record->evidence);
  for (const AlsoClaimed& also : also_claimed) text += also_claimed_line(also);
  text += notes::kAnswerButtonsFramed;

  // Reads the text back as a note and checks it against the vault before anything is created. A
  // card that fails is reported as not applicable, not as an error.
  const auto card = vault::parse_note(text);
  if (!card || !approvals::check_amendment(ctx.vault, card->frontmatter)) {
    return AmendNotApplicable{};
  }
  std::string name = "amend-" + stem;
  // For stem essay with changes to due and status the name becomes amend-essay-due-status;
  // free_note_path then turns it into a path under approvals.
  for (std::size_t i = 0; i < changes.size(); ++i) name += "-" + changes[i].field;
  const std::string path = vault::free_note_path(ctx.vault, "approvals", name);
  auto created = notes::create_note(ctx.vault, path, text, ctx.write, *ctx.journal);
  if (!created) return std::unexpected(created.error());
  return AmendWritten{*created};
}

// An existing note carries its own path. A planned one is looked up by claim id among the notes
// made so far, so it must be created before references to it are resolved; otherwise the result is
// empty.
std::optional<std::string> resolve_note_ref(const NotesMade& made, const NoteRef& ref) {
  if (const auto* existing = std::get_if<ExistingNote>(&ref)) return existing->path;
  const auto it = made.find(std::get<PlannedNote>(ref).claim_id);
  if (it == made.end()) return std::nullopt;
  return it->second;
}

// A write error passes through unchanged; other kinds are reduced to their message text.
vault::WriteError info_error_as_write_error(const items::InfoError& error) {
  if (error.kind == items::InfoError::Kind::Write) return error.write;
  return vault::WriteError::failed(items::fmt_info_error(error));
}

std::expected<std::string, vault::WriteError> write_mail_heads_up(
    const MailWriteCtx& ctx, std::string_view kind, const std::optional<std::string>& key,
    std::string_view title, std::string_view body) {
  // All three texts are checked before the close below, so a rejected one leaves an earlier
  // heads-up open.
  if (auto checked = check_frontmatter_fields(
          {{"title", title}, {"body", body}, {"close_key", key.value_or("")}});
      !checked) {
    return std::unexpected(checked.error());
  }
  // Close before open: a failed open leaves no stale heads-up, and the next slot retries.
  if (key) {
    auto closed =
        items::close_info(ctx.vault, *key, std::nullopt, kMailActor, ctx.write, ctx.journal);
    // A failed close ends the call, so no second heads-up is opened beside one that may still be
    // open.
    if (!closed) return std::unexpected(info_error_as_write_error(closed.error()));
  }
  // The key is stored as the new heads-up's close_key, so that a later call with the same key
  // closes this one first. Without a key nothing is closed beforehand.
  items::InfoSpec spec{.title = std::string(title),
                       .kind = std::string(kind),
                       .body = std::string(body),
                       .opened_by = std::string(kMailActor),
                       .close_key = key,
                       .expires = std::nullopt};
  auto opened = items::open_info(ctx.vault, spec, ctx.write, ctx.journal);
  if (!opened) return std::unexpected(info_error_as_write_error(opened.error()));
  return *opened;
}

}  // namespace brisol::mail
