/*
 * Turns a claim and the working index into one verdict: which note the claim means, and whether it
 * adds, changes or acknowledges something. A claim whose key is already stored ends the search at
 * once; otherwise its kind selects either the new-item path or the target search used by changes
 * and receipts. Both paths honour a resolution first and fall back to comparing text, and both
 * judge by how many entries were hit, so an ambiguous hit never picks a note. Titles are compared
 * as lower-cased word sequences and dues as calendar dates. Nothing here modifies the index, and
 * found entries are pointers into it.
 */
#include "mail/mail_claim_match.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>

#include "text/dates.hpp"
#include "text/unicode_text.hpp"

namespace brisol::mail {

namespace {

bool in_task_folders(const WorkingEntry& entry) {
  return entry.folder == "tasks" || entry.folder == "archive";
}

// A task without a status counts as active; archived items never do.
bool is_active_task(const WorkingEntry& entry) {
  return entry.folder == "tasks" && (!entry.status || *entry.status == "active");
}

// An absent claim course matches nothing, not even an entry that has no course either. The
// comparison is exact, so "cs 101" is not "CS 101".
bool same_course(const WorkingEntry& entry, const std::optional<std::string>& course) {
  return course && entry.course == course;
}

// The one entry that `holds` picks out among the tasks and archived items; `count` is how many
// it picked.
struct Found {
  // Null exactly when `count` is 0. With several hits it is merely the first in index order, so
  // callers check for a count of 1 before using it.
  const WorkingEntry* entry = nullptr;
  std::size_t count = 0;
};
template <typename Pred>
Found find_in_task_folders(const WorkingIndex& index, Pred&& holds) {
  Found found;
  for (const WorkingEntry& entry : index) {
    if (!in_task_folders(entry) || !holds(entry)) continue;
    if (found.count++ == 0) found.entry = &entry;
  }
  return found;
}

// The note a resolution names by id: only notes on disk count.
Found find_by_resolution(const WorkingIndex& index, const Resolution& resolution) {
  // A resolution without an id counts as zero hits, which both callers turn into Invalid.
  if (!resolution.target_id) return {};
  return find_in_task_folders(index, [&](const WorkingEntry& entry) {
    return !entry.planned && entry.id == *resolution.target_id;
  });
}

// A usable due turns the match into a due change; without one there is nothing to change and the
// note is only reported as matched.
ClaimMatch item_match(const WorkingEntry& entry, const std::optional<std::string>& usable_due) {
  if (!usable_due) return {ClaimMatch::Matched{note_ref_of(entry)}};
  return {ClaimMatch::FieldChange{usable_due, note_ref_of(entry), ChangeField::Due}};
}

bool is_pending_mail_card(const WorkingEntry& entry, const Claim& claim,
                          const std::string& item_title,
                          const std::optional<Date>& usable_due_date) {
  if (entry.folder != "approvals" || entry.kind != "task" || entry.created_by != "mail") {
    return false;
  }
  if (entry.status != "pending" && entry.status != "snoozed") return false;
  if (!same_course(entry, claim.course) || normalise_title(entry.title) != item_title) {
    return false;
  }
  // A claim without a usable due accepts the card whatever date it carries.
  if (!usable_due_date) return true;
  const auto card_due = entry.due.is_string()
                            ? std::optional<std::string>(entry.due.get<std::string>())
                            : std::nullopt;
  // Only the days are compared: a claim for 2025-10-01T09:00 meets a card due 2025-10-01T17:00. A
  // card due that is missing, not text or not a real date parses to none and so differs from the
  // claim's date.
  return parse_claim_date(card_due) == usable_due_date;
}

ClaimMatch match_new_item(const WorkingIndex& index, const Claim& claim) {
  if (!claim.item) return {ClaimMatch::Invalid{}};
  const auto& item = *claim.item;
  const std::optional<std::string> usable_due =
      item.due && is_valid_date_text(*item.due) ? item.due : std::nullopt;

  // A resolution replaces the title search entirely: if it fails, the claim is Invalid even when
  // its title would have matched.
  if (claim.resolution) {
    const Found found = find_by_resolution(index, *claim.resolution);
    if (found.count != 1) return {ClaimMatch::Invalid{}};
    return item_match(*found.entry, usable_due);
  }

  const std::string title = normalise_title(item.title);
  if (!title.empty() && claim.course) {
    const Found found = find_in_task_folders(index, [&](const WorkingEntry& entry) {
      return is_active_task(entry) && same_course(entry, claim.course) &&
             normalise_title(entry.title) == title;
    });
    if (found.count == 1) return item_match(*found.entry, usable_due);
    // Two or more active tasks are ambiguous, so the search stops here and neither proposes a card
    // nor calls the item fresh.
    if (found.count > 1) return {ClaimMatch::Unmatched{}};

    const std::optional<Date> due_date = parse_claim_date(usable_due);
    for (const WorkingEntry& entry : index) {
      if (is_pending_mail_card(entry, claim, title, due_date)) {
        return {ClaimMatch::AlreadyProposed{}};
      }
    }
  }
  return {ClaimMatch::Fresh{}};
}

// The target rules, tried in order; the first that holds for any note decides.
using ClaimMatchRule = std::function<bool(const WorkingEntry&)>;

// The returned rules hold references to all four arguments, so these must outlive the array.
std::array<ClaimMatchRule, 3> target_rules(const Claim& claim, const std::string& target,
                                           const std::string& normalised_target,
                                           const std::vector<std::string>& target_words) {
  return {
      // The source uid, whole or after its first ":".
      [&target](const WorkingEntry& entry) {
        if (!entry.source_uid) return false;
        const std::string& uid = *entry.source_uid;
        if (uid == target) return true;
        const auto colon = uid.find(':');
        // Only the first colon splits: "mail:abc:123" answers to "abc:123" but not to "123".
        return colon != std::string::npos && std::string_view(uid).substr(colon + 1) == target;
      },
      // The same normalised title in the same course.
      [&claim, &normalised_target](const WorkingEntry& entry) {
        return same_course(entry, claim.course) && !normalised_target.empty() &&
               normalise_title(entry.title) == normalised_target;
      },
      // Every word of the target among the title's words, on an active task of the course.
      [&claim, &target_words](const WorkingEntry& entry) {
        if (!same_course(entry, claim.course) || !is_active_task(entry) || target_words.empty()) {
          return false;
        }
        const std::vector<std::string> words = title_words(entry.title);
        return std::all_of(target_words.begin(), target_words.end(), [&](const std::string& w) {
          return std::find(words.begin(), words.end(), w) != words.end();
        });
      },
  };
}

// No value means a resolution that names no single note, which becomes Invalid. A Found with a
// count other than 1 means the text search missed or was ambiguous, which becomes Unmatched.
std::optional<Found> find_target(const WorkingIndex& index, const Claim& claim) {
  if (claim.resolution) {
    const Found found = find_by_resolution(index, *claim.resolution);
    if (found.count != 1) return std::nullopt;
    return found;
  }
  if (!claim.target || claim.target->empty()) return Found{};
  const std::string normalised = normalise_title(*claim.target);
  const std::vector<std::string> words = title_words(*claim.target);
  for (const ClaimMatchRule& rule : target_rules(claim, *claim.target, normalised, words)) {
    const Found found = find_in_task_folders(index, rule);
    // Several hits also end the search, so a later, looser rule cannot settle an ambiguity left by
    // an earlier one.
    if (found.count > 0) return found;
  }
  return Found{};
}

}  // namespace

bool is_date_shaped(std::string_view text) {
  // Compiled once, on first use. The explicit digit range keeps out non-ASCII digits, and the full
  // match rejects trailing text such as seconds.
  static const RE2 pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}(?:T[0-9]{2}:[0-9]{2})?");
  return RE2::FullMatch(text, pattern);
}

