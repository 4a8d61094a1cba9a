// Whole-process `judge` runs for tests: each vault signed in to its own loopback fake service,
// all runs of one test collected in one script and run in a single private keyring session
// holding the session credential, every run under the pinned clock 2026-03-04 08:00:00 UTC, and
// the printed lines split into the sections the script named.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/keyring_session.hpp"
#include "support/support.hpp"

namespace brisol::testing {

// Runs `script` in one private keyring session that first stores the session credential
// {"access_token": token_json} under brisol:session:judge, with the zone, device and clock
// settings every judge run of the tests shares.
inline ProcessResult run_judge_session(const fs::path& dir, const std::string& token_json,
                                       const std::string& script) {
  const std::string store =
      "printf '%s' '{\"access_token\": \"" + token_json +
      "\"}' | secret-tool store --label S target brisol:session:judge user sam || exit 91\n";
  return run_in_keyring_session(dir, store + script,
                                {{"TZ", "UTC"},
                                 {"BRISOL_DEVICE", "desk-1"},
                                 {"NO_FAKE_STAT", "1"},
                                 {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
}

// The lines a script printed under the section's "== {name}" line, up to the next section.
inline std::vector<std::string> script_section(const std::vector<std::string>& out,
                                               const std::string& name) {
  std::vector<std::string> lines;
  auto it = std::find(out.begin(), out.end(), "== " + name);
  if (it == out.end()) return {"(no section " + name + ")"};
  for (++it; it != out.end() && !it->starts_with("== "); ++it) lines.push_back(*it);
  return lines;
}

class JudgeScript {
 public:
  static constexpr const char* kToken = "tok-judge-1";
  static constexpr const char* kAnonKey = "anon-1";

  explicit JudgeScript(fs::path dir) : dir_(std::move(dir)) {}

  // Links the vault to the service, which from now on requires the session's token and key.
  void sign_in(const fs::path& vault, FakeService& service) const {
    service.require_auth(kToken, kAnonKey);
    write_file(vault / "config/cloud.yaml",
               "api_base: " + service.base_url() + "\nanon_key: " + kAnonKey +
                   "\nsession_credential_target: brisol:session:judge\naccount_id: acct-1\n");
  }
  // One engine run under the section's name.
  void run(const std::string& section, const std::string& args) {
    script_ += "echo '== " + section + "'\n" + pinned_clock_shell("2026-03-04 08:00:00") +
               engine_binary().string() + " " + args + "; echo \"exit $?\"\n";
  }
  void judge(const std::string& section, const fs::path& vault) {
    run(section, "judge --vault " + vault.string());
  }
  // Runs the script; false (with the output) when the session could not be set up.
  void go() {
    result_ = run_judge_session(dir_, kToken, script_);
    out_ = lines_of(result_.out);
  }
  const ProcessResult& result() const { return result_; }
  // The lines printed under the section, its "exit N" line last.
  std::vector<std::string> section(const std::string& name) const {
    return script_section(out_, name);
  }

 private:
  fs::path dir_;
  std::string script_;
  ProcessResult result_;
  std::vector<std::string> out_;
};

}  // namespace brisol::testing
