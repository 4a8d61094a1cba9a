// A /sync-pull reply -> the records and note texts reconcile takes, through every check its first
// phase makes before a record is journalled or a note written. Record hashes in the input are
// recomputed first (a fuzzer cannot forge SHA-256), so the checks behind the hash see every
// record. Whatever passes names a note path inside a note folder of the vault, a journal op and
// write channel the engine knows, a canonical timestamp and, when it has one, a note id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service_reply.hpp"
#include "sync/sync_exchange.hpp"
#include "sync/sync_notes.hpp"
#include "sync/sync_reconcile.hpp"
#include "sync/sync_rules.hpp"
#include "text/canonical_json.hpp"
#include "vault/ids.hpp"
#include "vault/vault.hpp"

using namespace brisol;

namespace {

std::string text_of(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Independent of the reader: a path of the vault's note folders that cannot climb out.
void check_note_path(const std::string& path) {
  fuzz::check(path.ends_with(".md") && !path.starts_with("/") &&
                  path.find('\\') == std::string::npos && path.find('\0') == std::string::npos,
              "a path that is not a relative note path", path);
  const auto slash = path.find('/');
  fuzz::check(slash != std::string::npos, "a path outside the note folders", path);
  bool folder_ok = false;
  for (std::string_view folder : vault::NOTE_FOLDERS)
    folder_ok = folder_ok || path.substr(0, slash) == folder;
  fuzz::check(folder_ok, "a path outside the note folders", path);
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    fuzz::check(!part.empty() && part != "." && part != "..", "a path that climbs", path);
    start = end + 1;
  }
}

bool canonical_ts_form(const std::string& ts) {
  if (ts.size() != 24) return false;
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (kShape[i] == 'd' ? (ts[i] < '0' || ts[i] > '9') : ts[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path vault = [] {
    const auto dir = fuzz::scratch_dir() / "pull-vault";
    std::filesystem::create_directories(dir / "tasks");
    return dir;
  }();
  const fuzz::CpuBound bound(size);
  auto reply = fuzz::read_fuzz_reply(data, size);
  if (!reply || !reply->is_object()) return 0;
  if (auto records = reply->find("records"); records != reply->end() && records->is_array()) {
    for (JsonValue& item : *records) {
      if (item.is_object() && item.contains("body") && item["body"].is_string()) {
        item["record_hash"] = sha256_hex(item["body"].get<std::string>());
      }
    }
  }
  std::vector<std::string> lines;
  const auto records = sync::read_pulled_records(*reply, lines);
  const auto notes = sync::read_pulled_notes(*reply, lines);
  for (const auto& pulled : records) {
    fuzz::check(pulled.record.is_object(), "a pulled record that is not an object");
    if (sync::pulled_record_refusal(pulled, vault)) continue;
    const JsonValue& record = pulled.record;
    fuzz::check(pulled.body_bytes <= sync::kMaxRecordBytes, "an oversized record passed");
    fuzz::check(journal::parse_journal_op(text_of(record, "op")).has_value(), "an unknown op passed");
    fuzz::check(canonical_ts_form(text_of(record, "ts")), "a record ts not canonical",
                text_of(record, "ts"));
    fuzz::check(!text_of(record, "actor").empty() && !text_of(record, "device").empty(),
                "a record without actor or device");
    fuzz::check(text_of(record, "actor") != sync::kSyncActor, "sync's own record passed");
    const std::string id = text_of(record, "id");
    fuzz::check(id.empty() || vault::is_note_id(id), "a record with a malformed id", id);
    check_note_path(text_of(record, "path"));
    if (text_of(record, "op") == "move") check_note_path(text_of(record, "new"));
  }
  for (const auto& note : notes) {
    if (!sync::is_syncable_path(vault, note.path)) continue;
    check_note_path(note.path);
    if (note.body) {
      fuzz::check(!note.body->empty(), "an empty pulled text");
      if (!sync::pulled_text_fault(*note.body)) {
        fuzz::check(
            note.body->size() <= sync::kMaxNoteBytes && note.body->find('\0') == std::string::npos,
            "an oversized text or one holding NUL passed");
      }
    }
  }
  bound.check("the pull reply reader");
  return 0;
}
