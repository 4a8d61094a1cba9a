/*
 * Works through batches of judged mail items for one run. Each item goes through `handle`, which
 * sorts it by what is already known about its uid, then by form, then by tier, and ends in
 * `record_handled` or `not_written`. Reading and acknowledging are one call: `read` sends the uids
 * gathered in `ack_` and brings the next batch, so the last batch needs one extra read. The order
 * is card first, seen ledger second, acknowledgement last, so that a run cut short repeats an item
 * rather than losing it.
 */
#include "judgment/gmail_pass.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "cloud/service_error.hpp"
#include "courses/ingest_seen.hpp"
#include "courses/task_note.hpp"
#include "courses/text_scalars.hpp"
#include "items/info.hpp"
#include "journal/journal_reader.hpp"
#include "judgment/gmail_completions.hpp"
#include "judgment/judge_command.hpp"
#include "mail/mail_claim_texts.hpp"
#include "notes/held_writes.hpp"
#include "notes/note_ops.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"
#include "vault/config.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::judgment {

namespace fs = std::filesystem;

namespace {

// Goes into the write context as the actor, so the cards, heads-ups and journal entries of this
// pass share one name.
constexpr std::string_view kGmailActor = "agent:brisol.gmail";
// Bounds the batches that are handled, not the requests: after a third batch the closing
// acknowledgement makes a fourth call.
constexpr std::size_t kMaxReads = 3;

// These four tiers all end as the same kind of approval card. "completion" has its own branch in
// `handle`, and a tier named in neither place is counted as dropped.
bool is_task_like(std::string_view tier) {
  return tier == "task" || tier == "borderline" || tier == "event" || tier == "opportunity";
}

// A due the task note can carry: a date, or a date with hours and minutes.
bool due_is_well_formed(std::string_view due) {
  // Built on the first call and kept for later ones, since compiling the pattern is the costly
  // part. "2026-03-10" and "2026-03-10T17:00" match; "March 5" and a time with seconds do not.
  static const RE2 kGmailDuePattern(R"(^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2})?$)");
  return due.find_first_of("\r\n") == std::string_view::npos &&
         RE2::FullMatch(due, kGmailDuePattern);
}

// The uid is looked at first, so an item with both problems reports the uid. A missing or empty
// due is no problem here: the card then says `due: null`.
std::optional<std::string> malformed_reason(const cloud::GmailItem& item) {
  if (auto problem = gmail_uid_problem(item.uid)) return std::string(*problem);
  if (item.due && !item.due->empty() && !due_is_well_formed(*item.due)) {
    return fmt::format("malformed due ({})", brisol::quoted(*item.due));
  }
  return std::nullopt;
}

// The cards filed in earlier runs, by the uid of their item: the notes of approvals/ and
// archive/ that carry one, and the creates of such notes in the journal (a card the student
// removed, or one a cut-short write holds in its recovery copy until a run finishes it). A note
// there that cannot be read, a journal not read whole or a recovery copy naming a card may hold
// any item's card: that cannot be told, and `unread` says why.
struct EarlierCards {
  std::map<std::string, std::string> where;  // uid -> the card or note that carries it
  std::optional<std::string> unread;
};

void note_uid(EarlierCards& cards, const YamlValue* uid, std::string_view rel) {
  // `try_emplace` keeps the first place found for a uid. A missing or empty `source_uid` is not
  // entered, since it identifies no item.
  if (auto text = field_text_opt(uid); text && !text->empty()) cards.where.try_emplace(*text, rel);
}

// Gathers from three sources in turn: the notes, the journal, then the held writes. The first one
// that cannot be read whole sets `unread` and ends the search, because a uid missing from a
// partial map proves nothing. Callers must therefore look at `unread` before `where`. Notes come
// before the journal, so for a card in both the note's present path is the one reported.
EarlierCards find_earlier_cards(const fs::path& vault, journal::Journal& journal) {
  EarlierCards cards;
  const auto rows = vault::list_vault_note_facts(vault);
  for (const vault::NoteFactsRow& row : *rows) {
    const std::string_view rel = row.rel;
    if (!rel.starts_with("approvals/") && !rel.starts_with("archive/")) continue;
    // The table has this note's facts, so the file is not opened. A note without a `source_uid`
    // belongs to no item and is passed over.
    if (row.facts.content) {
      if (!row.facts.source_uid.empty()) cards.where.try_emplace(row.facts.source_uid, row.rel);
      continue;
    }
    // Facts the table could not take: the note is read now.
    const fs::path path = *row.path;
    auto text = vault::read_note(path);
    // Only a failure that `note_read_failure` gives a reason for makes the search uncertain;
    // without a reason the note is skipped and the search goes on.
    if (!text) {
      if (auto reason = vault::note_read_failure(path, text.error())) {
        cards.unread = fmt::format("{} could not be read ({})", row.rel, *reason);
        return cards;
      }
      continue;
    }
    if (const auto note = vault::parse_note(*text)) {
      note_uid(cards, get_field(note->frontmatter, "source_uid"), row.rel);
    }
  }
  const auto records = journal::load_whole_journal(journal);
  if (!records) {
    cards.unread = fmt::format("journal not read whole ({})", records.error().file);
    return cards;
  }
  for (const journal::JournalRecord& record : **records) {
    // Only creates count: they carry the `source_uid` the note was born with, even when the note
    // itself is gone. Other operations and creates without an object of fields are passed over.
    if (!record.op_is(journal::JournalOp::Create) || !record.new_is_object()) continue;
    const JsonValue fields = record.member("new");
    const auto uid = fields.find("source_uid");
    if (uid == fields.end() || !uid->is_string()) continue;
    cards.where.try_emplace(uid->get<std::string>(),
                            record.text(journal::JournalRecord::Text::Path).value_or(""));
  }
  const notes::HeldWrites held = notes::held_writes(vault);
  // `unknown` names something that could not be read, so which notes are held is itself uncertain
  // and the search cannot vouch for any uid.
  if (!held.unknown.empty()) {
    cards.unread = fmt::format("{} could not be read", held.unknown);
    return cards;
  }
  // The uid inside a held card is not looked up, so one waiting card under approvals/ is enough to
  // hold back every task-like item of this run.
  for (const auto& [note, copy] : held.notes) {
    if (note.starts_with("approvals/")) {
      cards.unread = fmt::format("{} waits for {}", note, copy);
      break;
    }
  }
  return cards;
}

// Counters for the closing line only; nothing is decided by them except the "queued" line when
// time runs out. `malformed` and `not_written` are kept apart although both print a "not written"
// line: the first is bad input, the second a failed write.
struct GmailCounts {
  std::uint64_t proposed = 0, dropped = 0, deferred = 0, malformed = 0, not_written = 0;
};

// Proposed and dropped are printed even at zero, so a run with nothing to do still gives a full
// line. The other three appear only when above zero.
std::string gmail_summary_line(const GmailCounts& counts) {
  std::string line = fmt::format("gmail: 0 task(s), {} proposed, {} dropped as information",
                                 counts.proposed, counts.dropped);
  if (counts.deferred > 0) line += fmt::format(", {} deferred by the service", counts.deferred);
  if (counts.malformed > 0) line += fmt::format(", {} skipped as malformed", counts.malformed);
  if (counts.not_written > 0) line += fmt::format(", {} not written", counts.not_written);
  return line;
}

class GmailPass {
 public:
  // Keeps a reference to `input`, which must outlive the object. The date is taken once, so a pass
  // that crosses midnight still puts one date on its cards and ledger lines.
  explicit GmailPass(const GmailPassInput& input)
      : in_(input),
        ctx_{std::string(kGmailActor), input.via, input.run_id},
        journal_(journal::journal_open(input.vault)),
        today_(today_in_zone(system_time_zone())),
        time_zone_(vault::read_ingest_timezone_name(input.vault)) {}

