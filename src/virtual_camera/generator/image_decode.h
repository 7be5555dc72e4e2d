#pragma once

// Decoding image files with the image codecs, safe while the process ends.

#include "virtual_camera/generator/image_check.h"

#include "gentl_producer/error.h"

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>

namespace VirtualCamera {

// Makes the codecs' lazily made statics (by decoding a tiny image of each format, the way every
// later decode of that format goes) and registers their exit hook before the first of those
// decodes and again after each, once per loaded module: the codecs are then closed at exit before
// any of those statics goes, whatever the files decoded later hold, and an exit during the
// preparation stops it. Prints nothing. The module does it whenever it is initialised, before any
// decode (an exit while a decode makes them could not be ordered); the first decode does it
// otherwise. A format that could not be prepared is not decoded until a later preparation
// prepares it. Fails with GC_ERR_RESOURCE_EXHAUSTED or GC_ERR_OUT_OF_MEMORY, and a text, when the
// process is short of descriptors or memory for it: what was not prepared then is tried again by
// the next call.
GenTL::Error prepare_codecs() noexcept;

// The decoded 8-bit BGR image of a file, continuous; empty when the file cannot be read or
// decoded, or once the process is ending (the codecs' statics may be going), with the reason in
// `why_not` (a clause such as "its header declares ..."). The path is opened once, without
// waiting for anything, and only a regular file is decoded: what the path names after that (it
// may be replaced at any moment) is never opened, and a FIFO, a device or a directory is simply
// no image. A file that begins like no format the module decodes is refused after its first
// bytes. Otherwise the file is read whole (at most 2 GiB - 1), into memory or, for a decoder that
// reads only files, into a file of the module's own, and the decoder is given exactly the bytes
// that were checked there: a file changed meanwhile gives the old image, the new one or a refusal.
// An image larger than the largest frame is refused from its header, and one whose decoder would
// run short of memory inside it (Radiance HDR, PFM) before that decoder is reached. The read goes
// in pieces, and the decode gives up between two once `stop` is requested or the process ends. What
// the decoder hands back goes through frame_image. No descriptor, stream or copy outlives the
// decode, whatever ends it.
cv::Mat decode_bgr(std::filesystem::path const& path, std::stop_token const& stop = {},
    std::string* why_not = nullptr) noexcept;

// What a decoder handed back for bytes that passed `checked`, as a frame takes it: continuous
// 8-bit BGR of the size the header declares or its quarter turn (EXIF or TIFF orientation). Asked
// for colour, not every decoder gives 8-bit BGR (a grey PFM comes back grey), and PAM is decoded as
// its samples stand (1 to 4 a pixel): grey becomes B = G = R, alpha is dropped (the other samples
// keep their order, as a PAM of three samples decodes in colour), 16-bit samples keep their high
// byte and PFM's floats become bytes as its colour decode makes them. Anything else, another size
// included, is refused: empty, with the reason in `why_not`. Throws when memory runs out.
cv::Mat frame_image(cv::Mat decoded, image_check const& checked, std::string& why_not);

// A tiny image of each format the codecs read, decoded by the preparation to make those statics.
std::span<std::span<unsigned char const> const> codec_warm_up_images() noexcept;

} // namespace VirtualCamera
