// The colour-reduction methods of unit ZelkGraph. Each builds a 256-entry colour
// table and maps 24-bit rows (blue, green, red; rows padded to 4 bytes) onto 8-bit
// index rows in the same row order. Source and destination may be one buffer: a
// pixel's index is written only after its three bytes were read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "colour/DibImage.h"
#include "platform/base/Types.h"

namespace zelk {

// Rows of pixels in the order of a BMP image (the bottom row of the picture
// first): row y starts at First + y * Stride. The methods read their source
// through it, so a bitmap's own rows can be read where they lie.
struct TPixelRows {
    const uint8_t* First = nullptr;
    ptrdiff_t Stride = 0;
    const uint8_t* Row(int y) const { return First + static_cast<ptrdiff_t>(y) * Stride; }
};

// The rows of a BMP pixel array: ScanLineBytes(biWidth, biBitCount) apart.
TPixelRows BmpRows(const TBitmapInfoHeader& header, const uint8_t* pixels);

// ---- Fixed palettes and gray (FixedPalettes.cpp) ----------------------------

inline constexpr uint8_t Levels4[4] = {0, 85, 170, 255};
inline constexpr uint8_t Levels6[6] = {0, 51, 102, 153, 204, 255};
inline constexpr uint8_t Levels7[7] = {0, 43, 85, 128, 170, 213, 255};
inline constexpr uint8_t Levels8[8] = {0, 36, 73, 109, 146, 182, 219, 255};

// Index of the nearest level for every channel value; filled once at start.
using TNearestLevelTable = std::array<uint8_t, 256>;
extern TNearestLevelTable NearestLevel4;
extern TNearestLevelTable NearestLevel6;
extern TNearestLevelTable NearestLevel7;
extern TNearestLevelTable NearestLevel8;

// The nearest of levels[0 .. lastIndex]; an exact tie goes to the lower index.
uint8_t NearestLevelIndex(uint8_t value, const uint8_t* levels, uint8_t lastIndex);
void BuildLevelTables();

void MakePalette666(TRGBQuad* colours);
void MakePalette784(TRGBQuad* colours);
void MakeGrayRamp(TRGBQuad* colours);
void MakeTriplePalette(TRGBQuad* colours);

using TRowProc = void (*)(const uint8_t* source, uint8_t* destination, int width);
void ReduceRows(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination, TRowProc rowProc,
                int destinationBits);
void Row666(const uint8_t* source, uint8_t* destination, int width);
void Row784(const uint8_t* source, uint8_t* destination, int width);

void Reduce666(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination);
void Reduce784(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination);
void ReduceGray(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination);
void ReduceTriple(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination);
// The same mappings from rows that lie anywhere.
void Reduce666(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination);
void Reduce784(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination);
void ReduceGray(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination);
void ReduceTriple(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination);

// ---- Median cut (MedianCut.cpp) ----------------------------------------------

inline constexpr int kColorCells = 4096;  // 4 bits per channel
inline constexpr int kMaxColorBoxes = 256;

// One 4-bit colour: red4 * 256 + green4 * 16 + blue4 is its number.
struct TColorCell {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    uint8_t BoxIndex = 0;
    int32_t Count = 0;
    TColorCell* Next = nullptr;
};

// Channels 0 = red, 1 = green, 2 = blue. Bounds are in 8-bit units (cell value v
// stands for 16v); the interval is Lower .. Lower + Extent.
struct TColorBox {
    uint8_t Lower[3] = {0, 0, 0};
    uint8_t Extent[3] = {0, 0, 0};
    int32_t CellCount = 0;
    int32_t PixelCount = 0;
    TColorCell* FirstCell = nullptr;
};

// colorCount: the wanted number of colours (1 .. 256) on entry, the number of
// boxes made (palette entries in use) on return. Entries from the box count to
// the wanted count are cleared; later entries are left as they were.
void MedianCut(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination, TRGBQuad* colours,
               int& colorCount);
void MedianCut(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination, TRGBQuad* colours,
               int& colorCount);
void SplitBoxes(TColorBox* boxes, int wanted, int& boxCount, TColorCell** sortList);
void SortCells(TColorCell** list, int count, int channel);
void InsertionSortCells(TColorCell** list, int count, int channel);

// ---- Popularity (Popularity.cpp) ------------------------------------------------

inline constexpr int kColorCountEntries = 2049;
inline constexpr int kColorCountSlots = 5191;
inline constexpr uint16_t kEmptySlot = 0xFFFF;
// Masks that keep at most this many bits in all index the colours directly.
inline constexpr int kDirectSlotBits = 16;

struct TColorCountEntry {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
    int32_t Count;  // 0 once the colour is in the palette
    uint8_t PaletteIndex;
};

// A histogram of masked colours in the order first met, hashed with linear probing.
// When the masks keep few bits (as they do after coarsening a photograph), the
// colours are found through DirectSlots instead: the same entries in the same
// order, without hashing.
struct TColorCountTable {
    int32_t Count;
    uint8_t RedMask;
    uint8_t GreenMask;
    uint8_t BlueMask;
    TColorCountEntry Entries[kColorCountEntries];
    uint16_t Slots[kColorCountSlots];
    uint16_t DirectSlots[1 << kDirectSlotBits];
};

inline uint32_t ColorHash(uint32_t r, uint32_t g, uint32_t b) {
    return ((r + g) * (g + b) * (b + r)) % kColorCountSlots;
}

// wanted must be 0 .. 256 and colours must hold 256 entries: the gray filling
// always runs to the last one.
void PopularityReduce(const TBitmapInfoHeader& header, TRGBQuad* colours, const uint8_t* source, uint8_t redMask,
                      uint8_t greenMask, uint8_t blueMask, int wanted, uint8_t* destination);
void PopularityReduce(const TBitmapInfoHeader& header, TRGBQuad* colours, const TPixelRows& source, uint8_t redMask,
                      uint8_t greenMask, uint8_t blueMask, int wanted, uint8_t* destination);

// The table is freed by its owner (what FreeCountTable did by hand).
std::unique_ptr<TColorCountTable> NewCountTable(uint8_t redMask, uint8_t greenMask, uint8_t blueMask);
void ResetCountTable(TColorCountTable& histogram, uint8_t redMask, uint8_t greenMask, uint8_t blueMask);
// False as soon as a colour finds the table full.
bool CountColors(TColorCountTable& histogram, const TBitmapInfoHeader& header, const uint8_t* source);
void ChoosePopular(TColorCountTable& histogram, TRGBQuad* colours, int wanted);
void MapPopular(const TColorCountTable& histogram, const TBitmapInfoHeader& header, const uint8_t* source,
                uint8_t* destination);

}  // namespace zelk
