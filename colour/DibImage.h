// BMP file images in memory, as unit ZelkGraph builds them: the published layout of
// a 14-byte file header, a 40-byte info header, a colour table of RGBQUADs and
// bottom-up pixel rows padded to 4 bytes. All fields are written little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/ZeroedMemory.h"
#include "platform/base/Bitmap.h"
#include "platform/base/BmpFormat.h"

namespace zelk {

inline constexpr uint32_t kRgbQuadSize = 4;
inline constexpr uint32_t kBiRgb = 0;  // uncompressed rows
inline constexpr int kPaletteEntries = 256;

// Offsets of the file header's fields.
inline constexpr size_t kBfTypeOffset = 0;
inline constexpr size_t kBfSizeOffset = 2;
inline constexpr size_t kBfOffBitsOffset = 10;

// BITMAPINFOHEADER in host form; WriteInfoHeader and ReadInfoHeader convert it.
using TBitmapInfoHeader = BITMAPINFOHEADER;

// Info header plus colour table, and pixel rows, of a depth.
struct TDIBSizes {
    uint32_t HeaderSize = 0;
    uint32_t ImageSize = 0;
};

[[noreturn]] void RaiseInvalidBitmap();

// The handle of a bitmap: none while it has no image.
HBITMAP BitmapHandle(TBitmap& bitmap);

// Describes bitmap at the depth of format (any other format keeps the bitmap's own
// depth); biClrUsed and biClrImportant are 0, biSizeImage covers all rows.
void FillInfoHeader(HBITMAP bitmap, TBitmapInfoHeader& header, TPixelFormat format);
TDIBSizes CalcDIBSizes(HBITMAP bitmap, TPixelFormat format);

// Writes the info header and colour table of format into headerArea and the
// bottom-up rows into pixels. The device is true colour, so the palette changes
// nothing in the read; it is taken for the shape of the call.
bool ReadDIBPixels(HBITMAP bitmap, HPALETTE palette, uint8_t* headerArea, TPixelFormat format, uint8_t* pixels);

// A complete BMP file image of bitmap at format, in one zero-filled block.
TZeroedMemory CreateBMPImage(HBITMAP bitmap, HPALETTE palette, TPixelFormat format);

void WriteFileHeader(uint8_t* at, uint32_t fileSize, uint32_t offBits);
void WriteInfoHeader(uint8_t* at, const TBitmapInfoHeader& header);
TBitmapInfoHeader ReadInfoHeader(const uint8_t* at);
void WriteColorTable(uint8_t* at, const TRGBQuad* colours, int count);

}  // namespace zelk
