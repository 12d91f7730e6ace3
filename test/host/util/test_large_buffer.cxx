// LargeBuffer: the room, alignment and reuse of the buffers a job keeps.
#include "Tarvel/LargeBuffer.h"

#include "Tarvel/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using Tarvel::LargeAllocator;
using Tarvel::LargeBuffer;

namespace {

// Used as a byte count in most tests and as an element count in the allocator test, where it gives
// four times as many bytes for float.
constexpr std::size_t huge = LargeBuffer::huge_page;
/// Where a mapped buffer starts.
const std::size_t mapping = LargeBuffer::huge_pages_used() ? huge : 4096;

std::uintptr_t address(const LargeBuffer& b) { return reinterpret_cast<std::uintptr_t>(b.as<char>()); }

}  // namespace

TEST(LargeBuffer, HoldsTheRoomAskedForOnItsAlignment)
{
    // The alignment each case demands changes at huge bytes: huge - 1 needs only
    // LargeBuffer::alignment, while huge itself must start where a mapping does.
    const struct {
        std::size_t bytes, alignment;
    } cases[] = {
        {0, LargeBuffer::alignment},         {1, LargeBuffer::alignment},
        {1000, LargeBuffer::alignment},      {huge - 1, LargeBuffer::alignment},
        {huge, mapping},                     {3 * huge + 5, mapping},
    };
    for (const auto& c : cases) {
        LargeBuffer b;
        b.reserve(c.bytes);
        ASSERT_NE(b.as<char>(), nullptr) << c.bytes;
        EXPECT_GE(b.capacity(), c.bytes);
        EXPECT_EQ(address(b) % c.alignment, 0u) << c.bytes;
        // Every byte of the room is there to be written.
        std::memset(b.as<char>(), 0x5a, b.capacity());
        // A request of 0 must still give a non-null pointer but may leave a capacity of 0, for
        // which capacity() - 1 would wrap round to the largest size_t.
        if (b.capacity() > 0) {
            EXPECT_EQ(b.as<char>()[b.capacity() - 1], 0x5a);
        }
        EXPECT_EQ(b.huge_pages(), c.bytes >= huge && LargeBuffer::huge_pages_used()) << c.bytes;
    }
}

TEST(LargeBuffer, KeptWhileLargeEnoughReplacedWhenNot)
{
    LargeBuffer b;
    b.reserve(100);
    b.reserve(3 * huge);  // from the heap to a mapping of its own
    EXPECT_EQ(address(b) % mapping, 0u);
    const std::size_t capacity = b.capacity();
    char* const first = b.as<char>();
    // The pattern reaches the last byte, so the check after the loop notices a buffer that was
    // cleared or swapped by a smaller request.
    std::memset(first, 7, capacity);

    // Neither a request of 0 nor one of exactly the capacity may release or move the buffer.
    for (const std::size_t smaller : {std::size_t(0), std::size_t(1), huge, capacity}) {
        b.reserve(smaller);
        EXPECT_EQ(b.as<char>(), first) << smaller;
        EXPECT_EQ(b.capacity(), capacity) << smaller;
    }
    EXPECT_EQ(first[capacity - 1], 7);  // kept as it was

    // One byte over the capacity is the smallest request that forces a replacement. Nothing is
    // checked about the old contents, so callers can't count on them surviving growth.
    b.reserve(capacity + 1);
    EXPECT_GE(b.capacity(), capacity + 1);
    EXPECT_EQ(address(b) % mapping, 0u);
}

TEST(LargeBuffer, MovedBufferLeavesAnEmptyOne)
{
    LargeBuffer a;
    a.reserve(2 * huge);
    char* const memory = a.as<char>();
    LargeBuffer b(std::move(a));
    EXPECT_EQ(b.as<char>(), memory);
    // A moved-from buffer has a null pointer, unlike one after reserve(0), which the first test
    // requires to be non-null.
    EXPECT_EQ(a.as<char>(), nullptr);
    EXPECT_EQ(a.capacity(), 0u);

    LargeBuffer c;
    c.reserve(10);
    c = std::move(b);  // c's own buffer is released
    EXPECT_EQ(c.as<char>(), memory);
    EXPECT_EQ(b.capacity(), 0u);
    a.reserve(10);  // an emptied buffer is usable again
    EXPECT_NE(a.as<char>(), nullptr);
}

TEST(LargeBuffer, RoomThatIsNotThereIsARuntimeErrorNamingTheSize)
{
    // Half the maximum is too much to map but can still be rounded up; the maximum itself would
    // wrap to a small size if rounded up to an alignment or page, and must fail just the same.
    for (const std::size_t bytes : {std::numeric_limits<std::size_t>::max() / 2,
                                    std::numeric_limits<std::size_t>::max()}) {
        LargeBuffer b;
        try {
            b.reserve(bytes);
            ADD_FAILURE() << bytes << " bytes were given";
        }
        catch (const Tarvel::RuntimeError& e) {
            // The message has to carry the byte count as the caller gave it, not a rounded one.
            EXPECT_NE(Tarvel::message(e).find(std::to_string(bytes)), std::string::npos) << Tarvel::message(e);
        }
        // A failed reserve leaves a fresh buffer empty, with no capacity claimed for memory that
        // never came.
        EXPECT_EQ(b.capacity(), 0u);
    }
}

TEST(LargeBuffer, AllocatorMapsLargeVectors)
{
    std::vector<float, LargeAllocator<float>> small(10, 1.0f), large(huge, 2.0f);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small.data()) % LargeBuffer::alignment, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % mapping, 0u);
    // The growth makes the vector carry its elements over: index huge - 1 is the last old one and
    // must still be 2, while back() is a new one.
    large.resize(2 * huge + 3, 3.0f);  // moved to a larger mapping
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % mapping, 0u);
    EXPECT_EQ(large[huge - 1], 2.0f);
    EXPECT_EQ(large.back(), 3.0f);
    small = std::vector<float, LargeAllocator<float>>(large.begin(), large.begin() + 5);
    EXPECT_EQ(small.size(), 5u);
}
