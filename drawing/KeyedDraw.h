// Keyed drawing: a bitmap drawn stretched onto a canvas with every pixel of one
// colour (the key) leaving the destination unchanged. Three levels, each calling
// the next: DrawBitmapRectKeyed (canvas, boxes as a rectangle), DrawBitmapKeyed
// (defaults and the special key values), BlitStretchedKeyed (device contexts: the
// mask-and-combine blit). Stateless; every temporary object is released on return.
#pragma once

#include "platform/base/Bitmap.h"
#include "platform/base/Canvas.h"
#include "platform/base/Gdi.h"
#include "platform/base/Types.h"

namespace zelk {

// Right - Left and Bottom - Top, not normalised.
int RectWidth(const TRect& r);
int RectHeight(const TRect& r);

// ColorToRGB(color) marked palette-relative, so that on a palette device it
// stands for the nearest entry of the selected palette.
TColor ToPaletteRGB(TColor color);

// Copies srcW x srcH at (srcX, srcY) of srcDC stretched onto dstW x dstH at
// (dstX, dstY) of dstDC, except where the source pixel is keyColor (an RGB value).
// palette (or nullptr) is selected into the contexts while copying.
void BlitStretchedKeyed(HDC dstDC, int dstX, int dstY, int dstW, int dstH, HDC srcDC, int srcX, int srcY, int srcW,
                        int srcH, HPALETTE palette, TColor keyColor);

// dstW or dstH <= 0: the bitmap's own size; srcW or srcH <= 0: the whole bitmap.
// keyColor clNone draws opaque with the canvas's CopyMode; clDefault keys on the
// bitmap's bottom-left pixel; a monochrome bitmap is always keyed on white. Holds
// the bitmap canvas's lock while copying.
void DrawBitmapKeyed(TCanvas& dest, TBitmap& bitmap, TColor keyColor, int dstX, int dstY, int dstW, int dstH,
                     int srcX, int srcY, int srcW, int srcH);

// DrawBitmapKeyed with the source given as a rectangle.
void DrawBitmapRectKeyed(TCanvas& dest, int dstX, int dstY, int dstW, int dstH, const TRect& srcRect,
                         TBitmap& bitmap, TColor keyColor);

}  // namespace zelk
