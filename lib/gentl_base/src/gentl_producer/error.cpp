/*
 * Maps GenTL error codes to fixed texts and lets an Error carry a text of its own in a single
 * malloc block. Building an Error with a non-empty text copies the characters into a string_ref;
 * copying an Error makes a second block, while moving hands the block over. Nothing here throws:
 * when an allocation fails the reference stays empty, and text() falls back to the standard text
 * of the code.
 */
#include "gentl_producer/error.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace GenTL {

std::string_view gc_error_to_view(GC_ERROR code) noexcept
{
    switch (code) {
    case GC_ERR_SUCCESS: return "No Error";
    case GC_ERR_ERROR: return "Generic Error";
    case GC_ERR_NOT_INITIALIZED: return "GCInitLib was not called";
    case GC_ERR_NOT_IMPLEMENTED: return "Function is not implemented";
    case GC_ERR_RESOURCE_IN_USE: return "Resource in use";
    case GC_ERR_ACCESS_DENIED: return "Access Denied";
    case GC_ERR_INVALID_HANDLE: return "Invalid Handle";
    case GC_ERR_INVALID_ID: return "Invalid ID specified";
    case GC_ERR_NO_DATA: return "No Data";
    case GC_ERR_INVALID_PARAMETER: return "Invalid Parameter";
    case GC_ERR_IO: return "IO Error";
    case GC_ERR_TIMEOUT: return "Timeout";
    case GC_ERR_ABORT: return "Operation Aborted";
    case GC_ERR_INVALID_BUFFER: return "Invalid Buffer";
    case GC_ERR_NOT_AVAILABLE: return "Not Available";
    case GC_ERR_INVALID_ADDRESS: return "Invalid Address";
    case GC_ERR_BUFFER_TOO_SMALL: return "Buffer too small";
    case GC_ERR_INVALID_INDEX: return "Invalid Index";
    case GC_ERR_PARSING_CHUNK_DATA: return "Error parsing chunk data";
    case GC_ERR_INVALID_VALUE: return "Invalid Value specified";
    case GC_ERR_RESOURCE_EXHAUSTED: return "Resource Exhausted";
    case GC_ERR_OUT_OF_MEMORY: return "Out of memory";
    case GC_ERR_BUSY: return "Busy";
    case GC_ERR_AMBIGUOUS: return "Ambiguous";
    default: return {};
    }
}

namespace detail {

struct string_ref::block {
    void (*release)(block*);
    std::size_t length;
    char text[1]; // length characters and a NUL
};

string_ref string_ref::alloc(std::string_view text) noexcept
{
    // The declared text[1] only marks where the characters start. A text of 5 characters needs the
    // bytes before it plus 6, the last for the NUL.
    void* memory = std::malloc(offsetof(block, text) + text.size() + 1);
    if (!memory)
        return {};
    auto* b = static_cast<block*>(memory);
    // reset() frees through this pointer, so the block goes back to the free that matches the
    // malloc above.
    b->release = [](block* p) { std::free(p); };
    b->length = text.size();
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!text.empty())
        std::memcpy(b->text, text.data(), text.size());
    b->text[text.size()] = '\0';
    string_ref result;
    result.block_ = b;
    return result;
}

std::string_view string_ref::view() const noexcept
{
    return block_ ? std::string_view(block_->text, block_->length) : std::string_view();
}

void string_ref::reset() noexcept
{
    if (block_) {
        // The member is cleared first, so a second reset() finds nothing to free.
        block* b = std::exchange(block_, nullptr);
        b->release(b);
    }
}

} // namespace detail

Error::Error(GC_ERROR code, std::string_view text) noexcept : code_(code)
{
    if (!text.empty())
        text_ = detail::string_ref::alloc(text);
}

Error::Error(Error const& other) noexcept : code_(other.code_)
{
    if (other.text_)
        text_ = detail::string_ref::alloc(other.text_.view());
}

Error& Error::operator=(Error const& other) noexcept
{
    if (this != &other) {
        code_ = other.code_;
        // The new block is filled before the move assignment releases the old one.
        text_ = other.text_ ? detail::string_ref::alloc(other.text_.view()) : detail::string_ref();
    }
    return *this;
}

std::string_view Error::text() const noexcept
{
    // The view points into this object's block or at a literal; in the first case it ends with the
    // Error or its next assignment.
    return text_ ? text_.view() : gc_error_to_view(code_);
}

} // namespace GenTL
