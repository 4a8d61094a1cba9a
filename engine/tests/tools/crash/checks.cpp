/*
 * Compares the vault on disk with what its journal says happened and collects the differences in a
 * Tally. check_journal turns the day files into records, and the checks of notes, places and field
 * values take those records as their input. journal_places replays them in journal order to find
 * where each id should be, which check_settled and check_journal_reflected both rely on.
 * tear_last_journal_line damages the journal on purpose and must leave its trace in the same
 * Tally, because power_cut_tears and torn_ids are what later checks use to excuse that damage.
 */
#include "crash/checks.hpp"

#include <fstream>
#include <optional>

#include "crash/vault_notes.hpp"
#include "journal/journal_reader.hpp"
#include "text/canonical_json.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::crash {

void Tally::violation_once(const std::string& kind, const std::string& key) {
  // The set holds kind and key together, so the same key can still be reported once under another
  // kind.
  if (seen.insert(kind + " " + key).second) violation(kind, key);
}

void Tally::violation(const std::string& kind, const std::string& detail) {
  // Counted before the limit below, so violations after the first 40 still raise the total though
  // their details are dropped.
  ++violations[kind];
  if (first_details.size() < 40)
    first_details.push_back(kind + ": " + detail + " [" + context + "]");
}

int Tally::total() const {
  int n = 0;
  for (const auto& [_, count] : violations) n += count;
  return n;
}

std::map<std::string, std::string> snapshot_notes(const fs::path& vault) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(vault)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    // The generic form has forward slashes on Windows too, which the "state/" test and lookups by
    // path depend on.
    std::string rel = fs::relative(e.path(), vault).generic_string();
    if (rel.starts_with("state/")) continue;
    out[rel] = read_bytes(e.path());
  }
  return out;
}

// Journal records as JSON. Damaged lines may only come from the simulated power cuts (one each),
// and none may hold a whole record glued behind a fragment.
std::vector<JsonValue> check_journal(const fs::path& vault, Tally& tally) {
  std::vector<JsonValue> records;
  const fs::path folder = vault / "state" / "journal";
  int damaged = 0;
  for (const auto& path : journal::list_journal_day_files(folder)) {
    std::string bytes = read_bytes(path);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      std::size_t end = bytes.find('\n', pos);
      bool complete = end != std::string::npos;
      // A last line without a line feed is taken to the end of the file, so a torn tail is parsed
      // and counted like other lines.
      std::string line = bytes.substr(pos, complete ? end - pos : std::string::npos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos = complete ? end + 1 : bytes.size();
      if (line.empty()) continue;
      auto value = parse_json(line);
      // Valid JSON that is no object, such as a bare number left by a cut, counts as damaged too.
      if (value && value->is_object()) {
        records.push_back(std::move(*value));
        continue;
      }
      ++damaged;
      // A record glued to a torn fragment would be lost with it.
      if (line.find("{\"actor\": ", 1) != std::string::npos) {
        tally.violation_once("journal_record_glued_to_torn_line",
                             path.filename().string() + " at byte " + std::to_string(pos));
      }
    }
  }
  // Assigned, not added: each call reads the whole journal again, so a sum would count old damage
  // repeatedly.
  tally.damaged_journal_lines = damaged;
  // Kills never tear a line (one write per line); only the simulated power cuts may.
  if (damaged > tally.power_cut_tears) {
    tally.violation_once("journal_damaged_line", std::to_string(damaged) + " damaged lines");
  }
  journal::Journal journal = journal::journal_open(vault);
  (void)journal::load_journal_records(journal);
  // The journal's own reader goes over the same files as a second opinion. It may warn about the
  // damaged lines found above, but more warnings than that mean it rejects something this loop
  // accepted.
  if (static_cast<int>(journal.warnings.size()) > damaged) {
    tally.violation("journal_reader_warnings", journal.warnings.front());
  }
  return records;
}

namespace {

// A record can name a note by its path, by the path it was moved to, or by id. An empty id matches
// nothing, since otherwise records without an id would vouch for unrelated notes.
bool record_is_for(const JsonValue& r, const std::string& rel, const std::string& id) {
  auto path = json_str_field(r, "path");
  auto rid = json_str_field(r, "id");
  auto to = json_str_field(r, "new");
  return (path && *path == rel) || (to && *to == rel) || (!id.empty() && rid && *rid == id);
}

bool body_record_for(const std::vector<JsonValue>& records, const std::string& rel) {
  for (const auto& r : records) {
    auto op = json_str_field(r, "op");
    if (json_str_field(r, "path") == std::optional<std::string>(rel) && op &&
        (*op == "append_body" || *op == "set_body" || *op == "create")) {
      return true;
    }
  }
  return false;
}

}  // namespace

