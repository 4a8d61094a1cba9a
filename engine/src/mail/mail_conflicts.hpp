// Same-instant disagreements: claims from mails stamped with one ordering date have no order
// among them, so when they move one note's due date to different dates the student gets one
// amend card listing the alternatives instead of whichever write happened to come last.
#pragma once

#include <span>

#include "mail/mail_plan.hpp"
#include "mail/mail_plan_writes.hpp"

namespace brisol::mail {

// Checks the group's due claims against the snapshot (the working index before the group's
// first claim); may replace ops of the group's actions and, when it does, rebuilds `working`
// from the snapshot with the group's ops.
void resolve_same_instant_conflicts(std::span<MailAction> group, const WorkingIndex& snapshot,
                                    WorkingIndex& working, Date today, const CardTiming& timing);

}  // namespace brisol::mail
