/*
 * Compares the C and C++ views of the same header: helpers compiled as C report sizes, an offset
 * and a constant, and the tests set them against what this C++ unit sees. A difference would mean
 * the two languages disagree on the binary interface.
 */
#include "gentl_producer/GenTL.h"

#include "gentl_producer/gentl_header_c_check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

namespace {

TEST(GenTLHeader, RecordLayoutIsTheSameInCAndCpp)
{
  EXPECT_EQ(gentl_c_sizeof_record(0), sizeof(GenTL::S_SINGLE_CHUNK_DATA));
  EXPECT_EQ(gentl_c_sizeof_record(1), sizeof(GenTL::S_EVENT_NEW_BUFFER));
  EXPECT_EQ(gentl_c_sizeof_record(2), sizeof(GenTL::S_DS_BUFFER_INFO_STACKED));
  EXPECT_EQ(gentl_c_sizeof_record(3), sizeof(GenTL::S_PORT_REGISTER_STACK_ENTRY));
  EXPECT_EQ(gentl_c_sizeof_record(4), sizeof(GenTL::S_DS_BUFFER_PART_INFO_STACKED));
  EXPECT_EQ(gentl_c_offsetof_result(), offsetof(GenTL::S_DS_BUFFER_INFO_STACKED, iResult));
  // With 64-bit pointers the result follows two 4-byte enumerations, an 8-byte pointer and an
  // 8-byte size: 4 + 4 + 8 + 8 = 24.
  EXPECT_EQ(offsetof(GenTL::S_DS_BUFFER_INFO_STACKED, iResult), 24u);
  // An array of stacked entries is packed too: 28 bytes apart.
  GenTL::S_DS_BUFFER_INFO_STACKED entries[2]{};
  EXPECT_EQ(reinterpret_cast<char*>(&entries[1]) - reinterpret_cast<char*>(&entries[0]), 28);
}

TEST(GenTLHeader, EnumerationsAreDistinct32BitTypes)
{
  static_assert(std::is_same_v<std::underlying_type_t<GenTL::GC_ERROR>, int32_t>);
  static_assert(!std::is_same_v<GenTL::TL_INFO_CMD, GenTL::INTERFACE_INFO_CMD>);
  EXPECT_EQ(gentl_c_stream_custom_id(), 1000);
  EXPECT_EQ(GenTL::STREAM_INFO_CUSTOM_ID, GenTL::STREAM_INFO_QRX_NUM_TRANSMISSION_DROP);
  EXPECT_EQ(GenTL::INFO_DATATYPE_QRX_SIZET3, 1001);
}

} // namespace