bool is_valid_date_text(std::string_view text) {
  if (!is_date_shaped(text)) return false;
  // The shape test leaves just two lengths, 10 for a plain date and 16 with a time, so the size
  // tells which reader applies.
  if (text.size() == 10) return parse_iso_date(text).has_value();
  return read_date_time_minutes(text).has_value();
}

std::optional<Date> parse_claim_date(const std::optional<std::string>& text) {
  if (!text || !is_valid_date_text(*text)) return std::nullopt;
  return parse_iso_date(std::string_view(*text).substr(0, 10));
}

std::vector<std::string> title_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0, end = 0;
  // Lower-cases the pending byte range as one word; an empty range, as before the first word, adds
  // nothing.
  auto flush = [&] {
    if (end > start) words.push_back(unicode_lower(text.substr(start, end - start)));
  };
  for_each_code_point(text, [&](char32_t code, std::size_t at, std::size_t size) {
    if (is_unicode_alphanumeric(code)) {
      // A gap between the last word's end and this character starts a new word. In "Lab_4" the
      // letters set `end` to 3, the underscore is skipped, and "4" at offset 4 differs from 3, so
      // "lab" is flushed and `start` becomes 4.
      if (end != at) {
        flush();
        start = at;
      }
      end = at + size;
    }
  });
  // The last word has no following character to trigger its flush.
  flush();
  return words;
}

