/*
 * Works out what became of a note whose creation is in the journal, and can make the note after
 * all when its file never landed. The search walks the create records that match a caller's test
 * and judges each by the notes now in the vault and by the records that follow it. Finishing takes
 * such a record with a freshly rendered text, and writes the file only if the text agrees with the
 * journaled frontmatter and the path is still free. It adds no journal record, since the create is
 * already there.
 */
#include "notes/journaled_creates.hpp"

#include <span>
#include <string>
#include <system_error>

#include "journal/journal_reader.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_ops.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_system.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/new_note_target.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_parse.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::notes {

namespace fs = std::filesystem;
using Text = journal::JournalRecord::Text;

namespace {

// Whether `rel` names a note directly in `folder` ("{folder}/{name}.md").
bool directly_in(std::string_view rel, std::string_view folder) {
  // The length test guards the index below and demands at least one character after the slash. The
  // slash itself keeps "tasks2/a.md" out of the folder "tasks".
  if (rel.size() <= folder.size() + 1 || !rel.starts_with(folder) || rel[folder.size()] != '/') {
    return false;
  }
  const std::string_view name = rel.substr(folder.size() + 1);
  // A backslash is refused as well because Windows treats it as a separator. The size test rules
  // out a file called just ".md".
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.size() > 3 && name.ends_with(".md");
}

}  // namespace

std::optional<fs::path> find_note_by_id(const fs::path& vault, std::string_view id) {
  const auto holders = vault::id_holders_shared(vault);
  const auto found = holders->find(std::string(id));
  if (found == holders->end()) return std::nullopt;
  // An id can have several holders; the first one listed stands for the note.
  return found->second.front();
}

CreateFate journaled_create_fate(const fs::path& vault, const journal::JournalRecords& records,
                                 std::size_t at, const RecordTest& confirms) {
  const std::optional<std::string_view> id = records[at].text(Text::Id);
  // The vault is asked first, so a note that exists now is Present whatever later records say. A
  // record without an id can never be Present and depends on the confirming test alone.
  if (id && !id->empty() && find_note_by_id(vault, *id)) return CreateFate::Present;
  for (std::size_t i = at + 1; i < records.size(); ++i) {
    const journal::JournalRecord& later = records[i];
    // Another create of the same id shows nothing about this one's file.
    if (id && !id->empty() && later.text_is(Text::Id, *id) &&
        !later.op_is(journal::JournalOp::Create)) {
      // A later record of another kind under this id means the note once existed, and the lookup
      // above did not find it now.
      return CreateFate::DeletedLater;
    }
    if (confirms && confirms(later)) return CreateFate::DeletedLater;
  }
  return CreateFate::NeverLanded;
}

std::optional<FoundCreate> find_journaled_create(const fs::path& vault,
                                                 const journal::JournalRecords& records,
                                                 std::size_t from, const RecordTest& match,
                                                 const RecordTest& confirms) {
  std::optional<FoundCreate> never_landed;
  for (std::size_t i = from; i < records.size(); ++i) {
    if (!records[i].op_is(journal::JournalOp::Create) || !match(records[i])) continue;
    const CreateFate fate = journaled_create_fate(vault, records, i, confirms);
    // A create that landed wins over earlier ones that did not. If matches at 3 and 7 are
    // NeverLanded and Present, 7 is returned; if neither landed, the answer is 3, the first.
    if (fate != CreateFate::NeverLanded) return FoundCreate{i, fate};
    if (!never_landed) never_landed = FoundCreate{i, fate};
  }
  return never_landed;
}

std::expected<bool, vault::WriteError> finish_journaled_create(const fs::path& vault,
                                                               const journal::JournalRecord& create,
                                                               std::string_view folder,
                                                               std::string_view text) {
  const std::optional<std::string_view> id = create.text(Text::Id);
  const std::optional<std::string_view> rel = create.text(Text::Path);
  if (!create.op_is(journal::JournalOp::Create) || !id || !vault::is_note_id(*id) || !rel ||
      !directly_in(*rel, folder) || find_note_by_id(vault, *id)) {
    // False means that nothing was written because the record, text or path does not qualify;
    // errors are kept for trouble with the file system, the lock or the reader's limits. An id
    // already held by a note ends here, so a second note with it is not made.
    return false;
  }
  // Journal records arrive from other desktops too: the path is used only when it stays inside
  // the vault, names a note and is free.
  const std::optional<fs::path> path = journal::journal_note_path(vault, *rel);
  if (!path) return false;
  const auto target = vault::check_new_note_target(vault, *path, *rel);
  // A name that differs from an existing one only in letter case counts as taken, just like an
  // existing file.
  if (!target || target->presence.is_there() || vault::CaseTwins().twin_of(vault, target->path)) {
    return false;
  }
  if (target->presence.cannot_tell()) {
    return std::unexpected(vault::WriteError::io_failure(*rel, target->presence.error().message()));
  }

  const FieldPair stamp{"id", std::string(*id)};
  // Newlines are normalised first because the line editor splits at "\n" and works on LF texts.
  // The id has to be stamped before the comparison below, which covers the whole frontmatter.
  auto stamped = set_frontmatter_lines(vault::normalize_newlines(text),
                                       std::span<const FieldPair>(&stamp, 1), *rel);
  if (!stamped) return false;
  const auto note = vault::parse_note_uncached(*stamped);
  // The rendered text must give exactly the frontmatter the journal recorded; otherwise the file
  // would contradict its own create record.
  if (!note || !json_equal(yaml_to_json_value(note->frontmatter), create.member("new"))) {
    return false;
  }

  // The reader's limits hold for this path as for every writer's: a note it would refuse is
  // never made.
  const std::string note_text = crlf_text(*stamped);
  // Checked on the CRLF form, since those are the bytes that reach the disk and they outnumber the
  // LF ones.
  if (auto fits = check_readable_result(*rel, note_text); !fits)
    return std::unexpected(fits.error());

  if (const std::error_code ec = platform::make_folders(target->path.parent_path()))
    return std::unexpected(vault::WriteError::io_failure(*rel, ec.message()));
  auto lock = vault::lock_note_writer(vault);
  if (!lock) return std::unexpected(lock.error());
  // The path is looked at again under the lock, because another writer may have taken it since the
  // first check.
  if (const platform::Presence now = vault::path_presence(target->path); !now.is_absent()) {
    if (now.is_there()) return false;
    return std::unexpected(vault::WriteError::io_failure(*rel, now.error().message()));
  }
  const fs::path made[] = {target->path};
  vault::forget_new_note_entries(made);
  if (auto written = platform::create_file_atomic(target->path, note_text); !written) {
    // A program that does not take the writer lock can still create the file after the last check;
    // that counts as a taken path, not as a failure.
    if (written.error() == std::errc::file_exists) return false;
    return std::unexpected(vault::WriteError::io_failure(*rel, written.error().message()));
  }
  return true;
}

}  // namespace brisol::notes
