// The stream's node map loaded by an independent GenICam implementation (Aravis), whose register
// accesses go through the stream's port: every feature has the kind and value a consumer expects.
#include "gentl_producer/datastream/data_stream_test_support.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Testing;

// The port the Aravis device reads and writes through.
IPort* g_port = nullptr;

} // namespace

extern "C" {
typedef struct {
    ArvDevice parent;
} QvStreamPortDevice;
typedef struct {
    ArvDeviceClass parent_class;
} QvStreamPortDeviceClass;
}

G_DEFINE_TYPE(QvStreamPortDevice, qv_stream_port_device, ARV_TYPE_DEVICE)

namespace {

gboolean port_read(ArvDevice*, guint64 address, guint32 size, void* buffer, GError** error)
{
    size_t n = size;
    auto const result = g_port->Read(address, buffer, &n);
    if (result.failed())
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "read failed: %d", result.code());
    return result.ok();
}

gboolean port_write(ArvDevice*, guint64 address, guint32 size, void* buffer, GError** error)
{
    size_t n = size;
    auto const result = g_port->Write(address, buffer, &n);
    if (result.failed())
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "write failed: %d", result.code());
    return result.ok();
}

} // namespace

static void qv_stream_port_device_init(QvStreamPortDevice*) {}
static void qv_stream_port_device_class_init(QvStreamPortDeviceClass* klass)
{
    auto* device_class = ARV_DEVICE_CLASS(klass);
    device_class->read_memory = port_read;
    device_class->write_memory = port_write;
}

namespace {

TEST(StreamNodeMapAravis, FeaturesReadThroughAnIndependentParser)
{
    StubDevice device;
    auto stream = std::make_shared<FakeFrameStream>(device);
    g_port = stream.get();
    for (int i = 0; i < 5; ++i) {
        void* handle = nullptr;
        ASSERT_TRUE(stream->AllocAndAnnouceBuffer(128, nullptr, &handle).ok());
    }
    ASSERT_TRUE(stream->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT).ok());
    ASSERT_TRUE(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 10).ok());
    stream->produce_one();

    char url[256] = {};
    size_t size = sizeof url;
    ASSERT_TRUE(stream->GetURL(url, &size).ok());
    std::string const text(url);
    auto const length = std::stoul(text.substr(text.rfind(';') + 1), nullptr, 16);
    std::vector<char> xml(length);
    size = length;
    ASSERT_TRUE(stream->Read(genicam_document_address, xml.data(), &size).ok());

    auto* arv_device = ARV_DEVICE(g_object_new(qv_stream_port_device_get_type(), nullptr));
    ArvGc* gc = arv_gc_new(arv_device, xml.data(), xml.size());
    ASSERT_NE(gc, nullptr);

    auto const integer = [&](char const* name) -> int64_t {
        auto* node = arv_gc_get_node(gc, name);
        EXPECT_TRUE(node && ARV_IS_GC_INTEGER(node)) << name;
        if (!node || !ARV_IS_GC_INTEGER(node))
            return -1;
        GError* error = nullptr;
        auto const value = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
        EXPECT_EQ(error, nullptr) << name << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return value;
    };
    EXPECT_EQ(integer("StreamAnnouncedBufferCount"), 5);
    EXPECT_EQ(integer("StreamAnnounceBufferMinimum"), 5);
    EXPECT_EQ(integer("StreamInputBufferCount"), 4);
    EXPECT_EQ(integer("StreamOutputBufferCount"), 1);
    EXPECT_EQ(integer("StreamStartedFrameCount"), 1);
    EXPECT_EQ(integer("StreamDeliveredFrameCount"), 1);
    EXPECT_EQ(integer("StreamLostFrameCount"), 0);
    EXPECT_EQ(integer("StreamPacketLossFrameCount"), 0);
    EXPECT_EQ(integer("PayloadSize"), static_cast<int64_t>(64 + FakeFrameStream::trailer_size));
    EXPECT_EQ(integer("StreamBufferAlignment"), 16);

    GError* error = nullptr;
    auto* id = arv_gc_get_node(gc, "StreamID");
    ASSERT_TRUE(id && ARV_IS_GC_STRING(id));
    EXPECT_STREQ(arv_gc_string_get_value(ARV_GC_STRING(id), &error), "dev0/Stream0");
    g_clear_error(&error);

    auto* grabbing = arv_gc_get_node(gc, "StreamIsGrabbing");
    ASSERT_TRUE(grabbing && ARV_IS_GC_BOOLEAN(grabbing));
    EXPECT_TRUE(arv_gc_boolean_get_value(ARV_GC_BOOLEAN(grabbing), &error));
    g_clear_error(&error);

    for (auto const& [name, entry] : {std::pair{"StreamType", "Custom"}, std::pair{"StreamBufferHandlingMode", "OldestFirst"}}) {
        auto* node = arv_gc_get_node(gc, name);
        ASSERT_TRUE(node && ARV_IS_GC_ENUMERATION(node)) << name;
        EXPECT_STREQ(arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error), entry) << name;
        g_clear_error(&error);
    }

    g_object_unref(gc);
    g_object_unref(arv_device);
    g_port = nullptr;
}

} // namespace
