// Ports through the exported GC port functions: info and URL answers, the node map built once at
// the first access (also when eight threads make it together), retried after a failed build, and
// stacked accesses; the document read-back of PortImpl.
#include "gentl_producer/ports/port_impl.h"

#include "gentl_producer/call_frame.h"
#include "gentl_producer/testing/last_error_reader.h"
#include "gentl_producer/testing/watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using Testing::Watchdog;

// A camera port with two registers: a read-write 32-bit value first (at the register base) and a
// read-only 64-bit counter after it.
class TestRemotePort : public RemoteDevicePortImpl {
public:
    TestRemotePort()
        : RemoteDevicePortImpl("TestDevice/Port",
              PortInfo{"Vendor", "Model", "Custom", "2.0", "Device", port_module_kind::Device})
    {
    }

    std::atomic<int> builds{0};
    std::atomic<int> failing_builds{0};       // builds that add a register the builder refuses
    std::atomic<int> failing_descriptions{0}; // builds whose description reports a failure
    std::atomic<unsigned int> value{7};

protected:
    Util::GenApiDocumentInfoBase get_GenApiDocumentInfo() const override { return {"Vendor", "Test Camera", ""}; }
    Error build_register_map(Util::GenApiInterfaceBuilder& builder) override
    {
        builds.fetch_add(1);
        builder.add_GenICam_register(
            "ValueRegister", Util::getter_fn<unsigned int>([this](unsigned int& v) -> Error {
                v = value.load();
                return {};
            }),
            Util::setter_fn<unsigned int>([this](unsigned int v) -> Error {
                value.store(v);
                return {};
            }));
        builder.add_GenICam_register("CounterRegister", Util::getter_fn<unsigned long long>([](unsigned long long& v) {
            v = 0x1122334455667788ull;
            return Error();
        }));
        if (failing_builds.load() > 0) {
            failing_builds.fetch_sub(1);
            // Two bytes cannot carry a 32-bit value: the builder refuses the register.
            genicam_gen::IntReg too_short("ShortRegister");
            too_short.Length = genicam_gen::value_or_link<unsigned long long>(2);
            builder.add_register(std::move(too_short), Util::getter_fn<unsigned int>([](unsigned int& v) {
                v = 0;
                return Error();
            }),
                Util::setter_fn<unsigned int>{});
        }
        if (failing_descriptions.load() > 0) {
            failing_descriptions.fetch_sub(1);
            return Error(GC_ERR_IO, "describing failed");
        }
        return {};
    }
};

constexpr uint64_t value_address = remote_device_register_base;
constexpr uint64_t counter_address = remote_device_register_base + 4;
constexpr uint64_t unmapped_address = remote_device_register_base + 0x1000;

std::string last_error_text()
{
    return Testing::last_error().text;
}

class PortFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        port_ = std::make_shared<TestRemotePort>();
        handle_ = get_HandleMap().add("TestDevice/Port", std::shared_ptr<IHandleTarget>(port_),
            handle_types::remote_port);
    }
    void TearDown() override
    {
        port_.reset(); // the port removes its own handle
        GCCloseLib();
    }

    std::string url()
    {
        INFO_DATATYPE type{};
        char text[512]{};
        size_t size = sizeof text;
        EXPECT_EQ(GCGetPortURLInfo(handle_, 0, URL_INFO_URL, &type, text, &size), GC_ERR_SUCCESS);
        return text;
    }

    // The document text through GCReadPort at the address and length the URL gives.
    std::string document()
    {
        auto const text = url();
        auto const first = text.find(';');
        auto const second = text.find(';', first + 1);
        auto const end = text.find('?', second);
        EXPECT_EQ(text.substr(first + 1, second - first - 1), "F0000000");
        auto const length = std::stoull(text.substr(second + 1, end - second - 1), nullptr, 16);
        std::string document(length + 1, 'x');
        size_t size = document.size();
        EXPECT_EQ(GCReadPort(handle_, 0xF0000000, document.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(document.back(), '\0') << "the register holds the text and its NUL";
        document.pop_back();
        return document;
    }

    std::shared_ptr<TestRemotePort> port_;
    void* handle_ = nullptr;
};

TEST_F(PortFunctions, PortInfoNeedsNoBuild)
{
    struct Row {
        PORT_INFO_CMD cmd;
        INFO_DATATYPE type;
        char const* text; // for strings
        int flag;         // for bool8
    };
    Row const rows[] = {
        {PORT_INFO_ID, INFO_DATATYPE_STRING, "TestDevice/Port", 0},
        {PORT_INFO_VENDOR, INFO_DATATYPE_STRING, "Vendor", 0},
        {PORT_INFO_MODEL, INFO_DATATYPE_STRING, "Model", 0},
        {PORT_INFO_TLTYPE, INFO_DATATYPE_STRING, "Custom", 0},
        {PORT_INFO_MODULE, INFO_DATATYPE_STRING, "Device", 0},
        {PORT_INFO_LITTLE_ENDIAN, INFO_DATATYPE_BOOL8, nullptr, 1},
        {PORT_INFO_BIG_ENDIAN, INFO_DATATYPE_BOOL8, nullptr, 0},
        {PORT_INFO_ACCESS_READ, INFO_DATATYPE_BOOL8, nullptr, 1},
        {PORT_INFO_ACCESS_WRITE, INFO_DATATYPE_BOOL8, nullptr, 1},
        {PORT_INFO_ACCESS_NA, INFO_DATATYPE_BOOL8, nullptr, 0},
        {PORT_INFO_ACCESS_NI, INFO_DATATYPE_BOOL8, nullptr, 0},
        {PORT_INFO_VERSION, INFO_DATATYPE_STRING, "2.0", 0},
        {PORT_INFO_PORTNAME, INFO_DATATYPE_STRING, "Device", 0},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.cmd));
        INFO_DATATYPE type{};
        char buffer[64]{};
        size_t size = sizeof buffer;
        ASSERT_EQ(GCGetPortInfo(handle_, row.cmd, &type, buffer, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, row.type);
        if (row.text)
            EXPECT_STREQ(buffer, row.text);
        else
            EXPECT_EQ(buffer[0], row.flag);
    }
    INFO_DATATYPE type{};
    size_t size = 8;
    char buffer[8];
    EXPECT_EQ(GCGetPortInfo(handle_, PORT_INFO_CUSTOM_ID, &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(port_->builds.load(), 0);
}

TEST_F(PortFunctions, ServesOneLocalUrlAndItsDocument)
{
    uint32_t count = 0;
    ASSERT_EQ(GCGetNumPortURLs(handle_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    auto const text = url();
    EXPECT_EQ(text.rfind("local:Device_", 0), 0u) << text;
    EXPECT_NE(text.find("?SchemaVersion=1.1.0"), std::string::npos) << text;
    auto const xml = document();
    EXPECT_NE(xml.find("<RegisterDescription"), std::string::npos);
    EXPECT_NE(xml.find("ValueRegister"), std::string::npos);

    struct Row {
        URL_INFO_CMD cmd;
        GC_ERROR code;
        int32_t value;
    };
    for (auto [cmd, code, value] : {Row{URL_INFO_SCHEMA_VER_MAJOR, GC_ERR_SUCCESS, 1},
             Row{URL_INFO_SCHEMA_VER_MINOR, GC_ERR_SUCCESS, 1}, Row{URL_INFO_FILE_VER_MAJOR, GC_ERR_SUCCESS, 1},
             Row{URL_INFO_FILE_VER_MINOR, GC_ERR_SUCCESS, 0}, Row{URL_INFO_FILE_VER_SUBMINOR, GC_ERR_SUCCESS, 0},
             Row{URL_INFO_FILE_SHA1_HASH, GC_ERR_NOT_IMPLEMENTED, 0},
             Row{URL_INFO_FILE_REGISTER_ADDRESS, GC_ERR_NOT_IMPLEMENTED, 0},
             Row{URL_INFO_FILE_SIZE, GC_ERR_NOT_IMPLEMENTED, 0}, Row{URL_INFO_SCHEME, GC_ERR_NOT_IMPLEMENTED, 0},
             Row{URL_INFO_FILENAME, GC_ERR_NOT_IMPLEMENTED, 0}, Row{static_cast<URL_INFO_CMD>(11), GC_ERR_NOT_IMPLEMENTED, 0}}) {
        SCOPED_TRACE(static_cast<int>(cmd));
        INFO_DATATYPE type{};
        std::array<char, 64> buffer{};
        size_t size = buffer.size();
        ASSERT_EQ(GCGetPortURLInfo(handle_, 0, cmd, &type, buffer.data(), &size), code);
        if (code == GC_ERR_SUCCESS) {
            EXPECT_EQ(type, INFO_DATATYPE_INT32);
            int32_t answer;
            std::memcpy(&answer, buffer.data(), 4);
            EXPECT_EQ(answer, value);
        }
    }
    INFO_DATATYPE type{};
    char buffer[8];
    size_t size = sizeof buffer;
    EXPECT_EQ(GCGetPortURLInfo(handle_, 1, URL_INFO_URL, &type, buffer, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(last_error_text(), "Invalid index");
    EXPECT_EQ(port_->builds.load(), 1);
}

TEST_F(PortFunctions, ServedDocumentValidatesAgainstTheGenApiSchema)
{
    std::string const xmllint = QV9_XMLLINT;
    if (xmllint.empty() || !std::filesystem::exists(QV9_GENAPI_SCHEMA))
        GTEST_SKIP() << "xmllint or the GenApi schema is missing";
    auto const path = std::filesystem::temp_directory_path() /
        ("port_document_" + std::to_string(static_cast<long long>(::getpid())) + ".xml");
    {
        std::ofstream file(path, std::ios::binary);
        file << document();
    }
    auto const command =
        xmllint + " --noout --schema '" + QV9_GENAPI_SCHEMA + "' '" + path.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(path);
}

TEST_F(PortFunctions, UrlListNeedsUrlLengthPlusThree)
{
    auto const text = url();
    auto const needed = text.size() + 3;

    std::vector<char> exact(needed + 4, 'x');
    size_t size = needed;
    ASSERT_EQ(GCGetPortURL(handle_, exact.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::string(exact.data()), text);
    EXPECT_EQ(exact[text.size()], '\0');
    EXPECT_EQ(exact[text.size() + 1], '\0');
    EXPECT_EQ(exact[text.size() + 2], '\0');
    EXPECT_EQ(exact[needed], 'x') << "nothing beyond the given size is written";

    std::vector<char> short_buffer(needed - 1);
    size = needed - 1;
    EXPECT_EQ(GCGetPortURL(handle_, short_buffer.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, needed);
}

TEST_F(PortFunctions, StackedAccessesReportHowManyEntriesSucceeded)
{
    uint32_t first = 0;
    uint64_t counter = 0;
    uint32_t third = 0;
    std::array<PORT_REGISTER_STACK_ENTRY, 3> entries{{
        {value_address, &first, 4},
        {counter_address, &counter, 8},
        {value_address, &third, 4},
    }};
    size_t count = entries.size();
    ASSERT_EQ(GCReadPortStacked(handle_, entries.data(), &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(counter, 0x1122334455667788ull);
    EXPECT_EQ(third, 7u);

    entries[1].Address = unmapped_address;
    EXPECT_EQ(GCReadPortStacked(handle_, entries.data(), &count), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(count, 1u);

    // Writes stop at the read-only counter: the first write has happened, the third not.
    uint32_t written = 42;
    uint64_t ignored = 0;
    uint32_t never = 99;
    std::array<PORT_REGISTER_STACK_ENTRY, 3> writes{{
        {value_address, &written, 4},
        {counter_address, &ignored, 8},
        {value_address, &never, 4},
    }};
    count = writes.size();
    EXPECT_NE(GCWritePortStacked(handle_, writes.data(), &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(port_->value.load(), 42u);

    // A missing entry buffer ends the stack with -1009 naming the entry.
    writes[1] = {value_address, nullptr, 4};
    count = writes.size();
    EXPECT_EQ(GCWritePortStacked(handle_, writes.data(), &count), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "pEntries[1].pBuffer == nullptr");
    EXPECT_EQ(count, 1u);

    count = 1;
    EXPECT_EQ(GCReadPortStacked(handle_, nullptr, &count), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "pEntries == nullptr");
    EXPECT_EQ(GCReadPortStacked(handle_, entries.data(), nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(last_error_text(), "piNumEntries == nullptr");
}

TEST_F(PortFunctions, FailedBuildIsRetriedByTheNextAccess)
{
    port_->failing_builds = 1;
    uint32_t value = 0;
    size_t size = 4;
    EXPECT_NE(GCReadPort(handle_, value_address, &value, &size), GC_ERR_SUCCESS);
    port_->failing_descriptions = 1;
    EXPECT_EQ(GCReadPort(handle_, value_address, &value, &size), GC_ERR_IO);
    EXPECT_EQ(last_error_text(), "describing failed");
    EXPECT_FALSE(port_->is_genapi_backend_built());

    ASSERT_EQ(GCReadPort(handle_, value_address, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(port_->builds.load(), 3);
    // The retry starts from an empty map: the registers keep their first addresses.
    uint64_t counter = 0;
    size = 8;
    ASSERT_EQ(GCReadPort(handle_, counter_address, &counter, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(counter, 0x1122334455667788ull);
    auto const xml = document();
    EXPECT_NE(xml.find("<Address>0xD120000</Address>"), std::string::npos);
    EXPECT_EQ(xml.find("<Address>0xD12000C</Address>"), std::string::npos);
    uint32_t count = 0;
    ASSERT_EQ(GCGetNumPortURLs(handle_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
}

TEST_F(PortFunctions, EightThreadsBuildTheNodeMapOnceAndSeeOneDocument)
{
    Watchdog watchdog("first access from eight threads");
    constexpr int threads = 8;
    std::barrier start(threads);
    std::vector<std::string> documents(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            // Half start with a register read, half with the URL.
            if (i % 2 == 0) {
                uint32_t value = 0;
                size_t size = 4;
                EXPECT_EQ(GCReadPort(handle_, value_address, &value, &size), GC_ERR_SUCCESS);
                EXPECT_EQ(value, 7u);
            }
            documents[i] = document();
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(port_->builds.load(), 1);
    for (auto const& text : documents)
        EXPECT_EQ(text, documents[0]);
    EXPECT_FALSE(documents[0].empty());
}

TEST_F(PortFunctions, RemotePortLeavesTheHandleMapWithItsLastOwner)
{
    port_.reset();
    uint32_t count = 0;
    EXPECT_EQ(GCGetNumPortURLs(handle_, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(last_error_text(), "Unknown hPort");
}

// ---------------------------------------------------------------------------------------------
// PortImpl with a fixed URL list.

class FixedPort : public PortImpl {
public:
    explicit FixedPort(std::vector<PortUrlInfo> urls, port_module_kind kind = port_module_kind::TLSystem)
        : PortImpl("fixed", PortInfo{"v", "m", "Custom", "1", "FixedPort", kind}, std::move(urls))
    {
    }

    std::string text = "<document/>";
    size_t over_report = 0; // bytes a read claims beyond what it was asked

    Error Read(uint64_t address, void* buffer, size_t* size) override
    {
        if (address != 0x100)
            return Error(GC_ERR_INVALID_ADDRESS);
        std::memcpy(buffer, text.data(), std::min(*size, text.size()));
        *size += over_report;
        return {};
    }
    Error Write(uint64_t, void const*, size_t*) override { return Error(GC_ERR_ACCESS_DENIED); }

protected:
    expected<std::vector<std::string>> lazy_init_genapi_backend_() override
    {
        return make_unexpected(Error(GC_ERR_ERROR, "never built"));
    }
};

PortUrlInfo readable_entry(uint64_t size)
{
    PortUrlInfo entry("local:doc.xml;100;B");
    entry.register_address = 0x100;
    entry.file_size = size;
    return entry;
}

// A port given URLs counts as built; one given an empty list builds its node map at the first
// access like any other.
TEST(PortDocument, GivenUrlsMakeThePortBuiltAnEmptyListDoesNot)
{
    FixedPort given({readable_entry(11)});
    EXPECT_TRUE(given.is_genapi_backend_built());
    uint32_t count = 0;
    ASSERT_TRUE(given.GetNumURLs(&count).ok());
    EXPECT_EQ(count, 1u);

    FixedPort empty({});
    EXPECT_FALSE(empty.is_genapi_backend_built());
    auto const result = empty.GetNumURLs(&count);
    EXPECT_EQ(result.code(), GC_ERR_ERROR);
    EXPECT_EQ(result.text(), "never built");
}

TEST(PortDocument, ReadsTheDocumentOfAnEntryThatLocatesIt)
{
    FixedPort port({readable_entry(11), PortUrlInfo("local:other.xml;200;4")});
    auto document = port.read_GenICam_document(0);
    ASSERT_TRUE(document);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(document->data()), document->size()), "<document/>");

    auto without_location = port.read_GenICam_document(1);
    ASSERT_FALSE(without_location);
    EXPECT_EQ(without_location.error().code(), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(without_location.error().text(), "Url list index 1 does not contain a GenICam document which can be read.");
    auto beyond = port.read_GenICam_document(2);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().text(), "Invalid index for url list.");
}

TEST(PortDocument, ReadReportingMoreThanAskedIsAnError)
{
    FixedPort port({readable_entry(11)});
    port.over_report = 5;
    auto document = port.read_GenICam_document(0);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().code(), GC_ERR_ERROR);
}

TEST(PortDocument, UrlInfoOfEntriesWithTheirOptionalFields)
{
    PortUrlInfo web("http://example.invalid/doc.xml");
    web.scheme = 1;
    web.register_address = 0x100;
    web.file_size = 20;
    web.file_name = "doc.xml";
    web.sha1_hash = std::array<uint8_t, 20>{1, 2, 3};
    FixedPort port({readable_entry(11), web});

    INFO_DATATYPE type{};
    uint64_t number = 0;
    size_t size = sizeof number;
    ASSERT_EQ(port.GetURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &number, &size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(number, 0x100u);
    ASSERT_EQ(port.GetURLInfo(0, URL_INFO_FILE_SIZE, &type, &number, &size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(number, 11u);

    auto not_local = port.GetURLInfo(1, URL_INFO_FILE_REGISTER_ADDRESS, &type, &number, &size);
    EXPECT_EQ(not_local.code(), GC_ERR_NOT_AVAILABLE);
    EXPECT_FALSE(not_local.has_own_text());
    EXPECT_EQ(port.GetURLInfo(1, URL_INFO_FILE_SIZE, &type, &number, &size).code(), GC_ERR_NOT_AVAILABLE);

    int32_t scheme = -1;
    size = sizeof scheme;
    ASSERT_EQ(port.GetURLInfo(1, URL_INFO_SCHEME, &type, &scheme, &size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(scheme, 1);
    std::array<uint8_t, 20> hash{};
    size = hash.size();
    ASSERT_EQ(port.GetURLInfo(1, URL_INFO_FILE_SHA1_HASH, &type, hash.data(), &size).code(), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    EXPECT_EQ(hash[2], 3);
    char name[32];
    size = sizeof name;
    ASSERT_EQ(port.GetURLInfo(1, URL_INFO_FILENAME, &type, name, &size).code(), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "doc.xml");
}

TEST(PortDocument, ModuleKindNames)
{
    struct Row {
        int kind;
        char const* name;
    };
    for (auto [kind, name] : {Row{0, "TLSystem"}, Row{1, "TLInterface"}, Row{2, "TLDevice"}, Row{3, "TLDataStream"},
             Row{4, "TLBuffer"}, Row{5, "Device"}, Row{6, "TLSystem"}, Row{255, "TLSystem"}}) {
        FixedPort port({}, static_cast<port_module_kind>(kind));
        INFO_DATATYPE type{};
        char text[32];
        size_t size = sizeof text;
        ASSERT_EQ(port.GetPortInfo(PORT_INFO_MODULE, &type, text, &size).code(), GC_ERR_SUCCESS);
        EXPECT_STREQ(text, name) << kind;
    }
}

} // namespace
