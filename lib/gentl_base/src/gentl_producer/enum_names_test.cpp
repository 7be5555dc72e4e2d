#include "gentl_producer/enum_names.h"

#include <gtest/gtest.h>

namespace {

using namespace GenTL;
using GenTL::Debug::print_gentl_enum_as_param;

TEST(EnumNames, NamedValuesAndNumbersForTheRest)
{
    EXPECT_EQ(print_gentl_enum_as_param("iInfoCmd", TL_INFO_ID), "iInfoCmd = TL_INFO_ID");
    EXPECT_EQ(print_gentl_enum_as_param("iInfoCmd", static_cast<TL_INFO_CMD>(77)), "iInfoCmd = 77");
    EXPECT_EQ(print_gentl_enum_as_param("c", static_cast<STREAM_INFO_CMD>(1000)), "c = STREAM_INFO_QRX_NUM_TRANSMISSION_DROP");
    EXPECT_EQ(print_gentl_enum_as_param("c", static_cast<STREAM_INFO_CMD>(16)), "c = 16");
    EXPECT_EQ(print_gentl_enum_as_param("t", static_cast<INFO_DATATYPE>(1001)), "t = INFO_DATATYPE_QRX_SIZET3");
    EXPECT_EQ(print_gentl_enum_as_param("t", static_cast<INFO_DATATYPE>(1002)), "t = 1002");
    EXPECT_EQ(print_gentl_enum_as_param("e", GC_ERR_ABORT), "e = GC_ERR_ABORT");
    EXPECT_EQ(print_gentl_enum_as_param("e", static_cast<GC_ERROR>(-1024)), "e = -1024");
    EXPECT_EQ(print_gentl_enum_as_param("e", static_cast<GC_ERROR>(-10000)), "e = GC_ERR_CUSTOM_ID");
    EXPECT_EQ(print_gentl_enum_as_param("f", static_cast<ACQ_START_FLAGS>(1)), "f = 1");
    EXPECT_EQ(print_gentl_enum_as_param("f", static_cast<ACQ_STOP_FLAGS>(1)), "f = ACQ_STOP_FLAGS_KILL");
    EXPECT_EQ(print_gentl_enum_as_param("f", static_cast<DEVICE_ACCESS_FLAGS>(5)), "f = 5");
    EXPECT_EQ(print_gentl_enum_as_param("v", static_cast<EVENT_TYPE>(static_cast<int32_t>(0x80000000u))),
        "v = -2147483648");
}

// Every constant of the list names itself: the header and the name tables come from one list.
TEST(EnumNames, EveryListedConstantRoundTrips)
{
    int checked = 0;
#define GENTL_ENUM_VALUE(Type, Name, Value)                   \
    EXPECT_EQ(GenTL::Debug::enum_to_string(Type(Name)), #Name); \
    ++checked;
#include "gentl_producer/gentl_enums.def"
    EXPECT_GT(checked, 0);
    EXPECT_EQ(GenTL::Debug::enum_to_string(STREAM_INFO_CUSTOM_ID), "STREAM_INFO_QRX_NUM_TRANSMISSION_DROP");
}

} // namespace
