/*
 * Checks the coursework ingest that gathers raw material from zyBooks and VHL, posts it to the
 * service and turns the reply into items, warnings and proposal cards. Fake servers, a fake
 * credential store and a temporary vault are wired together in the fixture's constructor. A test
 * sets the service's answer, calls run(), then looks at the returned items, warnings_, reports_,
 * the recorded request and the approvals folder. Nothing in the fixture clears warnings_ or
 * reports_, so a second run() in one test starts with what the first left there. The last test
 * feeds rows straight to read_service_row, without servers.
 */
#include "coursework/service_path.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/credentials.hpp"
#include "support/fake_service.hpp"
#include "support/fake_vhl_site.hpp"
#include "support/fake_zybooks.hpp"
#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "text/canonical_json.hpp"
#include "text/literals.hpp"

namespace brisol::coursework {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::read_file;
using testing::write_file;

// One VHL summary row for section 12345, the section set_config maps. Section id and due date give
// the uid vhl:12345:2024-03-05 that the first test looks for, and the 25 percent gives the 25.0 of
// 100.0 reported there.
constexpr std::string_view kSummary =
    "[{\"due_date\": \"2024-03-05\", \"detail_url\": \"/courses/77/sections/12345/assignments\", "
    "\"percentage_complete\": 25, \"assignment_count\": 4, \"activities_remaining\": 3, "
    "\"estimated_time\": \"1h 30m\"}]";

// A reply row that read_service_row accepts as it stands. Tests change or erase one member at a
// time, so a refusal can be put down to that member.
JsonValue good_row(std::string uid) {
  return JsonValue{{"due", "2024-03-05T23:59"},
                   {"uid", uid},
                   {"slug", "span-1001-hausaufgaben-2024-03-05"},
                   {"title", "Tarea"},
                   {"course", "span-1001"},
                   {"effort_hours", 2},
                   {"effort_confidence", "high"},
                   {"effort_source", "vendor"},
                   {"importance", 3},
                   {"progress", 25},
                   {"created_by", "vhl"},
                   {"body", "line one\nline two"}};
}

// A vault, the fake service, a zyBooks account with two books and a VHL site, all enabled.
class ServicePath : public ::testing::Test {
 protected:
  // Both books answer with an empty assignment list, so the items a test gets back come from the
  // service's reply.
  ServicePath() {
    // The keys zy and v are the credential_target values that set_config writes; the two must stay
    // in step.
    store_.entries["zy"] = {"me@x.edu", "zpw", std::nullopt};
    store_.entries["v"] = {"me@x.edu", "vpw", std::nullopt};
    zybooks_.serve_account("TOK", 7, {"DEMO101", "OTHER202"});
    zybooks_.serve_assignments("DEMO101",
                               JsonValue{{"success", true}, {"assignments", JsonValue::array()}});
    zybooks_.serve_assignments("OTHER202",
                               JsonValue{{"success", true}, {"assignments", JsonValue::array()}});
    vhl_.set_dashboard(testing::vhl_dashboard_page(kSummary));
    options_.zybooks.api_base = zybooks_.api_base();
    // The store is read at call time, so an entry that a test adds after construction is found
    // too.
    options_.read_credential = [this](std::string_view target) { return store_.read(target); };
    client_.api_base = service_.base_url();
    client_.anon_key = "anon-1";
    client_.access_token = platform::SecretText("svc-token");
    set_config(true, true);
  }

  // Replaces the whole config. DEMO101 is mapped to a course, while OTHER202 is neither mapped nor
  // ignored, which makes it the book for the proposal tests.
  void set_config(bool zybooks, bool vhl) {
    config_ = parse_yaml_literal(
        "{timezone: America/Chicago, coursework: {zybooks: {enabled: " +
        std::string(zybooks ? "true" : "false") +
        ", credential_target: zy, courses: {DEMO101: {course: cs-1010}}, ignore: [X1], "
        "categories: {Lab: lab}, other: 1}, vhl: {enabled: " +
        (vhl ? "true" : "false") + ", credential_target: v, base_url: \"" + vhl_.base_url() +
        "\", sections: {\"12345\": {course: span-1001, label: Tarea}}, importance: 4}}}");
  }

