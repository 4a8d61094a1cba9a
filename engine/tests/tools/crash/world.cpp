/*
 * Builds the surroundings a crash test runs the engine in: a fresh copy of a vault, config files
 * pointing at fake services, and child processes that can be killed after a delay. Construction
 * registers the service handlers and writes the config and grades bundle; advance() then changes
 * the outside world between runs, while outside() and put_back() save and restore it. Handlers
 * build their replies from members of World on the servers' threads, so the feeds they share with
 * the driver are guarded by g_feeds.
 */
#include "crash/world.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "journal/journal.hpp"
#include "support/fake_service.hpp"
#include "support/fake_vhl_site.hpp"
#include "support/keyring_daemon.hpp"
#include "text/canonical_json.hpp"

extern char** environ;

namespace brisol::crash {
namespace {

using testing::FakeReply;

// The keyring entry and cloud.yaml must both use this name, or the engine would look up a
// credential that is not there.
constexpr const char* kSessionTarget = "brisol:session:crash";
constexpr const char* kToken = "tok-crash";

// A file that cannot be opened reads as empty text, not as an error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string utc_date(std::chrono::system_clock::time_point at) {
  return fmt::format("{:%Y-%m-%d}", std::chrono::floor<std::chrono::days>(at));
}

std::string utc_stamp(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(at);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", ms);
}

// The process environment with `extra` set.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    // Dropping the inherited entry keeps a name from appearing twice, where the child might pick
    // up the old value. An entry without "=" is passed on as it is.
    if (eq != std::string::npos && extra.contains(kv.substr(0, eq))) continue;
    out.push_back(kv);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// The weekly series of the calendar: uid, summary, first day, weekdays.
struct Series {
  const char* uid;
  const char* summary;
  const char* start;
  const char* days;
};
// series_uids() and confirm_answers() draw on this table too, so a series added here is also
// answered for. Each start must have the form YYYYMMDDTHHMMSS, as the end time is cut out of it by
// position.
constexpr Series kSeries[] = {
    {"cs101", "CS 101 Lecture", "20260105T093000", "MO,WE"},
    {"chem101", "CHEM 101 Lab", "20260106T140000", "TU"},
    {"robotics", "Robotics Club", "20260108T180000", "TH"},
};

std::string school_calendar() {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const Series& s : kSeries) {
    std::string end = s.start;
    // Ends the class one hour after it starts: "20260105T093000" has "09" at position 9, which
    // becomes 10 and gives "20260105T103000". The start hour must lie between 09 and 22, so that
    // the sum is still a two-digit hour of the same day.
    end.replace(9, 2, std::to_string(std::stoi(end.substr(9, 2)) + 1));
    out += fmt::format(
        "BEGIN:VEVENT\r\nUID:{}\r\nSUMMARY:{}\r\nDTSTART;TZID=America/New_York:{}\r\n"
        "DTEND;TZID=America/New_York:{}\r\nRRULE:FREQ=WEEKLY;BYDAY={}\r\nEND:VEVENT\r\n",
        s.uid, s.summary, s.start, end, s.days);
  }
  return out + "END:VCALENDAR\r\n";
}

}  // namespace

// The feed state is read by the servers' threads and changed by the driver between runs.
namespace {
std::mutex g_feeds;
}

