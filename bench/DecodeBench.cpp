// Decoding speed, in megapixels per second of the frames' rectangles: the bytes
// of a GIF file in memory to the colour indices of every frame. Ours loads the
// image (which decodes frame 0) and takes every frame's bitmap, as drawing does;
// giflib slurps the same bytes into its index buffers; Wuffs (when its release
// file is there) decodes every frame into an indexed canvas of the screen. All run
// in one process; the ratios per file are printed after the table.
//
// The files: three from the corpus (a large photo, a smaller one, and an
// animation of 380 mostly small frames of long runs, written with small code
// sizes), and an optimised animation made here the way gifsicle optimises: a full
// first frame, then small changed rectangles coded at 2 or 4 bits under the
// 256-colour table.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include "tests/support/GifGenerator.h"
#include "tests/support/GiflibReference.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#if defined(ZELK_WITH_WUFFS)
#include "DecodeBenchWuffs.h"
#endif
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace {

namespace fs = std::filesystem;
using zelk::reference::MemoryReader;
using zelk::reference::ReadFile;
using zelk::reference::ReadFromMemory;
using Bytes = std::vector<uint8_t>;

const char* const kFiles[] = {"harvesters.gif", "hibiscus.regular.gif", "gifplayer-muybridge.gif"};
constexpr const char* kOptimisedName = "optimised-animation.gif";

// ---- the optimised animation ---------------------------------------------------------

// 480 x 360, 48 frames, a 256-colour global table. Frame 0 is a dithered gradient
// at code size 8; each later frame is the rectangle around a moving ball (indices
// 1..3 in it, 0 around it, code size 2), every fourth one also a strip of changed
// 16-colour texture (code size 4), as an optimiser leaves such frames.
Bytes OptimisedAnimation() {
    namespace gen = zelk::generator;
    constexpr int kWidth = 480, kHeight = 360, kFrames = 48;
    std::mt19937 rng(48);
    std::vector<gen::Frame> frames;
    Bytes first(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            first[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>((x * 255 / kWidth + y / 3 + rng() % 3) & 0xFF);
    frames.push_back({.width = kWidth, .height = kHeight, .code = gen::EncodeLzw(first, {.codeSize = 8})});
    for (int f = 1; f < kFrames; ++f) {
        const int size = 80 + (f * 7) % 40;
        const int left = (f * 9) % (kWidth - size), top = (f * 5) % (kHeight - size);
        Bytes ball(static_cast<size_t>(size) * size, 0);
        const int r = size / 2;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const int dx = x - r, dy = y - r, d2 = dx * dx + dy * dy;
                if (d2 < r * r) ball[static_cast<size_t>(y) * size + x] = static_cast<uint8_t>(1 + 3 * d2 / (r * r + 1));
            }
        frames.push_back({.left = left, .top = top, .width = size, .height = size,
                          .code = gen::EncodeLzw(ball, {.codeSize = 2})});
        if (f % 4 == 0) {
            const int w = 200, h = 24;
            frames.push_back({.left = 20, .top = kHeight - h - 10, .width = w, .height = h,
                              .code = gen::EncodeLzw(gen::PatternedPixels(rng, static_cast<size_t>(w) * h, 16),
                                                     {.codeSize = 4})});
        }
    }
    return gen::WriteGif(kWidth, kHeight, 8, frames);
}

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

#if defined(ZELK_WITH_WUFFS)
void BM_WuffsDecode(benchmark::State& state, const Bytes& file, int64_t pixels) {
    WuffsGifDecoder* decoder = WuffsGifNew();
    for (auto _ : state) {
        if (WuffsGifDecodeAll(decoder, file.data(), file.size()) < 0) {
            state.SkipWithError("Wuffs rejects the file");
            break;
        }
        benchmark::ClobberMemory();
    }
    WuffsGifFree(decoder);
    SetPixelRate(state, pixels);
}
#endif

// Every decoder counts the pixels giflib delivers, so the rates compare like with like.
void RegisterFile(const std::string& name, const Bytes& file) {
    const int64_t pixels = GiflibPixels(file);
    benchmark::RegisterBenchmark(("BM_ZelkDecode/" + name).c_str(), BM_ZelkDecode, file, pixels)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_GiflibDecode/" + name).c_str(), BM_GiflibDecode, file, pixels)
        ->Unit(benchmark::kMillisecond);
#if defined(ZELK_WITH_WUFFS)
    benchmark::RegisterBenchmark(("BM_WuffsDecode/" + name).c_str(), BM_WuffsDecode, file, pixels)
        ->Unit(benchmark::kMillisecond);
#endif
}

void RegisterFileBenchmarks() {
    static std::vector<Bytes> files;
    files.reserve(std::size(kFiles) + 1);
    for (const char* name : kFiles) {
        const fs::path path = zelk::reference::FindCorpusFile(name);
        if (path.empty()) {
            std::fprintf(stderr, "%s not found below %s\n", name, ZELK_CORPUS_DIR);
            continue;
        }
        RegisterFile(name, files.emplace_back(ReadFile(path)));
    }
    RegisterFile(kOptimisedName, files.emplace_back(OptimisedAnimation()));
}

const bool registered = (RegisterFileBenchmarks(), true);

}  // namespace

ZELK_BENCHMARK_MAIN_WITH_RATIOS("Mpx/s", {"BM_ZelkDecode", "BM_GiflibDecode"}, {"BM_ZelkDecode", "BM_WuffsDecode"})
