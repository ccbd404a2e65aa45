// Zeroed memory for pixels, planes and caches, from calloc.
//
// calloc hands a large block over as fresh pages that the system has zeroed
// and nobody has touched: a page costs its fault only when it is first
// written. Zeroing a screen-sized buffer by hand (new T[n]() or a vector)
// faults every page in up front, and at the start of a 4K recording the
// buffers' faults cost more than coding the first picture; room that is
// mostly never used (the reuse cache's bit strings) is then never paid for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct TFreeBytes {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using TZeroedBytes = std::unique_ptr<std::uint8_t[], TFreeBytes>;

// bytes zeroed bytes (at least one, so that the pointer is never null);
// std::bad_alloc when there is no room. A block that its caller is about to
// write whole (writtenSoon: a screen's grab, the planes) has its pages put in
// at once where the system can (Linux: one call, about a quarter cheaper than
// a fault for every page); room that may stay unused is left untouched.
TZeroedBytes AllocateZeroed(std::size_t bytes, bool writtenSoon = false);
