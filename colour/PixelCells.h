// Colour cells of 24-bit pixels: the number made of the high bits of red, green
// and blue, which the popularity and median-cut histograms are indexed by.
// Private to colour/.
//
// The histogram passes are bound by the work per pixel, so a row's cells are
// made eight or sixteen at a time in the lanes of one vector and written out
// as 16-bit numbers; the table work that follows reads them with plain loads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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

// A count keeps the cells of at most this many pixels (two bytes each) for the
// passes after it; the rows beyond are made into cells again. Tests lower it to
// run both kinds of row on small pictures.
inline size_t StoredCellsLimit = size_t{1} << 22;

// The wide loops need a vector unit with byte shuffles: x86 processors with
// SSSE3 take eight pixels a step, with AVX2 sixteen, chosen at run time.
// Tests cap the width to run every kind of loop on the same machine.
enum class TCellWidth { Plain, Wide, Wider };
inline TCellWidth CellWidthAllowed = TCellWidth::Wider;
#if defined(__x86_64__) || defined(__i386__)
#define ZELK_WIDE_CELLS __attribute__((target("ssse3")))
#define ZELK_WIDER_CELLS __attribute__((target("avx2")))
inline TCellWidth CellWidthAvailable() {
    static const TCellWidth available = __builtin_cpu_supports("avx2")    ? TCellWidth::Wider
                                        : __builtin_cpu_supports("ssse3") ? TCellWidth::Wide
                                                                          : TCellWidth::Plain;
    return std::min(available, CellWidthAllowed);
}
#else
#define ZELK_WIDE_CELLS
#define ZELK_WIDER_CELLS
inline TCellWidth CellWidthAvailable() { return TCellWidth::Plain; }
#endif

// A row's cells are made from 16-bit lanes: two byte shuffles put each pixel's
// green and blue bytes into one lane and its red and green bytes into another,
// and the cell is cut from those with shifts and masks. Eight pixels take two
// 16-byte loads (at p and p + 8); sixteen take the same twice, side by side in
// the two halves of a 32-byte vector, since the shuffles stay within a half.
using TCellWords8 = uint16_t __attribute__((vector_size(16)));
using TCellWords16 = uint16_t __attribute__((vector_size(32)));
using TBytes32 = uint8_t __attribute__((vector_size(32)));

// Vectors go by reference: a 32-byte vector by value would take an ABI that
// depends on the compiler's target.
template <typename TLayout, typename TWords, typename TBytes>
[[gnu::always_inline]] inline void StoreCellsOfLanes(const TBytes& greenBlueBytes, const TBytes& redGreenBytes,
                                                     uint16_t* out) {
    constexpr int kRed = TLayout::kRedBits, kGreen = TLayout::kGreenBits, kBlue = TLayout::kBlueBits;
    constexpr auto kGreenPlace = static_cast<uint16_t>(((1u << kGreen) - 1) << kBlue);
    constexpr auto kBluePlace = static_cast<uint16_t>((1u << kBlue) - 1);
    const TWords& greenBlue = reinterpret_cast<const TWords&>(greenBlueBytes);
    const TWords& redGreen = reinterpret_cast<const TWords&>(redGreenBytes);
    const TWords cells = ((redGreen >> (16 - kRed)) << (kGreen + kBlue)) |
                         ((greenBlue >> (16 - kGreen - kBlue)) & kGreenPlace) | ((greenBlue >> (8 - kBlue)) & kBluePlace);
    std::memcpy(out, &cells, sizeof cells);
}

template <typename TLayout>
[[gnu::always_inline]] inline void CellsOfEight(const uint8_t* p, uint16_t* out) {
    TBytes16 low, high;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + 8, sizeof high);
    const TBytes16 greenBlue =
        __builtin_shufflevector(low, high, 0, 1, 3, 4, 6, 7, 9, 10, 20, 21, 23, 24, 26, 27, 29, 30);
    const TBytes16 redGreen =
        __builtin_shufflevector(low, high, 1, 2, 4, 5, 7, 8, 10, 11, 21, 22, 24, 25, 27, 28, 30, 31);
    StoreCellsOfLanes<TLayout, TCellWords8>(greenBlue, redGreen, out);
}

