/*
 * Runs an HTTP server on its own thread and answers requests from what a test has registered by
 * path. The server's error handler turns a request into a RecordedRequest, stores it, asks
 * answer() for a FakeReply, waits out its delay and then writes it in the chosen form. The serve_
 * functions register handlers through handle(), and the sync and mail ones share an account object
 * with the test, so state lasts between requests and can be inspected from the test body. One
 * mutex guards the service's handlers, credentials, request log and stop flag; each account has
 * its own.
 */
#include "support/fake_service.hpp"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "text/canonical_json.hpp"

namespace brisol::testing {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

FakeReply FakeReply::json(const JsonValue& value, int status) {
  FakeReply r;
  r.status = status;
  r.body = canonical_json(value);
  return r;
}

FakeReply FakeReply::text(std::string body, int status) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain";
  return r;
}

FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

// Only the wanted name is lowered here, because the names were lowered when the request was
// recorded. With a repeated header the first match wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [n, v] : headers) {
    if (n == key) return v;
  }
  return std::nullopt;
}

std::string gzip_bytes(std::string_view bytes) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, bytes.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // One call finishes the stream because the buffer holds at least deflateBound bytes; total_out
  // is then the real length, to which the string is cut.
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

FakeService::FakeService() : server_(std::make_unique<httplib::Server>()) {
  // The library gives up on a client that stops reading or sending for 5 s, and on a loaded
  // machine the client under test does (a 32 MB body through Wine on two cores shared with two
  // dozen busy processes): the exchange ends when the client ends it, or at the test's own
  // time-out, far shorter than this one.
  constexpr auto kPatience = std::chrono::hours(1);
  server_->set_read_timeout(kPatience);
  server_->set_write_timeout(kPatience);
  // No routes are registered: every request falls through to the error handler, which sees the
  // whole request (body included) and answers it from the script.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        for (const auto& [name, value] : req.headers) {
          if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
              name == "LOCAL_PORT") {
            continue;  // added by the server, not sent
          }
          rec.headers.emplace_back(lower(name), value);
        }
        for (const auto& [name, value] : req.params) rec.query.emplace(name, value);
        rec.body = req.body;
        {
          // Recorded before the answer is worked out, so refused, unknown and still delayed
          // requests show up in requests() too. The lock ends here because answer() and wait()
          // take the same mutex.
          std::lock_guard lock(mutex_);
          requests_.push_back(rec);
        }
        FakeReply reply = answer(rec);
        wait(reply.delay);
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        // The forms exclude each other in this order: drop_connection wins over gzip, and gzip
        // over chunked. filler_bytes counts only in the chunked branch.
        if (reply.drop_connection) {
          // A declared length the provider never delivers: the server gives up on the
          // connection after the headers.
          res.set_content_provider(
              reply.body.size() + 64, reply.content_type,
              [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        } else if (reply.gzip) {
          res.set_header("Content-Encoding", "gzip");
          res.set_content(gzip_bytes(reply.body), "application/octet-stream");
        } else if (reply.chunked) {
          auto body = std::make_shared<std::string>(std::move(reply.body));
          const std::size_t filler = reply.filler_bytes;
          // The library calls the provider repeatedly and the lambda's own captures are const, so
          // the progress lives behind a shared pointer.
          auto sent = std::make_shared<std::size_t>(0);
          res.set_chunked_content_provider(
              reply.content_type, [body, filler, sent](std::size_t, httplib::DataSink& sink) {
                if (filler == 0) {
                  if (!body->empty() && !sink.write(body->data(), body->size())) return false;
                  sink.done();
                  return true;
                }
                // Filler goes out in blocks of at most 1 MiB, one per call, so a huge reply never
                // has to exist in memory. With filler_bytes of 2.5 MiB the calls write 1, 1 and
                // 0.5 MiB, and the third one ends the body.
                static const std::string block(1 << 20, 'x');
                const std::size_t n = std::min(block.size(), filler - *sent);
                if (n > 0 && !sink.write(block.data(), n)) return false;
                *sent += n;
                if (*sent >= filler) sink.done();
                return true;
              });
        } else {
          res.set_content(reply.body, reply.content_type);
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Binding happens before the thread starts, so the port is known, and a failure is thrown, on
  // the constructing thread.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake service: cannot bind");
  // The loop after this holds the constructor back until the server runs, so a test can send at
  // once and the destructor's stop() finds a running server.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  {
    // The flag is set under the mutex so that a wait() between checking it and going to sleep
    // cannot miss the notification. Waking the delayed replies comes before the join, which would
    // otherwise last until their delays ran out.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::require_auth(std::string token, std::string anon_key) {
  std::lock_guard lock(mutex_);
  auth_ = std::make_pair(std::move(token), std::move(anon_key));
}

void FakeService::reply(std::string path, FakeReply reply) {
  handle(std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void FakeService::handle(std::string path, FakeHandler handler) {
  std::lock_guard lock(mutex_);
  // Registering a path again replaces its handler, along with any script position the old one
  // held.
  handlers_[std::move(path)] = std::move(handler);
}

namespace {

// The replies in turn, the last one repeating.
FakeHandler scripted(std::vector<FakeReply> replies) {
  // answer() copies the handler for each request, so the position is shared between copies; it is
  // atomic because requests may run on several server threads. Two replies are picked at indexes
  // 0, 1, 1 and so on.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  return [replies = std::move(replies), next](const RecordedRequest&) {
    // Without this check size() - 1 would wrap around for an empty script and the index would be
    // out of range.
    if (replies.empty()) return FakeReply::json(JsonValue{{"error", "no reply scripted"}}, 500);
    return replies[std::min(next->fetch_add(1), replies.size() - 1)];
  };
}

}  // namespace

void FakeService::script(std::string path, std::vector<FakeReply> replies) {
  handle(std::move(path), scripted(std::move(replies)));
}

void FakeService::serve_judgment(FakeReply rules, std::vector<FakeReply> task_replies) {
  const auto only = [](std::string method, FakeHandler inner) {
    return [method = std::move(method), inner = std::move(inner)](const RecordedRequest& req) {
      // The inner handler is not called for a wrong method, so such a request does not use up a
      // scripted reply.
      if (req.method != method) {
        return FakeReply::json(JsonValue{{"error", "method not allowed"}}, 405);
      }
      return inner(req);
    };
  };
  handle("/judge-rules",
         only("GET", [rules = std::move(rules)](const RecordedRequest&) { return rules; }));
  handle("/judge-task", only("POST", scripted(std::move(task_replies))));
}

void FakeService::serve_gmail(std::vector<JsonValue> items) {
  // Held by pointer so that acknowledgements outlast the handler copy that received them.
  auto left = std::make_shared<std::vector<JsonValue>>(std::move(items));
  handle("/gmail-read", [left](const RecordedRequest& req) {
    if (req.method != "POST")
      return FakeReply::json(JsonValue{{"error", "method not allowed"}}, 405);
    const auto body = parse_json(req.body);
    // A body that does not parse or has no ack array removes nothing and still gets the current
    // items.
    if (body && body->contains("ack") && (*body)["ack"].is_array()) {
      for (const JsonValue& uid : (*body)["ack"]) {
        std::erase_if(*left, [&](const JsonValue& item) { return item.value("uid", "") == uid; });
      }
    }
    return FakeReply::json(JsonValue{{"items", *left}, {"more", false}});
  });
}

void FakeService::serve_rules(JsonValue offers, std::map<std::int64_t, FakeReply> decisions) {
  handle("/judge-rules", [offers = std::move(offers),
                          decisions = std::move(decisions)](const RecordedRequest& req) {
    // The offers stay the same whatever is decided. Any method other than GET is taken as a
    // decision, and an id without a scripted reply gets the plain ok.
    if (req.method == "GET") return FakeReply::json(JsonValue{{"proposals", offers}});
    const auto body = parse_json(req.body);
    if (body && body->contains("id") && (*body)["id"].is_number_integer()) {
      const auto found = decisions.find((*body)["id"].get<std::int64_t>());
      if (found != decisions.end()) return found->second;
    }
    return FakeReply::json(JsonValue{{"ok", true}});
  });
}

void FakeService::serve_events(std::map<std::string, std::string> pages) {
  handle("/events", [pages = std::move(pages)](const RecordedRequest& req) {
    const auto body = parse_json(req.body);
    const auto url = body ? json_get_string(*body, "url") : std::nullopt;
    // A body without a readable url is treated like an unknown page, and both end in the 404.
    const auto found = url ? pages.find(*url) : pages.end();
    if (found == pages.end()) {
      return FakeReply::json(JsonValue{{"error", "page not found"}}, 404);
    }
    return FakeReply::json(JsonValue{{"body", found->second}});
  });
}

void FakeService::serve_calendars(std::map<std::string, JsonValue> replies) {
  handle("/ingest-calendar", [replies = std::move(replies)](const RecordedRequest& req) {
    const auto name = req.query.find("name");
    const auto found = name == req.query.end() ? replies.end() : replies.find(name->second);
    if (found == replies.end()) return FakeReply::json(JsonValue{{"error", "no calendar"}}, 404);
    return FakeReply::json(found->second);
  });
}

bool FakeSyncAccount::add_record(Record record) {
  std::lock_guard lock(mutex_);
  // The hash alone decides, across devices: the first device to push a record stays its owner, and
  // a second push of the same hash returns false.
  for (const auto& stored : records_) {
    if (stored.value("record_hash", "") == record.hash) return false;
  }
  records_.push_back(
      {{"device", record.device}, {"body", record.body}, {"record_hash", record.hash}});
  return true;
}

bool FakeSyncAccount::add_note(Note note) {
  std::lock_guard lock(mutex_);
  // Searching from the back finds the path's latest note, the only one that counts. Bodies "a",
  // "b", "a" are therefore stored as three notes, while "a", "a" leaves one. Two deletion markers
  // also compare equal, so a repeated deletion is not stored.
  for (auto it = notes_.rbegin(); it != notes_.rend(); ++it) {
    if (it->path != note.path) continue;
    if (it->body == note.body) return false;
    break;
  }
  if (!note.body) {
    // A deletion marker for a path the account never held stores nothing.
    bool held = false;
    for (const auto& stored : notes_) held = held || stored.path == note.path;
    if (!held) return false;
  }
  notes_.push_back(std::move(note));
  return true;
}

void FakeSyncAccount::add_raw_record(JsonValue item) {
  std::lock_guard lock(mutex_);
  // Skips the duplicate check of add_record and keeps the item's shape as it is.
  records_.push_back(std::move(item));
}

std::vector<JsonValue> FakeSyncAccount::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<FakeSyncAccount::Note> FakeSyncAccount::notes() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

JsonValue FakeSyncAccount::pull(std::int64_t records_after, std::int64_t notes_after,
                                std::int64_t limit) const {
  std::lock_guard lock(mutex_);
  JsonValue reply = {{"records", JsonValue::array()}, {"notes", JsonValue::array()}};
  // A cursor is the number of items already seen, which is also the index of the next one.
  // Negative cursors and limits count as 0.
  auto first_r = static_cast<std::size_t>(std::max<std::int64_t>(0, records_after));
  auto first_n = static_cast<std::size_t>(std::max<std::int64_t>(0, notes_after));
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, limit));
  std::size_t r = first_r;
  // The limit applies to records and notes separately. With three records, records_after 1 and
  // limit 1, this sends the record at index 1, the cursor becomes 2 and more is true.
  for (; r < records_.size() && r - first_r < count; ++r) reply["records"].push_back(records_[r]);
  std::size_t n = first_n;
  for (; n < notes_.size() && n - first_n < count; ++n) {
    JsonValue item = {{"device", notes_[n].device}, {"path", notes_[n].path}};
    if (notes_[n].body) {
      item["body"] = *notes_[n].body;
    } else {
      item["deleted"] = true;
    }
    reply["notes"].push_back(std::move(item));
  }
  // A cursor past the end of the list comes back unchanged, with nothing sent for that list.
  reply["record_cursor"] = static_cast<std::int64_t>(std::max(r, first_r));
  reply["note_cursor"] = static_cast<std::int64_t>(std::max(n, first_n));
  reply["more"] = r < records_.size() || n < notes_.size();
  return reply;
}

void FakeSyncAccount::fail_next_pulls(std::vector<FakeReply> replies) {
  std::lock_guard lock(mutex_);
  // Appended, so replies still waiting from an earlier call are used first.
  for (FakeReply& reply : replies) pull_failures_.push_back(std::move(reply));
}

std::optional<FakeReply> FakeSyncAccount::take_pull_failure() {
  std::lock_guard lock(mutex_);
  if (pull_failures_.empty()) return std::nullopt;
  FakeReply reply = std::move(pull_failures_.front());
  pull_failures_.erase(pull_failures_.begin());
  return reply;
}

std::shared_ptr<FakeSyncAccount> FakeService::serve_sync() {
  // Both handlers and the caller share ownership, so the account stays valid after the service is
  // gone.
  auto account = std::make_shared<FakeSyncAccount>();
  handle("/sync-pull", [account](const RecordedRequest& req) {
    // A scripted failure is taken before the query is read, so the cursors of that request have no
    // effect.
    if (auto failure = account->take_pull_failure()) return std::move(*failure);
    auto number = [&](const char* key, std::int64_t fallback) {
      auto it = req.query.find(key);
      return it == req.query.end() ? fallback : std::stoll(it->second);
    };
    return FakeReply::json(
        account->pull(number("records_after", 0), number("notes_after", 0), number("limit", 500)));
  });
  handle("/sync-push", [account](const RecordedRequest& req) {
    const auto body = parse_json(req.body);
    if (!body || !body->is_object()) {
      return FakeReply::json(JsonValue{{"error", "not a push"}}, 400);
    }
    const std::string device = json_get_string(*body, "device").value_or("");
    std::int64_t records = 0, notes = 0;
    for (const auto& item : body->value("records", JsonValue::array())) {
      const std::string text = json_get_string(item, "body").value_or("");
      const std::string hash = json_get_string(item, "hash").value_or("");
      // Records are checked and stored one by one, so a mismatch ends the push after earlier
      // records were stored and before any note. A missing hash reads as empty and does not match.
      if (sha256_hex(text) != hash) {
        return FakeReply::json(JsonValue{{"error", "a record does not match its hash"}}, 400);
      }
      // Only new items are counted; duplicates are accepted but leave the count as it is.
      records += account->add_record({device, text, hash}) ? 1 : 0;
    }
    for (const auto& item : body->value("notes", JsonValue::array())) {
      FakeSyncAccount::Note note{device, json_get_string(item, "path").value_or(""), std::nullopt};
      // The body stays unset only for a deletion; a note that is not deleted but lacks a body is
      // stored as empty text.
      if (!item.value("deleted", false)) note.body = json_get_string(item, "body").value_or("");
      notes += account->add_note(std::move(note)) ? 1 : 0;
    }
    return FakeReply::json(JsonValue{{"records", records}, {"notes", notes}});
  });
  return account;
}

void FakeMailAccount::add_message(JsonValue message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

void FakeMailAccount::set_mailboxes(JsonValue mailboxes) {
  std::lock_guard lock(mutex_);
  mailboxes_ = std::move(mailboxes);
}

void FakeMailAccount::forget_acks() {
  std::lock_guard lock(mutex_);
  // Messages are never removed from messages_, only filtered by this set, so emptying it brings
  // them all back.
  acked_.clear();
}

void FakeMailAccount::queue_batches(std::vector<Batch> batches) {
  std::lock_guard lock(mutex_);
  for (Batch& batch : batches) batches_.push_back(std::move(batch));
}

void FakeMailAccount::fail_next_pulls(std::vector<FakeReply> replies) {
  std::lock_guard lock(mutex_);
  for (FakeReply& reply : replies) pull_failures_.push_back(std::move(reply));
}

void FakeMailAccount::fail_acks(std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  ack_failure_ = std::move(reply);
}

void FakeMailAccount::script_resolve(std::vector<FakeReply> replies) {
  std::lock_guard lock(mutex_);
  // Unlike the queued pulls, this replaces the earlier script and starts again at its first reply.
  resolve_replies_ = std::move(replies);
  resolves_ = 0;
}

std::set<std::string> FakeMailAccount::acked() const {
  std::lock_guard lock(mutex_);
  return acked_;
}

std::vector<JsonValue> FakeMailAccount::pull_bodies() const {
  std::lock_guard lock(mutex_);
  return pull_bodies_;
}

std::vector<JsonValue> FakeMailAccount::resolve_bodies() const {
  std::lock_guard lock(mutex_);
  return resolve_bodies_;
}

FakeReply FakeMailAccount::pull(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const JsonValue body = parse_json(request.body).value_or(JsonValue());
  // Logged before any failure is chosen, so failed pulls appear in pull_bodies() as well; a body
  // that does not parse is logged as null.
  pull_bodies_.push_back(body);
  // An object without ack counts as an empty list, while a body that is not an object gives null
  // and so ends in the 400 below.
  const JsonValue ack = body.is_object() ? body.value("ack", JsonValue::array()) : JsonValue();
  // Both kinds of failure return before the acknowledgements are taken, so the same messages come
  // back on a later pull. Queued failures go first and are used up; ack_failure_ stays set and
  // spares pulls with an empty list.
  if (!pull_failures_.empty()) {
    FakeReply reply = std::move(pull_failures_.front());
    pull_failures_.erase(pull_failures_.begin());
    return reply;
  }
  if (ack_failure_ && ack.is_array() && !ack.empty()) return *ack_failure_;
  if (!ack.is_array()) return FakeReply::json(JsonValue{{"error", "no ack list"}}, 400);
  for (const JsonValue& uid : ack) {
    if (uid.is_string()) acked_.insert(uid.get<std::string>());
  }
  JsonValue reply = {{"messages", JsonValue::array()}, {"mailboxes", mailboxes_}, {"more", false}};
  // A batch replaces the held messages for this one pull, but the acknowledgements that came with
  // the pull have already been kept.
  if (!batches_.empty()) {
    for (JsonValue& message : batches_.front().messages) reply["messages"].push_back(message);
    reply["more"] = batches_.front().more;
    batches_.erase(batches_.begin());
    return FakeReply::json(reply);
  }
  for (const JsonValue& message : messages_) {
    const JsonValue uid = message.is_object() ? message.value("uid", JsonValue()) : JsonValue();
    // A message without a string uid cannot be acknowledged, so it is sent on each pull that
    // reaches this loop.
    if (!uid.is_string() || !acked_.contains(uid.get<std::string>())) {
      reply["messages"].push_back(message);
    }
  }
  return FakeReply::json(reply);
}

FakeReply FakeMailAccount::resolve(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  resolve_bodies_.push_back(parse_json(request.body).value_or(JsonValue()));
  if (resolve_replies_.empty()) return FakeReply::json(JsonValue{{"answers", JsonValue::array()}});
  // The lock is held throughout, so a plain counter is enough here; past the end of the script it
  // stays on the last reply.
  return resolve_replies_[std::min(resolves_++, resolve_replies_.size() - 1)];
}

std::shared_ptr<FakeMailAccount> FakeService::serve_mail() {
  auto account = std::make_shared<FakeMailAccount>();
  handle("/mail-pull", [account](const RecordedRequest& req) { return account->pull(req); });
  handle("/mail-resolve", [account](const RecordedRequest& req) { return account->resolve(req); });
  return account;
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

RecordedRequest FakeService::last_request() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) throw std::runtime_error("fake service: no request yet");
  return requests_.back();
}

FakeReply FakeService::answer(const RecordedRequest& request) {
  FakeHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Credentials are checked before the path, so an unknown path without them gets 401, not 404.
    // A missing header compares unequal and is refused too.
    if (auth_) {
      const auto bearer = request.header("authorization");
      const auto key = request.header("apikey");
      if (bearer != "Bearer " + auth_->first || key != auth_->second) {
        return FakeReply::json(JsonValue{{"error", "invalid session"}}, 401);
      }
    }
    const auto found = handlers_.find(request.path);
    if (found == handlers_.end()) {
      return FakeReply::json(JsonValue{{"error", "no such path"}}, 404);
    }
    // Copied so that it can run after the lock is released: a slow handler does not hold up other
    // requests, and a handler may itself call the service's locking methods.
    handler = found->second;
  }
  return handler(request);
}

void FakeService::wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  // Waiting releases the mutex, so other requests go on during a delay. The destructor ends the
  // wait early through stopping_, which the predicate checks again after each wake-up.
  stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace brisol::testing
