// The note table, state/.note-table: what the rank passes need of every note (whether it reads,
// its id, a digest of its frontmatter as the external-edit pass compares it), kept with the
// file's identity and change stamps, so that a note whose stamps have not moved since is not
// read again, and with a digest of its bytes, so that a note read again (a copied vault, whose
// stamps are all new) that holds the same bytes is not parsed again. Like the journal index it
// is derived: safe to delete, and a missing or damaged table only means every note is read once
// more and the table written anew.
// A run that finds a few notes changed writes only their rows, to state/.note-table-changes,
// laid over the table file it names by its stamps: a vault of tens of thousands of notes is not
// written out again for a few edits. The table is written whole once the changes grow large.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_read.hpp"
#include "text/yaml_value.hpp"
#include "vault/row_trust.hpp"

namespace brisol::vault {

// The digest of a note's bytes (note_content_digest).
using NoteContentDigest = std::array<std::uint8_t, 16>;

// What the passes read of a note.
struct NoteFacts {
  bool readable = false;  // begins with "---" and its frontmatter parses
  std::string id;         // its `id` when that is a note id; empty otherwise
  std::string form;       // note_form_digest of its frontmatter, for a note that reads
  // The date its `proposed_at` reads as (value_as_date), as "YYYY-MM-DD"; empty when none. The
  // card phase counts the cards proposed on a day without reading the whole archive.
  std::string proposed_on;
  // Its `source_uid` as text (empty when absent or without a text form): the importers index the
  // uids of every task and archived note.
  std::string source_uid;
  // For a commitment-check card still in play (its status neither superseded nor expired), the
  // `source_uid` of its `change` when that is text and not blank: the calendar phase collects
  // them from the cards and the archive without reading either.
  std::string change_uid;
  // Whether its `type` is "approval" (a card), and then its `kind` as text (empty when it has
  // none): passes that want the cards of one kind read only those.
  bool card = false;
  std::string card_kind;
  // Whether its `type` and `status`, trimmed of white space, are "approval" and "executed": the
  // read model takes the executed cards of the archive without reading the rest of it.
  bool executed_card = false;
  // note_content_digest of the bytes the facts were taken from; none when they were not read.
  // Every fact above follows from those bytes alone.
  std::optional<NoteContentDigest> content;
  friend bool operator==(const NoteFacts&, const NoteFacts&) = default;
};

// The digest of a note's bytes that the table keeps beside its facts: the first 128 bits of
// their SHA-256, kept in a row's memory as bytes (a vault has tens of thousands of rows).
NoteContentDigest note_content_digest(std::string_view bytes);

// A digest of the frontmatter as the external-edit pass compares it with the journal index:
// every field with a text key but `judgment`, as the canonical JSON text of its JSON form, null
// values left out. known_form_digest (journal/journal_index.hpp) gives the same digest for index
// fields holding the same texts, so equal digests mean the pass would find no difference.
std::string note_form_digest(const YamlValue& frontmatter);
// Adds one field to the text both digests are taken of: its name and its value's canonical JSON
// text, both length-prefixed so that no two field lists give the same text; `judgment` and null
// values add nothing.
void add_form_field(std::string& form, std::string_view name, std::string_view value);

// Where a listed note is: a path held elsewhere, or the path of its folder and its name (UTF-8),
// both held by the listing, joined only when asked (`*path`). A vault holds tens of thousands of
// notes, and a path object of each, kept split into its components, takes several times its
// text: a run's listing would hold the vault's paths in some megabytes that it seldom needs.
class ListedNotePath {
 public:
  ListedNotePath() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a held path stands where one is asked for
  ListedNotePath(const std::filesystem::path* whole) : whole_(whole) {}
  ListedNotePath(const std::filesystem::path* folder, std::string_view name)
      : folder_(folder), name_(name) {}
  // The note's path (empty for none).
  std::filesystem::path operator*() const;
  // The held path, or nullptr for a folder and a name.
  const std::filesystem::path* whole() const { return whole_; }
  // The held folder (nullptr for a held path) and the name in it.
  const std::filesystem::path* folder() const { return folder_; }
  std::string_view name() const { return name_; }

