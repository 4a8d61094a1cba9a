// A stand-in for the product's service and for feed servers, for tests: an HTTP server on
// 127.0.0.1 (a free port) started by the test, answering each path with a scripted reply or a
// handler, recording every request (method, path, query, headers, body), and, when asked,
// refusing requests that lack the expected bearer token and anon key with 401.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "text/json_value.hpp"

namespace httplib {
class Server;
}

namespace brisol::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Location", "/next"}
  std::chrono::milliseconds delay{0};                        // before answering
  bool chunked = false;                                      // no Content-Length
  bool gzip = false;             // body sent gzip-compressed, Content-Encoding: gzip
  std::size_t filler_bytes = 0;  // chunked only: this many bytes of 'x' instead of body
  bool drop_connection = false;  // the connection is closed after the headers, no body follows

  static FakeReply json(const JsonValue& value, int status = 200);
  static FakeReply text(std::string body, int status = 200);
  static FakeReply redirect(std::string location, int status = 302);
};

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: path and query, still encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // The value of a header (any case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // A decoded query parameter, or nothing.
  std::map<std::string, std::string> query;
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// The account's store of synced items behind /sync-pull and /sync-push: records (kept once per
// hash) and note items (a text or a deletion marker, kept when it differs from the path's latest),
// each at the position after the previous one. Every stored item is returned to every desktop,
// its own included.
class FakeSyncAccount {
 public:
  struct Record {
    std::string device, body, hash;
  };
  struct Note {
    std::string device, path;
    std::optional<std::string> body;  // none: a deletion marker
  };
  // Stores as a push would; returns whether it was new.
  bool add_record(Record record);
  bool add_note(Note note);
  // Stores exactly as given (for items a conforming desktop would never send).
  void add_raw_record(JsonValue item);
  std::vector<JsonValue> records() const;  // {device, body, record_hash}
  std::vector<Note> notes() const;
  // The reply of a pull.
  JsonValue pull(std::int64_t records_after, std::int64_t notes_after, std::int64_t limit) const;
  // The next pulls are answered with these replies in turn, then as usual.
  void fail_next_pulls(std::vector<FakeReply> replies);
  std::optional<FakeReply> take_pull_failure();

 private:
  mutable std::mutex mutex_;
  std::vector<JsonValue> records_;
  std::vector<Note> notes_;
  std::vector<FakeReply> pull_failures_;
};

// The service's side of forwarded mail behind /mail-pull and /mail-resolve, kept across several
// judge runs: every message not yet acknowledged comes back on each pull, together with the
// mailboxes; a pull's `ack` list is taken as delivered only when the pull is answered 200.
class FakeMailAccount {
 public:
  // One scripted pull: its messages (sent as given, acknowledged or not) and its `more`.
  struct Batch {
    std::vector<JsonValue> messages;
    bool more = false;
  };
  // A message the service holds until a pull acknowledges its uid.
  void add_message(JsonValue message);
  void set_mailboxes(JsonValue mailboxes);
  // Every message is sent again (as when the service lost the acknowledgements).
  void forget_acks();
  // The next pulls take these batches in turn; afterwards the held messages with more false.
  void queue_batches(std::vector<Batch> batches);
  // The next pulls are answered with these replies in turn (nothing acknowledged).
  void fail_next_pulls(std::vector<FakeReply> replies);
  // While set, a pull that carries acknowledgements is answered with this (nothing acknowledged).
  void fail_acks(std::optional<FakeReply> reply);
  // Each /mail-resolve call takes the next reply; the last one repeats. None scripted:
  // {"answers": []}.
  void script_resolve(std::vector<FakeReply> replies);

  std::set<std::string> acked() const;
  std::vector<JsonValue> pull_bodies() const;
  std::vector<JsonValue> resolve_bodies() const;

  FakeReply pull(const RecordedRequest& request);
  FakeReply resolve(const RecordedRequest& request);

 private:
  mutable std::mutex mutex_;
  std::vector<JsonValue> messages_;
  std::set<std::string> acked_;
  JsonValue mailboxes_ = JsonValue::array();
  std::vector<Batch> batches_;
  std::vector<FakeReply> pull_failures_;
  std::optional<FakeReply> ack_failure_;
  std::vector<FakeReply> resolve_replies_;
  std::size_t resolves_ = 0;
  std::vector<JsonValue> pull_bodies_;
  std::vector<JsonValue> resolve_bodies_;
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:{port}".
  std::string base_url() const;
  int port() const { return port_; }

  // From now on, a request whose Authorization is not "Bearer {token}" or whose apikey is not
  // `anon_key` is answered 401 {"error": "invalid session"}.
  void require_auth(std::string token, std::string anon_key);

  // Every request to `path` (any method) gets this reply, or the handler's. A handler runs on the
  // server's threads until the service is destroyed: what it reads of the test body's state
  // outlives the service and is changed under a lock or atomically (a whole-process test's
  // engine gives the two threads no other ordering).
  void reply(std::string path, FakeReply reply);
  void handle(std::string path, FakeHandler handler);
  // Each request to `path` gets the next reply of the script; the last one repeats.
  void script(std::string path, std::vector<FakeReply> replies);

  // The judge run's endpoints: GET /judge-rules answers `rules`, POST /judge-task the script's
  // replies in turn. Another method is answered 405.
  void serve_judgment(FakeReply rules, std::vector<FakeReply> task_replies);

  // POST /gmail-read {ack}: each request first takes its acknowledged uids off `items`, then
  // gets {"items": the items left, "more": false}.
  void serve_gmail(std::vector<JsonValue> items);
  // GET /judge-rules answers {"proposals": offers}; POST /judge-rules {id, decision} the reply
  // under that id in `decisions`, else {"ok": true}.
  void serve_rules(JsonValue offers, std::map<std::int64_t, FakeReply> decisions = {});

  // POST /events {url}: {"body": pages[url]}, or 404 {"error": "page not found"}.
  void serve_events(std::map<std::string, std::string> pages);
  // GET /ingest-calendar?name=N&accepts=series: replies[N], or 404 {"error": "no calendar"}.
  void serve_calendars(std::map<std::string, JsonValue> replies);

  // GET /sync-pull?records_after&notes_after&limit and POST /sync-push {device, records, notes}
  // against the account's store, which is returned.
  std::shared_ptr<FakeSyncAccount> serve_sync();

  // POST /mail-pull {ack} and POST /mail-resolve against the account's mail, which is returned.
  std::shared_ptr<FakeMailAccount> serve_mail();

  // The requests received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The last request, which must exist.
  RecordedRequest last_request() const;

 private:
  FakeReply answer(const RecordedRequest& request);
  void wait(std::chrono::milliseconds delay);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::optional<std::pair<std::string, std::string>> auth_;
  std::map<std::string, FakeHandler> handlers_;
  std::vector<RecordedRequest> requests_;
};

// The gzip encoding of bytes (for feeds served pre-compressed).
std::string gzip_bytes(std::string_view bytes);

}  // namespace brisol::testing
