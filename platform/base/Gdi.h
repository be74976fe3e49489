// A software graphics device interface: pixel surfaces, logical palettes, device
// contexts and the raster operations the units use. The "device" is true colour:
// device-compatible bitmaps hold 32-bit pixels (B, G, R, X), the nearest colour of
// a colour is itself, and palette selection changes nothing on screen.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Types.h"
#include "ZeroedMemory.h"

namespace zelk {

struct TPaletteObject {
    std::vector<TRGBQuad> Entries;
};
using HPALETTE = TPaletteObject*;

// Pixels in one block, rows top-down, each row padded to 4 bytes. Formats with 1, 4
// or 8 bits per pixel have a colour table; 24 bits are B, G, R; 32 bits B, G, R, X.
// A monochrome device bitmap (made by CreateBitmap) converts to and from colour
// through the device context's text and background colours; a 1-bit bitmap with a
// colour table draws with its table.
class TSurface {
public:
    TSurface(int width, int height, int bitCount, bool deviceMonochrome = false);
    TSurface(const TSurface& other);
    TSurface& operator=(const TSurface&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitCount() const { return bitCount_; }
    int Stride() const { return stride_; }
    bool DeviceMonochrome() const { return deviceMono_; }
    uint8_t* Row(int y) { return bits_.data() + static_cast<size_t>(y) * static_cast<size_t>(stride_); }
    const uint8_t* Row(int y) const { return bits_.data() + static_cast<size_t>(y) * static_cast<size_t>(stride_); }
    // Row y of a 32-bit surface as its pixels.
    uint32_t* Row32(int y) { return reinterpret_cast<uint32_t*>(Row(y)); }
    const uint32_t* Row32(int y) const { return reinterpret_cast<const uint32_t*>(Row(y)); }
    uint8_t* Bits() { return bits_.data(); }
    size_t ByteSize() const { return bits_.size(); }

    // The colour table (1, 4 and 8 bits); its palette object is what Palette hands out.
    std::vector<TRGBQuad>& ColorTable() { return palette_.Entries; }
    const std::vector<TRGBQuad>& ColorTable() const { return palette_.Entries; }
    HPALETTE PaletteHandle() { return bitCount_ <= 8 ? &palette_ : nullptr; }

    // The colour index (palette formats) or packed RGB value of a pixel.
    uint32_t RawPixel(int x, int y) const;
    void SetRawPixel(int x, int y, uint32_t value);
    // The pixel as an RGB colour (red in the low byte).
    TColor Pixel(int x, int y) const;
    // Stores an RGB colour; palette formats take the nearest table entry.
    void SetPixel(int x, int y, TColor rgb);
    int NearestIndex(TColor rgb) const;

private:
    int width_;
    int height_;
    int bitCount_;
    int stride_;
    bool deviceMono_;
    TZeroedMemory bits_;
    TPaletteObject palette_;
};

using HBITMAP = TSurface*;

inline constexpr int MM_TEXT = 1;
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr uint32_t SRCPAINT = 0x00EE0086;
inline constexpr uint32_t SRCAND = 0x008800C6;
inline constexpr uint32_t SRCINVERT = 0x00660046;
inline constexpr uint32_t NOTSRCCOPY = 0x00330008;
inline constexpr uint32_t BLACKNESS = 0x00000042;
inline constexpr uint32_t WHITENESS = 0x00FF0062;
inline constexpr uint32_t DSTINVERT = 0x00550009;
inline constexpr uint32_t PATCOPY = 0x00F00021;

inline constexpr uint32_t kPaletteRelative = 0x02000000;

// A device context: the surface it draws on (a selected bitmap) and its drawing state.
class TDeviceContext {
public:
    struct State {
        TPoint viewportOrg{};
        bool clipped = false;
        TRect clip{};  // device coordinates
        TColor bkColor = RGB(255, 255, 255);
        TColor textColor = RGB(0, 0, 0);
        int stretchMode = BLACKONWHITE;
        int mapMode = MM_TEXT;
        HPALETTE palette = nullptr;
    };

    HBITMAP surface = nullptr;
    State state;
    std::vector<State> saved;
    // The 1 x 1 monochrome bitmap a new memory context starts with.
    std::unique_ptr<TSurface> stockBitmap;
    // The brush colour PATCOPY and FillRect paint with.
    TColor brushColor = RGB(255, 255, 255);
};
using HDC = TDeviceContext*;

HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);
// A context drawing on surface (not owned); freed with DeleteDC.
HDC CreateSurfaceDC(HBITMAP surface);

// A bitmap of planes x bitsPerPixel; 1 x 1 gives a monochrome device bitmap.
HBITMAP CreateBitmap(int width, int height, unsigned planes, unsigned bitsPerPixel, const void* bits);
// A bitmap in the device's own form (32 bits per pixel).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Selects bitmap into dc and returns the bitmap selected before.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
bool DeleteObject(HBITMAP bitmap);

HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool forceBackground);
unsigned RealizePalette(HDC dc);
TColor GetNearestColor(HDC dc, TColor color);

TColor SetBkColor(HDC dc, TColor color);
TColor GetBkColor(HDC dc);
TColor SetTextColor(HDC dc, TColor color);
TColor GetTextColor(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);
bool SetViewportOrgEx(HDC dc, int x, int y, TPoint* previous);
// Intersects the clip region with a rectangle given in logical coordinates.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
// The clip box in logical coordinates (the whole surface when nothing clips).
TRect GetClipBox(HDC dc);
int SaveDC(HDC dc);
// Restores the state saved by SaveDC: a positive level, or -1 for the newest.
bool RestoreDC(HDC dc, int savedDC);

TColor GetPixel(HDC dc, int x, int y);
TColor SetPixel(HDC dc, int x, int y, TColor color);
void FillSolidRect(HDC dc, const TRect& rect, TColor color);

bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, uint32_t rop);
// Nearest-neighbour stretching; a negative width or height mirrors.
bool StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, uint32_t rop);

}  // namespace zelk