// The service is created in the initializer list because serve() and write_config() in the body
// both need it, the latter for its base URL.
World::World(std::string engine, const fs::path& source, const fs::path& work, bool with_service)
    : engine_(std::move(engine)),
      work_(work),
      vault_(work / "vault"),
      today_(utc_date(std::chrono::system_clock::now())),
      service_(std::make_unique<testing::FakeService>()) {
  // A vault left by an earlier world in the same work directory is removed first, so that none of
  // its files mix with the copy.
  fs::remove_all(vault_);
  fs::create_directories(work_);
  fs::copy(source, vault_, fs::copy_options::recursive);
  env_ = {{"BRISOL_DEVICE", kDevice}};
  if (with_service) {
    vhl_ = std::make_unique<testing::FakeVhlSite>();
    fs::remove_all(work_ / "keyring");
    keyring_ = std::make_unique<testing::KeyringDaemon>(
        work_ / "keyring",
        std::vector<testing::KeyringDaemon::Credential>{
            {kSessionTarget, "sam", std::string("{\"access_token\": \"") + kToken + "\"}"},
            {"vhl-crash", "me@x.edu", "pw"}});
    // If the keyring does not come up, both accounts stay null and has_service() is false. The
    // config then leaves out the cloud and coursework parts, and advance() skips the peer's step.
    if (keyring_->ready()) {
      // Every later run gets the keyring's variables through env_, which is how the engine finds
      // this keyring and not the user's own.
      for (const auto& [k, v] : keyring_->env()) env_[k] = v;
      account_ = service_->serve_sync();
      // `judge`'s mail pass: the forwarded mail the test adds (its other passes: serve()).
      mail_account_ = service_->serve_mail();
    }
  }
  serve();
  write_config();
  write_bundle();
}

// The servers' threads read the world's state (the feeds, the rows, the scores): they stop before
// any of it is destroyed, not after, as the members' own order would have it.
World::~World() {
  vhl_.reset();
  service_.reset();
}

// False also when a service was asked for but its keyring is not ready, so callers should test
// this and not the constructor's argument.
bool World::has_service() const { return keyring_ && keyring_->ready(); }

void World::write_config() const {
  const std::string base = service_->base_url();
  std::string ingest = fmt::format(
      "timezone: America/New_York\nics_url: \"{}/lms.ics\"\ncourse_map:\n  CS-101: cs-101\n"
      "calendars:\n  - name: school\n    ics_url: \"{}/school.ics\"\n",
      base, base);
  if (has_service()) {
    // Block mappings throughout: `coursework` writes the mappings of approved cards into them.
    ingest += fmt::format(
        "coursework:\n  vhl:\n    enabled: true\n    credential_target: vhl-crash\n"
        "    base_url: \"{}\"\n    sections:\n      \"12345\":\n        course: span-1001\n"
        "        label: Tarea\n",
        vhl_->base_url());
    write_bytes(vault_ / "config/cloud.yaml",
                fmt::format("api_base: {}\nanon_key: anon-1\nsession_credential_target: {}\n"
                            "account_id: acct-1\n",
                            base, kSessionTarget));
  }
  write_bytes(vault_ / "config/ingest.yaml", ingest);
  // The code CS-101-001 equals the courseId in the grades bundle, and the file name is the slug
  // that course_map gives for CS-101. Changing one of them means changing the others.
  write_bytes(vault_ / "courses/cs-101.md",
              "---\nid: course_00000c5101\ntype: course\ntitle: Intro to CS\nstatus: active\n"
              "code: CS-101-001\n---\n");
  // This is the course that the configured coursework section and the suggested_course of the
  // offered proposals name.
  write_bytes(vault_ / "courses/span-1001.md",
              "---\nid: course_000005ba01\ntype: course\ntitle: Spanish\nstatus: active\n---\n");
}

// Feeds that change between runs are handlers, which build the reply at each request; the school
// calendar is constant, so a fixed reply is enough. Both LMS paths use ingest_feed(), so the
// direct and the service route give the same events.
void World::serve() const {
  service_->handle("/lms.ics", [this](const testing::RecordedRequest&) {
    return FakeReply::text(ingest_feed());
  });
  service_->handle("/ingest-ics", [this](const testing::RecordedRequest&) {
    return FakeReply::json(JsonValue{{"ics", ingest_feed()}});
  });
  service_->reply("/school.ics", FakeReply::text(school_calendar()));
  service_->handle("/ingest-coursework", [this](const testing::RecordedRequest&) {
    return FakeReply::json(coursework_reply());
  });
  serve_judge();
}

