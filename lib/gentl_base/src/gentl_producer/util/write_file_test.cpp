/*
 * Checks write_file against a real directory and the Linux device /dev/full, comparing file
 * contents byte for byte and error texts word for word. The fixture gives the tests a scratch
 * directory and a read helper, and removes the directory after each test. The failure of close is
 * provoked through the detail overload, which accepts a replacement for that call.
 */
#include "gentl_producer/util/write_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using GenTL::Producer::Util::write_file;
namespace fs = std::filesystem;

class WriteFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir_ = fs::temp_directory_path() / ("qv9_write_file_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(fs::path const& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

TEST_F(WriteFileTest, WritesTextAndBytesTruncatingWhatWasThere)
{
    auto const file = dir_ / "doc.xml";
    // The long content goes first: without truncation the 5-byte write below would leave 4995 x
    // characters behind it.
    ASSERT_TRUE(write_file(file, std::string(5000, 'x')).ok());
    auto const r = write_file(file, "<a/>");
    EXPECT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(read(file), "<a/>");

    std::array<std::byte, 4> const bytes{std::byte{0}, std::byte{0xff}, std::byte{'\n'}, std::byte{7}};
    ASSERT_TRUE(write_file(file, std::span<std::byte const>(bytes)).ok());
    // The explicit length 4 is needed because the literal starts with a zero byte, at which the
    // one-argument constructor would stop and give an empty string.
    EXPECT_EQ(read(file), std::string("\0\xff\n\x07", 4));

    ASSERT_TRUE(write_file(file, "").ok());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(WriteFileTest, FailuresNameTheFileAndTheReason)
{
    struct Case {
        fs::path path;
        std::size_t size;
        std::int32_t code;
        std::string text;
    };
    // Opening with O_CREAT makes a file but not its parent directory, so the first path fails at
    // open with -1001. The device opens normally and fails at the first write, hence -1010.
    Case const cases[] = {
        {dir_ / "missing" / "doc.xml", 10, -1001,
         "Failed to open file '" + (dir_ / "missing" / "doc.xml").string() + "'. Err: No such file or directory."},
        // A full device takes nothing: the short write is an I/O error, never a success.
        {"/dev/full", 10, -1010, "Failed to write file '/dev/full'. Err: No space left on device; 0 of 10 bytes written."},
        {"/dev/full", 1 << 20, -1010,
         "Failed to write file '/dev/full'. Err: No space left on device; 0 of 1048576 bytes written."},
    };
    for (auto const& c : cases) {
        auto const r = write_file(c.path, std::string(c.size, 'x'));
        EXPECT_EQ(r.code, c.code) << c.path;
        EXPECT_EQ(r.text, c.text) << c.path;
    }
}

// A close that fails (as on a network file system whose server refuses the data late) is an I/O
// error too: the bytes may not have reached the file.
TEST_F(WriteFileTest, FailedCloseIsAnIoError)
{
    auto const file = dir_ / "late.xml";
    // The real descriptor is closed first so that it does not leak, and errno is set afterwards
    // because close could change it.
    auto const failing_close = [](int fd) {
        ::close(fd);
        errno = EIO;
        return -1;
    };
    auto const r = GenTL::Producer::Util::detail::write_file(file, "<a/>", failing_close);
    EXPECT_EQ(r.code, -1010);
    EXPECT_EQ(r.text, "Failed to close file '" + file.string() + "'. Err: Input/output error.");

    auto const fine = GenTL::Producer::Util::detail::write_file(file, "<b/>", [](int fd) { return ::close(fd); });
    EXPECT_TRUE(fine.ok()) << fine.text;
    EXPECT_EQ(read(file), "<b/>");
}

} // namespace
