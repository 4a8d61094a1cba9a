// Where each note belongs, by the journal alone. A note's creates, moves and archives are a
// register written by every desktop: the latest of them (by time, then the writer's class, then
// device, then the record itself) names the note's path, as the latest set names a field's value.
// Names are shared by replaying every desktop's records in that order: a record takes its target
// when no other note holds that name at that point, else the first free "{stem}-{n}.md" (n = 2,
// 3, ...) beside it. A note keeps a numbered name until a record of its own moves it: other notes
// leaving the name never rename it. Every desktop holding the same records therefore puts every
// note at the same path, whatever order the records came in.
//
// Sync's own records (the pull's placings and the moves that follow the register) are this
// desktop's alone and decide nothing here; they say where this desktop last put a note (`local`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "journal/journal.hpp"

namespace brisol::journal {

// The record that decides a note's path: its target and its order key.
struct PlaceRecord {
  std::string target;  // vault-relative
  std::string ts;
  int writer_class = 0;  // higher writes win at equal ts (vault::write_class_rank)
  std::string device;
  std::int64_t seq = 0;
  std::string line;  // the record's line, the last tie-break
};
bool place_record_before(const PlaceRecord& a, const PlaceRecord& b);

// Whether `path` names a note of one of the note folders: the vault's one rule (vault/note_path).
bool is_note_folder_path(std::string_view path);

// The path a create, move or archive record puts its note at, or none for any other record.
std::optional<std::string> place_target_of(const JournalRecord& record);

class NotePlaces {
 public:
  // From records in journal order; `here` is this desktop's device name.
  static NotePlaces of(const JournalRecords& records, std::string_view here);

  // The path every desktop gives the note: its deciding record's target, or the name it took
  // beside that target when another note held it then. None when no record places the note.
  const std::string* place(std::string_view id) const;
  // The target of the note's deciding record, before any sharing of a name.
  const std::string* wanted(std::string_view id) const;
  // Where this desktop's own records (any writer, sync's included) last put the note: the target
  // of its latest create, move or archive written here. None when none was written here.
  const std::string* local(std::string_view id) const;

  // Every note with a place, id -> path.
  const std::unordered_map<std::string, std::string>& places() const { return places_; }
  // Every note this desktop's records put somewhere, id -> path.
  const std::unordered_map<std::string, std::string>& locals() const { return local_; }

 private:
  std::unordered_map<std::string, PlaceRecord> deciding_;
  std::unordered_map<std::string, std::string> places_;
  std::unordered_map<std::string, std::string> local_;
};

}  // namespace brisol::journal