// `judge`'s passes besides the mail: the rules offered (none until set_judge_work), the Gmail
// items left, answered task and event judgments, and the campus feed through the event proxy.
void World::serve_judge() const {
  service_->handle("/judge-rules", [this](const testing::RecordedRequest& req) {
    // A request other than GET is acknowledged but leaves rule_offers_ alone, so the same
    // proposals are offered again at the next GET.
    if (req.method != "GET") return FakeReply::json(JsonValue{{"ok", true}});
    std::lock_guard guard(g_feeds);
    return FakeReply::json(JsonValue{{"rules", JsonValue::array()}, {"proposals", rule_offers_}});
  });
  service_->handle("/gmail-read", [this](const testing::RecordedRequest& req) {
    const auto body = parse_json(req.body);
    std::lock_guard guard(g_feeds);
    std::vector<JsonValue>& left = gmail_;
    // Acknowledged items are dropped before the reply is built, so it lists just what is left. A
    // run killed before it acknowledges gets the same items again, and a body that does not parse
    // acknowledges nothing.
    if (body && body->contains("ack") && (*body)["ack"].is_array()) {
      for (const JsonValue& uid : (*body)["ack"]) {
        std::erase_if(left, [&](const JsonValue& item) { return item.value("uid", "") == uid; });
      }
    }
    return FakeReply::json(JsonValue{{"items", left}, {"more", false}});
  });
  service_->reply("/judge-task", FakeReply::json(JsonValue::parse(
                                     R"({"verdict": {"effort_hours": 2, "importance": 3,
                                         "importance_reason": "Counts toward the grade",
                                         "confidence": 0.8}})")));
  service_->reply("/judge-event",
                  FakeReply::json(JsonValue::parse(
                      R"({"verdict": {"verdict": "opportunity", "why": "Meet people",
                          "confidence": 0.7}})")));
  const auto soon = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
                    std::chrono::days(3);
  std::string feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (int i = 0; i < 2; ++i) {
    // The hour's second digit comes from the index: event 0 runs from T150000 to T160000 three
    // days from now, event 1 from T160000 to T170000 a day later.
    feed += fmt::format(
        "BEGIN:VEVENT\r\nUID:crash-event-{}\r\nSUMMARY:Crash fair {}\r\n"
        "DTSTART:{:%Y%m%d}T1{}0000\r\nDTEND:{:%Y%m%d}T1{}0000\r\nEND:VEVENT\r\n",
        i, i, soon + std::chrono::days(i), 5 + i, soon + std::chrono::days(i), 6 + i);
  }
  feed += "END:VCALENDAR\r\n";
  // The feed is captured by value because the handler outlives this function. Its dates are
  // therefore fixed when the world is built and do not move with later runs.
  service_->handle("/events", [feed](const testing::RecordedRequest& req) {
    const auto body = parse_json(req.body);
    // Any other address, or a body that does not parse, gets a 404, so just the campus feed yields
    // events.
    if (!body || body->value("url", "") != campus_feed_url()) {
      return FakeReply::json(JsonValue{{"error", "page not found"}}, 404);
    }
    return FakeReply::json(JsonValue{{"body", feed}});
  });
}

void World::set_judge_work(std::vector<JsonValue> gmail, JsonValue rule_offers) {
  // Both values change under one lock, so neither handler reads its list while it is being
  // replaced.
  std::lock_guard guard(g_feeds);
  gmail_ = std::move(gmail);
  rule_offers_ = std::move(rule_offers);
}

std::string World::ingest_feed() const {
  std::lock_guard guard(g_feeds);
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const LmsEvent& e : lms_) {
    // `due` goes in unchanged as a DATE value, so it must be written YYYYMMDD; the "[CS-101]"
    // after the title is the key that the config's course_map lists.
    out += fmt::format(
        "BEGIN:VEVENT\r\nUID:{}\r\nSUMMARY:{} [CS-101]\r\nDUE;VALUE=DATE:{}\r\n"
        "DESCRIPTION:Crash test assignment\r\nEND:VEVENT\r\n",
        e.uid, e.title, e.due);
  }
  return out + "END:VCALENDAR\r\n";
}

