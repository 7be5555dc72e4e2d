// The configuration file: loading (all devices or none), storing, and the file writer.
#include "virtual_camera/registered_interface.h"
#include "virtual_camera/registry_test_support.h"
#include "virtual_camera/replace_file.h"

#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace VirtualCamera;
using namespace VirtualCamera::Testing;
using nlohmann::json;
namespace fs = std::filesystem;

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X's, so it needs a string it can modify.
        std::string pattern = (fs::temp_directory_path() / "virtcam-config-XXXXXX").native();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path const& path() const { return path_; }
    fs::path operator/(char const* name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string read_file(fs::path const& path)
{
    // A file that cannot be opened gives "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(fs::path const& path, std::string_view text)
{
    // The stream is a temporary, closed at the end of the statement, so the whole text is in the
    // file when the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

GenTL::Error load_text(registered_interface& iface, std::string const& text)
{
    return iface.load_from_text(text);
}

// Runs each text against an interface that already holds one device. Errors found as JSON
// exceptions give the general message and a log line; a "Devices" member that is there but is no
// array gives its own message and logs nothing. Even when only the second of two devices is bad,
// neither is added.
TEST(ConfigFile, FailureHandlingTable)
{
    constexpr char const* failed = "Failed to load virtual interface config file.";
    constexpr char const* missing = "Failed to load virtual interface config file. Missing 'Devices' entry.";
    struct Case {
        char const* text;
        GenTL::GC_ERROR code;
        char const* message; // null: success
        bool logged;
        std::size_t added;
    };
    Case const cases[] = {
        {"", GenTL::GC_ERR_ERROR, failed, true, 0},
        {"not json", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [])", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": []} x)", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [] /* note */})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"([])", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"("Devices")", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"devices": []})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": {}})", GenTL::GC_ERR_ERROR, missing, false, 0},
        {R"({"Devices": null})", GenTL::GC_ERR_ERROR, missing, false, 0},
        {R"({"Devices": "a"})", GenTL::GC_ERR_ERROR, missing, false, 0},
        {R"({"Devices": [5]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": []}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {}}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {"Id": 5}}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {"Id": "a", "ModelName": null}}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {"Id": "a", "SerialNumber": 1}}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {"Id": "a", "UserDefinedName": []}}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {"Id": "a"}, "Properties": 5}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {"Id": "a"}, "Properties": {"Width": "5"}}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {"Id": "a"}, "Properties": {"Width": 1e30}}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {"Id": "a"}, "UserSet2": [1]}]})", GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": [{"Device": {"Id": "a"}}, {"Device": {"Id": "b"}, "UserSet1": {"ReverseX": 0}}]})",
            GenTL::GC_ERR_ERROR, failed, true, 0},
        {R"({"Devices": []})", GenTL::GC_ERR_SUCCESS, nullptr, false, 0},
        {R"({"Devices": [{"Device": {"Id": "a"}, "Properties": null, "UserSet1": null}]})", GenTL::GC_ERR_SUCCESS,
            nullptr, false, 1},
        {R"({"Other": 1, "Devices": [{"Device": {"Id": "a", "x": 1}, "y": 2}, {"Device": {"Id": "a"}}]})",
            GenTL::GC_ERR_SUCCESS, nullptr, false, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // One capture per row, so a line logged for one text cannot count for another.
        CapturedLog log;
        auto iface = make_interface("Custom");
        iface->add_device({}, false);
        auto const before = iface->devices();
        auto const error = load_text(*iface, c.text);
        EXPECT_EQ(error.code(), c.code);
        if (c.message) {
            EXPECT_EQ(error.text(), c.message);
        }
        auto const logged = log.take();
        if (c.logged)
            EXPECT_NE(logged.find("Invalid data format ("), std::string::npos) << logged;
        else
            EXPECT_EQ(logged, "");
        auto const after = iface->devices();
        // Must stop the test on a mismatch: the comparison below reads before.size() elements from
        // `after`.
        ASSERT_EQ(after.size(), before.size() + c.added);
        // Pointers are compared, so the earlier devices must be the same objects in the same
        // order, not equal copies.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        EXPECT_FALSE(before.front()->lost);
    }
}

