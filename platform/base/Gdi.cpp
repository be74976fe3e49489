/*
 * Draws in software on in-memory surfaces through device contexts. A context points at one surface
 * and carries a state of colours, origin, clip and modes that can be saved and restored. Drawing
 * calls shift logical coordinates by the viewport origin, cut them to the surface and clip, then
 * write pixels. Colour values hold red in the low byte while pixel memory runs blue, green, red,
 * so code that touches rows directly must swap. Block copies all end in StretchBlt, which also
 * converts between monochrome and colour.
 */
#include "Gdi.h"

#include <algorithm>
#include <cstring>

#include "BmpFormat.h"
#include "Errors.h"
#include "Limits.h"

namespace zelk {

// ---- TSurface -------------------------------------------------------------


TSurface::TSurface(int width, int height, int bitCount, bool deviceMonochrome)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), bitCount_(bitCount), deviceMono_(deviceMonochrome) {
    // Checked before the stride and the allocation below are worked out from these dimensions;
    // negative ones have already become 0.
    CheckBitmapSize(width_, height_);
    stride_ = static_cast<int>(ScanLineBytes(width_, bitCount_));
    bits_ = TZeroedMemory(static_cast<size_t>(stride_) * static_cast<size_t>(height_));
    if (bitCount_ == 1) {
        // One-bit surfaces start with index 0 black and index 1 white.
        palette_.Entries = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
    } else if (bitCount_ <= 8) {
        // One entry for each possible index: 16 for 4 bits, 256 for 8.
        palette_.Entries.assign(static_cast<size_t>(1) << bitCount_, TRGBQuad{});
    }
}

// Deep copy: the new surface gets its own pixel memory and palette, so later writes to either
// leave the other alone. StretchBlt relies on this when source and destination are the same
// surface.
TSurface::TSurface(const TSurface& other)
    : width_(other.width_),
      height_(other.height_),
      bitCount_(other.bitCount_),
      stride_(other.stride_),
      deviceMono_(other.deviceMono_),
      bits_(other.bits_.size()),
      palette_(other.palette_) {
    if (bits_.size() > 0) std::memcpy(bits_.data(), other.bits_.data(), bits_.size());
}

// Returns a palette index up to 8 bits, otherwise a colour with red in the low byte. Memory bytes
// 10 20 30 (hex) are blue, green, red and come back as 0x102030. The caller must keep x and y
// inside the surface.
uint32_t TSurface::RawPixel(int x, int y) const {
    const uint8_t* row = Row(y);
    switch (bitCount_) {
        case 1:
        case 4:
        case 8: return GetRowPixel(row, x, bitCount_);
        case 24: {
            const uint8_t* p = row + x * 3;
            return static_cast<uint32_t>(p[2]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[0]) << 16);
        }
        case 32: {
            const uint8_t* p = row + x * 4;
            return static_cast<uint32_t>(p[2]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[0]) << 16);
        }
        default: return 0;
    }
}

void TSurface::SetRawPixel(int x, int y, uint32_t value) {
    uint8_t* row = Row(y);
    switch (bitCount_) {
        case 1:
        case 4:
        case 8: SetRowPixel(row, x, bitCount_, value); break;
        case 24: {
            uint8_t* p = row + x * 3;
            p[0] = GetBValue(value);
            p[1] = GetGValue(value);
            p[2] = GetRValue(value);
            break;
        }
        case 32: {
            uint8_t* p = row + x * 4;
            p[0] = GetBValue(value);
            p[1] = GetGValue(value);
            p[2] = GetRValue(value);
            // The fourth byte is kept at 0, matching what the fills and row copies write.
            p[3] = 0;
            break;
        }
        default: break;
    }
}

TColor TSurface::Pixel(int x, int y) const {
    const uint32_t raw = RawPixel(x, y);
    if (bitCount_ > 8) return static_cast<TColor>(raw);
    // An index past the end of the palette reads as black instead of running off the table.
    if (raw >= palette_.Entries.size()) return 0;
    const TRGBQuad& q = palette_.Entries[raw];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// Finds the palette entry with the smallest squared distance over red, green and blue. The strict
// comparison keeps the lowest index on a tie, and an exact match ends the search. The largest
// possible distance is 3 * 255 * 255 = 195075, so the starting value loses to the first entry; an
// empty palette yields 0.
int TSurface::NearestIndex(TColor rgb) const {
    const int r = GetRValue(static_cast<uint32_t>(rgb));
    const int g = GetGValue(static_cast<uint32_t>(rgb));
    const int b = GetBValue(static_cast<uint32_t>(rgb));
    int best = 0;
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < palette_.Entries.size(); ++i) {
        const TRGBQuad& q = palette_.Entries[i];
        const int dr = q.rgbRed - r, dg = q.rgbGreen - g, db = q.rgbBlue - b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
            if (distance == 0) break;
        }
    }
    return best;
}