void check_notes(const fs::path& vault, const std::map<std::string, std::string>& before,
                 const std::vector<JsonValue>& records, Tally& tally) {
  auto after = snapshot_notes(vault);
  std::set<std::string> paths;
  // Paths from both snapshots are needed: a deleted note is only in the first and a new one only
  // in the second.
  for (const auto& [rel, _] : before) paths.insert(rel);
  for (const auto& [rel, _] : after) paths.insert(rel);
  for (const auto& rel : paths) {
    auto b = before.find(rel);
    auto a = after.find(rel);
    if (b != before.end() && a != after.end() && b->second == a->second) continue;
    std::optional<Note> old_note, new_note;
    if (b != before.end()) {
      if (auto n = vault::parse_note(vault::normalize_newlines(b->second)))
        old_note = std::move(*n);
    }
    if (a != after.end()) {
      auto text = vault::normalize_newlines(a->second);
      auto n = vault::parse_note(text);
      // A note counts as whole if it parses and opens with "---". If it existed before, its
      // frontmatter must also not be empty, and a changed body needs a record that writes bodies,
      // since a cut body would still parse.
      bool whole = n && text.starts_with("---") &&
                   (!old_note || !n->frontmatter.as_mapping().empty()) &&
                   (!old_note || n->body == old_note->body || body_record_for(records, rel));
      if (whole) {
        new_note = std::move(*n);
      } else if (b != before.end()) {
        ++tally.partial_notes;
        // The earlier bytes are written back unnormalised. new_note stays empty, so the fields are
        // not compared, but the path still needs a journal record below.
        std::ofstream(vault / rel, std::ios::binary | std::ios::trunc) << b->second;
      }
    }
    // The new version's id is preferred, then the old one's, so a deleted note can still be
    // matched by id. With neither, only the path can match.
    std::string id = get_text_or_empty(new_note   ? new_note->frontmatter
                                       : old_note ? old_note->frontmatter
                                                  : YamlValue(),
                                       "id");
    bool any = false, create = false;
    for (const auto& r : records) {
      if (!record_is_for(r, rel, id)) continue;
      any = true;
      if (json_str_field(r, "op") == std::optional<std::string>("create")) create = true;
    }
    if (!any) {
      tally.violation("note_change_without_record", rel);
      continue;
    }
    // Fields are compared only between two readable versions. A create record stands for the whole
    // frontmatter, so its fields need no records of their own.
    if (!new_note || !old_note || create) continue;
    for (const auto& [k, v] : new_note->frontmatter.as_mapping()) {
      if (!k.is_string()) continue;
      const YamlValue* was = get_field(old_note->frontmatter, k.as_string());
      JsonValue now = yaml_to_json_value(v);
      if (was && json_equal(yaml_to_json_value(*was), now)) continue;
      bool found = false;
      for (const auto& r : records) {
        if (!record_is_for(r, rel, id)) continue;
        // The field name alone is not enough: if due went from 2024-05-01 to 2024-05-03, a record
        // must give 2024-05-03 as its new value.
        if (json_str_field(r, "field") == std::optional<std::string>(k.as_string()) &&
            r.contains("new") && json_equal(r["new"], now)) {
          found = true;
        }
      }
      if (!found) tally.violation("field_change_without_record", rel + " " + k.as_string());
    }
  }
}

void check_state_files(const fs::path& vault, Tally& tally) {
  for (const char* rel : {"state/plan.json", "state/.journal-index.json",
                          "state/sync-waiting-records.json"}) {
    fs::path p = vault / rel;
    // An absent file is accepted; one that exists must parse as JSON from start to end.
    if (!fs::exists(p)) continue;
    if (!parse_json(read_bytes(p))) tally.violation("state_file_not_whole", rel);
  }
}

void check_lock_free(const fs::path& vault, Tally& tally) {
  // Taking the lock is the test itself: if a killed run left it held, this attempt fails and its
  // error becomes the detail.
  vault::VaultLock lock = vault::lock_vault(vault);
  if (!lock.is_locked()) tally.violation("vault_lock_held", lock.error());
}

