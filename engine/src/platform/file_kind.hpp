// Looks at a path without reading it: what kind of entry is there (its last link not followed),
// and the stamps of whatever it names.
#pragma once

#include <concepts>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file_read.hpp"

namespace brisol::platform {

// What kind of entry is there: what a look that found something tells.
enum class EntryKind { Link, Directory, Regular, Other };

// What a look at the disk answers: there (with what it found), absent, or cannot tell (the look
// failed: a disk error, a folder that may not be read). It has no truth value and compares with
// nothing on purpose: "cannot tell" is never "absent" nor "not a folder", so each caller states
// what it does when it cannot tell (a recovery, a settlement or a listing waits for the next run).
template <class T>
class Look {
 public:
  static Look there(T value) { return Look(State::There, std::move(value), {}); }
  static Look absent() { return Look(State::Absent, T{}, {}); }
  static Look cannot_tell(std::error_code error) { return Look(State::CannotTell, T{}, error); }

  bool is_there() const { return state_ == State::There; }
  bool is_absent() const { return state_ == State::Absent; }
  bool cannot_tell() const { return state_ == State::CannotTell; }
  // What was found: asked only of a look that is there (anything else is a fault of the caller).
  const T& value() const& {
    if (state_ != State::There) std::abort();
    return value_;
  }
  T&& value() && {
    if (state_ != State::There) std::abort();
    return std::move(value_);
  }
  // The kind of entry found, for a look at a kind.
  EntryKind kind() const requires std::same_as<T, EntryKind> { return value(); }
  // Why it cannot tell (empty otherwise).
  const std::error_code& error() const { return error_; }

  explicit operator bool() const = delete;
  template <class Other>
  friend bool operator==(const Look&, const Other&) = delete;

 private:
  enum class State { There, Absent, CannotTell };
  Look(State state, T value, std::error_code error)
      : state_(state), value_(std::move(value)), error_(error) {}
  State state_;
  T value_;
  std::error_code error_;
};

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
