/*
 * Pulls mail claims batch by batch, turns them into writes in the vault and returns the lines to
 * report. run_mail_pass loops over pull_batch, which sends the acknowledgements left by the batch
 * before, sets aside messages already in the ingest-seen ledger and hands the rest to
 * process_batch. One MailRun carries the acknowledgement queue, the held claims and the counts
 * from pull to pull. A uid is queued for acknowledgement only once it stands in the ledger, so a
 * message whose acknowledgement fails is recognised when it comes back and is not written twice.
 */
#include "mail/mail_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "cloud/judgment_calls.hpp"
#include "cloud/service_error.hpp"
#include "courses/ingest_seen.hpp"
#include "journal/journal.hpp"
#include "journal/journal_reader.hpp"
#include "mail/mail_held.hpp"
#include "mail/mail_mailboxes.hpp"
#include "mail/mail_note_index.hpp"
#include "mail/mail_ops.hpp"
#include "mail/mail_reconcile.hpp"
#include "mail/mail_which_item.hpp"
#include "mail/mail_writers.hpp"
#include "platform/platform.hpp"
#include "text/dates.hpp"
#include "vault/actors.hpp"

namespace brisol::mail {

namespace {

// Note id to the fields the student wrote on it, from the journal's set and create records; the
// gap when a day file could not be read (it may hold some of them).
std::expected<HumanFieldsMap, journal::JournalGap> human_fields_map(journal::Journal& journal) {
  using Text = journal::JournalRecord::Text;
  HumanFieldsMap map;
  const auto records = journal::load_whole_journal(journal);
  if (!records) return std::unexpected(records.error());
  for (const journal::JournalRecord& record : **records) {
    const auto id = record.text(Text::Id);
    const auto actor = record.text(Text::Actor);
    // Only records with an id and a human actor count; a field set by another actor does not
    // become the student's.
    if (!id || id->empty() || !actor || !vault::is_human_actor(*actor)) continue;
    if (record.op_is(journal::JournalOp::Set)) {
      if (const auto field = record.text(Text::Field)) map[std::string(*id)].emplace(*field);
    } else if (record.op_is(journal::JournalOp::Create) && record.new_is_object()) {
      // Held by name: a range-for keeps alive the view items() gives, not the value it views.
      const JsonValue created = record.member("new");
      for (const auto& [key, ignored] : created.items()) map[std::string(*id)].insert(key);
    }
  }
  return map;
}

// Each op raises at most one counter. There is no default case, so a new enumerator counts nothing
// until it gets a case here.
void add_to(MailPassCounts& counts, MailCounter counter) {
  switch (counter) {
    case MailCounter::None:
      break;
    case MailCounter::NotWritten:
      ++counts.not_written;
      break;
    case MailCounter::New:
      ++counts.created;
      break;
    case MailCounter::Changed:
      ++counts.changed;
      break;
    case MailCounter::Proposed:
      ++counts.proposed;
      break;
    case MailCounter::Unmatched:
      ++counts.unmatched;
      break;
    case MailCounter::Notices:
      ++counts.notices;
      break;
    case MailCounter::Superseded:
      ++counts.superseded;
      break;
    case MailCounter::Past:
      ++counts.past;
      break;
  }
}

// State of one pass, shared by its pulls. It refers to the input without owning it, and
// run_mail_pass fills the first members with designated initializers, which must follow the order
// of declaration.
struct MailRun {
  const MailPassInput& input;
  std::chrono::steady_clock::time_point start;
  journal::Journal journal;
  HeldClaims held;
  WhichItemState questions;
  // Uids that stand in the ledger and wait for the next request to carry them; emptied only after
  // that request succeeds.
  std::vector<std::string> ack;
  // Uids carried out in this pass but not finished, because a claim was held back or the ledger
  // could not be written. They are neither taken up again in this pass nor acknowledged.
  std::set<std::string> processed;
  MailboxMap mailboxes;
  MailPassCounts counts;
  bool got_anything = false;
  bool pulled = false;
  bool more = false;
  bool backfill = false;
  bool still_waiting = false;
  // Why the pass stopped short. Once set, the closing acknowledgement and the "more is waiting"
  // line are left out.
  std::optional<std::string> skip;
};

// Plans and carries out the messages to process of one batch.
void process_batch(MailRun& run, std::vector<MailMessage> messages,
                   const std::map<std::string, std::string>& judgment_ids,
                   std::set<std::string>& queued) {
  const MailPassInput& in = run.input;
  // The journal and the note index are read anew for each batch, so that planning takes in what
  // earlier batches of the same pass wrote.
  journal::invalidate_journal_cache(run.journal);
  const auto human = human_fields_map(run.journal);
  if (!human) {
    // Which fields the student holds cannot be told: the batch is neither carried out nor
    // acknowledged, and comes again with the next pull.
    run.skip = fmt::format("mail: {} unreadable ({}); the batch waits for the next run",
                           human.error().file, human.error().reason);
    return;
  }
  const std::vector<MailNoteIndexEntry> index = mail_note_index(in.vault, *human);
  const std::int64_t days = journal::days_since_journal_activity(in.vault, in.today);
  // Questions come before planning. The claims returned are still without an answer, and the set
  // goes on to both the writing and the counting of their ops.
  const std::set<ClaimId> waiting = ask_which_item(messages, index, in.today, days, run.held,
                                                   run.questions, in.client, run.start, in.budget);
  if (!waiting.empty()) run.still_waiting = true;
  const MailPlan plan = reconcile_mail_claims(index, messages, in.today, days);
  const MailWriteCtx ctx = mail_write_ctx(in.vault, in.via, in.run_id, run.journal, in.today,
                                          card_timing(in.today, days));
  NotesMade notes_made;
  MailBatch batch{ctx, messages, judgment_ids, waiting, notes_made};
  std::set<std::string> held_back;
  for (const MailAction& action : plan) {
    for (const MailOp& op : action.ops) {
      auto carried = carry_out_mail_op(op, batch);
      if (!carried) continue;
      const bool claim_waiting = waiting.contains(op.claim_id());
      add_to(run.counts, mail_op_counter(op, carried->outcome, claim_waiting));
      // Held back by message, not by claim: one unfinished claim keeps the whole uid out of the
      // ledger, even when its other claims were written.
      if (carried->held_back) held_back.insert(op.claim_id().uid);
    }
  }
  run.processed.insert(held_back.begin(), held_back.end());
  const std::string today = format_iso_date(in.today);
  for (const MailMessage& message : messages) {
    // The queued check also covers a uid that occurs twice in one batch: the first occurrence
    // records it, the second is passed over.
    if (held_back.contains(message.uid) || queued.contains(message.uid)) continue;
    // Ledger first, then the acknowledgement. If the append fails, the message stays
    // unacknowledged and counts as not written.
    if (courses::append_ingest_seen(in.vault, message.uid, "(email)", today)) {
      queued.insert(message.uid);
      run.ack.push_back(message.uid);
    } else {
      ++run.counts.not_written;
      run.processed.insert(message.uid);
    }
  }
}

// One pull and its batch; false when the loop ends.
bool pull_batch(MailRun& run) {
  auto reply = pull_mail(run.input.client, run.ack);
  if (!reply) {
    run.skip = fmt::format("mail: skipped ({})", cloud::fmt_service_error(reply.error()));
    return false;
  }
  run.pulled = true;
  // Held claims are released and the queue cleared only now that the service has answered. After a
  // failed pull the uids stay in the ledger, and the next run queues them again from there.
  release_acked_held_claims(run.held, run.ack);
  run.ack.clear();
  run.more = reply->more;
  run.backfill = std::any_of(reply->messages.begin(), reply->messages.end(),
                             [](const MailMessage& m) { return m.phase == MailPhase::Backfill; });
  if (!reply->messages.empty() || !reply->mailboxes.empty()) run.got_anything = true;
  run.counts.unreadable += reply->unreadable;
  for (const Mailbox& mailbox : reply->mailboxes) {
    run.mailboxes.insert_or_assign(mailbox.address_id, mailbox);
  }
  // Worked out before messages are moved from and before this batch adds to processed. A reply
  // made up only of messages this pass has already carried out would repeat forever, so it ends
  // the loop even when more is set. The check for an empty reply is needed because all_of is true
  // for an empty range.
  const bool all_handled =
      !reply->messages.empty() &&
      std::all_of(reply->messages.begin(), reply->messages.end(),
                  [&](const MailMessage& m) { return run.processed.contains(m.uid); });

  const courses::IngestSeenRead read_seen = courses::read_ingest_seen(run.input.vault);
  if (!read_seen) {
    // Which of these messages were handled before is in the ledger: none is taken up or
    // acknowledged, and the service sends them all again next slot.
    run.skip = fmt::format("mail: {}; left for the next slot", read_seen.error().text());
    return false;
  }
  const courses::IngestSeenLedger& seen = *read_seen;
  std::set<std::string> queued;
  std::vector<MailMessage> to_process;
  for (MailMessage& message : reply->messages) {
    if (seen.contains(message.uid)) {
      // A message already in the ledger is acknowledged again without being planned, once even if
      // the reply repeats it, and its claims need no further slots.
      if (queued.insert(message.uid).second) run.ack.push_back(message.uid);
      for (std::size_t k = 0; k < message.claims.size(); ++k) {
        drop_held_claim(run.held, claim_key(message.uid, k));
      }
    } else if (!run.processed.contains(message.uid)) {
      to_process.push_back(std::move(message));
    }
  }
  // Saved ahead of the batch, so the releases and drops above are kept even when there is nothing
  // to process.
  write_held_claims(run.held);
  if (!to_process.empty()) process_batch(run, std::move(to_process), reply->judgment_ids, queued);
  return !all_handled && run.more;
}

}  // namespace

std::string mail_summary_line(const MailPassCounts& c) {
  std::string line = fmt::format(
      "mail: {} new, {} changed, {} proposed, {} notices, {} past, {} superseded, {} unmatched",
      c.created, c.changed, c.proposed, c.notices, c.past, c.superseded, c.unmatched);
  if (c.not_written != 0) line += fmt::format(", {} not written", c.not_written);
  if (c.unreadable != 0) line += fmt::format(", {} unreadable", c.unreadable);
  return line;
}

std::vector<std::string> run_mail_pass(const MailPassInput& input) {
  MailRun run{.input = input,
              .start = platform::monotonic_now(),
              .journal = journal::journal_open(input.vault),
              .held = read_held_claims(input.vault)};
  // With j at 3, three pulls are done; a fourth follows only if the latest reply held a backfill
  // message. The time check comes before each pull, so a spent budget sends none.
  for (int j = 0;; ++j) {
    // Three pulls a slot, more while the service is still sending backfill.
    if (j >= 3 && !run.backfill) break;
    if (cloud::judge_out_of_time(run.start, input.budget)) break;
    if (!pull_batch(run)) break;
  }
  // The last batch has no later pull to carry its acknowledgements, so one more request does.
  // Messages in its reply are not taken up; they are neither recorded nor acknowledged here.
  if (!run.ack.empty() && !run.skip) {
    auto reply = pull_mail(input.client, run.ack);
    if (reply) {
      release_acked_held_claims(run.held, run.ack);
    } else {
      run.skip =
          fmt::format("mail: {} written but not acknowledged ({}); they will come back next slot",
                      run.ack.size(), cloud::fmt_service_error(reply.error()));
    }
  }

  std::vector<std::string> lines;
  if (run.got_anything) lines.push_back(mail_summary_line(run.counts));
  const std::int64_t days = journal::days_since_journal_activity(input.vault, input.today);
  const MailWriteCtx ctx = mail_write_ctx(input.vault, input.via, input.run_id, run.journal,
                                          input.today, card_timing(input.today, days));
  // run.pulled tells an empty map after an answered pull from one where no pull succeeded.
  for (std::string& line : post_mailbox_heads_ups(run.mailboxes, run.pulled, ctx)) {
    lines.push_back(std::move(line));
  }
  if (run.still_waiting) {
    if (auto line = could_not_ask_line(run.questions)) lines.push_back(std::move(*line));
  }
  if (run.held.given_up != 0) lines.push_back(gave_up_line(run.held.given_up));
  if (run.more && !run.skip) lines.emplace_back("mail: more is waiting, left for the next slot");
  // The heads-ups may have met the same unreadable ledger: its line is said once.
  if (run.skip && std::find(lines.begin(), lines.end(), *run.skip) == lines.end()) {
    lines.push_back(std::move(*run.skip));
  }
  return lines;
}

}  // namespace brisol::mail