// The result points into records, which must outlive it and not be resized. Times and devices
// compare as text and seq as a number, so 9 comes before 10. A missing ts sorts first, and records
// equal in all three keep the order they were read in.
std::vector<const JsonValue*> in_journal_order(const std::vector<JsonValue>& records) {
  std::vector<const JsonValue*> ordered;
  for (const JsonValue& r : records) ordered.push_back(&r);
  std::stable_sort(ordered.begin(), ordered.end(), [](const JsonValue* a, const JsonValue* b) {
    const auto ta = json_str_field(*a, "ts").value_or("");
    const auto tb = json_str_field(*b, "ts").value_or("");
    if (ta != tb) return ta < tb;
    const auto da = json_str_field(*a, "device").value_or("");
    const auto db = json_str_field(*b, "device").value_or("");
    if (da != db) return da < db;
    return a->value("seq", 0) < b->value("seq", 0);
  });
  return ordered;
}

namespace {

// Where the journal says each note is: by id, the path of its latest create, move or delete
// (an id the id repair changed follows the change).
std::map<std::string, std::pair<std::string, std::string>> journal_places(
    const std::vector<JsonValue>& records) {
  std::map<std::string, std::pair<std::string, std::string>> places;  // id -> (path, op)
  for (const JsonValue* r : in_journal_order(records)) {
    const auto op = json_str_field(*r, "op").value_or("");
    const auto id = json_str_field(*r, "id");
    if (!id || id->empty()) continue;
    if (op == "create") {
      places[*id] = {json_str_field(*r, "path").value_or(""), op};
    } else if (op == "move" || op == "delete") {
      // "new" is where the note went. Without it the last known place stands.
      if (auto to = json_str_field(*r, "new")) places[*id] = {*to, op};
    } else if (op == "set" && json_str_field(*r, "field") == std::optional<std::string>("id")) {
      auto renamed = places.find(*id);
      auto to = json_str_field(*r, "new");
      if (renamed != places.end() && to) {
        // The record carries the old id, so the place is handed to the new id and the old entry
        // dropped; otherwise the old id would be reported as not reflected.
        places[*to] = renamed->second;
        places.erase(*id);
      }
    }
  }
  return places;
}

// The engine's temporary names, matched here by their own broad forms rather than through the
// sweep's reading of them: a name the sweep does not know is still found.
bool is_temp_name(const std::string& name) {
  return name.find(".staged") != std::string::npos || name.starts_with(".unfinished-") ||
         name.find(".tmp") != std::string::npos || name.starts_with(".batch") ||
         name.ends_with(".respelling") || name.starts_with(".sync-case-");
}

}  // namespace

void check_settled(const fs::path& vault, const std::vector<JsonValue>& records, Tally& tally) {
  const auto notes = vault_notes(vault);
  std::map<std::string, std::vector<std::string>> holders;
  for (const auto& [rel, note] : notes) {
    // An empty parse result means the file is there but cannot be read as a note.
    if (!note.note) tally.violation("note_torn", rel);
    if (!note.id.empty()) holders[note.id].push_back(rel);
  }
  for (const auto& [id, rels] : holders) {
    if (rels.size() > 1) tally.violation("id_held_twice", id + " " + rels[0] + " " + rels[1]);
  }
  for (const auto& [id, place] : journal_places(records)) {
    // The torn line may have been the one that moved this note, so its journaled place cannot be
    // held against it.
    if (tally.torn_ids.contains(id)) continue;
    auto it = notes.find(place.first);
    // The place must hold this very id: another note at the same path does not count.
    if (it == notes.end() || it->second.id != id) {
      tally.violation("journaled_" + place.second + "_not_reflected", place.first + " " + id);
    }
  }
  // Anywhere in the vault: the journal's and the run records' folders and a moved note's
  // subfolder too. A link is not followed.
  std::error_code ec;
  // The error code forms are used so that a folder that cannot be read ends the walk instead of
  // throwing. Folder names are tested as well as file names.
  for (fs::recursive_directory_iterator it(vault, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_temp_name(name)) {
      tally.violation("temporary_file_left", fs::relative(it->path(), vault).generic_string());
    }
  }
}

