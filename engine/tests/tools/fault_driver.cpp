// Fault-injection test driver: runs each writing command of the engine on a copy of a vault with
// the preloaded library fail_call (engine/tests/tools/fault/fail_call.cpp), which fails the N-th
// call of any kind the engine makes on the vault's files and folders (opens, reads, stats,
// listings, locks, closes, writes, flushes, renames, links, removes, makes), with EIO or ENOSPC,
// as a failing or full disk would. The commands include the ones that meet earlier work: an
// agent's judged write over the student's value, `rank` reading back writes (with the journal
// index and without it, and a field the student set on two days, the newest set in the later day
// file) and finishing an info close a killed rank journaled, `ingest`,
// `coursework` and the mail pass over a task the student deleted, and a `sync` push; and the
// readers of cards and ledgers: `judge` with every pass given work (flagged tasks, the campus
// feed, Gmail items, forwarded mail, a decided rule card and offers of an answered rule and a new
// one), `info open` and `info close`, `issues open`, and `rank` with calendars, a series file and
// commitment cards pending, approved and beside a card expiring. After each failed run it checks
// what the crash test checks after a kill, and that every record the run journaled is by the
// command's writer; then it runs the command again as the student would (a failed `sync`: once
// more), and one `rank`, and checks that the vault is whole and agrees with itself: the journal's
// places, fields and appended lines are the notes', every note change is journaled, no change is
// journaled twice, no agent's value is over a field the student set, nothing the seen ledger holds
// is made again, no deletion was pushed for a note that is there, no recovery copy, staged text or
// temporary file is left, every approved card's effect is there once, no question is asked twice,
// no mail item or offer is carded twice (an answered offer never again), and no info close is
// reported that did not happen. For `rank` settling cards it also checks, right after the failed
// run, that no card took a status the run without the fault did not give it (a failed read never
// answers for the student), and it fails every read of a config file and of a card besides the
// K-th calls of --every.
//   fault_driver --engine PATH --shim PATH --vault DIR --work DIR [--only NAME[,NAME...]]
//                [--every K | --sample K] [--errno EIO|ENOSPC|both]
//                [--recovery-only | --no-recovery] [--settlement-only | --no-settlement]
//                [--kinds LIST] [--kill-every K] [--at N] [--list]
// --every K fails every K-th call only (1, the default, fails every call in turn), starting at a
// different call for each command; --sample K fails about K calls of each run, drawn by --seed and
// the run's name, and then each kind of call no draw failed once, in a run that made it; either
// way the errors take turns. --at N fails call N of each command alone (a violation made again).
// --only runs the named commands and settlements (as --list prints them). Each command's scenario
// sets itself up from nothing another left (the base vault, the outside world as it started, draws
// seeded by its name), and the outside world is put back as its setup left it before each of its
// runs: a command makes the same calls and meets the same faults alone as after any other. Then,
// for each command, the recovery sweep: a copy the command left dead is finished by a rank with
// each call of that finishing failing in turn, and checked (recovery_sweep below);
// --recovery-only runs only that sweep, --no-recovery leaves it out.
// Last, the settlement sweep: an approved card of each kind, its settling rank killed at each of
// its file-changing calls (every K-th with --kill-every K), and each state a kill leaves settled
// by a rank with one call failing, each in turn (settlement_sweep below); --settlement-only runs
// only that sweep, --no-settlement leaves it out.
// The writers', recovering and settling runs fail calls of every kind the fault library knows
// (looks, listings, reads, locks and closes too); --kinds names the kinds instead (the library's
// names, comma-separated). Each violation is printed with the call that failed: its number in that
// run, its name, its vault-relative path and the error.
// Prints per command the calls it makes and the faults injected, then every violation; exits 1
// when any invariant was violated.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash/asked_once.hpp"
#include "crash/cards.hpp"
#include "crash/checks.hpp"
#include "crash/promises.hpp"
#include "crash/vault_notes.hpp"
#include "crash/world.hpp"
#include "fault/sample.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/note.hpp"
#include "vault/write_error.hpp"

namespace fs = std::filesystem;
using namespace brisol::crash;
using brisol::canonical_json;
using brisol::JsonValue;

namespace {

struct Options {
  std::string shim;
  std::set<std::string> only;
  int every = 1;
  int sample = 0;  // when set, this many calls of each command, spread over its calls
  std::vector<std::string> errnos = {"EIO", "ENOSPC"};
  bool list = false;
  // Which sweeps run: the writers' own calls failing, and the recovering run's calls failing
  // (recovery_sweep below).
  bool writers = true;
  bool recovery = true;
  // The settlement sweep: approved cards of every kind, the settling rank killed at its
  // file-changing calls, then the rank that settles them again with one call failing.
  bool settlement = true;
  // The kinds of call the writers', recovering and settling runs count and fail (the fault
  // library's names); a copy left dead for the recovery sweep is left by a file-changing call.
  std::string kinds = "all";
  // The settling rank is killed at every K-th of its file-changing calls.
  int kill_every = 1;
  // What --sample picks by (fault/sample.hpp), and where the kills of every K-th call start.
  std::uint64_t seed = 0;
  // --at N: only call N of each command fails, to make a violation the sweep printed again.
  long at = 0;
};

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One writing command under test: what it needs in the vault first (run without faults), and
// its arguments.
struct Command {
  std::string name;
  std::function<void()> setup;
  std::function<std::vector<std::string>()> args;
  bool cards = false;  // approved cards it settles are checked afterwards
  // The actor every record of its faulted run is by; empty: the run writes as several.
  std::string writer;
  // Run before each run of the command, after the outside world is put back as the setup left it.
  std::function<void()> before_run = [] {};
  bool seen = false;  // it reads the seen ledger: nothing the ledger holds is made again
  bool push = false;  // it pushes: no deletion for a note that is there
  // An info close by this key: a close it reports happened, and an exit 0 leaves no item of the
  // key open.
  std::string closes;
};

class Driver {
 public:
  Driver(const Options& opt, World& world)
      : opt_(opt),
        world_(world),
        rng_(7),
        cards_(world.today()),
        writer_draws_(opt.seed),
        recovery_draws_(opt.seed + 1),
        settlement_draws_(opt.seed + 2) {}

  int run() {
    const auto commands = all_commands();
    if (opt_.list) {
      for (const Command& c : commands) std::printf("%s\n", c.name.c_str());
      for (const SettleCase& c : settle_cases()) std::printf("%s\n", c.name.c_str());
      return 0;
    }
    // The vault every command starts from: one complete run settles the copy.
    (void)world_.run(rank_args(), std::nullopt);
    copy_vault(world_.vault(), base_);
    std::size_t index = 0;
    for (const Command& c : commands) {
      ++index;
      if (!opt_.only.empty() && !opt_.only.contains(c.name)) continue;
      if (opt_.writers) sweep(c, index);
      if (opt_.recovery) recovery_sweep(c, index);
    }
    cover(writer_draws_);
    cover(recovery_draws_);
    if (opt_.settlement) {
      settlement_sweep(index);
      cover(settlement_draws_);
    }
    return report();
  }

 private:
  struct Count {
    long calls = 0;
    long injected = 0;
    int violations = 0;
  };