JsonValue World::coursework_reply() const {
  std::lock_guard guard(g_feeds);
  JsonValue rows = JsonValue::array();
  for (const CourseRow& r : course_rows_) {
    // The time is appended as text, so `due` must be a plain YYYY-MM-DD date, unlike the LMS
    // events' compact form: "2026-01-09" becomes "2026-01-09T23:59".
    rows.push_back(JsonValue{{"due", r.due + "T23:59"},
                             {"uid", r.uid},
                             {"slug", r.slug},
                             {"title", r.title},
                             {"effort_hours", 1},
                             {"importance", 3},
                             {"created_by", "vhl"}});
  }
  JsonValue proposals = JsonValue::array();
  for (const std::string& key : proposals_) {
    proposals.push_back(JsonValue{{"key", key},
                                  {"source", "vhl"},
                                  {"label", "Section " + key},
                                  {"suggested_course", "span-1001"}});
  }
  return JsonValue{{"assignments", rows}, {"proposals", proposals}};
}

void World::write_bundle() const {
  std::string columns, grades;
  for (std::size_t i = 0; i < scores_.size(); ++i) {
    // The id comes from the position, 0 giving "_900_1" and 12 giving "_912_1", and joins a column
    // to its grade. advance() just appends scores, so an old score keeps its id in later bundles.
    const std::string id = fmt::format("_9{:02}_1", i);
    // Names are put into the JSON unescaped, so they must hold no quote or backslash; "Quiz 3" is
    // fine.
    columns += fmt::format(
        "{}{{\"id\": \"{}\", \"name\": \"{}\", \"score\": {{\"possible\": 10}}, "
        "\"gradebookCategoryId\": \"_7_1\"}}",
        i == 0 ? "" : ", ", id, scores_[i].first);
    grades += fmt::format("{}{{\"columnId\": \"{}\", \"score\": {}, \"status\": \"Graded\"}}",
                          i == 0 ? "" : ", ", id, scores_[i].second);
  }
  // Doubled braces stand for literal ones in the format string. The file is replaced as a whole,
  // with a new fetched_at at each call.
  write_bytes(
      grades_bundle(),
      fmt::format("{{\"schema\": 1, \"lms\": \"blackboard\", \"host\": \"bb.example.edu\", "
                  "\"fetched_at\": \"{}\", \"user_id\": \"_12_1\", \"courses\": [{{\"membership\": "
                  "{{\"courseId\": \"_55_1\", \"course\": {{\"id\": \"_55_1\", \"courseId\": "
                  "\"CS-101-001\"}}}}, \"columns\": [{}], \"grades\": [{}], \"categories\": "
                  "[{{\"id\": \"_7_1\", \"title\": \"Quiz\"}}]}}]}}",
                  utc_stamp(std::chrono::system_clock::now()), columns, grades));
}

void World::advance(std::mt19937_64& rng) {
  const auto now = std::chrono::system_clock::now();
  auto day_after = [&](int days) {
    return std::chrono::floor<std::chrono::days>(now) + std::chrono::days(days);
  };
  {
    std::lock_guard guard(g_feeds);
    ++counter_;
    // About two times in three a new assignment is added; otherwise an existing one gets another
    // due date. On an empty list the test stops before drawing from rng, so the random sequence
    // also depends on the state.
    if (lms_.empty() || rng() % 3 != 0) {
      lms_.push_back({fmt::format("_{}_1-gradable@lms.crash", 900 + counter_),
                      fmt::format("Crash quiz {}", counter_),
                      fmt::format("{:%Y%m%d}", day_after(2 + static_cast<int>(rng() % 20)))});
    } else {
      // In an assignment the right side is evaluated first, so the date is drawn before the index;
      // splitting this statement could change what a given seed produces.
      lms_[rng() % lms_.size()].due =
          fmt::format("{:%Y%m%d}", day_after(2 + static_cast<int>(rng() % 20)));
    }
    // Coursework rows follow the same pattern with draws of their own, due 3 to 11 days ahead.
    if (course_rows_.empty() || rng() % 3 != 0) {
      course_rows_.push_back(
          {fmt::format("vhl:crash:{}", counter_), fmt::format("span-1001-crash-{}", counter_),
           fmt::format("Tarea {}", counter_),
           fmt::format("{:%Y-%m-%d}", day_after(3 + static_cast<int>(rng() % 9)))});
    } else {
      course_rows_[rng() % course_rows_.size()].due =
          fmt::format("{:%Y-%m-%d}", day_after(3 + static_cast<int>(rng() % 9)));
    }
    if (rng() % 4 == 0) proposals_.push_back(fmt::format("K{}", counter_));
    // The remainder gives a whole score from 0 to 10, within the 10 possible points that the
    // bundle states.
    scores_.push_back({fmt::format("Quiz {}", counter_), static_cast<double>(rng() % 11)});
  }
  // The feeds are built on request, but the grades are a file, which has to be written again
  // before a new score can be seen.
  write_bundle();
  if (account_) peer_step(rng);
}

