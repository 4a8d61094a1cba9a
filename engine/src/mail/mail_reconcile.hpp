// The claims of one pulled mail batch turned into a plan: for every claim the single write it
// leads to, or why it leads to none. Claims run in the order of their mails, each seeing the
// writes planned before it; what a claim may change directly and what it may only propose
// depends on who made the note, the student's own edits and the mail's phase. Pure: nothing is
// read from disk or written.
#pragma once

#include <cstdint>
#include <vector>

#include "mail/mail_note_index.hpp"
#include "mail/mail_plan.hpp"
#include "mail/mail_plan_writes.hpp"

namespace brisol::mail {

// The plan for the batch. When `final_index` is given it receives the working index as it
// stands after the last claim.
MailPlan reconcile_mail_claims(const std::vector<MailNoteIndexEntry>& index,
                               const std::vector<MailMessage>& messages, Date today,
                               std::int64_t activity_days, WorkingIndex* final_index = nullptr);

// The claim passes the checks its kind and its texts must pass before it is matched.
bool admit_mail_claim(const MailMessage& message, const Claim& claim);

// "Office hours", "CS 101: office hours": the notice a course_info claim leads to.
MailOp::Notice course_notice(const ClaimId& id, const MailMessage& message, const Claim& claim);

}  // namespace brisol::mail
