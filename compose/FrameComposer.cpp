#include "compose/FrameComposer.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "compose/UnscaledCopy.h"
#include "drawing/KeyedDraw.h"
#include "platform/base/Gdi.h"

namespace zelk {

namespace {

// Disposal codes acted on here; 0 and 1 leave the frame on the screen.
constexpr TFrameDisposal kRestoreBackground = 2;
constexpr TFrameDisposal kRestorePrevious = 3;

// Codes 4 to 7 have no meaning of their own: a rebuild treats them like 3 (the
// frame leaves nothing behind), an extension like 0 (it stays).
bool LeavesNothingBehind(TFrameDisposal disposal) { return disposal >= kRestorePrevious; }

// The image's palette selected into a context for a scope. On a palette device the
// frames' colours then map onto it; on true colour it changes nothing.
class PaletteSelection {
public:
    PaletteSelection(HDC dc, HPALETTE palette) : dc_(dc), selected_(palette != nullptr) {
        if (!selected_) return;
        previous_ = SelectPalette(dc_, palette, false);
        RealizePalette(dc_);
    }
    ~PaletteSelection() {
        if (selected_) SelectPalette(dc_, previous_, false);
    }
    PaletteSelection(const PaletteSelection&) = delete;
    PaletteSelection& operator=(const PaletteSelection&) = delete;

private:
    HDC dc_;
    bool selected_;
    HPALETTE previous_ = nullptr;
};

// DrawBitmapRectKeyed of the whole bitmap into d, the stretch mode it leaves on the
// destination included; through the tight copy when d has the bitmap's size.
void DrawKeyed(TCanvas& canvas, const TRect& d, TBitmap& bitmap, TColor key) {
    if (d.Width() == bitmap.Width() && d.Height() == bitmap.Height() && key != clDefault && !bitmap.Monochrome() &&
        bitmap.Surface() != nullptr) {
        TCanvasLock lock(bitmap.Canvas());
        if (CopyUnscaled(canvas.Handle(), d.Left, d.Top, *bitmap.Surface(), ColorToRGB(key))) {
            SetStretchBltMode(canvas.Handle(), COLORONCOLOR);
            return;
        }
    }
    DrawBitmapRectKeyed(canvas, d.Left, d.Top, RectWidth(d), RectHeight(d), TRect{0, 0, bitmap.Width(), bitmap.Height()},
                        bitmap, key);
}

// PaintFrame(frame, canvas, rect, True), through the tight copy where a frame is
// drawn at its own size (always, in composition). A frame decoded from its coded
// data leaves exactly the pixels of its transparent index: another index of the
// key colour is opaque, as the file says.
void DrawFrame(TGIFFrame& frame, TCanvas& canvas, const TRect& rect) {
    TBitmap& bitmap = *frame.FrameBitmap();
    const bool ownSize = rect.Width() == bitmap.Width() && rect.Height() == bitmap.Height();
    if (ownSize && frame.KeyColor != clNone && frame.HoldsCodedIndices() && bitmap.Surface() != nullptr) {
        TCanvasLock lock(bitmap.Canvas());
        if (CopyUnscaledIndexed(canvas.Handle(), rect.Left, rect.Top, *bitmap.Surface(), frame.TransparentIndex()))
            return;
    }
    if (ownSize && !bitmap.Monochrome() && bitmap.Surface() != nullptr) {
        if (frame.KeyColor != clNone) {
            DrawKeyed(canvas, rect, bitmap, frame.KeyColor);
            return;
        }
        // A plain draw: the bitmap's own transparency and the canvas's copy mode
        // would change it.
        if (!bitmap.Transparent() && canvas.CopyMode == SRCCOPY) {
            TCanvasLock lock(bitmap.Canvas());
            if (CopyUnscaled(canvas.Handle(), rect.Left, rect.Top, *bitmap.Surface(), clNone)) return;
        }
    }
    PaintFrame(frame, canvas, rect, true);
}


// The destination columns [result.first, result.second) that a nearest-neighbour
// stretch of source extent sourceExtent onto destExtent fills from source columns
// [from, to): column i takes source column floor(i * source / dest).
std::pair<int, int> StretchedSpan(int from, int to, int sourceExtent, int destExtent) {
    const auto up = [&](int s) {
        return static_cast<int>((int64_t{s} * destExtent + sourceExtent - 1) / sourceExtent);
    };
    return {up(from), up(to)};
}

// Calls visit with every colour an opaque pixel of the frame can have: its table
// but the transparent index when drawn by index (the table, not the pixels:
// nothing is decoded for this), else each pixel of its bitmap that is not the key
// colour. Colours are plain RGB values.
template <typename Visit>
void VisitOpaqueColors(TGIFFrame& frame, Visit visit) {
    if (frame.HoldsCodedIndices()) {
        TFrameColors colors;
        ChooseFrameColors(*frame.Item, colors);
        const std::array<TRGBQuad, 256> quads = ColorMapToQuads(*colors.Map);
        const int transparent = frame.TransparentIndex();
        for (int i = 0; i < (1 << colors.Bits); ++i)
            if (i != transparent) visit(RGB(quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue));
        return;
    }
    TBitmap* bitmap = frame.RenderedBitmap.get();
    if (bitmap == nullptr || bitmap->Empty() || bitmap->Surface() == nullptr) return;
    const TColor key = frame.KeyColor == clNone ? clNone : ColorToRGB(frame.KeyColor) & 0xFFFFFF;
    const TSurface& surface = *bitmap->Surface();
    for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x)
            if (surface.Pixel(x, y) != key) visit(surface.Pixel(x, y));
}

uint32_t PlainRGB(TColor rgb) { return static_cast<uint32_t>(rgb) & 0xFFFFFF; }

// A key colour for the composed picture that no opaque pixel of any frame has, so
// that drawing it keyed lets through only what no frame covered: preferred when
// free, else the nearest free colour by its low bits.
TColor KeyNoFrameDraws(TGIFImage& image, TColor preferred) {
    std::vector<bool> used(size_t{1} << 24);
    for (int i = 0; i < image.FrameCount(); ++i)
        VisitOpaqueColors(*image.FrameAt(i), [&](TColor rgb) { used[PlainRGB(rgb)] = true; });
    const uint32_t rgb = PlainRGB(preferred);
    for (uint32_t flip = 0; flip < (1u << 24); ++flip)
        if (!used[rgb ^ flip]) return static_cast<TColor>(rgb ^ flip);
    return preferred;  // every colour is drawn somewhere: nothing better exists
}

}  // namespace

