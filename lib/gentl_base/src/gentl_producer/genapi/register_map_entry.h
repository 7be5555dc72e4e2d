#pragma once

// One register range of a module's register map and the kinds of entries that serve it.
//
// The map (register_map.h) finds the range of an access, applies its exact-access rule and hands
// the entry the offset inside the range, the consumer's buffer and the byte count. Entries take no
// lock of their own: callables do whatever locking the module needs, and the text value reference
// locks the mutex the module supplies with the text.

#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "gentl_producer/error.h"

namespace GenTL::Producer::Util {

class RegisterMapEntry {
public:
    virtual ~RegisterMapEntry() = default;
    // Fills the buffer with `length` bytes of the range from `offset`; may lower `length` to the
    // count delivered.
    virtual GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) = 0;
    // Takes `length` bytes for the range from `offset`; may lower `length` to the count taken.
    virtual GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) = 0;
};

using command_fn = std::function<GenTL::Error()>;
using change_fn = std::function<void()>;
template <class T>
using getter_fn = std::function<GenTL::Error(T&)>;
template <class T>
using setter_fn = std::function<GenTL::Error(T)>;
using char_getter_fn = std::function<GenTL::Error(char*, std::size_t)>;
using char_setter_fn = std::function<GenTL::Error(const char*, std::size_t)>;
using text_getter_fn = std::function<GenTL::Error(std::string&)>;
using text_setter_fn = std::function<GenTL::Error(std::string_view)>;
using span_getter_fn = std::function<GenTL::Error(std::span<std::byte>)>;
using span_setter_fn = std::function<GenTL::Error(std::span<const std::byte>)>;
using indexed_getter_fn = std::function<GenTL::Error(std::size_t, long long&)>;
using indexed_setter_fn = std::function<GenTL::Error(std::size_t, long long)>;

// The value types of the typed kinds; each travels as its full width in host byte order.
template <class T>
concept register_value =
    std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, unsigned int> ||
    std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long> || std::is_same_v<T, float> ||
    std::is_same_v<T, double>;

// Every write runs the command, whatever is written; reads are refused.
class RegCommand final : public RegisterMapEntry {
public:
    explicit RegCommand(command_fn command) : command_(std::move(command)) {}
    GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) override;
    GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) override;

private:
    command_fn command_;
};

// A module variable read and written as its full width, as one relaxed atomic access (other
// threads may use the variable meanwhile through std::atomic_ref). A bool stores any non-zero
// byte as true.
template <register_value T>
class ValueRef final : public RegisterMapEntry {
public:
    ValueRef(T& value, change_fn on_change) : value_(value), on_change_(std::move(on_change)) {}
    GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) override;
    GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) override;

private:
    T& value_;
    change_fn on_change_;
};

// A module text as a register of `length` bytes, zero-padded on reads. Every access holds the
// module's mutex; the change callback runs after it is released, so it may take the mutex itself.
class ValueRefText final : public RegisterMapEntry {
public:
    ValueRefText(std::string& value, std::mutex& guard, change_fn on_change, std::size_t length)
        : value_(value), guard_(guard), on_change_(std::move(on_change)), length_(length)
    {
    }
    GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) override;
    GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) override;

private:
    std::string& value_;
    std::mutex& guard_;
    change_fn on_change_;
    std::size_t length_;
};

// A text that never changes while it is served (the document text), read like ValueRefText;
// writes are refused.
class ReadOnlyText final : public RegisterMapEntry {
public:
    ReadOnlyText(const std::string& value, std::size_t length) : value_(value), length_(length) {}
    GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) override;
    GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) override;

private:
    const std::string& value_;
    std::size_t length_;
};

// A value produced by a getter and taken by a setter; a missing one refuses the access.
template <register_value T>
class ReadWrite final : public RegisterMapEntry {
public:
    ReadWrite(getter_fn<T> getter, setter_fn<T> setter) : getter_(std::move(getter)), setter_(std::move(setter)) {}
    GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) override;
    GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) override;

private:
    getter_fn<T> getter_;
    setter_fn<T> setter_;
};

// A text register served by character-buffer callables.
class ReadWriteString final : public RegisterMapEntry {
public:
    ReadWriteString(char_getter_fn getter, char_setter_fn setter, std::size_t length)
        : getter_(std::move(getter)), setter_(std::move(setter)), length_(length)
    {
    }
    GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) override;
    GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) override;

private:
    char_getter_fn getter_;
    char_setter_fn setter_;
    std::size_t length_;
};

// A text register served by callables that produce and take whole texts.
class ReadWriteString_func final : public RegisterMapEntry {
public:
    ReadWriteString_func(text_getter_fn getter, text_setter_fn setter, std::size_t length)
        : getter_(std::move(getter)), setter_(std::move(setter)), length_(length)
    {
    }
    GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) override;
    GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) override;

private:
    text_getter_fn getter_;
    text_setter_fn setter_;
    std::size_t length_;
};

// A byte block handed to the callables as the caller's bytes; the offset is not used.
class ReadWriteSpan final : public RegisterMapEntry {
public:
    ReadWriteSpan(span_getter_fn getter, span_setter_fn setter, std::size_t length)
        : getter_(std::move(getter)), setter_(std::move(setter)), length_(length)
    {
    }
    GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) override;
    GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) override;

private:
    span_getter_fn getter_;
    span_setter_fn setter_;
    std::size_t length_;
};

// `count` 64-bit elements, element i at offset 8 * i.
class ReadWriteWithIndex final : public RegisterMapEntry {
public:
    ReadWriteWithIndex(std::size_t count, indexed_getter_fn getter, indexed_setter_fn setter)
        : count_(count), getter_(std::move(getter)), setter_(std::move(setter))
    {
    }
    GenTL::Error read_mem(std::size_t offset, void* buffer, std::size_t& length) override;
    GenTL::Error write_mem(std::size_t offset, const void* buffer, std::size_t& length) override;

private:
    GenTL::Error check_access(std::size_t offset, std::size_t length) const;

    std::size_t count_;
    indexed_getter_fn getter_;
    indexed_setter_fn setter_;
};

extern template class ValueRef<bool>;
extern template class ValueRef<int>;
extern template class ValueRef<unsigned int>;
extern template class ValueRef<long long>;
extern template class ValueRef<unsigned long long>;
extern template class ValueRef<float>;
extern template class ValueRef<double>;
extern template class ReadWrite<bool>;
extern template class ReadWrite<int>;
extern template class ReadWrite<unsigned int>;
extern template class ReadWrite<long long>;
extern template class ReadWrite<unsigned long long>;
extern template class ReadWrite<float>;
extern template class ReadWrite<double>;

} // namespace GenTL::Producer::Util
