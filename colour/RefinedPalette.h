// The refined palette (rdRefined): a fine histogram of the pixels, boxes of
// colours split where that removes the most error, the box means refined by
// k-means, and a nearest-colour search that remembers what it found. Colours
// are compared in a space of luma and two colour differences, where luma
// weighs more than in plain red, green and blue, as it does for the eye.
//
// The histogram may take the pixels of many pictures, so that one palette
// serves a whole animation; the mapping may dither, in a pattern fixed to the
// picture's coordinates (ordered) or by spreading each pixel's error to its
// neighbours (diffusion).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "colour/DibImage.h"
#include "colour/Reduction.h"
#include "colour/ZelkGraph.h"

namespace zelk {

// A colour as 0x00RRGGBB.
using TRgb = uint32_t;
inline constexpr TRgb RgbOf(uint32_t red, uint32_t green, uint32_t blue) { return red << 16 | green << 8 | blue; }
inline constexpr uint32_t RedOf(TRgb c) { return c >> 16 & 0xFF; }
inline constexpr uint32_t GreenOf(TRgb c) { return c >> 8 & 0xFF; }
inline constexpr uint32_t BlueOf(TRgb c) { return c & 0xFF; }

// A point of the comparison space; distances there are what the methods minimise.
struct TColourPoint {
    float L = 0, A = 0, B = 0;
};
TColourPoint PointOf(float red, float green, float blue);
inline TColourPoint PointOf(TRgb c) {
    return PointOf(static_cast<float>(RedOf(c)), static_cast<float>(GreenOf(c)), static_cast<float>(BlueOf(c)));
}
std::vector<TColourPoint> PointsOf(const std::vector<TRgb>& colours);
inline float Distance2(const TColourPoint& p, const TColourPoint& q) {
    const float l = p.L - q.L, a = p.A - q.A, b = p.B - q.B;
    return l * l + a * a + b * b;
}

// Pixel layouts the histogram reads: 24-bit BMP pixels (blue, green, red) and
// the platform's colours (red in the low byte), where a set high byte marks a
// transparent pixel that brings no colour.
struct TBgr24Pixels {
    static constexpr size_t kBytes = 3;
    static bool Opaque(const uint8_t*) { return true; }
    static TRgb Rgb(const uint8_t* p) { return RgbOf(p[2], p[1], p[0]); }
};
struct TColorRefPixels {
    static constexpr size_t kBytes = 4;
    static bool Opaque(const uint8_t* p) { return p[3] == 0; }
    static TRgb Rgb(const uint8_t* p) { return RgbOf(p[0], p[1], p[2]); }
};

// Pixels counted in cells of 6 bits a channel. A cell keeps its pixel count and
// the sums of its pixels' exact channels, so a palette colour made of cells is
// the mean of real pixels, not of cell corners. While the pixels hold at most
// 256 distinct colours, they are counted as those colours only (the usual
// case of an animation whose colours fit one table), and made into cells when
// asked for or when a 257th colour comes.
class TFineHistogram {
public:
    static constexpr int kCellBits = 6;
    static constexpr int kExactLimit = 256;

    struct TCell {
        uint64_t Count = 0;
        uint64_t Red = 0, Green = 0, Blue = 0;
        TRgb Mean() const;
    };

    TFineHistogram();
    template <typename TLayout>
    void AddRow(const uint8_t* pixels, int width);
    void AddRows(const TBitmapInfoHeader& header, const TPixelRows& rows);
    // Counts rows to weigh a picture's error: all of them while its colours
    // may still fit a table exactly, then every other row, which weighs the
    // error as well at half the work.
    template <typename TLayout>
    void AddRowsToWeigh(const uint8_t* first, ptrdiff_t stride, int width, int height) {
        for (int y = 0; y < height; y += exactFits_ ? 1 : 2) AddRow<TLayout>(first + y * stride, width);
    }
    void Add(const TFineHistogram& other);
    void Clear();

    const std::vector<TCell>& Cells() const;
    uint64_t Pixels() const { return pixels_; }
    // The distinct colours in the order met, while there are at most 256.
    bool FitsExactly() const { return exactFits_; }
    const std::vector<TRgb>& ExactColours() const { return exact_; }

private:
    static constexpr int kExactSlots = 1024;
    void AddRun(TRgb colour, uint64_t count);
    static uint32_t CellOf(TRgb colour);
    // The place of the colour among the exact colours; -1 when it is the 257th.
    int NoteExact(TRgb colour);
    void AddToCell(TRgb colour, uint64_t count) const;
    void CellsOfExactColours() const;

