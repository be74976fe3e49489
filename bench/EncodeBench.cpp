// EncodeLZW against giflib's encoder on the same indices, in the same run.
// The indices come from giflib's decoder; both encoders write into a buffer
// whose capacity is kept between iterations, so only the coding is measured.
// Before timing, EncodeLZW's output is checked byte for byte against the plain
// step-by-step encoder of the tests, so the rate shown is for the exact output.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "WriteFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/BmpFormat.h"

namespace {

// One picture in two row orders, so each encoder gets the layout it reads without converting
// inside the timed loop. A width of 0 marks a file that could not be read, and both benchmarks
// test for it.
struct Indices {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> topDown;   // giflib's rows
    std::vector<uint8_t> bottomUp;  // the BMP pixel array EncodeLZW reads
};

// Decodes each file once per process and hands later callers the cached entry. The reference stays
// valid because std::map does not move its elements when others are inserted.
const Indices& FirstFrame(const std::string& name) {
    static std::map<std::string, Indices> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    // The entry is inserted before the file is opened, so a failure returns it with width 0, and
    // later calls get that same empty entry without a retry.
    Indices& result = cache[name];
    const std::string path = std::string(ZELK_CORPUS_DIR) + "/wuffs/" + name;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return result;
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        DGifCloseFile(gif, &error);
        return result;
    }
    const SavedImage& image = gif->SavedImages[0];
    result.width = image.ImageDesc.Width;
    result.height = image.ImageDesc.Height;
    const size_t pixels = static_cast<size_t>(result.width) * static_cast<size_t>(result.height);
    result.topDown.assign(image.RasterBits, image.RasterBits + pixels);
    // BMP rows are padded to a multiple of four bytes, so a width of 5 takes 8 bytes a row. The
    // buffer starts zeroed, which leaves the padding at 0.
    const size_t row = zelk::ScanLineBytes(result.width, 8);
    result.bottomUp.assign(row * static_cast<size_t>(result.height), 0);
    // Flips the picture: with a height of 3, row 0 of topDown lands in row 2 of bottomUp.
    for (int y = 0; y < result.height; ++y)
        std::memcpy(&result.bottomUp[row * static_cast<size_t>(result.height - 1 - y)],
                    &result.topDown[static_cast<size_t>(y) * static_cast<size_t>(result.width)],
                    static_cast<size_t>(result.width));
    DGifCloseFile(gif, &error);
    return result;
}

// kIsRate divides the total by the elapsed time: 100 iterations of a 200 x 100 picture are 2 Mpx,
// shown as 4 if they took 0.5 s.
void SetPixelRate(benchmark::State& state, const Indices& indices) {
    state.counters["Mpx/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * indices.width * indices.height / 1e6, benchmark::Counter::kIsRate);
}

void BM_EncodeLZW(benchmark::State& state, const std::string& name) {
    const Indices& indices = FirstFrame(name);
    if (indices.width == 0) {
        state.SkipWithError("cannot read the corpus file");
        return;
    }
    zelk::BITMAPINFOHEADER header;
    header.biWidth = indices.width;
    header.biHeight = indices.height;
    header.biBitCount = 8;
    zelk::TMemoryStream out;
    // This untimed call produces the bytes to compare and also grows the stream before the loop
    // starts.
    zelk::EncodeLZW(out, header, false, nullptr, indices.bottomUp.data());
    const zelk::test::Raster raster{indices.width, indices.height, 8, indices.bottomUp};
    zelk::test::PlainLzwEncoder plain;
    if (out.Bytes() != plain.Encode(raster, false)) {
        state.SkipWithError("output differs from the plain encoder");
        return;
    }
    for (auto _ : state) {
        // Rewinding makes each iteration write over the last one's output instead of appending to
        // it.
        out.SetPosition(0);
        zelk::EncodeLZW(out, header, false, nullptr, indices.bottomUp.data());
        benchmark::DoNotOptimize(out.Memory());
    }
    SetPixelRate(state, indices);
}

struct Sink {
    std::vector<uint8_t> bytes;
};

// giflib's write callback: returning the full length reports success, as a smaller count is
// treated as a write error.
int WriteToSink(GifFileType* gif, const GifByteType* data, int length) {
    auto* sink = static_cast<Sink*>(gif->UserData);
    sink->bytes.insert(sink->bytes.end(), data, data + length);
    return length;
}

// Each iteration writes a complete GIF, so opening, the descriptors and closing are timed along
// with the coding.
void BM_GiflibEncode(benchmark::State& state, const std::string& name) {
    const Indices& indices = FirstFrame(name);
    if (indices.width == 0) {
        state.SkipWithError("cannot read the corpus file");
        return;
    }
    Sink sink;
    // No colours are supplied because only the indices matter here. giflib copies the map into
    // each file it writes, so one map serves all iterations and is freed after the loop.
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (auto _ : state) {
        sink.bytes.clear();
        int error = 0;
        GifFileType* gif = EGifOpen(&sink, WriteToSink, &error);
        EGifPutScreenDesc(gif, indices.width, indices.height, 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, indices.width, indices.height, false, nullptr);
        // Rows go in one at a time from topDown, which has no padding, so row y starts at y *
        // width.
        for (int y = 0; y < indices.height; ++y)
            EGifPutLine(gif, const_cast<GifPixelType*>(&indices.topDown[static_cast<size_t>(y) * indices.width]),
                        indices.width);
        // Closing finishes the file and frees gif, so every iteration has to open a new one.
        EGifCloseFile(gif, &error);
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    GifFreeMapObject(map);
    SetPixelRate(state, indices);
}

}  // namespace

// The second argument becomes the part of the name after the slash. Both captures of a picture
// must share it, or no ratio line is printed for them.
BENCHMARK_CAPTURE(BM_EncodeLZW, harvesters, std::string("harvesters.gif"));
BENCHMARK_CAPTURE(BM_GiflibEncode, harvesters, std::string("harvesters.gif"));
BENCHMARK_CAPTURE(BM_EncodeLZW, hibiscus, std::string("hibiscus.regular.gif"));
BENCHMARK_CAPTURE(BM_GiflibEncode, hibiscus, std::string("hibiscus.regular.gif"));
// Flat and small pictures, where strings are longer or follow a pattern.
BENCHMARK_CAPTURE(BM_EncodeLZW, primitive, std::string("hibiscus.primitive.gif"));
BENCHMARK_CAPTURE(BM_GiflibEncode, primitive, std::string("hibiscus.primitive.gif"));
BENCHMARK_CAPTURE(BM_EncodeLZW, bricks, std::string("bricks-nodither.gif"));
BENCHMARK_CAPTURE(BM_GiflibEncode, bricks, std::string("bricks-nodither.gif"));
BENCHMARK_CAPTURE(BM_EncodeLZW, hat, std::string("hat.gif"));
BENCHMARK_CAPTURE(BM_GiflibEncode, hat, std::string("hat.gif"));

// The counter name must match the key set in SetPixelRate. The first function of the pair is the
// numerator, so 200 against 100 Mpx/s prints 2.00.
ZELK_BENCHMARK_MAIN_WITH_RATIOS("Mpx/s", {"BM_EncodeLZW", "BM_GiflibEncode"})
