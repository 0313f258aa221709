#pragma once

/**
 * @file message_queue.h
 * @brief The unbounded first-in, first-out queue between the threads that post
 *        tasks to an active object and its worker threads.
 */

#include <condition_variable>
#include <cstddef>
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
     *  returns it. Once the queue is closed, hands out only the messages it
     *  held when it closed, then returns nothing without waiting. */
    std::optional<Message> receive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_not_empty.wait(lock, [this] { return !m_messages.empty() || m_closed; });
        if (m_closed) {
            if (m_left_to_hand_out == 0) {
                return std::nullopt;
            }
            --m_left_to_hand_out;
        }
        std::optional<Message> front(std::move(m_messages.front()));
        m_messages.pop_front();
        return front;
    }

    /** Marks the end of what receivers get: the messages held now are still
     *  handed out, those sent later are kept but never handed out. Wakes every
     *  receiver. A second call changes nothing. Allocates nothing, so that an
     *  owner can stop its receivers when memory has run out. */
    void close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed) {
                return;
            }
            m_closed = true;
            // Sending appends and receiving takes from the front, so the
            // messages held now stay the first ones.
            m_left_to_hand_out = m_messages.size();
        }
        m_not_empty.notify_all();
    }

private:
    std::mutex m_mutex;
    std::deque<Message> m_messages;
    std::condition_variable m_not_empty;
    bool m_closed = false;
    size_t m_left_to_hand_out = 0;  // once closed
};

}  // namespace common::details
