/*
 * Implements pooled message buffers: a PooledBuffer owns its bytes and, when destroyed or
 * reassigned, hands them to the BufferPool it came from; the pool keeps up to max_kept of them and
 * serves acquire() by best fit; PooledAllocator lets a flatbuffers builder draw its buffers from a
 * pool, holding the current and previous one until the builder frees them. Pools are made only
 * through create(), because acquire() gives each pooled buffer a shared_from_this() share.
 */
#include "ipc_tools/buffer_pool.h"

#include <algorithm>
#include <new>

namespace ipc_tools {

namespace {

// Sizes are rounded up so that messages of nearly the same size share buffers.
constexpr size_t SIZE_GRANULE = 4096;

size_t pooled_capacity(size_t size) {
    // Rounds up to a whole granule: 70,000 bytes becomes 18 × 4096 = 73,728.
    return (size + SIZE_GRANULE - 1) / SIZE_GRANULE * SIZE_GRANULE;
}

}  // namespace

PooledBuffer::PooledBuffer(size_t size) : m_data(new uint8_t[size]), m_capacity(size) {}

PooledBuffer::PooledBuffer(std::unique_ptr<uint8_t[]> data, size_t capacity, std::shared_ptr<BufferPool> pool)
        : m_data(std::move(data)), m_capacity(capacity), m_pool(std::move(pool)) {}

PooledBuffer::PooledBuffer(PooledBuffer&& other) noexcept
        : m_data(std::move(other.m_data)), m_capacity(std::exchange(other.m_capacity, 0)),
          m_pool(std::move(other.m_pool)) {}

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
    if (this != &other) {
        // Returns this buffer's own bytes to their pool before taking over other's.
        give_back();
        m_data = std::move(other.m_data);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_pool = std::move(other.m_pool);
    }
    return *this;
}

PooledBuffer::~PooledBuffer() {
    give_back();
}

void PooledBuffer::give_back() noexcept {
    if (m_pool && m_data) {
        m_pool->keep(std::move(m_data), m_capacity);
    }
    m_data.reset();
    m_pool.reset();
    m_capacity = 0;
}

BufferPool::BufferPool(size_t max_kept) : m_max_kept(max_kept) {
    m_kept.reserve(max_kept);
}

std::shared_ptr<BufferPool> BufferPool::create(size_t max_kept) {
    return std::shared_ptr<BufferPool>(new BufferPool(max_kept));
}

PooledBuffer BufferPool::acquire(size_t size) {
    if (size < MIN_POOLED_SIZE) {
        return PooledBuffer(size);
    }
    std::unique_ptr<uint8_t[]> unfit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto best = m_kept.end();
        for (auto kept = m_kept.begin(); kept != m_kept.end(); ++kept) {
            // Accepts capacities from size up to twice size and keeps the smallest: for 70,000 a
            // kept 73,728 fits, while 147,456 does not because its half exceeds 70,000.
            if (kept->capacity >= size && kept->capacity / 2 <= size &&
                (best == m_kept.end() || kept->capacity < best->capacity)) {
                best = kept;
            }
        }
        if (best != m_kept.end()) {
            Kept taken = std::move(*best);
            m_kept.erase(best);
            return PooledBuffer(std::move(taken.data), taken.capacity, shared_from_this());
        }
        // With no fit, the oldest kept buffer is dropped, so the number of buffers held stays
        // bounded.
        if (!m_kept.empty()) {
            // Freed outside the lock.
            unfit = std::move(m_kept.front().data);
            m_kept.erase(m_kept.begin());
        }
    }
    unfit.reset();
    const size_t capacity = pooled_capacity(size);
    return PooledBuffer(std::unique_ptr<uint8_t[]>(new uint8_t[capacity]), capacity, shared_from_this());
}

size_t BufferPool::kept_buffers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept.size();
}

void BufferPool::keep(std::unique_ptr<uint8_t[]> data, size_t capacity) noexcept {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kept.size() < m_max_kept) {
            // Reserved when the pool was made, so keeping never allocates.
            m_kept.push_back(Kept{capacity, std::move(data)});
            return;
        }
    }
    // The pool is full: the buffer is freed here, outside the lock.
}

PooledAllocator::PooledAllocator(std::shared_ptr<BufferPool> pool) : m_pool(std::move(pool)) {}

uint8_t* PooledAllocator::allocate(size_t size) {
    PooledBuffer buffer = m_pool->acquire(size);
    // Moving into m_previous destroys the buffer held there before, returning it to the pool.
    m_previous = std::move(m_current);
    m_current = std::move(buffer);
    return m_current.data();
}

void PooledAllocator::deallocate(uint8_t* p, size_t /*size*/) {
    // Pointers matching neither held buffer are ignored.
    if (p == m_current.data()) {
        m_current = PooledBuffer();
    } else if (p == m_previous.data()) {
        m_previous = PooledBuffer();
    }
}

}  // namespace ipc_tools