    mutable std::vector<uint32_t> slotOfCell_;  // 1 + the cell's place in cells_, 0 for none
    mutable std::vector<TCell> cells_;
    uint64_t pixels_ = 0;
    bool exactFits_ = true;
    std::vector<TRgb> exact_;
    std::vector<uint64_t> exactCounts_;
    std::array<uint32_t, kExactSlots> exactSlots_{};  // 1 + place in exact_, 0 for none
};

// The palette colours in comparison space, and for each colour its nearest
// others in order of distance: a search that starts at a colour near the pixel
// need look only at colours not too far from that one (and at all of them only
// when the nearest others do not reach that far).
class TPaletteSearch {
public:
    explicit TPaletteSearch(const std::vector<TColourPoint>& points);
    // The nearest colour to p; guess is where the search starts (any entry).
    // Ties go to the entry met first, so the answer depends on nothing else.
    int Nearest(const TColourPoint& p, int guess, float* distance2 = nullptr) const;
    int Count() const { return static_cast<int>(points_.size()); }
    // Half the distance that typically separates a colour from its nearest other.
    float TypicalGap() const;

private:
    struct TNeighbour {
        float Distance;
        int Index;
    };
    static constexpr size_t kListed = 24;
    int NearestOfAll(const TColourPoint& p, float* distance2) const;

    std::vector<TColourPoint> points_;
    size_t listed_ = 0;                   // neighbours per entry: min(kListed, Count() - 1)
    std::vector<TNeighbour> neighbours_;  // listed_ per entry, nearest first
};

// A palette of at most `wanted` colours for the histogram's pixels: exact when
// they hold no more colours than that, else the means of boxes split by
// variance, refined by k-means. Never empty: no pixels give one black entry.
struct TRefinedPalette {
    std::vector<TRgb> Colours;
    double Error = 0;  // squared distance summed over the pixels, in comparison space
    bool Exact = false;
};
// rounds bounds the k-means refinement, which usually settles before.
inline constexpr int kRefinementRounds = 12;
TRefinedPalette BuildRefinedPalette(const TFineHistogram& histogram, int wanted, int rounds = kRefinementRounds);

class TColourMapper;
// The error the histogram's pixels would have with the mapper's palette (cell
// means mapped to their nearest colours).
double PaletteError(const TFineHistogram& histogram, TColourMapper& mapper);

// Maps pixels to palette entries, remembering recent answers by exact colour.
// A search starts from the entry nearest to the centre of the pixel's coarse
// cell (4 bits a channel), found once per cell, so it has little to look at.
class TColourMapper {
public:
    explicit TColourMapper(const std::vector<TRgb>& colours);
    uint8_t IndexOf(TRgb colour);
    int Nearest(TRgb colour, float* distance2 = nullptr);
    const std::vector<TRgb>& Colours() const { return colours_; }
    const TPaletteSearch& Search() const { return search_; }
    float TypicalGap() const { return search_.TypicalGap(); }

private:
    static constexpr int kCacheBits = 18;
    static constexpr int kGuessCells = 1 << 12;
    std::vector<TRgb> colours_;
    TPaletteSearch search_;
    std::vector<uint32_t> keys_;  // colour | kCachedColour, 0 for empty
    std::vector<uint8_t> indices_;
    std::vector<int16_t> guesses_;  // -1 until needed
};

// Maps the rows (24-bit unless TLayout says otherwise) into 8-bit rows (the
// shared shape of the methods: both in BMP row order; may be one buffer when
// the source rows are no shorter). origin is where the rows' top-left
// pixel lies in the whole picture: the ordered pattern is fixed to the whole
// picture, so a pixel that stays the same in the next frame gets the same index.
// A transparent pixel of TColorRefPixels is mapped by its colour bits: the
// caller keeps track of it.
template <typename TLayout = TBgr24Pixels>
void MapRows(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination, TColourMapper& mapper,
             TDithering dithering, TPoint origin = TPoint{0, 0});

// One palette for all frames of an animation, built from all their pixels, and
// a frame's own palette where that pays. Whether it pays is measured: a frame
// whose colours fit a table exactly, or that the shared palette serves clearly
// worse than the animation's other frames, gets a palette of its own to try, and the caller encodes the frame both ways
// and weighs the error each leaves against the bytes each costs.
class TAnimationPalette {
public:
    TAnimationPalette(const TFineHistogram& allFrames, int wanted);
    TColourMapper& Shared() { return shared_; }
    // A palette of the frame's own (pixels counted in `frame`) worth trying, or
    // none. The errors are those of the frame's pixels with either palette.
    TColourMapper* OwnCandidate(const TFineHistogram& frame, double& sharedError, double& ownError);
    // A table of its own pays when it lowers the frame's error by at least
    // three times the share by which its bytes grow (also when it keeps the
    // frame exact: a small frame is not worth a table of 768 bytes).
    static bool OwnPays(double sharedError, double ownError, int64_t sharedBytes, int64_t ownBytes);

private:
    TAnimationPalette(TRefinedPalette palette, uint64_t pixels, int wanted);

    int wanted_;
    double meanError_;      // per pixel, all frames with the shared palette
    TColourMapper shared_;  // kept for all frames, and what it found with it
    std::unique_ptr<TColourMapper> own_;
};

// The rdRefined method: palette, table and rows; returns the colours in use.
int RefinedReduce(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination, TRGBQuad* colours,
                  TDithering dithering);

void FillQuads(const std::vector<TRgb>& colours, TRGBQuad* quads);

}  // namespace zelk