  void reply(JsonValue value) { service_.reply("/ingest-coursework", FakeReply::json(value)); }

  // The day is fixed at 2024-03-01, which the card expiry test counts from. brisol:session names
  // the account's session credential, which a site's credential_target may not equal.
  std::vector<CourseworkItem> run(bool dry_run = false) {
    const SourceContext context{options_, std::string("brisol:session"), reports_};
    return ingest_coursework_via_service(vault_.path(), config_, warnings_, ctx_, ymd(2024, 3, 1),
                                         dry_run, client_, context, "America/Chicago");
  }

  std::vector<testing::RecordedRequest> service_posts() const { return service_.requests(); }

  testing::TempDir vault_;
  testing::FakeService service_;
  testing::FakeZybooks zybooks_;
  testing::FakeVhlSite vhl_;
  platform::FakeCredentialStore store_;
  CourseworkOptions options_;
  cloud::CloudClient client_;
  YamlValue config_;
  vault::WriteCtx ctx_{"agent:test", "cli", "run-1"};
  std::vector<std::string> warnings_;
  std::vector<CompletionReport> reports_;
};

// Three rows go in and two items come out: the row whose effort_hours is the text "1" is refused
// with a warning, while the row without progress is kept.
TEST_F(ServicePath, SendsTheRawMaterialAndFilesProposals) {
  JsonValue no_progress = good_row("vhl:2");
  no_progress.erase("progress");
  JsonValue text_effort = good_row("vhl:3");
  text_effort["effort_hours"] = "1";
  // The service's own warning comes out with its line break and runs of blanks turned into single
  // blanks, and the number 5 beside it adds no warning. The second proposal has an empty key and
  // leaves no warning either.
  reply(JsonValue{{"warnings", {"  from   the\nservice ", 5}},
                  {"assignments", {good_row("vhl:1"), text_effort, no_progress}},
                  {"proposals",
                   {JsonValue{{"key", "OTHER202"}, {"source", "zybooks"}, {"label", "OTHER 202"}},
                    JsonValue{{"key", ""}, {"source", "zybooks"}}}}});
  const auto items = run();
  ASSERT_EQ(service_posts().size(), 1u);
  // The body is compared as text, so a change in member order or number form fails here as well as
  // a change in content.
  EXPECT_EQ(service_posts()[0].body,
            read_file(testing::source_dir() / "engine/tests/fixtures/coursework/ingest_body.json"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].uid, "vhl:1");
  EXPECT_EQ(items[0].due, CivilDateTime::at(ymd(2024, 3, 5), 23, 59));
  EXPECT_EQ(items[0].body, "line one\nline two");
  // This is the third row of the reply, moved up because the second was refused; its missing
  // progress reads as 0.
  EXPECT_EQ(items[1].progress, 0);
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "from the service",
                           "coursework: a reply row could not be read; skipped",
                           "zybooks: not mapped; proposed (map-zybooks-other202.md)",
                       }));
  // The card, less the id the writer stamps.
  std::string card = read_file(vault_ / "approvals/map-zybooks-other202.md");
  const auto id_at = card.find("\nid: ");
  ASSERT_NE(id_at, std::string::npos);
  // id_at is the line feed before the id line. With id_at 10 and the next line feed at 40, this
  // erases 30 characters from 11 through 40: the whole id line with its own ending, leaving the
  // lines around it intact.
  card.erase(id_at + 1, card.find('\n', id_at + 1) - id_at);  // CR LF line ends, as written
  EXPECT_EQ(card, read_file(testing::source_dir() /
                            "engine/tests/fixtures/coursework/map-zybooks-other202.md"));
  // Completion of the VHL summary and the zyBooks books, whatever the service answered.
  EXPECT_NE(std::find(reports_.begin(), reports_.end(),
                      CompletionReport{"vhl", "vhl:12345:2024-03-05", 25.0, 100.0}),
            reports_.end());
}

