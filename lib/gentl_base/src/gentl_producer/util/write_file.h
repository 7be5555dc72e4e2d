#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace GenTL::Producer::Util {

// Outcome of a file write: a GenTL error code (0 on success) and, on failure, a text naming
// the file and the system's reason.
struct WriteFileResult {
    std::int32_t code = 0;
    std::string text;

    bool ok() const noexcept { return code == 0; }
};

// Writes `data` to the file at `path`, creating or truncating it. A file that cannot be opened
// answers -1001 ("Failed to open file '<path>'. Err: <reason>."); a write that does not take
// every byte or a failing close answers -1010 with a text naming the file.
WriteFileResult write_file(std::filesystem::path const& path, std::string_view data);
WriteFileResult write_file(std::filesystem::path const& path, std::span<std::byte const> data);

namespace detail {
// write_file with the call that closes the descriptor supplied, so that tests can make the close
// fail (local file systems practically never do). `close_fd` has the contract of ::close.
using close_function = int (*)(int fd);
WriteFileResult write_file(std::filesystem::path const& path, std::string_view data, close_function close_fd);
} // namespace detail

} // namespace GenTL::Producer::Util
