/*
 * Compares each embedded document, byte for byte and in length, with the file of the same content
 * in the source folder, so an edited file that was not embedded again makes the test fail.
 */
#include "gentl_base/sfnc/sfnc_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace gentl_base::sfnc_text;

struct embedded_document {
  const char* file;
  const char* data;
  unsigned long long size;
};

const embedded_document documents[] = {
    {"sfnc_device_2_6_0.xml", device_2_6_0, device_2_6_0_size},
    {"sfnc_gentl_system_1_2_0.xml", gentl_system_1_2_0, gentl_system_1_2_0_size},
    {"sfnc_gentl_interface_1_2_0.xml", gentl_interface_1_2_0, gentl_interface_1_2_0_size},
    {"sfnc_gentl_device_1_2_0.xml", gentl_device_1_2_0, gentl_device_1_2_0_size},
    {"sfnc_gentl_datastream_1_2_0.xml", gentl_datastream_1_2_0, gentl_datastream_1_2_0_size},
    {"sfnc_gentl_buffer_1_2_0.xml", gentl_buffer_1_2_0, gentl_buffer_1_2_0_size},
};

std::string read_source_file(const char* name) {
  // Binary mode prevents newline translation, which would change the length on some platforms.
  std::ifstream in(std::filesystem::path(QV9_SFNC_SOURCE_DIR) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SfncText, EmbeddedBytesEqualTheDocumentFiles) {
  for (const auto& doc : documents) {
    SCOPED_TRACE(doc.file);
    const std::string expected = read_source_file(doc.file);
    // A file that cannot be opened reads as empty, so this reports a wrong path as such.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::string_view(doc.data, doc.size), expected);
    // The NUL lies just past the stated size and is not counted in it.
    EXPECT_EQ(doc.data[doc.size], '\0');
  }
}

}  // namespace
