// Which note a forwarded-mail claim is about and what kind of change it asks for: the
// already-applied test, the title match of new items, the search for a pending mail card, the
// three target rules tried in order, and whether a change may be proposed as an amendment.
// Reads the working index only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mail/mail_plan.hpp"
#include "mail/mail_plan_writes.hpp"
#include "mail/mail_records.hpp"

namespace brisol::mail {

struct ClaimMatch {
  // A note (on disk or planned) already carries the claim's key as its source uid.
  struct AlreadyApplied {
    friend bool operator==(const AlreadyApplied&, const AlreadyApplied&) = default;
  };
  // A new item with no matching active task and no pending mail card.
  struct Fresh {
    friend bool operator==(const Fresh&, const Fresh&) = default;
  };
  // A new item whose pending or snoozed mail task card exists.
  struct AlreadyProposed {
    friend bool operator==(const AlreadyProposed&, const AlreadyProposed&) = default;
  };
  // The claim changes one field of exactly one note.
  struct FieldChange {
    std::optional<std::string> value;
    NoteRef target;
    ChangeField field = ChangeField::Due;
    friend bool operator==(const FieldChange&, const FieldChange&) = default;
  };
  // A new item that matched exactly one note but has no usable due.
  struct Matched {
    NoteRef target;
    friend bool operator==(const Matched&, const Matched&) = default;
  };
  // A receipt that matched exactly one note.
  struct ReceiptMatched {
    NoteRef target;
    friend bool operator==(const ReceiptMatched&, const ReceiptMatched&) = default;
  };
  // No note, or more than one.
  struct Unmatched {
    friend bool operator==(const Unmatched&, const Unmatched&) = default;
  };
  // The claim lacks what its kind needs, or its resolution names no single note.
  struct Invalid {
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  // course_info and noise.
  struct NotTaskClaim {
    friend bool operator==(const NotTaskClaim&, const NotTaskClaim&) = default;
  };

  std::variant<AlreadyApplied, Fresh, AlreadyProposed, FieldChange, Matched, ReceiptMatched,
               Unmatched, Invalid, NotTaskClaim>
      match;

  friend bool operator==(const ClaimMatch&, const ClaimMatch&) = default;
};

// "9999-99-99" or "9999-99-99T99:99", each 9 any ASCII digit.
bool is_date_shaped(std::string_view text);
// Date-shaped, a real calendar date, and with a time part a valid hour and minute.
bool is_valid_date_text(std::string_view text);
// The calendar date of a valid date text; none for an absent or invalid one.
std::optional<Date> parse_claim_date(const std::optional<std::string>& text);
// The runs of alphanumeric characters (Unicode Alphabetic or category N), each fully
// lower-cased.
std::vector<std::string> title_words(std::string_view text);
// The title words joined by single spaces: "HW 3: Ch. 4-Review" gives "hw 3 ch 4 review".
std::string normalise_title(std::string_view text);

// The already-applied test, then match_claim_rules.
ClaimMatch match_claim(const WorkingIndex& index, const ClaimId& claim_id, const Claim& claim);
// The matching by the claim's kind, without the already-applied test.
ClaimMatch match_claim_rules(const WorkingIndex& index, const Claim& claim);

// Whether a change of `field` from `old_value` to `new_value` may be proposed on an amend card
// for the note.
bool can_amend(const WorkingEntry& note, std::string_view field, const JsonValue& old_value,
               const JsonValue& new_value, Date today);

}  // namespace brisol::mail
