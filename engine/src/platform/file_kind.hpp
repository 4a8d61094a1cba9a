// Looks at a path without reading it: what kind of entry is there (its last link not followed),
// and the stamps of whatever it names.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/file_read.hpp"
#include "platform/look.hpp"

namespace brisol::platform {

// What kind of entry is at a path.
using KindLook = Look<EntryKind>;

// What is at a path, the last name's link not followed (on Windows any reparse point counts as a
// link). Absent: nothing is there (a folder on the way is missing, or a file stands where a
// folder would be).
KindLook entry_kind_no_follow(const std::filesystem::path& path);

// Whether anything is at a path (a link counts as something, whatever it leads to), in the three
// answers a look can give: there, absent, or cannot tell. Each caller says what it does when it
// cannot tell (a recovery or a settlement waits for the next run).
class Presence {
 public:
  static Presence there() { return Presence(State::There, {}); }
  static Presence absent() { return Presence(State::Absent, {}); }
  static Presence cannot_tell(std::error_code error) { return Presence(State::CannotTell, error); }

  bool is_there() const { return state_ == State::There; }
  bool is_absent() const { return state_ == State::Absent; }
  bool cannot_tell() const { return state_ == State::CannotTell; }
  // Why it cannot tell (empty otherwise).
  const std::error_code& error() const { return error_; }

  explicit operator bool() const = delete;
  template <class Other>
  friend bool operator==(const Presence&, const Other&) = delete;

 private:
  enum class State { There, Absent, CannotTell };
  Presence(State state, std::error_code error) : state_(state), error_(error) {}
  State state_;
  std::error_code error_;
};

// The presence of whatever is at `path`, its last link not followed.
Presence presence_no_follow(const std::filesystem::path& path);

// The stamps of whatever the path names (links followed), from one stat.
Look<FileStamps> file_stamps(const std::filesystem::path& path);

}  // namespace brisol::platform