TEST(ConfigFile, MissingOrUnreadableFileFailsLikeMalformedText)
{
    TempDir dir;
    CapturedLog log;
    auto iface = make_interface("Custom");
    // The two paths fail differently inside: the absent file yields an empty text that does not
    // parse, while the directory can be opened but is refused as not a regular file. The caller
    // sees the same error for both.
    for (auto const& path : {dir / "absent.json", dir.path()}) {
        auto const error = iface->load_from_file(path.native());
        EXPECT_EQ(error.code(), GenTL::GC_ERR_ERROR);
        EXPECT_EQ(error.text(), "Failed to load virtual interface config file.");
        EXPECT_NE(log.take().find("Invalid data format ("), std::string::npos);
    }
    write_text(dir / "ok.json", R"({"Devices": [{"Device": {"Id": "from file"}}]})");
    ASSERT_TRUE(iface->load_from_file((dir / "ok.json").native()).ok());
    ASSERT_EQ(iface->devices().size(), 1u);
    EXPECT_EQ(iface->devices().front()->info.id, "from file");
}

TEST(ConfigFile, LoadedDeviceIdentity)
{
    auto iface = make_interface("U3V");
    ASSERT_TRUE(load_text(*iface, R"({"Devices": [
        {"Device": {"Id": "one", "ModelName": "M", "SerialNumber": "S1", "UserDefinedName": "U"},
         "Properties": {"Width": 64}},
        {"Device": {"Id": "two", "SerialNumber": ""}}]})")
                    .ok());
    auto const devices = iface->devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->info.model, "M");
    EXPECT_EQ(devices[0]->info.serial_number, "S1");
    EXPECT_EQ(devices[0]->info.user_defined_name, "U");
    EXPECT_EQ(devices[0]->user_defined_name, "U");
    EXPECT_EQ(devices[0]->info.version, "");
    EXPECT_EQ(devices[0]->info.tl_type, "U3V");
    EXPECT_EQ(devices[0]->props.Width, 64);
    // A device without a model name gets one made from the type of its interface.
    EXPECT_EQ(devices[1]->info.model, "Virtual U3V Camera");
    EXPECT_EQ(devices[1]->info.user_defined_name, "");
    // The empty serial number counts as missing and is filled with "ser_" and the next device
    // number.
    auto const n = trailing_number(devices[1]->info.serial_number);
    EXPECT_EQ(devices[1]->info.serial_number, "ser_" + std::to_string(n));
    EXPECT_EQ(take_device_number(), n + 1); // a file id takes no counter value
}

TEST(ConfigFile, GevDevicesOfAFileAreNumbered)
{
    auto iface = make_interface("GEV", 3);
    // Takes the first place, so the devices of the file start at index 1. Their own numbering
    // still starts at 0.
    iface->add_device({}, false);
    ASSERT_TRUE(load_text(*iface, R"({"Devices": [{"Device": {"Id": "a"}}, {"Device": {"Id": "b"}},
                                                  {"Device": {"Id": "c"}}]})")
                    .ok());
    auto const devices = iface->devices();
    ASSERT_EQ(devices.size(), 4u);
    for (uint32_t k = 0; k < 3; ++k) {
        auto const& info = devices[1 + k]->info;
        EXPECT_EQ(info.gev_ip_address, ip(10, 0, 3, 2 + k));
        EXPECT_EQ(info.gev_subnet_mask, ip(255, 255, 255, 0));
        EXPECT_EQ(info.gev_gateway, ip(10, 0, 3, 1));
        EXPECT_EQ(info.gev_mac_address, 0x025156'ABC000u + k);
        EXPECT_EQ(info.tl_version_minor, 2u);
    }
}

