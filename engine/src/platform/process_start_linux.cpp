/*
 * Linux start-up only tunes the allocator and copies the arguments, their bytes unchanged.
 */
#include "platform/process_memory.hpp"
#include "platform/process_start.hpp"

namespace brisol::platform {

void prepare_process() { keep_freed_memory_for_reuse(); }

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace brisol::platform
