/*
 * Checks which actor resolve_actor settles on: the given one, else the token in the vault's
 * config/actor.yaml, else a default when that file is absent.
 */
#include "shell/dispatch.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::shell {
namespace {

namespace fs = std::filesystem;

struct Vault {
  void actor_file(std::string_view text) { testing::write_file(dir / "config/actor.yaml", text); }
  testing::TempDir dir;
  // Declared after dir because members are initialised in declaration order and this one is taken
  // from dir.
  const fs::path& root = dir.path();
};

TEST(ResolveActor, GivenActorIsUsedUnchangedWithoutReadingTheFile) {
  Vault v;
  // The unclosed bracket makes this invalid YAML, so reading the file would fail the test.
  v.actor_file("not: [valid");
  EXPECT_EQ(resolve_actor(v.root, std::string("agent:brisol.mail")), "agent:brisol.mail");
  EXPECT_EQ(resolve_actor(v.root, std::string("anyone")), "anyone");
}

TEST(ResolveActor, DefaultsToTheVaultsHumanToken) {
  Vault v;
  EXPECT_EQ(resolve_actor(v.root, std::nullopt), "orlet");  // no actor file
  v.actor_file("human_actor: student\n");
  EXPECT_EQ(resolve_actor(v.root, std::nullopt), "student");
}

TEST(ResolveActor, AnUnreadableActorFileIsAUsageError) {
  Vault v;
  // Only the capital S differs from an accepted token: matching is case-sensitive.
  v.actor_file("human_actor: Student\n");
  auto r = resolve_actor(v.root, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CommandErrorKind::Usage);
  EXPECT_EQ(r.error().exit_code(), 2);
  EXPECT_EQ(r.error().message,
            "config/actor.yaml: human_actor is \"Student\"; the file must be one line, "
            "human_actor: student or human_actor: orlet");
}

}  // namespace
}  // namespace brisol::shell