// A card still counts on its expiry day. The run is on 2024-03-01: a card dated 31 January expires
// that very day, 30 days on, and silences the proposal; one dated 30 January expired on 29
// February and does not.
TEST_F(ServicePath, AnUnexpiredCardStopsTheSameProposal) {
  reply(
      JsonValue{{"proposals",
                 {JsonValue{{"key", "OTHER202"}, {"source", "zybooks"}, {"label", "OTHER 202"}}}}});
  const std::string card =
      coursework_map_card_text("zybooks", "OTHER202", "OTHER 202", std::nullopt, ymd(2024, 1, 31));
  write_file(vault_ / "approvals/map-zybooks-other202.md", card);  // expires 2024-03-01
  run();
  // The message is evaluated only when the check fails, and then warnings_ has a first element.
  EXPECT_TRUE(warnings_.empty()) << warnings_[0];

  const std::string older =
      coursework_map_card_text("zybooks", "OTHER202", "OTHER 202", std::nullopt, ymd(2024, 1, 30));
  write_file(vault_ / "approvals/map-zybooks-other202.md", older);  // expired yesterday
  run();
  // An expired card no longer silences the proposal, but its file still holds the name, so the run
  // warns instead of writing over it.
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "zybooks: proposal not written (a card already exists at this key's "
                           "filename; OTHER202 may collide with another key after slugifying)"}));
  EXPECT_EQ(read_file(vault_ / "approvals/map-zybooks-other202.md"), older);
}

// CS-101 and cs 101 both lead to map-vhl-cs-101.md. The first in reply order gets the file, the
// second a warning that names its key. The third is refused for its source word, though its key
// and label are filled.
TEST_F(ServicePath, KeysThatSlugifyAlikeGiveOneCard) {
  reply(JsonValue{
      {"proposals",
       {JsonValue{
            {"key", "CS-101"}, {"source", "vhl"}, {"label", "CS"}, {"suggested_course", "cs-1010"}},
        JsonValue{{"key", "cs 101"}, {"source", "vhl"}, {"label", "CS"}},
        JsonValue{{"key", "k"}, {"source", "lms"}, {"label", "L"}}}}});
  run();
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{
                "vhl: not mapped; proposed (map-vhl-cs-101.md)",
                "vhl: proposal not written (a card already exists at this key's filename; cs 101 "
                "may collide with another key after slugifying)",
                "lms: proposal not written (unknown source)"}));
  // The suggested course came with the first proposal alone, so finding it shows that the second
  // did not replace the card.
  EXPECT_NE(read_file(vault_ / "approvals/map-vhl-cs-101.md").find("\ncourse: \"cs-1010\"\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(vault_ / "approvals/map-lms-k.md"));
}

TEST_F(ServicePath, AFailingServiceFilesNothing) {
  service_.reply("/ingest-coursework", FakeReply::json(JsonValue{{"error", "boom"}}, 503));
  EXPECT_TRUE(run().empty());
  ASSERT_EQ(warnings_.size(), 1u);
  // The text inside the brackets is left open; the start and the end of the warning are pinned.
  EXPECT_TRUE(warnings_[0].starts_with("coursework: the service is unavailable (")) << warnings_[0];
  EXPECT_TRUE(warnings_[0].ends_with("); nothing changed"));
  EXPECT_FALSE(fs::exists(vault_ / "approvals"));
  EXPECT_FALSE(reports_.empty());  // computed before the call
}

// DEMO101 still answers here, but one failed book takes zyBooks out of the request altogether. The
// service is still asked, with vhl as its one source.
TEST_F(ServicePath, AFailingBookDropsTheWholeSource) {
  zybooks_.server.reply("/v1/zybook/OTHER202/assignments",
                        FakeReply::json(JsonValue{{"error", "x"}}, 500));
  // An empty object is a valid reply without items, proposals or warnings, so the one warning
  // expected below is the fetch failure.
  reply(JsonValue::object());
  run();
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{"zybooks: fetch failed (HTTP status 500); nothing changed"}));
  // at(0) throws when no request was recorded, which fails the test instead of reading past the
  // end.
  const auto body = parse_json(service_posts().at(0).body);
  ASSERT_TRUE(body.has_value());
  ASSERT_EQ((*body)["sources"].size(), 1u);
  EXPECT_EQ((*body)["sources"][0]["name"], "vhl");
}

