/*
 * Pins down how actor tokens are classified, how the vault's human token is read from
 * config/actor.yaml, who may write, and how a write context is handed to another actor. File cases
 * work on temporary vaults, so they go through a real read from disk. Error texts are compared
 * whole, which makes the wording part of what is tested: rewording a message in the reader or in
 * the write check fails here.
 */
#include "vault/actors.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::vault {
namespace {

using testing::TempDir;
using testing::write_file;

// Wraps a reason in the fixed start and end of the message for a bad actor file, so a change to
// either part is made once here and not in each row below.
std::string file_message(const std::string& reason) {
  return "config/actor.yaml: " + reason +
         "; the file must be one line, human_actor: student or human_actor: orlet";
}

// Matching is exact and case-sensitive. "agent" and "agentx" fall in no class because the colon
// belongs to the prefix.
TEST(Actors, ClassesOfTokens) {
  struct Case {
    const char* actor;
    bool human, agent, system;
  } cases[] = {
      {"student", true, false, false},      {"orlet", true, false, false},
      {"Student", false, false, false},     {"agent:brisol.mail", false, true, false},
      {"system:idfix", false, false, true}, {"agentx", false, false, false},
      {"agent", false, false, false},       {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_human_actor(c.actor), c.human) << c.actor;
    EXPECT_EQ(is_agent_actor(c.actor), c.agent) << c.actor;
    EXPECT_EQ(is_system_actor(c.actor), c.system) << c.actor;
  }
  // The bare prefix is enough: nothing has to follow the colon.
  EXPECT_TRUE(is_agent_actor("agent:"));
  EXPECT_FALSE(is_agent_actor("system:x"));
  EXPECT_TRUE(is_human_actor("orlet"));
}

// The token may be quoted, end in CRLF or stand beside other keys. Messages show the parsed value
// and not the source text: 2.50 comes back as 2.5, and a quote or backslash is escaped again. A
// duplicate key and broken YAML give the same message as a document that is no mapping.
TEST(Actors, HumanTokenFromTheActorFile) {
  const std::string fifty(50, 'x');
  struct Case {
    const char* text;  // nullptr: no file
    std::string want;  // the token, or the whole message
    bool ok;
  } cases[] = {
      {nullptr, "orlet", true},
      {"human_actor: student\n", "student", true},
      {"human_actor: orlet\r\nother: 1\r\n", "orlet", true},
      {"human_actor: \"student\"\n", "student", true},
      {"human_actor: Student\n", file_message(R"(human_actor is "Student")"), false},
      {"human_actor: true\n", file_message(R"(human_actor is "true")"), false},
      {"human_actor: 7\n", file_message(R"(human_actor is "7")"), false},
      {"human_actor: 2.50\n", file_message(R"(human_actor is "2.5")"), false},
      {"human_actor: a\"b\\c\n", file_message(R"(human_actor is "a\"b\\c")"), false},
      {"human_actor: \"tab\\there\"\n", file_message(R"(human_actor is "tab\there")"), false},
      {"human_actor:\n", file_message("human_actor is empty"), false},
      {"human_actor: ''\n", file_message("human_actor is empty"), false},
      {"human_actor: [student]\n", file_message("human_actor is a list"), false},
      {"human_actor: {a: 1}\n", file_message("human_actor is a mapping"), false},
      {"human_actor: !tok student\n", file_message("human_actor is a tagged value"), false},
      {"other: student\n", file_message("human_actor is missing"), false},
      {"student\n", file_message("it is not a YAML mapping"), false},
      {"", file_message("it is not a YAML mapping"), false},
      {"human_actor: [\n", file_message("it is not a YAML mapping"), false},
      {"human_actor: student\nhuman_actor: orlet\n", file_message("it is not a YAML mapping"),
       false},
      {"human_actor: caf\xc3\n",
       file_message("it could not be read (stream did not contain valid UTF-8)"), false},
  };
  for (const auto& c : cases) {
    // A new vault for each row keeps the row without a file independent of its place in the table.
    TempDir vault;
    if (c.text != nullptr) write_file(vault / "config/actor.yaml", c.text);
    auto got = read_human_actor(vault.path());
    if (c.ok) {
      // ASSERT leaves the test before *got could be read without a value. The streamed got.error()
      // is evaluated only when the assertion fails, which is when an error exists.
      ASSERT_TRUE(got.has_value()) << (c.text ? c.text : "(none)") << ": " << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      // The rows that expect an error all carry a text, so c.text is not null when it is streamed.
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), c.want) << c.text;
    }
  }

