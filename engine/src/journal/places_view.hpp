// The places of notes as a view the journal feeds, state/.journal-places: per day file, the
// file's identity and change stamps, the lines of its records that place a note (its creates,
// moves and deletes with a note id, kept whole), and the SHA-256 of every record it holds. Where
// every note belongs (NotePlaces) is then the fold over those lines, and which records the
// journal holds a lookup, without reading the whole journal: a day file is read again only when
// its stamps moved, and this process's own appends keep the view current as they are made.
//
// A look that finds a few day files changed writes only their rows, to
// state/.journal-places-changes, laid over the view file it names by its stamps: the view of a
// long journal holds a hash per record, and is not written out again for a day's appends. The
// view is written whole once the changes grow large. The hashes of the view file's rows are kept
// apart, in state/.journal-places-hashes, and read only when a hash is asked for: finding where a
// note belongs or which day files name it reads the places and ids alone.
//
// Like the day table it is derived: safe to delete. A missing, damaged or foreign file is never
// believed, only rebuilt from the day files. A day file that cannot be read is carried as a gap,
// as the digest carries it: none of its records is in the view, and nothing that rests on "not
// journaled" may be decided from it while the gap stands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "journal/journal.hpp"
#include "journal/note_places.hpp"
#include "platform/file_read.hpp"

namespace brisol::journal {

// Whether the fold of places (NotePlaces::of) may look at the record: a create, move or delete
// that names a note by a text id. The view keeps the whole line of each such record.
bool is_place_record(const JournalRecord& record);

// The SHA-256 (lower-case hex) of a record's canonical JSON text: the hash by which sync tells a
// record it holds already, whatever the bytes of the line it was read from.
std::string journal_record_hash(const JournalRecord& record);

// A record hash as its 32 bytes.
using RecordHash = std::array<std::uint8_t, 32>;
struct RecordHashHasher {
  std::size_t operator()(const RecordHash& hash) const noexcept;
};

// What the view keeps of one day file.
struct PlacesDay {
  std::string name;  // the file name
  platform::FileStamps stamps;
  // The SHA-256 (hex) of the bytes these facts were taken from; empty when not known (after an
  // own append). A copied vault's day files carry new stamps: their bytes prove the row instead.
  std::string content;
  std::vector<std::string> warnings;     // as a read of the file gives them, in order
  std::vector<std::string> place_lines;  // the lines of its place records, in line order
  std::size_t records = 0;               // how many records it holds
  // Of every record, in line order; none while they are not loaded from the hashes file (a row
  // holds all `records` of them or none).
  std::vector<RecordHash> hashes;
  // The note ids its records name (their `id` texts), each once, in byte order: which day files
  // hold a note's records, without reading the others.
  std::vector<std::string> ids;
  friend bool operator==(const PlacesDay&, const PlacesDay&) = default;
};

struct PlacesViewFiles;

class PlacesView {
 public:
  // What kept the view from holding every record: a day file (or the folder) that could not be
  // read, named from the vault, in file order. None when it holds the whole journal.
  const std::vector<JournalGap>& gaps() const { return gaps_; }
  // The warnings a full read of the journal gives, in file order.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // The place records of every day file read, in record order (as a full read orders them).
  const JournalRecords& place_records() const;
  // The places those records give (NotePlaces::of over them); `here` is this desktop's device.
  const NotePlaces& places(std::string_view here) const;
  // Whether a record whose journal_record_hash is `hash` is held. A false answer while there is a
  // gap says nothing: the unread file may hold it.
  bool holds(std::string_view hash) const;
  // How many records the view holds.
  std::size_t record_count() const;
  // The rows, in file order.
  const std::vector<PlacesDay>& days() const { return days_; }
  // The names of the day files the last look at the journal read (parsed) again, in file order:
  // the cost of keeping the view, which follows what changed.
  const std::vector<std::string>& read_again() const { return read_again_; }
  // How many day files the lookups of notes' records through the view read, on this handle.
  std::size_t files_read_by_id() const { return files_read_by_id_; }

 private:
  friend struct PlacesViewAccess;
  void changed();

  std::vector<PlacesDay> days_;
  // What the view's files hold, as this process last read or wrote them.
  std::shared_ptr<PlacesViewFiles> files_;
  std::vector<JournalGap> gaps_;
  std::vector<std::string> warnings_;
  std::vector<std::string> read_again_;
  std::size_t files_read_by_id_ = 0;
  // Built when first asked for; dropped when a row changes (the hash set takes own appends).
  mutable std::shared_ptr<JournalRecords> records_;
  mutable std::shared_ptr<NotePlaces> places_;
  mutable std::string places_here_;
  mutable std::shared_ptr<std::unordered_set<RecordHash, RecordHashHasher>> hash_set_;
};

// The journal's view, kept on the handle: every day file's stamps are looked at, those whose
// stamps moved (or that the view does not know, or could not read before) are read again, and the
// view file is written anew when what it holds changed. Gaps join the handle's `unread`; the
// journal's warnings become those of a full read. A journal folder that cannot be listed stops
// the command, as for every full read.
const PlacesView& journal_places_view(Journal& journal);

// The view, or the first gap that keeps it from holding the whole journal (as load_whole_journal).
std::expected<const PlacesView*, JournalGap> whole_places_view(Journal& journal);

// The step of journal_records_for (journal_reader.hpp) that answers from the view this handle
// keeps: the records of the whole journal whose `id` text is `id` (and `field` text is `field`
// when given), read from the day files whose rows name the id, in record order; or the first gap
// that keeps the view from holding the whole journal. Nothing when the handle keeps no view, or
// its lookups have read as many day files as a quarter of the journal's already: the whole list,
// read once, then answers the many lookups still to come.
std::optional<std::expected<JournalRecords, JournalGap>> places_view_records_for(
    Journal& journal, std::string_view id, std::optional<std::string_view> field);

// Keeps the view equal to a fresh read after this process appended `lines` (CR LF ended lines;
// the last one's CR LF may be left off) to the day file `file`, which the append left with the
// stamps `after` (none when they could not be taken). When the file did not grow by exactly those
// bytes from what the view holds (another process wrote to it), its row is dropped and the file is
// read again when next asked for.
void add_to_places_view(Journal& journal, const std::filesystem::path& file, std::string_view lines,
                        const std::optional<platform::FileStamps>& after);

// The view file's text for these rows, in the order given, and the rows a text holds (without
// their hashes): none when it is damaged, cut short or of another format in any way.
std::string places_view_text(const std::vector<PlacesDay>& days);
std::optional<std::vector<PlacesDay>> parse_places_view(std::string_view bytes);

// vault_root / "state/.journal-places", the changes laid over it and the hashes of its rows.
std::filesystem::path places_view_path(const std::filesystem::path& vault_root);
std::filesystem::path places_view_changes_path(const std::filesystem::path& vault_root);
std::filesystem::path places_view_hashes_path(const std::filesystem::path& vault_root);

}  // namespace brisol::journal
