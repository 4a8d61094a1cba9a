// Session probe: loads the vault's session the way every service command does (config/cloud.yaml,
// then the credential it names from the system's credential store) and makes one GET with it.
//   session_probe VAULT PATH
// Prints "user: {name}" from the credential, then the reply as canonical JSON or the error text.
// Exits 0 when the call succeeded, 3 when there is no session, 4 when the call failed.
#include <cstdio>
#include <string>

#include "cloud/cloud_session.hpp"
#include "cloud/service_calls.hpp"
#include "platform/credentials.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

int main(int argc, char** argv) {
  using namespace brisol;
  if (argc != 3) {
    std::fputs("usage: session_probe VAULT PATH\n", stderr);
    return 2;
  }
  auto account = cloud::load_cloud_account(argv[1]);
  if (!account) {
    std::printf("%s\n", cloud::fmt_session_error(account.error()).c_str());
    return 3;
  }
  if (auto credential =
          platform::read_session_credential(account->config.session_credential_target)) {
    std::printf("user: %s\n", credential->user_name.c_str());
  }
  auto reply = cloud::get_from_service(account->client, argv[2]);
  if (!reply) {
    std::printf("%s\n", cloud::fmt_service_error(reply.error()).c_str());
    return 4;
  }
  std::printf("%s\n", canonical_json(*reply).c_str());
  return 0;
}
