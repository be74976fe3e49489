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
#include <cstring>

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
using TBytes16 = uint8_t __attribute__((vector_size(16)));

// The wide loops take eight pixels at a time with two byte shuffles, which
// needs a vector unit that has them: x86 processors with SSSE3, chosen at run
// time.
// Tests turn the wide loops off to run the plain ones on the same machine.
inline bool WideCellsAllowed = true;
#if defined(__x86_64__) || defined(__i386__)
#define ZELK_WIDE_CELLS __attribute__((target("ssse3")))
inline bool WideCellsAvailable() {
    static const bool available = __builtin_cpu_supports("ssse3");
    return available && WideCellsAllowed;
}
#else
#define ZELK_WIDE_CELLS
inline bool WideCellsAvailable() { return false; }
#endif

// Four pixels from 12 bytes (reads 16), each widened to a word by a shuffle.
// Little-endian hosts only, as are those with SSSE3.
template <typename TLayout>
[[gnu::always_inline]] inline TCells4 CellsOfFour(const uint8_t* p) {
    TBytes16 bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    const TBytes16 words = __builtin_shufflevector(bytes, bytes, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
    return TLayout::FromWord(reinterpret_cast<const TCells4&>(words));
}

// Visits the cells of one row of width pixels in order: visit4 for four
// pixels at a time, then visit1 one by one. A word load reaches one byte past
// its pixel, so the last pixel of a row is always taken alone. Wide makes the
// cells with shuffles; only for functions compiled with ZELK_WIDE_CELLS.
template <typename TLayout, bool Wide = false, typename TVisit4, typename TVisit1>
[[gnu::always_inline]] inline void ForEachCellOfRow(const uint8_t* row, int width, TVisit4 visit4, TVisit1 visit1) {
    int x = 0;
    const uint8_t* p = row;
    if constexpr (Wide) {
        for (; x + 6 <= width; x += 4, p += 4 * kBytesPerPixel24) visit4(x, CellsOfFour<TLayout>(p));
    }
    for (; x + 4 < width; x += 4, p += 4 * kBytesPerPixel24) {
        const TCells4 words = {GetLe32(p), GetLe32(p + 3), GetLe32(p + 6), GetLe32(p + 9)};
        visit4(x, TLayout::FromWord(words));
    }
    for (; x < width; ++x, p += kBytesPerPixel24) visit1(x, TLayout::OfPixel(p));
}

}  // namespace zelk
