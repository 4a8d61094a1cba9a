#include "planning/task_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/file_read.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "vault/note_table.hpp"
#include "vault/row_trust.hpp"
#include "vault/state_file.hpp"
#include "vault/table_seal.hpp"
#include "vault/vault.hpp"

namespace brisol::planning {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTableName = ".task-table";
// 2: a task's row also holds the facts of its note that the console's rows show.
// 3: each row begins with its own length, so that a reader frames a row without reading through
// its values (it reads them only when the row is used).
constexpr std::string_view kHeader = "brisol task table 3\n";

// Every value of a row is written as its length, ":" and its bytes, so that a title may hold
// any character; a row ends with a line break.
void put(std::string& out, std::string_view text) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, text.size()).ptr;
  out.append(digits, end).push_back(':');
  out.append(text);
}

template <typename Number>
void put_number(std::string& out, Number n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  put(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// A double by its bits: the value read back is the value written, whatever it is.
void put_double(std::string& out, double d) { put_number(out, std::bit_cast<std::uint64_t>(d)); }

void put_optional(std::string& out, const std::optional<std::string>& text) {
  put(out, text ? "1" : "0");
  if (text) put(out, *text);
}

// The row's values, framed as one value: its length first.
std::string row_text(std::string_view name, const platform::FileStamps& s,
                     const std::expected<Task, NoteError>& task, const TaskNoteFacts& facts) {
  std::string out;
  put(out, name);
  put_number(out, s.identity.device);
  put_number(out, s.identity.inode);
  put_number(out, s.size);
  put_number(out, s.modified_ns);
  put_number(out, s.changed_ns);
  if (!task) {
    put(out, "E");
    put_number(out, static_cast<int>(task.error().kind));
    put(out, task.error().detail);
  } else {
    const Task& t = *task;
    put(out, "T");
    put(out, t.stem);
    put(out, t.rank_override ? "1" : "0");
    if (t.rank_override) put_number(out, *t.rank_override);
    put(out, t.slice_hours ? "1" : "0");
    if (t.slice_hours) put_double(out, *t.slice_hours);
    put(out, t.title);
    put(out, t.status);
    put(out, t.domain);
    put_optional(out, t.course);
    put_optional(out, t.conflicts_with);
    put(out, t.due ? "1" : "0");
    if (t.due) {
      put_number(out, static_cast<int>(t.due->date.year()));
      put_number(out, static_cast<unsigned>(t.due->date.month()));
      put_number(out, static_cast<unsigned>(t.due->date.day()));
      put_number(out, t.due->time.count());
    }
    put_double(out, t.effort_hours);
    put_number(out, t.importance);
    put_number(out, t.progress);
    put_optional(out, facts.id);
    put_optional(out, facts.source_uid);
    put_optional(out, facts.created_by);
    put_optional(out, facts.importance_reason);
    put_optional(out, facts.effort_source);
    put_optional(out, facts.effort_confidence);
    put(out, facts.judged ? "1" : "0");
    put(out, facts.split ? "1" : "0");
  }
  out.push_back('\n');
  std::string row;
  row.reserve(out.size() + 8);
  put(row, out);
  return row;
}

// Reads the values of one row; any fault leaves `ok` false.
struct Cursor {
  std::string_view rest;
  bool ok = true;

  std::string_view text() {
    // The length: one to 19 digits (too few to overflow), read as they are stepped over, and ":".
    std::size_t length = 0, colon = 0;
    for (; ok && colon < rest.size() && colon < 20; ++colon) {
      const char c = rest[colon];
      if (c == ':') break;
      if (c < '0' || c > '9') return fail();
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!ok || colon == 0 || colon > 19 || colon == rest.size() || rest[colon] != ':' ||
        length > rest.size() - colon - 1) {
      return fail();
    }
    const std::string_view value = rest.substr(colon + 1, length);
    rest.remove_prefix(colon + 1 + length);
    return value;
  }
  template <typename Number>
  Number number() {
    const std::string_view digits = text();
    Number n{};
    const auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!ok || digits.empty() || ec != std::errc() || at != digits.data() + digits.size()) {
      fail();
      return Number{};
    }
    return n;
  }
  double real() { return std::bit_cast<double>(number<std::uint64_t>()); }
  bool flag() {
    const std::string_view f = text();
    if (f != "1" && f != "0") fail();
    return f == "1";
  }
  std::optional<std::string> optional_text() {
    if (!flag()) return std::nullopt;
    return std::string(text());
  }
  // An optional text kept in `into` when there is one to keep it in; only stepped over else.
  void optional_text_into(std::optional<std::string>* into) {
    if (!flag()) return;
    const std::string_view value = text();
    if (into != nullptr) *into = std::string(value);
  }
  std::string_view fail() {
    ok = false;
    rest = {};
    return {};
  }
};

struct Row {
  platform::FileStamps stamps;
  std::string_view bytes;   // the whole row, line break included
  std::string_view values;  // its values after the stamps: the task or the error
};

// The row at the start of `cursor`, or nothing when it is damaged. Only its name and stamps are
// read here: its values are read when the row is used.
std::optional<std::pair<std::string_view, Row>> read_row(Cursor& cursor) {
  const std::string_view start = cursor.rest;
  const std::string_view framed = cursor.text();
  if (!cursor.ok || !framed.ends_with('\n')) return std::nullopt;
  Cursor row{framed.substr(0, framed.size() - 1)};
  const std::string_view name = row.text();
  platform::FileStamps s;
  s.identity.device = row.number<std::uint64_t>();
  s.identity.inode = row.number<std::uint64_t>();
  s.size = row.number<std::uint64_t>();
  s.modified_ns = row.number<std::int64_t>();
  s.changed_ns = row.number<std::int64_t>();
  if (!row.ok || name.empty()) return std::nullopt;
  return std::pair(name, Row{s, start.substr(0, start.size() - cursor.rest.size()), row.rest});
}

// The task or the load error a row's values hold; nothing when they do not read as one. A task's
// note facts are read into `facts` when it is given, and only stepped over else.
std::optional<std::expected<Task, NoteError>> read_values(std::string_view values,
                                                          TaskNoteFacts* facts) {
  Cursor cursor{values};
  const std::string_view kind = cursor.text();
  std::expected<Task, NoteError> task = Task{};
  if (kind == "E") {
    const int error_kind = cursor.number<int>();
    if (error_kind < 0 || error_kind > static_cast<int>(NoteError::Kind::Io)) cursor.fail();
    task = std::unexpected(
        NoteError{static_cast<NoteError::Kind>(error_kind), std::string(cursor.text())});
  } else if (kind == "T") {
    Task& t = *task;
    t.stem = cursor.text();
    if (cursor.flag()) t.rank_override = cursor.number<std::int64_t>();
    if (cursor.flag()) t.slice_hours = cursor.real();
    t.title = cursor.text();
    t.status = cursor.text();
    t.domain = cursor.text();
    t.course = cursor.optional_text();
    t.conflicts_with = cursor.optional_text();
    if (cursor.flag()) {
      const std::chrono::year_month_day day{std::chrono::year(cursor.number<int>()),
                                            std::chrono::month(cursor.number<unsigned>()),
                                            std::chrono::day(cursor.number<unsigned>())};
      const std::chrono::nanoseconds time(cursor.number<std::int64_t>());
      if (!day.ok() || time.count() < 0 || time >= std::chrono::hours(24)) cursor.fail();
      t.due = DateTime{day, time};
    }
    t.effort_hours = cursor.real();
    t.importance = cursor.number<std::int64_t>();
    t.progress = cursor.number<std::int64_t>();
    cursor.optional_text_into(facts ? &facts->id : nullptr);
    cursor.optional_text_into(facts ? &facts->source_uid : nullptr);
    cursor.optional_text_into(facts ? &facts->created_by : nullptr);
    cursor.optional_text_into(facts ? &facts->importance_reason : nullptr);
    cursor.optional_text_into(facts ? &facts->effort_source : nullptr);
    cursor.optional_text_into(facts ? &facts->effort_confidence : nullptr);
    const bool judged = cursor.flag();
    const bool split = cursor.flag();
    if (facts) {
      facts->judged = judged;
      facts->split = split;
    }
  } else {
    cursor.fail();
  }
  if (!cursor.ok || !cursor.rest.empty()) return std::nullopt;
  return task;
}

// The table as read from its file: its rows in file order (their names are views into `bytes`),
// and the file's write time. Empty when missing or damaged in any way.
struct Table {
  std::string bytes;
  std::vector<std::pair<std::string_view, Row>> rows;
  std::int64_t written_ns = 0;
  bool usable = false;

  // The row of `name`. Rows are written in the order the folder is listed, so the next row is
  // tried first; a map of all rows is made only when that order does not hold.
  Row* find(std::string_view name) {
    if (next < rows.size() && rows[next].first == name) return &rows[next++].second;
    if (!by_name) {
      by_name.emplace();
      by_name->reserve(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) by_name->emplace(rows[i].first, i);
    }
    const auto found = by_name->find(name);
    if (found == by_name->end()) return nullptr;
    next = found->second + 1;
    return &rows[found->second].second;
  }

 private:
  std::size_t next = 0;
  std::optional<std::unordered_map<std::string_view, std::size_t>> by_name;
};

void read_table(const fs::path& vault, Table& table) {
  auto file = vault::read_state_file(task_table_path(vault));
  if (!file) return;
  table.bytes = std::move(file->bytes);
  // The closing line counts the rows and proves every byte before it (vault/table_seal.hpp).
  const auto sealed = vault::open_sealed_table(table.bytes);
  if (!sealed || !sealed->body.starts_with(kHeader)) return;
  Cursor cursor{sealed->body.substr(kHeader.size())};
  std::vector<std::pair<std::string_view, Row>> rows;
  rows.reserve(std::min(sealed->count, sealed->body.size() / 16));
  while (!cursor.rest.empty()) {
    auto row = read_row(cursor);
    if (!row) return;
    rows.push_back(std::move(*row));
  }
  if (rows.size() != sealed->count) return;
  table.rows = std::move(rows);
  table.written_ns = file->stamps.modified_ns;
  table.usable = true;
}

std::expected<Task, NoteError> task_of_text(const std::expected<std::string, NoteError>& text,
                                            const fs::path& path, TaskNoteFacts& facts) {
  if (!text) return std::unexpected(text.error());
  auto note = vault::parse_note(*text);
  if (!note) return std::unexpected(note.error());
  facts = task_note_facts(note->frontmatter);
  return task_from_note(*note, path);
}

// The stamps the run's vault listing took of the notes of tasks/, looked up in the folder's
// order (the listing's rows of a folder come in the byte order of their names).
class StampsInStep {
 public:
  explicit StampsInStep(const fs::path& vault) : rows_(vault::cached_vault_note_facts(vault)) {
    if (!rows_) return;
    auto in_tasks = [](const vault::NoteFactsRow& row) { return row.rel.starts_with("tasks/"); };
    const auto first = std::find_if(rows_->begin(), rows_->end(), in_tasks);
    next_ = static_cast<std::size_t>(first - rows_->begin());
  }
  const platform::FileStamps* find(std::string_view name) {
    if (!rows_) return nullptr;
    for (; next_ < rows_->size(); ++next_) {
      const vault::NoteFactsRow& row = (*rows_)[next_];
      if (!row.rel.starts_with("tasks/")) return nullptr;
      const std::string_view listed = std::string_view(row.rel).substr(6);
      if (listed < name) continue;
      if (listed != name || !row.stamps) return nullptr;
      return &*row.stamps;
    }
    return nullptr;
  }

 private:
  std::shared_ptr<const std::vector<vault::NoteFactsRow>> rows_;
  std::size_t next_ = 0;
};

}  // namespace

