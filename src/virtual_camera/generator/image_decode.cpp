#include "virtual_camera/generator/image_decode.h"

#include "virtual_camera/generator/image_check.h"
#include "virtual_camera/test_hooks.h"

#include "gentl_producer/util/module_lifetime.h"

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// The C library's list of its open streams, as glibc exports it (no public header declares it).
// Weak, so that the module still loads with a C library without it, and closes no stream there.
extern "C" {
__attribute__((weak)) void _IO_list_lock();
__attribute__((weak)) void _IO_list_unlock();
__attribute__((weak)) void* _IO_iter_begin();
__attribute__((weak)) void* _IO_iter_next(void*);
__attribute__((weak)) FILE* _IO_iter_file(void*);
}

namespace VirtualCamera {

namespace {

namespace Util = GenTL::Producer::Util;

// Each written by the codecs themselves from a uniform image of 2 x 2 pixels (64 x 64 for
// JPEG 2000, whose encoder wants more), 8-bit BGR (grey for PBM and PGM, 32-bit float for
// OpenEXR, Radiance HDR and PFM).
constexpr unsigned char bmp[] = {
    0x42,0x4d,0x46,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x36,0x00,0x00,0x00,0x28,0x00,0x00,0x00,0x02,0x00,
    0x00,0x00,0x02,0x00,0x00,0x00,0x01,0x00,0x18,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,
    0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x80,0x80,0x80,0x80,0x80,0x80,
    0x00,0x00,0x80,0x80,0x80,0x80,0x80,0x80,0x00,0x00,
};
constexpr unsigned char png[] = {
    0x89,0x50,0x4e,0x47,0x0d,0x0a,0x1a,0x0a,0x00,0x00,0x00,0x0d,0x49,0x48,0x44,0x52,0x00,0x00,0x00,0x02,
    0x00,0x00,0x00,0x02,0x08,0x02,0x00,0x00,0x00,0xfd,0xd4,0x9a,0x73,0x00,0x00,0x00,0x16,0x49,0x44,0x41,
    0x54,0x08,0x1d,0x63,0x6c,0x68,0x68,0x60,0x60,0x60,0x60,0x6c,0x68,0x68,0x60,0x60,0x60,0x00,0x00,0x19,
    0xa3,0x03,0x03,0xb1,0x65,0xca,0x76,0x00,0x00,0x00,0x00,0x49,0x45,0x4e,0x44,0xae,0x42,0x60,0x82,
};
constexpr unsigned char jpeg[] = {
    0xff,0xd8,0xff,0xe0,0x00,0x10,0x4a,0x46,0x49,0x46,0x00,0x01,0x01,0x00,0x00,0x01,0x00,0x01,0x00,0x00,
    0xff,0xdb,0x00,0x43,0x00,0x02,0x01,0x01,0x01,0x01,0x01,0x02,0x01,0x01,0x01,0x02,0x02,0x02,0x02,0x02,
    0x04,0x03,0x02,0x02,0x02,0x02,0x05,0x04,0x04,0x03,0x04,0x06,0x05,0x06,0x06,0x06,0x05,0x06,0x06,0x06,
    0x07,0x09,0x08,0x06,0x07,0x09,0x07,0x06,0x06,0x08,0x0b,0x08,0x09,0x0a,0x0a,0x0a,0x0a,0x0a,0x06,0x08,
    0x0b,0x0c,0x0b,0x0a,0x0c,0x09,0x0a,0x0a,0x0a,0xff,0xdb,0x00,0x43,0x01,0x02,0x02,0x02,0x02,0x02,0x02,
    0x05,0x03,0x03,0x05,0x0a,0x07,0x06,0x07,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,
    0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,
    0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0x0a,0xff,0xc0,
    0x00,0x11,0x08,0x00,0x02,0x00,0x02,0x03,0x01,0x22,0x00,0x02,0x11,0x01,0x03,0x11,0x01,0xff,0xc4,0x00,
    0x1f,0x00,0x00,0x01,0x05,0x01,0x01,0x01,0x01,0x01,0x01,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x01,
    0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0a,0x0b,0xff,0xc4,0x00,0xb5,0x10,0x00,0x02,0x01,0x03,0x03,
    0x02,0x04,0x03,0x05,0x05,0x04,0x04,0x00,0x00,0x01,0x7d,0x01,0x02,0x03,0x00,0x04,0x11,0x05,0x12,0x21,
    0x31,0x41,0x06,0x13,0x51,0x61,0x07,0x22,0x71,0x14,0x32,0x81,0x91,0xa1,0x08,0x23,0x42,0xb1,0xc1,0x15,
    0x52,0xd1,0xf0,0x24,0x33,0x62,0x72,0x82,0x09,0x0a,0x16,0x17,0x18,0x19,0x1a,0x25,0x26,0x27,0x28,0x29,
    0x2a,0x34,0x35,0x36,0x37,0x38,0x39,0x3a,0x43,0x44,0x45,0x46,0x47,0x48,0x49,0x4a,0x53,0x54,0x55,0x56,
    0x57,0x58,0x59,0x5a,0x63,0x64,0x65,0x66,0x67,0x68,0x69,0x6a,0x73,0x74,0x75,0x76,0x77,0x78,0x79,0x7a,
    0x83,0x84,0x85,0x86,0x87,0x88,0x89,0x8a,0x92,0x93,0x94,0x95,0x96,0x97,0x98,0x99,0x9a,0xa2,0xa3,0xa4,
    0xa5,0xa6,0xa7,0xa8,0xa9,0xaa,0xb2,0xb3,0xb4,0xb5,0xb6,0xb7,0xb8,0xb9,0xba,0xc2,0xc3,0xc4,0xc5,0xc6,
    0xc7,0xc8,0xc9,0xca,0xd2,0xd3,0xd4,0xd5,0xd6,0xd7,0xd8,0xd9,0xda,0xe1,0xe2,0xe3,0xe4,0xe5,0xe6,0xe7,
    0xe8,0xe9,0xea,0xf1,0xf2,0xf3,0xf4,0xf5,0xf6,0xf7,0xf8,0xf9,0xfa,0xff,0xc4,0x00,0x1f,0x01,0x00,0x03,
    0x01,0x01,0x01,0x01,0x01,0x01,0x01,0x01,0x01,0x00,0x00,0x00,0x00,0x00,0x00,0x01,0x02,0x03,0x04,0x05,
    0x06,0x07,0x08,0x09,0x0a,0x0b,0xff,0xc4,0x00,0xb5,0x11,0x00,0x02,0x01,0x02,0x04,0x04,0x03,0x04,0x07,
    0x05,0x04,0x04,0x00,0x01,0x02,0x77,0x00,0x01,0x02,0x03,0x11,0x04,0x05,0x21,0x31,0x06,0x12,0x41,0x51,
    0x07,0x61,0x71,0x13,0x22,0x32,0x81,0x08,0x14,0x42,0x91,0xa1,0xb1,0xc1,0x09,0x23,0x33,0x52,0xf0,0x15,
    0x62,0x72,0xd1,0x0a,0x16,0x24,0x34,0xe1,0x25,0xf1,0x17,0x18,0x19,0x1a,0x26,0x27,0x28,0x29,0x2a,0x35,
    0x36,0x37,0x38,0x39,0x3a,0x43,0x44,0x45,0x46,0x47,0x48,0x49,0x4a,0x53,0x54,0x55,0x56,0x57,0x58,0x59,
    0x5a,0x63,0x64,0x65,0x66,0x67,0x68,0x69,0x6a,0x73,0x74,0x75,0x76,0x77,0x78,0x79,0x7a,0x82,0x83,0x84,
    0x85,0x86,0x87,0x88,0x89,0x8a,0x92,0x93,0x94,0x95,0x96,0x97,0x98,0x99,0x9a,0xa2,0xa3,0xa4,0xa5,0xa6,
    0xa7,0xa8,0xa9,0xaa,0xb2,0xb3,0xb4,0xb5,0xb6,0xb7,0xb8,0xb9,0xba,0xc2,0xc3,0xc4,0xc5,0xc6,0xc7,0xc8,
    0xc9,0xca,0xd2,0xd3,0xd4,0xd5,0xd6,0xd7,0xd8,0xd9,0xda,0xe2,0xe3,0xe4,0xe5,0xe6,0xe7,0xe8,0xe9,0xea,
    0xf2,0xf3,0xf4,0xf5,0xf6,0xf7,0xf8,0xf9,0xfa,0xff,0xda,0x00,0x0c,0x03,0x01,0x00,0x02,0x11,0x03,0x11,
    0x00,0x3f,0x00,0x28,0xa2,0x8a,0x00,0xff,0xd9,
};
constexpr unsigned char jpeg2000[] = {
    0x00,0x00,0x00,0x0c,0x6a,0x50,0x20,0x20,0x0d,0x0a,0x87,0x0a,0x00,0x00,0x00,0x14,0x66,0x74,0x79,0x70,
    0x6a,0x70,0x32,0x20,0x00,0x00,0x00,0x00,0x6a,0x70,0x32,0x20,0x00,0x00,0x00,0x2d,0x6a,0x70,0x32,0x68,
    0x00,0x00,0x00,0x16,0x69,0x68,0x64,0x72,0x00,0x00,0x00,0x40,0x00,0x00,0x00,0x40,0x00,0x03,0x07,0x07,
    0x00,0x00,0x00,0x00,0x00,0x0f,0x63,0x6f,0x6c,0x72,0x01,0x00,0x00,0x00,0x00,0x00,0x10,0x00,0x00,0x00,
    0xa7,0x6a,0x70,0x32,0x63,0xff,0x4f,0xff,0x51,0x00,0x2f,0x00,0x00,0x00,0x00,0x00,0x40,0x00,0x00,0x00,
    0x40,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x40,0x00,0x00,0x00,0x40,0x00,0x00,0x00,
    0x00,0x00,0x00,0x00,0x00,0x00,0x03,0x07,0x01,0x01,0x07,0x01,0x01,0x07,0x01,0x01,0xff,0x52,0x00,0x0c,
    0x00,0x00,0x00,0x01,0x00,0x05,0x04,0x04,0x00,0x01,0xff,0x5c,0x00,0x13,0x40,0x40,0x48,0x48,0x50,0x48,
    0x48,0x50,0x48,0x48,0x50,0x48,0x48,0x50,0x48,0x48,0x50,0xff,0x64,0x00,0x25,0x00,0x01,0x43,0x72,0x65,
    0x61,0x74,0x65,0x64,0x20,0x62,0x79,0x20,0x4f,0x70,0x65,0x6e,0x4a,0x50,0x45,0x47,0x20,0x76,0x65,0x72,
    0x73,0x69,0x6f,0x6e,0x20,0x32,0x2e,0x35,0x2e,0x30,0xff,0x90,0x00,0x0a,0x00,0x00,0x00,0x00,0x00,0x20,
    0x00,0x01,0xff,0x93,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,
    0x80,0x80,0xff,0xd9,
};
constexpr unsigned char tiff[] = {
    0x49,0x49,0x2a,0x00,0x14,0x00,0x00,0x00,0x80,0x20,0x20,0x40,0x08,0x24,0x09,0x01,0x04,0x00,0x40,0x40,
    0x0c,0x00,0x00,0x01,0x03,0x00,0x01,0x00,0x00,0x00,0x02,0x00,0x00,0x00,0x01,0x01,0x03,0x00,0x01,0x00,
    0x00,0x00,0x02,0x00,0x00,0x00,0x02,0x01,0x03,0x00,0x03,0x00,0x00,0x00,0xaa,0x00,0x00,0x00,0x03,0x01,
    0x03,0x00,0x01,0x00,0x00,0x00,0x05,0x00,0x00,0x00,0x06,0x01,0x03,0x00,0x01,0x00,0x00,0x00,0x02,0x00,
    0x00,0x00,0x11,0x01,0x04,0x00,0x01,0x00,0x00,0x00,0x08,0x00,0x00,0x00,0x15,0x01,0x03,0x00,0x01,0x00,
    0x00,0x00,0x03,0x00,0x00,0x00,0x16,0x01,0x03,0x00,0x01,0x00,0x00,0x00,0x02,0x00,0x00,0x00,0x17,0x01,
    0x04,0x00,0x01,0x00,0x00,0x00,0x0c,0x00,0x00,0x00,0x1c,0x01,0x03,0x00,0x01,0x00,0x00,0x00,0x01,0x00,
    0x00,0x00,0x3d,0x01,0x03,0x00,0x01,0x00,0x00,0x00,0x02,0x00,0x00,0x00,0x53,0x01,0x03,0x00,0x03,0x00,
    0x00,0x00,0xb0,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x08,0x00,0x08,0x00,0x08,0x00,0x01,0x00,0x01,0x00,
    0x01,0x00,
};
constexpr unsigned char webp[] = {
    0x52,0x49,0x46,0x46,0x1e,0x00,0x00,0x00,0x57,0x45,0x42,0x50,0x56,0x50,0x38,0x4c,0x11,0x00,0x00,0x00,
    0x2f,0x01,0x40,0x00,0x00,0x07,0x50,0xc0,0x02,0x16,0xb0,0xff,0x81,0x88,0xe8,0x7f,0x00,0x00,
};
constexpr unsigned char openexr[] = {
    0x76,0x2f,0x31,0x01,0x02,0x00,0x00,0x00,0x63,0x68,0x61,0x6e,0x6e,0x65,0x6c,0x73,0x00,0x63,0x68,0x6c,
    0x69,0x73,0x74,0x00,0x37,0x00,0x00,0x00,0x42,0x00,0x02,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x01,0x00,
    0x00,0x00,0x01,0x00,0x00,0x00,0x47,0x00,0x02,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x01,0x00,0x00,0x00,
    0x01,0x00,0x00,0x00,0x52,0x00,0x02,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x01,0x00,0x00,0x00,0x01,0x00,
    0x00,0x00,0x00,0x63,0x6f,0x6d,0x70,0x72,0x65,0x73,0x73,0x69,0x6f,0x6e,0x00,0x63,0x6f,0x6d,0x70,0x72,
    0x65,0x73,0x73,0x69,0x6f,0x6e,0x00,0x01,0x00,0x00,0x00,0x03,0x64,0x61,0x74,0x61,0x57,0x69,0x6e,0x64,
    0x6f,0x77,0x00,0x62,0x6f,0x78,0x32,0x69,0x00,0x10,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,
    0x00,0x01,0x00,0x00,0x00,0x01,0x00,0x00,0x00,0x64,0x69,0x73,0x70,0x6c,0x61,0x79,0x57,0x69,0x6e,0x64,
    0x6f,0x77,0x00,0x62,0x6f,0x78,0x32,0x69,0x00,0x10,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,
    0x00,0x01,0x00,0x00,0x00,0x01,0x00,0x00,0x00,0x6c,0x69,0x6e,0x65,0x4f,0x72,0x64,0x65,0x72,0x00,0x6c,
    0x69,0x6e,0x65,0x4f,0x72,0x64,0x65,0x72,0x00,0x01,0x00,0x00,0x00,0x00,0x70,0x69,0x78,0x65,0x6c,0x41,
    0x73,0x70,0x65,0x63,0x74,0x52,0x61,0x74,0x69,0x6f,0x00,0x66,0x6c,0x6f,0x61,0x74,0x00,0x04,0x00,0x00,
    0x00,0x00,0x00,0x80,0x3f,0x73,0x63,0x72,0x65,0x65,0x6e,0x57,0x69,0x6e,0x64,0x6f,0x77,0x43,0x65,0x6e,
    0x74,0x65,0x72,0x00,0x76,0x32,0x66,0x00,0x08,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,
    0x73,0x63,0x72,0x65,0x65,0x6e,0x57,0x69,0x6e,0x64,0x6f,0x77,0x57,0x69,0x64,0x74,0x68,0x00,0x66,0x6c,
    0x6f,0x61,0x74,0x00,0x04,0x00,0x00,0x00,0x00,0x00,0x80,0x3f,0x00,0x41,0x01,0x00,0x00,0x00,0x00,0x00,
    0x00,0x00,0x00,0x00,0x00,0x0f,0x00,0x00,0x00,0x78,0x5e,0x63,0x68,0xc0,0x01,0xf6,0x3b,0x62,0x85,0x00,
    0x37,0x42,0x17,0xc0,
};
constexpr unsigned char radiance_hdr[] = {
    0x23,0x3f,0x52,0x41,0x44,0x49,0x41,0x4e,0x43,0x45,0x0a,0x46,0x4f,0x52,0x4d,0x41,0x54,0x3d,0x33,0x32,
    0x2d,0x62,0x69,0x74,0x5f,0x72,0x6c,0x65,0x5f,0x72,0x67,0x62,0x65,0x0a,0x0a,0x2d,0x59,0x20,0x32,0x20,
    0x2b,0x58,0x20,0x32,0x0a,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,
    0x80,
};
constexpr unsigned char pbm[] = {
    0x50,0x34,0x0a,0x32,0x20,0x32,0x0a,0x00,0x00,
};
constexpr unsigned char pgm[] = {
    0x50,0x35,0x0a,0x32,0x20,0x32,0x0a,0x32,0x35,0x35,0x0a,0x80,0x80,0x80,0x80,
};
constexpr unsigned char ppm[] = {
    0x50,0x36,0x0a,0x32,0x20,0x32,0x0a,0x32,0x35,0x35,0x0a,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,
    0x80,0x80,0x80,
};
constexpr unsigned char pam[] = {
    0x50,0x37,0x0a,0x57,0x49,0x44,0x54,0x48,0x20,0x32,0x0a,0x48,0x45,0x49,0x47,0x48,0x54,0x20,0x32,0x0a,
    0x44,0x45,0x50,0x54,0x48,0x20,0x33,0x0a,0x4d,0x41,0x58,0x56,0x41,0x4c,0x20,0x32,0x35,0x35,0x0a,0x45,
    0x4e,0x44,0x48,0x44,0x52,0x0a,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,
};
constexpr unsigned char pfm[] = {
    0x50,0x46,0x0a,0x32,0x20,0x32,0x0a,0x2d,0x31,0x0a,0x00,0x00,0x00,0x3f,0x00,0x00,0x00,0x3f,0x00,0x00,
    0x00,0x3f,0x00,0x00,0x00,0x3f,0x00,0x00,0x00,0x3f,0x00,0x00,0x00,0x3f,0x00,0x00,0x00,0x3f,0x00,0x00,
    0x00,0x3f,0x00,0x00,0x00,0x3f,0x00,0x00,0x00,0x3f,0x00,0x00,0x00,0x3f,0x00,0x00,0x00,0x3f,
};
constexpr unsigned char sun_raster[] = {
    0x59,0xa6,0x6a,0x95,0x00,0x00,0x00,0x02,0x00,0x00,0x00,0x02,0x00,0x00,0x00,0x18,0x00,0x00,0x00,0x0c,
    0x00,0x00,0x00,0x01,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,
    0x80,0x80,0x80,0x80,
};

// A tiny image of a decoder's format, and the name of its preparation's steps.
struct warm_up {
    char const* name;
    std::span<unsigned char const> image;
    image_codec codec;
};

constexpr std::array<warm_up, 14> warm_ups{{
    {"BMP", bmp, image_codec::bmp},
    {"PNG", png, image_codec::png},
    {"JPEG", jpeg, image_codec::jpeg},
    {"JPEG 2000", jpeg2000, image_codec::jp2},
    {"TIFF", tiff, image_codec::tiff},
    {"WebP", webp, image_codec::webp},
    {"OpenEXR", openexr, image_codec::openexr},
    {"Radiance HDR", radiance_hdr, image_codec::radiance_hdr},
    {"PBM", pbm, image_codec::pxm},
    {"PGM", pgm, image_codec::pxm},
    {"PPM", ppm, image_codec::pxm},
    {"PAM", pam, image_codec::pam},
    {"PFM", pfm, image_codec::pfm},
    {"Sun raster", sun_raster, image_codec::sun_raster},
}};

// The codec whose tiny image prepares `codec`: raw JPEG 2000 codestreams have a decoder of their
// own, which runs the JPEG 2000 file decoder's code and library with another stream format and
// makes nothing of its own (a tiny codestream would not do: the codecs warn on stderr at every
// codestream, which carries no colour space).
constexpr image_codec prepared_with(image_codec codec) noexcept
{
    return codec == image_codec::j2k ? image_codec::jp2 : codec;
}

constexpr std::array<std::span<unsigned char const>, warm_ups.size()> warm_up_images = [] {
    std::array<std::span<unsigned char const>, warm_ups.size()> images{};
    for (std::size_t i = 0; i < warm_ups.size(); ++i)
        images[i] = warm_ups[i].image;
    return images;
}();

// Whether the codec's decoder reads only a file it opens by name: given bytes in memory, the
// codecs would write them to a file of their own first.
constexpr bool reads_files_only(image_codec codec) noexcept
{
    return codec == image_codec::openexr || codec == image_codec::radiance_hdr || codec == image_codec::pfm ||
           codec == image_codec::sun_raster;
}

// Which tiny images a preparation decoded, and so made their decoder's statics with: a codec
// decodes files once all of its images were. Set by the preparations alone.
std::array<std::atomic<bool>, warm_ups.size()> g_warmed{};

// Set once a preparation ran: the first decode runs one otherwise.
std::atomic<bool> g_prepared_once{false};

// One preparation at a time.
std::mutex g_preparing;

bool codec_prepared(image_codec decoder) noexcept
{
    auto const codec = prepared_with(decoder);
    bool found = false;
    for (std::size_t i = 0; i < warm_ups.size(); ++i) {
        if (warm_ups[i].codec != codec)
            continue;
        if (!g_warmed[i].load(std::memory_order_acquire))
            return false;
        found = true;
    }
    return found;
}

bool all_prepared() noexcept
{
    return std::all_of(g_warmed.begin(), g_warmed.end(), [](auto const& w) { return w.load(std::memory_order_acquire); });
}

// Opens without waiting for a writer (a FIFO) or a device, and never as the controlling terminal.
constexpr int open_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The most bytes of a file a decode reads: the codecs take no more from memory.
constexpr std::uintmax_t largest_read = static_cast<std::uintmax_t>(std::numeric_limits<int>::max());

// Reads and copies go in pieces of this size, and give up between two once the decode is
// stopped or the codecs are closed (the process ends).
constexpr std::size_t piece = std::size_t{4} << 20;

bool given_up(std::stop_token const& stop) noexcept
{
    return stop.stop_requested() || Util::library_closed(Util::library::image_codecs);
}

// Reads `size` bytes of the open file `fd` from its offset `from` (fewer when it ends before) a
// piece at a time, each into the memory `into(done, length)` gives, then hands it to `take(bytes,
// done)`, `done` counting the bytes read before it. The number of bytes read; none when a read
// fails, `take` refuses a piece or the decode is given up.
template <class Into, class Take>
std::optional<std::size_t> read_in_pieces(int fd, std::uint64_t from, std::size_t size, std::stop_token const& stop, Into&& into,
                                          Take&& take)
{
    std::size_t done = 0;
    while (done < size) {
        test_hooks::decode_event("piece", static_cast<std::size_t>(from + done));
        if (given_up(stop))
            return std::nullopt;
        std::size_t const length = std::min(piece, size - done);
        unsigned char* const destination = into(done, length);
        ssize_t const got = ::pread(fd, destination, length, static_cast<off_t>(from + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (!take(std::span<unsigned char const>(destination, static_cast<std::size_t>(got)), done))
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// A file's bytes, read into memory once: what is checked is what the decoder reads.
struct bytes_in_memory {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;

    std::span<unsigned char const> view() const noexcept { return {bytes.get(), size}; }
};

// The first `size` bytes of the open file (fewer when it ends before), in one block of memory
// that is not filled first: the pages of the part a short file leaves unread are never touched.
std::optional<bytes_in_memory> read_into_memory(int fd, std::size_t size, std::stop_token const& stop)
{
    if (given_up(stop))
        return std::nullopt;
    bytes_in_memory file{std::make_unique_for_overwrite<unsigned char[]>(size), 0};
    auto const read = read_in_pieces(
        fd, 0, size, stop, [&](std::size_t offset, std::size_t) { return file.bytes.get() + offset; },
        [](std::span<unsigned char const>, std::size_t) { return true; });
    if (!read)
        return std::nullopt;
    file.size = *read;
    return file;
}

// The system's text of an error number (strerror is not safe on several threads at once).
std::string error_text(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

std::string why_unread(std::stop_token const& stop)
{
    return given_up(stop) ? "its decode was stopped" : "it could not be read";
}

// Reads all of `into` from the open file `fd` at `offset`; false when the file ends before, a read
// fails or the decode is given up.
bool read_at(int fd, std::uint64_t offset, std::span<unsigned char> into, std::stop_token const& stop)
{
    auto const read = read_in_pieces(
        fd, offset, into.size(), stop, [&](std::size_t done, std::size_t) { return into.data() + done; },
        [](std::span<unsigned char const>, std::size_t) { return true; });
    return read == into.size();
}

// Whether `fd` is the very file `opened` describes.
bool same_file(int fd, struct stat const& opened) noexcept
{
    struct stat seen{};
    return ::fstat(fd, &seen) == 0 && seen.st_dev == opened.st_dev && seen.st_ino == opened.st_ino;
}

// Whether `name` opens the very file `opened` describes.
bool opens(std::string const& name, struct stat const& opened) noexcept
{
    int const again = ::open(name.c_str(), open_flags);
    if (again < 0)
        return false;
    bool const same = same_file(again, opened);
    ::close(again);
    return same;
}

// The name of `fd` in /proc when it opens the very file `opened` describes: the calling thread's
// own view first, which works whichever thread has ended (the main thread may have), then the
// process's. Empty without /proc (a chroot, a sandbox) or where the file cannot be opened again.
std::string name_in_proc(int fd, struct stat const& opened)
{
    for (char const* const folder : {"/proc/thread-self/fd/", "/proc/self/fd/"})
        if (std::string name = folder + std::to_string(fd); opens(name, opened))
            return name;
    return {};
}

// Closes every stream of the C library still open on the file `held` describes, but none on the
// descriptor `own` (the module's, never a stream's). The Radiance HDR decoder opens a stream at the
// header and closes it only after the pixels, so a decode that fails in between (an allocation)
// leaves it open, holding the whole copy. Closed as a stream, never by its descriptor alone: a
// stream left over a closed descriptor would move the offset of whatever file gets its number when
// the process exits.
void close_streams_left_on(struct stat const& held, int own) noexcept
{
    if (!_IO_list_lock || !_IO_list_unlock || !_IO_iter_begin || !_IO_iter_next || !_IO_iter_file)
        return;
    for (;;) {
        std::array<FILE*, 8> left{};
        std::size_t found = 0;
        // A stream in the list is not being closed: fclose takes it out under this lock first.
        _IO_list_lock();
        for (void* it = _IO_iter_begin(); it && found < left.size(); it = _IO_iter_next(it)) {
            FILE* const stream = _IO_iter_file(it);
            int const fd = ::fileno(stream);
            if (fd >= 0 && fd != own && same_file(fd, held))
                left[found++] = stream;
        }
        _IO_list_unlock();
        for (std::size_t i = 0; i < found; ++i)
            std::fclose(left[i]);
        if (found < left.size())
            return;
    }
}

// Bytes of a file mapped for reading; unmapped with the object.
class mapped_bytes {
public:
    mapped_bytes(int fd, std::size_t size) noexcept
        : size_(size), address_(size ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED)
    {
    }
    ~mapped_bytes()
    {
        if (address_ != MAP_FAILED)
            ::munmap(address_, size_);
    }
    mapped_bytes(mapped_bytes const&) = delete;
    mapped_bytes& operator=(mapped_bytes const&) = delete;

    explicit operator bool() const noexcept { return address_ != MAP_FAILED; }
    std::span<unsigned char const> view() const noexcept { return {static_cast<unsigned char const*>(address_), size_}; }

private:
    std::size_t size_;
    void* address_;
};

// A name for a new folder of the module's own: the prefix and six random letters or digits.
std::string new_folder_name()
{
    constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> random{};
    if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(random.size())) {
        // Early at boot: unpredictable enough, as the folder is created exclusively anyway.
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t mixed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                              (counter.fetch_add(1) * 0x9e3779b97f4a7c15u) ^ static_cast<std::uint64_t>(::getpid());
        for (auto& byte : random) {
            byte = static_cast<unsigned char>(mixed);
            mixed = mixed * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string name = "qv9-virtcam-";
    for (unsigned char const byte : random)
        name += letters[byte % (sizeof letters - 1)];
    return name;
}

// Whether no other user can rename or replace anything on the canonical path `folder`: each
// folder on it, from the root to itself, belongs to this user or root and is writable by nobody
// else, or is sticky (only an entry's owner renames it then).
bool beyond_others_reach(std::string const& folder)
{
    auto const only_ours = [](std::string const& step) {
        struct stat seen{};
        return ::lstat(step.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) &&
               (seen.st_uid == ::geteuid() || seen.st_uid == 0) &&
               ((seen.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (seen.st_mode & S_ISVTX) != 0);
    };
    if (!only_ours("/"))
        return false;
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        if (!only_ours(folder.substr(0, end)))
            return false;
        if (end == std::string::npos)
            return true;
    }
}

// A file of the module's own that a decoder opens by its name: a memory file where that works
// (sealed once it holds its bytes, so that nothing can change them), else a file in a folder of
// its own (this user's only) made in the codecs' temporary folder (OPENCV_TEMP_PATH, else /tmp);
// both made anew, so that nobody else can have put anything at either name. The folder is made,
// entered, checked and emptied through its descriptor, so another user who may rename things in
// the temporary folder cannot change what is written, read or removed. The decoder gets the
// file's name in /proc, through the file's own descriptor: the folder then goes at once, and
// nothing is left even when the process is killed. Without /proc it gets the file's path, but only
// where no other user can rename anything on the way to it, and the folder goes with the object.
class own_file {
public:
    explicit own_file(char const* what)
    {
        fd_ = ::memfd_create(what, MFD_CLOEXEC | MFD_ALLOW_SEALING);
        struct stat made{};
        if (fd_ < 0)
            error_ = errno;
        else if (::fstat(fd_, &made) == 0)
            name_ = name_in_proc(fd_, made);
        if (!name_.empty()) {
            sealed_ = true;
            return;
        }
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        make_in_folder();
    }
    ~own_file()
    {
        if (fd_ >= 0) {
            if (struct stat held{}; ::fstat(fd_, &held) == 0)
                close_streams_left_on(held, fd_);
            ::close(fd_);
        }
        remove_folder();
    }
    own_file(own_file const&) = delete;
    own_file& operator=(own_file const&) = delete;

    explicit operator bool() const noexcept { return !name_.empty(); }
    std::string const& name() const noexcept { return name_; }
    // Why it could not be made (an errno value, 0 for a reason no error number tells), or why
    // holding bytes failed.
    int error() const noexcept { return error_; }
    // Why it could not be made, as a clause.
    std::string why_not() const
    {
        return refusal_ ? std::string(refusal_) : error_text(error_);
    }

    // Holds `bytes` from now on.
    bool hold(std::span<unsigned char const> bytes) noexcept
    {
        if (::ftruncate(fd_, 0) == 0 && put(bytes, 0))
            return true;
        error_ = errno;
        return false;
    }

    // Holds the first `size` bytes of the open file `from` from now on (fewer when it ends
    // before), and no longer changes; their number, or none when they cannot be read or written
    // or the decode is given up.
    std::optional<std::size_t> hold_copy(int from, std::size_t size, std::stop_token const& stop)
    {
        std::vector<unsigned char> buffer(std::min(size, piece));
        auto const copied = read_in_pieces(
            from, 0, size, stop, [&](std::size_t, std::size_t) { return buffer.data(); },
            [&](std::span<unsigned char const> bytes, std::size_t offset) { return put(bytes, offset); });
        if (copied && !seal())
            return std::nullopt;
        return copied;
    }

    // The bytes it holds, mapped for reading.
    mapped_bytes map(std::size_t size) const noexcept { return mapped_bytes(fd_, size); }

    // No longer changes: a memory file is sealed against every change (another process of this
    // user could open it through /proc); a file in a folder cannot be, and only this user reaches it.
    bool seal() noexcept
    {
        constexpr int every_seal = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
        return !sealed_ || ::fcntl(fd_, F_ADD_SEALS, every_seal) == 0;
    }

    // Writes all of `bytes` at `offset`.
    bool put(std::span<unsigned char const> bytes, std::size_t offset) noexcept
    {
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t const wrote = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }

private:
    // Makes the file `image` in a new folder of the codecs' temporary folder, through
    // descriptors. The temporary folder's own path is the consumer's to choose.
    void make_in_folder()
    {
        char const* const variable = std::getenv("OPENCV_TEMP_PATH");
        std::string const temporary_path = variable && *variable ? variable : "/tmp";
        error_ = 0;
        int const temporary = ::open(temporary_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (temporary < 0) {
            error_ = errno;
            return;
        }
        for (int attempt = 0; folder_name_.empty() && error_ == 0; ++attempt) {
            std::string name = new_folder_name();
            if (::mkdirat(temporary, name.c_str(), 0700) == 0)
                folder_name_ = std::move(name);
            else if (errno != EEXIST || attempt == 100)
                error_ = errno;
        }
        int entering = 0; // why the folder could not be entered
        if (error_ == 0) {
            test_hooks::decode_event("folder", (temporary_path + "/" + folder_name_).c_str());
            folder_ = ::openat(temporary, folder_name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder_ < 0)
                error_ = entering = errno;
        }
        ::close(temporary);
        // What has the name now must be a folder of this user's that nobody else may enter: another
        // user may have renamed the new one away and put something else in its place.
        struct stat folder{};
        bool const replaced = entering == ELOOP || entering == ENOTDIR || entering == ENOENT ||
                              (folder_ >= 0 && (::fstat(folder_, &folder) != 0 || folder.st_uid != ::geteuid() ||
                                                   (folder.st_mode & (S_IRWXG | S_IRWXO)) != 0));
        if (replaced) {
            refusal_ = "the folder made for it was replaced";
            if (folder_ >= 0)
                ::close(folder_);
            folder_ = -1;
        }
        if (folder_ < 0)
            return;
        fd_ = ::openat(folder_, "image", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        made_image_ = fd_ >= 0;
        struct stat made{};
        if (fd_ < 0 || ::fstat(fd_, &made) != 0) {
            error_ = errno;
            return;
        }
        test_hooks::decode_event("copy", (temporary_path + "/" + folder_name_).c_str());
        name_ = name_in_proc(fd_, made);
        if (!name_.empty()) {
            remove_folder();
            return;
        }
        // Without /proc the decoder gets a path, which must lead to this very file for as long as
        // the decode lasts.
        std::unique_ptr<char, decltype(&std::free)> const canonical(
            ::realpath(temporary_path.c_str(), nullptr), &std::free);
        if (canonical && beyond_others_reach(canonical.get())) {
            std::string path = std::string(canonical.get()) + "/" + folder_name_ + "/image";
            if (opens(path, made)) {
                name_ = std::move(path);
                return;
            }
        }
        refusal_ = "without /proc its decoder could open it only by a path that another user may change";
    }

    // Empties the folder through its descriptor and removes it where it still has its name.
    void remove_folder() noexcept
    {
        if (folder_ < 0)
            return;
        if (made_image_)
            ::unlinkat(folder_, "image", 0);
        made_image_ = false;
        int const parent = ::openat(folder_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat held{};
        struct stat named{};
        if (parent >= 0 && ::fstat(folder_, &held) == 0 &&
            ::fstatat(parent, folder_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            ::unlinkat(parent, folder_name_.c_str(), AT_REMOVEDIR);
        if (parent >= 0)
            ::close(parent);
        ::close(folder_);
        folder_ = -1;
    }

    int fd_ = -1;
    int error_ = 0;
    char const* refusal_ = nullptr; // why it could not be made, where no error number tells
    bool sealed_ = false;           // a memory file, sealed once it holds its bytes
    int folder_ = -1;               // the folder made for the file, while it is there
    std::string folder_name_;       // its name in the temporary folder
    bool made_image_ = false;       // the file `image` in it is the module's
    std::string name_;
};

// Decodes encoded bytes held in memory; never for a format whose decoder reads only files (the
// codecs would write the bytes to a file of theirs first).
cv::Mat decode_memory(std::span<unsigned char const> bytes, int flags = cv::IMREAD_COLOR)
{
    cv::Mat const encoded(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<unsigned char*>(bytes.data()));
    return cv::imdecode(encoded, flags);
}

// How a decoder is asked for its image: in colour, but PAM as its samples stand, which frame_image
// turns into BGR (asked for colour, the PAM decoder writes only the first part of each row of an
// image with alpha, the rest left as the memory held before).
int decode_flags(image_codec codec) noexcept
{
    return codec == image_codec::pam ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR;
}

// Decodes the file a decoder opens by `name`.
cv::Mat decode_named(std::string const& name)
{
    test_hooks::decode_event("read", name.c_str());
    return cv::imread(name, cv::IMREAD_COLOR);
}

// Whether the bytes about to be decoded pass their check, as the codec their first bytes told
// when the file was opened; the check they passed into `passed`.
bool checked(std::span<unsigned char const> bytes, image_codec told, std::string& why_not, image_check& passed)
{
    auto check = check_image(bytes);
    if (!check)
        why_not = std::move(check.refusal);
    else if (check.codec != told)
        why_not = "it changed while it was read";
    else
        passed = std::move(check);
    return why_not.empty();
}

// Reads the pieces of a TIFF's first page from the file `fd`, a piece of a read at a time (strips or
// tiles that follow each other in the file in one read), each into the memory `into(offset,
// length)` gives (its offset in the page's TIFF), then hands it to `take(bytes, offset)`; false
// when a read fails, `take` refuses or the decode is given up.
template <class Into, class Take>
bool read_page_pieces(int fd, tiff_first_page const& page, std::stop_token const& stop, Into&& into, Take&& take)
{
    std::size_t at = page.head.size();
    for (std::size_t i = 0; i < page.pieces.size();) {
        // A run of pieces that follow each other in the file, as they follow each other in the page.
        std::uint64_t const from = page.pieces[i].from;
        std::uint64_t size = 0;
        do
            size += page.pieces[i++].size;
        while (i < page.pieces.size() && page.pieces[i].from == from + size);
        auto const run = static_cast<std::size_t>(size);
        auto const read = read_in_pieces(
            fd, from, run, stop, [&](std::size_t done, std::size_t length) { return into(at + done, length); },
            [&](std::span<unsigned char const> bytes, std::size_t done) { return take(bytes, at + done); });
        if (read != run)
            return false;
        at += run;
    }
    return true;
}

// Decodes the first page of the TIFF file `fd` of `size` bytes: its directory, the values of the
// tags that make its pixels and its strips or tiles are read, and nothing else of the file, into a
// TIFF of its own. That goes into a file of the module's own, which libtiff maps as it maps a file
// the codecs open themselves (from memory, libtiff refuses uncompressed tiles whose size is no
// multiple of 1 KiB), or into memory where no such file can be made; it is decoded from there once
// it passed its check.
cv::Mat decode_tiff(int fd, std::uint64_t size, std::stop_token const& stop, std::string& why_not, image_check& passed)
{
    auto const read_file = [&](std::uint64_t offset, std::span<unsigned char> into) { return read_at(fd, offset, into, stop); };
    auto const page = lay_out_tiff_first_page(size, read_file);
    if (!page) {
        why_not = why_unread(stop);
        return {};
    }
    if (!page->refusal.empty()) {
        why_not = page->refusal;
        return {};
    }
    // The page's directory read again once its pieces are: a file rewritten meanwhile is refused
    // rather than decoded from the old directory and the new pieces.
    auto const unchanged = [&] {
        auto const again = lay_out_tiff_first_page(size, read_file);
        if (!again) {
            why_not = why_unread(stop);
            return false;
        }
        bool const same = again->refusal.empty() && again->head == page->head && again->pieces.size() == page->pieces.size() &&
                          std::equal(again->pieces.begin(), again->pieces.end(), page->pieces.begin(),
                                     [](auto const& a, auto const& b) { return a.from == b.from && a.size == b.size; });
        if (!same)
            why_not = "it changed while it was read";
        return same;
    };
    auto const page_size = static_cast<std::size_t>(page->size);
    own_file copy("qv9-decode");
    if (copy) {
        std::vector<unsigned char> buffer(std::min(page_size, piece));
        if (!copy.hold(page->head) ||
            !read_page_pieces(
                fd, *page, stop, [&](std::size_t, std::size_t) { return buffer.data(); },
                [&](std::span<unsigned char const> bytes, std::size_t offset) { return copy.put(bytes, offset); }) ||
            !copy.seal()) {
            why_not = why_unread(stop);
            return {};
        }
        if (!unchanged())
            return {};
        auto const held = copy.map(page_size);
        if (!held) {
            why_not = "its copy could not be read";
            return {};
        }
        if (!checked(held.view(), image_codec::tiff, why_not, passed))
            return {};
        return decode_named(copy.name());
    }
    bytes_in_memory file{std::make_unique_for_overwrite<unsigned char[]>(page_size), page_size};
    std::copy(page->head.begin(), page->head.end(), file.bytes.get());
    if (!read_page_pieces(
            fd, *page, stop, [&](std::size_t offset, std::size_t) { return file.bytes.get() + offset; },
            [](std::span<unsigned char const>, std::size_t) { return true; })) {
        why_not = why_unread(stop);
        return {};
    }
    if (!unchanged() || !checked(file.view(), image_codec::tiff, why_not, passed))
        return {};
    test_hooks::decode_event("read", "memory");
    return decode_memory(file.view(), decode_flags(image_codec::tiff));
}

// The blocks of memory a decoder that reads only files allocates and holds at once, beyond the
// copy, for an image the check accepted: the 8-bit BGR output (with a mebibyte for streams and
// rows), which the codecs allocate before the decoder reads pixels; then for Radiance HDR a float
// image (12 bytes a pixel) and a run-length line (4 bytes a pixel of a row), for PFM a float image
// (12 bytes a pixel, 4 for grey) and in colour a copy of it (its swap of red and blue copies first).
// Those two fail inside the decoder, where the codecs print and the HDR decoder keeps its file
// open; the OpenEXR and Sun raster decoders allocate only rows beyond the output.
std::array<std::size_t, 3> decode_needs(image_check const& image, std::span<unsigned char const> file) noexcept
{
    constexpr std::size_t rest = std::size_t{1} << 20;
    std::size_t const pixels = std::size_t{image.width} * image.height;
    switch (image.codec) {
    case image_codec::radiance_hdr:
        return {pixels * 3 + rest, pixels * 12, std::size_t{image.width} * 4};
    case image_codec::pfm:
        if (file.size() > 1 && file[1] == 'f')
            return {pixels * 3 + rest, pixels * 4, 0};
        return {pixels * 3 + rest, pixels * 12, pixels * 12};
    default:
        return {pixels * 3 + rest, 0, 0};
    }
}

// Whether `blocks` of memory can be had at once now: each is mapped and unmapped again untouched,
// costing no memory, only its room in the address space (and in the commit charge) for a moment.
bool room_for(std::span<std::size_t const> blocks) noexcept
{
    std::array<void*, 3> held{};
    bool room = blocks.size() <= held.size();
    for (std::size_t i = 0; room && i < blocks.size(); ++i) {
        held[i] = blocks[i] ? ::mmap(nullptr, blocks[i], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : nullptr;
        room = held[i] != MAP_FAILED;
    }
    for (std::size_t i = 0; i < blocks.size() && i < held.size(); ++i)
        if (held[i] && held[i] != MAP_FAILED)
            ::munmap(held[i], blocks[i]);
    return room;
}

// Decodes the regular file `fd` refers to, whatever its name now holds; empty for anything else
// (a FIFO, a device, a directory), for a file no decoder of the module's begins like (refused
// after its first bytes, whatever its size), and for a format not prepared. A TIFF's first page is
// read as a TIFF of its own (decode_tiff); any other file is read whole, into memory or into a file
// of the module's own for a decoder that reads only files. Either is decoded from there once those
// bytes passed their check.
cv::Mat decode_open_file(int fd, std::stop_token const& stop, std::string& why_not, image_check& passed)
{
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        why_not = "it is no regular file";
        return {};
    }
    if (opened.st_size <= 0) {
        why_not = "it is empty";
        return {};
    }
    std::array<unsigned char, image_codec_signature_size> start{};
    ssize_t got = 0;
    do
        got = ::pread(fd, start.data(), start.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        why_not = "it could not be read";
        return {};
    }
    auto const codec = codec_of(std::span<unsigned char const>(start.data(), static_cast<std::size_t>(got)));
    if (!codec) {
        why_not = "it begins like none of the image formats the module decodes";
        return {};
    }
    if (!codec_prepared(*codec)) {
        why_not = fmt::format("the image codecs could not be prepared for {} images", codec_name(*codec));
        // Most often because no file of the module's own could be made: say why.
        if (reads_files_only(*codec))
            if (own_file const probe("qv9-decode"); !probe)
                why_not += fmt::format(
                    " (no file of the module's own could be made for its decoder: {})", probe.why_not());
        return {};
    }
    if (*codec == image_codec::tiff)
        return decode_tiff(fd, static_cast<std::uint64_t>(opened.st_size), stop, why_not, passed);
    if (static_cast<std::uintmax_t>(opened.st_size) > largest_read) {
        why_not = "it is larger than 2 GiB - 1 bytes";
        return {};
    }
    auto const size = static_cast<std::size_t>(opened.st_size);
    if (!reads_files_only(*codec)) {
        auto const file = read_into_memory(fd, size, stop);
        if (!file) {
            why_not = why_unread(stop);
            return {};
        }
        if (!checked(file->view(), *codec, why_not, passed))
            return {};
        test_hooks::decode_event("read", "memory");
        return decode_memory(file->view(), decode_flags(*codec));
    }
    own_file copy("qv9-decode");
    if (!copy) {
        why_not = fmt::format("no file of the module's own could be made for its decoder: {}", copy.why_not());
        return {};
    }
    auto const copied = copy.hold_copy(fd, size, stop);
    if (!copied) {
        why_not = why_unread(stop);
        return {};
    }
    std::array<std::size_t, 3> needs{};
    {
        auto const held = copy.map(*copied);
        if (!held) {
            why_not = "its copy could not be read";
            return {};
        }
        if (!checked(held.view(), *codec, why_not, passed))
            return {};
        needs = decode_needs(passed, held.view());
    }
    // Lack of memory refuses the file here rather than inside the decoder, which prints and, for
    // HDR, keeps its stream open. Another thread may take the room meanwhile: the copy then closes
    // what the decoder left.
    if (!room_for(needs)) {
        why_not = "too little memory to decode it";
        return {};
    }
    return decode_named(copy.name());
}

// The shortage an error number tells of, if any: one that may pass, unlike a lasting refusal.
GenTL::Error shortage(int error) noexcept
{
    switch (error) {
    case EMFILE:
    case ENFILE:
        return GenTL::Error(GenTL::GC_ERR_RESOURCE_EXHAUSTED, "Too few file descriptors are free to prepare the image codecs");
    case ENOSPC:
    case EDQUOT:
        return GenTL::Error(GenTL::GC_ERR_RESOURCE_EXHAUSTED, "No room for the file the image codecs are prepared with");
    case ENOMEM:
        return GenTL::Error(GenTL::GC_ERR_OUT_OF_MEMORY, "Too little memory to prepare the image codecs");
    default:
        return {};
    }
}

// The shortage the process is in now, if any: a step that decodes by name needs a descriptor
// for its file and another for the codecs' own look at its start.
GenTL::Error current_shortage() noexcept
{
    std::array<int, 4> probes{-1, -1, -1, -1};
    int error = 0;
    for (auto& probe : probes)
        if ((probe = ::eventfd(0, EFD_CLOEXEC)) < 0) {
            error = errno;
            break;
        }
    for (int const probe : probes)
        if (probe >= 0)
            ::close(probe);
    return shortage(error);
}

// One step of the preparation, inside a use of the codecs of its own; false once the codecs are
// closed (the process ends), and the preparation then stops. A step that runs out of memory
// throws that on.
template <class Step>
bool prepare_step(warm_up const& image, char const* what, Step&& step)
{
    {
        Util::library_use const use(Util::library::image_codecs);
        if (!use)
            return false;
        try {
            test_hooks::preparation_step(image.name, what);
            step();
        } catch (std::bad_alloc const&) {
            throw;
        } catch (...) {
            // A format these codecs cannot read makes nothing either.
        }
    }
    // The statics this step made go after this hook (see prepare_what_is_left).
    Util::close_library_at_exit_again(Util::library::image_codecs);
    return true;
}

// The codecs make statics of their own at their first decode (the codec list) and at the first
// image of some formats (a decoder's thread pool and tables). Exit destroys statics in reverse
// order of their making, so these would go before the module's, and a decode on another thread
// would run into them. Decoding a tiny image of every format, the way a later decode of that
// format goes (from memory, or by name for a decoder that reads only files), first makes them all
// at once; a format not prepared is not decoded, so nothing is made after the hook. Under
// g_preparing.
//
// The codecs' exit hook is registered before the first of these decodes and again after each
// step: at an exit that lands during the preparation (another thread's GCInitLib), the newest
// hook runs before the statics of the steps before it go, refuses the next step and waits for
// the current one, so the preparation stops there. Still open: a static that a step makes and
// then goes on using goes before that hook when the exit lands between the two; a header step
// keeps that short for OpenEXR, whose decoder makes its thread pool when it opens a file and uses
// it for the pixels.
//
// A shortage of descriptors or memory fails the preparation with its error; what was not
// prepared is tried again by the next. Any other failure leaves its format unprepared until a
// later preparation decodes it.
GenTL::Error prepare_what_is_left() noexcept
{
    Util::close_library_at_exit_again(Util::library::image_codecs);
    try {
        if (auto short_of = current_shortage(); short_of.failed())
            return short_of;
        std::optional<own_file> named; // made for the first decoder that reads only files
        for (std::size_t i = 0; i < warm_ups.size(); ++i) {
            auto const& image = warm_ups[i];
            if (g_warmed[i].load(std::memory_order_acquire))
                continue;
            bool decoded = false;
            bool going_on = true;
            if (!reads_files_only(image.codec)) {
                going_on = prepare_step(image, "pixels from memory",
                    [&] { decoded = !decode_memory(image.image, decode_flags(image.codec)).empty(); });
            } else {
                if (!named)
                    named.emplace("qv9-codec-warm-up");
                if (!*named || !named->hold(image.image)) {
                    if (auto short_of = shortage(named->error()); short_of.failed())
                        return short_of;
                    continue;
                }
                // The header alone first where the decoder makes statics as it opens the file, but
                // not for Radiance HDR, whose decoder keeps the file it opened open until it has read
                // the pixels.
                if (image.codec != image_codec::radiance_hdr)
                    going_on = prepare_step(image, "header", [&] { (void)cv::imcount(named->name(), cv::IMREAD_COLOR); });
                going_on = going_on &&
                           prepare_step(image, "pixels by name", [&] { decoded = !decode_named(named->name()).empty(); });
            }
            if (!going_on)
                return {};
            if (decoded)
                g_warmed[i].store(true, std::memory_order_release);
            else if (auto short_of = current_shortage(); short_of.failed())
                return short_of;
        }
    } catch (std::bad_alloc const&) {
        return shortage(ENOMEM);
    } catch (...) {
    }
    return {};
}

// Runs a preparation, one at a time; with `only_the_first`, none once one has run.
GenTL::Error run_preparation(bool only_the_first)
{
    std::lock_guard const lock(g_preparing);
    if (only_the_first && g_prepared_once.load(std::memory_order_acquire))
        return {};
    auto result = prepare_what_is_left();
    g_prepared_once.store(true, std::memory_order_release);
    return result;
}

} // namespace

std::span<std::span<unsigned char const> const> codec_warm_up_images() noexcept
{
    return warm_up_images;
}

GenTL::Error prepare_codecs() noexcept
{
    // Once all is prepared, no use of the codecs: the exit hook waits for every use to end.
    if (all_prepared())
        return {};
    Util::library_use const codecs(Util::library::image_codecs);
    if (!codecs)
        return {};
    try {
        return run_preparation(false);
    } catch (...) {
        return GenTL::Error(GenTL::GC_ERR_ERROR, "The image codecs could not be prepared");
    }
}

cv::Mat frame_image(cv::Mat decoded, image_check const& checked, std::string& why_not)
{
    auto const fits = [&](std::uint32_t width, std::uint32_t height) {
        return static_cast<std::uint32_t>(decoded.cols) == width && static_cast<std::uint32_t>(decoded.rows) == height;
    };
    if (!fits(checked.width, checked.height) && !fits(checked.height, checked.width)) {
        why_not = fmt::format("its decoder gave {} x {} pixels where its header declares {} x {}", decoded.cols,
            decoded.rows, checked.width, checked.height);
        return {};
    }
    auto const refuse = [&] {
        why_not = fmt::format("its decoder gave {} pixels, which the module does not turn into 8-bit BGR",
            cv::typeToString(decoded.type()));
        return cv::Mat();
    };
    cv::Mat bytes;
    switch (decoded.depth()) {
    case CV_8U:
        bytes = decoded;
        break;
    case CV_16U:
        // The high byte, as the codecs' colour decodes of 16-bit PNG, JPEG 2000 and PAM keep it.
        bytes.create(decoded.size(), CV_MAKETYPE(CV_8U, decoded.channels()));
        for (int y = 0; y < decoded.rows; ++y) {
            auto const* from = decoded.ptr<std::uint16_t>(y);
            auto* to = bytes.ptr<unsigned char>(y);
            for (int i = 0; i < decoded.cols * decoded.channels(); ++i)
                to[i] = static_cast<unsigned char>(from[i] >> 8);
        }
        break;
    case CV_32F:
        // Only PFM's floats: its colour decode rounds and clamps them, already scaled, to bytes.
        if (checked.codec != image_codec::pfm)
            return refuse();
        decoded.convertTo(bytes, CV_8U);
        break;
    default:
        return refuse();
    }
    cv::Mat bgr;
    switch (bytes.channels()) {
    case 1:
        cv::cvtColor(bytes, bgr, cv::COLOR_GRAY2BGR);
        break;
    case 2: {
        // Grey and alpha: only PAM, which comes as its samples stand (decode_flags).
        if (checked.codec != image_codec::pam)
            return refuse();
        cv::Mat grey;
        cv::extractChannel(bytes, grey, 0);
        cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
        break;
    }
    case 3:
        return bytes.isContinuous() ? bytes : bytes.clone();
    case 4:
        // The samples in their order, as a PAM of three samples decodes in colour; alpha dropped.
        cv::cvtColor(bytes, bgr, cv::COLOR_BGRA2BGR);
        break;
    default:
        return refuse();
    }
    return bgr;
}

cv::Mat decode_bgr(std::filesystem::path const& path, std::stop_token const& stop, std::string* why_not) noexcept
{
    std::string why;
    cv::Mat image;
    try {
        Util::library_use const codecs(Util::library::image_codecs);
        if (!codecs) {
            why = "the process is ending";
        } else {
            if (!g_prepared_once.load(std::memory_order_acquire))
                (void)run_preparation(true);
            int const fd = ::open(path.c_str(), open_flags);
            if (fd < 0) {
                why = fmt::format("it cannot be opened: {}", error_text(errno));
            } else {
                struct closing {
                    int fd;
                    ~closing() { ::close(fd); }
                } const close_at_end{fd};
                test_hooks::decode_event("decode", path.c_str());
                image_check passed;
                image = decode_open_file(fd, stop, why, passed);
                if (image.empty() && why.empty())
                    why = "the codecs could not decode it";
                else if (!image.empty())
                    image = frame_image(std::move(image), passed, why);
            }
        }
    } catch (std::bad_alloc const&) {
        image.release();
        why = "too little memory to decode it";
    } catch (cv::Exception const& e) {
        // The codecs' allocations throw this, not std::bad_alloc, when memory is short.
        image.release();
        why = e.code == cv::Error::StsNoMem ? "too little memory to decode it" : "the codecs could not decode it";
    } catch (...) {
        image.release();
        why = "the codecs could not decode it";
    }
    if (why_not)
        try {
            *why_not = std::move(why);
        } catch (...) {
        }
    return image;
}

} // namespace VirtualCamera
