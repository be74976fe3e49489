// Colour reduction speed on two photographs, in megapixels per second: the whole
// ConvertBitmapFormat per method (pixel read, reduction, the BMP image in a
// stream) against giflib's quantizer on the same pixels in the same run.
// harvesters.bmp (1165 x 859) is a large photograph with many colours;
// hibiscus.regular.bmp (312 x 442) a smaller one.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <map>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "colour/ZelkGraph.h"

namespace {

using zelk::TColorReduction;

zelk::TBitmap& Photo(const std::string& name) {
    static std::map<std::string, zelk::TBitmap> photos;
    auto it = photos.find(name);
    if (it != photos.end()) return it->second;
    zelk::TBitmap& bitmap = photos[name];
    bitmap.LoadFromFile(std::string(ZELK_CORPUS_DIR) + "/wuffs/" + name);
    return bitmap;
}

void SetPixelRate(benchmark::State& state, int64_t pixelsPerIteration) {
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(pixelsPerIteration) * 1e-6 *
                                                     static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_Convert(benchmark::State& state, TColorReduction method, const std::string& name) {
    zelk::TBitmap& photo = Photo(name);
    for (auto _ : state) {
        auto stream = zelk::ConvertBitmapFormat(photo, zelk::TPixelFormat::pf8bit, method);
        benchmark::DoNotOptimize(stream->Memory());
    }
    SetPixelRate(state, int64_t{photo.Width()} * photo.Height());
}

void BM_GiflibQuantize(benchmark::State& state, const std::string& name) {
    zelk::TBitmap& photo = Photo(name);
    const int width = photo.Width(), height = photo.Height();
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), output(pixels);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = photo.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            blue[i] = row[3 * x];
            green[i] = row[3 * x + 1];
            red[i] = row[3 * x + 2];
        }
    }
    std::vector<GifColorType> map(256);
    for (auto _ : state) {
        int mapSize = 256;
        if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &mapSize, red.data(),
                              green.data(), blue.data(), output.data(), map.data()) != GIF_OK)
            state.SkipWithError("GifQuantizeBuffer failed");
        benchmark::DoNotOptimize(output.data());
    }
    SetPixelRate(state, static_cast<int64_t>(pixels));
}

// One benchmark per method and picture, named BM_<method>/<picture> so that the
// reporter pairs each with BM_GiflibQuantize/<picture>.
struct Method {
    const char* benchmark;
    TColorReduction reduction;
};
const Method kMethods[] = {
    {"BM_Popularity", TColorReduction::rdPopularity}, {"BM_MedianCut", TColorReduction::rdMedianCut},
    {"BM_Truncate784", TColorReduction::rdTruncate784}, {"BM_Truncate666", TColorReduction::rdTruncate666},
    {"BM_Triple", TColorReduction::rdTriple},         {"BM_Gray", TColorReduction::rdGray},
};

struct Picture {
    const char* name;  // the case in the benchmark names
    const char* file;
};
const Picture kPictures[] = {{"harvesters", "harvesters.bmp"}, {"hibiscus", "hibiscus.regular.bmp"}};

int RegisterAll() {
    for (const Picture& picture : kPictures) {
        for (const Method& method : kMethods)
            benchmark::RegisterBenchmark((std::string(method.benchmark) + "/" + picture.name).c_str(), BM_Convert,
                                         method.reduction, std::string(picture.file))
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_GiflibQuantize/") + picture.name).c_str(), BM_GiflibQuantize,
                                     std::string(picture.file))
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
[[maybe_unused]] const int registered = RegisterAll();

}  // namespace

// The machine is shared: short runs of ours and giflib's in random order, and
// the median of each, so that a change of load hits both sides alike.
int main(int argc, char** argv) {
    return zelk::bench::RunWithRatios(argc, argv,
                                      {{"BM_Popularity", "BM_GiflibQuantize"},
                                       {"BM_MedianCut", "BM_GiflibQuantize"},
                                       {"BM_Truncate784", "BM_GiflibQuantize"},
                                       {"BM_Truncate666", "BM_GiflibQuantize"},
                                       {"BM_Triple", "BM_GiflibQuantize"},
                                       {"BM_Gray", "BM_GiflibQuantize"}},
                                      "Mpx/s",
                                      {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.05"});
}
