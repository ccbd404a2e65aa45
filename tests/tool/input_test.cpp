// The tool's reading side on its own: the two-slot read-ahead ring at the end
// of its input, after a read error and behind a slow consumer, and the
// buffered reader under it on pipes fed in odd pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "input.h"
#include "sysutils.h"

namespace {

using namespace std::chrono_literals;

// Every frame of a count, each as its number in the slot it was read into.
std::vector<int> TakeAll(TPrefetch& prefetch, const int (&slots)[2]) {
    std::vector<int> frames;
    for (int slot; (slot = prefetch.Next()) >= 0;) frames.push_back(slots[slot]);
    return frames;
}

std::vector<int> Upto(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

TEST(Prefetch, HandsOutEveryFrameInOrderThenTheEnd) {
    for (const int count : {0, 1, 2, 3, 17}) {
        SCOPED_TRACE(count);
        std::atomic<bool> stop{false};
        int slots[2] = {-1, -1};
        int next = 0;
        TPrefetch prefetch(
            [&](int slot) {
                if (next == count) return false;
                slots[slot] = next++;
                return true;
            },
            stop);
        EXPECT_EQ(TakeAll(prefetch, slots), Upto(count));
        EXPECT_EQ(prefetch.Next(), -1);  // the end stays the end
    }
}

// An error reaches the consumer after the frames read before it, as the
// exception's text; a non-Exception error too.
TEST(Prefetch, AReadErrorComesAfterTheFramesBeforeIt) {
    for (const bool plain : {false, true}) {
        for (const int good : {0, 1, 4}) {
            SCOPED_TRACE(std::to_string(good) + (plain ? " std::runtime_error" : " Exception"));
            std::atomic<bool> stop{false};
            int slots[2] = {-1, -1};
            int next = 0;
            TPrefetch prefetch(
                [&](int slot) {
                    if (next == good) {
                        if (plain) throw std::runtime_error("disk on fire");
                        throw Exception("in.y4m: frame " + std::to_string(next + 1) + " cut short");
                    }
                    slots[slot] = next++;
                    return true;
                },
                stop);
            std::vector<int> frames;
            std::string error;
            try {
                for (int slot; (slot = prefetch.Next()) >= 0;) frames.push_back(slots[slot]);
            } catch (const Exception& e) {
                error = e.Message;
            }
            EXPECT_EQ(frames, Upto(good));
            EXPECT_EQ(error, plain ? "disk on fire" : "in.y4m: frame " + std::to_string(good + 1) + " cut short");
        }
    }
}

// Behind a consumer slower than the reader, the reader runs at most one frame
// ahead and never writes the slot the consumer holds.
TEST(Prefetch, ASlowConsumerKeepsItsSlot) {
    constexpr int Count = 12;
    std::atomic<bool> stop{false};
    std::atomic<int> released{0};  // frames the consumer is done with
    std::atomic<bool> overran{false};
    int slots[2] = {-1, -1};
    int next = 0;
    TPrefetch prefetch(
        [&](int slot) {
            if (next == Count) return false;
            if (next > released + 1) overran = true;
            slots[slot] = next++;
            return true;
        },
        stop);
    std::vector<int> frames;
    for (int slot; (slot = prefetch.Next()) >= 0;) {
        const int held = slots[slot];
        std::this_thread::sleep_for(5ms);  // the reader has all the time to run ahead
        EXPECT_EQ(slots[slot], held) << "slot " << slot << " written while held";
        frames.push_back(held);
        released = static_cast<int>(frames.size());
    }
    EXPECT_FALSE(overran);
    EXPECT_EQ(frames, Upto(Count));
}

// The consumer may give up at any point (the encoder failed): the ring ends
// its thread whether it waits for a free slot or for input that never comes.
TEST(Prefetch, GivingUpEndsTheReaderWhereverItWaits) {
    {  // waiting for a free slot: endless input, one frame taken
        std::atomic<bool> stop{false};
        TPrefetch prefetch([](int) { return true; }, stop);
        EXPECT_EQ(prefetch.Next(), 0);
    }
    {  // waiting in a read of a pipe that stays open and empty
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::atomic<bool> stop{false};
        TInput input(fds[0], "pipe", stop);
        std::atomic<bool> reading{false};
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        {
            TPrefetch prefetch(
                [&](int) {
                    std::uint8_t b[16];
                    reading = true;
                    try {
                        return input.Read(b, sizeof b) > 0;
                    } catch (const Exception& e) {
                        error = e.Message;
                        throw;
                    }
                },
                stop);
            while (!reading) std::this_thread::sleep_for(1ms);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(error, "pipe: reading stopped");
        close(fds[0]);
        close(fds[1]);
    }
}

// A pipe fed by a thread of its own in pieces of the given sizes, in turn.
class TFeed {
public:
    TFeed(std::string data, std::vector<std::size_t> pieces) {
        if (pipe(FFds) != 0) throw std::runtime_error("pipe");
        FThread = std::thread([this, data = std::move(data), pieces = std::move(pieces)] {
            std::size_t pos = 0;
            for (std::size_t i = 0; pos < data.size(); ++i) {
                const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - pos);
                if (write(FFds[1], data.data() + pos, n) != static_cast<ssize_t>(n)) break;
                pos += n;
            }
            close(FFds[1]);
        });
    }
    ~TFeed() {
        FThread.join();
        close(FFds[0]);
    }
    int Fd() const { return FFds[0]; }

private:
    int FFds[2];
    std::thread FThread;
};

std::string Pattern(std::size_t n) {
    std::string s(n, 0);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// Reads of every size, across the buffer's edge and larger than the buffer
// (those go straight into the caller's memory), give the bytes in order and
// a short read only at the end.
TEST(Input, ReadsGiveEveryByteInOrder) {
    const std::string data = Pattern(300000);
    for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{65535}, std::size_t{65536},
                                   std::size_t{100003}}) {
        SCOPED_TRACE(size);
        TFeed feed(data, {1, 70000, 333, 65536});
        std::atomic<bool> stop{false};
        TInput input(feed.Fd(), "feed", stop);
        std::string got;
        std::vector<std::uint8_t> buf(size);
        for (;;) {
            const std::size_t n = input.Read(buf.data(), size);
            got.append(reinterpret_cast<const char*>(buf.data()), n);
            if (n < size) {
                EXPECT_EQ(got.size(), data.size()) << "short read before the end";
                break;
            }
        }
        EXPECT_TRUE(got == data);
        EXPECT_EQ(input.Read(buf.data(), size), 0u);
    }
}

TEST(Input, LinesAndWhatFollowsThem) {
    using L = TInput::TLine;
    struct TCase {
        std::string Data;
        std::size_t Max;
        std::vector<L> Kinds;
        std::vector<std::string> Lines;
        std::string Rest;  // the bytes a Read gives after the lines
    };
    const std::string big(70000, 'x');
    const TCase cases[] = {
        {"", 10, {L::End}, {""}, ""},
        {"FRAME\nabc", 10, {L::Line}, {"FRAME"}, "abc"},
        {"\n\nA", 10, {L::Line, L::Line}, {"", ""}, "A"},
        {"0123456789\n", 10, {L::Line, L::End}, {"0123456789", ""}, ""},
        {"0123456789A\n", 10, {L::Long}, {"0123456789"}, "A\n"},
        {"no end", 10, {L::Cut}, {"no end"}, ""},
        // A line longer than the buffer, and one that ends past it.
        {big + "\nrest", 80000, {L::Line}, {big}, "rest"},
        {big + "\n", 4096, {L::Long}, {big.substr(0, 4096)}, big.substr(4096) + "\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Data.substr(0, 20));
        TFeed feed(c.Data, {3, 65536});
        std::atomic<bool> stop{false};
        TInput input(feed.Fd(), "feed", stop);
        std::string line;
        for (std::size_t i = 0; i < c.Kinds.size(); ++i) {
            EXPECT_EQ(input.ReadLine(line, c.Max), c.Kinds[i]) << i;
            EXPECT_TRUE(line == c.Lines[i]) << i << ": " << line.size() << " bytes, not " << c.Lines[i].size();
        }
        std::string rest(c.Rest.size() + 1, 0);
        rest.resize(input.Read(reinterpret_cast<std::uint8_t*>(rest.data()), rest.size()));
        EXPECT_TRUE(rest == c.Rest) << rest.size() << " bytes follow, not " << c.Rest.size();
    }
}

TEST(Input, AReadErrorNamesTheInput) {
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    TInput input(fd, "in.y4m", stop);
    std::string line;
    try {
        input.ReadLine(line, 100);
        ADD_FAILURE() << "a directory was read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "in.y4m: cannot read: Is a directory");
    }
    close(fd);
}

}  // namespace