  // Returns the lines to print. A failed read, or a first reply without items, returns at once
  // without the summary line; the other ways out of the loop reach the acknowledgement and the
  // summary.
  std::vector<std::string> run() {
    const auto start = platform::monotonic_now();
    std::size_t reads = 0;
    bool first = true;
    while (reads < kMaxReads) {
      // Asked before each read and not between items, so a batch once fetched is handled to its
      // end. The "queued" line is left out when nothing was proposed or dropped yet.
      if (cloud::judge_out_of_time(start, in_.left)) {
        if (counts_.proposed + counts_.dropped > 0) {
          lines_.push_back(fmt::format("gmail: {} queued, left for the next slot",
                                       counts_.proposed + counts_.dropped));
        }
        break;
      }
      // Also acknowledges the batch before it. If this read fails, those uids stay unacknowledged,
      // but they are in the ledger, so when they come back they are only acknowledged.
      auto reply = read();
      if (!reply) {
        read_failed(reply.error());
        return lines_;
      }
      // Only the first reply of a run is asked about quiet mail, so the heads-up is touched at
      // most once by it. An absent value leaves the heads-up as it is.
      if (first && reply->went_quiet) went_quiet(*reply->went_quiet);
      counts_.deferred += reply->deferred;
      // The reply shows the service took the uids just sent. They are cleared before the new items
      // are handled, so `ack_` holds one batch at a time.
      ack_.clear();
      if (reply->items.empty()) {
        if (first) return lines_;
        break;
      }
      first = false;
      ++reads;
      // Read again for each batch, which also brings in the lines this run appended for the batch
      // before.
      courses::IngestSeenRead seen = courses::read_ingest_seen(in_.vault);
      if (!seen) {
        // Which items were handled before is in the ledger: none is taken up or acknowledged,
        // and the service sends them again next slot.
        lines_.push_back(fmt::format("gmail: {}; left for the next slot", seen.error().text()));
        break;
      }
      seen_ = std::move(*seen);
      for (const cloud::GmailItem& item : reply->items) handle(item);
      // No further batch waits. Leaving here keeps this batch's uids in `ack_` for the closing
      // read below.
      if (!reply->more) break;
    }
    if (!ack_.empty()) {
      // The acknowledgement goes even when time ran out: it starts no new work.
      const std::size_t acks = ack_.size();
      // Sent for its acknowledgement alone: items in this reply are neither handled nor
      // acknowledged. A failure costs only a line, since the handled items are already in the
      // ledger.
      if (auto acked = read(); !acked) {
        lines_.push_back(fmt::format(
            "gmail: {} written but not acknowledged ({}); they will come back next slot", acks,
            cloud::fmt_service_error(acked.error())));
      }
    }
    lines_.push_back(gmail_summary_line(counts_));
    return lines_;
  }

