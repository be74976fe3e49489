#include "drawing/KeyedDraw.h"

namespace zelk {

int RectWidth(const TRect& r) { return r.Right - r.Left; }
int RectHeight(const TRect& r) { return r.Bottom - r.Top; }

TColor ToPaletteRGB(TColor color) { return ColorToRGB(color) | static_cast<TColor>(kPaletteRelative); }

namespace {

// A memory context with one bitmap of its own selected; both go on every path,
// also when making a later temporary fails.
struct WorkContext {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HBITMAP previous = nullptr;

    WorkContext(HDC compatibleWith, HBITMAP ownBitmap) : dc(CreateCompatibleDC(compatibleWith)), bitmap(ownBitmap) {
        previous = SelectObject(dc, bitmap);
    }
    WorkContext(const WorkContext&) = delete;
    WorkContext& operator=(const WorkContext&) = delete;
    // Puts the previous bitmap back and deletes the own one.
    void ReleaseBitmap() {
        if (bitmap == nullptr) return;
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    void ReleaseContext() {
        DeleteDC(dc);
        dc = nullptr;
    }
    ~WorkContext() {
        ReleaseBitmap();
        if (dc != nullptr) ReleaseContext();
    }
};

// The keyed blit without stretching, straight from the source's pixels into a
// device-form destination: every source pixel not of the key colour is copied. It
// gives what the mask-and-combine steps give at equal sizes, without their four
// temporary bitmaps and seven passes, which is what an animation tick draws (each
// frame at its own size, the composed picture unstretched). Returns false, having
// drawn nothing, for any case it does not cover.
bool BlitUnstretchedKeyed(HDC dstDC, int dstX, int dstY, int width, int height, HDC srcDC, int srcX, int srcY,
                          TColor keyColor) {
    if (dstDC == nullptr || srcDC == nullptr || dstDC->surface == nullptr || srcDC->surface == nullptr) return false;
    TSurface& d = *dstDC->surface;
    const TSurface& s = *srcDC->surface;
    if (d.BitCount() != 32 || d.DeviceMonochrome() || s.DeviceMonochrome() || &d == &s) return false;
    if (s.BitCount() != 32 && s.BitCount() != 8 && s.BitCount() != 4 && s.BitCount() != 1) return false;
    if (width <= 0 || height <= 0) return width == 0 || height == 0;
    // The source rectangle lies inside the source: pixels beyond it would come out black.
    const int sx0 = srcX + srcDC->state.viewportOrg.X;
    const int sy0 = srcY + srcDC->state.viewportOrg.Y;
    if (sx0 < 0 || sy0 < 0 || sx0 + width > s.Width() || sy0 + height > s.Height()) return false;

    TRect area{0, 0, d.Width(), d.Height()};
    if (dstDC->state.clipped) IntersectRect(area, area, dstDC->state.clip);
    const int dx0 = dstX + dstDC->state.viewportOrg.X;
    const int dy0 = dstY + dstDC->state.viewportOrg.Y;
    TRect target{dx0, dy0, dx0 + width, dy0 + height};
    if (!IntersectRect(target, target, area)) return true;

    // Colours in the device form (B, G, R, X); the key as the mask step compares it.
    auto toDevice = [](uint32_t rgb) {
        return static_cast<uint32_t>(GetBValue(rgb)) | (static_cast<uint32_t>(GetGValue(rgb)) << 8) |
               (static_cast<uint32_t>(GetRValue(rgb)) << 16);
    };
    const uint32_t key = toDevice(static_cast<uint32_t>(ColorToRGB(keyColor)) & 0xFFFFFF);
    uint32_t lookup[256] = {};
    const auto& table = s.ColorTable();
    for (size_t i = 0; i < table.size() && i < 256; ++i)
        lookup[i] = toDevice(static_cast<uint32_t>(RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue)));

