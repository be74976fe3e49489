// Decoding speed, in megapixels per second: the bytes of a GIF file in memory to
// the colour indices of every frame. Ours loads the image (which decodes frame 0)
// and takes every frame's bitmap, as drawing does; giflib slurps the same bytes
// into its index buffers. Both run in one process; the ratio per file is printed
// after the table.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include "tests/support/GiflibReference.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace {

namespace fs = std::filesystem;
using zelk::reference::MemoryReader;
using zelk::reference::ReadFile;
using zelk::reference::ReadFromMemory;
using Bytes = std::vector<uint8_t>;

const char* const kFiles[] = {"harvesters.gif", "hibiscus.regular.gif", "gifplayer-muybridge.gif"};

// ---- giflib ------------------------------------------------------------------------

// The frames' pixels as giflib decodes them; 0 when giflib rejects the file.
int64_t GiflibPixels(const Bytes& file) {
    MemoryReader reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (gif == nullptr) return 0;
    int64_t pixels = 0;
    if (DGifSlurp(gif) == GIF_OK)
        for (int i = 0; i < gif->ImageCount; ++i)
            pixels += int64_t{gif->SavedImages[i].ImageDesc.Width} * gif->SavedImages[i].ImageDesc.Height;
    DGifCloseFile(gif, &error);
    return pixels;
}

void SetPixelRate(benchmark::State& state, int64_t pixelsPerIteration) {
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(pixelsPerIteration) * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// ---- the two decoders ----------------------------------------------------------------

void BM_ZelkDecode(benchmark::State& state, const Bytes& file, int64_t pixels) {
    zelk::TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    for (auto _ : state) {
        zelk::TGIFImage image;
        stream.SetPosition(0);
        image.LoadFromStream(stream);
        for (int i = 0; i < image.FrameCount(); ++i) {
            // A frame our rules read as damaged or cut short still costs its decode.
            try {
                benchmark::DoNotOptimize(image.FrameAt(i)->FrameBitmap());
            } catch (const zelk::Exception&) {
            }
        }
    }
    SetPixelRate(state, pixels);
}

void BM_GiflibDecode(benchmark::State& state, const Bytes& file, int64_t pixels) {
    for (auto _ : state) {
        MemoryReader reader{&file};
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
        const bool slurped = gif != nullptr && DGifSlurp(gif) == GIF_OK;
        if (gif != nullptr) {
            benchmark::DoNotOptimize(gif->SavedImages);
            DGifCloseFile(gif, &error);
        }
        if (!slurped) {
            state.SkipWithError("giflib rejects the file");
            break;
        }
    }
    SetPixelRate(state, pixels);
}

// Both decoders count the pixels giflib delivers, so the rates compare like with like.
void RegisterFileBenchmarks() {
    static std::vector<Bytes> files;
    files.reserve(std::size(kFiles));
    for (const char* name : kFiles) {
        const fs::path path = zelk::reference::FindCorpusFile(name);
        if (path.empty()) {
            std::fprintf(stderr, "%s not found below %s\n", name, ZELK_CORPUS_DIR);
            continue;
        }
        const Bytes& file = files.emplace_back(ReadFile(path));
        const int64_t pixels = GiflibPixels(file);
        benchmark::RegisterBenchmark((std::string("BM_ZelkDecode/") + name).c_str(), BM_ZelkDecode, file, pixels)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_GiflibDecode/") + name).c_str(), BM_GiflibDecode, file, pixels)
            ->Unit(benchmark::kMillisecond);
    }
}

const bool registered = (RegisterFileBenchmarks(), true);

}  // namespace

ZELK_BENCHMARK_MAIN_WITH_RATIOS("Mpx/s", {"BM_ZelkDecode", "BM_GiflibDecode"})