 private:
  // Sends `ack_` as it stands and leaves it untouched, so the caller decides when to clear it.
  // Without a configured time zone none is sent.
  std::expected<cloud::GmailReadReply, cloud::ServiceError> read() {
    return cloud::read_gmail_items(
        in_.client, ack_, time_zone_ ? std::optional<std::string_view>(*time_zone_) : std::nullopt);
  }

  void close_quiet_heads_up() {
    if (!items::close_info_by_key(in_.vault, kGmailQuietKey, ctx_, &journal_)) {
      lines_.push_back("gmail: a heads-up could not be written");
    }
  }

  void read_failed(const cloud::ServiceError& error) {
    // A Gmail problem explains the silence better than "no mail for a week" does, so the quiet
    // heads-up is closed. A Gmail that is not connected is a normal state and adds no line of its
    // own; other errors are reported as skipped.
    if (error.kind == cloud::ServiceError::Kind::kGmail) {
      close_quiet_heads_up();
      if (error.gmail == cloud::GmailProblem::kNotConnected) return;
    }
    lines_.push_back(fmt::format("gmail: skipped ({})", cloud::fmt_service_error(error)));
  }

  // The line is printed in each run that reports quiet, while the heads-up is opened only if it is
  // not there yet. `false` means mail was found and closes it.
  void went_quiet(bool quiet) {
    if (!quiet) {
      close_quiet_heads_up();
      return;
    }
    lines_.push_back("gmail: no mail found in the connected Gmail for 7 days");
    if (!items::open_heads_up_once(in_.vault, kGmailQuietKey, "Gmail has gone quiet",
                                   "Brisol has found no mail in your connected Gmail for a week. "
                                   "Open Settings to check which Google account is connected.",
                                   ctx_, &journal_)) {
      lines_.push_back("gmail: a heads-up could not be written");
    }
  }

  void not_written(const std::string& uid, std::string_view reason) {
    // Keeps a second copy of the item in this run from being tried and reported again. The uid
    // goes neither to the ledger nor to `ack_`, so the item can come back in a later run.
    failed_.insert(uid);
    lines_.push_back(fmt::format("gmail {}: not written ({})", uid, reason));
  }