 private:
  const std::filesystem::path* whole_ = nullptr;
  const std::filesystem::path* folder_ = nullptr;
  std::string_view name_;
};

// One entry of the vault-wide listing (list_vault_notes_shared's order) with its facts.
struct NoteFactsRow {
  // Into the listing the row was made from, which the row's list keeps alive: a vault holds tens
  // of thousands of notes, and copying each path is a good part of listing them.
  ListedNotePath path;
  std::string rel;  // vault-relative, "/" separated
  NoteFacts facts;
  std::optional<platform::FileStamps> stamps;  // as looked at before the facts were taken
};

// A table as read from its file. Its rows are views into the text it holds: a run looks up
// every note's row once, and most rows are never needed whole.
class NoteTable {
 public:
  // The table held in `bytes`, written at `written_ns` (the file's modification time); an
  // empty table when the text is damaged in any way.
  static NoteTable parse(std::string bytes, std::int64_t written_ns);
  // Lays the rows of a changes file (`changes`, written at `written_ns`) over the table's own,
  // when the file was written for the table file with stamps `table_stamps` and is whole.
  // Returns whether it did; the table is left as it was otherwise.
  bool lay_over(std::string changes, const platform::FileStamps& table_stamps,
                std::int64_t written_ns);
  // The facts kept for `rel` when its row is trusted (vault/row_trust.hpp) for a file with
  // `stamps`, against the write time of the file that keeps it (the table or its changes); a row
  // kept out by its closeness to that write is noted in `trust` when given.
  std::optional<NoteFacts> trusted(std::string_view rel, const platform::FileStamps& stamps,
                                   RowTrust* trust = nullptr) const;
  // As trusted, with the place to try first kept by the caller (start it at 0): several threads
  // may ask at once, each with its own place and trust.
  std::optional<NoteFacts> trusted(std::string_view rel, const platform::FileStamps& stamps,
                                   RowTrust* trust, std::size_t& next) const;
  // The facts kept for `rel` when they were taken from the bytes the note holds now: `size`
  // bytes whose note_content_digest is `content`. Their stamps do not matter: the bytes prove
  // the facts. Safe on several threads at once.
  std::optional<NoteFacts> same_content(std::string_view rel, std::uint64_t size,
                                        const NoteContentDigest& content) const;
  // Whether the note at `rel` loaded and its id, as its row says whatever its stamps: nothing
  // when the table keeps no row for it. A hint of where to look, never a fact to act on.
  std::optional<std::pair<bool, std::string_view>> kept_load_and_id(std::string_view rel) const;
  bool empty() const { return rows_.empty() && changed_.empty(); }
  // Whether the table, changes laid over, holds what note_table_text(rows) would: the same
  // paths with the same stamps and facts (the listing's order follows from its paths).
  bool holds_exactly(const std::vector<NoteFactsRow>& rows) const;
  // The text it was parsed from (empty for a damaged one), without any changes laid over.
  std::string_view text() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
  // The changes file's text that, laid over the rows of this table's own text (not over the
  // changes laid on it) in the file with stamps `table_stamps`, gives exactly the rows
  // note_table_text(rows) keeps; nothing when more rows would change than are worth writing
  // alone (256, or one in sixteen of the table's rows when that is more).
  std::optional<std::string> changes_text(const std::vector<NoteFactsRow>& rows,
                                          const platform::FileStamps& table_stamps) const;

