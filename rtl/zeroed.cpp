#include "zeroed.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

TZeroedBytes AllocateZeroed(std::size_t bytes, bool writtenSoon) {
    void* p = std::calloc(bytes > 0 ? bytes : 1, 1);
    if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Only screen-sized blocks: a small one costs few faults, and its pages
    // may be shared with blocks that were written already.
    constexpr std::size_t kPopulateFrom = std::size_t{1} << 20;
    if (writtenSoon && bytes >= kPopulateFrom) {
        const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
        // A hint: a kernel without it (before 5.14) refuses, and the pages
        // come a fault at a time as before.
        if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
#else
    (void)writtenSoon;
#endif
    return TZeroedBytes(static_cast<std::uint8_t*>(p));
}
