// The snapshot of the notes a forwarded-mail claim can be about (open tasks, archived items and
// approval cards), holding per note just what claim matching compares: identity, title, course,
// due, status, provenance, the as-of instants of mail-set fields and the student's own edits.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_records.hpp"
#include "text/json_value.hpp"

namespace brisol::mail {

// Note id to the frontmatter fields the student has written on that note (from the journal).
using HumanFieldsMap = std::map<std::string, std::set<std::string>, std::less<>>;

struct MailNoteIndexEntry {
  std::string id;      // frontmatter `id`, else the id derived from the path
  std::string path;    // vault-relative, "/" separators
  std::string folder;  // "tasks", "archive" or "approvals"
  std::string title;   // empty when there is none
  std::optional<std::string> kind;
  std::optional<std::string> course;
  std::optional<std::string> status;
  std::optional<std::string> archived_reason;
  std::optional<std::string> source_uid;
  std::optional<std::string> created_by;
  JsonValue due;  // null when absent
  std::map<std::string, Instant> mail_asof;
  std::set<std::string> human_fields;
};

// The folders indexed, in index order.
inline constexpr std::string_view kMailIndexFolders[] = {"tasks", "archive", "approvals"};

// Every note of tasks/, then archive/, then approvals/, each folder in path order. A note that
// cannot be read, does not begin with "---" or whose frontmatter does not parse is left out.
std::vector<MailNoteIndexEntry> mail_note_index(const std::filesystem::path& root,
                                                const HumanFieldsMap& human_fields);

// One listed note of `folder` read into its entry, or none when it is left out.
std::optional<MailNoteIndexEntry> next_mail_index_entry(const std::filesystem::path& root,
                                                        std::string_view folder,
                                                        const std::filesystem::path& path,
                                                        const HumanFieldsMap& human_fields);

}  // namespace brisol::mail
