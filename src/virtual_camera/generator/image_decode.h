#pragma once

// Decoding image files with the image codecs, safe while the process ends.

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <filesystem>
#include <span>

namespace VirtualCamera {

// The decoded 8-bit BGR image of a file, continuous; empty when the file cannot be read or
// decoded, or once the process is ending (the codecs' statics may be going). The first decode
// of a loaded module makes the codecs' lazily made statics before anything else, so that the
// codecs are closed at exit before any of those statics goes, whatever the files hold.
cv::Mat decode_bgr(std::filesystem::path const& path) noexcept;

// A tiny image of each format the codecs read, decoded by the first decode to make those statics.
std::span<std::span<unsigned char const> const> codec_warm_up_images() noexcept;

} // namespace VirtualCamera