fs::path task_table_path(const fs::path& vault) { return vault / "state" / kTableName; }

namespace {

// The steps of tasks_through_table, in the order it takes them; what one step leaves for the
// next is kept here.
class TableSteps {
 public:
  TableSteps(const fs::path& vault, bool facts)
      : vault_(vault),
        facts_(facts),
        folder_(vault / "tasks"),
        listed_names_(vault::list_note_names_shared(folder_)),
        names_(*listed_names_) {
    read_table(vault, table_);
  }

  std::size_t count() const { return names_.size(); }

  // What each note's row says, found in the folder's order: its stamps now and whether they
  // match and are settled (the row is trusted). A reader without the run's listing looks at each
  // note in the folder; those looks and the trusted rows' parses are done at once, on the
  // machine's cores. With the listing a row is parsed where it is used: nothing is kept of it
  // in between (thousands of tasks, each a fresh page of memory to the system).
  void look_at_rows() {
    // The run's vault listing has looked at every note already, unless a write has dropped it
    // since: its stamps are used, in step with it, and the folder looked at only for the rest.
    StampsInStep listed(vault_);
    looks_.resize(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
      Look& look = looks_[i];
      look.name = names_[i];
      look.row = table_.usable ? table_.find(look.name) : nullptr;
      if (look.row == nullptr) continue;
      if (const platform::FileStamps* seen = listed.find(look.name)) {
        look.stamps = *seen;
      } else {
        look.to_look = true;
        any_to_look_ = true;
      }
    }
    if (any_to_look_) {
      parsed_.resize(names_.size());
      platform::FolderHandle handle(folder_);
      platform::for_each_index(
          looks_.size(),
          [&](std::size_t i) {
            Look& look = looks_[i];
            if (look.to_look && handle.is_open()) {
              // A task whose stamps cannot be told is not trusted: it is read again.
              auto stamps = handle.regular_file_stamps(std::string(look.name));
              if (stamps.is_there()) look.stamps = std::move(stamps).value();
            }
            trust(look, table_.written_ns);
            if (look.trusted) {
              parsed_[i].task = read_values(look.row->values, facts_ ? &parsed_[i].facts : nullptr);
            }
          },
          128);
    } else {
      for (Look& look : looks_) trust(look, table_.written_ns);
    }
  }