void TFrameComposer::Reset() {
    DropPicture();
    pictureKey_ = clNone;
}

void TFrameComposer::CheckKeyAgainstNewFrames() {
    if (pictureKey_ == clNone || image_.FrameCount() <= keyFrames_) return;
    if (KeyDrawnFrom(keyFrames_))
        Reset();
    else
        keyFrames_ = image_.FrameCount();
}

bool TFrameComposer::KeyDrawnFrom(int first) const {
    if (pictureKey_ == clNone) return false;
    const uint32_t key = PlainRGB(pictureKey_);
    bool drawn = false;
    for (int i = std::max(first, 0); i < image_.FrameCount() && !drawn; ++i)
        VisitOpaqueColors(*image_.FrameAt(i), [&](TColor rgb) { drawn = drawn || PlainRGB(rgb) == key; });
    return drawn;
}

void TFrameComposer::DropPicture() {
    changedArea_ = TRect{};
    composedIndex_ = -1;
    composedBitmap_.reset();
    composedKey_ = clNone;
    underFrame_.valid = false;
    replayable_ = false;
}

bool TFrameComposer::NeedsParentBackground() const { return image_.Transparent() || image_.Empty(); }

// The picture has a key colour exactly when the image's selected frame has one (the
// background follows it); without one it is drawn opaque, and where it covers the
// client rectangle nothing under it shows.
bool TFrameComposer::HidesWhatIsBehind(const TCanvas& canvas, const TRect& clientRect,
                                       const TImageDrawOptions& options) {
    if (canvas.CopyMode != SRCCOPY || image_.Empty() || image_.LogicalWidth() < 1 || image_.LogicalHeight() < 1) return false;
    const int selected = image_.SelectedFrame >= 0 && image_.SelectedFrame < image_.FrameCount() ? image_.SelectedFrame : 0;
    if (image_.FrameAt(selected)->KeyColor != clNone) return false;
    const TRect d = DestinationRect(clientRect, image_.LogicalWidth(), image_.LogicalHeight(), options);
    TRect covered;
    return IntersectRect(covered, d, clientRect) && covered == clientRect;
}