// Acts as a second desktop on the sync account: it creates a note, sets a field or moves a note,
// adding the journal records and note items straight to the account without running an engine.
void World::peer_step(std::mt19937_64& rng) {
  const auto now = std::chrono::system_clock::now();
  auto record = [&](std::string op, const std::string& path, const std::string& id,
                    std::optional<std::string> field, JsonValue old_value, JsonValue new_value) {
    JsonValue r = {{"ts", journal::format_utc_timestamp(now)},
                   {"device", kPeerDevice},
                   {"actor", "student"},
                   {"via", "cli"},
                   {"run_id", nullptr},
                   {"op", std::move(op)},
                   {"id", id},
                   {"path", path},
                   {"field", field ? JsonValue(*field) : JsonValue()},
                   {"old", std::move(old_value)},
                   {"new", std::move(new_value)},
                   {"evidence", nullptr},
                   {"seq", ++peer_seq_}};
    // The hash is taken over the very text that is stored; serializing the record a second time in
    // another form would break the match.
    const std::string body = canonical_json(r);
    account_->add_record({kPeerDevice, body, sha256_hex(body)});
  };
  const std::uint64_t pick = rng() % 3;
  // The first step has to be a create, since a set or a move needs a note to work on.
  if (peer_notes_.empty() || pick == 0) {
    // The note's number comes from the counter that also numbers the records, so it is unique but
    // has gaps: starting from 0, the first note is peer-1 and its create record has seq 2.
    const int n = ++peer_seq_;
    const std::string path = fmt::format("tasks/peer-{}.md", n);
    // The sum is padded to ten hex digits: note 1 gets "task_0be0000001".
    const std::string id = fmt::format("task_{:010x}", 0xbe0000000ULL + n);
    const std::string title = fmt::format("Peer task {}", n);
    record("create", path, id, std::nullopt, nullptr,
           JsonValue{{"id", id}, {"title", title}, {"status", "active"}});
    account_->add_note({kPeerDevice, path,
                        fmt::format("---\nid: {}\ntitle: {}\nstatus: active\n---\n\nFrom the "
                                    "other desktop.\n",
                                    id, title)});
    peer_notes_[path] = id;
    return;
  }
  auto it = peer_notes_.begin();
  std::advance(it, static_cast<long>(rng() % peer_notes_.size()));
  // This must stay a copy: the move below erases the map entry and still uses `path` and `id`
  // around that.
  const auto [path, id] = *it;
  if (pick == 1) {
    record("set", path, id, "effort_hours", nullptr,
           JsonValue(static_cast<std::int64_t>(1 + rng() % 6)));
    return;
  }
  if (path.ends_with("-b.md")) return;  // moved once is enough
  // Replaces the ".md" ending, so "tasks/peer-4.md" moves to "tasks/peer-4-b.md".
  const std::string to = path.substr(0, path.size() - 3) + "-b.md";
  record("move", path, id, std::nullopt, path, to);
  // The title's number is cut out of the old path: "tasks/peer-" is 11 characters and ".md" 3
  // more, so "tasks/peer-4.md", 15 long, leaves 1 character, "4".
  const std::string text = fmt::format(
      "---\nid: {}\ntitle: Peer task {}\nstatus: active\n---\n\nFrom the other desktop.\n", id,
      path.substr(11, path.size() - 14));
  // An item without a body marks a deletion. It goes in before the new path, so a reader taking
  // the items in order does not meet the same id at two paths.
  account_->add_note({kPeerDevice, path, std::nullopt});
  account_->add_note({kPeerDevice, to, text});
  peer_notes_.erase(path);
  peer_notes_[to] = id;
}

