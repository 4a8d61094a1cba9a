// The system call behind secret_text.cpp, one form per system (secret_text_linux.cpp,
// secret_text_windows.cpp).
#pragma once

#include <cstddef>

namespace brisol::platform::secret_text_system {

// Overwrites the bytes with zeros in a way the compiler may not leave out.
void cleanse(void* bytes, std::size_t size) noexcept;

}  // namespace brisol::platform::secret_text_system
