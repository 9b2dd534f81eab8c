#pragma once
// The message queue of a worker thread: any thread posts, one worker takes the items in order and handles them.
//
// Threads: Post, PostFirst, Close and WaitIdle from any thread; Take from the one worker only. Take waits for an
// item and counts the item it returned before as handled, so WaitIdle returns once nothing waits and the worker
// has come back for more. Close drops what waits, makes every later Take return nothing (the worker's sign to
// end) and every later Post a no-op.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <class T> class Mailbox {
public:
    void Post(T item) { Put(std::move(item), false); }
    // Before everything that waits.
    void PostFirst(T item) { Put(std::move(item), true); }

    void Close() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed = true;
            m_items.clear();
        }
        m_signal.notify_all();
    }

    // The next item, waiting for one; nothing once the mailbox is closed.
    std::optional<T> Take() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_inHand = false;
        m_signal.notify_all();
        m_signal.wait(lock, [this] { return m_closed || !m_items.empty(); });
        if (m_closed)
            return std::nullopt;
        std::optional<T> item(std::move(m_items.front()));
        m_items.pop_front();
        m_inHand = true;
        return item;
    }

    // Until every item posted so far is handled, or the mailbox is closed.
    void WaitIdle() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_signal.wait(lock, [this] { return m_closed || (m_items.empty() && !m_inHand); });
    }

private:
    void Put(T item, bool first) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_closed)
                return;
            if (first)
                m_items.push_front(std::move(item));
            else
                m_items.push_back(std::move(item));
        }
        m_signal.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_signal;
    std::deque<T> m_items;
    bool m_inHand = false; // the worker holds an item it has not finished
    bool m_closed = false;
};
