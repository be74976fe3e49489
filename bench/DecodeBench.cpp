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
#include <zelk/gif.h>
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

// count(gif) over giflib's slurp of the file; 0 when giflib rejects it.
template <typename Count>
int64_t CountWithGiflib(const Bytes& file, Count count) {
    MemoryReader reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (gif == nullptr) return 0;
    const int64_t pixels = DGifSlurp(gif) == GIF_OK ? count(*gif) : 0;
    DGifCloseFile(gif, &error);
    return pixels;
}

// The frames' pixels as giflib decodes them.
int64_t GiflibPixels(const Bytes& file) {
    return CountWithGiflib(file, [](const GifFileType& gif) {
        int64_t pixels = 0;
        for (int i = 0; i < gif.ImageCount; ++i)
            pixels += int64_t{gif.SavedImages[i].ImageDesc.Width} * gif.SavedImages[i].ImageDesc.Height;
        return pixels;
    });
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
// run: WuffsGifDecodeAll (indices) or WuffsGifComposeAll (RGBA).
void BM_Wuffs(benchmark::State& state, int64_t (*run)(WuffsGifDecoder*, const uint8_t*, size_t), const Bytes& file,
              int64_t pixels) {
    WuffsGifDecoder* decoder = WuffsGifNew();
    for (auto _ : state) {
        if (run(decoder, file.data(), file.size()) < 0) {
            state.SkipWithError("Wuffs rejects the file");
            break;
        }
        benchmark::ClobberMemory();
    }
    WuffsGifFree(decoder);
    SetPixelRate(state, pixels);
}
#endif

// ---- every composed frame as RGBA ---------------------------------------------------
// What a program that shows or converts an animation needs: the file's bytes to
// the RGBA picture of the screen for each frame, in megapixels of composed
// screens per second. Ours through the library's decoder; giflib slurping the
// file and composing each frame plainly into one RGBA canvas by the disposal
// rules; Wuffs decoding each frame into an RGBA canvas, disposal applied.

void BM_ZelkRgba(benchmark::State& state, const Bytes& file, int64_t pixels) {
    for (auto _ : state) {
        zelk::gif::Decoder decoder = zelk::gif::Decoder::open(file, {.tolerate_damage = true});
        while (auto frame = decoder.next()) benchmark::DoNotOptimize(frame->rgba.data());
    }
    SetPixelRate(state, pixels);
}

// A plain compositor over giflib's slurped indices: one RGBA canvas, disposal 2
// clears to transparent, disposal 3 puts back the rectangle kept before the frame.
class GiflibRgbaPlayer {
public:
    bool Play(const Bytes& file) {
        MemoryReader reader{&file};
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
        if (gif == nullptr) return false;
        const bool slurped = DGifSlurp(gif) == GIF_OK;
        if (slurped) PlayFrames(*gif);
        DGifCloseFile(gif, &error);
        return slurped;
    }

private:
    struct Area {
        int left = 0, top = 0, right = 0, bottom = 0;
    };

    void PlayFrames(GifFileType& gif) {
        const int w = gif.SWidth, h = gif.SHeight;
        canvas_.assign(static_cast<size_t>(w) * h, 0);
        Area shown;
        int shownDisposal = DISPOSAL_UNSPECIFIED;
        for (int i = 0; i < gif.ImageCount; ++i) {
            const SavedImage& image = gif.SavedImages[i];
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            DGifSavedExtensionToGCB(&gif, i, &control);
            if (shownDisposal == DISPOSE_BACKGROUND) ForEachRow(shown, w, [](uint32_t* row, int n, size_t) { std::fill_n(row, n, 0u); });
            if (shownDisposal == DISPOSE_PREVIOUS)
                ForEachRow(shown, w, [&](uint32_t* row, int n, size_t k) { std::copy_n(&saved_[k], n, row); });
            const GifImageDesc& d = image.ImageDesc;
            const Area area{std::min(d.Left, w), std::min(d.Top, h), std::min(d.Left + d.Width, w), std::min(d.Top + d.Height, h)};
            if (control.DisposalMode == DISPOSE_PREVIOUS) {
                saved_.resize(static_cast<size_t>(area.right - area.left) * (area.bottom - area.top));
                ForEachRow(area, w, [&](uint32_t* row, int n, size_t k) { std::copy_n(row, n, &saved_[k]); });
            }
            const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif.SColorMap;
            uint32_t table[256] = {};
            for (int c = 0; map != nullptr && c < map->ColorCount && c < 256; ++c)
                table[c] = map->Colors[c].Red | (map->Colors[c].Green << 8) | (map->Colors[c].Blue << 16) | 0xFF000000u;
            const uint32_t key = static_cast<uint32_t>(control.TransparentColor);
            for (int y = area.top; y < area.bottom; ++y) {
                const GifByteType* in = image.RasterBits + static_cast<size_t>(y - d.Top) * d.Width - d.Left;
                uint32_t* out = canvas_.data() + static_cast<size_t>(y) * w;
                for (int x = area.left; x < area.right; ++x) out[x] = in[x] == key ? out[x] : table[in[x]];
            }
            benchmark::DoNotOptimize(canvas_.data());
            shown = area;
            shownDisposal = control.DisposalMode;
        }
    }

    // f(row, n, k) for each row of the area: its first pixel, its width, and the
    // offset of the row in a block of the area's size.
    template <typename F>
    void ForEachRow(const Area& a, int w, F f) {
        const int n = a.right - a.left;
        for (int y = a.top; y < a.bottom; ++y)
            f(canvas_.data() + static_cast<size_t>(y) * w + a.left, n, static_cast<size_t>(y - a.top) * n);
    }

    std::vector<uint32_t> canvas_;
    std::vector<uint32_t> saved_;
};

void BM_GiflibRgba(benchmark::State& state, const Bytes& file, int64_t pixels) {
    GiflibRgbaPlayer player;
    for (auto _ : state) {
        if (!player.Play(file)) {
            state.SkipWithError("giflib rejects the file");
            break;
        }
    }
    SetPixelRate(state, pixels);
}


// The composed screens' pixels: the screen times the frames giflib finds.
int64_t ComposedPixels(const Bytes& file) {
    return CountWithGiflib(file, [](const GifFileType& gif) { return int64_t{gif.SWidth} * gif.SHeight * gif.ImageCount; });
}

// Every decoder counts the pixels giflib delivers, so the rates compare like with like.
void RegisterFile(const std::string& name, const Bytes& file) {
    const int64_t composed = ComposedPixels(file);
    benchmark::RegisterBenchmark(("BM_ZelkRgba/" + name).c_str(), BM_ZelkRgba, file, composed)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_GiflibRgba/" + name).c_str(), BM_GiflibRgba, file, composed)
        ->Unit(benchmark::kMillisecond);
#if defined(ZELK_WITH_WUFFS)
    benchmark::RegisterBenchmark(("BM_WuffsRgba/" + name).c_str(), BM_Wuffs, WuffsGifComposeAll, file, composed)
        ->Unit(benchmark::kMillisecond);
#endif
    const int64_t pixels = GiflibPixels(file);
    benchmark::RegisterBenchmark(("BM_ZelkDecode/" + name).c_str(), BM_ZelkDecode, file, pixels)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_GiflibDecode/" + name).c_str(), BM_GiflibDecode, file, pixels)
        ->Unit(benchmark::kMillisecond);
#if defined(ZELK_WITH_WUFFS)
    benchmark::RegisterBenchmark(("BM_WuffsDecode/" + name).c_str(), BM_Wuffs, WuffsGifDecodeAll, file, pixels)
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

ZELK_BENCHMARK_MAIN_WITH_RATIOS("Mpx/s", {"BM_ZelkDecode", "BM_GiflibDecode"}, {"BM_ZelkDecode", "BM_WuffsDecode"},
                                {"BM_ZelkRgba", "BM_GiflibRgba"}, {"BM_ZelkRgba", "BM_WuffsRgba"})
