#pragma once

// Polarizer-pattern images: every 2 x 2 cell (A top-left, B top-right, C bottom-left, D
// bottom-right) holds one scene point seen through four polarizers and becomes one output pixel:
// its angle, degree and intensity (ADI, packed or in four planes), its four samples (D, B, A, C),
// its minimum or a visualisation. ADI also gives a reflection-reduced image, and joins two colour
// images into one "ADC1"/"ADC2" image.
//
// Every worker checks its sizes first (the prerequisite checks below) and writes nothing, answering
// false, when they fail.

#include "vornix_img_filter/dll_export/dispatch_types.h"

#include <cstdint>

namespace img_filter::transform::polarization {

// "P180"/"P280"/"P116"/"P216" into ADI, four channels or planar ADI: sources from 2 x 2 with a
// destination of exactly half their width and height.
dispatch::binary_kernel get_transform_func_c(img::img_type const& dst, img::img_type const& src) noexcept;
// Visualisations of "P180", "P280", "ADC1" and "ADI1" sources, by the parameters' mode: 2 ADI read
// as HSV at full value, 3 the cell minimum, 4 the reflection-reduced intensity; other modes write
// nothing.
dispatch::param_kernel get_transform_vis_func_c(img::img_type const& dst, img::img_type const& src) noexcept;
// "ADC1" and "ADC2" destinations: ADI intensity followed by two colour images in R, G, B order.
dispatch::pol_accu_kernel get_transform_pol_accu_c(img::img_type const& dst) noexcept;

namespace PolarizationToADIHelper {

struct AngleLinearityLUTEntry {
    std::uint8_t angle;
    std::uint8_t linearity;
};

// atan2(y, x) on 0..255 (128 at angle 0), 255 from 254.5 on; rounded half away from zero.
int computeAngle(int x, int y) noexcept;
// atan2(y, x) on 0..65535 (32768 at angle 0).
int computeAngle16bit(int x, int y) noexcept;
// round(sqrt(x^2 + y^2) / sqrt(2)).
int computeLinearity(int x, int y) noexcept;
// min(255, linearity x 255 / sum) in integers, 0 for a zero sum.
int computeNormalizedLinearity(int linearity, int sum) noexcept;
// min(65535, round(65535 / sqrt(2) x sqrt(x^2 + y^2) / sum)), 0 for a zero sum.
int computeNormalizedLinearity16bit(int sum, int x, int y) noexcept;

// Builds the angle/linearity and linearity-division tables once per process.
void init_LUT_arrays() noexcept;

namespace detail {
// Published by init_LUT_arrays: the 512 x 512 angle/linearity table, its entry for (0, 0) (entry
// (x, y) is centre[x x 512 + y]) and the 512 x 256 division table [A + D][linearity].
extern AngleLinearityLUTEntry const* m_angleLinearityLUT_;
extern AngleLinearityLUTEntry const* m_angleLinearityLUTCenterPtr_;
extern std::uint8_t const* m_linearityDivisionLUT_;
} // namespace detail

// Size checks (w, h: source size; pitches in bytes; dl: destination buffer length).
bool checkPrerequisitesForTransformPolarizationPatternToReducedADI(int w, int h, int sp, int dp, int dl) noexcept;
bool checkPrerequisitesForTransformPolarizationPatternToReducedADI16bit(int w, int h, int sp, int dp, int dl) noexcept;
bool checkPrerequisitesForTransformPolarizationPatternToReducedADIPlanar(int w, int h, int sp, int dp, int dl) noexcept;
bool checkPrerequisitesForTransformPolarizationPatternToReducedADIPlanar16bit(int w, int h, int sp, int dp,
                                                                            int dl) noexcept;
bool checkPrerequisitesForTransformPolarizationPatternToMinimum(int w, int h, int sp, int dp, int dl) noexcept;
bool checkPrerequisitesForTransformADIToReducedReflection(int w, int h, int sp, int dp, int dl) noexcept;
bool checkPrerequisitesForShuffleADIColor(int w, int h, int p1, int p2, int p3, int dp, int dl) noexcept;
bool checkPrerequisitesForShuffleADIColor16bit(int w, int h, int p1, int p2, int p3, int dp, int dl) noexcept;

} // namespace PolarizationToADIHelper


// The workers: (source, its width, height and pitch, destination, its pitch and buffer length).
using worker = bool(void const* src, int width, int height, int src_pitch, void* dst, int dst_pitch,
                    int dst_length) noexcept;
// The shuffles: (first, its pitch, second, its pitch, third, its pitch, width, height, destination,
// its pitch and buffer length).
using shuffle_worker = bool(void const* first, int first_pitch, void const* second, int second_pitch,
                            void const* third, int third_pitch, int width, int height, void* dst, int dst_pitch,
                            int dst_length) noexcept;

struct TransformPolarizationPatternToReducedADI {
    static worker referenceImplementation, cImplementation;
};
struct TransformPolarizationPatternToReducedADIPlanar {
    static worker referenceImplementation, cImplementation;
};
// Angle and degree with 255 and 0 after them, to be read as HSV at full value.
struct TransformPolarizationPatternToReducedADx {
    static worker referenceImplementation, cImplementation;
};
struct TransformPolarizationPatternToReducedADI16bit {
    static worker referenceImplementation;
};
struct TransformPolarizationPatternToReducedADIPlanar16bit {
    static worker referenceImplementation;
};
struct TransformPolarizationPatternToReduced4ChannelImage {
    static worker referenceImplementation;
};
struct TransformPolarizationPatternToReduced4ChannelImage16bit {
    static worker referenceImplementation;
};
struct TransformPolarizationPatternToMinimum {
    static worker referenceImplementation;
};
// "ADI1" at full size into one byte a pixel: I - I x degree / 255.
struct TransformADIToReducedReflection {
    static worker referenceImplementation;
};
// ADI (one sample a pixel) and two colour images (four samples a pixel, B, G, R, X) into eight
// samples a pixel: ADI, R, G, B of the second, R, G, B of the third, 0.
struct ShuffleADIColor {
    static shuffle_worker referenceImplementation;
};
struct ShuffleADIColor16bit {
    static shuffle_worker referenceImplementation;
};

} // namespace img_filter::transform::polarization
