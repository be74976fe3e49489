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

}  // namespace

void BlitStretchedKeyed(HDC dstDC, int dstX, int dstY, int dstW, int dstH, HDC srcDC, int srcX, int srcY, int srcW,
                        int srcH, HPALETTE palette, TColor keyColor) {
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
    explicit CanvasQuietLock(TCanvas& canvas) : canvas_(canvas), saved_(canvas.OnChanging) {
        canvas_.Lock();
        canvas_.OnChanging = nullptr;
    }
    ~CanvasQuietLock() {
        canvas_.OnChanging = saved_;
        canvas_.Unlock();
    }
    CanvasQuietLock(const CanvasQuietLock&) = delete;
    CanvasQuietLock& operator=(const CanvasQuietLock&) = delete;

private:
    TCanvas& canvas_;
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
