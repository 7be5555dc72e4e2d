/*
 * Picks one decoder from a file's first bytes, runs that format's own check over the whole file,
 * and reports a size or a reason for refusal. check_image drives it: codec_of chooses the codec,
 * header_size dispatches to the matching reader, and check_size bounds what that reader returns.
 * Readers refuse by throwing, and check_image turns those exceptions into text, so its callers
 * test the result instead of catching.
 */
#include "virtual_camera/generator/image_check.h"

#include "virtual_camera/generator/image_check/formats.h"

#include <webp/decode.h>

#include <algorithm>
#include <string_view>

namespace VirtualCamera {

using namespace image_checks;

namespace {

// The size the header of `file` declares, for the decoder `codec`.
declared header_size(image_codec codec, bytes file)
{
    switch (codec) {
    case image_codec::bmp: return bmp_size(file);
    case image_codec::radiance_hdr: return hdr_size(file);
    case image_codec::jpeg: return jpeg_size(file);
    case image_codec::webp: return webp_size(file);
    case image_codec::sun_raster: return sun_raster_size(file);
    case image_codec::pxm: return pxm_size(file);
    case image_codec::pam: return pam_size(file);
    case image_codec::pfm: return pfm_size(file);
    case image_codec::tiff: return tiff_size(file);
    case image_codec::png: return png_size(file);
    case image_codec::jp2: return jp2_size(file);
    case image_codec::j2k: return j2k_codestream_size(file, 0, image_codec::j2k);
    case image_codec::openexr: return openexr_size(file);
    }
    // Reached only for a value outside the enumerators; refuse never returns, so no return has to
    // follow.
    refuse("it begins like none of the image formats the module decodes");
}

} // namespace

char const* codec_name(image_codec codec) noexcept
{
    switch (codec) {
    case image_codec::bmp: return "BMP";
    case image_codec::radiance_hdr: return "Radiance HDR";
    case image_codec::jpeg: return "JPEG";
    case image_codec::webp: return "WebP";
    case image_codec::sun_raster: return "Sun raster";
    case image_codec::pxm: return "PBM/PGM/PPM";
    case image_codec::pam: return "PAM";
    case image_codec::pfm: return "PFM";
    case image_codec::tiff: return "TIFF";
    case image_codec::png: return "PNG";
    case image_codec::jp2: return "JPEG 2000";
    case image_codec::j2k: return "JPEG 2000 codestream";
    case image_codec::openexr: return "OpenEXR";
    }
    return "unknown";
}

// The first match wins, so the order of the tests is part of the answer.
std::optional<image_codec> codec_of(std::span<unsigned char const> start) noexcept
{
    bytes const s = start.first(std::min(start.size(), image_codec_signature_size));
    auto const starts = [&](std::string_view magic) { return holds(s, 0, magic); };
    using namespace std::string_view_literals;
    if (starts("BM"))
        return image_codec::bmp;
    if (starts("#?RGBE") || starts("#?RADIANCE"))
        return image_codec::radiance_hdr;
    if (starts("\xff\xd8\xff"))
        return image_codec::jpeg;
    // The WebP parser gets exactly 32 bytes, so a shorter file is never taken for WebP.
    if (s.size() >= 32) {
        WebPBitstreamFeatures features{};
        if (WebPGetFeatures(s.data(), 32, &features) == VP8_STATUS_OK)
            return image_codec::webp;
    }
    if (starts("\x59\xa6\x6a\x95"))
        return image_codec::sun_raster;
    // The size test comes first because s[1] and s[2] are indexed directly: "P5\n" passes, "P5"
    // alone does not.
    bool const p_and_space = s.size() >= 3 && s[0] == 'P' && is_space(s[2]);
    if (p_and_space && s[1] >= '1' && s[1] <= '6')
        return image_codec::pxm;
    if (p_and_space && s[1] == '7')
        return image_codec::pam;
    if (p_and_space && (s[1] == 'f' || s[1] == 'F'))
        return image_codec::pfm;
    // The sv suffix keeps the zero bytes: as a plain C string, "MM\x00\x2a" would shrink to "MM"
    // and match too much.
    if (starts("II\x2a\x00"sv) || starts("MM\x00\x2a"sv) || starts("II\x2b\x00"sv) || starts("MM\x00\x2b"sv))
        return image_codec::tiff;
    if (starts("\x89PNG\r\n\x1a\n"))
        return image_codec::png;
    // These four bytes end at 128 + 4 = 132, the full signature size; a match here also rules out
    // the formats tested below.
    if (holds(s, 128, "DICM"))
        return std::nullopt; // DICOM
    // Without sv this would be an empty string, which every file starts with.
    if (starts("\x00\x00\x00\x0cjP  \r\n\x87\n"sv))
        return image_codec::jp2;
    if (starts("\xff\x4f\xff\x51"))
        return image_codec::j2k;
    if (starts("\x76\x2f\x31\x01"))
        return image_codec::openexr;
    return std::nullopt; // GDAL's NITF and DTED, or nothing
}

image_check check_image(std::span<unsigned char const> file)
{
    auto const codec = codec_of(file);
    if (!codec)
        return {{}, 0, 0, "it begins like none of the image formats the module decodes"};
    image_check check{*codec, 0, 0, {}};
    try {
        declared const size = header_size(*codec, file);
        check_size(size);
        // Must follow check_size: with both sides within 1 to 2^20, the narrowing loses nothing. A
        // refused file keeps 0 x 0.
        check.width = static_cast<std::uint32_t>(size.width);
        check.height = static_cast<std::uint32_t>(size.height);
    } catch (refused& r) {
        check.refusal = std::move(r.why);
    } catch (ends_early const&) {
        // ends_early carries no text, so the clause is built here, such as "its PNG header ends
        // early".
        check.refusal = header_is(*codec, "ends early");
    }
    return check;
}

} // namespace VirtualCamera
