#pragma once
// The costliest files the image check accepts, one row each: a benchmark decodes each as the
// module does (decode_bgr), beside the codecs decoding the same file themselves (cv::imread), and
// reports its time and the peak of memory it added. Each format's rows are registered from a file
// of their own (image_bound_benchmark_<format>.cpp) with `register_worst_file` or
// `register_worst_file_written`.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace VirtualCamera::bound_benchmark {

// Registers a row "<format>/<name>": `build` writes the file's bytes (called once, when the row
// first runs). Returns true, for a static initialiser.
bool register_worst_file(std::string format, std::string name, std::function<std::vector<unsigned char>()> build);

// The same for a file `write` writes itself at the path it is given (a large sparse one, say).
bool register_worst_file_written(std::string format, std::string name, std::function<void(std::filesystem::path const&)> write);

// The codecs' own file (`extension`, `parameters`) of the largest frame (8192 x 8192) of `type`,
// of uniform noise from 0 up to `high`. The noise comes from a generator of its own seeded as a
// new thread's OpenCV generator is, so a row's file is the same whichever rows ran before it.
std::vector<unsigned char> largest_frame_noise(std::string const& extension, int type, double high, std::vector<int> const& parameters = {});

} // namespace VirtualCamera::bound_benchmark