void TSurface::SetPixel(int x, int y, TColor rgb) {
    // Drops the top byte so that just the three colour bytes reach the pixel or the palette
    // search.
    rgb &= 0xFFFFFF;
    if (bitCount_ > 8)
        SetRawPixel(x, y, static_cast<uint32_t>(rgb));
    else
        SetRawPixel(x, y, static_cast<uint32_t>(NearestIndex(rgb)));
}

// ---- objects and state ----------------------------------------------------

HDC CreateCompatibleDC(HDC) {
    auto* dc = new TDeviceContext;
    // A new context has a 1x1 monochrome surface to draw on until a bitmap is selected. The
    // context owns it, so the handle that the first SelectObject returns must not go to
    // DeleteObject.
    dc->stockBitmap = std::make_unique<TSurface>(1, 1, 1, true);
    dc->surface = dc->stockBitmap.get();
    return dc;
}

HDC CreateSurfaceDC(HBITMAP surface) {
    auto* dc = new TDeviceContext;
    // The surface is borrowed, with no stock bitmap behind it, and has to outlive its use through
    // this context.
    dc->surface = surface;
    return dc;
}

bool DeleteDC(HDC dc) {
    delete dc;
    return dc != nullptr;
}

HBITMAP CreateBitmap(int width, int height, unsigned planes, unsigned bitsPerPixel, const void* bits) {
    // Depth 1 makes a device monochrome surface; any other depth becomes 32 bits, and bits is then
    // not read.
    const unsigned depth = planes * bitsPerPixel;
    HBITMAP bitmap = depth == 1 ? new TSurface(width, height, 1, true) : new TSurface(width, height, 32);
    if (bits != nullptr && depth == 1) {
        // Device bitmaps take rows padded to 2 bytes.
        const auto* in = static_cast<const uint8_t*>(bits);
        // For width 17 the input stride is (17 + 15) / 16 * 2 = 4 bytes, while (17 + 7) / 8 = 3
        // bytes of each row are copied.
        const size_t inStride = ((static_cast<size_t>(width) + 15) / 16) * 2;
        for (int y = 0; y < bitmap->Height(); ++y)
            std::memcpy(bitmap->Row(y), in + static_cast<size_t>(y) * inStride, (static_cast<size_t>(width) + 7) / 8);
    }
    return bitmap;
}

// The result has 32 bits per pixel whatever surface the given context holds, even the monochrome
// stock bitmap.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height) { return new TSurface(width, height, 32); }

// Swaps a pointer and leaves ownership with the caller. A null argument changes nothing and
// returns null; otherwise the old bitmap comes back so the caller can select it again.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
    if (dc == nullptr || bitmap == nullptr) return nullptr;
    HBITMAP previous = dc->surface;
    dc->surface = bitmap;
    return previous;
}

bool DeleteObject(HBITMAP bitmap) {
    delete bitmap;
    return bitmap != nullptr;
}

// The palette is remembered and handed back, but drawing takes its colours from each surface's own
// palette.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool) {
    HPALETTE previous = dc->state.palette;
    dc->state.palette = palette;
    return previous;
}

unsigned RealizePalette(HDC) { return 0; }

TColor GetNearestColor(HDC, TColor color) { return color & 0xFFFFFF; }

// Stored as given and resolved by ColorToRGB when drawing. This colour decides which pixels become
// 1 on a monochrome surface and what a 1 turns into on a colour one.
TColor SetBkColor(HDC dc, TColor color) {
    const TColor previous = dc->state.bkColor;
    dc->state.bkColor = color;
    return previous;
}
TColor GetBkColor(HDC dc) { return dc->state.bkColor; }

TColor SetTextColor(HDC dc, TColor color) {
    const TColor previous = dc->state.textColor;
    dc->state.textColor = color;
    return previous;
}
TColor GetTextColor(HDC dc) { return dc->state.textColor; }

