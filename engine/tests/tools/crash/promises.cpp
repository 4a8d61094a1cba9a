/*
 * Each check holds the journal's records, the vault's notes or the sync account's items against
 * one rule and reports a breach to the Tally, changing nothing in the vault. The record checks
 * take `earlier`, a set of canonical JSON texts: a record found there is not reported, but it can
 * still count as context for a new one. Two functions work as a pair: seen_uids_without_note has
 * to run before the command, and its result goes to check_seen_not_made_again afterwards.
 */
#include "crash/promises.hpp"

#include <map>
#include <sstream>
#include <utility>

#include "crash/vault_notes.hpp"
#include "crash/world.hpp"
#include "text/canonical_json.hpp"

namespace brisol::crash {
namespace {

std::string text_of(const JsonValue& r, const char* key) {
  return json_str_field(r, key).value_or("");
}

// The settlement carries out the student's own answer on a card: not a judgment of its own.
bool is_agent(const std::string& actor) {
  // Because "agent:approvals" is left out here, is_human accepts it: a field it sets is protected
  // from later agents just like one the student set by hand.
  return actor.starts_with("agent:") && actor != "agent:approvals";
}
bool is_human(const std::string& actor) {
  return !actor.empty() && !is_agent(actor) && !actor.starts_with("system:");
}

std::string describe(const JsonValue& r) {
  const auto value = [&](const char* key) {
    // An absent key prints as "-", while a JSON null prints as null; the cut at 60 bytes keeps a
    // long body from flooding the report.
    return r.contains(key) ? canonical_json(r[key]).substr(0, 60) : std::string("-");
  };
  return text_of(r, "actor") + " via " + text_of(r, "via") + " " + text_of(r, "op") + " " +
         text_of(r, "path") + " " + text_of(r, "field") + ": " + value("old") + " -> " +
         value("new");
}

// The seen ledger's uids, each with the number of its lines.
std::map<std::string, int> ledger_uids(const fs::path& vault) {
  std::map<std::string, int> out;
  std::istringstream in(read_bytes(vault / "state" / "ingest-seen.md"));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("- ")) continue;
    std::string uid = line.substr(2, line.find(" \xC2\xB7 ") - 2);
    while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\r')) uid.pop_back();
    if (!uid.empty()) ++out[uid];
  }
  return out;
}

// Whether a note's source uid is the item `uid`'s (a mail claim's note carries the message's uid
// and the claim's place after it).
bool made_from(const std::string& source_uid, const std::string& uid) {
  // The colon keeps a uid from matching a longer one that merely begins with it: "m1" matches
  // "m1:2" but not "m12".
  return source_uid == uid || source_uid.starts_with(uid + ":");
}

}  // namespace

void check_student_fields_kept(const std::vector<JsonValue>& records,
                               const std::set<std::string>& earlier, Tally& tally) {
  std::set<std::pair<std::string, std::string>> set_by_human;
  for (const JsonValue* r : in_journal_order(records)) {
    if (text_of(*r, "op") != "set") continue;
    const std::pair key{text_of(*r, "id"), text_of(*r, "field")};
    const std::string actor = text_of(*r, "actor");
    // Human sets are remembered even from `earlier` records, since a new agent record may write
    // over a field the student set long before this command.
    if (is_human(actor)) set_by_human.insert(key);
    if (is_agent(actor) && set_by_human.contains(key) && !earlier.contains(canonical_json(*r))) {
      tally.violation("agent_value_over_student_field", describe(*r));
    }
  }
}

void check_records_by_writer(const std::vector<JsonValue>& records,
                             const std::set<std::string>& earlier, const std::string& writer,
                             Tally& tally) {
  for (const JsonValue& r : records) {
    if (earlier.contains(canonical_json(r))) continue;
    if (text_of(r, "actor") != writer || text_of(r, "via") == "external") {
      tally.violation("record_by_other_actor", describe(r) + " (the writer: " + writer + ")");
    }
  }
}

void check_changes_once(const std::vector<JsonValue>& records, const std::set<std::string>& earlier,
                        Tally& tally) {
  // A set is the same change whatever value it wrote (a close stamped twice has two times);
  // any other op is the same change only with the same new value (two lines appended differ).
  const auto key = [](const JsonValue& r) {
    const std::string op = text_of(r, "op");
    std::string k = text_of(r, "device") + "|" + text_of(r, "actor") + "|" + op + "|" +
                    text_of(r, "id") + "|" + text_of(r, "field") + "|" +
                    (r.contains("old") ? canonical_json(r["old"]) : "");
    // Two sets of one field from old value "a", to "b" and to "c", share a key; two appends with
    // different new values do not.
    if (op != "set" && r.contains("new")) k += "|" + canonical_json(r["new"]);
    return k;
  };
  std::map<std::string, int> times;
  for (const JsonValue& r : records) {
    // Counting covers the earlier records too, so a new record that repeats an old one reaches 2
    // and is caught.
    if (!text_of(r, "id").empty()) ++times[key(r)];
  }
  std::set<std::string> told;
  for (const JsonValue& r : records) {
    if (text_of(r, "device") != kDevice || text_of(r, "id").empty()) continue;
    if (earlier.contains(canonical_json(r))) continue;
    const std::string k = key(r);
    // `told` limits the report to one per change: three copies of a record give one violation, not
    // three.
    if (times[k] > 1 && told.insert(k).second) {
      tally.violation("change_journaled_twice", describe(r));
    }
  }
}

std::set<std::string> seen_uids_without_note(const fs::path& vault) {
  std::set<std::string> out;
  const auto notes = vault_notes(vault);
  for (const auto& [uid, lines] : ledger_uids(vault)) {
    bool there = false;
    for (const auto& [rel, note] : notes) there = there || made_from(note.text("source_uid"), uid);
    if (!there) out.insert(uid);
  }
  return out;
}

void check_seen_not_made_again(const fs::path& vault, const std::set<std::string>& gone,
                               Tally& tally) {
  for (const auto& [rel, note] : vault_notes(vault)) {
    const std::string source = note.text("source_uid");
    for (const std::string& uid : gone) {
      if (made_from(source, uid)) tally.violation("seen_item_made_again", rel + " " + source);
    }
  }
  for (const auto& [uid, lines] : ledger_uids(vault)) {
    if (lines > 1)
      tally.violation("seen_uid_recorded_twice", uid + " on " + std::to_string(lines) + " lines");
  }
}

void check_no_deletion_of_present_notes(const fs::path& vault,
                                        const std::vector<testing::FakeSyncAccount::Note>& items,
                                        std::size_t from, const std::string& device, Tally& tally) {
  // Items before `from` are skipped, and a `from` at or past the end checks nothing.
  for (std::size_t i = from; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item.body || item.device != device) continue;
    // symlink_status does not follow links, so a link whose target is gone still counts as a
    // present note.
    if (fs::exists(fs::symlink_status(vault / item.path))) {
      tally.violation("deletion_pushed_for_present_note", item.path);
    }
  }
}

}  // namespace brisol::crash