TRect TFrameComposer::FrameRect(int index) const {
    TGIFFrame& frame = *image_.FrameAt(index);
    return Bounds(frame.Placement.X, frame.Placement.Y, frame.FrameWidth(), frame.FrameHeight());
}

// Only the frame right after the one composed can be drawn over it, and only when
// that one did not ask for the screen to be put back as it was before it.
bool TFrameComposer::CanExtendTo(int index) const {
    return composedBitmap_ && composedIndex_ >= 0 && composedIndex_ == index - 1 &&
           image_.FrameAt(composedIndex_)->Disposal != kRestorePrevious;
}

// After a frame that puts the screen back as it was before it, the next frame is
// drawn over that screen: the pixels under the frame were kept when it was drawn.
// A rebuild would replay the frames before it to the same picture, unless the
// picture holds a frame with disposal 4 to 7, which an extension keeps and a
// replay leaves out; then it is rebuilt.
bool TFrameComposer::CanRestoreTo(int index) const {
    return composedBitmap_ && composedIndex_ >= 0 && composedIndex_ == index - 1 &&
           image_.FrameAt(composedIndex_)->Disposal == kRestorePrevious && underFrame_.valid && replayable_;
}

// Keeps the pixels of the picture in the frame's rectangle, before the frame is
// drawn there, when its disposal asks to put them back.
void TFrameComposer::SaveUnderFrame(TBitmap& picture, int index) {
    underFrame_.valid = false;
    if (image_.FrameAt(index)->Disposal != kRestorePrevious) return;
    TSurface* surface = picture.Surface();
    TRect area = FrameRect(index);
    if (surface == nullptr || surface->BitCount() != 32 ||
        !IntersectRect(area, area, TRect{0, 0, surface->Width(), surface->Height()}))
        return;
    const size_t width = static_cast<size_t>(area.Width());
    underFrame_.area = area;
    underFrame_.pixels.resize(width * static_cast<size_t>(area.Height()));
    uint32_t* out = underFrame_.pixels.data();
    for (int y = area.Top; y < area.Bottom; ++y, out += width)
        std::memcpy(out, surface->Row(y) + static_cast<size_t>(area.Left) * 4, width * 4);
    underFrame_.valid = true;
}

void TFrameComposer::RestoreUnderFrame(TBitmap& picture) const {
    TSurface& surface = *picture.Surface();
    const TRect& area = underFrame_.area;
    const size_t width = static_cast<size_t>(area.Width());
    const uint32_t* in = underFrame_.pixels.data();
    for (int y = area.Top; y < area.Bottom; ++y, in += width)
        std::memcpy(surface.Row(y) + static_cast<size_t>(area.Left) * 4, in, width * 4);
}

// The background follows the selected frame (the one the image shows as a still
// picture), not frame index, so that every frame of one image gets the same one.
void TFrameComposer::FillBackground(TBitmap& picture, TColor& key) {
    TCanvas& canvas = picture.Canvas();
    const int selected = image_.SelectedFrame >= 0 && image_.SelectedFrame < image_.FrameCount() ? image_.SelectedFrame : 0;
    const TColor selectedKey = image_.FrameAt(selected)->KeyColor;
    if (selectedKey != clNone) {
        // The key as the picture's pixels hold it, so that drawing can match it
        // exactly; chosen once per image, among colours no frame draws opaque.
        if (pictureKey_ == clNone) {
            pictureKey_ = KeyNoFrameDraws(image_, ColorToRGB(selectedKey));
            keyFrames_ = image_.FrameCount();
        }
        key = GetNearestColor(canvas.Handle(), pictureKey_);
        canvas.Brush.Color = ToPaletteRGB(key);
    } else if (image_.ScreenBackground != clNone && image_.Transparent()) {
        canvas.Brush.Color = ToPaletteRGB(image_.ScreenBackground);
    } else {
        canvas.Brush.Color = ToPaletteRGB(clWindow);
    }
    canvas.Brush.Style = TBrushStyle::bsSolid;
    canvas.FillRect(TRect{0, 0, picture.Width(), picture.Height()});
}