  // The notes the table cannot answer for are read and parsed on the machine's cores (every task
  // of a copied vault, whose stamps are all new), each stamped as opened: a change after the read
  // leaves other stamps. A trusted row that does not parse (the table's digest makes it rare) is
  // read the same way where it is met.
  void read_untrusted_notes() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!looks_[i].trusted || (any_to_look_ && !parsed_[i].task)) to_read_.push_back(i);
    }
    // In to_read_'s order, which is the folder's.
    reads_.resize(to_read_.size());
    platform::for_each_index(to_read_.size(),
                             [&](std::size_t k) { read_note(to_read_[k], reads_[k]); });
  }

  // Each task handed to `keep` in the folder's order, from its row or its note, and the new
  // table's text made as it goes.
  template <typename Keep>
  void take_tasks(Keep&& keep) {
    in_step_ = table_.usable;
    if (!table_.usable) text_ = kHeader;
    std::size_t next_read = 0;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const auto path = [&] { return path_of(i); };
      Look& look = looks_[i];
      Row* row = look.row;
      const std::optional<platform::FileStamps>& stamps = look.stamps;
      if (stamps && row->stamps == *stamps) {
        TaskNoteFacts row_facts;
        std::optional<std::expected<Task, NoteError>> from_table;
        if (any_to_look_) {
          from_table = std::move(parsed_[i].task);
          row_facts = std::move(parsed_[i].facts);
        } else if (look.trusted) {
          from_table = read_values(row->values, facts_ ? &row_facts : nullptr);
        }
        if (from_table) {
          if (in_step_ && row->bytes.data() == table_.bytes.data() + kept_) {
            kept_ += row->bytes.size();
          } else {
            leave_step();
            text_.append(row->bytes);
          }
          ++count_;
          keep(path, std::move(*from_table), facts_ ? &row_facts : nullptr);
          continue;
        }
        trust_.note(look.standing, *stamps);
      }
      Read inline_read;
      const bool read_ahead = next_read < to_read_.size() && to_read_[next_read] == i;
      if (!read_ahead) read_note(i, inline_read);
      Read& read = read_ahead ? reads_[next_read++] : inline_read;
      if (read.stamps) {
        leave_step();
        text_ += row_text(look.name, *read.stamps, read.task, read.facts);
        ++count_;
      }
      keep(path, std::move(read.task), facts_ ? &read.facts : nullptr);
    }
  }

  // The table written again when it changed, or when rows kept out by their closeness to the
  // last write may be trusted by now.
  void save_table() {
    bool same = in_step_ && count_ == table_.rows.size();
    std::string body_end;
    if (!in_step_) {
      body_end = vault::table_end_line(text_, count_);
      same = table_.usable && text_.size() + body_end.size() == table_.bytes.size() &&
             table_.bytes.starts_with(text_) && table_.bytes.ends_with(body_end);
    }
    // Unchanged: written again only to let rows kept out by their closeness to the last write be
    // trusted, once the clock says they are old enough.
    if (same && !trust_.worth_rewriting()) return;
    if (in_step_) {
      leave_step();
      body_end = vault::table_end_line(text_, count_);
    }
    text_ += body_end;
    (void)vault::write_state_file_atomic(vault_, kTableName, text_);
  }

 private:
  struct Look {
    std::string_view name;
    Row* row = nullptr;
    std::optional<platform::FileStamps> stamps;
    bool to_look = false;  // stamps still to take from the folder
    vault::RowTrust::Standing standing = vault::RowTrust::Standing::kMoved;
    bool trusted = false;
  };
  struct Parsed {
    std::optional<std::expected<Task, NoteError>> task;
    TaskNoteFacts facts;  // from the table's row, when asked for
  };
  struct Read {
    std::optional<platform::FileStamps> stamps;
    TaskNoteFacts facts;
    std::expected<Task, NoteError> task;
  };

  // A note's path is made only where it is needed.
  fs::path path_of(std::size_t i) const { return folder_ / platform::path_from_utf8(names_[i]); }

  static void trust(Look& look, std::int64_t written_ns) {
    if (look.stamps) {
      look.standing = vault::RowTrust::standing(look.row->stamps, *look.stamps, written_ns);
    }
    look.trusted = look.standing == vault::RowTrust::Standing::kTrusted;
  }

  void read_note(std::size_t i, Read& read) const {
    const fs::path path = path_of(i);
    const auto note_text = vault::read_note_stamped(path, &read.stamps);
    read.task = task_of_text(note_text, path, read.facts);
  }

  // While the rows taken are the table's own in its order, the text is the start of the table's
  // and is not copied: `kept_` is how much of it they cover.
  void leave_step() {
    if (!in_step_) return;
    in_step_ = false;
    text_ = table_.usable ? table_.bytes.substr(0, kept_) : std::string(kHeader);
  }

  const fs::path& vault_;
  const bool facts_;
  const fs::path folder_;
  // The run's listing of the folder, shared.
  const std::shared_ptr<const std::vector<std::string>> listed_names_;
  const std::vector<std::string>& names_;
  Table table_;
  std::vector<Look> looks_;
  bool any_to_look_ = false;
  std::vector<Parsed> parsed_;
  std::vector<std::size_t> to_read_;
  std::vector<Read> reads_;
  // The new table's text, and how much of the table's own text the rows taken in step cover.
  std::string text_;
  std::size_t kept_ = kHeader.size();
  bool in_step_ = false;
  std::size_t count_ = 0;
  vault::RowTrust trust_;
};