  // The card's file name, or the failure's text.
  std::expected<std::string, std::string> propose_task(const cloud::GmailItem& item) {
    std::error_code ec = platform::make_folders(in_.vault / "approvals");
    if (ec) return std::unexpected(fmt::format("approvals: {}", ec.message()));
    const std::string today = format_iso_date(today_);
    // A card lasts 14 days: filed on 2026-03-04 it expires on 2026-03-18. Should the sum give no
    // date, it expires today.
    const std::string expires = format_iso_date(add_days(today_, 14).value_or(today_));
    // The name comes from the title, so "Essay 1" becomes task-essay-1.md. Two mails can share a
    // title, which is why a free path is asked for.
    const std::string path =
        vault::free_note_path(in_.vault, "approvals", "task-" + vault::slugify(item.title));
    auto created = notes::create_note(in_.vault, path, render_gmail_task_card(item, today, expires),
                                      ctx_, journal_);
    if (!created) return std::unexpected(created.error().text());
    return vault::file_name_text(platform::path_from_utf8(*created));
  }

  // The order of the checks matters. Known uids come first, so an item handled before is
  // acknowledged whatever its fields say now; failed ones come next and are passed over silently;
  // only then is the form checked and the tier looked at.
  void handle(const cloud::GmailItem& item) {
    if (seen_.contains(item.uid) || written_.contains(item.uid)) {
      acknowledge(item.uid);
      return;
    }
    if (failed_.contains(item.uid)) return;
    if (auto reason = malformed_reason(item)) {
      ++counts_.malformed;
      not_written(item.uid, *reason);
      return;
    }
    std::optional<std::string> message;
    if (is_task_like(item.tier)) {
      // Put off until a task-like item needs it, because it goes through the notes and the whole
      // journal. A batch of plain information never pays for that.
      if (!earlier_) earlier_ = find_earlier_cards(in_.vault, journal_);
      if (earlier_->unread) {
        // The card may be there: it is not filed again, and the item comes back next slot.
        failed_.insert(item.uid);
        lines_.push_back(
            fmt::format("gmail {}: left for the next slot ({})", item.uid, *earlier_->unread));
        return;
      }
      // A card exists but the ledger lacks the uid, as when the card was written and the ledger
      // line was not. Recording it now repairs the ledger without a second card, and no counter
      // moves.
      if (const auto found = earlier_->where.find(item.uid); found != earlier_->where.end()) {
        record_handled(item, fmt::format("proposed before: {}", found->second));
        return;
      }
      auto proposed = propose_task(item);
      if (!proposed) {
        ++counts_.not_written;
        not_written(item.uid, proposed.error());
        return;
      }
      ++counts_.proposed;
      message = fmt::format("proposed {}", *proposed);
    } else if (item.tier == "completion") {
      // Three outcomes: a failed write leaves the item for a later run, a filed proposal counts as
      // proposed, and the remaining outcome counts as dropped. The last two are recorded as
      // handled.
      const CompletionOutcome outcome =
          propose_completion_from_mail(item, in_.vault, today_, ctx_, journal_);
      if (const auto* failed = std::get_if<CompletionFailed>(&outcome)) {
        ++counts_.not_written;
        not_written(item.uid, failed->text);
        return;
      }
      if (const auto* filed = std::get_if<CompletionProposed>(&outcome)) {
        ++counts_.proposed;
        message = filed->message;
      } else {
        ++counts_.dropped;
      }
    } else {
      ++counts_.dropped;
    }
    record_handled(item, message);
  }

  // The item's line, then the item recorded in the seen ledger and acknowledged.
  void record_handled(const cloud::GmailItem& item, const std::optional<std::string>& message) {
    if (message) lines_.push_back(fmt::format("gmail {}: {} ({})", item.uid, item.tier, *message));
    // Marked before the ledger is tried: `seen_` was read before this batch, so `written_` is what
    // stops a second copy in the same batch from filing a second card.
    written_.insert(item.uid);
    // Mail that led to no message goes into the ledger without its title; only the uid is needed
    // to recognise it again.
    const std::string title = message ? mail::strip_mail_controls(item.title) : "(email)";
    if (auto recorded =
            courses::append_ingest_seen(in_.vault, item.uid, title, format_iso_date(today_));
        !recorded) {
      lines_.push_back(
          fmt::format("gmail {}: seen ledger not written ({})", item.uid, recorded.error()));
      // Without a ledger line the item must not be acknowledged, or nothing but the card would
      // show that it was handled. It stays with the service instead.
      return;
    }
    acknowledge(item.uid);
  }

  // An item that came twice is acknowledged once.
  void acknowledge(const std::string& uid) {
    if (std::find(ack_.begin(), ack_.end(), uid) == ack_.end()) ack_.push_back(uid);
  }