  std::vector<std::string> write_args(std::vector<std::string> rest) const {
    std::vector<std::string> args = {"write", "--vault", world_.vault().string()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  std::vector<std::string> rank_args() const {
    return {"rank", "--vault", world_.vault().string(), "--today", world_.today()};
  }
  std::string v() const { return world_.vault().string(); }

  std::vector<Command> all_commands() {
    const auto none = [] {};
    const fs::path new_note = world_.work() / "new-note.md";
    std::vector<Command> out = {
        {"write set", none,
         [this] {
           return write_args({"set", "tasks/chem-prelab-quiz.md", "importance=5"});
         }},
        {"write set (many fields)", none,
         [this] {
           return write_args({"set", "tasks/chem-prelab-quiz.md", "importance=2", "effort_hours=4",
                              "title=Renamed quiz"});
         }},
        {"write create",
         [new_note] {
           write_text(new_note,
                      "---\ntitle: Fault note\nstatus: active\neffort_hours: 2\n---\n\nBody\n");
         },
         [this, new_note] {
           return write_args({"create", "tasks/fault-note.md", "--from-file", new_note.string()});
         }},
        {"write delete", none,
         [this] {
           return write_args({"delete", "tasks/library-books.md"});
         }},
        {"write move", none,
         [this] {
           return write_args({"move", "tasks/advisor-email.md", "tasks/advisor-email-m.md"});
         }},
        {"write append-body", none,
         [this] {
           return write_args(
               {"append-body", "tasks/span-oral-practice.md", "--line", "Record in the lab"});
         }},
        // An agent's judged write: a held copy of it must not read as the student's edit, or
        // judge-once would lock the agent out of the field.
        {"write set (judged by an agent)", none,
         [this] {
           return write_args({"--actor", "agent:brisol.enrich", "set", "--judged",
                              "tasks/library-books.md", "importance=4"});
         }},
        // A note put back by hand with a body of LF lines near the reader's limit: whoever
        // finishes the append must not write it past that limit.
        {"write append-body (note near the size limit)",
         [this] {
           std::string body = "---\ntitle: Long notes\nstatus: active\n---\n";
           const std::string line(7, 'x');  // short lines: CR LF would add an eighth
           while (body.size() <
                  brisol::vault::kNoteSizeLimit - (brisol::vault::kNoteSizeLimit / 32)) {
             body += line + "\n";
           }
           write_text(world_.vault() / "tasks/long-notes.md", body);
           (void)world_.run(rank_args(), std::nullopt);
         },
         [this] {
           return write_args({"append-body", "tasks/long-notes.md", "--line", "One more"});
         }},
        {"rank (approved cards)", [this] { file_and_approve_cards(); },
         [this] { return rank_args(); }, true},
        {"ingest", [this] { outside_moves(2); },
         [this] {
           return std::vector<std::string>{"ingest", "--vault", v(), "--via", "local-runner"};
         }},
        {"grades", [this] { outside_moves(2); },
         [this] {
           return std::vector<std::string>{"grades", "--vault", v(), "--input",
                                           world_.grades_bundle().string()};
         }},
        {"commitments --confirm", [this] { answers_ = world_.confirm_answers(rng_); },
         [this] {
           return std::vector<std::string>{"commitments",    "--vault",      v(),
                                           "--today",        world_.today(), "--confirm",
                                           answers_.string()};
         }},
        {"mail-applied", none,
         [this] {
           return std::vector<std::string>{"mail-applied", "--vault", v()};
         }},
    };
    if (world_.has_service()) {
      out.push_back(
          {"coursework", [this] { outside_moves(2); },
           [this] {
             return std::vector<std::string>{"coursework", "--vault", v(), "--via", "local-runner"};
           }});
      out.push_back({"sync", [this] { outside_moves(3); },
                     [this] {
                       return std::vector<std::string>{"sync", "--vault", v()};
                     }});
    }
    // A write's records are all its actor's: the student's, or the judging agent's.
    for (Command& c : out) {
      if (c.name.starts_with("write")) {
        c.writer = c.name.find("judged") != std::string::npos ? kEnricher : "student";
      }
    }
    for (Command& c : commands_over_earlier_work()) out.push_back(std::move(c));
    for (Command& c : card_and_ledger_commands()) out.push_back(std::move(c));
    return out;
  }

  // --- the cards and ledgers: `judge` on every pass, `info open` and `close`, `issues open`, and
  // `rank` with calendars, a series file and commitment cards pending, answered and expiring. A
  // card, ledger entry or note the faulted run cannot read counts as what it would say: no
  // question is asked twice, no item or offer carded twice, no close reported that did not
  // happen (check_asked_once and check_close_reported, crash/asked_once.hpp).

  static constexpr const char* kCloseKey = "fault-goggles";

  std::vector<Command> card_and_ledger_commands() {
    const auto none = [] {};
    std::vector<Command> out = {
        {"info open", none,
         [this] {
           return std::vector<std::string>{
               "info",   "--vault",  v(),           "open",      "--title", "Goggles at the desk",
               "--kind", "heads-up", "--close-key", "fault-open"};
         },
         false, "student"},
        {"info close", [this] { open_items_to_close(); },
         [this] {
           return std::vector<std::string>{"info", "--vault", v(), "close", "--key", kCloseKey};
         },
         false, "student", [] {}, false, false, kCloseKey},
        {"issues open", none,
         [this] {
           return std::vector<std::string>{"issues",
                                           "--vault",
                                           v(),
                                           "open",
                                           "tasks/math-midterm-review.md",
                                           "--category",
                                           "wrong-effort",
                                           "--text",
                                           "A review is more than six hours"};
         },
         false, "student"},
        {"rank (commitment cards)", [this] { commitment_cards_setup(); },
         [this] { return rank_args(); }},
    };
    if (world_.has_service()) {
      out.push_back({"judge (every pass)", [this] { judge_setup(); },
                     [this] {
                       return std::vector<std::string>{"judge", "--vault", v()};
                     },
                     false, "", [] {}, true});
    }
    return out;
  }

  // Two items with the close key, each made whole by `info open`.
  void open_items_to_close() {
    for (const char* title : {"Goggles at the desk", "Keys at the desk"}) {
      (void)world_.run({"info", "--vault", v(), "open", "--title", title, "--kind", "package",
                        "--close-key", kCloseKey},
                       std::nullopt);
    }
  }

  // The calendar's series asked about by a rank (the base vault's), a course without a class
  // asked about too, one series card approved by the student, and a card expiring today, whose
  // settling moves a card out of approvals/ before the commitment cards are read.
  void commitment_cards_setup() {
    write_text(world_.vault() / "courses/hist-210.md",
               "---\nid: course_00000c0210\ntype: course\ntitle: Modern history\nstatus: "
               "active\n---\n");
    (void)world_.run(rank_args(), std::nullopt);
    for (const auto& [rel, note] : vault_notes(world_.vault())) {
      if (rel.starts_with("approvals/commitment-check-") && note.text("status") == "pending" &&
          note.text("target").empty()) {
        (void)world_.run(write_args({"set", rel, "status=approved"}), std::nullopt);
        break;
      }
    }
    (void)world_.run(
        create_args("approvals/task-old-reading.md",
                    fmt::format("---\ntype: approval\nkind: task\ntitle: Old reading\n"
                                "status: pending\nproposed_at: {}\nfirst_proposed_at: {}\n"
                                "expires: {}\nsnooze_until: null\ncreated_by: gmail\n---\n\n"
                                "Old.\n",
                                day_after(-9), day_after(-9), day_after(-1)),
                    "expiring-card.md"),
        std::nullopt);
  }

  // A Gmail item of tier task, due next week.
  JsonValue gmail_item(const std::string& uid, const std::string& title) const {
    return {{"uid", uid},
            {"tier", "task"},
            {"payload",
             {{"title", title},
              {"why", "Set in class"},
              {"due", day_after(7)},
              {"effort_hours", 2},
              {"importance", 3}}}};
  }

  // Every pass of `judge` given work: two flagged tasks (the student's own importance on one), the
  // campus feed, two Gmail items, a new item of forwarded mail, a rule card the student approved,
  // one the student rejected that is archived, and offers of that rule again and of a new one.
  void judge_setup() {
    for (const char* name : {"essay-9", "reading-4"}) {
      (void)world_.run(
          create_args(fmt::format("tasks/{}.md", name),
                      fmt::format("---\ntitle: {}\nstatus: active\ndue: {}\n"
                                  "needs_enrichment: true\n---\n\nFrom the syllabus.\n",
                                  name, day_after(9)),
                      "flagged.md"),
          std::nullopt);
    }
    (void)world_.run(write_args({"set", "tasks/reading-4.md", "importance=5"}), std::nullopt);
    write_text(world_.vault() / "config/events.yaml",
               "sources:\n  - {name: campus, type: ics, url: '" + World::campus_feed_url() +
                   "', enabled: true}\n");
    const auto rule_card = [&](int id, const char* status) {
      return fmt::format(
          "---\ntype: approval\nkind: rule\ntitle: Always judge CS 101 lab {} the same way\n"
          "status: {}\nproposed_at: {}\nfirst_proposed_at: {}\nexpires: {}\n"
          "snooze_until: null\ncreated_by: rules\nrule_id: {}\nfeature: course+kind\n"
          "value: CS 101|lab {}\n---\n\nThree judgments agreed.\n",
          id, status, day_after(-3), day_after(-3), day_after(11), id, id);
    };
    (void)world_.run(create_args("approvals/rule-7.md", rule_card(7, "approved"), "rule.md"),
                     std::nullopt);
    (void)world_.run(create_args("archive/rule-9.md", rule_card(9, "rejected"), "rule.md"),
                     std::nullopt);
    world_.set_judge_work(
        {gmail_item("g-fault-1", "Essay 9 outline"), gmail_item("g-fault-2", "Reading 4 response")},
        JsonValue::parse(R"([{"id": 9, "feature": "course+kind",
                                               "value": "CS 101|lab 9"},
                                              {"id": 11, "feature": "course+kind",
                                               "value": "CS 101|quiz"}])"));
    world_.add_mail(mail_item("mail:fault-j", "Lab 12"));
  }

  // What happens outside between runs (fault/world.hpp's advance), `times` times.
  void outside_moves(int times) {
    for (int i = 0; i < times; ++i) world_.advance(rng_);
  }

  static constexpr const char* kEnricher = "agent:brisol.enrich";

  std::vector<std::string> ingest_args() const {
    return {"ingest", "--vault", v(), "--via", "local-runner"};
  }
  std::vector<std::string> coursework_args() const {
    return {"coursework", "--vault", v(), "--via", "local-runner"};
  }

  // Commands that meet what came before them: the student's value under an agent's judged write,
  // writes a rank reads back (with the journal index and without it), a close a killed rank
  // journaled, items the student deleted that a reader of the outside finds again, and a push
  // of the notes changed here.
  std::vector<Command> commands_over_earlier_work() {
    std::vector<Command> out = {
        {"write set (judged by an agent over the student's value)",
         [this] {
           (void)world_.run(write_args({"set", "tasks/library-books.md", "importance=5"}),
                            std::nullopt);
         },
         [this] {
           return write_args(
               {"--actor", kEnricher, "set", "--judged", "tasks/library-books.md", "importance=3"});
         },
         false, kEnricher},
        {"rank (no journal index after writes)",
         [this] {
           writes_to_read_back();
           std::error_code ec;
           for (fs::directory_iterator it(world_.vault() / "state", ec), end; !ec && it != end;
                it.increment(ec)) {
             if (it->path().filename().string().starts_with(".journal-index")) {
               fs::remove(it->path());
             }
           }
         },
         [this] { return rank_args(); }},
        {"rank (after writes)", [this] { writes_to_read_back(); }, [this] { return rank_args(); }},
        {"rank (a field set on two days)", [this] { sets_on_two_days(); },
         [this] { return rank_args(); }},
        {"rank (info expiry after a rank killed at its close)", [this] { kill_at_info_close(); },
         [this] { return rank_args(); }},
        {"ingest (over a task the student deleted)",
         [this] {
           world_.advance(rng_);
           delete_made_task(ingest_args());
         },
         [this] { return ingest_args(); }, false, "", [] {}, true},
    };
    if (!world_.has_service()) return out;
    out.push_back({"coursework (over a task the student deleted)",
                   [this] {
                     world_.advance(rng_);
                     delete_made_task(coursework_args());
                   },
                   [this] { return coursework_args(); }, false, "", [] {}, true});
    out.push_back({"judge (mail pass over a task the student deleted)", [this] { mail_setup(); },
                   [this] {
                     return std::vector<std::string>{"judge", "--vault", v()};
                   },
                   false, "", [] {}, true});
    out.push_back({"sync (push)", [this] { push_setup(); },
                   [this] {
                     return std::vector<std::string>{"sync", "--vault", v()};
                   },
                   false, "", [] {}, false, true});
    return out;
  }

  // An agent's judged value and the student's own, for a rank to read back.
  void writes_to_read_back() {
    (void)world_.run(write_args({"--actor", kEnricher, "set", "--judged", "tasks/library-books.md",
                                 "importance=4"}),
                     std::nullopt);
    (void)world_.run(write_args({"set", "tasks/chem-prelab-quiz.md", "effort_hours=3"}),
                     std::nullopt);
  }

  // The student sets a task done one day and back to active the next, so that the newest set of
  // the field sits in a later day file than the set before it: a rank that misses the later file
  // must not turn the student's value back from the older set (the notes would then differ from
  // the journal, and the hand-edit pass journal the engine's write as the student's).
  void sets_on_two_days() {
    const std::map<std::string, std::string> yesterday = {
        {"LD_PRELOAD", "/usr/$LIB/faketime/libfaketime.so.1"}, {"FAKETIME", "-1d"}};
    (void)world_.run(write_args({"set", "tasks/library-books.md", "status=done"}), std::nullopt,
                     yesterday);
    (void)world_.run(write_args({"set", "tasks/library-books.md", "status=active"}), std::nullopt);
  }

  // `args` run whole, then one note it made in tasks/ deleted by hand, and a rank: the seen ledger
  // keeps the item's uid.
  void delete_made_task(const std::vector<std::string>& args) {
    const auto before = snapshot_notes(world_.vault());
    (void)world_.run(args, std::nullopt);
    for (const auto& [rel, note] : vault_notes(world_.vault())) {
      if (rel.starts_with("tasks/") && !before.contains(rel)) {
        fs::remove(world_.vault() / rel);
        deleted_by_hand_.insert(note.id);
        break;
      }
    }
    (void)world_.run(rank_args(), std::nullopt);
  }

  // A new item of forwarded mail, due next week, from a message of yesterday.
  JsonValue mail_item(const std::string& uid, const std::string& title) const {
    const std::string sent = day_after(-1) + "T14:05:00Z";
    const JsonValue claim = {{"kind", "new_item"},
                             {"course", "CS 101"},
                             {"target", nullptr},
                             {"field", nullptr},
                             {"value", nullptr},
                             {"topic", nullptr},
                             {"evidence", title + " is due next week"},
                             {"why", "why"},
                             {"confidence", 0.9},
                             {"source", "template"},
                             {"resolution", nullptr},
                             {"item",
                              {{"title", title},
                               {"due", day_after(7)},
                               {"item_kind", "task"},
                               {"effort_hours", 1},
                               {"importance", 2}}}};
    return {{"uid", uid},
            {"authenticity", "aligned"},
            {"phase", "backfill"},
            {"ordering_date", sent},
            {"message_date", sent},
            {"sender_name", "Prof X"},
            {"sender_addr", "x@uni.edu"},
            {"claims", JsonValue::array({claim})}};
  }

  // Two messages made into tasks and the first task deleted by hand; then a third message. Each
  // run of the sweep gets all three again (the outside put back: the acknowledgements lost).
  void mail_setup() {
    world_.add_mail(mail_item("mail:fault-a", "Lab 7"));
    world_.add_mail(mail_item("mail:fault-b", "Lab 8"));
    delete_made_task({"judge", "--vault", v()});
    world_.add_mail(mail_item("mail:fault-c", "Lab 9"));
  }
  // The ids of notes the student deleted by hand: the journal no longer says where they are.
  std::set<std::string> deleted_by_hand_;

  // A note reached through a link and the rest pushed once, then a field set, a note made and a
  // note deleted here: the push to sweep.
  void push_setup() {
    const fs::path tasks = world_.vault() / "tasks";
    write_text(tasks / ".linked-note.txt",
               "---\nid: task_00000f1a01\ntitle: Linked note\nstatus: active\n---\n\nThrough a "
               "link.\n");
    fs::create_symlink(".linked-note.txt", tasks / "linked-note.md");
    (void)world_.run(rank_args(), std::nullopt);
    (void)world_.run({"sync", "--vault", v()}, std::nullopt);
    (void)world_.run(write_args({"set", "tasks/chem-prelab-quiz.md", "importance=1"}),
                     std::nullopt);
    (void)world_.run(write_args({"delete", "tasks/math-problem-set-6.md"}), std::nullopt);
    (void)world_.run(
        create_args("tasks/pushed-note.md",
                    "---\ntitle: Pushed note\nstatus: active\n---\n\nNew here.\n", "push-note.md"),
        std::nullopt);
  }

  // An info item past its expiry, and a rank killed at the rename that writes its close (its
  // records journaled, the note not yet closed).
  void kill_at_info_close() {
    const auto before = snapshot_notes(world_.vault());
    (void)world_.run({"info", "--vault", v(), "open", "--title", "Parcel at the desk", "--kind",
                      "package", "--close-key", "fault-parcel", "--expires", day_after(-2)},
                     std::nullopt);
    std::string rel;
    for (const auto& [path, text] : snapshot_notes(world_.vault())) {
      if (path.starts_with("info/") && !before.contains(path)) rel = path;
    }
    const fs::path opened = world_.work() / "info-opened";
    copy_vault(world_.vault(), opened);
    const fs::path log = world_.work() / "calls-info.txt";
    (void)world_.run(rank_args(), std::nullopt, shim_env(0, "EIO", log, kChanging));
    long at = 0;
    for (const TracedCall& t : traced_calls(log)) {
      if (at == 0 && t.name.starts_with("rename") && !rel.empty() && t.path.ends_with("/" + rel)) {
        at = t.n;
      }
    }
    copy_vault(opened, world_.vault());
    if (at == 0) {
      std::fprintf(stderr, "info expiry: no rename of %s to kill at\n", rel.c_str());
      return;
    }
    (void)world_.run(rank_args(), std::nullopt,
                     shim_env(at, "EIO", world_.work() / "calls-kill.txt", kChanging, true));
  }

  // Cards of every kind, filed and approved, for the rank that settles them.
  void file_and_approve_cards() {
    for (int i = 0; i < 6; ++i) {
      const auto create = next_card_create(world_, cards_, rng_);
      (void)world_.run(create, std::nullopt);
      (void)world_.run(write_args({"set", create[4], "status=approved"}), std::nullopt);
    }
    cards_.note_answers(world_.vault());
  }

  static void copy_vault(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  std::map<std::string, std::string> shim_env(long at, const std::string& err, const fs::path& log,
                                              const std::string& kinds = "",
                                              bool kill = false) const {
    std::map<std::string, std::string> env = {
        {"LD_PRELOAD", opt_.shim},
        {"BRISOL_FAULT_ROOT", fs::absolute(world_.vault()).string()},
        {"BRISOL_FAULT_AT", std::to_string(at)},
        {"BRISOL_FAULT_ERRNO", err},
        {"BRISOL_FAULT_LOG", log.string()},
        // A sanitized engine would refuse a library loaded before its runtime.
        {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    if (!kinds.empty()) env["BRISOL_FAULT_KINDS"] = kinds;
    if (kill) env["BRISOL_FAULT_KILL"] = "1";
    return env;
  }

  // The call a faulted run failed, as its own log names it: "call N (name path, ERR)", the path
  // vault-relative; the numbering of a run with threads is its own, so the faulted run's log is
  // read, not the counting run's.
  std::string failed_call(const fs::path& log, long n, const std::string& err) const {
    if (!fs::exists(log))
      return "call " + std::to_string(n) + " (the run left no log, " + err + ")";
    const std::string root = fs::absolute(world_.vault()).string();
    for (const TracedCall& t : traced_calls(log)) {
      if (t.n != n) continue;
      std::string path = t.path;
      if (path.starts_with(root)) path = path.substr(std::min(path.size(), root.size() + 1));
      return "call " + std::to_string(n) + " (" + t.name + " " + (path.empty() ? "." : path) +
             ", " + err + ")";
    }
    return "call " + std::to_string(n) + " (not reached, " + err + ")";
  }

  static std::set<std::string> journal_lines(const std::vector<JsonValue>& records) {
    std::set<std::string> out;
    for (const JsonValue& r : records) out.insert(canonical_json(r));
    return out;
  }

  // A scenario set up from nothing another left: the base vault, the outside world as it started,
  // the driver's own draws seeded by the scenario's name; its vault is kept at `start`.
  void set_up(const std::string& name, const std::function<void()>& setup, const fs::path& start) {
    world_.put_back(nullptr);
    rng_.seed(brisol::fault::seed_for(7, name));
    cards_ = Cards(world_.today());
    deleted_by_hand_.clear();
    copy_vault(base_, world_.vault());
    setup();
    copy_vault(world_.vault(), start);
    scene_ = {world_.outside(), {}, {}, deleted_by_hand_, cards_};
  }

  // Before each run of a command: the outside world put back as its setup left it.
  void prepare(const Command& c) {
    world_.put_back(scene_.outside);
    c.before_run();
  }

  // A run of a sampled sweep made again later with another call failing (the kind coverage):
  // its start kept in a folder of its own, with its scene.
  struct Rerun {
    std::string count_name;
    std::function<void(long, const std::string&)> fail;
  };
  struct Draws {
    explicit Draws(std::uint64_t seed) : coverage(seed) {}
    brisol::fault::KindCoverage coverage;
    std::vector<Rerun> reruns;
  };

  fs::path keep(const fs::path& state) {
    const fs::path kept = world_.work() / "kept" / std::to_string(kept_++);
    fs::create_directories(kept.parent_path());
    copy_vault(state, kept);
    return kept;
  }

  // The calls of a logged run (up to `last`) a sweep fails: every `every`-th from `first`, or with
  // --sample about that many drawn by the seed and the run's name alone (the same whatever else
  // the sweep runs); each kind of call the sweep's runs make and none of their draws failed is
  // failed once afterwards (cover below), through `rerun`, which the run's sample then needs.
  std::vector<long> calls_to_fail(Draws& draws, const std::string& run, const fs::path& log,
                                  long last, long first, long every,
                                  const std::function<Rerun()>& rerun) const {
    std::vector<long> out;
    if (opt_.at > 0) return opt_.at <= last ? std::vector<long>{opt_.at} : out;
    if (opt_.sample == 0) {
      for (long n = first; n <= last; n += every) out.push_back(n);
      return out;
    }
    std::vector<brisol::fault::LoggedCall> logged;
    for (const TracedCall& t : traced_calls(log)) {
      if (t.n <= last) logged.push_back({t.n, t.name});
    }
    out = brisol::fault::draw_calls(brisol::fault::seed_for(opt_.seed, run), logged, opt_.sample);
    draws.coverage.made(run, std::move(logged), out);
    draws.reruns.push_back(rerun());
    return out;
  }

  // Each kind of call a sampled sweep made and did not fail, failed once in a run that made it.
  void cover(Draws& draws) {
    for (const auto& extra : draws.coverage.extras()) {
      const std::string& err =
          opt_.errnos[brisol::fault::seed_for(opt_.seed, extra.kind) % opt_.errnos.size()];
      Rerun& rerun = draws.reruns[extra.run];
      std::fprintf(stderr, "%s: call %ld failed besides (%s, %s), its kind failed nowhere else\n",
                   rerun.count_name.c_str(), extra.n, extra.kind.c_str(), err.c_str());
      ++counts_[rerun.count_name].injected;
      rerun.fail(extra.n, err);
    }
  }

  void sweep(const Command& c, std::size_t index) {
    // The state the command starts from, kept to start every faulted run from.
    const fs::path start = world_.work() / "start";
    set_up(c.name, c.setup, start);
    const auto args = c.args();
    if (c.seen) scene_.gone = seen_uids_without_note(start);
    // A run without a fault counts the calls, of every kind the sweep fails.
    const fs::path log = world_.work() / "calls.txt";
    prepare(c);
    (void)world_.run(args, std::nullopt, shim_env(0, "EIO", log, opt_.kinds));
    if (c.cards) scene_.clean_cards = card_texts(world_.vault());
    long calls = 0;
    {
      std::ifstream in(log);
      std::string word;
      in >> word >> calls;
    }
    Count& count = counts_[c.name];
    count.calls = calls;
    const long every =
        opt_.sample > 0 ? std::max(1L, calls / opt_.sample) : static_cast<long>(opt_.every);
    const bool sampled = every > 1 || opt_.sample > 0;
    const long first = 1 + static_cast<long>(index) % every;
    std::size_t turn = index;
    const auto rerun = [&] {
      return Rerun{c.name, [this, c, args, kept = keep(start), scene = scene_](
                               long n, const std::string& err) {
                     scene_ = scene;
                     faulted_run(c, args, kept, n, err);
                   }};
    };
    for (const long n : calls_to_fail(writer_draws_, c.name, log, calls, first, every, rerun)) {
      // Every call with each error; in a sampled sweep, the errors by turns.
      std::vector<std::string> errs = opt_.errnos;
      if (sampled && errs.size() > 1) errs = {errs[turn++ % errs.size()]};
      for (const std::string& err : errs) {
        ++count.injected;
        faulted_run(c, args, start, n, err);
      }
    }
    // Every read of a config file and of a card, also in a sweep of every K-th call (the short
    // --sample sweep stays short).
    if (c.cards && opt_.sample == 0 && opt_.at == 0) {
      std::set<std::string> targets;
      for (const auto& [id, card] : card_texts(start)) {
        if (const std::string target = field_line(card.text, "target"); !target.empty()) {
          targets.insert(target);
        }
      }
      for (const long n : answer_reads(log, targets)) {
        if (n >= first && (n - first) % every == 0) continue;  // failed above
        std::vector<std::string> errs = opt_.errnos;
        if (sampled && errs.size() > 1) errs = {errs[turn++ % errs.size()]};
        for (const std::string& err : errs) {
          ++count.injected;
          faulted_run(c, args, start, n, err);
        }
      }
    }
    // A long sweep shows where it is.
    std::fprintf(stderr, "%s: %ld calls, %ld faults injected, %d violations\n", c.name.c_str(),
                 count.calls, count.injected, count.violations);
  }

  void faulted_run(const Command& c, const std::vector<std::string>& args, const fs::path& start,
                   long n, const std::string& err) {
    const fs::path vault = world_.vault();
    copy_vault(start, vault);
    Tally tally;
    tally.torn_ids = scene_.torn;
    tally.context = c.name + ", call " + std::to_string(n) + " failing with " + err;
    const auto before = snapshot_notes(vault);
    const auto earlier = journal_lines(check_journal(vault, tally));
    Cards cards = scene_.cards;
    const auto cards_before = c.cards ? card_texts(vault) : CardTexts{};
    const std::size_t pushed_from = c.push ? world_.sync_account()->notes().size() : 0;
    const fs::path faulted_log = world_.work() / "calls-faulted.txt";
    fs::remove(faulted_log);  // a run that dies writes none: an older one would name its calls
    prepare(c);
    const EngineRun failed =
        world_.run(args, std::nullopt, shim_env(n, err, faulted_log, opt_.kinds));
    tally.context = c.name + ", " + failed_call(faulted_log, n, err) + " failing";
    if (failed.exit_code < 0 || failed.exit_code > 2) {
      tally.violation("failed_run_crashed", "exit " + std::to_string(failed.exit_code));
    }
    if (c.cards) check_answers_kept(card_texts(vault), cards_before, tally);
    auto records = check_journal(vault, tally);
    check_nothing_written_kept(vault, failed.out + failed.err, {faulted_log, n}, before, earlier,
                               records, tally);
    check_notes(vault, before, records, tally);
    check_state_files(vault, tally);
    check_lock_free(vault, tally);
    if (!c.writer.empty()) check_records_by_writer(records, earlier, c.writer, tally);
    if (!c.closes.empty()) {
      check_close_reported(vault, before, c.closes, failed.exit_code, failed.out, tally);
    }
    // Again, as the student would, and the run that follows.
    tally.context += ", then the command again and a rank";
    prepare(c);
    (void)world_.run(args, std::nullopt);
    const EngineRun next = world_.run(rank_args(), std::nullopt);
    if (next.exit_code != 0) {
      tally.violation("next_rank_failed", "exit " + std::to_string(next.exit_code));
    }
    records = check_after_clean_runs(vault, before, earlier, tally);
    check_promises(vault, records, earlier, next.out + next.err, tally);
    if (c.seen) check_seen_not_made_again(vault, scene_.gone, tally);
    if (c.push) {
      check_no_deletion_of_present_notes(vault, world_.sync_account()->notes(), pushed_from,
                                         kDevice, tally);
    }
    if (c.cards) {
      cards.note_answers(vault);
      cards.check(vault, [&](const std::string& kind, const std::string& detail) {
        tally.violation_once(kind, detail);
      });
    }
    Count& count = counts_[c.name];
    add_tally(tally, count);
  }

  // The checks after the clean runs that follow a faulted one; the journal's records, parsed.
  std::vector<JsonValue> check_after_clean_runs(const fs::path& vault,
                                                const std::map<std::string, std::string>& before,
                                                const std::set<std::string>& earlier,
                                                Tally& tally) {
    std::vector<JsonValue> records = check_journal(vault, tally);
    check_notes(vault, before, records, tally);
    check_state_files(vault, tally);
    check_settled(vault, records, tally);
    check_journal_reflected(vault, records, earlier, tally);
    return records;
  }

  // A faulted run's violations, added to its command's count and to the totals.
  void add_tally(const Tally& tally, Count& count) {
    for (const auto& [kind, k] : tally.violations) {
      count.violations += k;
      violations_[kind] += k;
    }
    for (const std::string& d : tally.first_details) {
      if (details_.size() < 200) details_.push_back(d);
      // A long sweep shows each violation as it is found, with the call that failed.
      std::fprintf(stderr, "  violation: %s\n", d.c_str());
    }
  }

  // --- what the engine promises besides the crash test's invariants ----------------------------

  static std::string first_line_with(const std::string& text, std::string_view part) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.find(part) != std::string::npos) return line.substr(0, 300);
    }
    return "";
  }

  static std::string field_text(const JsonValue& r, const char* key) {
    if (!r.is_object() || !r.contains(key) || r.at(key).is_null()) return "";
    return r.at(key).is_string() ? r.at(key).get<std::string>() : canonical_json(r.at(key));
  }

  // After the clean runs that follow a faulted one (`said`: what they printed), for the records
  // not in `earlier`:
  // - nothing is made twice: no two creates in one folder with the same evidence, no source uid
  //   reported held twice;
  // - no record by an actor other than the change's writer: none of the runs here edits a note
  //   by hand, and no move here has its destination taken, so an external edit or a recovery
  //   record is the engine's own change misread;
  // - no note the reader would refuse for its size;
  // - no recovery copy, staged text or temporary file (the last two check_settled finds).
  void check_promises(const fs::path& vault, const std::vector<JsonValue>& records,
                      const std::set<std::string>& earlier, const std::string& said,
                      Tally& tally) const {
    std::map<std::string, std::vector<std::string>> creates;  // folder + evidence -> paths
    for (const JsonValue& r : records) {
      if (earlier.contains(canonical_json(r))) continue;
      const std::string path = field_text(r, "path");
      const std::string actor = field_text(r, "actor");
      if (field_text(r, "via") == "external") {
        tally.violation("engine_change_journaled_as_external",
                        actor + " via external " + field_text(r, "op") + " " + path + " " +
                            field_text(r, "field") + ": " + field_text(r, "old") + " -> " +
                            field_text(r, "new"));
      }
      if (actor == "system:recovery") {
        tally.violation("recovery_record_for_a_change",
                        field_text(r, "op") + " " + path + " (" + field_text(r, "old") + ")");
      }
      const std::string evidence = field_text(r, "evidence");
      if (field_text(r, "op") == "create" && !evidence.empty()) {
        creates[fs::path(path).parent_path().generic_string() + " " + evidence].push_back(path);
      }
    }
    for (const auto& [key, paths] : creates) {
      if (paths.size() < 2) continue;
      std::string all;
      for (const std::string& p : paths) all += (all.empty() ? "" : ", ") + p;
      tally.violation("created_twice", "evidence " + key + ": " + all);
    }
    if (const std::string line = first_line_with(said, "duplicate source_uid"); !line.empty()) {
      tally.violation("created_twice", line);
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(vault, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".md" || !it->is_regular_file()) continue;
      const std::string rel = fs::relative(it->path(), vault).generic_string();
      if (rel.starts_with("state/") || rel.starts_with(".git/")) continue;
      if (it->file_size() > brisol::vault::kNoteSizeLimit) {
        tally.violation("note_over_reader_limit",
                        rel + " " + std::to_string(it->file_size()) + " bytes");
      }
    }
    if (const std::string line = first_line_with(said, "(unreadable)"); !line.empty()) {
      tally.violation("note_unreadable_after_runs", line);
    }
    if (!copies_in(vault).empty()) tally.violation("copy_left", "after the clean runs");
    check_changes_once(records, earlier, tally);
    check_student_fields_kept(records, earlier, tally);
    check_asked_once(vault, tally);
  }

  // The faulted run's log and the number of the call that failed in it.
  struct FailedCall {
    fs::path log;
    long n = 0;
  };

  // The recovery copy a line names (".unfinished-{pid}-{n}"), or "".
  static std::string named_copy(const std::string& line) {
    static constexpr std::string_view kCopy = ".unfinished-";
    const auto at = line.find(kCopy);
    if (at == std::string::npos) return "";
    auto end = at + kCopy.size();
    while (end < line.size() &&
           (std::isdigit(static_cast<unsigned char>(line[end])) != 0 || line[end] == '-')) {
      ++end;
    }
    return line.substr(at, end - at);
  }

  // Whether a line of a day file was written by the write whose recovery copy is `copy`: a write
  // of a day file between the first and the last call on the copy in the faulted run (the failed
  // call aside, which wrote nothing).
  static bool day_file_written_with(const std::string& copy, const FailedCall& failed) {
    const std::vector<TracedCall> calls = traced_calls(failed.log);
    long first = 0;
    long last = 0;
    for (const TracedCall& t : calls) {
      if (fs::path(t.path).filename() != copy) continue;
      if (first == 0) first = t.n;
      last = t.n;
    }
    static const std::set<std::string> kWrites = {"write", "pwrite", "pwrite64", "writev",
                                                  "pwritev"};
    for (const TracedCall& t : calls) {
      if (t.n <= first || t.n >= last || t.n == failed.n || !kWrites.contains(t.name)) continue;
      const fs::path path(t.path);
      if (path.extension() == ".jsonl" && path.parent_path().filename() == "journal") return true;
    }
    return false;
  }

  // What a faulted writer said kept, right after it. A line saying "nothing was written" is held
  // to the write it is about: one naming its recovery copy (a call on the copy failed) wrote no
  // line of a day file and left no copy for the next run to finish; one naming a note journaled
  // nothing for it; one naming neither leaves the notes and the journal as they were, unless
  // another line says journaled. "{path} not written" journals nothing for it.
  void check_nothing_written_kept(const fs::path& vault, const std::string& said,
                                  const FailedCall& failed_call,
                                  const std::map<std::string, std::string>& before,
                                  const std::set<std::string>& earlier,
                                  const std::vector<JsonValue>& records, Tally& tally) const {
    std::vector<std::string> new_paths;
    for (const JsonValue& r : records) {
      if (!earlier.contains(canonical_json(r))) new_paths.push_back(field_text(r, "path"));
    }
    for (const std::string& line : copy_record_paths(vault)) new_paths.push_back(line);
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("nothing was written") == std::string::npos) continue;
      const std::string shown = "said \"" + line.substr(0, 200) + "\"";
      if (const std::string copy = named_copy(line); !copy.empty()) {
        if (fs::exists(vault / "state" / copy)) {
          tally.violation("message_not_kept", shown + ", its copy is left to finish it");
        } else if (day_file_written_with(copy, failed_call)) {
          tally.violation("message_not_kept", shown + ", its lines were written to the journal");
        }
        continue;
      }
      const auto named = std::find_if(new_paths.begin(), new_paths.end(), [&](const auto& p) {
        return !p.empty() && line.find(p) != std::string::npos;
      });
      if (named != new_paths.end()) {
        tally.violation("message_not_kept", shown + ", journaled " + *named);
      } else if (said.find("journaled") == std::string::npos) {
        if (!new_paths.empty()) {
          tally.violation("message_not_kept", shown + ", journaled " + new_paths[0]);
        } else if (snapshot_notes(vault) != before) {
          tally.violation("message_not_kept", shown + ", a note changed");
        }
      }
    }
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(" not written");
      // "... not written (io); journaled; the next run finishes it" is true of a journaled note,
      // and so is a line that ends with the writer's own "; the change is journaled and ...".
      if (at == std::string::npos ||
          line.find("; journaled; the next run finishes it") != std::string::npos ||
          line.find(brisol::vault::kJournaledSuffix) != std::string::npos) {
        continue;
      }
      const auto colon = line.rfind(": ", at);
      const std::string path = line.substr(colon == std::string::npos ? 0 : colon + 2,
                                           at - (colon == std::string::npos ? 0 : colon + 2));
      if (std::find(new_paths.begin(), new_paths.end(), path) != new_paths.end()) {
        tally.violation("message_not_kept", "said \"" + line.substr(0, 200) + "\", journaled it");
      }
    }
  }

  // The paths the records of the recovery copies in `vault` name.
  static std::vector<std::string> copy_record_paths(const fs::path& vault) {
    std::vector<std::string> out;
    for (const std::string& line : read_copies(vault).records) {
      if (auto r = brisol::parse_json(line); r && r->is_object())
        out.push_back(r->value("path", ""));
    }
    return out;
  }

  // --- the recovery sweep ---------------------------------------------------------------------
  // A dead writer's copy, finished by the next run with each of that run's calls failing in
  // turn. The writer is left dead twice: with the first call after its journal line failing (its
  // records are in the journal, its notes not changed) and with the day file's write() failing
  // with nothing written (its records only in the copy, and its error says "journaled" all the
  // same). The run that finishes it is a `rank`; its calls up to the removal of the copy (the
  // finishing's own: each open of the copy, the day files, the staged texts and the notes, each
  // rename, unlink and flush) fail one at a time. Then `rank` twice, and the checks: every record
  // of the copy is in the journal once, and its change in the notes; no copy or staged text was
  // removed while its change was unfinished; and the checks of the writers' sweep.

  // One call of a traced run: its number, name and path.
  struct TracedCall {
    long n = 0;
    std::string name;
    std::string path;
  };

  static std::vector<TracedCall> traced_calls(const fs::path& log) {
    std::vector<TracedCall> out;
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);  // "calls {n}"
    while (std::getline(in, line)) {
      TracedCall call;
      std::istringstream words(line);
      words >> call.n >> call.name;
      std::getline(words >> std::ws, call.path);
      out.push_back(std::move(call));
    }
    return out;
  }

  static bool is_day_file(const std::string& path) {
    return path.find("/state/journal/") != std::string::npos && path.ends_with(".jsonl");
  }

  // The recovery copies in state/, and their record lines (canonical JSON).
  static std::vector<fs::path> copies_in(const fs::path& vault) {
    std::vector<fs::path> out;
    if (!fs::is_directory(vault / "state")) return out;
    for (const auto& entry : fs::directory_iterator(vault / "state")) {
      if (entry.path().filename().string().starts_with(".unfinished-")) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  struct DeadCopy {
    std::vector<std::string> records;  // canonical lines
    std::vector<std::string> staged;   // vault-relative targets
  };
  static DeadCopy read_copies(const fs::path& vault) {
    DeadCopy out;
    for (const fs::path& file : copies_in(vault)) {
      std::ifstream in(file, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto json = brisol::parse_json(line);
        if (!json) continue;
        if (json->is_string()) out.staged.push_back(json->get<std::string>());
        if (json->is_object()) out.records.push_back(canonical_json(*json));
      }
    }
    return out;
  }

  // The writer run with call `n` failing, when it leaves a copy behind: the vault so left is
  // kept at `dead`.
  bool leave_dead(const Command& c, const std::string& name, const std::vector<std::string>& args,
                  const fs::path& start, long n, const fs::path& dead) {
    copy_vault(start, world_.vault());
    const fs::path log = world_.work() / "calls-dead.txt";
    prepare(c);
    const EngineRun r = world_.run(args, std::nullopt, shim_env(n, "EIO", log));
    if (copies_in(world_.vault()).empty()) return false;
    // A writer that says nothing was written leaves no copy for the next run to finish.
    const std::string said = r.out + r.err;
    if (said.find("nothing was written") != std::string::npos &&
        said.find("journaled") == std::string::npos) {
      Tally tally;
      tally.context = name + ", " + failed_call(log, n, "EIO") + " failing";
      tally.violation("message_not_kept", "said nothing was written, left a recovery copy: " +
                                              first_line_with(said, "nothing was written"));
      add_tally(tally, counts_[name]);
    }
    copy_vault(world_.vault(), dead);
    return true;
  }

  void recovery_sweep(const Command& c, std::size_t index) {
    // The writers' sweep's scenario (the readers of outside input given something to write, and
    // so a copy to leave, by their setup).
    const fs::path start = world_.work() / "recovery-start";
    set_up(c.name, c.setup, start);
    const auto args = c.args();
    const fs::path log = world_.work() / "calls-writer.txt";
    prepare(c);
    (void)world_.run(args, std::nullopt, shim_env(0, "EIO", log));
    const std::vector<TracedCall> calls = traced_calls(log);
    auto first_write = std::find_if(calls.begin(), calls.end(), [](const TracedCall& t) {
      return t.name.starts_with("write") && is_day_file(t.path);
    });
    const std::string name = c.name + " (recovery)";
    Count& count = counts_[name];
    if (first_write == calls.end()) {
      std::fprintf(stderr, "%s: journals nothing here\n", name.c_str());
      return;
    }
    const fs::path dead = world_.work() / "recovery-dead";
    // The day file's write() failing, nothing written.
    if (leave_dead(c, name, args, start, first_write->n, dead)) {
      recover_with_faults(c, name + ", its day file's write failing", dead, index, count);
    }
    // The first call after its journal line whose failure leaves the copy (of the next few).
    constexpr long kTries = 30;
    for (auto it = first_write + 1; it != calls.end() && it - first_write <= kTries; ++it) {
      if (leave_dead(c, name, args, start, it->n, dead)) {
        recover_with_faults(c,
                            name + ", call " + std::to_string(it->n) + " (" + it->name +
                                ") after its journal line failing",
                            dead, index, count);
        break;
      }
    }
    std::fprintf(stderr, "%s: %ld calls, %ld faults injected, %d violations\n", name.c_str(),
                 count.calls, count.injected, count.violations);
    if (count.violations > 0 && !first_detail_.empty()) {
      std::fprintf(stderr, "  first: %s\n", first_detail_.c_str());
    }
    first_detail_.clear();
  }

  // The rank that finishes the dead copy at `dead`, with each call of its finishing failing.
  void recover_with_faults(const Command& c, const std::string& how, const fs::path& dead,
                           std::size_t index, Count& count) {
    const std::string count_name = c.name + " (recovery)";
    const fs::path vault = world_.vault();
    copy_vault(dead, vault);
    const fs::path log = world_.work() / "calls-recovery.txt";
    (void)world_.run(rank_args(), std::nullopt, shim_env(0, "EIO", log, opt_.kinds));
    // The finishing ends with the removal of the dead copies (the run's own writes make others).
    std::vector<std::string> dead_names;
    for (const fs::path& file : copies_in(dead)) {
      dead_names.push_back("/state/" + file.filename().string());
    }
    long last = 0;
    for (const TracedCall& t : traced_calls(log)) {
      for (const std::string& part : dead_names) {
        if (t.path.ends_with(part)) last = t.n;
      }
    }
    count.calls += last;
    const long every =
        opt_.sample > 0 ? std::max(1L, last / opt_.sample) : static_cast<long>(opt_.every);
    const bool sampled = every > 1 || opt_.sample > 0;
    std::size_t turn = index;
    const auto rerun = [&] {
      return Rerun{count_name, [this, c, how, kept = keep(dead), scene = scene_, &count](
                                   long n, const std::string& err) {
                     scene_ = scene;
                     faulted_recovery(c, how, kept, n, err, count);
                   }};
    };
    for (const long n : calls_to_fail(recovery_draws_, how, log, last,
                                      1 + static_cast<long>(index) % every, every, rerun)) {
      std::vector<std::string> errs = opt_.errnos;
      if (sampled && errs.size() > 1) errs = {errs[turn++ % errs.size()]};
      for (const std::string& err : errs) {
        ++count.injected;
        faulted_recovery(c, how, dead, n, err, count);
      }
    }
  }

  void faulted_recovery(const Command& c, const std::string& how, const fs::path& dead, long n,
                        const std::string& err, Count& count) {
    const fs::path vault = world_.vault();
    copy_vault(dead, vault);
    world_.put_back(scene_.outside);
    Tally tally;
    tally.torn_ids = scene_.torn;
    tally.context = how + ", then a rank with call " + std::to_string(n) + " failing with " + err;
    const DeadCopy copy = read_copies(vault);
    const auto before = snapshot_notes(vault);
    const auto earlier = journal_lines(check_journal(vault, tally));
    const fs::path faulted_log = world_.work() / "calls-faulted.txt";
    fs::remove(faulted_log);  // a run that dies writes none: an older one would name its calls
    const EngineRun failed =
        world_.run(rank_args(), std::nullopt, shim_env(n, err, faulted_log, opt_.kinds));
    tally.context = how + ", then a rank with " + failed_call(faulted_log, n, err) + " failing";
    if (failed.exit_code < 0 || failed.exit_code > 2) {
      tally.violation("failed_run_crashed", "exit " + std::to_string(failed.exit_code));
    }
    auto records = check_journal(vault, tally);
    check_notes(vault, before, records, tally);
    // Removed only once finished: every record journaled, every staged note in place.
    if (copies_in(vault).empty()) {
      const auto now = journal_lines(records);
      for (const std::string& line : copy.records) {
        if (!now.contains(line)) tally.violation("copy_removed_unfinished", line.substr(0, 200));
      }
      for (const std::string& rel : copy.staged) {
        const bool created =
            std::any_of(copy.records.begin(), copy.records.end(), [&](const std::string& l) {
              auto r = brisol::parse_json(l);
              return r && r->value("op", "") == "create" && r->value("path", "") == rel;
            });
        if (created && !fs::exists(vault / rel)) tally.violation("staged_removed_unfinished", rel);
      }
    }
    // A pulled note's text comes from the peer, by the pull the dead sync did not finish.
    if (c.name == "sync") {
      tally.context += ", then sync";
      (void)world_.run(c.args(), std::nullopt);
    }
    tally.context += ", then rank twice";
    std::string clean_out;
    for (int i = 0; i < 2; ++i) {
      const EngineRun next = world_.run(rank_args(), std::nullopt);
      clean_out += next.out + next.err;
      if (next.exit_code != 0) {
        tally.violation("next_rank_failed", "exit " + std::to_string(next.exit_code));
      }
    }
    records = check_after_clean_runs(vault, before, earlier, tally);
    check_promises(vault, records, earlier, clean_out, tally);
    // Every record of the copy journaled once: what its writer said journaled is kept.
    std::map<std::string, int> times;
    for (const JsonValue& r : records) ++times[canonical_json(r)];
    for (const std::string& line : copy.records) {
      const int k = times[line];
      if (k == 0) tally.violation("journaled_change_lost", line.substr(0, 200));
      if (k > 1) tally.violation("record_twice", line.substr(0, 200));
    }
    if (first_detail_.empty() && !tally.first_details.empty()) {
      first_detail_ = tally.first_details.front();
    }
    // What a writer of the engine leaves is never taken for a copy not to be trusted.
    for (const auto& entry : fs::directory_iterator(vault / "state")) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with(".set-aside")) tally.violation("copy_set_aside", file);
    }
    add_tally(tally, count);
  }
  // --- end of the recovery sweep -----------------------------------------------------------------

  // --- the settlement sweep -------------------------------------------------------------------
  // An approved card of each kind, settled by a rank killed at one of its file-changing calls
  // (each in turn, or every K-th), and each state so left settled by a rank with one call of any
  // kind failing, each in turn (or every K-th), EIO and ENOSPC; then rank twice, and the checks:
  // the card's answer and the notes it made are those of the run that was never killed nor
  // faulted, nothing is made twice, and the promises and invariants above.

  struct SettleCase {
    std::string name;
    std::function<void()> setup;  // files and approves the card (complete runs)
  };

  std::vector<std::string> create_args(const std::string& rel, const std::string& text,
                                       const char* file) const {
    write_text(world_.work() / file, text);
    return write_args({"create", rel, "--from-file", (world_.work() / file).string()});
  }

  std::string card_text(std::string_view id, std::string_view kind, std::string_view fields,
                        std::string_view body = "Body.\n") const {
    return fmt::format(
        "---\nid: {}\ntype: approval\nkind: {}\ntitle: A question\nstatus: pending\n{}"
        "proposed_at: {}\nfirst_proposed_at: {}\nexpires: null\nsnooze_until: null\n---\n\n{}",
        id, kind, fields, world_.today(), world_.today(), body);
  }

  // The date `days` after the world's today (YYYY-MM-DD).
  std::string day_after(int days) const {
    int y = 0;
    unsigned m = 0, d = 0;
    std::sscanf(world_.today().c_str(), "%d-%u-%u", &y, &m, &d);
    const std::chrono::sys_days at =
        std::chrono::sys_days(std::chrono::year_month_day{
            std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}) +
        std::chrono::days(days);
    const std::chrono::year_month_day out{at};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(out.year()),
                       static_cast<unsigned>(out.month()), static_cast<unsigned>(out.day()));
  }

  std::string event_fields(bool registration) const {
    const std::string day = day_after(8);
    return fmt::format(
        "source_uid: 'localist:7'\nseries_uid: 'localist:7'\nverdict: opportunity\n"
        "events: ['localist:7']\ninstances:\n  - {{uid: 'localist:7', title: Robotics Night, "
        "start: '{}T18:00:00', end: '{}T19:30:00', location: Hall, url: 'https://x.edu/r', "
        "registration: {}, registration_deadline: {}}}\ncreated_by: events\n",
        day, day, registration ? "true" : "false", registration ? day_after(6) : "null");
  }

  std::vector<SettleCase> settle_cases() {
    const auto approve = [this](const std::string& rel, std::vector<std::string> pairs) {
      std::vector<std::string> args = write_args({"set", rel});
      args.insert(args.end(), pairs.begin(), pairs.end());
      (void)world_.run(args, std::nullopt);
    };
    const auto file = [this](const std::string& rel, const std::string& text) {
      (void)world_.run(create_args(rel, text, "settle-note.md"), std::nullopt);
    };
    const auto filed = [=, this](const std::string& rel, const std::string& id,
                                 const std::string& kind, const std::string& fields,
                                 std::vector<std::string> answer,
                                 const std::string& body = "Body.\n") {
      return [=, this] {
        file(rel, card_text(id, kind, fields, body));
        approve(rel, answer);
      };
    };
    const std::string task_block = fmt::format(
        "A shift.\n\n```task\n---\ntype: task\ntitle: Club fair shift\nstatus: active\n"
        "domain: personal\ndue: {}\neffort_hours: 2\n---\n\nAt the table.\n```\n",
        day_after(3));
    return {
        {"task card", filed("approvals/task-club-fair-shift.md", "appr_00000000a1", "task",
                            "created_by: gmail\n", {"status=approved"}, task_block)},
        {"amend card",
         [=, this] {
           file("tasks/amend-target.md",
                fmt::format("---\ntype: task\ntitle: Amend target\nstatus: active\ndue: {}\n"
                            "effort_hours: 1\n---\n",
                            day_after(10)));
           filed("approvals/amend-target-due.md", "appr_00000000b1", "amend",
                 fmt::format("target: tasks/amend-target.md\nchanges:\n  due:\n    from: {}\n"
                             "    to: {}\ncreated_by: agent:brisol.judge\n",
                             day_after(10), day_after(12)),
                 {"status=approved"})();
         }},
        {"event-accept card", filed("approvals/event-robotics.md", "appr_00000000e1",
                                    "event-accept", event_fields(false), {"status=approved"})},
        {"event-accept card with a registration task",
         filed("approvals/event-robotics.md", "appr_00000000e1", "event-accept", event_fields(true),
               {"status=approved"})},
        {"commitment-ask card",
         [=, this] {
           file("courses/hist-110.md",
                "---\ntype: course\ntitle: World history\nstatus: active\n---\n");
           filed("approvals/commitment-ask-hist-110.md", "appr_00000000c3", "commitment-ask",
                 "source_uid: \"card:hist-110\"\ncourse: hist-110\ncreated_by: agent:commitments\n",
                 {"answer_meets=[{days: [tue, thu], start: '13:00', end: '14:15'}]",
                  "status=approved"})();
         }},
    };
  }

  // What a settlement left: each card's place and status by id, and the notes outside
  // approvals/ and archive/ by path.
  struct Outcome {
    std::map<std::string, std::string> cards;
    std::set<std::string> notes;
  };
  static Outcome outcome_of(const fs::path& vault) {
    Outcome out;
    for (const auto& [id, card] : card_texts(vault)) {
      out.cards[id] = card.place + " " + field_line(card.text, "status");
    }
    for (const auto& [rel, text] : snapshot_notes(vault)) {
      if (!rel.starts_with("approvals/") && !rel.starts_with("archive/")) out.notes.insert(rel);
    }
    return out;
  }

  // The file-changing kinds a settling rank is killed at.
  static constexpr const char* kChanging = "write,flush,rename,link,remove,mkdir";

  static std::string state_key(const fs::path& vault) {
    std::string key;
    std::error_code ec;
    std::vector<std::string> files;
    for (fs::recursive_directory_iterator it(vault, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string rel = fs::relative(it->path(), vault).generic_string();
      // The caches a run rebuilds tell nothing of what is left to settle.
      if (rel.starts_with("state/runs/") || rel == "state/today.md" || rel.starts_with(".git/") ||
          (rel.starts_with("state/") && rel.find('/', 6) == std::string::npos &&
           !rel.starts_with("state/.unfinished-"))) {
        continue;
      }
      files.push_back(rel);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& rel : files) {
      std::ifstream in(vault / rel, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      key += rel + "\n" + std::to_string(std::hash<std::string>{}(bytes.str())) + "\n";
    }
    return key;
  }

  void settlement_sweep(std::size_t index) {
    for (const SettleCase& sc : settle_cases()) {
      ++index;
      if (!opt_.only.empty() && !opt_.only.contains(sc.name)) continue;
      const std::string name = "settlement: " + sc.name;
      Count& count = counts_[name];
      const fs::path start = world_.work() / "settle-start";
      set_up(name, sc.setup, start);
      // The run never killed nor faulted: the answer every other must come to.
      const fs::path log = world_.work() / "calls-settle.txt";
      (void)world_.run(rank_args(), std::nullopt, shim_env(0, "EIO", log, kChanging));
      (void)world_.run(rank_args(), std::nullopt);
      const Outcome clean = outcome_of(world_.vault());
      const long changing = static_cast<long>(traced_calls(log).size());
      std::set<std::string> seen;
      int dead_states = 0;
      for (long k = 1 + static_cast<long>((index + opt_.seed) % opt_.kill_every); k <= changing;
           k += opt_.kill_every) {
        copy_vault(start, world_.vault());
        const EngineRun r =
            world_.run(rank_args(), std::nullopt,
                       shim_env(k, "EIO", world_.work() / "calls-kill.txt", kChanging, true));
        if (!r.killed) continue;
        // Kills that leave the same files leave the same work.
        if (!seen.insert(state_key(world_.vault())).second) continue;
        ++dead_states;
        const fs::path dead = world_.work() / "settle-dead";
        copy_vault(world_.vault(), dead);
        settle_with_faults(name,
                           name + ", rank killed at its file-changing call " + std::to_string(k),
                           dead, clean, index + static_cast<std::size_t>(k), count);
      }
      std::fprintf(stderr,
                   "%s: %ld file-changing calls, %d states left by kills, %ld faults "
                   "injected, %d violations\n",
                   name.c_str(), changing, dead_states, count.injected, count.violations);
    }
  }

  void settle_with_faults(const std::string& name, const std::string& how, const fs::path& dead,
                          const Outcome& clean, std::size_t index, Count& count) {
    const fs::path log = world_.work() / "calls-settle-again.txt";
    copy_vault(dead, world_.vault());
    (void)world_.run(rank_args(), std::nullopt, shim_env(0, "EIO", log, opt_.kinds));
    const long calls = static_cast<long>(traced_calls(log).size());
    count.calls += calls;
    const long every =
        opt_.sample > 0 ? std::max(1L, calls / opt_.sample) : static_cast<long>(opt_.every);
    const bool sampled = every > 1 || opt_.sample > 0;
    std::size_t turn = index;
    const auto rerun = [&] {
      return Rerun{name, [this, how, kept = keep(dead), clean, scene = scene_, &count](
                             long n, const std::string& err) {
                     scene_ = scene;
                     faulted_settlement(how, kept, clean, n, err, count);
                   }};
    };
    for (const long n : calls_to_fail(settlement_draws_, how, log, calls,
                                      1 + static_cast<long>(index) % every, every, rerun)) {
      std::vector<std::string> errs = opt_.errnos;
      if (sampled && errs.size() > 1) errs = {errs[turn++ % errs.size()]};
      for (const std::string& err : errs) {
        ++count.injected;
        faulted_settlement(how, dead, clean, n, err, count);
      }
    }
  }

  void faulted_settlement(const std::string& how, const fs::path& dead, const Outcome& clean,
                          long n, const std::string& err, Count& count) {
    const fs::path vault = world_.vault();
    copy_vault(dead, vault);
    Tally tally;
    const auto before = snapshot_notes(vault);
    const auto earlier = journal_lines(check_journal(vault, tally));
    const fs::path faulted_log = world_.work() / "calls-faulted.txt";
    fs::remove(faulted_log);  // a run that dies writes none: an older one would name its calls
    const EngineRun failed =
        world_.run(rank_args(), std::nullopt, shim_env(n, err, faulted_log, opt_.kinds));
    tally.context = how + ", then a rank with " + failed_call(faulted_log, n, err) + " failing";
    if (failed.exit_code < 0 || failed.exit_code > 2) {
      tally.violation("failed_run_crashed", "exit " + std::to_string(failed.exit_code));
    }
    auto records = check_journal(vault, tally);
    check_notes(vault, before, records, tally);
    tally.context += ", then rank twice";
    std::string said;
    for (int i = 0; i < 2; ++i) {
      const EngineRun next = world_.run(rank_args(), std::nullopt);
      said += next.out + next.err;
      if (next.exit_code != 0) {
        tally.violation("next_rank_failed", "exit " + std::to_string(next.exit_code));
      }
    }
    records = check_after_clean_runs(vault, before, earlier, tally);
    check_promises(vault, records, earlier, said, tally);
    const Outcome now = outcome_of(vault);
    for (const auto& [id, where] : clean.cards) {
      const auto it = now.cards.find(id);
      const std::string got = it == now.cards.end() ? "missing" : it->second;
      if (got != where) {
        tally.violation("card_answer_differs",
                        id + ": " + got + " (without the kill and the fault: " + where + ")");
      }
    }
    for (const std::string& rel : now.notes) {
      if (!clean.notes.contains(rel)) tally.violation("note_not_made_by_clean_run", rel);
    }
    for (const std::string& rel : clean.notes) {
      if (!now.notes.contains(rel)) tally.violation("note_of_clean_run_missing", rel);
    }
    add_tally(tally, count);
  }
  // --- end of the settlement sweep ---

  // --- answers kept: a failed call (a config file's read, the card's own, its target's) never
  // settles a card. Each card the faulted run started from is as it was, or has the status the
  // run without a fault gave it (carried out whole); any other status came from the failure.
  struct CardText {
    std::string place;  // "approvals" or "archive"
    std::string text;
  };
  using CardTexts = std::map<std::string, CardText>;  // by the card's id

  static std::string field_line(const std::string& text, std::string_view key) {
    std::istringstream in(text);
    std::string line;
    int fences = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "---" && ++fences == 2) break;  // the end of the frontmatter
      if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
        std::string value = line.substr(key.size() + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
      }
    }
    return "";
  }

  static CardTexts card_texts(const fs::path& vault) {
    CardTexts out;
    for (const char* place : {"approvals", "archive"}) {
      std::error_code ec;
      for (fs::directory_iterator it(vault / place, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".md") continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        if (field_line(text, "type") != "approval") continue;
        const std::string id = field_line(text, "id");
        if (!id.empty()) out[id] = {place, text};
      }
    }
    return out;
  }

  void check_answers_kept(const CardTexts& after, const CardTexts& before, Tally& tally) const {
    for (const auto& [id, was] : before) {
      const auto now = after.find(id);
      if (now == after.end()) continue;  // a lost card is the note checks' to find
      const std::string from = field_line(was.text, "status");
      const std::string to = field_line(now->second.text, "status");
      const auto clean = scene_.clean_cards.find(id);
      const std::string settled =
          clean == scene_.clean_cards.end() ? from : field_line(clean->second.text, "status");
      if (to == settled && to != from) continue;
      if (to == from) {
        if (from == "approved" && now->second.place == was.place && now->second.text != was.text) {
          tally.violation("card_rewritten_by_failed_call", id + " (" + to + ")");
        }
        continue;
      }
      tally.violation("answer_changed_by_failed_call",
                      id + ": " + from + " -> " + to + " (without the fault: " + settled + ")");
    }
  }

  // The calls of a logged run that open a file of config/, a card of approvals/ (not a temporary
  // file beside it) or a card's target (vault-relative): the reads settlement needs.
  static std::vector<long> answer_reads(const fs::path& log, const std::set<std::string>& targets) {
    std::vector<long> out;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      long n = 0;
      std::string call;
      std::string path;
      if (!(words >> n >> call) || !std::getline(words >> std::ws, path)) continue;
      if (!call.starts_with("open") && !call.starts_with("fopen")) continue;
      const std::string name = fs::path(path).filename().string();
      const std::string folder = fs::path(path).parent_path().filename().string();
      const bool target = std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
        return path.size() > t.size() && path.ends_with("/" + t);
      });
      if (((folder == "config" || folder == "approvals") && !name.starts_with(".")) || target) {
        out.push_back(n);
      }
    }
    return out;
  }

  // What a scenario's runs start from besides its vault: the outside world as its setup left it,
  // the seen ledger's items with no note, the cards the run without a fault settled, and the
  // notes the student deleted by hand (the journal no longer says where they are).
  struct Scene {
    std::shared_ptr<const World::Outside> outside;
    std::set<std::string> gone;
    CardTexts clean_cards;
    std::set<std::string> torn;
    Cards cards = Cards("");  // the approved cards its setup filed
  };

  Scene scene_;  // of the scenario under way
  // --- end of answers kept ---

  int report() const {
    long injected = 0;
    int total = 0;
    std::printf("command: calls made, faults injected, violations\n");
    for (const auto& [name, count] : counts_) {
      std::printf("  %s: %ld, %ld, %d\n", name.c_str(), count.calls, count.injected,
                  count.violations);
      injected += count.injected;
      total += count.violations;
    }
    std::printf("faults injected: %ld\ninvariant violations: %d\n", injected, total);
    for (const auto& [kind, n] : violations_) std::printf("  %s: %d\n", kind.c_str(), n);
    for (const std::string& d : details_) std::printf("  e.g. %s\n", d.c_str());
    return total == 0 ? 0 : 1;
  }

  const Options& opt_;
  World& world_;
  std::mt19937_64 rng_;
  Cards cards_;
  fs::path answers_;
  fs::path base_ = world_.work() / "base";
  std::string first_detail_;  // of the recovery sweep of the command under way
  std::map<std::string, Count> counts_;
  std::map<std::string, int> violations_;
  std::vector<std::string> details_;
  Draws writer_draws_, recovery_draws_, settlement_draws_;
  int kept_ = 0;  // starts kept for the kind coverage so far
};

