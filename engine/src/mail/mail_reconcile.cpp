/*
 * Turns a batch of mail claims into a plan with one action per claim, writing nothing itself. The
 * claims of all messages are sorted by date and planned one at a time against a working index,
 * into which each op is projected at once, so later claims match against earlier planned results.
 * A claim goes through admission, then matching, and the match outcome picks its op. Claims that
 * share an instant are planned as a group, then passed to conflict resolution along with the index
 * as it stood before the group.
 */
#include "mail/mail_reconcile.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <span>

#include "mail/mail_claim_match.hpp"
#include "mail/mail_claim_texts.hpp"
#include "mail/mail_conflicts.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"

namespace brisol::mail {
namespace {

struct Pair {
  const MailMessage* message;
  std::size_t position;
};

// Ordering date to the nanosecond, then uid by bytes, then position.
bool pair_order(const Pair& a, const Pair& b) {
  if (a.message->ordering_date != b.message->ordering_date) {
    return a.message->ordering_date < b.message->ordering_date;
  }
  if (a.message->uid != b.message->uid) return a.message->uid < b.message->uid;
  return a.position < b.position;
}

// Absent text passes; present text passes only when check_frontmatter_value returns nothing to
// object to.
bool frontmatter_safe(const std::optional<std::string>& text) {
  return !text || !check_frontmatter_value(*text);
}

// The text with its first character upper-cased by Unicode's full mapping.
std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t first_size = 0;
  // Finds how many bytes the first code point takes, so that the cut below never splits a UTF-8
  // sequence.
  for_each_code_point(text, [&](char32_t, std::size_t at, std::size_t size) {
    if (at == 0) first_size = size;
  });
  std::string head;
  // The root locale keeps the result independent of the machine's language settings. The full
  // mapping can lengthen the text, as "ß" becomes "SS", which is why the head is rebuilt and not
  // edited in place.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(first_size)))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(head);
  return head + std::string(text.substr(first_size));
}

// Only the shown title uses these labels; course_notice builds its close key from the plain topic
// word, so rewording a label leaves the keys unchanged.
std::string_view topic_label(CourseInfoTopic topic) {
  switch (topic) {
    case CourseInfoTopic::OfficeHours:
      return "office hours";
    case CourseInfoTopic::Other:
      return "course news";
    default:
      return course_info_topic_word(topic);
  }
}

MailOp skip(const ClaimId& id, SkipReason reason) { return {MailOp::Skip{id, reason}}; }

MailOp unmatched_notice(const ClaimId& id, const MailMessage& message, const Claim& claim) {
  MailOp::Notice notice;
  notice.claim_id = id;
  notice.title = "Brisol could not match this to an item";
  notice.evidence = mail_evidence_line(message, claim);
  // The claim's own key keeps the notices of different claims apart, even within one message.
  notice.close_key = id.key();
  notice.unmatched = true;
  return {std::move(notice)};
}

// The claim must carry an item, as it is dereferenced at once. A due that is not a valid date is
// dropped, which leaves the draft with no due, no as-of instant and past unset. A due equal to
// today is not past.
ItemDraft item_draft(const MailMessage& message, const Claim& claim, Date today) {
  const NewItem& item = *claim.item;
  ItemDraft draft;
  draft.title = item.title;
  draft.course = claim.course;
  if (item.due && is_valid_date_text(*item.due)) {
    draft.due = item.due;
    draft.due_as_of = message.ordering_date;
    draft.past = *parse_claim_date(item.due) < today;
  }
  // Out-of-range guesses would distort ranking and capacity.
  draft.effort_hours = std::clamp(item.effort_hours, 0.25, 40.0);
  // An importance of 0 becomes 1 and 9 becomes 5, just as an effort of 100 hours becomes 40.
  draft.importance = std::clamp<std::int64_t>(item.importance, 1, 5);
  draft.item_kind = item.item_kind;
  return draft;
}

// Only an aligned message in the backfill phase may create a note directly; otherwise the item
// becomes a card. Events are stricter: one that is not past gets a card even when direct creation
// is allowed, and a past one is either created straight into the archive or skipped.
MailOp new_item_op(const ClaimId& id, const MailMessage& message, const Claim& claim, Date today,
                   const CardTiming& timing) {
  ItemDraft draft = item_draft(message, claim, today);
  const bool direct = message.phase == MailPhase::Backfill && message.aligned;
  if (draft.item_kind == ItemKind::Event) {
    if (!draft.past) return {MailOp::Propose{std::move(draft), id, timing}};
    if (direct) return {MailOp::Create{std::move(draft), id}};
    return skip(id, SkipReason::Past);
  }
  if (direct) return {MailOp::Create{std::move(draft), id}};
  // Past steers a Create to the archive. An overdue item that goes to a card is offered as an
  // ordinary task, so the flag is cleared.
  draft.past = false;
  return {MailOp::Propose{std::move(draft), id, timing}};
}

// The comparison is strict: a value recorded at the very same instant does not count as later, so
// claims of one instant are not superseded here. A field with no recorded instant never blocks.
bool later_than(const WorkingEntry& note, const std::string& field, Instant as_of) {
  const auto it = note.mail_asof.find(field);
  return it != note.mail_asof.end() && it->second > as_of;
}

// Works in stages: drop the claim if newer mail has already set the field, work out the old and
// new values, drop it if they are equal, then choose between a direct update and an amend card.
// The supersession test comes first, so an outdated claim is reported as Superseded even when its
// value would change nothing.
MailOp field_change_op(const ClaimId& id, const MailMessage& message, const Claim& claim,
                       const ClaimMatch::FieldChange& change, const WorkingIndex& working,
                       Date today, const CardTiming& timing) {
  const WorkingEntry* note = find_note(working, change.target);
  if (note == nullptr) return skip(id, SkipReason::NotAmendable);
  const Instant as_of = message.ordering_date;
  std::string field;
  JsonValue old_value;
  JsonValue new_value;
  if (change.field == ChangeField::Cancelled) {
    if (later_than(*note, "status", as_of)) return skip(id, SkipReason::Superseded);
    if (note->status == "done" || note->status == "archived") {
      return skip(id, SkipReason::NoChange);
    }
    field = "status";
    // A note without a status gives a JSON null, so the card's change still has a from value.
    old_value = note->status ? JsonValue(*note->status) : JsonValue(nullptr);
    new_value = "archived";
  } else {
    if (later_than(*note, "due", as_of)) return skip(id, SkipReason::Superseded);
    if (!change.value || !is_valid_date_text(*change.value)) {
      return skip(id, SkipReason::NoChange);
    }
    // For notes made by one of these importers, a template claim from the backfill does not move
    // the due; claims from other sources or phases go on.
    const bool template_import = note->created_by == "blackboard" ||
                                 note->created_by == "zybooks" || note->created_by == "vhl";
    if (template_import && claim.source == ClaimSource::Template &&
        message.phase == MailPhase::Backfill) {
      return skip(id, SkipReason::Superseded);
    }
    field = "due";
    old_value = note->due;
    new_value = *change.value;
  }
  // Values are compared as JSON text, so a null due and a date text count as different and the
  // first due a note gets is a change.
  if (json_literal_text(old_value) == json_literal_text(new_value)) {
    return skip(id, SkipReason::NoChange);
  }
  // A direct update needs a mail-made note, a due that is not among the human fields, and an
  // aligned backfill message. A cancellation never qualifies and can only become a card.
  const bool direct_source = note->created_by == "mail" && field == "due" &&
                             !note->human_fields.contains("due") &&
                             message.phase == MailPhase::Backfill && message.aligned;
  // Only a due change carries a date: the folder test reads it after the field is known.
  const auto direct_folder = [&] {
    if (note->folder == "tasks") return true;
    if (note->folder != "archive") return false;
    // An archived note is updated directly only if the new due is past too. With today 15
    // September, a move to 12 September is written, while one to 20 September goes on to the amend
    // check.
    const auto due = parse_claim_date(change.value);
    return due && *due < today;
  };
  if (direct_source && direct_folder()) {
    return {MailOp::Update{id, field, mail_evidence_line(message, claim), change.target, new_value,
                           as_of}};
  }
  if (!can_amend(*note, field, old_value, new_value, today)) {
    return skip(id, SkipReason::NotAmendable);
  }
  MailOp::Amend amend;
  amend.claim_id = id;
  amend.changes.push_back(Change{field, old_value, new_value});
  amend.target = change.target;
  amend.timing = timing;
  return {std::move(amend)};
}

// Gives a value only for a due change with a valid date; a cancellation or any other match outcome
// asserts no due.
std::optional<DueClaim> due_claim_of(const ClaimMatch& match) {
  const auto* change = std::get_if<ClaimMatch::FieldChange>(&match.match);
  if (change == nullptr || change->field != ChangeField::Due || !change->value ||
      !is_valid_date_text(*change->value)) {
    return std::nullopt;
  }
  return DueClaim{*change->value, change->target, "due"};
}

// Reads the working index but never changes it; the caller projects the returned ops. Each path
// adds exactly one op, so even a claim that leads to no write leaves a Skip with its reason.
MailAction plan_claim(const MailMessage& message, std::size_t position, const WorkingIndex& working,
                      Date today, const CardTiming& timing) {
  const Claim& claim = message.claims[position];
  MailAction action;
  action.claim_id = ClaimId{message.uid, position};
  action.message = &message;
  action.claim = &claim;
  const ClaimId& id = action.claim_id;
  // Admission runs before matching, so a rejected claim never reaches the matcher and carries no
  // due claim.
  if (!admit_mail_claim(message, claim)) {
    action.ops.push_back(skip(id, SkipReason::Rejected));
    return action;
  }
  const ClaimMatch m = match_claim(working, id, claim);
  if (std::holds_alternative<ClaimMatch::AlreadyApplied>(m.match)) {
    // AlreadyApplied hides which change was meant, so the rules are run again to recover it. The
    // due it asserts is still recorded, unless the target note came from this very claim, as its
    // source_uid then equals the claim's key.
    const ClaimMatch rules = match_claim_rules(working, claim);
    const auto* change = std::get_if<ClaimMatch::FieldChange>(&rules.match);
    const WorkingEntry* target = change ? find_note(working, change->target) : nullptr;
    const bool own_note = target != nullptr && target->source_uid == id.key();
    if (!own_note) action.due_claim = due_claim_of(rules);
  } else {
    action.due_claim = due_claim_of(m);
  }
  action.unmatched = std::holds_alternative<ClaimMatch::Unmatched>(m.match);

  const bool backfill = message.phase == MailPhase::Backfill;
  MailOp op = std::visit(
      [&](const auto& match) -> MailOp {
        using M = std::decay_t<decltype(match)>;
        if constexpr (std::is_same_v<M, ClaimMatch::AlreadyProposed>) {
          // In the backfill phase an item that already has a card is planned again like a fresh
          // one, which may create it directly; in any other phase it is a duplicate.
          if (!backfill) return skip(id, SkipReason::Duplicate);
          return new_item_op(id, message, claim, today, timing);
        } else if constexpr (std::is_same_v<M, ClaimMatch::Fresh>) {
          return new_item_op(id, message, claim, today, timing);
        } else if constexpr (std::is_same_v<M, ClaimMatch::AlreadyApplied>) {
          return skip(id, SkipReason::Duplicate);
        } else if constexpr (std::is_same_v<M, ClaimMatch::Matched>) {
          return skip(id, SkipReason::NoChange);
        } else if constexpr (std::is_same_v<M, ClaimMatch::ReceiptMatched>) {
          return {MailOp::Receipt{id, match.target}};
        } else if constexpr (std::is_same_v<M, ClaimMatch::Unmatched>) {
          // A claim that names a course is left for later resolution with no notice, though the
          // action keeps its unmatched flag. Without a course the user gets a notice.
          if (claim.course) return skip(id, SkipReason::AwaitingResolution);
          return unmatched_notice(id, message, claim);
        } else if constexpr (std::is_same_v<M, ClaimMatch::Invalid>) {
          return unmatched_notice(id, message, claim);
        } else if constexpr (std::is_same_v<M, ClaimMatch::NotTaskClaim>) {
          return {course_notice(id, message, claim)};
        } else {
          return field_change_op(id, message, claim, match, working, today, timing);
        }
      },
      m.match);
  action.ops.push_back(std::move(op));
  return action;
}

}  // namespace

