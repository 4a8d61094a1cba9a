/*
 * Checks card timing around the activity threshold and at the end of the date range, then the text
 * and ordering of claim ids.
 */
#include "mail/mail_plan.hpp"

#include <gtest/gtest.h>

namespace brisol::mail {
namespace {

using namespace std::chrono;

TEST(MailPlan, CardTimingSnoozesOnAFreshVault) {
  struct Case {
    Date today;
    std::int64_t activity_days;
    bool snoozed;
    std::optional<Date> snooze_until;
    Date from_date;
  };
  // Counts 0 and 1 both snooze and 2 is the first that does not; 31 March rolls over to 1 April.
  const Case cases[] = {
      {2025y / March / 31, 1, true, 2025y / April / 1, 2025y / April / 1},
      {2025y / March / 31, 0, true, 2025y / April / 1, 2025y / April / 1},
      {2025y / March / 31, 2, false, std::nullopt, 2025y / March / 31},
      {2025y / March / 31, 40, false, std::nullopt, 2025y / March / 31},
      {9999y / December / 31, 1, true, 9999y / December / 31, 9999y / December / 31},
      {9999y / December / 31, 2, false, std::nullopt, 9999y / December / 31},
  };
  for (const auto& c : cases) {
    const CardTiming timing = card_timing(c.today, c.activity_days);
    EXPECT_EQ(timing.snoozed, c.snoozed) << c.activity_days;
    EXPECT_EQ(timing.snooze_until, c.snooze_until) << c.activity_days;
    EXPECT_EQ(timing.from_date, c.from_date) << c.activity_days;
    EXPECT_EQ(timing.today, c.today) << c.activity_days;
  }
}

TEST(MailPlan, ClaimIdentity) {
  const ClaimId id{"mail:abc", 2};
  EXPECT_EQ(id.key(), "mail:abc:2");
  const MailOp op{MailOp::Skip{id, SkipReason::Past}};
  EXPECT_EQ(op.claim_id(), id);
  // Position compares as a number, so 2 sorts before 10, which the key texts would reverse. The
  // uid is compared first, so abc at 9 still precedes abd at 0.
  EXPECT_LT((ClaimId{"mail:abc", 2}), (ClaimId{"mail:abc", 10}));
  EXPECT_LT((ClaimId{"mail:abc", 9}), (ClaimId{"mail:abd", 0}));
}

}  // namespace
}  // namespace brisol::mail