// A dry run still posts to the service and returns the items. The card is what it holds back, with
// a warning that gives the label and the key in its place.
TEST_F(ServicePath, DryRunAsksTheServiceButFilesNoCard) {
  reply(
      JsonValue{{"assignments", {good_row("vhl:1")}},
                {"proposals",
                 {JsonValue{{"key", "OTHER202"}, {"source", "zybooks"}, {"label", "OTHER 202"}}}}});
  EXPECT_EQ(run(/*dry_run=*/true).size(), 1u);
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "zybooks: dry run \u2014 would file a card for OTHER 202 (OTHER202)"}));
  EXPECT_FALSE(fs::exists(vault_ / "approvals"));
}

TEST_F(ServicePath, NothingEnabledSendsNothing) {
  set_config(false, false);
  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(service_posts().empty());
  EXPECT_TRUE(warnings_.empty());

  // A site credential that is the account's own session credential is refused before any read.
  set_config(false, true);
  store_.entries["brisol:session"] = {"me", "secret", std::nullopt};
  // The target differs from the session name in letter case alone and is refused all the same.
  config_ = parse_yaml_literal(
      "{coursework: {vhl: {enabled: yes, credential_target: "
      "BRISOL:SESSION}}}");
  run();
  EXPECT_EQ(warnings_, (std::vector<std::string>{
                           "vhl: fetch failed (credential_target names the account's session "
                           "credential; refused); nothing changed"}));
  // No request reached the site, so the session secret was not sent there.
  EXPECT_TRUE(vhl_.requests().empty());
}

TEST(ServiceRows, RefuseWhatCouldLeaveTasksOrBreakTheFrontmatter) {
  // Gives a good row with one member replaced. A null value erases the member, so this helper
  // cannot build a row that holds an explicit null.
  const auto row = [](std::string_view key, JsonValue value) {
    JsonValue r = good_row("u");
    if (value.is_null()) {
      r.erase(std::string(key));
    } else {
      r[std::string(key)] = std::move(value);
    }
    return r;
  };
  EXPECT_TRUE(read_service_row(good_row("u")).has_value());
  // The due values fail on a blank where T belongs and on 30 February, which does not exist. con
  // and LPT1 are device names on Windows and cannot name a file there. A line break or a bare ---
  // in a title could end its line or the frontmatter early. For the numbers, true is no number,
  // 1.5 is not whole, and 9223372036854775808 is 2^63, one more than a signed 64-bit integer
  // holds.
  const JsonValue bad[] = {
      JsonValue::array(),
      row("due", nullptr),
      row("due", "2024-03-05 23:59"),
      row("due", "2024-02-30T10:00"),
      row("uid", 5),
      row("slug", "con"),
      row("slug", "LPT1"),
      row("title", "two\nlines"),
      row("title", "---"),
      row("effort_hours", "1"),
      row("effort_hours", true),
      row("importance", 1.5),
      row("importance", 9223372036854775808u),
      row("created_by", "agent:x"),
      row("effort_source", std::string(65, 'a')),
      row("course", "a\rb"),
      row("importance_reason", "x\ny"),
  };
  for (const JsonValue& r : bad) {
    // The row is printed on failure, as the loop alone would not tell which one was accepted.
    EXPECT_FALSE(read_service_row(r).has_value()) << canonical_json(r);
  }
  // Slugs are made slugs again; optional members of another type count as absent.
  auto item = read_service_row(row("slug", "../Up There"));
  ASSERT_TRUE(item.has_value());
  // The dots and the slash are gone, so the slug cannot lead out of the folder the note is written
  // to.
  EXPECT_EQ(item->slug, "up-there");
  item = read_service_row(row("progress", "5"));
  ASSERT_TRUE(item.has_value());
  // Progress given as text falls back to 0, whereas effort_hours given as text refuses the whole
  // row above.
  EXPECT_EQ(item->progress, 0);
  item = read_service_row(row("course", 7));
  ASSERT_TRUE(item.has_value());
  // A number as course counts as no course, but a text course with a carriage return in it refuses
  // the row above.
  EXPECT_EQ(item->course, std::nullopt);
}

}  // namespace
}  // namespace brisol::coursework
