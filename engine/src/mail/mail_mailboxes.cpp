/*
 * Turns the reported mailbox states into info notes and report lines. Each mailbox first has its
 * problem heads-up opened or closed, then its re-enable notice considered; after a successful
 * pull, heads-ups of mailboxes that were not reported are closed as well. What was already said is
 * looked up in the vault, in the open info notes and the seen ledger, so repeated runs do not
 * repeat a notice. Failed writes become lines and do not stop the run.
 */
#include "mail/mail_mailboxes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "courses/ingest_seen.hpp"
#include "items/info.hpp"
#include "mail/mail_claim_texts.hpp"
#include "notes/note_writer.hpp"
#include "text/dates.hpp"
#include "vault/note.hpp"

namespace brisol::mail {

namespace fs = std::filesystem;

namespace {

// Marks the close keys of problem heads-ups. The closing pass below recognises them by this prefix
// and cuts it off to get the address back, so both places must use the same text.
constexpr std::string_view kSourcePrefix = "mail-source:";

std::optional<std::string> open_close_key(const YamlValue& info) {
  return get_field_text(info, "close_key");
}

// The result matters to the re-enable notice, which is entered in the ledger only after a
// successful write.
bool write_mailbox_heads_up(const MailWriteCtx& ctx, const std::string& key, std::string_view title,
                            std::string_view body, std::vector<std::string>& lines) {
  if (write_mail_heads_up(ctx, "heads-up", key, title, body)) return true;
  lines.emplace_back("mail: a heads-up could not be written");
  return false;
}

void close_as_mail(const MailWriteCtx& ctx, std::string_view key, std::vector<std::string>& lines) {
  const notes::WriteEnv env{ctx.vault, ctx.write, *ctx.journal};
  if (!items::close_info_as_mail(env, key)) {
    lines.emplace_back("mail: a heads-up could not be closed");
  }
}

}  // namespace

std::optional<MailboxProblem> mailbox_problem(MailboxStatus status) {
  switch (status) {
    case MailboxStatus::Pending:
    case MailboxStatus::Confirmed:
    case MailboxStatus::Active:
      return std::nullopt;
    case MailboxStatus::Quiet:
      return MailboxProblem{"quiet", "Email forwarding has gone quiet",
                            "No forwarded mail has arrived for a while. Brisol is checking that "
                            "forwarding still works."};
    case MailboxStatus::Blocked:
      return MailboxProblem{"blocked", "Email forwarding is blocked",
                            "Forwarding is set up, but the delivery check never arrived. Open "
                            "Settings to finish connecting email."};
    case MailboxStatus::Off:
      return MailboxProblem{"off", "Email forwarding is off",
                            "Forwarding in your mail is off or goes somewhere else. Open Settings "
                            "to turn it back on."};
    case MailboxStatus::PausedSend:
      return MailboxProblem{"paused", "Email setup is paused",
                            "Your school mail is limiting how fast Brisol can send. Setup carries "
                            "on by itself."};
    case MailboxStatus::Lapsed:
      return MailboxProblem{"lapsed", "Email forwarding has lapsed",
                            "Brisol lost its connection to this mailbox. Open Settings to "
                            "reconnect it."};
    case MailboxStatus::Revoked:
      return MailboxProblem{"revoked", "Email access was revoked",
                            "Open Settings to connect this mailbox again."};
    // Leaves the switch for the general text below. With no default label, a compiler can warn
    // when a new status is not handled here.
    case MailboxStatus::Unrecognised:
      break;
  }
  return MailboxProblem{"unknown", "Email forwarding needs a look",
                        "Open Settings to see this mailbox's state."};
}

bool find_open_heads_up(const fs::path& vault, std::string_view key) {
  const auto open = items::list_open_info(vault);
  // A note without a close key gives an empty optional, which does not equal any key.
  return std::any_of(open.begin(), open.end(),
                     [&](const YamlValue& info) { return open_close_key(info) == key; });
}

std::vector<std::string> post_mailbox_heads_ups(const MailboxMap& mailboxes, bool pulled,
                                                const MailWriteCtx& ctx) {
  std::vector<std::string> lines;
  for (const auto& [address, mailbox] : mailboxes) {
    const std::string source_key = fmt::format("{}{}", kSourcePrefix, address);
    // Active alone closes the heads-up here. Pending and confirmed give no problem either, but
    // they leave an open heads-up as it is and add no line.
    if (mailbox.status == MailboxStatus::Active) {
      if (find_open_heads_up(ctx.vault, source_key)) close_as_mail(ctx, source_key, lines);
    } else if (const auto problem = mailbox_problem(mailbox.status)) {
      // The line is added in each run while the problem lasts; only the heads-up is held back when
      // one is open.
      lines.push_back(fmt::format("mail: mailbox {} is {}", address, problem->word));
      // An open heads-up stays as it is, even when the problem has changed.
      if (!find_open_heads_up(ctx.vault, source_key)) {
        write_mailbox_heads_up(ctx, source_key, problem->title, problem->body, lines);
      }
    }
    if (!mailbox.reenabled_at) continue;
    const std::string key = fmt::format("mail-reenabled:{}", address);
    // The key names the mailbox and the mark adds the instant, as in
    // mail-reenabled:a1:2026-03-03T00:00:00Z. A later re-enable therefore has a new mark and is
    // announced again, while the shared key keeps two notices for one mailbox from being open
    // together.
    const std::string mark = fmt::format("{}:{}", key, mail_instant_text(*mailbox.reenabled_at));
    // Nothing is marked as seen here, so an instant reported while an older notice is open can
    // still be announced once that one is closed.
    if (find_open_heads_up(ctx.vault, key)) continue;
    const courses::IngestSeenRead seen = courses::read_ingest_seen(ctx.vault);
    if (!seen) {
      // The notice may have been given already: it waits for a ledger that can be read.
      std::string line = fmt::format("mail: {}; left for the next slot", seen.error().text());
      // Several mailboxes can meet the same ledger error in one run; the line is given once.
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
      continue;
    }
    if (seen->contains(mark)) continue;
    if (!write_mailbox_heads_up(ctx, key, "Email forwarding was turned back on",
                                "Email forwarding was off; Brisol turned it back on. Turn off "
                                "email in Settings to stop this.",
                                lines)) {
      // Without a ledger entry the notice is tried again in a later run that still reports the
      // instant.
      continue;
    }
    // Written after the heads-up, because a mark without a notice would silence this re-enable for
    // good.
    if (!courses::append_ingest_seen(ctx.vault, mark, "(email)", format_iso_date(ctx.today))) {
      lines.emplace_back("mail: the seen ledger was not written");
    }
  }
  // Without a successful pull, a mailbox may be absent from the map only because nothing was
  // reported, so its heads-up must stay.
  if (!pulled) return lines;
  std::set<std::string> stale;  // byte order, each key closed once
  for (const YamlValue& info : items::list_open_info(ctx.vault)) {
    const auto key = open_close_key(info);
    // Re-enable notices have another prefix and are not closed by this pass.
    if (!key || !key->starts_with(kSourcePrefix)) continue;
    // A reported mailbox, whatever its state, was already dealt with in the loop above.
    if (mailboxes.contains(key->substr(kSourcePrefix.size()))) continue;
    stale.insert(*key);
  }
  for (const std::string& key : stale) close_as_mail(ctx, key, lines);
  return lines;
}

}  // namespace brisol::mail
