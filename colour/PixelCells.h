// Colour cells of 24-bit pixels: the number made of the high bits of red, green
// and blue, which the popularity and median-cut histograms are indexed by.
// Private to colour/.
//
// The histogram passes are bound by the work per pixel, so a row's cells are
// made eight at a time in the lanes of one vector and written out as 16-bit
// numbers; the table work that follows reads them with plain loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk {

inline constexpr int kBytesPerPixel24 = 3;

template <int RedBits, int GreenBits, int BlueBits>
struct TCellLayout {
    static constexpr int kRedBits = RedBits, kGreenBits = GreenBits, kBlueBits = BlueBits;
    static constexpr int kBits = RedBits + GreenBits + BlueBits;
    static constexpr uint32_t kCount = 1u << kBits;

    static uint32_t Of(uint32_t red, uint32_t green, uint32_t blue) {
        return (red >> (8 - RedBits)) << (GreenBits + BlueBits) | (green >> (8 - GreenBits)) << BlueBits |
               blue >> (8 - BlueBits);
    }

    static uint32_t OfPixel(const uint8_t* bgr) { return Of(bgr[2], bgr[1], bgr[0]); }
};

using TBytes16 = uint8_t __attribute__((vector_size(16)));

// The popularity count keeps the cells of at most this many pixels (two bytes
// each) for the mapping; the rows beyond are made into cells again. Tests lower
// it to run both kinds of row on small pictures.
inline size_t StoredCellsLimit = size_t{1} << 22;

// The wide loops take eight pixels at a time with byte shuffles, which needs a
// vector unit that has them: x86 processors with SSSE3, chosen at run time.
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

// The cells of one row of width pixels as 16-bit numbers, into out. Wide
// makes eight at a time in 16-bit lanes: two shuffles gather each pixel's
// green and blue bytes into one lane and its red and green bytes into
// another, and the cell is cut from those. It reads only the row's pixels.
// Only for functions compiled with ZELK_WIDE_CELLS.
using TCellWords8 = uint16_t __attribute__((vector_size(16)));

template <typename TLayout, bool Wide>
[[gnu::always_inline]] inline void CellsOfRowInto(const uint8_t* row, int width, uint16_t* out) {
    static_assert(TLayout::kBits <= 16, "a cell number must fit 16 bits");
    int x = 0;
    const uint8_t* p = row;
    if constexpr (Wide) {
        constexpr int kRed = TLayout::kRedBits, kGreen = TLayout::kGreenBits, kBlue = TLayout::kBlueBits;
        for (; x + 8 <= width; x += 8, p += 8 * kBytesPerPixel24) {
            // Pixels 0..3 from the first 16 bytes, 4..7 from the 16 bytes at p + 8.
            TBytes16 low, high;
            std::memcpy(&low, p, sizeof low);
            std::memcpy(&high, p + 8, sizeof high);
            const TBytes16 greenBlue = __builtin_shufflevector(low, high, 0, 1, 3, 4, 6, 7, 9, 10, 20, 21, 23, 24, 26, 27,
                                                               29, 30);
            const TBytes16 redGreen = __builtin_shufflevector(low, high, 1, 2, 4, 5, 7, 8, 10, 11, 21, 22, 24, 25, 27, 28,
                                                              30, 31);
            const TCellWords8 gb = reinterpret_cast<const TCellWords8&>(greenBlue);
            const TCellWords8 rg = reinterpret_cast<const TCellWords8&>(redGreen);
            constexpr auto kGreenPlace = static_cast<uint16_t>(((1u << kGreen) - 1) << kBlue);
            constexpr auto kBluePlace = static_cast<uint16_t>((1u << kBlue) - 1);
            const TCellWords8 cells = ((rg >> (16 - kRed)) << (kGreen + kBlue)) |
                                      ((gb >> (16 - kGreen - kBlue)) & kGreenPlace) | ((gb >> (8 - kBlue)) & kBluePlace);
            std::memcpy(out + x, &cells, sizeof cells);
        }
    }
    for (; x < width; ++x, p += kBytesPerPixel24) out[x] = static_cast<uint16_t>(TLayout::OfPixel(p));
}

template <typename TLayout>
ZELK_WIDE_CELLS void CellsOfRowWide(const uint8_t* row, int width, uint16_t* out) {
    CellsOfRowInto<TLayout, true>(row, width, out);
}

template <typename TLayout>
void CellsOfRowPlain(const uint8_t* row, int width, uint16_t* out) {
    CellsOfRowInto<TLayout, false>(row, width, out);
}

// The passes over the pixels turn each row into cells with this and then work
// on the cells with plain loads, which costs less than taking vector lanes apart.
template <typename TLayout>
void MakeCellsOfRow(const uint8_t* row, int width, uint16_t* out) {
    if (WideCellsAvailable())
        CellsOfRowWide<TLayout>(row, width, out);
    else
        CellsOfRowPlain<TLayout>(row, width, out);
}

}  // namespace zelk
