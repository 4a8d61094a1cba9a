// A loopback stand-in for the zyBooks API for tests: the fake service on 127.0.0.1 with the API's
// paths under /v1 scripted for one account (sign-in, item list, one assignment list per code).
// Every request is recorded; any path can be re-scripted with another reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {

class FakeZybooks {
 public:
  // "http://127.0.0.1:{port}/v1".
  std::string api_base() const { return server.base_url() + "/v1"; }

  // A sign-in that succeeds with the token and user id, and the item list holding the codes.
  void serve_account(const std::string& token, std::int64_t user_id,
                     const std::vector<std::string>& codes) {
    JsonValue signin = {
        {"success", true}, {"session", {{"auth_token", token}}}, {"user", {{"user_id", user_id}}}};
    server.reply("/v1/signin", FakeReply::json(signin));
    JsonValue books = JsonValue::array();
    for (const auto& code : codes) books.push_back({{"zybook_code", code}});
    server.reply(items_path(user_id),
                 FakeReply::json({{"success", true}, {"items", {{"zybooks", books}}}}));
  }

  void serve_assignments(const std::string& code, const JsonValue& payload) {
    server.reply("/v1/zybook/" + code + "/assignments", FakeReply::json(payload));
  }

  static std::string items_path(std::int64_t user_id) {
    return "/v1/user/" + std::to_string(user_id) + "/items";
  }

  FakeService server;
};

}  // namespace brisol::testing
