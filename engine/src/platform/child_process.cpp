/*
 * Turns a program name into one path, starts it, and collects its output until the process has
 * ended and its output is closed, or the deadline passes. start_child settles the path and hands
 * it to spawn; wait then drives the shared State through the child_process_system helpers,
 * deciding only order and outcome. A child still running at the deadline is a result with
 * timed_out set, while other failures come back as error texts.
 */
#include "platform/child_process.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/child_process_system.hpp"
#include "platform/platform.hpp"

namespace brisol::platform {

using namespace child_process_system;

std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view path_value) {
  const std::vector<std::string> names = program_file_names(name);
  if (names.empty()) return std::nullopt;
  const char separator = path_separator();
  std::size_t start = 0;
  // With "/a:/b" the entries start at 0 and 3, and the missing second separator ends the loop.
  // After a trailing separator start equals the size, where substr still gives an empty entry
  // instead of throwing.
  while (start <= path_value.size()) {
    auto at = path_value.find(separator, start);
    auto end = at == std::string_view::npos ? path_value.size() : at;
    std::string_view entry = path_value.substr(start, end - start);
    if (is_absolute_text(entry)) {
      for (const std::string& file : names) {
        std::filesystem::path candidate = path_of_text(entry) / path_of_text(file);
        if (is_program_file(candidate)) return candidate;
      }
    }
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return std::nullopt;
}

std::expected<StartedChild, std::string> start_child(const ChildRequest& request) {
  std::filesystem::path program;
  if (is_absolute_text(request.program)) {
    program = path_of_text(request.program);
  } else {
    auto path_value = current().env("PATH").value_or("");
    auto found = find_program_on_path(request.program, path_value);
    if (!found) return std::unexpected(fmt::format("{}: not found on PATH", request.program));
    program = *found;
  }
  return spawn(program, request);
}

std::expected<ChildResult, std::string> StartedChild::wait() {
  if (!state_ || !take_for_wait(*state_)) {
    return std::unexpected("the child was already waited for");
  }
  State& s = *state_;
  // Every path below reaps the child, or leaves it to the kill of what it started and to no one.
  struct EndWait {
    State& s;
    ~EndWait() { end_wait(s); }
  } const end{s};
  if (auto failed = start_reading(s)) {
    kill_child(s);
    return std::unexpected(std::move(*failed));
  }
  ChildResult result;
  bool ended = false;
  for (;;) {
    read_output(s, result.out);
    if (!ended) {
      auto asked = child_ended(s);
      if (!asked) {
        kill_child(s);
        return std::unexpected(std::move(asked.error()));
      }
      ended = *asked;
    }
    // The child's end alone is not enough: output may still be open, so reading goes on until both
    // are done. Testing this before the deadline lets a child that has just finished count as a
    // success even when time is up.
    if (ended && !output_open(s)) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline(s)) {
      if (!ended) {
        kill_child(s);
        result.timed_out = true;
        result.out.clear();
        return result;
      }
      // The child ended but something it left behind still holds its output open.
      kill_leftovers(s);
      return std::unexpected("child output was not closed in time");
    }
    wait_for_news(s, ended, now);
  }
  // Output may close because reading failed, so this check keeps a cut-short text from passing as
  // a full result.
  if (output_failed(s)) return std::unexpected("cannot read the child's output");
  result.exit_code = exit_code(s);
  return result;
}

}  // namespace brisol::platform