// The latest frame at or before index that hides every frame before it: it covers
// the whole screen and is opaque and stays, or it is cleared to the background
// before index is shown. Replaying from there gives the same picture as replaying
// from frame 0.
int TFrameComposer::BaseFrame(int index) const {
    const int width = image_.LogicalWidth();
    const int height = image_.LogicalHeight();
    for (int s = std::max(0, index); s > 0; --s) {
        TGIFFrame& frame = *image_.FrameAt(s);
        // Placed at the origin: a screen-sized frame placed elsewhere leaves a strip
        // of the frames before it visible.
        const bool coversScreen = frame.Placement == TPoint{0, 0} && frame.FrameWidth() >= width &&
                                  frame.FrameHeight() >= height;
        if (!coversScreen) continue;
        // A frame that restores what was before it hides nothing once it is gone.
        const bool opaqueAndStays =
            frame.KeyColor == clNone && (s == index || !LeavesNothingBehind(frame.Disposal));
        const bool clearedBeforeIndex = frame.Disposal == kRestoreBackground && s < index;
        if (opaqueAndStays || clearedBeforeIndex) return s;
    }
    return 0;
}

void TFrameComposer::ReplayFrames(TCanvas& canvas, int base, int index) {
    for (int i = base; i < index; ++i) {
        TGIFFrame& frame = *image_.FrameAt(i);
        if (frame.Disposal == kRestoreBackground) {
            // Drawn and then cleared: only the background remains. The base frame
            // lies on the freshly filled background already.
            if (i > base) canvas.FillRect(FrameRect(i));
        } else if (!LeavesNothingBehind(frame.Disposal)) {
            DrawFrame(frame, canvas, FrameRect(i));
        }
    }
}

// What the frame shown before leaves behind when the next one is drawn over it.
void TFrameComposer::DisposeComposedFrame(TCanvas& canvas) {
    if (image_.FrameAt(composedIndex_)->Disposal == kRestoreBackground) canvas.FillRect(FrameRect(composedIndex_));
}

TBitmap* TFrameComposer::ComposeFrame(int index, TColor& key, bool transparent) {
    const int count = image_.FrameCount();
    if (count == 0) {
        DropPicture();
        return nullptr;
    }
    index = std::clamp(index, 0, count - 1);
    CheckKeyAgainstNewFrames();
    const bool extending = CanExtendTo(index);
    const bool restoring = !extending && CanRestoreTo(index);
    std::unique_ptr<TBitmap> rebuilt;
    if (extending || restoring) {
        key = composedKey_;
    } else {
        DropPicture();
        rebuilt = std::make_unique<TBitmap>();
    }
    TBitmap& picture = rebuilt ? *rebuilt : *composedBitmap_;
    TCanvas& canvas = picture.Canvas();
    int base = -1;  // an extension draws over the screen the frames before left
    // Until it succeeds, a composition may have changed anything.
    changedArea_ = TRect{0, 0, image_.LogicalWidth(), image_.LogicalHeight()};
    TRect changed = changedArea_;
    try {
        // Before anything is drawn: the frame's rectangle decodes it, and the kept
        // area is about to be taken by this frame.
        if (extending && image_.FrameAt(composedIndex_)->Disposal == kRestoreBackground)
            changed = UnionRect(FrameRect(composedIndex_), FrameRect(index));
        else if (extending)
            changed = FrameRect(index);
        else if (restoring)
            changed = UnionRect(underFrame_.area, FrameRect(index));
        TCanvasLock lock(canvas);
        if (rebuilt) picture.SetSize(image_.LogicalWidth(), image_.LogicalHeight());
        PaletteSelection palette(canvas.Handle(), image_.Palette());
        if (extending) {
            DisposeComposedFrame(canvas);
        } else if (restoring) {
            RestoreUnderFrame(picture);
        } else {
            FillBackground(picture, key);
            base = BaseFrame(index);
            ReplayFrames(canvas, base, index);
        }
        // A frame that is its own base frame hides the frames before it while it is
        // shown, so they were left out: what lies under it is not on the picture.
        if (base < index || index == 0)
            SaveUnderFrame(picture, index);
        else
            underFrame_.valid = false;
        DrawFrame(*image_.FrameAt(index), canvas, FrameRect(index));
        // A rebuilt picture is a new bitmap, marked for its key when asked to; the
        // restored one stands for a rebuilt one and is marked the same way.
        if (!extending && key != clNone && transparent) {
            picture.SetTransparentColor(ToPaletteRGB(key));
            picture.SetTransparent(true);
        } else if (restoring) {
            picture.SetTransparent(false);
        }
    } catch (...) {
        // The kept pixels may belong to the frame that failed, not to the one shown.
        underFrame_.valid = false;
        throw;
    }
    if (extending && LeavesNothingBehind(image_.FrameAt(composedIndex_)->Disposal)) replayable_ = false;
    if (rebuilt) {
        composedBitmap_ = std::move(rebuilt);
        replayable_ = true;
    }
    composedIndex_ = index;
    composedKey_ = key;
    IntersectRect(changedArea_, changed, TRect{0, 0, picture.Width(), picture.Height()});
    return composedBitmap_.get();
}

