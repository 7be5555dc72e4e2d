#include "vornix_img_filter/transform/bayer/bayer_scene.h"
#include "vornix_img_filter/transform/bayer/by_matrix.h"
#include "vornix_img_filter/test_kit/kernel_test_kit.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace img_filter::transform {
namespace {

using img::fourcc;
using test_kit::test_image;

// OpenCV names a mosaic by the second and third pixels of its second row.
struct cell_order {
    fourcc code;
    int opencv_bilinear;
};

// A scene through a mosaic of each cell order and back: the matrix demosaic with neutral
// parameters and the edge demosaic come within 1 dB of OpenCV's bilinear demosaic of the same
// mosaic (a wrong phase or swapped channel costs far more).
TEST(BayerClosedLoop, DemosaicsComeCloseToBilinear)
{
    int const w = 320, h = 240;
    auto const scene = bayer_scene::make_scene(w, h);
    cell_order const orders[] = {{fourcc::BA81, cv::COLOR_BayerRG2BGR},
                                 {fourcc::GBRG, cv::COLOR_BayerGR2BGR},
                                 {fourcc::GRBG, cv::COLOR_BayerGB2BGR},
                                 {fourcc::RGGB, cv::COLOR_BayerBG2BGR}};
    for (auto const& order : orders) {
        SCOPED_TRACE(test_kit::fourcc_text(order.code));
        auto const raw = bayer_scene::make_mosaic(scene, w, h, img::by_transform::convert_bayer_fcc_to_pattern(order.code));
        test_image src(order.code, {w, h});
        for (int y = 0; y < h; ++y)
            std::copy_n(&raw[std::size_t(y * w)], w, src.row(y));

        cv::Mat const mosaic(h, w, CV_8UC1, const_cast<std::uint8_t*>(raw.data()));
        cv::Mat bilinear;
        cv::cvtColor(mosaic, bilinear, order.opencv_bilinear);
        double const reference = bayer_scene::psnr(scene, bilinear.data, int(bilinear.step), w, h);

        img::img_type const dst_type{fourcc::BGR3, {w, h}, 0}, src_type{order.code, {w, h}, 0};
        transform_params const neutral;
        test_image by_matrix(fourcc::BGR3, {w, h}), by_edge(fourcc::BGR3, {w, h});
        get_mtx_bayer_to_dst_c_func(dst_type, src_type)(by_matrix.desc(), src.desc(), neutral);
        get_edge_bayer_to_dst_c_func(dst_type, src_type)(by_edge.desc(), src.desc(), neutral);
        double const matrix_psnr = bayer_scene::psnr(scene, by_matrix.row(0), by_matrix.desc().planes[0].pitch, w, h);
        double const edge_psnr = bayer_scene::psnr(scene, by_edge.row(0), by_edge.desc().planes[0].pitch, w, h);
        EXPECT_GE(matrix_psnr, reference - 1.0);
        EXPECT_GE(edge_psnr, reference - 1.0);
        // The same mosaic read with the wrong cell order: the scene tells it.
        img::img_type const wrong_type{order.code == fourcc::GRBG ? fourcc::RGGB : fourcc::GRBG,
                                       {w, h}, 0};
        img::img_descriptor wrong_src = src.desc();
        wrong_src.fourcc = wrong_type.fourcc;
        test_image wrong(fourcc::BGR3, {w, h});
        get_mtx_bayer_to_dst_c_func(dst_type, wrong_type)(wrong.desc(), wrong_src, neutral);
        EXPECT_LT(bayer_scene::psnr(scene, wrong.row(0), wrong.desc().planes[0].pitch, w, h), reference - 5.0);
        std::printf("%s: matrix %.2f dB, edge %.2f dB, bilinear %.2f dB\n", test_kit::fourcc_text(order.code).c_str(),
                    matrix_psnr, edge_psnr, reference);
    }
}

} // namespace
} // namespace img_filter::transform
