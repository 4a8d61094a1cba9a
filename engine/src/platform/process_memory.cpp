#include "platform/process_memory.hpp"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace brisol::platform {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB (the most the library allows) from the heap instead of a mapping of
  // their own, and no trimming of the heap's top below 128 MiB of free memory.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  // The heap is laid out at once as 256 MiB of address space (a page is taken only when first
  // touched) and asked to be backed by large pages where the system gives them on request: a run
  // touches tens of megabytes of fresh heap, and each first touch of a small page is a fault,
  // costly on a virtual machine. Where the system does not give them, nothing changes.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} * 1024 * 1024;
  mallopt(M_TOP_PAD, 256 * 1024 * 1024);
  // A block larger than what the heap has free makes it grow now, by the block and the pad.
  void* first = std::malloc(1024 * 1024);
  const auto begin = (reinterpret_cast<std::uintptr_t>(first) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kLargePage - 1);
  if (first != nullptr && end > begin) {
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  std::free(first);
#endif
}

void hand_back_freed_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace brisol::platform