    for (int y = target.Top; y < target.Bottom; ++y) {
        uint32_t* out = d.Row32(y);
        const int sy = sy0 + (y - dy0);
        const uint8_t* in = s.Row(sy);
        const int sxStart = sx0 + (target.Left - dx0);
        if (s.BitCount() == 8) {
            for (int x = target.Left, sx = sxStart; x < target.Right; ++x, ++sx) {
                const uint32_t c = lookup[in[sx]];
                if (c != key) out[x] = c;
            }
        } else if (s.BitCount() == 32) {
            const auto* in32 = reinterpret_cast<const uint32_t*>(in);
            for (int x = target.Left, sx = sxStart; x < target.Right; ++x, ++sx) {
                const uint32_t c = in32[sx] & 0xFFFFFF;
                if (c != key) out[x] = c;
            }
        } else {
            for (int x = target.Left, sx = sxStart; x < target.Right; ++x, ++sx) {
                const uint32_t c = lookup[s.RawPixel(sx, sy)];
                if (c != key) out[x] = c;
            }
        }
    }
    return true;
}

}  // namespace

void BlitStretchedKeyed(HDC dstDC, int dstX, int dstY, int dstW, int dstH, HDC srcDC, int srcX, int srcY, int srcW,
                        int srcH, HPALETTE palette, TColor keyColor) {
    if (dstW == srcW && dstH == srcH && BlitUnstretchedKeyed(dstDC, dstX, dstY, dstW, dstH, srcDC, srcX, srcY, keyColor))
        return;
    WorkContext inverseMask(dstDC, CreateBitmap(srcW, srcH, 1, 1, nullptr));
    WorkContext mask(dstDC, CreateBitmap(srcW, srcH, 1, 1, nullptr));
    WorkContext work(dstDC, CreateCompatibleBitmap(dstDC, dstW, dstH));
    WorkContext sourceCopy(dstDC, CreateCompatibleBitmap(dstDC, srcW, srcH));

    HPALETTE oldDstPalette = nullptr, oldCopyPalette = nullptr, oldMaskPalette = nullptr, oldWorkPalette = nullptr;
    if (palette != nullptr) {
        oldDstPalette = SelectPalette(dstDC, palette, true);
        RealizePalette(dstDC);
        oldCopyPalette = SelectPalette(sourceCopy.dc, palette, false);
        RealizePalette(sourceCopy.dc);
        oldMaskPalette = SelectPalette(mask.dc, palette, false);
        RealizePalette(mask.dc);
        oldWorkPalette = SelectPalette(work.dc, palette, true);
        RealizePalette(work.dc);
    }
    const int mapMode = GetMapMode(dstDC);
    SetMapMode(srcDC, mapMode);
    SetMapMode(sourceCopy.dc, mapMode);

    BitBlt(sourceCopy.dc, 0, 0, srcW, srcH, srcDC, srcX, srcY, SRCCOPY);
    // Colour to monochrome: pixels of the background colour (the key) become 1.
    const TColor oldBk = SetBkColor(sourceCopy.dc, ToPaletteRGB(keyColor));
    BitBlt(mask.dc, 0, 0, srcW, srcH, sourceCopy.dc, 0, 0, SRCCOPY);
    SetBkColor(sourceCopy.dc, oldBk);
    BitBlt(inverseMask.dc, 0, 0, srcW, srcH, mask.dc, 0, 0, NOTSRCCOPY);

    // The destination survives under key pixels only; the source fills the rest.
    BitBlt(work.dc, 0, 0, dstW, dstH, dstDC, dstX, dstY, SRCCOPY);
    StretchBlt(work.dc, 0, 0, dstW, dstH, mask.dc, 0, 0, srcW, srcH, SRCAND);
    BitBlt(sourceCopy.dc, 0, 0, srcW, srcH, inverseMask.dc, 0, 0, SRCAND);
    StretchBlt(work.dc, 0, 0, dstW, dstH, sourceCopy.dc, 0, 0, srcW, srcH, SRCPAINT);
    BitBlt(dstDC, dstX, dstY, dstW, dstH, work.dc, 0, 0, SRCCOPY);

    if (palette != nullptr) {
        SelectPalette(work.dc, oldWorkPalette, false);
        SelectPalette(mask.dc, oldMaskPalette, false);
        SelectPalette(sourceCopy.dc, oldCopyPalette, false);
        SelectPalette(dstDC, oldDstPalette, true);
    }
    inverseMask.ReleaseBitmap();
    mask.ReleaseBitmap();
    work.ReleaseBitmap();
    sourceCopy.ReleaseBitmap();
    work.ReleaseContext();
    inverseMask.ReleaseContext();
    mask.ReleaseContext();
    sourceCopy.ReleaseContext();
}

namespace {

// Holds the bitmap canvas's lock with its OnChanging handler cleared, and puts
// both back on every path.
class CanvasQuietLock {
public:
    explicit CanvasQuietLock(TCanvas& canvas) : canvas_(canvas), lock_(canvas), saved_(canvas.OnChanging) {
        canvas_.OnChanging = nullptr;
    }
    ~CanvasQuietLock() { canvas_.OnChanging = saved_; }
    CanvasQuietLock(const CanvasQuietLock&) = delete;
    CanvasQuietLock& operator=(const CanvasQuietLock&) = delete;

private:
    TCanvas& canvas_;
    TCanvasLock lock_;
    TNotifyEvent saved_;
};

}  // namespace

void DrawBitmapKeyed(TCanvas& dest, TBitmap& bitmap, TColor keyColor, int dstX, int dstY, int dstW, int dstH,
                     int srcX, int srcY, int srcW, int srcH) {
    if (dstW <= 0) dstW = bitmap.Width();
    if (dstH <= 0) dstH = bitmap.Height();
    if (srcW <= 0 || srcH <= 0) {
        srcX = 0;
        srcY = 0;
        srcW = bitmap.Width();
        srcH = bitmap.Height();
    }
    if (!bitmap.Monochrome()) SetStretchBltMode(dest.Handle(), COLORONCOLOR);

    TCanvas& source = bitmap.Canvas();
    CanvasQuietLock lock(source);
    if (keyColor == clNone) {
        StretchBlt(dest.Handle(), dstX, dstY, dstW, dstH, source.Handle(), srcX, srcY, srcW, srcH, dest.CopyMode);
        return;
    }
    if (keyColor == clDefault) keyColor = source.Pixels(0, bitmap.Height() - 1);
    const TColor key = bitmap.Monochrome() ? clWhite : ColorToRGB(keyColor);
    BlitStretchedKeyed(dest.Handle(), dstX, dstY, dstW, dstH, source.Handle(), srcX, srcY, srcW, srcH,
                       bitmap.Palette(), key);
}

void DrawBitmapRectKeyed(TCanvas& dest, int dstX, int dstY, int dstW, int dstH, const TRect& srcRect,
                         TBitmap& bitmap, TColor keyColor) {
    DrawBitmapKeyed(dest, bitmap, keyColor, dstX, dstY, dstW, dstH, srcRect.Left, srcRect.Top, RectWidth(srcRect),
                    RectHeight(srcRect));
}

}  // namespace zelk
