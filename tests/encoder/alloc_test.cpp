// The encoder allocates once, in Init: no picture, block or write after that
// may reach the heap. Every allocation of this program is counted while a
// test holds the counter armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "content.h"
#include "mpeg.h"

namespace {
std::atomic<bool> Armed{false};
std::atomic<long> Count{0};
}  // namespace

void* operator new(std::size_t n) {
    if (Armed.load(std::memory_order_relaxed)) Count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The encoder's optional cache is taken with the nothrow form: it must be
// counted, and freed by the delete above, as the plain form is.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct TNullStream : TStream {
    std::size_t Bytes = 0;
    void WriteBuffer(const void*, std::size_t count) override { Bytes += count; }
};

TEST(Allocations, NoneAfterInitForAnyPictureOrRepeat) {
    // The counter sees allocations at all.
    Count = 0;
    Armed = true;
    auto* probe = new std::vector<int>(10);
    Armed = false;
    delete probe;
    ASSERT_EQ(Count.load(), 2);

    for (const TPixelFormat f : {TPixelFormat::pf24bit, TPixelFormat::pf32bit})
        for (const int q : {1, 15, 31}) {
            SCOPED_TRACE(testing::Message() << "bits " << (f == TPixelFormat::pf24bit ? 24 : 32) << " q " << q);
            // Odd sizes: partial macroblocks at the right and bottom edges.
            const TBitmap screen = MakeContent(333, 201, f, TContent::Text, 1);
            const TBitmap noise = MakeContent(333, 201, f, TContent::Random, 2);
            TNullStream out;
            {
                TMpeg mpeg;
                mpeg.Init(333, 201, q, 1, &out);
                Count = 0;
                Armed = true;
                for (int i = 0; i < 6; ++i) {
                    mpeg.AddFrame(i % 2 ? &noise : &screen);
                    mpeg.AddSkippedFrames(6);
                }
                Armed = false;
                EXPECT_EQ(Count.load(), 0) << "allocations while coding";
            }
            EXPECT_GT(out.Bytes, 6u * 4096);  // pictures were written, through many buffers
        }
}

}  // namespace
