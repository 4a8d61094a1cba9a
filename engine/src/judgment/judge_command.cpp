/*
 * Runs the judge command: checks the session, has the flagged tasks enriched, then runs the later
 * passes in order, all within one time budget. A shared judgment client carries the reason the
 * service stopped and whether the model answered, and both settle the out-of-credit heads-up at
 * the end. When the session is refused or the network fails, the flagged tasks are still gone
 * through with an unavailable backend and the later passes are left out. The command also offers
 * the helper that closes a card once its answer is carried out.
 */
#include "judgment/judge_command.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include "cloud/service_calls.hpp"
#include "items/info.hpp"
#include "judgment/later_passes.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/platform.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/zone_time.hpp"

namespace brisol::judgment {

namespace fs = std::filesystem;

// Two writes in a fixed order: the fields first, then the removal from the folder. The two failure
// texts tell the caller how far it got: after the first the card is not marked, after the second
// it is marked but still in place.
std::expected<void, std::string> mark_card_executed(const fs::path& vault,
                                                    std::string_view card_path,
                                                    const vault::WriteCtx& ctx,
                                                    journal::Journal& journal) {
  const auto local = local_time_in(system_time_zone(), platform::now());
  const std::string at = date::format("%Y-%m-%d %H:%M", local);
  // The time holds spaces and a colon, so it is written as a quoted string; the bare word
  // "executed" needs no quotes.
  const std::vector<notes::FieldPair> pairs = {{"status", "executed"},
                                               {"executed_at", string_literal(at)}};
  if (auto set = notes::set_note_fields(vault, card_path, pairs, ctx, journal); !set) {
    return std::unexpected(fmt::format(
        "not marked executed ({}), so its answer is sent again next run", set.error().text()));
  }
  if (auto archived = notes::delete_note(vault, card_path, ctx, journal); !archived) {
    return std::unexpected(
        fmt::format("marked executed but not archived ({})", archived.error().text()));
  }
  return {};
}

PassResult run_judge_command(const fs::path& vault, const EnrichOptions& options,
                             const cloud::CloudClient& client) {
  const std::vector<JudgePass> passes = later_judge_passes();
  return run_judge_command(vault, options, client, passes);
}

PassResult run_judge_command(const fs::path& vault, const EnrichOptions& options,
                             const cloud::CloudClient& client, std::span<const JudgePass> passes) {
  // One client for the whole command, so a stop met while enriching is still known to the later
  // passes and to the closing lines.
  cloud::JudgmentClient judge(client);
  const auto start = platform::monotonic_now();
  // What remains of the budget, never below zero: of 900 seconds with 300 spent it gives 600. It
  // is asked anew before each stage, so a slow stage shortens the ones after it.
  const auto left = [&] {
    const auto spent = platform::read_elapsed_clock(start);
    return spent >= options.budget ? std::chrono::nanoseconds{0} : options.budget - spent;
  };
  const campus::EventsConfig events = campus::read_events_config(vault);
  PassResult result;
  const auto say = [&](std::string line) { result.lines.push_back(clean_output_line(line)); };
  // Enriches without the service, so the flagged tasks get the outcome for an unavailable judge,
  // with the reason passed on. Only the lines are taken over; the exit code stays as it was.
  const auto enrich_unavailable = [&](std::string reason) {
    EnrichOptions unavailable = options;
    unavailable.budget = left();
    for (std::string& line :
         enrich_flagged_tasks(vault, unavailable, JudgeBackend::unavailable(std::move(reason)))
             .lines) {
      result.lines.push_back(std::move(line));
    }
  };

  // The session check: the reply's content is not used.
  if (auto check = cloud::get_from_service(client, "/judge-rules"); !check) {
    const cloud::ServiceError& error = check.error();
    // Only a refused session (401 or 403) and a network failure end the command here. After
    // another error, such as a 500, the stages below still run.
    if (error.kind == cloud::ServiceError::Kind::kHttp &&
        (error.status == 401 || error.status == 403)) {
      judge.stop_text = cloud::label_service_error(error);
      say(fmt::format("judge: the service answered {}; nothing was sent", *judge.stop_text));
      enrich_unavailable(*judge.stop_text);
      return result;
    }
    if (error.kind == cloud::ServiceError::Kind::kNetwork) {
      say(fmt::format("judge: skipped ({})", cloud::fmt_service_error(error)));
      enrich_unavailable(cloud::label_service_error(error));
      return result;
    }
  }

  JudgeTaskViaService task_judge(judge);
  EnrichOptions enrich_options = options;
  enrich_options.budget = left();
  PassResult enriched = enrich_flagged_tasks(vault, enrich_options, JudgeBackend::via(task_judge));
  // Enriching alone sets the exit code; the later passes return nothing but lines.
  result.exit_code = enriched.exit_code;
  for (std::string& line : enriched.lines) result.lines.push_back(std::move(line));

  JudgeRun run{vault, options, client, judge, events};
  for (const JudgePass& pass : passes) {
    run.left = left();
    for (std::string& line : pass.run(run)) say(std::move(line));
  }

  // Asked after all passes, since any stage using the shared client may have met the stop.
  const auto stop = cloud::get_judgment_stop_reason(judge);
  if (stop)
    say(fmt::format("judge: the service answered {}, so the rest of the batch was not sent",
                    *stop));
  const vault::WriteCtx ctx{std::string(kEnrichActor), options.via, options.run_id};
  journal::Journal journal = journal::journal_open(vault);
  bool heads_up_failed = false;
  // Running out of credit opens the heads-up, and an answer from the model closes it. With
  // neither, the run learned nothing about the credit and the heads-up stays as it is.
  if (stop && *stop == cloud::kOutOfCreditText) {
    heads_up_failed = !items::open_heads_up_once(
        vault, kOutOfCreditKey, "Brisol's AI checks are paused",
        "This is on Brisol's side, not your account. Your list still updates; new items get "
        "their estimates once it is back.",
        ctx, &journal);
  } else if (judge.model_answered) {
    heads_up_failed = !items::close_info_by_key(vault, kOutOfCreditKey, ctx, &journal);
  }
  if (heads_up_failed) say("judge: a heads-up could not be written");
  return result;
}

}  // namespace brisol::judgment
