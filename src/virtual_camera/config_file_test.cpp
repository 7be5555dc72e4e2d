// The configuration file: loading (all devices or none), storing, and the file writer.
#include "virtual_camera/registered_interface.h"
#include "virtual_camera/registry_test_support.h"
#include "virtual_camera/replace_file.h"

#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(fs::path const& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

GenTL::Error load_text(registered_interface& iface, std::string const& text)
{
    return iface.load_from_text(text);
}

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
        ASSERT_EQ(after.size(), before.size() + c.added);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
        EXPECT_FALSE(before.front()->lost);
    }
}

TEST(ConfigFile, MissingOrUnreadableFileFailsLikeMalformedText)
{
    TempDir dir;
    CapturedLog log;
    auto iface = make_interface("Custom");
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
    EXPECT_EQ(devices[1]->info.model, "Virtual U3V Camera");
    EXPECT_EQ(devices[1]->info.user_defined_name, "");
    auto const n = trailing_number(devices[1]->info.serial_number);
    EXPECT_EQ(devices[1]->info.serial_number, "ser_" + std::to_string(n));
    EXPECT_EQ(take_device_number(), n + 1); // a file id takes no counter value
}

TEST(ConfigFile, GevDevicesOfAFileAreNumbered)
{
    auto iface = make_interface("GEV", 3);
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
    source->add_device({.model_name = "Model", .version = "9.9", .user_defined_name = "named"}, true);
    source->add_device({}, false);
    auto const devices = source->devices();
    auto& first = *devices[0];
    first.set_source_path("/images/a.png");
    first.props.Width = 640;
    first.props.AcquisitionFrameRate = 29.97f;
    first.props.PixelFormat = 0x01080001;
    first.props.DeviceLinkThroughputLimit = 1LL << 40;
    first.props.Gamma = 0.45;
    first.props.LineInverter = true;
    first.props.VignetteEnable = true;
    first.props.VignetteParamAmount = 0.25f;
    ASSERT_TRUE(first.save_user_set(1));
    first.props.Height = 480;
    ASSERT_TRUE(first.save_user_set(2));
    first.storage.UserSetDefault = 2;

    ASSERT_TRUE(source->store_json(path).ok());
    auto const text = read_file(path);
    auto const document = json::parse(text);
    EXPECT_EQ(text, document.dump()); // compact, no trailing newline
    auto const& element = document["Devices"][0];
    std::vector<std::string> keys;
    for (auto const& [key, value] : element.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Device", "Properties", "UserSet1", "UserSet2"}));
    EXPECT_EQ(element["Device"].dump(),
        R"({"Id":")" + first.info.id + R"(","ModelName":"Model","SerialNumber":")" + first.info.serial_number +
            R"(","UserDefinedName":"named"})");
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
        EXPECT_EQ(*b.props.store_json(), *a.props.store_json());
        auto const sa = a.storage_copy(), sb = b.storage_copy();
        EXPECT_EQ(sb.has_user_sets, sa.has_user_sets);
        EXPECT_EQ(*sb.stored_sets[1].store_json(), *sa.stored_sets[1].store_json());
        EXPECT_EQ(*sb.stored_sets[2].store_json(), *sa.stored_sets[2].store_json());
        EXPECT_EQ(sb.UserSetDefault, 0);
    }
    EXPECT_EQ(back[0]->source_path(), "/images/a.png");
    EXPECT_EQ(back[0]->props.AcquisitionFrameRate, 29.97f);
    EXPECT_TRUE(back[0]->props.GeneratorTransformEnable); // the test device had it off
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
    fs::current_path(dir.path());
    write_text("stdout.json", "keep");
    for (char const* path : {"stdout", "stdout.json", "stdoutput/x"}) {
        testing::internal::CaptureStdout();
        auto const error = iface->store_json(path);
        auto const printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(error.ok());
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

TEST(ConfigFile, TextThatIsNotUtf8FailsTheStore)
{
    TempDir dir;
    CapturedLog log;
    auto iface = make_interface("Custom");
    iface->add_device({.model_name = "bad \xff name"}, false);
    auto const error = iface->store_json((dir / "x.json").native());
    EXPECT_EQ(error.code(), GenTL::GC_ERR_ERROR);
    EXPECT_EQ(error.text(), "Failed to load virtual interface config file.");
    EXPECT_NE(log.take().find("Invalid data format ("), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "x.json"));
}

TEST(ConfigFile, StoreReportsAFileThatCannotBeWritten)
{
    TempDir dir;
    auto iface = make_interface("Custom");
    for (auto const& path : {dir / "missing-dir" / "x.json", dir.path(), fs::path("/dev/full")}) {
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
    mode_t const mask = ::umask(0027);
    auto const created = replace_file_contents(fresh.native(), "text");
    ::umask(mask);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(mode_of(fresh), 0640u);

    fs::create_directory(dir / "real");
    write_text(dir / "real" / "target.json", "old");
    fs::create_symlink("real/target.json", dir / "link.json");
    fs::create_symlink("link.json", dir / "link2.json");
    ASSERT_TRUE(replace_file_contents((dir / "link2.json").native(), "through").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link.json") && fs::is_symlink(dir / "link2.json"));
    EXPECT_EQ(read_file(dir / "real" / "target.json"), "through");

    fs::create_symlink("real/dangling.json", dir / "dangling.json");
    ASSERT_TRUE(replace_file_contents((dir / "dangling.json").native(), "made").ok());
    EXPECT_EQ(read_file(dir / "real" / "dangling.json"), "made");

    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    EXPECT_EQ(replace_file_contents((dir / "loop1").native(), "x").code(), GenTL::GC_ERR_IO);

    for (auto const& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(FileReplace, FailedWriteKeepsThePreviousContent)
{
    TempDir dir;
    auto const path = dir / "config.json";
    write_text(path, "previous");
    std::string const text(4096, 'x');

    auto const previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto const error = replace_file_contents(path.native(), text);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(error.code(), GenTL::GC_ERR_IO);
    EXPECT_NE(std::string(error.text()).find("config.json"), std::string::npos) << error.text();
    EXPECT_EQ(read_file(path), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileReplace, UnwritableDirectoryWritesTheFileInPlace)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "directory permissions do not bind the superuser";
    TempDir dir;
    auto const path = dir / "config.json";
    write_text(path, "previous");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    auto const error = replace_file_contents(path.native(), "in place");
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_TRUE(error.ok()) << error.text();
    EXPECT_EQ(read_file(path), "in place");
}

TEST(ConfigFile, LoadReadsTheFileWithoutTheRegistryMutex)
{
    GenTL::Producer::Testing::Watchdog watchdog("load while the registry mutex is held");
    TempDir dir;
    auto const fifo = dir / "config.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto iface = make_interface("Custom");
    std::unique_lock held(iface->mutex());
    GenTL::Error result(GenTL::GC_ERR_NOT_IMPLEMENTED);
    std::thread loader([&] { result = iface->load_from_file(fifo.native()); });

    // Opening the writing end succeeds only once the loader has opened the file, which it does
    // while this thread holds the mutex.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 1000; ++attempt) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(fd, 0) << "the loader did not open the file while the mutex was held";
    if (fd >= 0) {
        std::string_view const text = R"({"Devices": [{"Device": {"Id": "a"}}]})";
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    } else {
        ::close(::open(fifo.c_str(), O_RDWR)); // unblocks a loader that opens it later
    }
    held.unlock();
    loader.join();
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(iface->devices().size(), fd >= 0 ? 1u : 0u);
}

} // namespace
