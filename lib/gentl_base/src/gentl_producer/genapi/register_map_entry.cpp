/*
 * Moves register bytes between the consumer's buffer and whatever backs the register: a bound
 * variable, a text or a pair of callables. The typed kinds ignore offset and length and rely on
 * the map to pass only exact accesses, while the text, block and indexed kinds check or clip the
 * request themselves. Where a callable is missing, that direction answers with access denied.
 * Callable results go back to the caller as they are, and length is lowered only where fewer bytes
 * are delivered or taken.
 */
#include "gentl_producer/genapi/register_map_entry.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace GenTL::Producer::Util {
namespace {

template <class T>
T load_value(const void* buffer) noexcept
{
    if constexpr (std::is_same_v<T, bool>) {
        // Any byte but 0 is true; copying the byte itself would make an invalid bool.
        return *static_cast<const unsigned char*>(buffer) != 0;
    } else {
        // Copied with memcpy because the consumer's buffer need not be aligned for T.
        T value;
        std::memcpy(&value, buffer, sizeof value);
        return value;
    }
}

template <class T>
void store_value(void* buffer, const T& value) noexcept
{
    std::memcpy(buffer, &value, sizeof value);
}

// Bytes [offset, offset + n) of a register of `register_length` bytes holding `text`, zero past
// the text's end.
GenTL::Error read_text_range(std::string_view text, std::size_t register_length, std::size_t offset,
                             void* buffer, std::size_t n)
{
    // Testing n first keeps the subtraction from wrapping. In a 10-byte register, 4 bytes at
    // offset 6 pass, while 4 at offset 8 are refused rather than cut short.
    if (n > register_length || offset > register_length - n) {
        return GenTL::Error(GC_ERR_INVALID_ADDRESS);
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t copied = 0;
    // With the text "abc" in an 8-byte register, 4 bytes from offset 2 give 'c' and three zeros.
    // An offset at or past the text's end copies nothing and yields only zeros.
    if (offset < text.size()) {
        copied = std::min<std::size_t>(text.size() - offset, n);
        std::memcpy(out, text.data() + offset, copied);
    }
    std::memset(out + copied, 0, n - copied);
    return {};
}

} // namespace

GenTL::Error RegCommand::read_mem(std::size_t, void*, std::size_t&)
{
    return GenTL::Error(GC_ERR_ACCESS_DENIED);
}

GenTL::Error RegCommand::write_mem(std::size_t, const void*, std::size_t&)
{
    // The command's own result becomes the result of the write. The map refuses empty commands, so
    // there is no test here.
    return command_();
}

// The bound variable is read and written whole: the module's other threads (a frame path, say)
// read and write it too, through std::atomic_ref as well.
template <register_value T>
GenTL::Error ValueRef<T>::read_mem(std::size_t, void* buffer, std::size_t&)
{
    // A plain T variable is only guaranteed alignof(T). On a platform where atomic access needs
    // more, this stops the build instead of leaving undefined behaviour.
    static_assert(alignof(T) >= std::atomic_ref<T>::required_alignment);
    // Relaxed order prevents torn values but orders nothing else: a reader must not conclude from
    // this value that other data is already visible.
    store_value(buffer, std::atomic_ref<T>(value_).load(std::memory_order_relaxed));
    return {};
}

template <register_value T>
GenTL::Error ValueRef<T>::write_mem(std::size_t, const void* buffer, std::size_t&)
{
    // Stored before the callback, so the callback finds the new value. It runs on the writing
    // thread, even if the value written equals the old one.
    std::atomic_ref<T>(value_).store(load_value<T>(buffer), std::memory_order_relaxed);
    if (on_change_) {
        on_change_();
    }
    return {};
}

GenTL::Error ValueRefText::read_mem(std::size_t offset, void* buffer, std::size_t& length)
{
    // Held across the whole copy, so that the text cannot be resized or reallocated while its
    // bytes are read.
    std::lock_guard lock(guard_);
    return read_text_range(value_, length_, offset, buffer, length);
}

GenTL::Error ValueRefText::write_mem(std::size_t offset, const void* buffer, std::size_t& length)
{
    // Has to precede the next test, whose subtraction would wrap for a length above the
    // register's.
    if (length > length_) {
        return GenTL::Error(GC_ERR_INVALID_ADDRESS);
    }
    if (offset > length_ - length) {
        return GenTL::Error(GC_ERR_BUFFER_TOO_SMALL);
    }
    {
        std::lock_guard lock(guard_);
        // The text ends exactly after the bytes written, zero-extended up to the offset.
        value_.resize(offset + length);
        // Writing 2 bytes at offset 1 over "abcdef" leaves a 3-byte text: 'a' and the two new
        // bytes. NUL bytes in the buffer are stored like any others and count towards the text's
        // size.
        std::memcpy(value_.data() + offset, buffer, length);
    }
    if (on_change_) {
        on_change_();
    }
    return {};
}

GenTL::Error ReadOnlyText::read_mem(std::size_t offset, void* buffer, std::size_t& length)
{
    return read_text_range(value_, length_, offset, buffer, length);
}

GenTL::Error ReadOnlyText::write_mem(std::size_t, const void*, std::size_t&)
{
    return GenTL::Error(GC_ERR_ACCESS_DENIED);
}

template <register_value T>
GenTL::Error ReadWrite<T>::read_mem(std::size_t, void* buffer, std::size_t&)
{
    if (!getter_) {
        return GenTL::Error(GC_ERR_ACCESS_DENIED);
    }
    // Zero-initialised, so a getter that succeeds without assigning gives 0 rather than an
    // indeterminate value. If it fails, the buffer stays untouched.
    T value{};
    GenTL::Error result = getter_(value);
    if (result.ok()) {
        store_value(buffer, value);
    }
    return result;
}

template <register_value T>
GenTL::Error ReadWrite<T>::write_mem(std::size_t, const void* buffer, std::size_t&)
{
    if (!setter_) {
        return GenTL::Error(GC_ERR_ACCESS_DENIED);
    }
    return setter_(load_value<T>(buffer));
}

GenTL::Error ReadWriteString::read_mem(std::size_t offset, void* buffer, std::size_t& length)
{
    if (!getter_) {
        return GenTL::Error(GC_ERR_ACCESS_DENIED);
    }
    // The common read from the start lets the getter fill the caller's buffer directly, told only
    // how many bytes were asked for.
    if (offset == 0 && length <= length_) {
        return getter_(static_cast<char*>(buffer), length);
    }
    // The getter knows no offset, so for other reads it renders the whole register into a zeroed
    // scratch buffer, from which the wanted part is copied.
    std::string scratch(length_, '\0');
    GenTL::Error result = getter_(scratch.data(), length_);
    if (result.failed()) {
        return result;
    }
    // The map only passes offsets inside the range, so the subtraction cannot wrap. In a 32-byte
    // register, 64 bytes asked from offset 8 deliver 24, and length reports that.
    const std::size_t count = std::min(length, length_ - offset);
    std::memcpy(buffer, scratch.data() + offset, count);
    length = count;
    return {};
}

GenTL::Error ReadWriteString::write_mem(std::size_t offset, const void* buffer, std::size_t& length)
{
    // The setter takes no offset either, so a write must begin at the register's start.
    if (offset != 0) {
        return GenTL::Error(GC_ERR_INVALID_ADDRESS);
    }
    if (!setter_) {
        return GenTL::Error(GC_ERR_ACCESS_DENIED);
    }
    // Excess bytes are dropped, not refused: 40 bytes sent to a 32-byte register hand over 32, and
    // length tells the caller so.
    length = std::min(length_, length);
    return setter_(static_cast<const char*>(buffer), length);
}

GenTL::Error ReadWriteString_func::read_mem(std::size_t offset, void* buffer, std::size_t& length)
{
    if (!getter_) {
        return GenTL::Error(GC_ERR_ACCESS_DENIED);
    }
    std::string text;
    // Called anew for each read, so a consumer that fetches the register in pieces may see a text
    // that changed in between.
    GenTL::Error result = getter_(text);
    if (result.failed()) {
        return result;
    }
    // Text beyond the register's length is cut off; one that fills the register completely is
    // delivered without a terminating NUL.
    if (text.size() > length_) {
        text.resize(length_);
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t copied = 0;
    if (offset < text.size()) {
        copied = std::min<std::size_t>(length, text.size() - offset);
        std::memcpy(out, text.data() + offset, copied);
    }
    // The rest of the caller's buffer would otherwise keep stale bytes after the text; the
    // whole buffer is the register's content, so all of it counts as read.
    std::memset(out + copied, 0, length - copied);
    return {};
}

GenTL::Error ReadWriteString_func::write_mem(std::size_t offset, const void* buffer, std::size_t& length)
{
    if (offset != 0) {
        return GenTL::Error(GC_ERR_INVALID_ADDRESS);
    }
    if (!setter_) {
        return GenTL::Error(GC_ERR_ACCESS_DENIED);
    }
    length = std::min(length_, length);
    std::string_view text(static_cast<const char*>(buffer), length);
    // Strips the padding of a fixed-size write: "abc" followed by five NULs reaches the setter as
    // 3 characters, and a buffer of only NULs as an empty text. NULs between other characters
    // stay. The view points into the caller's buffer, so a setter must copy what it wants to keep.
    const auto last = text.find_last_not_of('\0');
    text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
    return setter_(text);
}

GenTL::Error ReadWriteSpan::read_mem(std::size_t, void* buffer, std::size_t& length)
{
    if (!getter_) {
        return GenTL::Error(GC_ERR_ACCESS_DENIED);
    }
    // Too long a request is refused rather than clipped. A shorter one passes, and the getter sees
    // a span of just that size.
    if (length > length_) {
        return GenTL::Error(GC_ERR_BUFFER_TOO_SMALL);
    }
    return getter_(std::span<std::byte>(static_cast<std::byte*>(buffer), length));
}

GenTL::Error ReadWriteSpan::write_mem(std::size_t, const void* buffer, std::size_t& length)
{
    if (!setter_) {
        return GenTL::Error(GC_ERR_ACCESS_DENIED);
    }
    if (length > length_) {
        return GenTL::Error(GC_ERR_BUFFER_TOO_SMALL);
    }
    return setter_(std::span<const std::byte>(static_cast<const std::byte*>(buffer), length));
}

// Shared by reads and writes: accepts exactly one whole, aligned element. With 4 elements, offset
// 24 is index 3 and passes, offset 20 is misaligned, and offset 32 is index 4 and refused.
GenTL::Error ReadWriteWithIndex::check_access(std::size_t offset, std::size_t length) const
{
    if (length != 8) {
        return GenTL::make_error_text(GC_ERR_INVALID_PARAMETER,
                                      "Integer register of size 8 does not support any other read length.");
    }
    if (offset % 8 != 0) {
        return GenTL::make_error_text(GC_ERR_INVALID_ADDRESS,
                                      "Integer register of size 8 does not support any other alignment then 8.");
    }
    if (offset / 8 >= count_) {
        return GenTL::make_error_text(GC_ERR_INVALID_PARAMETER,
                                      "Index {} requested of Integer register with size == {}.", offset / 8, count_);
    }
    return {};
}

GenTL::Error ReadWriteWithIndex::read_mem(std::size_t offset, void* buffer, std::size_t& length)
{
    // Tested before the position, so a missing getter gives access denied whatever the offset and
    // length.
    if (!getter_) {
        return GenTL::make_error_text(GC_ERR_ACCESS_DENIED, "WriteOnly register");
    }
    if (GenTL::Error check = check_access(offset, length); check.failed()) {
        return check;
    }
    long long value = 0;
    GenTL::Error result = getter_(offset / 8, value);
    if (result.ok()) {
        store_value(buffer, value);
    }
    return result;
}

GenTL::Error ReadWriteWithIndex::write_mem(std::size_t offset, const void* buffer, std::size_t& length)
{
    if (!setter_) {
        return GenTL::make_error_text(GC_ERR_ACCESS_DENIED, "ReadOnly register");
    }
    if (GenTL::Error check = check_access(offset, length); check.failed()) {
        return check;
    }
    // The setter receives the element index, not the byte offset: offset 16 becomes index 2.
    return setter_(offset / 8, load_value<long long>(buffer));
}

// The template members are defined only in this source, and the header declares these
// instantiations extern. Each type listed there needs its line here, or code using it fails to
// link.
template class ValueRef<bool>;
template class ValueRef<int>;
template class ValueRef<unsigned int>;
template class ValueRef<long long>;
template class ValueRef<unsigned long long>;
template class ValueRef<float>;
template class ValueRef<double>;
template class ReadWrite<bool>;
template class ReadWrite<int>;
template class ReadWrite<unsigned int>;
template class ReadWrite<long long>;
template class ReadWrite<unsigned long long>;
template class ReadWrite<float>;
template class ReadWrite<double>;

} // namespace GenTL::Producer::Util
