// The paged campus event sources as the run reads them: one source of the given type in a
// scratch vault's config/events.yaml, every page answered with the input, and the properties
// every kept event must have whatever the pages held.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "campus/event_feeds.hpp"
#include "fuzz_support.hpp"
#include "text/utf8.hpp"

namespace brisol::fuzz {

// Answers each page request with the same fuzz input, runs the campus event fetch over it and
// checks what was kept. check_campus_pages writes the source's settings, hands a PageFetcher to
// fetch_event_feeds, then tests the CPU bound, the number of fetches and each event in turn. The
// fetcher holds only a view of the page, so the input must outlive it.
class PageFetcher : public cloud::FeedFetcher {
 public:
  explicit PageFetcher(std::string_view page) : page_(page) {}
  int calls = 0;

 private:
  // The address is ignored, so a page that points to a next one does so every time, and the reader
  // itself has to stop.
  cloud::FetchResult do_fetch(std::string_view, cloud::FetchLimit) override {
    ++calls;
    return std::string(page_);
  }
  std::string_view page_;
};

// An empty uid passes here; the callers' prefix check rules it out.
inline bool uid_chars_ok(std::string_view uid) {
  for (char c : uid) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == ':' || c == '@' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

inline void check_campus_pages(std::string_view type, std::string_view page) {
  const std::filesystem::path vault = scratch_dir() / ("vault-" + std::string(type));
  static bool written = false;
  if (!written) {
    write_bytes(vault / "config" / "events.yaml",
                "timezone: America/Chicago\nsources:\n  - {name: feed, type: " + std::string(type) +
                    ", url: 'https://events.example/api?key=1', enabled: true}\n");
    written = true;
  }
  PageFetcher fetcher(page);
  campus::EventFeedBudget budget;
  // Time stands still for the budget, so the result does not hang on the machine's speed.
  budget.elapsed = [] { return std::chrono::milliseconds{0}; };
  const CpuBound bound(page.size());
  using namespace std::chrono;
  const auto result =
      campus::fetch_event_feeds(vault, &fetcher, sys_days{2025y / March / 4}, budget);
  // Checked before the loop below, so that its pairwise uid comparison does not count.
  bound.check("the campus page reader");
  check(fetcher.calls <= 20, "more than 20 pages fetched");

  const std::string prefix = std::string(type) + ":";
  for (std::size_t i = 0; i < result.events.size(); ++i) {
    const auto& e = result.events[i];
    check(e.uid.starts_with(prefix) && uid_chars_ok(e.uid), "a malformed uid", e.uid);
    // The colon matters: series engage:12 may lead engage:12:3 but not engage:123.
    check(e.series_uid.starts_with(prefix) && uid_chars_ok(e.series_uid) &&
              (e.uid == e.series_uid || e.uid.starts_with(e.series_uid + ":")),
          "a series uid that does not lead the uid", e.uid + " / " + e.series_uid);
    check(e.source == "feed", "an event of another source");
    // Must precede the lines that dereference both.
    check(e.start.has_value() && e.end.has_value(), "an event without start or end");
    check(e.start->date.ok() && e.end->date.ok(), "an event on an invalid date");
    // An event may end at the moment it starts.
    check(!(*e.end < *e.start), "an event ending before it starts", e.uid);
    check(!e.title.empty(), "an event without a title");
    for (const std::string* text : {&e.title, &e.organizer, &e.location, &e.url, &e.description}) {
      check(is_valid_utf8(*text), "an ill-formed text", *text);
    }
    if (type == "engage") {
      std::size_t chars = 0;
      // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): the two bytes C3 A9
      // count as one.
      for (char c : e.description) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      check(chars <= 1000, "an Engage description beyond 1000 characters");
    }
    if (i > 0) {
      // Equal neighbours pass; only a later event that sorts before the previous one fails.
      check(!campus::event_start_title_less(e, result.events[i - 1]), "events out of order");
    }
    for (std::size_t j = 0; j < i; ++j) {
      check(result.events[j].uid != e.uid, "a uid kept twice", e.uid);
    }
  }
}

}  // namespace brisol::fuzz