 private:
  struct Row {
    platform::FileStamps stamps;
    bool readable = false;
    bool card = false;
    bool executed_card = false;
    std::string_view id, form, proposed_on, source_uid, change_uid, card_kind;
    std::optional<NoteContentDigest> content;
    NoteFacts facts() const;
    bool same_facts(const NoteFacts& facts) const;
  };
  static bool parse_row(std::string_view line, std::string_view& path, Row& row);
  // The place in rows_ of the table's own row of `rel`, or kNone. A run looks its notes up in
  // the listing's order, which is the order the rows were written in: the row after the last one
  // found is tried first.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t find_own(std::string_view rel) const { return find_own(rel, next_); }
  std::size_t find_own(std::string_view rel, std::size_t& next) const;
  // The row of `rel` with the changes laid over, or nullptr; `written_ns` gets the write time of
  // the file that keeps it.
  const Row* find(std::string_view rel, std::int64_t& written_ns) const {
    return find(rel, written_ns, next_);
  }
  const Row* find(std::string_view rel, std::int64_t& written_ns, std::size_t& next) const;

  std::shared_ptr<const std::string> bytes_;            // the rows' texts point into it
  std::vector<std::pair<std::string_view, Row>> rows_;  // in the file's order
  bool in_order_ = true;  // each path after the one before in byte order: found by halving
  std::unordered_map<std::string_view, std::size_t> by_path_;  // else found here
  mutable std::size_t next_ = 0;
  std::int64_t written_ns_ = 0;
  // The changes laid over: each path's row, or nothing for a path that is gone.
  std::shared_ptr<const std::string> changes_bytes_;
  std::unordered_map<std::string_view, std::optional<Row>> changed_;
  std::int64_t changes_written_ns_ = 0;
  std::size_t count_ = 0;  // of rows, changes laid over
};

// What the note table files say of each note's load and id, read without proving the table or
// parsing its other cells: a hint of where to look, never a fact to act on. A look at one note's
// id asks it of every listed note, and proving and parsing the whole table would cost what the
// vault holds; the files are read a stretch at a time, so nothing of the table is kept either.
// Hands `take` each row's path and whether that note loaded and its id, in the files' order: the
// table's rows, then the rows of its changes (nothing for a path they mark gone) when they name
// the table file as it is now. A later row of a path stands for the earlier ones; the texts live
// only during the call. False when the table cannot be read as a table: what was handed before
// that was found out is to be dropped.
using NoteIdHint = std::pair<bool, std::string_view>;
bool scan_note_id_hints(
    const std::filesystem::path& root,
    const std::function<void(std::string_view, std::optional<NoteIdHint>)>& take);

// The facts of the note at `path` as it reads now, taken from the note itself (no table).
NoteFacts read_note_facts(const std::filesystem::path& path);

// The file's text for these rows (rows without stamps, or whose path or id cannot be kept on
// one line, are left out).
std::string note_table_text(const std::vector<NoteFactsRow>& rows);

std::filesystem::path note_table_path(const std::filesystem::path& root);
std::filesystem::path note_table_changes_path(const std::filesystem::path& root);

// The table as the vault's files hold it, its changes laid over: an empty table when the table
// file is missing or damaged, the table file's rows alone when its changes are.
NoteTable read_note_table_files(const std::filesystem::path& root);

// Takes the facts of notes for the vault's listing: from the table when a note's stamps allow,
// else from the note itself (read through the run's cache), whose parse is spared when the table
// kept facts of the same bytes.
class NoteFactsReader {
 public:
  explicit NoteFactsReader(const std::filesystem::path& root);
  // `path` must outlive the row.
  NoteFactsRow row(std::string rel, const std::filesystem::path& path);
  // A note to take the facts of: its vault-relative path and its path (whose texts must outlive
  // the rows).
  struct NoteRef {
    std::string_view rel;
    ListedNotePath path;
  };
  // The rows of many notes, each as row() gives it; the notes whose facts are not kept are read
  // and parsed on the machine's cores.
  std::vector<NoteFactsRow> rows(std::span<const NoteRef> notes);
  // NoteTable::kept_load_and_id of the table as the run read it.
  std::optional<std::pair<bool, std::string_view>> kept_load_and_id(std::string_view rel) const;
  // Hands the run the rows the last rows() gave for the whole listing, as the caller now keeps
  // them: the facts they took from notes serve the rest of the run from there, uncopied, until
  // the next listing. Only their paths' texts, stamps and facts are read there: their `path` may
  // point into a listing let go since.
  void keep_fresh(std::shared_ptr<const std::vector<NoteFactsRow>> rows);

