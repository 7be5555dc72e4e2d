/*
 * Saves a block of bytes to a file through raw POSIX calls and reports a failure as a code and a
 * text instead of throwing for it. The public overloads and the detail one all end in write_bytes,
 * which opens, writes in a loop and closes, and returns at the first step that fails. Empty data
 * skips the loop, so the result is an empty file.
 */
#include "gentl_producer/util/write_file.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace GenTL::Producer::Util {

namespace {

constexpr std::int32_t error_generic = -1001; // GC_ERR_ERROR
constexpr std::int32_t error_io = -1010;      // GC_ERR_IO

std::string errno_text(int err)
{
    return std::generic_category().message(err);
}

WriteFileResult write_bytes(std::filesystem::path const& path, char const* data, std::size_t size,
                            detail::close_function close_fd = ::close)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return {error_generic, fmt::format("Failed to open file '{}'. Err: {}.", path.native(), errno_text(errno))};
    }

    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop resumes at the offset reached. An
    // interrupted call is repeated from the same offset, and a return of 0 ends the loop as an
    // error, since repeating it could spin forever.
    while (written < size) {
        ssize_t const n = ::write(fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The reason is taken before close, which may overwrite errno.
            std::string const reason = n < 0 ? errno_text(errno) : "no progress";
            ::close(fd);
            return {error_io, fmt::format("Failed to write file '{}'. Err: {}; {} of {} bytes written.",
                                          path.native(), reason, written, size)};
        }
    }

    if (close_fd(fd) != 0) {
        return {error_io, fmt::format("Failed to close file '{}'. Err: {}.", path.native(), errno_text(errno))};
    }
    return {};
}

} // namespace

WriteFileResult write_file(std::filesystem::path const& path, std::string_view data)
{
    return write_bytes(path, data.data(), data.size());
}

WriteFileResult write_file(std::filesystem::path const& path, std::span<std::byte const> data)
{
    return write_bytes(path, reinterpret_cast<char const*>(data.data()), data.size());
}

WriteFileResult detail::write_file(std::filesystem::path const& path, std::string_view data,
                                   close_function close_fd)
{
    return write_bytes(path, data.data(), data.size(), close_fd);
}

} // namespace GenTL::Producer::Util
