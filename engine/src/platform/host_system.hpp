// The operating system the engine was built for, for the few tests whose subject exists on one
// system only (permission bits, the Secret Service, the Credential Manager), and the one rule of
// its file names the engine's own answers follow (letter case).
#pragma once

namespace brisol::platform {

// True in the Windows build.
bool built_for_windows();

// Whether the system's file names ignore letter case ("ESSAY.md" opens "essay.md"): true on
// Windows. Answers that compare note names follow it, so that they name what the disk names.
bool names_ignore_case();

}  // namespace brisol::platform
