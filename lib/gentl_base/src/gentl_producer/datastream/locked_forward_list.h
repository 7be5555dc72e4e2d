#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace GenTL::Util {

// A stack of non-owned pointers behind its own mutex: items are appended at the end and taken
// from the end, so the most recently added item is the next one out.
template <class T>
class locked_forward_list {
public:
    void push_back(T* item)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(item);
    }

    // The most recently added item, removed; null when empty.
    T* pop_back()
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return nullptr;
        T* item = items_.back();
        items_.pop_back();
        return item;
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T*> items_;
};

} // namespace GenTL::Util