template <typename TLayout>
[[gnu::always_inline]] inline void CellsOfSixteen(const uint8_t* p, uint16_t* out) {
    TBytes16 a0, a1, b0, b1;
    std::memcpy(&a0, p, sizeof a0);
    std::memcpy(&a1, p + 24, sizeof a1);
    std::memcpy(&b0, p + 8, sizeof b0);
    std::memcpy(&b1, p + 32, sizeof b1);
    const TBytes32 low = __builtin_shufflevector(a0, a1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const TBytes32 high = __builtin_shufflevector(b0, b1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                  18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const TBytes32 greenBlue =
        __builtin_shufflevector(low, high, 0, 1, 3, 4, 6, 7, 9, 10, 36, 37, 39, 40, 42, 43, 45, 46, 16, 17, 19, 20, 22,
                                23, 25, 26, 52, 53, 55, 56, 58, 59, 61, 62);
    const TBytes32 redGreen =
        __builtin_shufflevector(low, high, 1, 2, 4, 5, 7, 8, 10, 11, 37, 38, 40, 41, 43, 44, 46, 47, 17, 18, 20, 21, 23,
                                24, 26, 27, 53, 54, 56, 57, 59, 60, 62, 63);
    StoreCellsOfLanes<TLayout, TCellWords16>(greenBlue, redGreen, out);
}

// The cells of one row of width pixels as 16-bit numbers, into out; Step
// pixels at a time (16 or 8 for functions compiled for a vector unit that has
// the shuffles, 1 otherwise). Only the row's own bytes are read.
template <typename TLayout, int Step>
[[gnu::always_inline]] inline void CellsOfRowInto(const uint8_t* row, int width, uint16_t* out) {
    static_assert(TLayout::kBits <= 16, "a cell number must fit 16 bits");
    int x = 0;
    const uint8_t* p = row;
    if constexpr (Step == 16)
        for (; x + 16 <= width; x += 16, p += 16 * kBytesPerPixel24) CellsOfSixteen<TLayout>(p, out + x);
    if constexpr (Step >= 8)
        for (; x + 8 <= width; x += 8, p += 8 * kBytesPerPixel24) CellsOfEight<TLayout>(p, out + x);
    for (; x < width; ++x, p += kBytesPerPixel24) out[x] = static_cast<uint16_t>(TLayout::OfPixel(p));
}

template <typename TLayout>
ZELK_WIDER_CELLS void CellsOfRowWider(const uint8_t* row, int width, uint16_t* out) {
    CellsOfRowInto<TLayout, 16>(row, width, out);
}

template <typename TLayout>
ZELK_WIDE_CELLS void CellsOfRowWide(const uint8_t* row, int width, uint16_t* out) {
    CellsOfRowInto<TLayout, 8>(row, width, out);
}

template <typename TLayout>
void CellsOfRowPlain(const uint8_t* row, int width, uint16_t* out) {
    CellsOfRowInto<TLayout, 1>(row, width, out);
}

// The passes over the pixels turn each row into cells with this and then work
// on the cells with plain loads, which costs less than taking vector lanes apart.
template <typename TLayout>
void MakeCellsOfRow(const uint8_t* row, int width, uint16_t* out) {
    switch (CellWidthAvailable()) {
        case TCellWidth::Wider: CellsOfRowWider<TLayout>(row, width, out); break;
        case TCellWidth::Wide: CellsOfRowWide<TLayout>(row, width, out); break;
        case TCellWidth::Plain: CellsOfRowPlain<TLayout>(row, width, out); break;
    }
}

// The cells of a picture's first rows, made once by the count and read again
// by the passes after it, which then need not read those pixels. The block is
// bounded by StoredCellsLimit, whatever the picture's size.
template <typename TLayout>
class TKeptCells {
public:
    TKeptCells(int width, int height)
        : width_(width),
          rows_(static_cast<int>(std::min<size_t>(static_cast<size_t>(height),
                                                  StoredCellsLimit / static_cast<size_t>(std::max(width, 1))))),
          cells_(std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(rows_) * static_cast<size_t>(width))),
          scratch_(std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(width))) {}

    // For the count: makes row y's cells from its pixels and keeps them if it may.
    const uint16_t* Make(int y, const uint8_t* pixels) {
        uint16_t* out = y < rows_ ? Kept(y) : scratch_.get();
        MakeCellsOfRow<TLayout>(pixels, width_, out);
        return out;
    }

    // For the passes after it: row y's kept cells, or made again from its pixels
    // (valid until the next row is read).
    const uint16_t* Read(int y, const uint8_t* pixels) const {
        if (y < rows_) return Kept(y);
        MakeCellsOfRow<TLayout>(pixels, width_, scratch_.get());
        return scratch_.get();
    }

private:
    uint16_t* Kept(int y) const { return cells_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_); }

    int width_;
    int rows_;
    std::unique_ptr<uint16_t[]> cells_;
    std::unique_ptr<uint16_t[]> scratch_;  // one row made again; its contents are no state
};

}  // namespace zelk