TEST(ConfigFile, StoreThenLoadCarriesIdentityPropertiesAndUserSets)
{
    TempDir dir;
    auto const path = (dir / "devices.json").native();
    auto source = make_interface("Custom");
    // Added as a test device, with a version; neither of the two is written to the file, as the
    // checks after the load show.
    source->add_device({.model_name = "Model", .version = "9.9", .user_defined_name = "named"}, true);
    source->add_device({}, false);
    auto const devices = source->devices();
    auto& first = *devices[0];
    first.set_source_path("/images/a.png");
    first.props.Width = 640;
    // Not exact in binary: the value passes through decimal text and must come back as the same
    // float.
    first.props.AcquisitionFrameRate = 29.97f;
    first.props.PixelFormat = 0x01080001;
    // 1099511627776, which does not fit 32 bits, so a narrower type anywhere on the way would
    // show.
    first.props.DeviceLinkThroughputLimit = 1LL << 40;
    first.props.Gamma = 0.45;
    first.props.LineInverter = true;
    first.props.VignetteEnable = true;
    first.props.VignetteParamAmount = 0.25f;
    ASSERT_TRUE(first.save_user_set(1));
    // Changed between the two saves, so the sets differ and a mix-up of set 1 and set 2 would be
    // noticed.
    first.props.Height = 480;
    ASSERT_TRUE(first.save_user_set(2));
    first.storage.UserSetDefault = 2;

    ASSERT_TRUE(source->store_json(path).ok());
    auto const text = read_file(path);
    auto const document = json::parse(text);
    // Parsing and dumping without indentation gives the compact form, so any blank or line end in
    // the file would break the equality.
    EXPECT_EQ(text, document.dump()); // compact, no trailing newline
    auto const& element = document["Devices"][0];
    std::vector<std::string> keys;
    for (auto const& [key, value] : element.items())
        keys.push_back(key);
    // The JSON library keeps object members sorted by key, which makes this order, and the one in
    // the text compared below, predictable.
    EXPECT_EQ(keys, (std::vector<std::string>{"Device", "Properties", "UserSet1", "UserSet2"}));
    EXPECT_EQ(element["Device"].dump(),
        R"({"Id":")" + first.info.id + R"(","ModelName":"Model","SerialNumber":")" + first.info.serial_number +
            R"(","UserDefinedName":"named"})");
    // "Device" and "Properties" only.
    EXPECT_EQ(document["Devices"][1].size(), 2u); // no user sets saved

    auto loaded = make_interface("Custom");
    ASSERT_TRUE(loaded->load_from_file(path).ok());
    auto const back = loaded->devices();
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        auto const& a = *devices[i];
        auto const& b = *back[i];
        EXPECT_EQ(b.info.id, a.info.id);
        EXPECT_EQ(b.info.model, a.info.model);
        EXPECT_EQ(b.info.serial_number, a.info.serial_number);
        EXPECT_EQ(b.info.user_defined_name, a.info.user_defined_name);
        EXPECT_EQ(b.info.version, ""); // not carried
        EXPECT_FALSE(b.test_features);
        // Compares the JSON that both property objects produce, so a field that is not written
        // there escapes this check; some of those are looked at one by one below.
        EXPECT_EQ(*b.props.store_json(), *a.props.store_json());
        auto const sa = a.storage_copy(), sb = b.storage_copy();
        EXPECT_EQ(sb.has_user_sets, sa.has_user_sets);
        EXPECT_EQ(*sb.stored_sets[1].store_json(), *sa.stored_sets[1].store_json());
        EXPECT_EQ(*sb.stored_sets[2].store_json(), *sa.stored_sets[2].store_json());
        // Was 2 in the source: the choice of default set is not part of the file.
        EXPECT_EQ(sb.UserSetDefault, 0);
    }
    EXPECT_EQ(back[0]->source_path(), "/images/a.png");
    EXPECT_EQ(back[0]->props.AcquisitionFrameRate, 29.97f);
    EXPECT_TRUE(back[0]->props.GeneratorTransformEnable); // the test device had it off
    // The vignette fields are not stored. They were set to true and 0.25 and come back as false
    // and 0.5, the values of a new device.
    EXPECT_FALSE(back[0]->props.VignetteEnable);
    EXPECT_EQ(back[0]->props.VignetteParamAmount, 0.5f);
    EXPECT_EQ(back[0]->storage_copy().stored_sets[2].Height, 480);
}

