// Reused message buffers: reuse, the bounds on what the pool keeps, lifetime
// past the pool's owner, and builders drawing from a pool.

#include "ipc_tools/buffer_pool.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

namespace {

using ipc_tools::BufferPool;
using ipc_tools::PooledAllocator;
using ipc_tools::PooledBuffer;

constexpr size_t LARGE = 512 * 1024;

TEST(BufferPool, AGivenBackBufferServesTheNextRequestOfAboutItsSize) {
    const auto pool = BufferPool::create(2);
    const uint8_t* first = nullptr;
    {
        const PooledBuffer buffer = pool->acquire(LARGE - 100);
        first = buffer.data();
        EXPECT_GE(buffer.capacity(), LARGE - 100);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
        EXPECT_EQ(pool->kept_buffers(), 0u);
    }
    EXPECT_EQ(pool->kept_buffers(), 1u);
    // Capacities are rounded up, so a slightly larger request still fits.
    const PooledBuffer again = pool->acquire(LARGE);
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(pool->kept_buffers(), 0u);
}

TEST(BufferPool, KeepsAtMostItsBoundAndNoSmallBuffers) {
    const auto pool = BufferPool::create(2);
    {
        std::vector<PooledBuffer> live;
        for (int i = 0; i < 5; ++i) {
            live.push_back(pool->acquire(LARGE));
        }
        live.push_back(pool->acquire(BufferPool::MIN_POOLED_SIZE - 1));
    }
    EXPECT_EQ(pool->kept_buffers(), 2u);
}

TEST(BufferPool, ARequestNoKeptBufferFitsFreesOneKeptBuffer) {
    // Too small, or more than twice the request: either way a new buffer, and
    // the kept ones plus the live ones never outnumber the most live at once.
    const auto pool = BufferPool::create(4);
    {
        const PooledBuffer small = pool->acquire(BufferPool::MIN_POOLED_SIZE);
        const PooledBuffer large = pool->acquire(4 * LARGE);
    }
    ASSERT_EQ(pool->kept_buffers(), 2u);
    const PooledBuffer between = pool->acquire(LARGE);
    EXPECT_GE(between.capacity(), LARGE);
    EXPECT_LE(between.capacity(), 2 * LARGE);
    EXPECT_EQ(pool->kept_buffers(), 1u);
}

TEST(BufferPool, BuffersOutliveTheOwnersHandleAndMayBeFreedOnAnotherThread) {
    auto pool = BufferPool::create(2);
    PooledBuffer buffer = pool->acquire(LARGE);
    const std::weak_ptr<BufferPool> watched = pool;
    pool.reset();
    EXPECT_FALSE(watched.expired());
    std::thread([moved = std::move(buffer)]() mutable { moved = PooledBuffer(); }).join();
    EXPECT_TRUE(watched.expired());
}

// A builder that outgrows its first buffer moves into a larger one; both come
// from the pool and go back to it, and the bytes are the builder's usual ones.
TEST(PooledAllocator, AGrowingBuilderBuildsTheSameBytesAndGivesEveryBufferBack) {
    const auto pool = BufferPool::create(4);
    const std::vector<int16_t> samples(200000, 7);
    const auto build = [&samples](flatbuffers::FlatBufferBuilder& builder) {
        builder.Finish(builder.CreateVector(samples));
        return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    };
    flatbuffers::FlatBufferBuilder plain(BufferPool::MIN_POOLED_SIZE);
    const std::vector<uint8_t> expected = build(plain);
    {
        flatbuffers::FlatBufferBuilder pooled(BufferPool::MIN_POOLED_SIZE, new PooledAllocator(pool), true);
        EXPECT_EQ(build(pooled), expected);
        // Released, the buffer takes the allocator along and frees both later.
        flatbuffers::DetachedBuffer released = pooled.Release();
        EXPECT_EQ(std::vector<uint8_t>(released.data(), released.data() + released.size()), expected);
        EXPECT_EQ(pool->kept_buffers(), 1u);  // the first, outgrown buffer
    }
    EXPECT_EQ(pool->kept_buffers(), 2u);
}

}  // namespace