 private:
  // Gives the row the stamps `looked` and, when the run or the table holds facts for them, its
  // facts (true; `from_run` set when the run's own held them); false when the note must be read.
  bool take_kept(NoteFactsRow& row, std::optional<platform::FileStamps> looked,
                 bool* from_run = nullptr);
  // take_kept safe on several threads at once when `next` is given: the table's place to try
  // first is `*next` (else the table's own), and a row too close to the table's write is noted in
  // `trust` (the caller's to join).
  bool take_kept_apart(NoteFactsRow& row, std::optional<platform::FileStamps> looked,
                       bool& from_run, std::size_t* next, RowTrust& trust) const;
  static constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);
  // The held folder a note is looked at through (opened on first use), or kNoFolder for a note
  // looked at by its whole path.
  std::size_t folder_of(std::string_view rel, const ListedNotePath& path);
  // The note's stamps, through folder_of's folder; safe on several threads at once.
  std::optional<platform::FileStamps> stamps_in(std::size_t folder, std::string_view rel,
                                                const ListedNotePath& path) const;

  std::shared_ptr<void> run_;
  // The note folders held open while their notes are looked at, by folder name.
  std::vector<std::pair<std::string, platform::FolderHandle>> folders_;
  // The rows of the last rows() whose facts came from their notes or from the run.
  std::vector<std::size_t> fresh_at_;
};

// The cards (notes whose facts say `type: approval`) of one note folder, in byte order of their
// file names (the folder listing's order); of one kind only when `kind` is given. Within a read
// scope the facts come from the note table, so only the cards are read afterwards.
std::vector<std::filesystem::path> list_card_paths(const std::filesystem::path& root,
                                                   std::string_view folder,
                                                   std::optional<std::string_view> kind);

// Every entry of the eight note folders with its facts, in list_vault_notes_shared's order. Within
// a read scope (vault/note_cache.hpp) shared with the run until a write changes a note.
std::shared_ptr<const std::vector<NoteFactsRow>> list_vault_note_facts(
    const std::filesystem::path& root);

// Of the rows list_vault_note_facts would give, in its order, those a look at one note's id needs:
// the note at `rel` and, when it reads with an id, every note the note table does not know, keeps
// as carrying that id, or keeps as one that does not load. Only those notes are looked at and
// read, so that a write that asks whether its note shares its id costs what its note costs, not
// what the vault holds. A note changed since the table was written to carry the id by a hand
// paste is missed until the planning run walks every note.
std::shared_ptr<const std::vector<NoteFactsRow>> list_note_facts_for_id_of(
    const std::filesystem::path& root, std::string_view rel);

// The list list_vault_note_facts would give when the run's read scope still holds it (no write
// since it was made), else nullptr: nothing is listed or read here.
std::shared_ptr<const std::vector<NoteFactsRow>> cached_vault_note_facts(
    const std::filesystem::path& root);

// The stamps of the table file as this run read it, when it was usable and holds exactly
// `rows` (nothing otherwise).
std::optional<platform::FileStamps> note_table_holding(const std::filesystem::path& root,
                                                       const std::vector<NoteFactsRow>& rows);

// Writes the table for these rows (the listing as the run leaves it) when it differs from the
// table read, or when rows that were too close to its write are now old enough by the clock to
// be trusted in a table written now (else a vault copied just before a run would be read whole
// on every run). Failures are ignored: the table only saves reading.
void save_note_table(const std::filesystem::path& root, const std::vector<NoteFactsRow>& rows);

}  // namespace brisol::vault