TEST(ConfigFile, StdoutPathPrintsIndentedAndLeavesAFileOfThatNameAlone)
{
    TempDir dir;
    auto iface = make_interface("Custom");
    iface->add_device({}, false);
    auto const cwd = fs::current_path();
    // The names below are relative, so the directory is changed to see whether a file appears
    // there. It is changed back before the directory is removed.
    fs::current_path(dir.path());
    write_text("stdout.json", "keep");
    // The prefix alone decides, so a longer name or one with a directory part also goes to the
    // standard output.
    for (char const* path : {"stdout", "stdout.json", "stdoutput/x"}) {
        testing::internal::CaptureStdout();
        auto const error = iface->store_json(path);
        auto const printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(error.ok());
        // rfind with position 0 tests the start of the text: indentation by four blanks, unlike
        // the compact form in files.
        EXPECT_EQ(printed.rfind("{\n    \"Devices\": [\n        {\n            \"Device\": {", 0), 0u) << printed;
        EXPECT_EQ(printed.back(), '}');
        EXPECT_EQ(json::parse(printed)["Devices"].size(), 1u);
    }
    EXPECT_EQ(read_file("stdout.json"), "keep");
    EXPECT_FALSE(fs::exists("stdout"));
    ASSERT_TRUE(iface->store_json("stdou").ok()); // shorter than the prefix: a file
    EXPECT_TRUE(fs::exists("stdou"));
    fs::current_path(cwd);
}

// A text that is not valid UTF-8 (here through the configuration exports) does not stop the
// store: its invalid bytes are written as U+FFFD, logged, and the file loads back.
TEST(ConfigFile, TextThatIsNotUtf8IsStoredLoadably)
{
    TempDir dir;
    CapturedLog log;
    auto iface = make_interface("Custom");
    // The byte FF occurs nowhere in UTF-8, and C3 opens a two-byte character whose second byte is
    // missing. Each becomes one U+FFFD.
    iface->add_device({.model_name = "bad \xff name", .user_defined_name = "cut \xc3"}, false);
    auto const path = (dir / "x.json").native();
    auto const error = iface->store_json(path);
    ASSERT_TRUE(error.ok()) << error.text();
    EXPECT_NE(log.take().find("not valid UTF-8"), std::string::npos);
    // The replacement is made in the written text and not in the device, so the second store meets
    // the same bytes again.
    ASSERT_TRUE(iface->store_json(path).ok()) << "and every later store";

    auto loaded = make_interface("Custom");
    ASSERT_TRUE(loaded->load_from_file(path).ok());
    ASSERT_EQ(loaded->devices().size(), 1u);
    // EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(loaded->devices().front()->info.model, "bad \xef\xbf\xbd name");
    EXPECT_EQ(loaded->devices().front()->info.user_defined_name, "cut \xef\xbf\xbd");
}

TEST(ConfigFile, StoreReportsAFileThatCannotBeWritten)
{
    GenTL::Producer::Testing::Watchdog watchdog("store to a pipe without a reader");
    TempDir dir;
    auto iface = make_interface("Custom");
    ASSERT_EQ(::mkfifo((dir / "unread.fifo").c_str(), 0600), 0);
    // Four causes: a directory that does not exist, a path that is itself a directory, a device
    // that opens but refuses the data, and a FIFO that has no reader, where a blocking open would
    // wait without end.
    for (auto const& path : {dir / "missing-dir" / "x.json", dir.path(), fs::path("/dev/full"), dir / "unread.fifo"}) {
        SCOPED_TRACE(path);
        auto const error = iface->store_json(path.native());
        EXPECT_EQ(error.code(), GenTL::GC_ERR_IO);
        EXPECT_NE(std::string(error.text()).find(path.native()), std::string::npos) << error.text();
        EXPECT_NE(std::string(error.text()).find("Err: "), std::string::npos) << error.text();
    }
    EXPECT_TRUE(iface->store_json("/dev/null").ok()); // not a regular file: written in place
}

mode_t mode_of(fs::path const& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type and keeps the permission bits with set-user-ID, set-group-ID and sticky.
    return st.st_mode & 07777;
}

