// Any bytes may be offered as a GIF file: loading, decoding every frame, sizing the
// logical screen and drawing each frame plainly and keyed must never crash, leak,
// hang or read out of bounds. The system's own errors are fine; any other exception
// is a finding.
#include <cstddef>
#include <cstdint>

#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"
#include "platform/base/Limits.h"

namespace {

// A few bytes may announce a 65535 x 65535 frame; this keeps one frame's bitmap small.
constexpr int64_t kFuzzMaxBitmapPixels = int64_t{1} << 22;
// Frames are decoded and dropped one at a time; only FitLogicalScreen keeps them all,
// so it runs only while their total stays within this many pixels.
constexpr int64_t kFuzzMaxTotalPixels = int64_t{1} << 26;
constexpr int kCanvasSize = 16;
// Half the memory ceiling the fuzzer is run with (-rss_limit_mb=512): the budget
// must refuse a bomb with an error long before the ceiling counts it as a finding.
constexpr int64_t kFuzzMemoryBudget = int64_t{256} << 20;

void Setup() {
    zelk::SetMaxBitmapPixels(kFuzzMaxBitmapPixels);
    zelk::SetMemoryBudget(kFuzzMemoryBudget);
}

template <typename F>
void Tolerating(F&& step) {
    try {
        step();
    } catch (const zelk::Exception&) {
    }
}

// Plain into the canvas and mirrored; keyed (the costly blit, once) partly outside
// it. A frame without a key of its own is keyed on its first table entry.
void DrawEveryWay(zelk::TGIFFrame& frame, zelk::TBitmap& canvas) {
    if (frame.KeyColor == zelk::clNone) frame.KeyColor = zelk::TripleToColor(frame.Item->Colors.Entries[0]);
    const zelk::TRect whole{0, 0, kCanvasSize, kCanvasSize};
    const zelk::TRect mirrored{kCanvasSize, kCanvasSize, 0, 0};
    const zelk::TRect shifted{-3, 5, kCanvasSize + 7, kCanvasSize - 2};
    Tolerating([&] { zelk::PaintFrame(frame, canvas.Canvas(), whole, false); });
    Tolerating([&] { zelk::PaintFrame(frame, canvas.Canvas(), mirrored, false); });
    Tolerating([&] { zelk::PaintFrame(frame, canvas.Canvas(), shifted, true); });
}

int64_t TotalFramePixels(zelk::TGIFImage& image) {
    int64_t total = 0;
    for (int i = 0; i < image.FrameCount(); ++i) {
        const zelk::TPoint extent = image.FrameAt(i)->Item->Extent;
        total += int64_t{extent.X} * int64_t{extent.Y};
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (Setup(), true);
    (void)ready;
    zelk::TGIFImage image;
    try {
        zelk::TMemoryStream input;
        input.WriteBuffer(data, static_cast<int64_t>(size));
        input.SetPosition(0);
        image.LoadFromStream(input);
    } catch (const zelk::Exception&) {
        // A failed load still leaves the frames read before the failure.
    }
    zelk::TBitmap canvas;
    canvas.SetPixelFormat(zelk::TPixelFormat::pf24bit);
    canvas.SetSize(kCanvasSize, kCanvasSize);
    for (int i = 0; i < image.FrameCount(); ++i) {
        zelk::TGIFFrame& frame = *image.FrameAt(i);
        // The BMP file image and the bitmap are two roads to the same indices.
        Tolerating([&] {
            zelk::TMemoryStream bmp;
            frame.DecodeToBMPStream(bmp);
        });
        Tolerating([&] { frame.FrameBitmap(); });
        DrawEveryWay(frame, canvas);
        frame.ResetBitmap();
    }
    if (TotalFramePixels(image) <= kFuzzMaxTotalPixels) Tolerating([&] { image.FitLogicalScreen(); });
    return 0;
}
