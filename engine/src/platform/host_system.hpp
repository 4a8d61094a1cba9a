// The operating system the engine was built for, for the few tests whose subject exists on one
// system only (permission bits, the Secret Service, the Credential Manager).
#pragma once

namespace brisol::platform {

// True in the Windows build.
bool built_for_windows();

}  // namespace brisol::platform