  const GmailPassInput& in_;
  vault::WriteCtx ctx_;
  journal::Journal journal_;
  std::chrono::year_month_day today_;
  std::optional<std::string> time_zone_;
  std::vector<std::string> ack_;
  // The ledger as it stood before the current batch; uids handled since are in `written_`.
  courses::IngestSeenLedger seen_;
  // Read once, when the first task-like item comes; this run's own cards are in `written_`.
  std::optional<EarlierCards> earlier_;
  // Uids settled and uids given up in this run. Both last only as long as the object, so a failed
  // item gets a new try in the next run.
  std::set<std::string> written_, failed_;
  GmailCounts counts_;
  std::vector<std::string> lines_;
};

}  // namespace

// The checks run from the most specific to the most general, and the first that applies names the
// problem. An empty uid is reported as carrying a separator, because it too would not read back.
std::optional<std::string_view> gmail_uid_problem(std::string_view uid) {
  if (uid.find_first_of("\r\n") != std::string_view::npos) return "the uid carries a line break";
  bool control = false;
  // Goes by code point, not byte: U+0085 arrives as the bytes C2 85 and is caught as one control
  // character, while the same byte inside another letter is not. `is_line_break` adds U+2028 and
  // U+2029.
  for_each_code_point(uid, [&](char32_t c, std::size_t, std::size_t) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_line_break(c)) control = true;
  });
  if (control) return "the uid carries a control character";
  // The ledger reads a uid as the trimmed text before its first " · ".
  if (uid.empty() || uid.find(" \xC2\xB7 ") != std::string_view::npos || trim_view(uid) != uid) {
    return "the uid carries a ledger separator";
  }
  return std::nullopt;
}

// The title, uid and judgment lines appear twice, in the approval's frontmatter and in the fenced
// task note, and are rendered once so that both agree. Nothing is validated here: `due` goes in
// unquoted, so it must have passed `due_is_well_formed`, and the uid must have passed
// `gmail_uid_problem`.
std::string render_gmail_task_card(const cloud::GmailItem& item, std::string_view today,
                                   std::string_view expires) {
  // Every text from the mail loses its control characters; markdown stays as it is.
  const std::string title = courses::render_text_scalar(mail::strip_mail_controls(item.title));
  const std::string why = mail::strip_mail_controls(item.why);
  const std::string course =
      item.course && !item.course->empty()
          ? courses::render_text_scalar(mail::strip_mail_controls(*item.course))
          : std::string("null");
  const std::string due = item.due && !item.due->empty() ? *item.due : std::string("null");
  const std::string uid = courses::render_text_scalar(item.uid);
  // Either both lines or nothing; the text brings its own line ends, so it can be set between two
  // fields without leaving a blank line.
  const std::string judgment_lines =
      item.judgment_id ? fmt::format("judgment_id: {}\njudgment_kind: email\n", *item.judgment_id)
                       : std::string();
  // Without an estimate from the service the effort is 1.0 hours and the importance 3. The effort
  // is marked as a low-confidence inference even when the service gave one.
  const courses::TemplateValue values[] = {
      {"{title}", title},
      {"{course}", course},
      {"{due}", due},
      {"{effort_hours}", yaml_literal_text(YamlValue::floating(item.effort_hours.value_or(1.0)))},
      {"{effort_confidence}", "low"},
      {"{effort_source}", "inferred"},
      {"{importance}", fmt::format("{}", item.importance.value_or(3))},
      {"{importance_reason}", courses::render_text_scalar(why)},
      {"{progress}", "0"},
      {"{created_by}", "gmail"},
      {"{uid}", uid},
      {"{body}", "From email. " + why},
  };
  const std::string note = courses::task_note_text(
      {.enrichment = courses::EnrichmentLine::Last, .source_lines = judgment_lines}, values);
  // `today` fills both proposal dates, as this is the card's first filing. The mail's texts are
  // passed as arguments and not as part of the format, so braces in a title stay literal.
  return fmt::format(
      "---\ntype: approval\nkind: task\ntitle: {}\nstatus: pending\nproposed_at: {}\n"
      "first_proposed_at: {}\nexpires: {}\nsnooze_until: null\ncreated_by: gmail\n{}source_uid: "
      "{}\n---\n\n{}\n\n```task\n{}```\n",
      title, today, today, expires, judgment_lines, uid, why, note);
}

// A fresh object for each call, so the counts, uid sets and earlier cards never carry over from
// one run to the next.
std::vector<std::string> run_gmail_pass(const GmailPassInput& input) {
  return GmailPass(input).run();
}

}  // namespace brisol::judgment