std::set<std::string> split(const std::string& text) {
  std::set<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.insert(item);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const std::optional<DriverPaths> paths = read_driver_command_line(
      argc, argv,
      "fault_driver --engine PATH --shim PATH --vault DIR --work DIR [--only NAMES] "
      "[--every K | --sample K] [--errno EIO|ENOSPC|both] [--recovery-only | --no-recovery] "
      "[--settlement-only | --no-settlement] [--kinds LIST] [--kill-every K] [--seed N|random] "
      "[--at N] [--list]",
      [&](const std::string& a, const std::function<std::string()>& next) {
        if (a == "--shim") {
          opt.shim = fs::absolute(next()).string();
        } else if (a == "--only") {
          opt.only = split(next());
        } else if (a == "--every") {
          opt.every = std::max(1, std::stoi(next()));
        } else if (a == "--sample") {
          opt.sample = std::max(0, std::stoi(next()));
        } else if (a == "--errno") {
          const std::string e = next();
          opt.errnos =
              e == "both" ? std::vector<std::string>{"EIO", "ENOSPC"} : std::vector<std::string>{e};
        } else if (a == "--list") {
          opt.list = true;
        } else if (a == "--recovery-only") {
          opt.writers = false;
          opt.settlement = false;
        } else if (a == "--no-recovery") {
          opt.recovery = false;
        } else if (a == "--settlement-only") {
          opt.writers = false;
          opt.recovery = false;
        } else if (a == "--no-settlement") {
          opt.settlement = false;
        } else if (a == "--kinds") {
          opt.kinds = next();
        } else if (a == "--seed") {
          const auto seed = brisol::fault::read_seed(next());
          if (!seed) return false;
          opt.seed = *seed;
        } else if (a == "--at") {
          opt.at = std::max(0L, std::stol(next()));
        } else if (a == "--kill-every") {
          opt.kill_every = std::max(1, std::stoi(next()));
        } else {
          return false;
        }
        return true;
      },
      [&] { return !opt.shim.empty(); });
  if (!paths) return 2;
  // Printed first, so that a failing short sweep can be made again call for call.
  // Flushed at once: the progress goes to stderr, and a sweep that hangs or dies must still show
  // it.
  if (opt.sample > 0) {
    std::printf("sample seed %llu (--seed %llu picks the same calls)\n",
                static_cast<unsigned long long>(opt.seed),
                static_cast<unsigned long long>(opt.seed));
    std::fflush(stdout);
  }
  World world(paths->engine, paths->vault, paths->work, true);
  Driver driver(opt, world);
  return driver.run();
}
