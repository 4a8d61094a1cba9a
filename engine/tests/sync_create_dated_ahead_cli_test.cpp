// Whole-process runs of two desktops on one account while the first desktop's clock runs hours
// ahead as it makes a note: the second takes the note from its text at once, while the note's
// create record waits there until its own clock gets near. What the student does to the note on
// the second desktop meanwhile comes after the create whatever the stamps say: it stands on both
// desktops, and once the create lands no planning run takes it for a hand edit (a hand edit made
// there is journaled once, as the student's).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/sync_desks.hpp"
#include "text/json_value.hpp"

// A namespace of its own: the unity build puts this file beside the other sync tests.
namespace brisol::testing::sync_create_dated_ahead {
namespace {

constexpr const char* kTarget = "brisol:session:create-ahead";
constexpr const char* kToken = "tok-create-ahead-1";

// The note's title line replaced in its file, as a text editor would.
void edit_title_by_hand(SyncDesks& desks, int d, const std::string& rel, const std::string& to) {
  const fs::path file = desks.vaults[d] / rel;
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  std::string body = text.str();
  // The engine writes notes with CR LF line ends; the editor keeps them.
  const auto at = body.find("title: N\r\n");
  ASSERT_NE(at, std::string::npos) << body;
  body.replace(at, 8, fmt::format("title: {}", to));
  write_file(file, body);
}

struct Case {
  const char* what;
  std::function<void(SyncDesks&)> act;  // on the second desktop, the note there, its create not
  std::string field;                    // the field the act changes, and its value at the end
  std::string value;
  std::vector<std::string> external;  // the second desktop's records via "external"
};

TEST(SyncCreateDatedAhead, WhatTheOtherDesktopDidToTheNoteMeanwhileStands) {
  const std::vector<Case> cases = {
      {"a set of an amendable field",
       [](SyncDesks& desks) { desks.set(1, "tasks/n.md", "status=waiting"); },
       "status",
       "waiting",
       {}},
      {"a set of the title",
       [](SyncDesks& desks) { desks.set(1, "tasks/n.md", "title=B"); },
       "title",
       "B",
       {}},
      {"a hand edit a planning run journaled",
       [](SyncDesks& desks) {
         edit_title_by_hand(desks, 1, "tasks/n.md", "Hand");
         desks.run(1, {"rank", "--today", "2026-03-04"});
       },
       "title",
       "Hand",
       {"set tasks/n.md"}},
      {"a hand edit no planning run saw before the create landed",
       [](SyncDesks& desks) { edit_title_by_hand(desks, 1, "tasks/n.md", "Hand"); },
       "title",
       "Hand",
       {"set tasks/n.md"}},
  };
  for (const int hours : {2, 5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} hours ahead, {}", hours, c.what));
      SyncDesks desks(2,
                      {.target = kTarget,
                       .token = kToken,
                       .clocks = {.start_s = 3600, .step_s = 60, .offset_s = {hours * 3600, 0}}});
      ASSERT_TRUE(desks.ready()) << "no keyring session";
      const std::string id = desks.create(0, "tasks/n.md", "N");
      desks.sync(0);
      const ProcessResult pulled = desks.sync(1);
      // The note is here from its text; its create waits for this clock.
      ASSERT_NE(pulled.out.find("wait: dated more than an hour ahead"), std::string::npos)
          << pulled.out;
      ASSERT_EQ(desks.id_at(1, "tasks/n.md"), id) << desks.history();
      c.act(desks);
      desks.sync(1);
      desks.sync(0);
      // The first clock is set right, and time goes by until the second is past what it stamped.
      desks.clocks.offset_s[0] = 0;
      desks.clocks.start_s += hours * 3600 + 600;
      for (int round = 0; round < 2; ++round) {
        desks.settle();
        for (int d = 0; d < 2; ++d) desks.run(d, {"rank", "--today", "2026-03-04"});
      }
      desks.settle();
      desks.expect_alike();
      for (int d = 0; d < 2; ++d) {
        const DeskNotes notes = desks.notes(d);
        ASSERT_TRUE(notes.contains("tasks/n.md")) << desks.history();
        EXPECT_EQ(notes.at("tasks/n.md").value(c.field, ""), c.value) << d << desks.history();
      }
      EXPECT_EQ(desks.external(0), std::vector<std::string>{}) << desks.history();
      EXPECT_EQ(desks.external(1), c.external) << desks.history();
    }
  }
}

}  // namespace
}  // namespace brisol::testing::sync_create_dated_ahead