  // Long values are cut to 40 characters (not bytes) and marked with an ellipsis.
  TempDir vault;
  write_file(vault / "config/actor.yaml", "human_actor: " + fifty + "\n");
  EXPECT_EQ(read_human_actor(vault.path()).error(),
            file_message("human_actor is \"" + std::string(40, 'x') + "…\""));
  std::string accents;
  // Each é takes two bytes in UTF-8, so 41 of them are 82 bytes and the first 40 characters are
  // the 80 bytes kept by substr below. A cut made at 40 bytes would leave only 20 characters.
  for (int i = 0; i < 41; ++i) accents += "é";
  write_file(vault / "config/actor.yaml", "human_actor: " + accents + "\n");
  EXPECT_EQ(read_human_actor(vault.path()).error(),
            file_message("human_actor is \"" + accents.substr(0, 80) + "…\""));
  // Exactly 40 characters is still within the limit, so no ellipsis follows.
  write_file(vault / "config/actor.yaml", "human_actor: " + std::string(40, 'y') + "\n");
  EXPECT_EQ(read_human_actor(vault.path()).error(),
            file_message("human_actor is \"" + std::string(40, 'y') + "\""));

  // A file that cannot be read (a folder in its place) names the system's reason.
  TempDir odd;
  // Something does exist at the path, so the fallback to "orlet" for a missing file must not
  // apply.
  std::filesystem::create_directories(odd / "config/actor.yaml");
  EXPECT_EQ(read_human_actor(odd.path()).error(),
            file_message("it could not be read (Is a directory)"));
}

TEST(Actors, WhoMayWrite) {
  TempDir legacy;  // no actor file: the vault's human is orlet
  EXPECT_TRUE(check_actor_may_write(legacy.path(), new_write_ctx("orlet", "cli")).has_value());
  // Being a valid human token is not enough: it has to be the one this vault uses.
  EXPECT_EQ(check_actor_may_write(legacy.path(), new_write_ctx("student", "cli")).error(),
            "config/actor.yaml: this vault's human is orlet, so a write as student is refused "
            "(one account writes one token)");

  TempDir broken;  // agents and the system never read the file
  write_file(broken / "config/actor.yaml", "human_actor: Student\n");
  EXPECT_TRUE(check_actor_may_write(broken.path(), new_write_ctx("agent:brisol.mail", "cli")));
  EXPECT_TRUE(check_actor_may_write(broken.path(), new_write_ctx("system:idfix", "cli")));
  // A human write does depend on the file, so the reader's message becomes the refusal word for
  // word.
  EXPECT_EQ(check_actor_may_write(broken.path(), new_write_ctx("student", "cli")).error(),
            file_message(R"(human_actor is "Student")"));

  TempDir vault;
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  EXPECT_TRUE(check_actor_may_write(vault.path(), new_write_ctx("student", "dashboard")));
  // Without the colon "agentx" gets no agent's pass and is compared with the human token like any
  // other text.
  EXPECT_EQ(check_actor_may_write(vault.path(), new_write_ctx("agentx", "cli")).error(),
            "config/actor.yaml: this vault's human is student, so a write as agentx is refused "
            "(one account writes one token)");
}

TEST(Actors, WriteContexts) {
  WriteCtx base = new_write_ctx("student", "local-runner");
  EXPECT_EQ(base.actor, "student");
  EXPECT_EQ(base.via, "local-runner");
  EXPECT_FALSE(base.run_id.has_value());
  // new_write_ctx leaves the run id empty, so it is set by hand to show that the derived context
  // carries it along with via.
  base.run_id = "20250301-0800-rank";
  WriteCtx agent = write_ctx_as_actor(base, "agent:approvals");
  EXPECT_EQ(agent.actor, "agent:approvals");
  EXPECT_EQ(agent.via, "local-runner");
  EXPECT_EQ(agent.run_id, "20250301-0800-rank");
}

}  // namespace
}  // namespace brisol::vault