std::string normalise_title(std::string_view text) {
  std::string out;
  for (const std::string& word : title_words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

ClaimMatch match_claim(const WorkingIndex& index, const ClaimId& claim_id, const Claim& claim) {
  const std::string key = claim_id.key();
  for (const WorkingEntry& entry : index) {
    // Approval cards count here, though the target search ignores them, so a claim already on a
    // card is not handled twice.
    const bool indexed_folder = in_task_folders(entry) || entry.folder == "approvals";
    if (indexed_folder && entry.source_uid == key) return {ClaimMatch::AlreadyApplied{}};
  }
  return match_claim_rules(index, claim);
}

ClaimMatch match_claim_rules(const WorkingIndex& index, const Claim& claim) {
  switch (claim.kind) {
    case ClaimKind::CourseInfo:
    case ClaimKind::Noise:
      return {ClaimMatch::NotTaskClaim{}};
    case ClaimKind::NewItem:
      return match_new_item(index, claim);
    case ClaimKind::Change:
    case ClaimKind::Receipt:
      break;
  }
  const bool receipt = claim.kind == ClaimKind::Receipt;
  // A change must say which field it alters; a receipt needs none.
  if (!receipt && !claim.field) return {ClaimMatch::Invalid{}};
  const std::optional<Found> found = find_target(index, claim);
  if (!found) return {ClaimMatch::Invalid{}};
  if (found->count != 1) return {ClaimMatch::Unmatched{}};
  const NoteRef target = note_ref_of(*found->entry);
  if (receipt) return {ClaimMatch::ReceiptMatched{target}};
  return {ClaimMatch::FieldChange{claim.value, target, *claim.field}};
}

// The old value is checked before the folder, so a list or mapping blocks the amendment for every
// note. Tasks and courses then pass with any new value, while an archived note must meet the
// stricter conditions below.
bool can_amend(const WorkingEntry& note, std::string_view field, const JsonValue& old_value,
               const JsonValue& new_value, Date today) {
  if (old_value.is_array() || old_value.is_object()) return false;
  // Only a due may go from unset to set; any other field needs an existing value.
  if (old_value.is_null() && field != "due") return false;
  if (note.folder == "tasks" || note.folder == "courses") return true;
  if (field != "due" || note.folder != "archive" || note.status != "archived" ||
      note.archived_reason != "imported-past") {
    return false;
  }
  if (!new_value.is_string()) return false;
  const auto new_date = parse_claim_date(new_value.get<std::string>());
  // Today itself is accepted, and a time part is ignored because only the date is compared.
  return new_date && *new_date >= today;
}

}  // namespace brisol::mail
