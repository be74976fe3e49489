// Unit ZelkGraph: turns any bitmap into a BMP file image at a palette depth the GIF
// encoder can take (1, 4 or 8 bits), reducing true colour with a chosen method.
//
//   ConvertBitmapFormat   the single entry (Convert.cpp)
//   DibImage.h            BMP headers and the pixel read at a given depth
//   Reduction.h           the methods: popularity, median cut, fixed palettes, gray
//   RefinedPalette.h      the refined palette, for one picture or many
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/Bitmap.h"
#include "platform/base/Classes.h"

namespace zelk {

enum class TColorReduction : uint8_t {
    rdPopularity = 0,   // most frequent colours of a hashed histogram
    rdMedianCut = 1,    // median cut on a 4-bit-per-channel histogram
    rdTruncate784 = 2,  // fixed 7 red x 8 green x 4 blue levels
    rdTruncate666 = 3,  // fixed 6 x 6 x 6 levels
    rdTriple = 4,       // one channel per pixel on three 64-step ramps
    rdGray = 5,         // luminance on a 256-level gray ramp
    rdRefined = 6,      // variance split of a fine histogram refined by k-means
};

// How a reduced picture shows colours between its palette's: not at all (each
// pixel gets its nearest colour), by a pattern fixed to the picture's pixels
// (the same pixel gets the same index in every frame), or by passing each
// pixel's error on to its neighbours (for single pictures). Only rdRefined
// dithers; the other methods map as they always did.
enum class TDithering : uint8_t { None, Ordered, Diffusion };

struct TReductionOptions {
    TColorReduction Method = TColorReduction::rdRefined;
    TDithering Dithering = TDithering::None;
};

// The first six methods, whose output is fixed to the byte (rdRefined is not
// among them: it may get better).
inline constexpr TColorReduction kAllColorReductions[] = {
    TColorReduction::rdPopularity, TColorReduction::rdMedianCut, TColorReduction::rdTruncate784,
    TColorReduction::rdTruncate666, TColorReduction::rdTriple,   TColorReduction::rdGray,
};

// The method used when a frame has to be encoded from a bitmap deeper than 8 bits.
extern TColorReduction DefaultColorReduction;

// 2, 16 and 256 for the palette formats, 0 for every other format.
int FormatColorCount(TPixelFormat format);

// A complete BMP file image of bitmap at pixelFormat (pf1bit, pf4bit, pf8bit, or
// pf24bit when the bitmap already is), positioned at its start. For pf8bit the
// colours are reduced with method; 1- and 4-bit images keep the colours a plain
// read at that depth gives. A bitmap already in pixelFormat comes back as it saves
// itself, unless rdGray asks for a gray image.
// Raises EInvalidGraphic "Bitmap image is not valid" for a bitmap without an image;
// reports any other format as not implemented and aborts silently (EAbort).
std::unique_ptr<TMemoryStream> ConvertBitmapFormat(TBitmap& bitmap, TPixelFormat pixelFormat,
                                                   TColorReduction method);
// The same with the dithering of rdRefined.
std::unique_ptr<TMemoryStream> ConvertBitmapFormat(TBitmap& bitmap, TPixelFormat pixelFormat,
                                                   const TReductionOptions& options);

}  // namespace zelk