// The tasks through the table, each handed to `keep(path, task, facts)` in the folder's order
// (`path()` makes the note's path; `facts` only when asked for, else null), after
// `reserve(count)` was told how many there are; `save`: the table is written again when it
// should be.
template <typename Reserve, typename Keep>
void tasks_through_table(const fs::path& vault, bool save, bool facts, Reserve&& reserve,
                         Keep&& keep) {
  TableSteps steps(vault, facts);
  steps.look_at_rows();
  steps.read_untrusted_notes();
  reserve(steps.count());
  steps.take_tasks(keep);
  if (save) steps.save_table();
}

}  // namespace

ActiveTasks load_active_tasks_through_table(const fs::path& vault) {
  // What select_active_tasks keeps of each entry, taken as the entry is given.
  ActiveTasks out;
  tasks_through_table(
      vault, true, false, [&out](std::size_t count) { out.active.reserve(count); },
      [&out](const auto& path, std::expected<Task, NoteError>&& task, TaskNoteFacts*) {
        if (!task) {
          out.unreadable.push_back(path());
        } else if (task->status == "active") {
          out.active.push_back(std::move(*task));
        }
      });
  return out;
}

std::vector<TaskLoad> read_tasks_through_table(const fs::path& vault) {
  // Every entry as a TaskLoad, with its note's facts.
  std::vector<TaskLoad> out;
  tasks_through_table(
      vault, false, true, [&out](std::size_t count) { out.reserve(count); },
      [&out](const auto& path, std::expected<Task, NoteError>&& task, TaskNoteFacts* note_facts) {
        TaskLoad& load = out.emplace_back(TaskLoad{path(), std::move(task)});
        if (note_facts && load.task) load.facts = std::move(*note_facts);
      });
  return out;
}

}  // namespace brisol::planning
