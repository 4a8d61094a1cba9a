/*
 * Settles claims of one group that want different due dates for the same note. Actions are
 * gathered by target note, each such key is settled by rewriting the ops of its actions, and the
 * working index is replayed from the snapshot only if some key was rewritten. Decisions are taken
 * against the snapshot because the working index may already hold writes of this same group.
 */
#include "mail/mail_conflicts.hpp"

#include <set>
#include <string>
#include <vector>

#include "mail/mail_claim_match.hpp"
#include "text/literals.hpp"

namespace brisol::mail {
namespace {

bool is_skip(const MailAction& action, SkipReason reason) {
  if (action.ops.size() != 1) return false;
  const auto* skip = std::get_if<MailOp::Skip>(&action.ops.front().op);
  return skip != nullptr && skip->reason == reason;
}

MailOp skip_op(const ClaimId& id, SkipReason reason) { return {MailOp::Skip{id, reason}}; }

// Rendered as a JSON literal so that a claimed date compares directly with the note's current due
// value, which resolve_key renders the same way.
std::string value_text(const std::string& value) { return json_literal_text(JsonValue(value)); }

// The note the key names as it was before the group; a note the group itself plans is taken
// from the snapshot with its planning claim's Create applied.
std::optional<WorkingEntry> note_before_group(std::span<MailAction> group,
                                              const WorkingIndex& snapshot, const NoteRef& target) {
  if (const WorkingEntry* found = find_note(snapshot, target)) return *found;
  const auto* planned = std::get_if<PlannedNote>(&target);
  if (planned == nullptr) return std::nullopt;
  for (const MailAction& action : group) {
    // Only the first action with the planning claim's id is looked at; if it has no Create, the
    // note counts as not found.
    if (action.claim_id != planned->claim_id) continue;
    const MailOp::Create* create = next_create_op(action.ops);
    if (create == nullptr) return std::nullopt;
    // The Create is tried on a copy, since the snapshot must stay as it was for the group's other
    // keys and for the final replay.
    WorkingIndex copy = snapshot;
    plan_mail_writes(copy, MailOp{*create});
    if (const WorkingEntry* found = find_note(copy, target)) return *found;
    return std::nullopt;
  }
  return std::nullopt;
}

// Resolves one conflict key; true when it replaced ops.
bool resolve_key(std::span<MailAction> group, const std::vector<std::size_t>& members,
                 const WorkingIndex& snapshot, Date today, const CardTiming& timing) {
  // The first action of each claim id is kept and later ones are repeats, so that one claim cannot
  // be listed as an alternative to itself.
  std::vector<std::size_t> kept;
  std::vector<std::size_t> repeats;
  for (const std::size_t at : members) {
    bool seen = false;
    for (const std::size_t k : kept) seen = seen || group[k].claim_id == group[at].claim_id;
    (seen ? repeats : kept).push_back(at);
  }
  std::set<std::string> texts;
  for (const std::size_t k : kept) texts.insert(value_text(group[k].due_claim->value));
  // Fewer than two distinct values is agreement, and the ops stay as they were planned.
  if (texts.size() < 2) return false;

  const NoteRef& target = group[members.front()].due_claim->target;
  const std::optional<WorkingEntry> note = note_before_group(group, snapshot, target);
  if (!note) return false;
  const std::string current = json_literal_text(note->due);

  std::optional<std::size_t> chosen;
  // Searches from the last kept claim for a date that would change the note. With a current date
  // of 1 March and claims for 3, 5 and 1 March in that order, 5 March is chosen. Two distinct
  // values cannot both equal the current one, so one is found.
  for (auto it = kept.rbegin(); it != kept.rend() && !chosen; ++it) {
    if (value_text(group[*it].due_claim->value) != current) chosen = *it;
  }
  if (!chosen) return false;

  std::vector<bool> applied(kept.size(), false);
  bool any_applied = false;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const MailAction& action = group[kept[i]];
    if (action.claim == nullptr) continue;
    const ClaimMatch m = match_claim(snapshot, action.claim_id, *action.claim);
    // A claim the snapshot already shows as applied keeps its ops in the loop below. One such
    // claim is enough to rule out an amend: the winner is then skipped as superseded too.
    applied[i] = std::holds_alternative<ClaimMatch::AlreadyApplied>(m.match);
    any_applied = any_applied || applied[i];
  }

  const MailAction& winner = group[*chosen];
  const JsonValue new_value(winner.due_claim->value);
  // This skip stands when no claim was applied and can_amend refuses the change.
  MailOp winning = skip_op(winner.claim_id, SkipReason::NotAmendable);
  if (any_applied) {
    winning = skip_op(winner.claim_id, SkipReason::Superseded);
  } else if (can_amend(*note, "due", note->due, new_value, today)) {
    MailOp::Amend amend;
    amend.claim_id = winner.claim_id;
    amend.changes.push_back(Change{"due", note->due, new_value});
    // Each other kept claim is listed, even one that names the winner's date or the current one.
    for (const std::size_t k : kept) {
      if (k == *chosen) continue;
      const MailAction& other = group[k];
      AlsoClaimed also;
      also.claim_id = other.claim_id;
      also.value = JsonValue(other.due_claim->value);
      if (other.message != nullptr) {
        also.sender_addr = other.message->sender_addr;
        also.sender_name = other.message->sender_name;
      }
      amend.also_claimed.push_back(std::move(also));
    }
    amend.target = target;
    amend.timing = timing;
    winning = MailOp{std::move(amend)};
  }

  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (applied[i]) continue;
    MailAction& action = group[kept[i]];
    action.ops = {kept[i] == *chosen ? winning : skip_op(action.claim_id, SkipReason::Superseded)};
  }
  // Repeats become duplicate skips even when the kept action of their claim was already applied
  // and left alone.
  for (const std::size_t r : repeats) {
    group[r].ops = {skip_op(group[r].claim_id, SkipReason::Duplicate)};
  }
  return true;
}

}  // namespace

void resolve_same_instant_conflicts(std::span<MailAction> group, const WorkingIndex& snapshot,
                                    WorkingIndex& working, Date today, const CardTiming& timing) {
  // Conflict keys in the order first seen, each with its actions in processing order.
  std::vector<std::pair<NoteRef, std::vector<std::size_t>>> keys;
  for (std::size_t at = 0; at < group.size(); ++at) {
    const MailAction& action = group[at];
    // Actions without a due claim take no part, nor do those already skipped as superseded; both
    // are still replayed below if the index is rebuilt.
    if (!action.due_claim || is_skip(action, SkipReason::Superseded)) continue;
    auto key = std::find_if(keys.begin(), keys.end(), [&](const auto& entry) {
      return entry.first == action.due_claim->target;
    });
    if (key == keys.end()) {
      keys.emplace_back(action.due_claim->target, std::vector<std::size_t>{});
      // emplace_back may move the vector's storage, so the iterator is taken anew.
      key = std::prev(keys.end());
    }
    key->second.push_back(at);
  }
  bool replaced = false;
  for (const auto& [target, members] : keys) {
    // resolve_key stands on the left of the ||, because the other way round the keys after the
    // first replaced one would not be resolved.
    replaced = resolve_key(group, members, snapshot, today, timing) || replaced;
  }
  if (!replaced) return;
  // Writes of replaced ops cannot be taken out of the index one by one, so it starts again from
  // the snapshot and takes in the ops of the whole group, untouched actions included, in group
  // order.
  working = snapshot;
  for (const MailAction& action : group) {
    for (const MailOp& op : action.ops) plan_mail_writes(working, op);
  }
}

}  // namespace brisol::mail