// The mode is kept for callers to read back; StretchBlt samples nearest neighbour whatever it is.
int SetStretchBltMode(HDC dc, int mode) {
    const int previous = dc->state.stretchMode;
    dc->state.stretchMode = mode;
    return previous;
}
int GetStretchBltMode(HDC dc) { return dc->state.stretchMode; }

int SetMapMode(HDC dc, int mode) {
    const int previous = dc->state.mapMode;
    dc->state.mapMode = mode;
    return previous;
}
int GetMapMode(HDC dc) { return dc->state.mapMode; }

bool SetViewportOrgEx(HDC dc, int x, int y, TPoint* previous) {
    if (previous != nullptr) *previous = dc->state.viewportOrg;
    // An existing clip does not move with the origin, because it is held in device coordinates.
    dc->state.viewportOrg = TPoint{x, y};
    return true;
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    const TPoint org = dc->state.viewportOrg;
    // Converts to device coordinates with the current origin: with origin (10, 5), the rectangle
    // 0,0,20,20 becomes 10,5,30,25.
    TRect rect{left + org.X, top + org.Y, right + org.X, bottom + org.Y};
    // Repeated calls can just narrow the clip; RestoreDC brings a wider one back. While clipped is
    // false, clip holds no meaning and is not read.
    if (dc->state.clipped) IntersectRect(rect, rect, dc->state.clip);
    dc->state.clip = rect;
    dc->state.clipped = true;
    return rect.IsEmpty() ? 1 : 2;  // NULLREGION : SIMPLEREGION
}

