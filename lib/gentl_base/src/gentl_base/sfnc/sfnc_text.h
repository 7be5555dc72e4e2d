#pragma once

// The bytes of the standard feature reference documents in this folder, built into the module so
// that no file is read at run time. Each array holds the whole file followed by one NUL byte; the
// matching _size constant is the file's length without that NUL.
namespace gentl_base::sfnc_text {

extern const char device_2_6_0[];
extern const unsigned long long device_2_6_0_size;

extern const char gentl_system_1_2_0[];
extern const unsigned long long gentl_system_1_2_0_size;

extern const char gentl_interface_1_2_0[];
extern const unsigned long long gentl_interface_1_2_0_size;

extern const char gentl_device_1_2_0[];
extern const unsigned long long gentl_device_1_2_0_size;

extern const char gentl_datastream_1_2_0[];
extern const unsigned long long gentl_datastream_1_2_0_size;

extern const char gentl_buffer_1_2_0[];
extern const unsigned long long gentl_buffer_1_2_0_size;

}  // namespace gentl_base::sfnc_text
