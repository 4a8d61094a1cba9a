#include "cloud/feed_fetchers.hpp"

#include <gtest/gtest.h>

#include "support/fake_service.hpp"

namespace brisol::cloud {
namespace {

using testing::FakeReply;
using testing::FakeService;
using namespace std::chrono_literals;

CloudClient client_of(const FakeService& service, std::string token = "tok-123") {
  CloudClient client;
  client.api_base = service.base_url();
  client.anon_key = "anon-key";
  client.access_token = platform::SecretText(std::move(token));
  return client;
}

TEST(CloudFeedFetchers, PlainDownloadsReturnTheBodyAsReceived) {
  FakeService feeds;
  // Invalid UTF-8 and a CR LF stay as they are: the reader decodes after unfolding.
  feeds.reply("/cal.ics", FakeReply::text("BEGIN:VCALENDAR\r\nX:\xff\xfe\r\n"));
  feeds.reply("/page", FakeReply::text("<html>ok</html>"));
  auto text = fetch_url_text(feeds.base_url() + "/cal.ics");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "BEGIN:VCALENDAR\r\nX:\xff\xfe\r\n");
  EXPECT_FALSE(feeds.last_request().header("user-agent").has_value() &&
               feeds.last_request().header("user-agent")->starts_with("Mozilla"));

  auto page = fetch_url_as_browser(feeds.base_url() + "/page");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, "<html>ok</html>");
  EXPECT_EQ(feeds.last_request().header("user-agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Brisol/1.0");
}

TEST(CloudFeedFetchers, PlainDownloadErrors) {
  FakeService feeds;
  feeds.reply("/missing", FakeReply::text("gone", 404));
  feeds.reply("/gz", [] {
    FakeReply r = FakeReply::text("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    r.gzip = true;
    return r;
  }());
  feeds.reply("/huge", [] {
    FakeReply r = FakeReply::text("");
    r.chunked = true;
    r.filler_bytes = kFeedBodyLimit + 1;
    return r;
  }());
  feeds.reply("/slow", [] {
    FakeReply r = FakeReply::text("late");
    r.delay = 3000ms;
    return r;
  }());
  feeds.reply("/to-file", FakeReply::redirect("file:///etc/passwd"));
  feeds.reply("/hop", FakeReply::redirect("/cal"));
  feeds.reply("/cal", FakeReply::text("CAL"));
  feeds.reply("/loop", FakeReply::redirect("/loop"));

  EXPECT_EQ(fetch_url_text(feeds.base_url() + "/missing").error(), "HTTP status 404");
  EXPECT_EQ(fetch_url_text(feeds.base_url() + "/gz").value(),
            "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(fetch_url_text(feeds.base_url() + "/huge").error(), "feed larger than 33554432 bytes");
  EXPECT_FALSE(fetch_url_text(feeds.base_url() + "/slow", 200ms).has_value());
  EXPECT_FALSE(fetch_url_text(feeds.base_url() + "/to-file").has_value());
  EXPECT_FALSE(fetch_url_text("file:///etc/passwd").has_value());
  EXPECT_EQ(fetch_url_text(feeds.base_url() + "/hop").value(), "CAL");
  auto looped = fetch_url_text(feeds.base_url() + "/loop");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "more than 10 redirects");
}

}  // namespace
}  // namespace brisol::cloud