namespace {

// The device rectangle drawing may touch: the surface, cut by the clip region.
TRect DrawableArea(HDC dc) {
    TRect area{0, 0, dc->surface->Width(), dc->surface->Height()};
    if (dc->state.clipped) IntersectRect(area, area, dc->state.clip);
    return area;
}

// Right and bottom edges are excluded, so a surface 10 wide accepts x from 0 to 9.
bool Inside(const TRect& r, int x, int y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

}  // namespace

TRect GetClipBox(HDC dc) {
    TRect area = DrawableArea(dc);
    const TPoint org = dc->state.viewportOrg;
    // Undoes the origin shift, so the box is in the logical coordinates that drawing calls take.
    return TRect{area.Left - org.X, area.Top - org.Y, area.Right - org.X, area.Bottom - org.Y};
}

int SaveDC(HDC dc) {
    // Saves the state alone: the selected surface and brushColor lie outside it and are not
    // brought back by RestoreDC.
    dc->saved.push_back(dc->state);
    return static_cast<int>(dc->saved.size());
}

bool RestoreDC(HDC dc, int savedDC) {
    const int count = static_cast<int>(dc->saved.size());
    // Positive levels are the numbers SaveDC returned; negative ones count back from the newest.
    // With three saved, -1 gives 3 + 1 - 1 = 3 and -3 gives 1, while 0 is refused.
    const int level = savedDC < 0 ? count + 1 + savedDC : savedDC;
    if (level < 1 || level > count) return false;
    dc->state = dc->saved[static_cast<size_t>(level - 1)];
    // Removes the restored level together with those saved after it, so their numbers are no
    // longer valid.
    dc->saved.resize(static_cast<size_t>(level - 1));
    return true;
}

TColor GetPixel(HDC dc, int x, int y) {
    const int dx = x + dc->state.viewportOrg.X, dy = y + dc->state.viewportOrg.Y;
    if (!Inside(DrawableArea(dc), dx, dy)) return static_cast<TColor>(0xFFFFFFFF);  // CLR_INVALID
    return dc->surface->Pixel(dx, dy);
}

TColor SetPixel(HDC dc, int x, int y, TColor color) {
    const int dx = x + dc->state.viewportOrg.X, dy = y + dc->state.viewportOrg.Y;
    if (!Inside(DrawableArea(dc), dx, dy)) return -1;
    dc->surface->SetPixel(dx, dy, ColorToRGB(color));
    // Read back because a palette surface stores its nearest entry, which may differ from the
    // colour asked for.
    return dc->surface->Pixel(dx, dy);
}

void FillSolidRect(HDC dc, const TRect& rect, TColor color) {
    const TPoint org = dc->state.viewportOrg;
    TRect target{rect.Left + org.X, rect.Top + org.Y, rect.Right + org.X, rect.Bottom + org.Y};
    if (!IntersectRect(target, target, DrawableArea(dc))) return;
    TSurface& s = *dc->surface;
    const TColor rgb = ColorToRGB(color) & 0xFFFFFF;
    if (s.DeviceMonochrome()) {
        // Device monochrome surfaces compare instead of searching for the nearest colour: the
        // background colour gives 1, anything else 0. With a white background even a very light
        // grey fills with 0.
        const uint32_t bit = rgb == (ColorToRGB(dc->state.bkColor) & 0xFFFFFF) ? 1 : 0;
        for (int y = target.Top; y < target.Bottom; ++y)
            for (int x = target.Left; x < target.Right; ++x) s.SetRawPixel(x, y, bit);
        return;
    }
    // The palette search runs once for the whole rectangle, not for each pixel.
    const uint32_t raw = s.BitCount() <= 8 ? static_cast<uint32_t>(s.NearestIndex(rgb)) : static_cast<uint32_t>(rgb);
    if (s.BitCount() == 32) {
        // Swaps red and blue for whole-pixel writes: pure red, 0x0000FF as a colour, becomes
        // 0xFF0000, with the top byte 0.
        const uint32_t bgrx = static_cast<uint32_t>(GetBValue(raw)) | (static_cast<uint32_t>(GetGValue(raw)) << 8) |
                              (static_cast<uint32_t>(GetRValue(raw)) << 16);
        for (int y = target.Top; y < target.Bottom; ++y) {
            uint32_t* row = s.Row32(y);
            std::fill(row + target.Left, row + target.Right, bgrx);
        }
        return;
    }
    for (int y = target.Top; y < target.Bottom; ++y)
        for (int x = target.Left; x < target.Right; ++x) s.SetRawPixel(x, y, raw);
}

// ---- raster operations ----------------------------------------------------

namespace {

// These four codes work without a source, so StretchBlt accepts a null src for them. An unlisted
// code counts as needing one, in step with ApplyRop, whose default copies the source.
bool RopUsesSource(uint32_t rop) {
    return rop != BLACKNESS && rop != WHITENESS && rop != DSTINVERT && rop != PATCOPY;
}

// Inverting sets bits above the pixel value, so mask trims them: 1 for monochrome, 0xFFFFFF for
// colour. For example, NOTSRCCOPY turns 0x0000FF into 0xFFFF00.
uint32_t ApplyRop(uint32_t rop, uint32_t s, uint32_t d, uint32_t pattern, uint32_t mask) {
    switch (rop) {
        case SRCCOPY: return s;
        case SRCAND: return s & d;
        case SRCPAINT: return s | d;
        case SRCINVERT: return s ^ d;
        case NOTSRCCOPY: return ~s & mask;
        case BLACKNESS: return 0;
        case WHITENESS: return mask;
        case DSTINVERT: return ~d & mask;
        case PATCOPY: return pattern;
        default: return s;
    }
}

inline uint32_t ToBgrx(uint32_t rgb) {
    return static_cast<uint32_t>(GetBValue(rgb)) | (static_cast<uint32_t>(GetGValue(rgb)) << 8) |
           (static_cast<uint32_t>(GetRValue(rgb)) << 16);
}

// Source column (or row) for each destination column: nearest neighbour, mirrored
// when exactly one of the two extents is negative.
std::vector<int> SampleMap(int dstExtent, int srcExtent, bool mirror) {
    std::vector<int> map(static_cast<size_t>(dstExtent));
    for (int i = 0; i < dstExtent; ++i) {
        // The product is taken in 64 bits because two large extents could overflow an int.
        // Stretching 2 to 4 gives 0,0,1,1, or 1,1,0,0 mirrored; shrinking 4 to 2 gives 0,2, or 3,1
        // mirrored.
        int s = static_cast<int>((static_cast<int64_t>(i) * srcExtent) / dstExtent);
        map[static_cast<size_t>(i)] = mirror ? srcExtent - 1 - s : s;
    }
    return map;
}

// Copies a width x height block of 32-bit pixels from (sx0, sy0) of s to (dx0, dy0)
// of d, inside area and both surfaces; the X byte comes out 0, as everywhere else.
void CopyDeviceRows(TSurface& d, const TRect& area, int dx0, int dy0, const TSurface& s, int sx0, int sy0, int width,
                    int height) {
    TRect target{dx0, dy0, dx0 + width, dy0 + height};
    if (!IntersectRect(target, target, area)) return;
    TRect source{target.Left - dx0 + sx0, target.Top - dy0 + sy0, target.Right - dx0 + sx0, target.Bottom - dy0 + sy0};
    TRect inSource;
    if (!IntersectRect(inSource, source, TRect{0, 0, s.Width(), s.Height()})) return;
    // Where the source block sticks out of its surface, the matching destination pixels stay
    // untouched. With sx0 = -3 and no other clipping, shiftX is 3 and writing starts three columns
    // in.
    const int shiftX = inSource.Left - source.Left, shiftY = inSource.Top - source.Top;
    const int columns = inSource.Width();
    for (int y = 0; y < inSource.Height(); ++y) {
        const uint32_t* in = s.Row32(inSource.Top + y) + inSource.Left;
        uint32_t* out = d.Row32(target.Top + shiftY + y) + target.Left + shiftX;
        for (int x = 0; x < columns; ++x) out[x] = in[x] & 0xFFFFFFu;
    }
}

}  // namespace

// Normalises signs, builds a source index for each destination column and row, then takes a row
// copy, a table lookup or the general path, which combines pixels through the raster operation.
// Pixels outside the drawable area, or whose source lies off its surface, are skipped. It returns
// false for a missing context or surface, and true even if nothing was visible.
bool StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, uint32_t rop) {
    if (dst == nullptr || dst->surface == nullptr) return false;
    const bool usesSource = RopUsesSource(rop);
    if (usesSource && (src == nullptr || src->surface == nullptr)) return false;
    if (width == 0 || height == 0 || (usesSource && (srcWidth == 0 || srcHeight == 0))) return true;
    if (!usesSource) {
        // Source extents mean nothing here; taking the destination's keeps the mirror flags
        // cancelled and the sample maps one to one.
        srcWidth = width;
        srcHeight = height;
    }

    bool mirrorX = false, mirrorY = false;
    // A negative extent runs backwards from x, which stays part of the block: x = 10 with width -4
    // becomes x = 7 with width 4, columns 7 to 10. Flipping both source and destination cancels
    // the mirroring.
    if (width < 0) { x += width + 1; width = -width; mirrorX = !mirrorX; }
    if (height < 0) { y += height + 1; height = -height; mirrorY = !mirrorY; }
    if (srcWidth < 0) { srcX += srcWidth + 1; srcWidth = -srcWidth; mirrorX = !mirrorX; }
    if (srcHeight < 0) { srcY += srcHeight + 1; srcHeight = -srcHeight; mirrorY = !mirrorY; }

    TSurface& d = *dst->surface;
    const TRect area = DrawableArea(dst);
    const int dx0 = x + dst->state.viewportOrg.X;
    const int dy0 = y + dst->state.viewportOrg.Y;
    const std::vector<int> cols = SampleMap(width, srcWidth, mirrorX);
    const std::vector<int> rows = SampleMap(height, srcHeight, mirrorY);

    const bool dstMono = d.DeviceMonochrome();
    const uint32_t mask = dstMono ? 1u : 0xFFFFFFu;
    const uint32_t dstBk = static_cast<uint32_t>(ColorToRGB(dst->state.bkColor)) & 0xFFFFFF;
    const uint32_t dstText = static_cast<uint32_t>(ColorToRGB(dst->state.textColor)) & 0xFFFFFF;
    const uint32_t brush = static_cast<uint32_t>(ColorToRGB(dst->brushColor)) & 0xFFFFFF;
    // On a monochrome destination the brush follows the same rule as fills: 1 if it equals the
    // background colour, else 0.
    const uint32_t pattern = dstMono ? (brush == dstBk ? 1u : 0u) : brush;

    TSurface* s = usesSource ? src->surface : nullptr;
    // Source and destination may overlap on one surface: read from a copy taken before
    // any pixel is written, as if the whole source were fetched first.
    std::unique_ptr<TSurface> sourceCopy;
    // Compares surfaces, not contexts, so two contexts sharing one surface are covered too.
    if (s == &d) {
        sourceCopy = std::make_unique<TSurface>(*s);
        s = sourceCopy.get();
    }
    // The source's origin applies, but its clip does not; reads are bounded by the surface alone.
    const int sx0 = usesSource ? srcX + src->state.viewportOrg.X : 0;
    const int sy0 = usesSource ? srcY + src->state.viewportOrg.Y : 0;
    const bool srcMono = s != nullptr && s->DeviceMonochrome();
    const uint32_t srcBk = usesSource ? static_cast<uint32_t>(ColorToRGB(src->state.bkColor)) & 0xFFFFFF : 0;

    // Fast paths for plain copies into the device form.
    const bool plainCopy = rop == SRCCOPY && s != nullptr && d.BitCount() == 32 && !srcMono;
    if (plainCopy && s->BitCount() == 32 && width == srcWidth && height == srcHeight && !mirrorX && !mirrorY) {
        // Unscaled device to device (every double-buffered paint): whole rows.
        CopyDeviceRows(d, area, dx0, dy0, *s, sx0, sy0, width, height);
        return true;
    }
    uint32_t lookup[256];
    if (plainCopy && s->BitCount() <= 8) {
        const auto& table = s->ColorTable();
        // All 256 slots are filled even for a short colour table, so any index an 8-bit pixel can
        // hold finds an entry.
        for (size_t i = 0; i < 256; ++i) {
            const TRGBQuad q = i < table.size() ? table[i] : TRGBQuad{};
            lookup[i] = static_cast<uint32_t>(q.rgbBlue) | (static_cast<uint32_t>(q.rgbGreen) << 8) |
                        (static_cast<uint32_t>(q.rgbRed) << 16);
        }
    }

    for (int j = 0; j < height; ++j) {
        const int dy = dy0 + j;
        if (dy < area.Top || dy >= area.Bottom) continue;
        const int sy = sy0 + rows[static_cast<size_t>(j)];
        // No source row, no drawing: the destination row keeps its old pixels.
        if (s != nullptr && (sy < 0 || sy >= s->Height())) continue;
        uint32_t* out32 = d.BitCount() == 32 ? d.Row32(dy) : nullptr;
        const uint8_t* srcRow = s != nullptr ? s->Row(sy) : nullptr;
        for (int i = 0; i < width; ++i) {
            const int dx = dx0 + i;
            if (dx < area.Left || dx >= area.Right) continue;
            int sx = 0;
            if (s != nullptr) {
                sx = sx0 + cols[static_cast<size_t>(i)];
                if (sx < 0 || sx >= s->Width()) continue;
            }
            if (plainCopy) {
                switch (s->BitCount()) {
                    // Each continue moves on to the next column, past the general path below.
                    // Eight-bit pixels are whole bytes and index the table directly; smaller ones
                    // need RawPixel to unpack them.
                    case 8: out32[dx] = lookup[srcRow[sx]]; continue;
                    case 32: out32[dx] = reinterpret_cast<const uint32_t*>(srcRow)[sx] & 0xFFFFFF; continue;
                    case 4: case 1: out32[dx] = lookup[s->RawPixel(sx, sy)]; continue;
                    case 24: out32[dx] = ToBgrx(s->RawPixel(sx, sy)); continue;
                    default: break;
                }
            }
            uint32_t sv = 0;
            if (s != nullptr) {
                if (srcMono) {
                    const uint32_t bit = s->RawPixel(sx, sy);
                    // Monochrome to colour: a 1 takes the destination's background colour and a 0
                    // its text colour.
                    sv = dstMono ? bit : (bit ? dstBk : dstText);
                } else {
                    const uint32_t c = static_cast<uint32_t>(s->Pixel(sx, sy));
                    // Colour to monochrome: pixels equal to the source's background colour become
                    // 1, all others 0. Setting that background to a key colour therefore yields a
                    // mask of it.
                    sv = dstMono ? (c == srcBk ? 1u : 0u) : c;
                }
            }
            // On palette surfaces the operation combines colours, not indexes; SetPixel then maps
            // the result to the nearest entry.
            const uint32_t dv = dstMono ? d.RawPixel(dx, dy) : static_cast<uint32_t>(d.Pixel(dx, dy));
            const uint32_t result = ApplyRop(rop, sv, dv, pattern, mask) & mask;
            if (dstMono)
                d.SetRawPixel(dx, dy, result);
            else
                d.SetPixel(dx, dy, static_cast<TColor>(result));
        }
    }
    return true;
}

bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, uint32_t rop) {
    // Passing the same extents for both sides rules out scaling, and a negative one flips both, so
    // nothing is mirrored.
    return StretchBlt(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

}  // namespace zelk
