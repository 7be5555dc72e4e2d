// The data stream's node map: standard stream features, every one read-only and read live.
#include "gentl_producer/datastream/data_stream_impl.h"

namespace GenTL::Producer {

// Supplies the stream's identity for the generated GenApi document and fills the builder with its
// features. Values that GetInfo can answer are wrapped in small getters that ask again on each
// register read, while the two enumerations are fixed when the map is built. Three counters bypass
// GetInfo and read the stream's own counts, so they get hand-named registers that their features
// link to by name.
Util::GenApiDocumentInfoBase DataStreamImpl::get_GenApiDocumentInfo() const
{
    return {port_info().vendor, id_, id_};
}

// The getters handed to the builder capture this, so the stream has to outlive whatever keeps
// them. The order of the add calls is the order of the features in the document, which a test
// pins.
Error DataStreamImpl::build_register_map(Util::GenApiInterfaceBuilder& builder)
{
    using Util::getter_fn;
    // The inner lambda copies cmd because the outer call has returned long before the register is
    // read; a reference would dangle.
    auto const text_query = [this](STREAM_INFO_CMD cmd) -> Util::char_getter_fn {
        return [this, cmd](char* buffer, std::size_t length) {
            INFO_DATATYPE type{};
            // GetInfo takes the size by pointer, so it works on a local copy of the by-value
            // length.
            size_t size = length;
            return GetInfo(cmd, &type, buffer, &size);
        };
    };
    auto const number_query = [this](STREAM_INFO_CMD cmd) -> getter_fn<unsigned long long> {
        return [this, cmd](unsigned long long& value) {
            INFO_DATATYPE type{};
            // Starting from zero gives value a defined content even when GetInfo fails before
            // writing; the error itself is still returned to the reader.
            uint64_t answer = 0;
            size_t size = sizeof answer;
            auto result = GetInfo(cmd, &type, &answer, &size);
            value = answer;
            return result;
        };
    };
    auto const flag_query = [this](STREAM_INFO_CMD cmd) -> getter_fn<bool> {
        return [this, cmd](bool& value) {
            INFO_DATATYPE type{};
            // GetInfo writes into a bool8_t, not a bool, and the comparison below turns any
            // nonzero answer into true.
            bool8_t answer = 0;
            size_t size = sizeof answer;
            auto result = GetInfo(cmd, &type, &answer, &size);
            value = answer != 0;
            return result;
        };
    };

    // 256 becomes the Length of the text register, and so the buffer size that clients read with.
    builder.add_sfnc_query("StreamID", 256, text_query(STREAM_INFO_ID));
    builder.add_sfnc_constant_enum("StreamType", tl_type());
    builder.add_sfnc_query("StreamAnnouncedBufferCount", number_query(STREAM_INFO_NUM_ANNOUNCED));
    builder.add_sfnc_constant_enum("StreamBufferHandlingMode", "OldestFirst");
    builder.add_sfnc_query("StreamAnnounceBufferMinimum", number_query(STREAM_INFO_BUF_ANNOUNCE_MIN));
    builder.add_sfnc_query("StreamInputBufferCount", number_query(STREAM_INFO_NUM_QUEUED));
    builder.add_sfnc_query("StreamOutputBufferCount", number_query(STREAM_INFO_NUM_AWAIT_DELIVERY));
    builder.add_sfnc_query("StreamStartedFrameCount", number_query(STREAM_INFO_NUM_STARTED));
    builder.add_sfnc_query("PayloadSize", number_query(STREAM_INFO_PAYLOAD_SIZE));
    builder.add_sfnc_query("StreamIsGrabbing", flag_query(STREAM_INFO_IS_GRABBING));
    builder.add_sfnc_query("StreamBufferAlignment", number_query(STREAM_INFO_BUF_ALIGNMENT));

    // The counters, each over a register of its own.
    auto const counter_register = [&](std::string name, getter_fn<unsigned long long> getter) {
        // These counts change without any write through the node map, so a client that cached the
        // register would keep showing an old number.
        builder.add_GenICam_register(std::move(name), std::move(getter)).Cachable = GenICam::CachingMode_t::NoCache;
    };
    counter_register("StreamDeliveredFrameCount_Register", [this](unsigned long long& value) {
        value = delivered_count_.load();
        return Error();
    });
    counter_register("StreamLostFrameCount_Register", [this](unsigned long long& value) {
        value = underrun_count_.load();
        return Error();
    });
    counter_register("StreamPacketLossFrameCount_Register", [this](unsigned long long& value) {
        value = get_stats_transmission_drop_count();
        return Error();
    });

    // The link is resolved by name, so the suffix must match the registers added above:
    // StreamLostFrameCount points to StreamLostFrameCount_Register.
    for (auto const* feature : {"StreamDeliveredFrameCount", "StreamLostFrameCount"})
        builder.add_element_sfnc<genicam_gen::Integer>(feature).Value =
            genicam_gen::value_or_link<long long>::make_link(std::string(feature) + "_Register");

    // This one spells out its own tooltip, display name and category instead of going through the
    // sfnc helpers. Being added last, it also ends up last in BufferHandlingControl.
    builder.add_expert_read_only<genicam_gen::Integer>("StreamPacketLossFrameCount",
        "Count of frames dropped due to packet loss.", "Stream Packet Loss Frame Count",
        "StreamPacketLossFrameCount_Register", "BufferHandlingControl");
    return {};
}

} // namespace GenTL::Producer
