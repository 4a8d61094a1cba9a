// The crash test's invariants. After every kill: the journal's day files read (a torn line only
// where a power cut was simulated), every change found in a note has its journal record, state
// files are whole, the vault lock is free. After the complete run that follows: every journaled
// create, move and delete is reflected in the vault, no note is torn, no id is held twice, no
// temporary file is left.
#pragma once

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "text/json_value.hpp"

namespace brisol::crash {

namespace fs = std::filesystem;

struct Tally {
  int runs = 0;
  int kills = 0;
  int finished_before_kill = 0;
  int syncs_skipped = 0;
  int damaged_journal_lines = 0;  // at the last check
  int power_cut_tears = 0;        // last journal lines torn on purpose, as a power cut would
  int partial_notes = 0;
  std::map<std::string, int> kills_by_command;
  std::map<std::string, int> violations;
  std::vector<std::string> first_details;
  std::set<std::string> seen;  // lasting damage is counted once
  // Notes whose last journal line a simulated power cut tore: the journal no longer says where
  // they are.
  std::set<std::string> torn_ids;
  std::string context;  // the run being checked, for the examples printed

  void violation_once(const std::string& kind, const std::string& key);
  void violation(const std::string& kind, const std::string& detail);
  int total() const;
};

// Every note of the vault (markdown outside state/) by vault-relative path.
std::map<std::string, std::string> snapshot_notes(const fs::path& vault);

std::vector<JsonValue> check_journal(const fs::path& vault, Tally& tally);
// Every note that changed since `before` has a journal record; partial notes are counted and put
// back so that later rounds start from a readable vault.
void check_notes(const fs::path& vault, const std::map<std::string, std::string>& before,
                 const std::vector<JsonValue>& records, Tally& tally);
void check_state_files(const fs::path& vault, Tally& tally);
void check_lock_free(const fs::path& vault, Tally& tally);

// After a complete run: the journal's creates, moves and deletes are reflected, no note is torn,
// no id is held twice, and no temporary file of any writer is left anywhere in the vault (the
// run sweeps those of ended processes).
void check_settled(const fs::path& vault, const std::vector<JsonValue>& records, Tally& tally);

// After a complete run, for the records not in `earlier` (the journal's lines before the command
// under test): every field value the journal last gave a note is the note's, every line it
// appended is in the note's body, and no change is journaled twice.
void check_journal_reflected(const fs::path& vault, const std::vector<JsonValue>& records,
                             const std::set<std::string>& earlier, Tally& tally);

// The records by ts, device and seq, as the journal orders them.
std::vector<const JsonValue*> in_journal_order(const std::vector<JsonValue>& records);

// What a power cut during an append can leave: the newest day file cut inside its last line.
void tear_last_journal_line(const fs::path& vault, std::mt19937_64& rng, Tally& tally);

}  // namespace brisol::crash
