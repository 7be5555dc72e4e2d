#pragma once

// Decoding image files with the image codecs, safe while the process ends.

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <filesystem>
#include <span>
#include <stop_token>

namespace VirtualCamera {

// Makes the codecs' lazily made statics (by decoding a tiny image of each format, the way every
// decode goes, with or without /proc) and registers their exit hook before the first of those
// decodes and again after each, once per loaded module: the codecs are then closed at exit before
// any of those statics goes, whatever the files decoded later hold, and an exit during the
// preparation stops it. Prints nothing. The module does it when it is first initialised, before
// any decode (an exit while a decode makes them could not be ordered); the first decode does it
// otherwise.
void prepare_codecs() noexcept;

// The decoded 8-bit BGR image of a file, continuous; empty when the file cannot be read or
// decoded, or once the process is ending (the codecs' statics may be going). The path is opened
// once, without waiting for anything, and only a regular file is decoded: what the path names
// after that (it may be replaced at any moment) is never opened, and a FIFO, a device or a
// directory is simply no image. A file that begins like no format the codecs read is refused
// after its first bytes. A file read into memory or copied before its decode (without /proc,
// and for some formats) is read in pieces, and the decode gives up between two once `stop` is
// requested or the process ends. No descriptor outlives the decode.
cv::Mat decode_bgr(std::filesystem::path const& path, std::stop_token const& stop = {}) noexcept;

// A tiny image of each format the codecs read, decoded by the first decode to make those statics.
std::span<std::span<unsigned char const> const> codec_warm_up_images() noexcept;

} // namespace VirtualCamera
