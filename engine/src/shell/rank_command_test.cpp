/*
 * Builds the rank hooks twice for one vault, before and after it gets an account, and fetches the
 * same "cloud:google" feed through each. A fake service and a fake credential store stand in for
 * the real ones.
 */
#include "shell/rank_command.hpp"

#include <gtest/gtest.h>

#include "platform/credentials.hpp"
#include "support/fake_service.hpp"
#include "support/support.hpp"

namespace brisol::shell {
namespace {

using rank::RankHooks;
using testing::FakeService;

TEST(RankHooksBuild, FetchersUseTheVaultsSessionWhenThereIsOne) {
  FakeService service;
  service.require_auth("tok", "anon");
  service.serve_calendars({{"google", JsonValue{{"ics", "G"}, {"series", JsonValue::array()}}}});
  testing::TempDir vault;
  platform::FakeCredentialStore store;
  platform::ScopedCredentialStore scoped(store);

  // No account: both fetchers exist, "cloud:" feeds report it.
  RankHooks none = build_rank_hooks(vault.path());
  EXPECT_FALSE(none.client);
  EXPECT_EQ(none.calendar_fetcher->fetch("cloud:google").error(), "no account on this vault");

  // The target "s" named here is the key of the store entry below. Both must exist before the
  // second build_rank_hooks call, because the session is loaded while the hooks are built.
  testing::write_file(vault / "config/cloud.yaml",
                      "api_base: " + service.base_url() +
                          "\nanon_key: anon\nsession_credential_target: s\naccount_id: a\n");
  store.entries["s"] = {"", R"({"access_token": "tok"})", std::nullopt};
  RankHooks hooks = build_rank_hooks(vault.path());
  ASSERT_TRUE(hooks.client);
  EXPECT_EQ(hooks.calendar_fetcher->fetch("cloud:google").value(), "G");
  // The entry exists only because the fetch above ran first; the fetcher records each such feed in
  // the hooks' shared record.
  EXPECT_EQ(hooks.fetched_feeds->at("cloud:google").kind, cloud::FetchedFeed::Kind::kSeries);
}

}  // namespace
}  // namespace brisol::shell
