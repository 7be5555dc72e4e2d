#include "virtual_camera/replace_file.h"

#include "gentl_producer/expected.h"
#include "gentl_producer/util/write_file.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace VirtualCamera {

namespace {

namespace fs = std::filesystem;

GenTL::Error io_error(std::string_view action, fs::path const& path, int err)
{
    return GenTL::make_error_text(GenTL::GC_ERR_IO, "Failed to {} '{}'. Err: {}.", action, path.native(),
        std::generic_category().message(err));
}

// The file a path names once symbolic links are followed; a dangling link gives the path of the
// file it would create.
GenTL::expected<fs::path> follow_links(fs::path path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::error_code ec;
        fs::path const target = fs::read_symlink(path, ec);
        if (ec)
            return GenTL::unexpected{io_error("follow the link", path, ec.value())};
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return GenTL::unexpected{io_error("follow the link", path, ELOOP)};
}

GenTL::Error write_all(int fd, std::string_view text, fs::path const& path)
{
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t const n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return io_error("write", path, n < 0 ? errno : EIO);
    }
    return {};
}

GenTL::Error write_in_place(fs::path const& path, std::string_view text)
{
    auto const result = GenTL::Producer::Util::write_file(path, text);
    if (result.ok())
        return {};
    return GenTL::Error(GenTL::GC_ERR_IO, result.text);
}

// A new, empty file beside `target` (mode 0666 less the umask), or -1 with errno set.
int create_temporary(fs::path const& target, fs::path& temporary)
{
    static std::atomic<unsigned> counter{0};
    fs::path const directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = directory / fmt::format(".{}.{}-{}.tmp", target.filename().native(), ::getpid(),
                                    counter.fetch_add(1, std::memory_order_relaxed));
        int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

GenTL::Error replace_file_contents(std::string_view path_text, std::string_view text)
{
    auto followed = follow_links(fs::path(path_text));
    if (!followed)
        return std::move(followed).error();
    fs::path const target = std::move(*followed);

    struct stat st;
    bool const exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return write_in_place(target, text);

    fs::path temporary;
    int const fd = create_temporary(target, temporary);
    if (fd < 0)
        return write_in_place(target, text);

    GenTL::Error error;
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0)
        error = io_error("set the permissions for", target, errno);
    if (error.ok())
        error = write_all(fd, text, target);
    if (error.ok() && ::fsync(fd) != 0)
        error = io_error("flush", target, errno);
    if (::close(fd) != 0 && error.ok())
        error = io_error("close", target, errno);
    if (error.ok() && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = io_error("replace", target, errno);
    if (error.failed())
        ::unlink(temporary.c_str());
    return error;
}

} // namespace VirtualCamera