// Checks the fields each kind needs, then the texts that could end up in a note. Dates are tested
// only for shape here; whether they are valid is decided later, where an invalid due is dropped or
// the change skipped.
bool admit_mail_claim(const MailMessage& message, const Claim& claim) {
  switch (claim.kind) {
    case ClaimKind::Noise:
      return false;
    case ClaimKind::Change:
      if (claim.field == ChangeField::Due && claim.value && !is_date_shaped(*claim.value)) {
        return false;
      }
      // A missing value differs from "true" as well, so a cancellation must state it outright.
      if (claim.field == ChangeField::Cancelled && claim.value != "true") return false;
      break;
    case ClaimKind::CourseInfo:
      if (!claim.topic) return false;
      break;
    case ClaimKind::Receipt:
      // A receipt must come from a template and carry no field, item, value or topic.
      if (claim.field || claim.source != ClaimSource::Template || claim.item || claim.value ||
          claim.topic) {
        return false;
      }
      break;
    case ClaimKind::NewItem:
      break;
  }
  const std::optional<std::string> texts[] = {
      message.sender_name,
      message.sender_addr,
      claim.item ? std::optional<std::string>(claim.item->title) : std::nullopt,
      claim.course,
      claim.why,
      claim.evidence};
  // One objectionable text, even an optional one such as the sender's name, rejects the whole
  // claim.
  if (!std::all_of(std::begin(texts), std::end(texts), frontmatter_safe)) return false;
  return !(claim.item && claim.item->due && !is_date_shaped(*claim.item->due));
}

