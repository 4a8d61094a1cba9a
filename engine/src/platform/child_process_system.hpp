// The system calls behind child_process.cpp, one form per system (child_process_linux.cpp,
// child_process_windows.cpp): what a program's name and PATH's entries look like there, and the
// start of the child itself.
#pragma once

#include <expected>
#include <filesystem>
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

}  // namespace brisol::platform::child_process_system