TRect TFrameComposer::DestinationRect(const TRect& clientRect, int pictureWidth, int pictureHeight,
                                      const TImageDrawOptions& options) {
    if (options.Stretch) return clientRect;
    if (options.Center) {
        // Truncated toward zero: a picture wider than the client starts left of it.
        const int left = clientRect.Left + (clientRect.Width() - pictureWidth) / 2;
        const int top = clientRect.Top + (clientRect.Height() - pictureHeight) / 2;
        return Bounds(left, top, pictureWidth, pictureHeight);
    }
    return Bounds(clientRect.Left, clientRect.Top, pictureWidth, pictureHeight);
}

TRect TFrameComposer::ChangedClientArea(const TRect& clientRect, const TImageDrawOptions& options) const {
    TBitmap* picture = composedBitmap_.get();
    if (picture == nullptr || changedArea_.IsEmpty()) return TRect{};
    const TRect d = DestinationRect(clientRect, picture->Width(), picture->Height(), options);
    TRect area = changedArea_;
    if (options.Stretch) {
        std::tie(area.Left, area.Right) = StretchedSpan(area.Left, area.Right, picture->Width(), d.Width());
        std::tie(area.Top, area.Bottom) = StretchedSpan(area.Top, area.Bottom, picture->Height(), d.Height());
    }
    const TRect placed{area.Left + d.Left, area.Top + d.Top, area.Right + d.Left, area.Bottom + d.Top};
    TRect visible;
    IntersectRect(visible, placed, clientRect);
    return visible;
}

bool TFrameComposer::PaintsPictureAsIs(const TCanvas& canvas, const TRect& clientRect,
                                       const TImageDrawOptions& options) const {
    TBitmap* picture = composedBitmap_.get();
    if (picture == nullptr || picture->Transparent() || canvas.CopyMode != SRCCOPY) return false;
    if (composedKey_ != clNone && options.Transparent) return false;
    const TSurface* surface = picture->Surface();
    if (surface == nullptr || surface->BitCount() != 32) return false;
    return picture->Width() == clientRect.Width() && picture->Height() == clientRect.Height() &&
           DestinationRect(clientRect, picture->Width(), picture->Height(), options) == clientRect;
}

std::shared_ptr<TSurface> TFrameComposer::SharedPicture() const {
    if (composedBitmap_ == nullptr || composedBitmap_->Surface() == nullptr) return nullptr;
    return std::shared_ptr<TSurface>(composedBitmap_, composedBitmap_->Surface());
}

void TFrameComposer::DrawImageContent(TCanvas& canvas, const TRect& clientRect, int frameIndex,
                                      const TImageDrawOptions& options) {
    if (image_.Empty() || image_.LogicalWidth() < 1 || image_.LogicalHeight() < 1) return;
    TColor key = clNone;
    if (ComposeFrame(frameIndex, key, options.Transparent) == nullptr) return;
    DrawComposed(canvas, clientRect, options);
}

void TFrameComposer::DrawComposed(TCanvas& canvas, const TRect& clientRect, const TImageDrawOptions& options) {
    if (image_.Empty() || image_.LogicalWidth() < 1 || image_.LogicalHeight() < 1) return;
    TBitmap* picture = composedBitmap_.get();
    if (picture == nullptr) return;
    const TColor key = composedKey_;
    TCanvasLock lock(picture->Canvas());
    const TRect d = DestinationRect(clientRect, picture->Width(), picture->Height(), options);
    if (key != clNone && options.Transparent) {
        DrawKeyed(canvas, d, *picture, key);
        return;
    }
    // At its own size a plain draw of the picture is a copy of whole rows: the
    // composer paints its X bytes 0 like every blit does.
    const bool ownSize = d.Width() == picture->Width() && d.Height() == picture->Height();
    if (ownSize && !picture->Transparent() && canvas.CopyMode == SRCCOPY && picture->Surface() != nullptr &&
        CopyDevicePicture(canvas.Handle(), d.Left, d.Top, *picture->Surface()))
        return;
    canvas.StretchDraw(d, picture);
}

}  // namespace zelk
