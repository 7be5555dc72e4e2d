#pragma once

#include <cstddef>
#include <vector>

namespace GenTL::Util {

// A first-in, first-out queue of non-owned pointers in a ring that grows (doubling) only when it
// is full. A queue that cycles through a fixed set of buffers therefore stops allocating once it
// has held the most it ever holds, unlike std::deque, which allocates a block every few pushes.
// Not synchronised: the owner guards it.
template <class T>
class pointer_fifo {
public:
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    void push_back(T* item)
    {
        if (size_ == ring_.size())
            grow();
        ring_[(head_ + size_) % ring_.size()] = item;
        ++size_;
    }

    // The oldest item; the queue must not be empty.
    T* front() const noexcept { return ring_[head_]; }

    void pop_front() noexcept
    {
        head_ = (head_ + 1) % ring_.size();
        --size_;
    }

    // Calls `fn` for every item, oldest first.
    template <class Fn>
    void for_each(Fn&& fn) const
    {
        for (std::size_t i = 0; i < size_; ++i)
            fn(ring_[(head_ + i) % ring_.size()]);
    }

    // Empties the queue and keeps its room.
    void clear() noexcept
    {
        head_ = 0;
        size_ = 0;
    }

private:
    void grow()
    {
        std::vector<T*> larger(ring_.empty() ? 16 : 2 * ring_.size());
        for (std::size_t i = 0; i < size_; ++i)
            larger[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(larger);
        head_ = 0;
    }

    std::vector<T*> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

} // namespace GenTL::Util
