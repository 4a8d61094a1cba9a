// The files a batch of whole-file replacements (write_files_atomic) renamed its new texts over.
// The system frees a replaced file when its last reference goes, and on some file systems that
// waits for the device (ext4 mounted with `discard` discards the file's blocks in the call): a
// run that replaces thousands of notes would wait for each. The batch holds each replaced file
// over its rename and lets it go on threads of its own, so those waits overlap with the rest of
// the run.
#pragma once

namespace brisol::platform {

// Returns once every file replaced so far has been let go. Runs by itself when the process
// exits; a no-op where the system frees replaced files without waiting.
void wait_for_replaced_files();

}  // namespace brisol::platform
