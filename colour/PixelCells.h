// Colour cells of 24-bit pixels: the number made of the high bits of red, green
// and blue, which the popularity and median-cut histograms are indexed by.
// Private to colour/.
//
// The histogram passes are bound by the work per pixel, so the cells of four
// neighbouring pixels are made at once in the lanes of one vector (plain
// shifts and masks, which every vector unit has); the table work that follows
// stays scalar.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/ByteOrder.h"

namespace zelk {

inline constexpr int kBytesPerPixel24 = 3;

template <int RedBits, int GreenBits, int BlueBits>
struct TCellLayout {
    static constexpr int kBits = RedBits + GreenBits + BlueBits;
    static constexpr uint32_t kCount = 1u << kBits;

    // A pixel's blue, green and red bytes as one little-endian word, blue lowest.
    template <typename TWord>
    static TWord FromWord(TWord word) {
        return ((word >> (24 - kBits)) & (((1u << RedBits) - 1) << (GreenBits + BlueBits))) |
               ((word >> (16 - GreenBits - BlueBits)) & (((1u << GreenBits) - 1) << BlueBits)) |
               ((word >> (8 - BlueBits)) & ((1u << BlueBits) - 1));
    }

    static uint32_t Of(uint32_t red, uint32_t green, uint32_t blue) {
        return FromWord(blue | green << 8 | red << 16);
    }

    static uint32_t OfPixel(const uint8_t* bgr) { return Of(bgr[2], bgr[1], bgr[0]); }
};

using TCells4 = uint32_t __attribute__((vector_size(16)));

// Visits the cells of one row of width pixels in order: cellOf4 for four
// pixels at a time, then one by one. A word load reaches one byte past its
// pixel, so the last pixel of a row is always taken alone.
template <typename TLayout, typename TVisit4, typename TVisit1>
void ForEachCellOfRow(const uint8_t* row, int width, TVisit4 visit4, TVisit1 visit1) {
    int x = 0;
    const uint8_t* p = row;
    for (; x + 4 < width; x += 4, p += 4 * kBytesPerPixel24) {
        const TCells4 words = {GetLe32(p), GetLe32(p + 3), GetLe32(p + 6), GetLe32(p + 9)};
        visit4(x, TLayout::FromWord(words));
    }
    for (; x < width; ++x, p += kBytesPerPixel24) visit1(x, TLayout::OfPixel(p));
}

}  // namespace zelk
