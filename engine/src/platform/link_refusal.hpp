// The error a write gets when the name it would open is a symbolic link: appends, lock files and
// in-place writes never follow one, so nothing reaches a file outside the vault through it.
#pragma once

#include <system_error>

namespace brisol::platform {

// An error code whose message is "a symbolic link; refused".
std::error_code link_refused_error();

// An error code whose message is "not a regular file; refused": a lock or a write that meets a
// device, a FIFO or a folder where it expects a file.
std::error_code not_regular_error();

// The error of an open made with O_NOFOLLOW: a link at the name (ELOOP) becomes
// link_refused_error(); any other error is the system's.
std::error_code open_error_code(int err);

}  // namespace brisol::platform
