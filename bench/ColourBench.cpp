// Colour reduction speed on a photograph, in megapixels per second. giflib's
// quantizer runs on the same pixels in the same process; the ratio of each method
// to it is printed after the table.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "colour/ZelkGraph.h"
#include "platform/base/ZeroedMemory.h"

namespace {

using zelk::TColorReduction;

const char* const kPhotoFile = ZELK_CORPUS_DIR "/wuffs/harvesters.bmp";
const char* const kGiflibName = "giflib GifQuantizeBuffer";

zelk::TBitmap& Photo() {
    static zelk::TBitmap* bitmap = [] {
        auto* b = new zelk::TBitmap;
        b->LoadFromFile(kPhotoFile);
        return b;
    }();
    return *bitmap;
}

const char* MethodName(TColorReduction method) {
    switch (method) {
        case TColorReduction::rdPopularity: return "rdPopularity";
        case TColorReduction::rdMedianCut: return "rdMedianCut";
        case TColorReduction::rdTruncate784: return "rdTruncate784";
        case TColorReduction::rdTruncate666: return "rdTruncate666";
        case TColorReduction::rdTriple: return "rdTriple";
        case TColorReduction::rdGray: return "rdGray";
    }
    return "?";
}

void SetPixelRate(benchmark::State& state, int64_t pixelsPerIteration) {
    state.counters["Mpx"] = benchmark::Counter(static_cast<double>(pixelsPerIteration) * 1e-6 *
                                                     static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_ConvertBitmapFormat(benchmark::State& state, TColorReduction method) {
    zelk::TBitmap& photo = Photo();
    for (auto _ : state) {
        auto stream = zelk::ConvertBitmapFormat(photo, zelk::TPixelFormat::pf8bit, method);
        benchmark::DoNotOptimize(stream->Memory());
    }
    SetPixelRate(state, int64_t{photo.Width()} * photo.Height());
}

void BM_GiflibQuantize(benchmark::State& state) {
    zelk::TBitmap& photo = Photo();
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

// Keeps the mean time of every benchmark so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
                    run.GetAdjustedRealTime();
    }

    void PrintRatios() const {
        auto baseline = seconds_.find(kGiflibName);
        if (baseline == seconds_.end()) return;
        std::printf("\nSpeed relative to %s (higher is faster):\n", kGiflibName);
        for (const auto& [name, time] : seconds_)
            if (name != kGiflibName) std::printf("  %-40s %6.2fx\n", name.c_str(), baseline->second / time);
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    zelk::RetainFreedMemory();
    for (TColorReduction method : zelk::kAllColorReductions)
        benchmark::RegisterBenchmark((std::string("ConvertBitmapFormat/") + MethodName(method)).c_str(),
                                     BM_ConvertBitmapFormat, method)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(kGiflibName, BM_GiflibQuantize)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
