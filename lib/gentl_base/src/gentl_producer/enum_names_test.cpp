/*
 * Checks the names of the GenTL constants and the "label = value" text built from them. One test
 * prints chosen values, one expands the constant list itself to cover every entry, and one
 * compares literal numbers with literal names. The last is needed because header and name tables
 * share the list: a wrong number there would still round-trip.
 */
#include "gentl_producer/enum_names.h"

#include <gtest/gtest.h>

namespace {

using namespace GenTL;
using GenTL::Debug::print_gentl_enum_as_param;

// Covers both branches of print_gentl_enum_as_param: a listed value prints its name, any other its
// signed decimal number. Most unnamed values here sit right beside a listed one, such as 16 after
// 15 for STREAM_INFO_CMD or 1002 after 1001 for INFO_DATATYPE.
TEST(EnumNames, NamedValuesAndNumbersForTheRest)
{
    EXPECT_EQ(print_gentl_enum_as_param("iInfoCmd", TL_INFO_ID), "iInfoCmd = TL_INFO_ID");
    EXPECT_EQ(print_gentl_enum_as_param("iInfoCmd", static_cast<TL_INFO_CMD>(77)), "iInfoCmd = 77");
    // STREAM_INFO_CUSTOM_ID has the value 1000 too; the more specific name is the one printed.
    EXPECT_EQ(print_gentl_enum_as_param("c", static_cast<STREAM_INFO_CMD>(1000)), "c = STREAM_INFO_QRX_NUM_TRANSMISSION_DROP");
    EXPECT_EQ(print_gentl_enum_as_param("c", static_cast<STREAM_INFO_CMD>(16)), "c = 16");
    EXPECT_EQ(print_gentl_enum_as_param("t", static_cast<INFO_DATATYPE>(1001)), "t = INFO_DATATYPE_QRX_SIZET3");
    EXPECT_EQ(print_gentl_enum_as_param("t", static_cast<INFO_DATATYPE>(1002)), "t = 1002");
    EXPECT_EQ(print_gentl_enum_as_param("e", GC_ERR_ABORT), "e = GC_ERR_ABORT");
    // One below GC_ERR_AMBIGUOUS (-1023), the lowest error before the gap down to -10000.
    EXPECT_EQ(print_gentl_enum_as_param("e", static_cast<GC_ERROR>(-1024)), "e = -1024");
    EXPECT_EQ(print_gentl_enum_as_param("e", static_cast<GC_ERROR>(-10000)), "e = GC_ERR_CUSTOM_ID");
    // Each enumeration has its own table: 1 has no name as a start flag, but the next line finds
    // one for it as a stop flag.
    EXPECT_EQ(print_gentl_enum_as_param("f", static_cast<ACQ_START_FLAGS>(1)), "f = 1");
    EXPECT_EQ(print_gentl_enum_as_param("f", static_cast<ACQ_STOP_FLAGS>(1)), "f = ACQ_STOP_FLAGS_KILL");
    // A value is looked up whole and not split into bits, so 5 prints as a number although 4 has a
    // name.
    EXPECT_EQ(print_gentl_enum_as_param("f", static_cast<DEVICE_ACCESS_FLAGS>(5)), "f = 5");
    // The top bit is set, so the number must come out negative; printed as unsigned it would be
    // 2147483648.
    EXPECT_EQ(print_gentl_enum_as_param("v", static_cast<EVENT_TYPE>(static_cast<int32_t>(0x80000000u))),
        "v = -2147483648");
}

// Every constant of the list names itself: the header and the name tables come from one list.
TEST(EnumNames, EveryListedConstantRoundTrips)
{
    // Counts the expanded entries, so that a list that expands to nothing cannot pass unnoticed.
    int checked = 0;
// Turns each entry of the list into one check: the constant goes through the switch, and the
// result must equal its own identifier as text. A constant added to the list is therefore covered
// without a change here.
#define GENTL_ENUM_VALUE(Type, Name, Value)                   \
    EXPECT_EQ(GenTL::Debug::enum_to_string(Type(Name)), #Name); \
    ++checked;
#include "gentl_producer/gentl_enums.def"
    EXPECT_GT(checked, 0);
    // This constant shares the value 1000 with the expected name. A switch cannot have two cases
    // of one value, so only one of the two can be in the name table.
    EXPECT_EQ(GenTL::Debug::enum_to_string(STREAM_INFO_CUSTOM_ID), "STREAM_INFO_QRX_NUM_TRANSMISSION_DROP");
}


// First, last and custom-id value of every enumeration by its literal name; a value outside the
// table has no name and is printed as a signed 32-bit number.
TEST(EnumNames, SpotValuesOfEveryEnumeration)
{
    using GenTL::Debug::enum_to_string;
    // Both views refer to string literals, the name as returned by the switch, so they stay valid
    // for the whole test.
    struct Spot {
        std::string_view name;
        std::string_view expected;
    };
    // The numbers are written out on purpose, independent of the list. When an enumeration gains a
    // value, its "last" row and, where there is one, its "just past the last" row must move along.
    // An empty expected text stands for the default branch, which returns an empty view.
    Spot const spots[] = {
        {enum_to_string(TL_INFO_CMD(0)), "TL_INFO_ID"},
        {enum_to_string(TL_INFO_CMD(10)), "TL_INFO_GENTL_VER_MINOR"},
        {enum_to_string(TL_INFO_CMD(1000)), "TL_INFO_CUSTOM_ID"},
        {enum_to_string(INTERFACE_INFO_CMD(0)), "INTERFACE_INFO_ID"},
        {enum_to_string(INTERFACE_INFO_CMD(2)), "INTERFACE_INFO_TLTYPE"},
        {enum_to_string(INTERFACE_INFO_CMD(1000)), "INTERFACE_INFO_CUSTOM_ID"},
        {enum_to_string(DEVICE_INFO_CMD(0)), "DEVICE_INFO_ID"},
        {enum_to_string(DEVICE_INFO_CMD(9)), "DEVICE_INFO_TIMESTAMP_FREQUENCY"},
        {enum_to_string(DEVICE_INFO_CMD(1000)), "DEVICE_INFO_CUSTOM_ID"},
        {enum_to_string(DEVICE_ACCESS_STATUS(0)), "DEVICE_ACCESS_STATUS_UNKNOWN"},
        {enum_to_string(DEVICE_ACCESS_STATUS(6)), "DEVICE_ACCESS_STATUS_OPEN_READONLY"},
        {enum_to_string(DEVICE_ACCESS_STATUS(1000)), "DEVICE_ACCESS_STATUS_CUSTOM_ID"},
        {enum_to_string(DEVICE_ACCESS_FLAGS(0)), "DEVICE_ACCESS_UNKNOWN"},
        {enum_to_string(DEVICE_ACCESS_FLAGS(4)), "DEVICE_ACCESS_EXCLUSIVE"},
        {enum_to_string(DEVICE_ACCESS_FLAGS(1000)), "DEVICE_ACCESS_CUSTOM_ID"},
        {enum_to_string(STREAM_INFO_CMD(0)), "STREAM_INFO_ID"},
        {enum_to_string(STREAM_INFO_CMD(15)), "STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR"},
        {enum_to_string(STREAM_INFO_CMD(1000)), "STREAM_INFO_QRX_NUM_TRANSMISSION_DROP"},
        {enum_to_string(STREAM_INFO_CMD(1001)), "STREAM_INFO_QRX_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY"},
        {enum_to_string(STREAM_INFO_CMD(1002)), "STREAM_INFO_QRX_NUM_TRANSFORM_QUEUE_OVERRUN"},
        {enum_to_string(BUFFER_INFO_CMD(0)), "BUFFER_INFO_BASE"},
        {enum_to_string(BUFFER_INFO_CMD(31)), "BUFFER_INFO_IS_COMPOSITE"},
        {enum_to_string(BUFFER_INFO_CMD(1000)), "BUFFER_INFO_CUSTOM_ID"},
        {enum_to_string(BUFFER_PART_INFO_CMD(0)), "BUFFER_PART_INFO_BASE"},
        {enum_to_string(BUFFER_PART_INFO_CMD(13)), "BUFFER_PART_INFO_DATA_PURPOSE_ID"},
        {enum_to_string(BUFFER_PART_INFO_CMD(1000)), "BUFFER_PART_INFO_CUSTOM_ID"},
        {enum_to_string(INFO_DATATYPE(0)), "INFO_DATATYPE_UNKNOWN"},
        {enum_to_string(INFO_DATATYPE(14)), "INFO_DATATYPE_PTRDIFF"},
        {enum_to_string(INFO_DATATYPE(1000)), "INFO_DATATYPE_CUSTOM_ID"},
        {enum_to_string(INFO_DATATYPE(1001)), "INFO_DATATYPE_QRX_SIZET3"},
        {enum_to_string(PORT_INFO_CMD(0)), "PORT_INFO_ID"},
        {enum_to_string(PORT_INFO_CMD(12)), "PORT_INFO_PORTNAME"},
        {enum_to_string(PORT_INFO_CMD(1000)), "PORT_INFO_CUSTOM_ID"},
        {enum_to_string(URL_INFO_CMD(0)), "URL_INFO_URL"},
        {enum_to_string(URL_INFO_CMD(10)), "URL_INFO_FILENAME"},
        {enum_to_string(URL_INFO_CMD(1000)), "URL_INFO_CUSTOM_ID"},
        {enum_to_string(EVENT_TYPE(0)), "EVENT_ERROR"},
        {enum_to_string(EVENT_TYPE(5)), "EVENT_MODULE"},
        {enum_to_string(EVENT_TYPE(1000)), "EVENT_CUSTOM_ID"},
        {enum_to_string(EVENT_INFO_CMD(0)), "EVENT_EVENT_TYPE"},
        {enum_to_string(EVENT_INFO_CMD(4)), "EVENT_INFO_DATA_SIZE_MAX"},
        {enum_to_string(EVENT_INFO_CMD(1000)), "EVENT_INFO_CUSTOM_ID"},
        {enum_to_string(EVENT_DATA_INFO_CMD(0)), "EVENT_DATA_ID"},
        {enum_to_string(EVENT_DATA_INFO_CMD(2)), "EVENT_DATA_NUMID"},
        {enum_to_string(EVENT_DATA_INFO_CMD(1000)), "EVENT_DATA_CUSTOM_ID"},
        {enum_to_string(ACQ_START_FLAGS(0)), "ACQ_START_FLAGS_DEFAULT"},
        {enum_to_string(ACQ_START_FLAGS(1000)), "ACQ_START_FLAGS_CUSTOM_ID"},
        {enum_to_string(ACQ_STOP_FLAGS(0)), "ACQ_STOP_FLAGS_DEFAULT"},
        {enum_to_string(ACQ_STOP_FLAGS(1)), "ACQ_STOP_FLAGS_KILL"},
        {enum_to_string(ACQ_STOP_FLAGS(1000)), "ACQ_STOP_FLAGS_CUSTOM_ID"},
        {enum_to_string(ACQ_QUEUE_TYPE(0)), "ACQ_QUEUE_INPUT_TO_OUTPUT"},
        {enum_to_string(ACQ_QUEUE_TYPE(4)), "ACQ_QUEUE_ALL_DISCARD"},
        {enum_to_string(ACQ_QUEUE_TYPE(1000)), "ACQ_QUEUE_CUSTOM_ID"},
        {enum_to_string(FLOW_INFO_CMD(0)), "FLOW_INFO_SIZE"},
        {enum_to_string(FLOW_INFO_CMD(1000)), "FLOW_INFO_CUSTOM_ID"},
        {enum_to_string(SEGMENT_INFO_CMD(0)), "SEGMENT_INFO_BASE"},
        {enum_to_string(SEGMENT_INFO_CMD(4)), "SEGMENT_INFO_DATA_SIZE"},
        {enum_to_string(SEGMENT_INFO_CMD(1000)), "SEGMENT_INFO_CUSTOM_ID"},
        {enum_to_string(GC_ERROR(0)), "GC_ERR_SUCCESS"},
        {enum_to_string(GC_ERROR(-1023)), "GC_ERR_AMBIGUOUS"},
        {enum_to_string(GC_ERROR(-10000)), "GC_ERR_CUSTOM_ID"},
        // just past the last listed value
        {enum_to_string(TL_INFO_CMD(11)), ""},
        {enum_to_string(BUFFER_INFO_CMD(32)), ""},
        {enum_to_string(STREAM_INFO_CMD(1003)), ""},
        {enum_to_string(GC_ERROR(-1024)), ""},
    };
    // A failure prints both names but not the number looked up; find the row by its expected name.
    for (auto const& spot : spots)
        EXPECT_EQ(spot.name, spot.expected);
    // All 32 bits set read as -1 in the signed form.
    EXPECT_EQ(print_gentl_enum_as_param("v", static_cast<BUFFER_INFO_CMD>(static_cast<int32_t>(0xFFFFFFFFu))), "v = -1");
}

} // namespace