void check_journal_reflected(const fs::path& vault, const std::vector<JsonValue>& records,
                             const std::set<std::string>& earlier, Tally& tally) {
  const auto notes = vault_notes(vault);
  const auto places = journal_places(records);
  std::vector<const JsonValue*> ordered = in_journal_order(records);
  // (id, field) -> the value the journal last gave it; the pairs the new records touch.
  std::map<std::pair<std::string, std::string>, JsonValue> last;
  std::set<std::pair<std::string, std::string>> touched;
  std::set<std::string> changes;
  for (const JsonValue* r : ordered) {
    const auto op = json_str_field(*r, "op").value_or("");
    const auto id = json_str_field(*r, "id").value_or("");
    if (id.empty()) continue;
    // Records are recognised by their canonical text, so earlier must hold lines in that same
    // form. A difference in spacing or key order would make an old record look new.
    const bool fresh = !earlier.contains(canonical_json(*r));
    if (op == "create" && r->contains("new") && (*r)["new"].is_object()) {
      for (const auto& [key, value] : (*r)["new"].items()) {
        // Old records fill last as well, since only the whole sequence gives the final value. If
        // new records set due to the 3rd and then to the 5th, only the 5th is demanded of the
        // note.
        last[{id, key}] = value;
        if (fresh) touched.insert({id, key});
      }
    } else if (op == "set") {
      const auto field = json_str_field(*r, "field");
      // A changed id is followed by journal_places and is not compared as a field.
      if (!field || *field == "id") continue;
      // A set without "new" is kept as null. A field absent from the note also reads as null
      // below, so the two agree.
      last[{id, *field}] = r->contains("new") ? (*r)["new"] : JsonValue();
      if (fresh) touched.insert({id, *field});
    }
    if (!fresh) continue;
    // The same change journaled twice: the change itself, without when and where it was made.
    JsonValue change = *r;
    for (const char* key : {"ts", "seq", "device", "run_id", "evidence"}) change.erase(key);
    // Only new records are compared with each other, so repeating a change from before the command
    // is not reported.
    if (!changes.insert(canonical_json(change)).second) {
      tally.violation("record_twice", canonical_json(change).substr(0, 200));
    }
  }
  // Gives the note only where a comparison makes sense: the id has a place, was not torn, and a
  // readable note with that id is there. In other cases the caller skips it.
  const auto note_of = [&](const std::string& id) -> const VaultNote* {
    auto place = places.find(id);
    if (place == places.end() || tally.torn_ids.contains(id)) return nullptr;
    auto it = notes.find(place->second.first);
    return it == notes.end() || it->second.id != id || !it->second.note ? nullptr : &it->second;
  };
  for (const auto& [id, field] : touched) {
    const VaultNote* note = note_of(id);
    if (note == nullptr) continue;  // check_settled tells a note not where the journal puts it
    const YamlValue* value = get_field(note->note->frontmatter, field);
    const JsonValue now = value ? yaml_to_json_value(*value) : JsonValue();
    // The entry is always there, because a pair goes into touched only right after its value is
    // put into last.
    const JsonValue& want = last[{id, field}];
    if (!json_equal(now, want)) {
      tally.violation("journaled_field_not_in_note", note->rel + " " + field + ": journal " +
                                                         canonical_json(want) + ", note " +
                                                         canonical_json(now));
    }
  }
  for (const JsonValue* r : ordered) {
    if (earlier.contains(canonical_json(*r))) continue;
    if (json_str_field(*r, "op") != std::optional<std::string>("append_body")) continue;
    const VaultNote* note = note_of(json_str_field(*r, "id").value_or(""));
    const auto line = json_str_field(*r, "new");
    if (note == nullptr || !line) continue;
    // An appended line is expected as a quote, with "> " before the text in "new". Newlines are
    // normalised so that a text of several lines can match a file with CR LF.
    if (vault::normalize_newlines(note->bytes).find("> " + *line) == std::string::npos) {
      tally.violation("journaled_line_not_in_note", note->rel + " " + *line);
    }
  }
}

void tear_last_journal_line(const fs::path& vault, std::mt19937_64& rng, Tally& tally) {
  auto files = journal::list_journal_day_files(vault / "state" / "journal");
  if (files.empty()) return;
  const fs::path& file = files.back();
  std::string bytes = read_bytes(file);
  // A file without a final line feed already ends in a torn line and is left alone, so one tear is
  // not counted twice.
  if (bytes.size() < 4 || bytes.back() != '\n') return;
  // Starts before the final line feed, so it finds the end of the line before; with none, the last
  // line starts at byte 0.
  std::size_t start = bytes.rfind('\n', bytes.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  std::size_t line_len = bytes.size() - 2 - start;  // without CR LF
  // A line of one byte has no shorter cut that leaves anything, and the modulus below would be
  // zero.
  if (line_len < 2) return;
  // The id must be read before the file is cut, since afterwards the line no longer parses.
  if (auto torn = parse_json(std::string_view(bytes).substr(start, line_len))) {
    if (auto id = json_str_field(*torn, "id")) tally.torn_ids.insert(*id);
  }
  // Leaves at least one byte of the line and never all of it. For a file holding only {"id":"a"}
  // with CR LF, line_len is 10 and the new size is 1 to 9 bytes.
  fs::resize_file(file, start + 1 + rng() % (line_len - 1));
  // Raises the number of damaged lines check_journal accepts by one.
  ++tally.power_cut_tears;
}

}  // namespace brisol::crash
