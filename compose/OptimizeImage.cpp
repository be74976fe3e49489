#include "compose/OptimizeImage.h"

#include <algorithm>
#include <array>

#include "platform/base/Gdi.h"

namespace zelk {

namespace {

constexpr TFrameDisposal kRestoreBackground = 2;
constexpr TFrameDisposal kRestorePrevious = 3;

uint32_t ColorOfQuad(const TRGBQuad& q) {
    return uint32_t{q.rgbRed} | uint32_t{q.rgbGreen} << 8 | uint32_t{q.rgbBlue} << 16;
}

std::vector<std::string> CommentsOf(TGIFFrame& frame) {
    std::vector<std::string> lines;
    if (const TStrings* comments = frame.FindCommentLines(false))
        for (int i = 0; i < comments->Count(); ++i) lines.push_back(comments->Strings(i));
    return lines;
}

// Draws the frame's decoded picture over screen, inside the screen. A frame decoded
// from its coded data leaves exactly the pixels of its transparent index: another
// index of the key colour is opaque, as the file says (and as the composer draws).
void DrawFrame(TGIFFrame& frame, const TRect& area, std::vector<uint32_t>& screen, int width) {
    const TSurface& surface = *frame.FrameBitmap()->Surface();
    const bool byIndex = frame.HoldsCodedIndices() && surface.BitCount() <= 8;
    std::array<uint32_t, 256> colors{};
    const std::vector<TRGBQuad>& quads = surface.ColorTable();
    for (size_t i = 0; i < quads.size() && i < colors.size(); ++i) colors[i] = ColorOfQuad(quads[i]);
    // byIndex: the raw pixel is an index; otherwise a device colour.
    const uint32_t transparent =
        byIndex ? static_cast<uint32_t>(frame.TransparentIndex())
                : (frame.KeyColor == clNone ? kClearPixel : static_cast<uint32_t>(ColorToRGB(frame.KeyColor)));
    const bool paletted = surface.BitCount() <= 8;
    for (int y = area.Top; y < area.Bottom; ++y) {
        uint32_t* row = &screen[static_cast<size_t>(y) * static_cast<size_t>(width)];
        for (int x = area.Left; x < area.Right; ++x) {
            const uint32_t raw = surface.RawPixel(x - frame.Placement.X, y - frame.Placement.Y);
            if (byIndex) {
                if (raw != transparent) row[x] = raw < quads.size() ? colors[raw] : 0;
                continue;
            }
            const uint32_t color = paletted ? (raw < quads.size() ? colors[raw] : 0) : (raw & 0xFFFFFFu);
            if (color != transparent) row[x] = color;
        }
    }
}

}  // namespace

TAnimationPictures ComposedPictures(TGIFImage& image) {
    TAnimationPictures animation;
    animation.Width = image.LogicalWidth();
    animation.Height = image.LogicalHeight();
    if (image.FrameCount() == 0) return animation;
    const TColor firstKey = image.FrameAt(0)->KeyColor;
    animation.FirstKey = firstKey == clNone ? clNone : ColorToRGB(firstKey);
    const TRect screenArea{0, 0, animation.Width, animation.Height};
    std::vector<uint32_t> screen(static_cast<size_t>(animation.Width) * static_cast<size_t>(animation.Height),
                                 kClearPixel);
    std::vector<uint32_t> under;
    for (int i = 0; i < image.FrameCount(); ++i) {
        TGIFFrame& frame = *image.FrameAt(i);
        const bool hadBitmap = frame.RenderedBitmap && !frame.RenderedBitmap->Empty();
        TRect area = Bounds(frame.Placement.X, frame.Placement.Y, frame.FrameWidth(), frame.FrameHeight());
        if (!IntersectRect(area, area, screenArea)) area = TRect{};
        if (frame.Disposal == kRestorePrevious) under = screen;
        if (!area.IsEmpty()) DrawFrame(frame, area, screen, animation.Width);
        if (!hadBitmap) frame.RenderedBitmap.reset();
        animation.Pictures.push_back(TAnimationPicture{screen, frame.DelayMs, CommentsOf(frame), {}});
        if (frame.Disposal == kRestoreBackground) {
            for (int y = area.Top; y < area.Bottom; ++y)
                std::fill_n(screen.begin() + static_cast<std::ptrdiff_t>(y) * animation.Width + area.Left, area.Width(),
                            kClearPixel);
        } else if (frame.Disposal == kRestorePrevious) {
            screen.swap(under);
        }
    }
    return animation;
}

// Without a key colour on the first frame, what shows where nothing is painted
// depends on the key colours of all frames and on the background colour; frames
// made anew could change it, so such an image is optimised only when every
// picture is painted all over.
bool ShowsBackground(const TAnimationPictures& pictures) {
    if (pictures.FirstKey != clNone) return false;
    for (const TAnimationPicture& picture : pictures.Pictures)
        if (std::find(picture.Pixels.begin(), picture.Pixels.end(), kClearPixel) != picture.Pixels.end()) return true;
    return false;
}

// Pixels outside the logical screen show nowhere here, but some viewers grow the
// screen to them; new frames would drop them.
bool ReachesOutside(TGIFImage& image) {
    const int width = image.LogicalWidth(), height = image.LogicalHeight();
    for (int i = 0; i < image.FrameCount(); ++i) {
        const TGIFFrame& frame = *image.FrameAt(i);
        if (frame.Placement.X + frame.Item->Extent.X > width || frame.Placement.Y + frame.Item->Extent.Y > height)
            return true;
    }
    return false;
}

bool OptimizeImage(TGIFImage& image, const TOptimizeOptions& options) {
    if (image.FrameCount() == 0 || ReachesOutside(image)) return false;
    const TAnimationPictures pictures = ComposedPictures(image);
    if (ShowsBackground(pictures)) return false;
    // The image's own way at the end of the loop is kept.
    TOptimizeOptions own = options;
    own.ClearBeforeLoop = image.FrameAt(image.FrameCount() - 1)->Disposal == kRestoreBackground;
    EncodeOptimizedFrames(pictures, own, image);
    return true;
}

}  // namespace zelk
