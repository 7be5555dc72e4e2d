#pragma once
// Each decoder's check: the size its header declares, once the file is known to make the decoder
// (and the library under it) allocate and work no more than the module allows. Each throws
// `refused` or `ends_early` (check_support.h); check_image turns those into its refusal.

#include "virtual_camera/generator/image_check/check_support.h"

#include <vector>

namespace VirtualCamera::image_checks {

declared bmp_size(bytes file);
declared hdr_size(bytes file);
declared jpeg_size(bytes file);
declared webp_size(bytes file);
declared sun_raster_size(bytes file);
declared pxm_size(bytes file);
declared pam_size(bytes file);
declared pfm_size(bytes file);
declared tiff_size(bytes file);
declared png_size(bytes file);
declared jp2_size(bytes file);
declared j2k_codestream_size(bytes file, std::uint64_t at, image_codec codec);
declared openexr_size(bytes file);

// The bytes of text OpenCV's EXIF reader copies from `exif` (TIFF-structured data: byte order,
// 42, the first directory's offset).
std::uint64_t exif_text_bytes(bytes exif);

// The JPEG streams of a TIFF's strips or tiles (compression 7), each of which libtiff has libjpeg
// decode: refused where together they would make libjpeg work more than one JPEG file may.
void check_jpeg_pieces(std::vector<bytes> const& pieces);

} // namespace VirtualCamera::image_checks
