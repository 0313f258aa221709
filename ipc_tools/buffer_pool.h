#pragma once

// Message buffers kept for reuse, so that steady streaming neither faults in
// fresh pages for every message nor hands large frees to another thread's
// allocator arena.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>

namespace ipc_tools {

class BufferPool;

/**
 * A byte buffer, 16-byte aligned, owned alone; taken from a pool and given
 * back to it when destroyed, or made and freed without one. Any thread may
 * destroy it.
 */
class PooledBuffer {
public:
    PooledBuffer() = default;
    /** A buffer of @p size bytes outside any pool. */
    explicit PooledBuffer(size_t size);
    PooledBuffer(PooledBuffer&& other) noexcept;
    PooledBuffer& operator=(PooledBuffer&& other) noexcept;
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    ~PooledBuffer();

    uint8_t* data() const { return m_data.get(); }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return !m_data; }

private:
    friend class BufferPool;
    PooledBuffer(std::unique_ptr<uint8_t[]> data, size_t capacity, std::shared_ptr<BufferPool> pool);
    void give_back() noexcept;

    std::unique_ptr<uint8_t[]> m_data;
    size_t m_capacity = 0;
    std::shared_ptr<BufferPool> m_pool;
};

/**
 * A few large buffers kept between messages. Buffers below MIN_POOLED_SIZE
 * are never pooled (the allocator serves them well). At most @p max_kept
 * buffers wait in the pool; a buffer given back beyond that is freed, and so
 * is one kept buffer whenever a request finds none that fits, so the buffers
 * live and kept together never outnumber the most that were live at once.
 * Thread-safe: its lock is held only to pick or keep a buffer.
 */
class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    static constexpr size_t MIN_POOLED_SIZE = 64 * 1024;

    static std::shared_ptr<BufferPool> create(size_t max_kept);

    /** A buffer of at least @p size bytes, never more than twice that.
     *  @throws std::bad_alloc */
    PooledBuffer acquire(size_t size);

    /** Buffers waiting for reuse. */
    size_t kept_buffers() const;

private:
    explicit BufferPool(size_t max_kept);
    friend class PooledBuffer;
    void keep(std::unique_ptr<uint8_t[]> data, size_t capacity) noexcept;

    struct Kept {
        size_t capacity;
        std::unique_ptr<uint8_t[]> data;
    };
    const size_t m_max_kept;
    mutable std::mutex m_mutex;
    std::vector<Kept> m_kept;
};

/**
 * A builder's allocator drawing from a pool. Made for one builder, which hands
 * it to the buffer it releases (own_allocator), so it lives as long as the
 * buffer, whichever thread frees that.
 */
class PooledAllocator final : public flatbuffers::Allocator {
public:
    explicit PooledAllocator(std::shared_ptr<BufferPool> pool);
    uint8_t* allocate(size_t size) override;
    void deallocate(uint8_t* p, size_t size) override;

private:
    std::shared_ptr<BufferPool> m_pool;
    // A builder holds one buffer, and two while it grows into a larger one.
    PooledBuffer m_current;
    PooledBuffer m_previous;
};

}  // namespace ipc_tools
