// What a look at the disk answers, in a type that cannot be read as a bool nor compared: there,
// absent, or cannot tell.
#pragma once

#include <concepts>
#include <cstdlib>
#include <system_error>
#include <utility>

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

}  // namespace brisol::platform
