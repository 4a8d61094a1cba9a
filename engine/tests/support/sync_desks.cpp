/*
 * Plays several desktops that sync through one fake service, each with its own vault under a
 * shared scratch folder. Every command runs the engine as a separate process through run_any,
 * which pins the clock from a step counter common to all the desktops. Syncs gather their output
 * per desktop, and settle repeats them until notes and journals stop changing. After that
 * expect_alike can compare the vaults, and its failures, like those of settle, carry the text
 * history builds.
 */
#include "support/sync_desks.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "support/sync_records.hpp"
#include "text/canonical_json.hpp"
#include "text/note_fields.hpp"
#include "vault/note.hpp"

namespace brisol::testing {

// The clocks are copied out of the options before these are moved into options_, and the keyring
// reads its target and token from options_, so it has to come after that. The count must be at
// least 1, as the first vault is always given its migrated note.
SyncDesks::SyncDesks(int count, DeskOptions options)
    : clocks(options.clocks),
      options_(std::move(options)),
      keyring_(dir / "keyring", {{options_.target, "sam",
                                  std::string("{\"access_token\": \"") + options_.token + "\"}"}}) {
  service_.require_auth(options_.token, "anon-1");
  account = service_.serve_sync();
  for (int i = 0; i < count; ++i) {
    // The folders are a-desk, b-desk and so on; run_any passes the same name to the engine as its
    // device.
    const fs::path vault = dir / fmt::format("{}-desk", static_cast<char>('a' + i));
    write_file(vault / "config/cloud.yaml",
               fmt::format("api_base: {}\nanon_key: anon-1\nsession_credential_target: {}\n"
                           "account_id: acct-1\n",
                           service_.base_url(), options_.target));
    write_file(vault / "config/actor.yaml", "human_actor: student\n");
    vaults.push_back(vault);
  }
  // The first desktop's vault was migrated: its journal starts with the migration's record of its
  // one note, as an existing vault's does, so that the planning run's hand-edit pass runs.
  write_migrated_welcome(vaults[0]);
}

ProcessResult SyncDesks::run(int d, std::vector<std::string> args) {
  ProcessResult r = run_any(d, args);
  EXPECT_EQ(r.exit_code, 0) << fmt::format("{}", fmt::join(args, " ")) << "\n" << r.out << r.err;
  return r;
}

ProcessResult SyncDesks::run_any(int d, std::vector<std::string> args) {
  // The vault goes right after the first word, so "write set X" becomes "write --vault V set X";
  // args must hold at least that word.
  args.insert(args.begin() + 1, {"--vault", vaults[d].string()});
  RunOptions opts;
  // The transport's time-outs run on the monotonic clock, which stays real.
  opts.env = {{"NO_FAKE_STAT", "1"},
              {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
              {"BRISOL_DEVICE", vaults[d].filename().string()}};
  for (const auto& [k, v] : keyring_.env()) opts.env[k] = v;
  // Applied last, so a test's own variables win over the ones set above and the keyring's.
  for (const auto& [k, v] : env) opts.env[k] = v;
  // A desktop past the end of the offset list runs without an offset.
  const int offset = static_cast<std::size_t>(d) < clocks.offset_s.size() ? clocks.offset_s[d] : 0;
  const auto at =
      std::chrono::sys_days(std::chrono::March / 4 / 2026) + std::chrono::hours(8) +
      std::chrono::seconds(std::int64_t{clocks.start_s} + step_ * clocks.step_s + offset);
  opts.faketime = fmt::format("{:%Y-%m-%d %H:%M:%S}", at);
  ++step_;
  opts.tz = "UTC";
  return run_engine(args, opts);
}

std::string SyncDesks::create(int d, const std::string& rel, const std::string& title) {
  const fs::path text = dir / "new.md";
  write_file(text, fmt::format("---\ntitle: {}\nstatus: active\n---\nBody.\n", title));
  run(d, {"write", "create", rel, "--from-file", text.string()});
  // The text written above has no id, so it is read back from the note in the vault.
  return id_at(d, rel);
}

void SyncDesks::set(int d, const std::string& target, const std::string& pair) {
  run(d, {"write", "set", target, pair});
}

void SyncDesks::move(int d, const std::string& from, const std::string& to) {
  run(d, {"write", "move", from, to});
}

void SyncDesks::archive(int d, const std::string& target) { run(d, {"write", "delete", target}); }

ProcessResult SyncDesks::sync(int d) {
  ProcessResult r = run(d, {"sync"});
  for (const std::string& line : lines_of(r.out)) {
    // A line with one of the allowed endings skips every check below, the test's own forbidden
    // phrases included.
    bool allowed = false;
    for (const std::string& end : options_.sync_may_end_with) allowed = allowed || line.ends_with(end);
    if (allowed) continue;
    EXPECT_EQ(line.find("could not"), std::string::npos) << line;
    EXPECT_EQ(line.find("refused ("), std::string::npos) << line;
    for (const std::string& never : options_.sync_never_says) {
      EXPECT_EQ(line.find(never), std::string::npos) << line;
    }
  }
  // Kept across syncs, so that history can show all a desktop's syncs have said so far.
  out[d] += r.out;
  return r;
}

void SyncDesks::settle(std::vector<int> which) {
  if (which.empty()) {
    for (int d = 0; d < count(); ++d) which.push_back(d);
  }
  // The first round has only this empty list to compare with, so settling takes at least two
  // rounds. The journal's line count is compared too: a sync that adds records but leaves the
  // notes alone still counts as a change.
  std::vector<std::pair<DeskNotes, std::size_t>> before;
  for (int round = 0; round < 12; ++round) {
    std::vector<std::pair<DeskNotes, std::size_t>> now;
    for (int d : which) {
      sync(d);
      now.emplace_back(notes(d), journal_lines_of(vaults[d]).size());
    }
    if (now == before) return;
    before = std::move(now);
  }
  ADD_FAILURE() << "the desktops never settled" << history();
}

DeskNotes SyncDesks::notes(int d) const {
  DeskNotes found;
  for (const char* folder : {"tasks", "archive"}) {
    if (!fs::is_directory(vaults[d] / folder)) continue;
    for (const std::string& name : files_in(vaults[d] / folder)) {
      auto note = vault::load_note(vaults[d] / folder / name);
      // An unreadable note stays in the map under a marker, so it shows up as a difference instead
      // of vanishing.
      JsonValue fm = note ? yaml_to_json_value(note->frontmatter) : JsonValue("unreadable");
      // Notes the sync itself created are left out, so desktops may differ in them and still count
      // as alike.
      if (fm.is_object() && fm.value("created_by", "") == "agent:brisol.sync") continue;
      found[fmt::format("{}/{}", folder, name)] = std::move(fm);
    }
  }
  return found;
}

std::string SyncDesks::id_at(int d, const std::string& rel) const {
  auto note = vault::load_note(vaults[d] / rel);
  return note ? get_field_text(note->frontmatter, "id").value_or("") : "";
}

void SyncDesks::expect_alike() const {
  const DeskNotes first = notes(0);
  for (int d = 0; d < count(); ++d) {
    SCOPED_TRACE(vaults[d].filename().string());
    EXPECT_EQ(notes(d), first) << history();
    // Equal vaults can still be wrong together: one id under both tasks and archive counts 2 and
    // fails here, even if every desktop agrees.
    std::map<std::string, int> ids;
    for (const auto& [path, fm] : notes(d)) {
      if (fm.is_object() && fm.contains("id")) ++ids[fm.value("id", "")];
    }
    for (const auto& [id, n] : ids) EXPECT_EQ(n, 1) << id << history();
  }
}

std::vector<std::string> SyncDesks::external(int d) const {
  std::vector<std::string> found;
  for (const std::string& line : journal_lines_of(vaults[d])) {
    const JsonValue r = parse_json(line).value_or(nullptr);
    // Keeps only hand edits recorded under this desktop's own device name; a line from another
    // device is passed over.
    if (r.value("via", "") != "external" || r.value("device", "") != vaults[d].filename())
      continue;
    found.push_back(fmt::format("{} {}", r.value("op", ""), r.value("path", "")));
  }
  return found;
}

std::string SyncDesks::history() const {
  std::string text;
  for (int d = 0; d < count(); ++d) {
    text += "\n== " + vaults[d].filename().string();
    for (const auto& [path, fm] : notes(d)) {
      text += fmt::format("\n  {} {}", path, canonical_json(fm));
    }
    // A desktop that has not synced yet has no entry, and at() would throw for it.
    text += "\n  -- sync said:\n" + (out.contains(d) ? out.at(d) : std::string());
  }
  return text;
}

}  // namespace brisol::testing