MailOp::Notice course_notice(const ClaimId& id, const MailMessage& message, const Claim& claim) {
  const CourseInfoTopic topic = claim.topic.value_or(CourseInfoTopic::Other);
  const std::string_view name = course_info_topic_word(topic);
  MailOp::Notice notice;
  notice.claim_id = id;
  // Notices on the same course and topic share a close key whatever message they come from. A
  // missing or blank course falls back to the claim's key, which keeps unrelated notices from
  // sharing one.
  if (claim.course && !trim_view(*claim.course).empty()) {
    notice.close_key = fmt::format("mail:{}:{}", *claim.course, name);
    notice.title = fmt::format("{}: {}", *claim.course, topic_label(topic));
  } else {
    notice.close_key = id.key();
    notice.title = upper_first(topic_label(topic));
  }
  notice.evidence = mail_evidence_line(message, claim);
  return notice;
}

MailPlan reconcile_mail_claims(const std::vector<MailNoteIndexEntry>& index,
                               const std::vector<MailMessage>& messages, Date today,
                               std::int64_t activity_days, WorkingIndex* final_index) {
  const CardTiming timing = card_timing(today, activity_days);
  WorkingIndex working = working_index_of(index);
  std::vector<Pair> pairs;
  for (const MailMessage& message : messages) {
    for (std::size_t at = 0; at < message.claims.size(); ++at) pairs.push_back({&message, at});
  }
  // Sorting puts equal ordering dates next to each other, which the grouping below relies on, and
  // makes the plan independent of the order in which messages were pulled.
  std::stable_sort(pairs.begin(), pairs.end(), pair_order);

  MailPlan plan;
  plan.reserve(pairs.size());
  std::size_t start = 0;
  while (start < pairs.size()) {
    // Extends the group while the date stays equal: dates A, A, B give the groups [0, 2) and [2,
    // 3). A single message with two claims already forms a group of two.
    std::size_t end = start + 1;
    while (end < pairs.size() &&
           pairs[end].message->ordering_date == pairs[start].message->ordering_date) {
      ++end;
    }
    std::optional<WorkingIndex> snapshot;
    // The copy must be taken before the group's first claim is projected; a lone claim has nothing
    // to conflict with, so it is spared the cost.
    if (end - start >= 2) snapshot = working;
    const std::size_t first_action = plan.size();
    for (std::size_t at = start; at < end; ++at) {
      plan.push_back(plan_claim(*pairs[at].message, pairs[at].position, working, today, timing));
      // Projecting right away lets the next claim see this result, even within the same instant.
      for (const MailOp& op : plan.back().ops) plan_mail_writes(working, op);
    }
    if (snapshot) {
      // The span covers just this group's actions. Resolution runs before the next group is
      // planned, and working is passed along so that later claims match against the index it
      // leaves.
      resolve_same_instant_conflicts(std::span(plan).subspan(first_action), *snapshot, working,
                                     today, timing);
    }
    start = end;
  }
  // The index is moved out only after the last group; callers that need just the plan pass null.
  if (final_index != nullptr) *final_index = std::move(working);
  return plan;
}

}  // namespace brisol::mail
