// The system calls behind child_process.cpp, one form per system (child_process_linux.cpp,
// child_process_windows.cpp): what a program's name and PATH's entries look like there, and the
// start of the child itself.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"

namespace brisol::platform::child_process_system {

// What separates PATH's entries (':' on Linux, ';' on Windows).
char path_separator();

// Whether the UTF-8 text is an absolute path (a program named by its path, or a PATH entry that
// may be searched).
bool is_absolute_text(std::string_view text);

// The UTF-8 text as a path.
std::filesystem::path path_of_text(std::string_view text);

// The file names a program called `name` may have in a PATH folder, in the order they are tried;
// none when the name may not be looked up there (empty, or a path of its own).
std::vector<std::string> program_file_names(std::string_view name);

// Whether the path names a program the system can start.
bool is_program_file(const std::filesystem::path& path);

// Starts `program` as the request asks; errors are texts.
std::expected<StartedChild, std::string> spawn(const std::filesystem::path& program,
                                               const ChildRequest& request);

// The wait for a started child (StartedChild::wait), a step at a time.
using State = StartedChild::State;
// Marks the child as waited for; false when it was already.
bool take_for_wait(State& s);
// Readies the reading of its output; the error's text when it cannot be read.
std::optional<std::string> start_reading(State& s);
// Takes what the output has brought (up to the request's most, the rest dropped), without waiting.
void read_output(State& s, std::string& out);
// Whether the output is still open (not at its end, no read failed).
bool output_open(const State& s);
// Whether a read of the output failed.
bool output_failed(const State& s);
// Whether the child has ended; the error's text when the system cannot tell.
std::expected<bool, std::string> child_ended(State& s);
// When the child's time is up.
std::chrono::steady_clock::time_point deadline(const State& s);
// Sleeps until the output has news, the child ends (while it runs) or the deadline comes.
void wait_for_news(State& s, bool ended, std::chrono::steady_clock::time_point now);
// Ends the child and whatever it started, and reaps it.
void kill_child(State& s);
// Ends what the ended child left behind (holding its output open).
void kill_leftovers(State& s);
// The ended child's exit code (-1 when a signal ended it).
int exit_code(const State& s);
// Lets go of what the wait used (the output's end among it).
void end_wait(State& s);

}  // namespace brisol::platform::child_process_system
