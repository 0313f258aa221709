#pragma once

/**
 * @file message_queue.h
 * @brief The unbounded first-in, first-out queue between the threads that post
 *        tasks to an active object and its worker threads.
 */

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace common::details {

/**
 * An unbounded, thread-safe FIFO of @p Message values.
 *
 * Messages are moved in and moved out, never copied. The mutex is held only to
 * push or pop one message, so a receiver may post to the same queue while it
 * handles what it received.
 */
template <typename Message>
class MessageQueue {
public:
    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    /** Appends @p message at the back and wakes one waiting receiver. Never
     *  blocks beyond the queue mutex, never fails for lack of room. */
    void send(Message message) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(std::move(message));
        }
        // Woken after the unlock, so the receiver does not block at once on
        // the mutex the sender still holds.
        m_not_empty.notify_one();
    }

    /** Blocks until the queue holds a message, then removes the front one and
     *  returns it; once the queue is closed, returns nothing when it is empty. */
    std::optional<Message> receive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_not_empty.wait(lock, [this] { return !m_messages.empty() || m_closed; });
        if (m_messages.empty()) {
            return std::nullopt;
        }
        std::optional<Message> front(std::move(m_messages.front()));
        m_messages.pop_front();
        return front;
    }

    /** Wakes every receiver for good: from now on an empty queue makes
     *  receive() return nothing instead of waiting. Messages sent later are
     *  still kept. Allocates nothing, so that an owner can stop its receivers
     *  when memory has run out. */
    void close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_not_empty.notify_all();
    }

private:
    std::mutex m_mutex;
    std::deque<Message> m_messages;
    std::condition_variable m_not_empty;
    bool m_closed = false;
};

}  // namespace common::details