// outside() fills the first ten members by position, so their order must match its list. The
// defaults describe the empty world that put_back() restores when it is given no state.
struct World::Outside {
  std::vector<LmsEvent> lms;
  std::vector<CourseRow> course_rows;
  std::vector<std::string> proposals;
  std::vector<std::pair<std::string, double>> scores;
  std::map<std::string, std::string> peer_notes;
  int peer_seq = 0;
  int counter = 0;
  std::vector<JsonValue> mail;
  std::vector<JsonValue> gmail;
  JsonValue rule_offers = JsonValue::array();
  std::vector<JsonValue> sync_records;
  std::vector<testing::FakeSyncAccount::Note> sync_notes;
};

void World::add_mail(JsonValue message) {
  // The world keeps its own copy because put_back() has to fill a new mail account; the copy is
  // made before `message` is moved away.
  mail_.push_back(message);
  if (mail_account_) mail_account_->add_message(std::move(message));
}

std::shared_ptr<const World::Outside> World::outside() const {
  auto out = std::make_shared<Outside>();
  {
    std::lock_guard guard(g_feeds);
    *out = {lms_,      course_rows_, proposals_, scores_, peer_notes_,
            peer_seq_, counter_,     mail_,      gmail_,  rule_offers_};
  }
  if (account_) {
    out->sync_records = account_->records();
    out->sync_notes = account_->notes();
  }
  return out;
}

void World::put_back(const std::shared_ptr<const Outside>& state) {
  // A null state means an empty world: no feeds, scores, mail or sync items, and the counters back
  // at 0.
  const Outside empty;
  const Outside& s = state ? *state : empty;
  {
    std::lock_guard guard(g_feeds);
    lms_ = s.lms;
    course_rows_ = s.course_rows;
    proposals_ = s.proposals;
    scores_ = s.scores;
    peer_notes_ = s.peer_notes;
    peer_seq_ = s.peer_seq;
    counter_ = s.counter;
    mail_ = s.mail;
    gmail_ = s.gmail;
    rule_offers_ = s.rule_offers;
  }
  write_bundle();
  if (!account_) return;
  // Fresh accounts behind the same paths: the items stored again in their order give the same
  // cursors; the mail is held with nothing acknowledged.
  account_ = service_->serve_sync();
  for (const JsonValue& r : s.sync_records) account_->add_raw_record(r);
  for (const auto& n : s.sync_notes) account_->add_note(n);
  mail_account_ = service_->serve_mail();
  for (const JsonValue& m : s.mail) mail_account_->add_message(m);
}

std::vector<std::string> World::series_uids() {
  std::vector<std::string> out;
  for (const Series& s : kSeries) out.push_back(std::string("ics-series:") + s.uid);
  return out;
}

// Each series is drawn as the student's own, as not theirs, or as left unanswered, with equal
// odds. The answers file is overwritten at each call, so it must be used before the next one.
fs::path World::confirm_answers(std::mt19937_64& rng) const {
  JsonValue mine = JsonValue::array();
  JsonValue not_mine = JsonValue::array();
  for (const std::string& uid : series_uids()) {
    switch (rng() % 3) {
      case 0:
        mine.push_back(JsonValue{{"source_uid", uid}, {"level", "hard"}});
        break;
      case 1:
        not_mine.push_back(uid);
        break;
      default:
        break;
    }
  }
  const fs::path file = work_ / "answers.json";
  write_bytes(file, canonical_json(JsonValue{{"mine", mine}, {"not_mine", not_mine}}));
  return file;
}

