#include "virtual_camera/replace_file.h"

#include "gentl_producer/expected.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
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

// How long a write to a pipe or device may go without progress before the store gives up: a
// reader that stops reading must not hold the registry for good.
constexpr int stalled_write_limit_ms = 10000;

// SIGPIPE blocked on this thread for the object's life, so that a reader leaving a pipe fails
// the write with EPIPE instead of ending the process; a SIGPIPE raised meanwhile is taken back.
class PipeSignalBlocked {
public:
    PipeSignalBlocked()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~PipeSignalBlocked()
    {
        if (!was_pending_) {
            timespec const none{};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalBlocked(PipeSignalBlocked const&) = delete;
    PipeSignalBlocked& operator=(PipeSignalBlocked const&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
};

// Writes to what cannot be replaced by a rename (a device, a FIFO). Opened without blocking, so
// a FIFO nobody reads fails at once; a write that makes no progress for the limit above fails.
GenTL::Error write_in_place(fs::path const& path, std::string_view text)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return io_error(errno == ENXIO ? "find a reader of" : "open", path, errno);
    PipeSignalBlocked pipe_signal;
    GenTL::Error error;
    std::size_t written = 0;
    while (written < text.size() && error.ok()) {
        ssize_t const n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            int const polled = ::poll(&ready, 1, stalled_write_limit_ms);
            if (polled == 0)
                error = io_error("write", path, ETIMEDOUT);
            else if (polled < 0 && errno != EINTR)
                error = io_error("write", path, errno);
        } else {
            error = io_error("write", path, n < 0 ? errno : EIO);
        }
    }
    if (::close(fd) != 0 && error.ok())
        error = io_error("close", path, errno);
    return error;
}

// Rewrites an existing regular file that no temporary file can be made beside. The room for the
// new text is taken first; without it the file is left as it was. Only then is it overwritten
// from the start and cut to the new length.
GenTL::Error rewrite_regular_file(fs::path const& path, std::string_view text)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return io_error("open", path, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int const err = errno;
        ::close(fd);
        return io_error("open", path, err);
    }
    auto const length = static_cast<off_t>(text.size());
    if (!text.empty()) {
        int const err = ::posix_fallocate(fd, 0, length);
        if (err != 0) {
            (void)::ftruncate(fd, st.st_size); // a partial allocation may have grown the file
            ::close(fd);
            return io_error("make room for the new text in", path, err);
        }
    }
    GenTL::Error error = write_all(fd, text, path);
    if (error.ok() && ::ftruncate(fd, length) != 0)
        error = io_error("write", path, errno);
    if (error.ok() && ::fsync(fd) != 0)
        error = io_error("flush", path, errno);
    if (::close(fd) != 0 && error.ok())
        error = io_error("close", path, errno);
    return error;
}

// A new, empty file beside `target` (mode 0666 less the umask), or -1 with errno set. Its name
// keeps at most the first 64 bytes of the target's, so a long target name still has room.
int create_temporary(fs::path const& target, fs::path& temporary)
{
    static std::atomic<unsigned> counter{0};
    fs::path const directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string const stem = target.filename().native().substr(0, 64);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = directory / fmt::format(".{}.{}-{}.tmp", stem, ::getpid(),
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
    if (fd < 0) {
        if (!exists)
            return io_error("create", target, errno);
        return rewrite_regular_file(target, text);
    }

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
