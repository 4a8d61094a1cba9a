// How the process's allocator hands memory back: a run is short and reads its larger files into
// buffers of a few hundred kilobytes, one after another. Kept in the heap once freed, such a
// buffer's pages serve the next one; handed back to the system, every new buffer starts on fresh
// pages, each first touch of which is a page fault.
#pragma once

namespace brisol::platform {

// Large blocks come from the heap and freed memory stays with the process until it exits.
// Called once, first thing in main; a no-op where the C library has no such setting.
void keep_freed_memory_for_reuse();

// Hands the pages of the memory freed so far back to the system, where the C library can: after
// a pass that let go of much of what it held (and what its worker threads held), so that the
// passes after it do not stack their peak on memory nobody uses. A no-op elsewhere.
void hand_back_freed_memory();

}  // namespace brisol::platform