std::optional<DriverPaths> read_driver_command_line(int argc, char** argv, std::string_view usage,
                                                    const DriverOption& other,
                                                    const std::function<bool()>& complete) {
  DriverPaths paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the value after an option by moving `i` forward, so the loop does not read it as an
    // option. At the end of the line it gives an empty string, which the check below rejects for
    // the three paths.
    const std::function<std::string()> next = [&]() -> std::string {
      return i + 1 < argc ? argv[++i] : "";
    };
    if (a == "--engine") {
      paths.engine = next();
    } else if (a == "--vault") {
      paths.vault = next();
    } else if (a == "--work") {
      paths.work = next();
    } else if (!other(a, next)) {
      std::fprintf(stderr, "unknown argument: %s\n", a.c_str());
      return std::nullopt;
    }
  }
  if (paths.engine.empty() || paths.vault.empty() || paths.work.empty() ||
      (complete && !complete())) {
    // A string_view need not end in a null byte, so its length is passed along with it.
    std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
    return std::nullopt;
  }
  paths.work = fs::absolute(paths.work);
  return paths;
}

// Starts the engine as a child and waits for it to end. With `kill_after` it is killed if still
// running after that time; without it the wait has no limit.
EngineRun World::run(const std::vector<std::string>& args,
                     std::optional<std::chrono::microseconds> kill_after,
                     const std::map<std::string, std::string>& extra) const {
  const auto start = std::chrono::steady_clock::now();
  const fs::path out_file = work_ / "run-out.txt";
  const fs::path err_file = work_ / "run-err.txt";
  std::map<std::string, std::string> all = env_;
  // Values in `extra` win over env_, which in turn wins over the variables this process inherited.
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> env = environment_with(all);
  std::vector<char*> envp;
  // The pointers lead into the strings of `env`, so that vector must not change or go away before
  // execve; argv below depends on its strings in the same way.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {engine_};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The servers' threads may hold locks at the fork, so the argument and environment lists are
  // made beforehand and the child makes just plain system calls until execve.
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    execve(engine_.c_str(), argv.data(), envp.data());
    // Reached when execve fails; _exit leaves without running the parent's exit handlers or
    // flushing its copied buffers.
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever runs first; otherwise the kill
  // below might find no such group.
  setpgid(pid, pid);
  EngineRun r;
  int status = 0;
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    // Zero means the child is still running. If it has already ended, this call collects its
    // status and nothing is killed.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      // The negative pid signals the whole group, so processes the engine started and left in it
      // die too.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      // Read from the status and not assumed: the child may have ended by itself between the check
      // and the signal, and then counts as a normal run.
      r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
  } else {
    waitpid(pid, &status, 0);
    // A run may die by its own hand too (the fault library kills it at a chosen call).
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A killed run's output may be cut off anywhere, so it is not read back.
  if (!r.killed) {
    r.out = read_bytes(out_file);
    r.err = read_bytes(err_file);
  }
  return r;
}

// Returns the arguments for creating the next card without running them, so the caller can run
// that create with a kill time of its own.
std::vector<std::string> next_card_create(const World& world, Cards& cards, std::mt19937_64& rng) {
  const auto create = [&](const NewCard& note, const char* file) {
    write_bytes(world.work() / file, note.text);
    return std::vector<std::string>{
        "write",  "--vault",     world.vault().string(),        "create",
        note.rel, "--from-file", (world.work() / file).string()};
  };
  std::optional<NewCard> target;
  const NewCard card = cards.next(rng, target);
  // The note the card needs is created first, in a run without a kill time; its result is not
  // looked at.
  if (target) (void)world.run(create(*target, "target.md"), std::nullopt);
  return create(card, "card.md");
}

}  // namespace brisol::crash
