/*
 * Builds claim keys, times cards from the day and the activity count, and reads the claim id out
 * of whichever op is held.
 */
#include "mail/mail_plan.hpp"

#include "text/civil.hpp"

namespace brisol::mail {

std::string ClaimId::key() const { return claim_key(uid, position); }

CardTiming card_timing(Date today, std::int64_t activity_days) {
  CardTiming timing;
  timing.today = today;
  if (activity_days <= 1) {
    // When add_days gives no next day, today stands in, so 9999-12-31 snoozes until itself.
    const Date tomorrow = add_days(today, 1).value_or(today);
    timing.snoozed = true;
    timing.snooze_until = tomorrow;
    timing.from_date = tomorrow;
  } else {
    timing.from_date = today;
  }
  return timing;
}

const ClaimId& MailOp::claim_id() const {
  return std::visit([](const auto& variant) -> const ClaimId& { return variant.claim_id; }, op);
}

}  // namespace brisol::mail