TEST(FileReplace, KeepsPermissionsFollowsLinksAndLeavesNoTemporaryFile)
{
    TempDir dir;
    auto const existing = dir / "existing.json";
    write_text(existing, "old");
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    ASSERT_TRUE(replace_file_contents(existing.native(), "new").ok());
    EXPECT_EQ(read_file(existing), "new");
    EXPECT_EQ(mode_of(existing), 0640u);

    auto const fresh = dir / "fresh.json";
    // A new file asked for with 0666 keeps 0640 under this mask. The mask belongs to the whole
    // process, so it is put back before anything is checked.
    mode_t const mask = ::umask(0027);
    auto const created = replace_file_contents(fresh.native(), "text");
    ::umask(mask);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(mode_of(fresh), 0640u);

    fs::create_directory(dir / "real");
    write_text(dir / "real" / "target.json", "old");
    // The target is relative to the directory of the link, not to the current one, and link2 adds
    // a second step. Both links must remain links after the replacement.
    fs::create_symlink("real/target.json", dir / "link.json");
    fs::create_symlink("link.json", dir / "link2.json");
    ASSERT_TRUE(replace_file_contents((dir / "link2.json").native(), "through").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link.json") && fs::is_symlink(dir / "link2.json"));
    EXPECT_EQ(read_file(dir / "real" / "target.json"), "through");

    // The target does not exist yet: the replacement creates it where the link points and leaves
    // the link alone.
    fs::create_symlink("real/dangling.json", dir / "dangling.json");
    ASSERT_TRUE(replace_file_contents((dir / "dangling.json").native(), "made").ok());
    EXPECT_EQ(read_file(dir / "real" / "dangling.json"), "made");

    // A name near the longest a directory takes is still replaced through a temporary file.
    auto const long_name = dir / std::string(250, 'n').c_str();
    write_text(long_name, "old");
    // Tells the two ways of writing apart: renaming a temporary file over the old one gives the
    // name a new inode, writing in place keeps the old inode.
    auto const inode_of = [](fs::path const& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    };
    auto const inode_before = inode_of(long_name);
    ASSERT_TRUE(replace_file_contents(long_name.native(), "new").ok());
    EXPECT_EQ(read_file(long_name), "new");
    EXPECT_NE(inode_of(long_name), inode_before) << "rewritten in place";

    // Two links that name each other; following them must end with an error instead of going
    // round.
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    EXPECT_EQ(replace_file_contents((dir / "loop1").native(), "x").code(), GenTL::GC_ERR_IO);

    // Searches the subdirectory as well, since a temporary file for a linked target may lie beside
    // the target.
    for (auto const& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// The result of `write` run with files limited to `limit` bytes (a larger write fails with EFBIG).
template <class Write>
GenTL::Error with_file_size_limit(rlim_t limit, Write&& write)
{
    // By default this signal ends the process when a write passes the limit; ignored, it lets the
    // write return an error.
    auto const previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit lowered = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user can raise the soft
    // one again afterwards.
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    // The limit holds for the whole process, so `write` should do no more than the call under
    // test.
    auto error = write();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, previous_handler);
    return error;
}

TEST(FileReplace, FailedWriteKeepsThePreviousContent)
{
    TempDir dir;
    auto const path = dir / "config.json";
    write_text(path, "previous");
    // Four times the limit of 1024, so the new text cannot be written in full.
    std::string const text(4096, 'x');

    auto const error = with_file_size_limit(1024, [&] { return replace_file_contents(path.native(), text); });

    EXPECT_EQ(error.code(), GenTL::GC_ERR_IO);
    EXPECT_NE(std::string(error.text()).find("config.json"), std::string::npos) << error.text();
    EXPECT_EQ(read_file(path), "previous");
    // Exactly one entry: the failed attempt has removed its temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Makes a directory refuse new entries for the object's life: permissions for an ordinary user,
// the immutable attribute for the superuser (where the file system has it).
class ClosedDirectory {
public:
    explicit ClosedDirectory(fs::path path) : path_(std::move(path))
    {
        if (::geteuid() != 0) {
            // Without write permission on the directory no entry can be made or removed, while
            // files already in it can still be opened for writing.
            closed_ = ::chmod(path_.c_str(), 0500) == 0;
            return;
        }
        // Permission bits do not hold back the superuser, so the attribute is used instead. The
        // present flags are read first and one bit is added, which keeps the others.
        int const fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            // Both stay false when the file system refuses the attribute; closed() then tells the
            // test to skip.
            immutable_ = closed_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
    }
    // Opens the directory again in the way it was closed. This has to happen before the TempDir
    // around it goes, which could not delete the files otherwise.
    ~ClosedDirectory()
    {
        if (!closed_)
            return;
        if (!immutable_) {
            ::chmod(path_.c_str(), 0700);
            return;
        }
        int const fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
    bool closed() const { return closed_; }

private:
    fs::path path_;
    bool closed_ = false;
    // Chooses how the destructor undoes the closing; it is set only together with closed_.
    bool immutable_ = false;
};

// Without a temporary file beside it, an existing file is rewritten in place once the room for
// the new text is taken; a text that does not fit leaves the old file whole, and a new file is
// not created.
TEST(FileReplace, DirectoryWithoutRoomForATemporaryFileIsWrittenInPlaceOnlyWhenItFits)
{
    TempDir dir;
    auto const path = dir / "config.json";
    write_text(path, "previous text");
    // Declared outside the block, so that the results can be checked after the directory is open
    // again.
    GenTL::Error shorter, too_long, longer, fresh;
    {
        ClosedDirectory closed(dir.path());
        if (!closed.closed())
            GTEST_SKIP() << "cannot close the directory to new entries here";
        // Eight bytes over thirteen: the rest of the old text has to be cut off, which the
        // comparison with "in place" below would show.
        shorter = replace_file_contents(path.native(), "in place");

        // The room for 4096 bytes cannot be had under the limit of 1024, and this must come out
        // before the first old byte is overwritten.
        too_long = with_file_size_limit(1024, [&] { return replace_file_contents(path.native(), std::string(4096, 'x')); });
        EXPECT_EQ(read_file(path), "in place") << "the old file stays whole";

        // Grows the file from 8 to 5000 bytes with the normal limit back in force.
        longer = replace_file_contents(path.native(), std::string(5000, 'y'));
        // There is no old file to rewrite, and the closed directory takes no new name.
        fresh = replace_file_contents((dir / "new.json").native(), "new");
    }
    EXPECT_TRUE(shorter.ok()) << shorter.text();
    EXPECT_EQ(too_long.code(), GenTL::GC_ERR_IO);
    EXPECT_NE(std::string(too_long.text()).find("config.json"), std::string::npos) << too_long.text();
    EXPECT_TRUE(longer.ok()) << longer.text();
    EXPECT_EQ(read_file(path), std::string(5000, 'y'));
    EXPECT_EQ(fresh.code(), GenTL::GC_ERR_IO);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A named pipe in the directory.
fs::path make_fifo(TempDir const& dir)
{
    auto path = dir / "config.fifo";
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

TEST(ConfigFile, LoadReadsTheFileWithoutTheRegistryMutex)
{
    GenTL::Producer::Testing::Watchdog watchdog("load while the registry mutex is held");
    TempDir dir;
    write_text(dir / "bad.json", R"({"Devices": [)");
    write_text(dir / "good.json", R"({"Devices": [{"Device": {"Id": "a"}}]})");
    auto iface = make_interface("Custom");
    // Held by this thread, so the load of the bad file two statements on would block at once if it
    // took the mutex before parsing.
    std::unique_lock held(iface->mutex());
    // Reading and parsing need no mutex: a file that fails to parse fails while it is held.
    EXPECT_EQ(iface->load_from_file((dir / "bad.json").native()).code(), GenTL::GC_ERR_ERROR);
    // Starts as an error that the load does not return, so success can only come from the loader
    // thread.
    GenTL::Error result(GenTL::GC_ERR_NOT_IMPLEMENTED);
    std::thread loader([&] { result = iface->load_from_file((dir / "good.json").native()); });
    // Must come before the join: the loader needs the mutex to add its device, and the two threads
    // would otherwise wait for each other.
    held.unlock();
    loader.join();
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(iface->devices().size(), 1u);
}

// Only what has an end is loaded: a FIFO (with or without a writer), a device that never ends and
// a file over 64 MiB fail at once with the load's error and its log line, the devices unchanged.
TEST(ConfigFile, LoadRefusesWhatIsNotABoundedRegularFile)
{
    GenTL::Producer::Testing::Watchdog watchdog("load of a FIFO or an endless file");
    TempDir dir;
    auto const fifo = make_fifo(dir);
    // Opening for both directions does not wait for a partner on Linux. As long as it is open, a
    // read of the FIFO finds no data and no end, the case that would hold a blocking reader.
    int const writer_end = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC); // a writer that never writes
    auto const large = dir / "large.json";
    write_text(large, R"({"Devices": []})");
    // 67108865 bytes, one more than the loader accepts. The extra length takes no disk space.
    fs::resize_file(large, (std::uintmax_t{64} << 20) + 1); // sparse
    auto const refused = [](fs::path const& path) {
        SCOPED_TRACE(path);
        CapturedLog log;
        auto iface = make_interface("Custom");
        iface->add_device({}, false);
        auto const error = iface->load_from_file(path.native());
        EXPECT_EQ(error.code(), GenTL::GC_ERR_ERROR);
        EXPECT_EQ(error.text(), "Failed to load virtual interface config file.");
        auto const logged = log.take();
        // The common beginning of both refusals, "is not a regular file" and "is larger than"; it
        // also shows that the path is named.
        EXPECT_NE(logged.find("Invalid data format ('" + path.native() + "' is "), std::string::npos) << logged;
        EXPECT_EQ(iface->devices().size(), 1u);
    };
    refused(fifo);
    ::close(writer_end);
    // Now without a writer, where a blocking open would already wait.
    refused(fifo);
    // A character device, so its type refuses it before anything is read; the large file below is
    // regular and fails on its size instead.
    refused("/dev/zero");
    refused(large);
}

// A store into a FIFO writes the whole text to a reader that is there, holding the registry mutex
// until it is written; a reader that leaves early fails the store without ending the process.
TEST(ConfigFile, StoreToAPipeHoldsTheRegistryMutexWhileWriting)
{
    GenTL::Producer::Testing::Watchdog watchdog("store into a pipe");
    TempDir dir;
    auto const fifo = make_fifo(dir);
    auto iface = make_interface("Custom");
    for (int i = 0; i < 100; ++i) // well over what a pipe buffers: the writer waits for the reader
        iface->add_device({}, false);

    // A non-blocking open for reading succeeds without a writer, and it has to come first so that
    // the store finds a reader.
    int const reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETFL, 0); // blocking reads from here on
    GenTL::Error result(GenTL::GC_ERR_NOT_IMPLEMENTED);
    std::thread store([&] { result = iface->store_json(fifo.native()); });
    // FIONREAD gives the number of bytes waiting. Once it is not 0 the store has begun to write,
    // and a read of 0 bytes then really means the end.
    for (int waiting = 0; waiting == 0;) { // reads see an end until the store has opened the pipe
        std::this_thread::yield();
        if (::ioctl(reader, FIONREAD, &waiting) != 0)
            break;
    }
    std::string text;
    char c = 0;
    while (::read(reader, &c, 1) == 1) {
        text.push_back(c);
        // One byte has been taken and far more text remains than the pipe can hold, so the store
        // must still be writing and holding the mutex. Later on it may have finished, so the check
        // is made once.
        if (text.size() == 1) {
            std::unique_lock during(iface->mutex(), std::try_to_lock);
            EXPECT_FALSE(during.owns_lock());
        }
    }
    ::close(reader);
    // Joined before `result` is read, as the store thread writes it.
    store.join();
    EXPECT_TRUE(result.ok()) << result.text();
    EXPECT_EQ(nlohmann::json::parse(text)["Devices"].size(), 100u);
    std::unique_lock after(iface->mutex(), std::try_to_lock);
    EXPECT_TRUE(after.owns_lock());
    // Released here because the next store has to lock it.
    after.unlock();

    // This reader takes nothing, so the store fills the buffer and then waits in its write.
    int const leaving = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(leaving, 0);
    // Closing the last reader makes the waiting write fail with EPIPE. The signal that goes with
    // it would end the process by default, so reaching the checks below is part of the test.
    std::thread early([&] { result = iface->store_json(fifo.native()); });
    for (int waiting = 0; waiting == 0;) { // until the store has filled the pipe's buffer
        std::this_thread::yield();
        if (::ioctl(leaving, FIONREAD, &waiting) != 0)
            break;
    }
    ::close(leaving);
    early.join();
    EXPECT_EQ(result.code(), GenTL::GC_ERR_IO);
    EXPECT_NE(std::string(result.text()).find("config.fifo"), std::string::npos) << result.text();
}

} // namespace
