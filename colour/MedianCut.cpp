// Median cut on a histogram of 4-bit colour cells: the work of choosing, sorting
// and splitting is bounded by the 4096 cells, whatever the image size.
#include <algorithm>
#include <memory>

#include "colour/PixelCells.h"
#include "colour/Reduction.h"
#include "colour/ZelkGraph.h"

namespace zelk {

namespace {

constexpr int kChannelCount = 3;
constexpr int kCellUnit = 16;        // a cell value v stands for 16v
constexpr int kBlackThreshold = 16;  // colours this dark on every channel become exact black
constexpr int kInsertionSortLimit = 8;

using TCell = TCellLayout<4, 4, 4>;
static_assert(TCell::kCount == kColorCells);

struct TMedianCutWork {
    TColorCell Cells[kColorCells];
    TColorBox Boxes[kMaxColorBoxes];
    TColorCell* SortList[kColorCells];
};

uint8_t ValueOn(const TColorCell* cell, int channel) {
    return channel == 0 ? cell->Red : channel == 1 ? cell->Green : cell->Blue;
}

void InitCells(TColorCell* cells) {
    for (int n = 0; n < kColorCells; ++n) {
        cells[n].Red = static_cast<uint8_t>(n >> 8);
        cells[n].Green = static_cast<uint8_t>((n >> 4) & 0x0F);
        cells[n].Blue = static_cast<uint8_t>(n & 0x0F);
    }
}

// Pixels count into four tables by their column modulo 4: neighbours in a
// photograph often share a cell, and one counter raised again at once waits
// for its own store. With 4-bit cells that happens often enough for four
// tables to beat two.
void CountCells(const TBitmapInfoHeader& header, const TPixelRows& source, TKeptCells<TCell>& kept, TColorCell* cells) {
    constexpr int kTables = 4;
    auto counts = std::make_unique<int32_t[][kColorCells]>(kTables);
    int32_t* const table[kTables] = {counts[0], counts[1], counts[2], counts[3]};
    const int width = header.biWidth;
    for (int y = 0; y < header.biHeight; ++y) {
        const uint16_t* rowCells = kept.Make(y, source.Row(y));
        int x = 0;
        for (; x + kTables <= width; x += kTables) {
            ++table[0][rowCells[x]];
            ++table[1][rowCells[x + 1]];
            ++table[2][rowCells[x + 2]];
            ++table[3][rowCells[x + 3]];
        }
        for (; x < width; ++x) ++table[0][rowCells[x]];
    }
    for (int n = 0; n < kColorCells; ++n) cells[n].Count = table[0][n] + table[1][n] + table[2][n] + table[3][n];
}

void InitBoxes(TColorBox* boxes) {
    for (int k = 0; k < kMaxColorBoxes; ++k) {
        boxes[k] = TColorBox{};
        std::fill(std::begin(boxes[k].Extent), std::end(boxes[k].Extent), uint8_t{255});
    }
}

void PutOccupiedCellsInFirstBox(TColorCell* cells, TColorBox& box, int32_t pixelCount) {
    TColorCell** link = &box.FirstCell;
    for (int n = 0; n < kColorCells; ++n) {
        if (cells[n].Count <= 0) continue;
        *link = &cells[n];
        link = &cells[n].Next;
        ++box.CellCount;
    }
    box.PixelCount = pixelCount;
}

// The (box, channel) of largest extent among boxes of more than one cell; ties keep
// the lower box, then the earlier channel. False when no box can be split.
bool ChooseBoxToSplit(const TColorBox* boxes, int boxCount, int& chosenBox, int& chosenChannel) {
    int widest = -1;
    for (int k = 0; k < boxCount; ++k) {
        if (boxes[k].CellCount <= 1) continue;
        for (int c = 0; c < kChannelCount; ++c) {
            if (boxes[k].Extent[c] > widest) {
                widest = boxes[k].Extent[c];
                chosenBox = k;
                chosenChannel = c;
            }
        }
    }
    return widest >= 0;
}

int GatherSortedCells(TColorBox& box, int channel, TColorCell** sortList) {
    int n = 0;
    for (TColorCell* cell = box.FirstCell; cell != nullptr && n < box.CellCount; cell = cell->Next) sortList[n++] = cell;
    SortCells(sortList, n, channel);
    for (int i = 0; i + 1 < n; ++i) sortList[i]->Next = sortList[i + 1];
    if (n > 0) sortList[n - 1]->Next = nullptr;
    box.FirstCell = n > 0 ? sortList[0] : nullptr;
    return n;
}

// Cells in the lower part: at least one, and at least one is left for the upper.
int LowerPartSize(TColorCell* const* sorted, int n, int32_t pixelCount, int32_t& lowerSum) {
    const int32_t half = pixelCount / 2;
    int lower = 1;
    lowerSum = sorted[0]->Count;
    while (lower < n - 1 && lowerSum + sorted[lower]->Count <= half) lowerSum += sorted[lower++]->Count;
    return lower;
}

void SplitBox(TColorBox& box, TColorBox& upper, int channel, TColorCell** sorted, int n) {
    int32_t lowerSum = 0;
    const int lower = LowerPartSize(sorted, n, box.PixelCount, lowerSum);
    const int lowEnd = kCellUnit * ValueOn(sorted[lower - 1], channel);
    const int highStart = kCellUnit * ValueOn(sorted[lower], channel);

    upper = box;
    upper.FirstCell = sorted[lower];
    upper.CellCount = n - lower;
    upper.PixelCount = box.PixelCount - lowerSum;
    sorted[lower - 1]->Next = nullptr;
    box.CellCount = lower;
    box.PixelCount = lowerSum;

    // The upper box keeps the upper end of the interval, the cut box its lower end.
    upper.Extent[channel] = static_cast<uint8_t>(upper.Lower[channel] + upper.Extent[channel] - highStart);
    upper.Lower[channel] = static_cast<uint8_t>(highStart);
    box.Extent[channel] = static_cast<uint8_t>(lowEnd - box.Lower[channel]);
}

TRGBQuad ColourOfBox(const TColorBox& box, uint8_t boxIndex) {
    int sum[kChannelCount] = {0, 0, 0};
    for (TColorCell* cell = box.FirstCell; cell != nullptr; cell = cell->Next) {
        cell->BoxIndex = boxIndex;
        sum[0] += cell->Red;
        sum[1] += cell->Green;
        sum[2] += cell->Blue;
    }
    // Every cell counts once, whatever its pixel count.
    const int n = box.CellCount;
    const int red = (kCellUnit * sum[0] + 15) / n;
    const int green = (kCellUnit * sum[1] + 15) / n;
    const int blue = (kCellUnit * sum[2] + 15) / n;
    if (red <= kBlackThreshold && green <= kBlackThreshold && blue <= kBlackThreshold) return TRGBQuad{};
    return TRGBQuad{static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red), 0};
}

// Rows are mapped from the first in memory on, each row's cells made before its
// indices are written and its padding cleared after, so the mapping is safe in
// place.
void MapCellsToBoxes(const TBitmapInfoHeader& header, const TPixelRows& source, const TKeptCells<TCell>& kept,
                     uint8_t* destination, const TColorCell* cells) {
    uint8_t boxOfCell[kColorCells];
    for (int n = 0; n < kColorCells; ++n) boxOfCell[n] = cells[n].BoxIndex;
    const int width = header.biWidth;
    const size_t destinationStride = ScanLineBytes(width, 8);
    for (int y = 0; y < header.biHeight; ++y) {
        const uint16_t* rowCells = kept.Read(y, source.Row(y));
        uint8_t* dst = destination + static_cast<size_t>(y) * destinationStride;
#pragma GCC unroll 4
        for (int x = 0; x < width; ++x) dst[x] = boxOfCell[rowCells[x]];
        std::fill(dst + width, dst + destinationStride, uint8_t{0});
    }
}

}  // namespace

void InsertionSortCells(TColorCell** list, int count, int channel) {
    for (int i = 1; i < count; ++i) {
        TColorCell* p = list[i];
        const uint8_t value = ValueOn(p, channel);
        int j = i - 1;
        // ">=": a cell goes in front of earlier cells of equal value.
        for (; j >= 0 && ValueOn(list[j], channel) >= value; --j) list[j + 1] = list[j];
        list[j + 1] = p;
    }
}

void SortCells(TColorCell** list, int count, int channel) {
    // Which of several equal cells fall below the cut depends on this exact order.
    while (count >= kInsertionSortLimit) {
        const uint8_t pivot = ValueOn(list[count / 2], channel);
        int i = -1;
        int j = count;
        for (;;) {
            do ++i; while (ValueOn(list[i], channel) < pivot);
            do --j; while (ValueOn(list[j], channel) > pivot);
            if (j <= i) break;
            std::swap(list[i], list[j]);
        }
        // Recurse into the smaller part, loop on the larger: the stack stays shallow.
        if (i < count - i) {
            SortCells(list, i, channel);
            list += i;
            count -= i;
        } else {
            SortCells(list + i, count - i, channel);
            count = i;
        }
    }
    InsertionSortCells(list, count, channel);
}

void SplitBoxes(TColorBox* boxes, int wanted, int& boxCount, TColorCell** sortList) {
    while (boxCount < wanted) {
        int chosenBox = 0;
        int channel = 0;
        if (!ChooseBoxToSplit(boxes, boxCount, chosenBox, channel)) return;
        const int n = GatherSortedCells(boxes[chosenBox], channel, sortList);
        SplitBox(boxes[chosenBox], boxes[boxCount], channel, sortList, n);
        ++boxCount;
    }
}

void MedianCut(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination, TRGBQuad* colours,
               int& colorCount) {
    MedianCut(header, BmpRows(header, source), destination, colours, colorCount);
}

void MedianCut(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination, TRGBQuad* colours,
               int& colorCount) {
    const int wanted = colorCount;
    auto work = std::make_unique<TMedianCutWork>();
    InitCells(work->Cells);
    TKeptCells<TCell> kept(header.biWidth, header.biHeight);
    CountCells(header, source, kept, work->Cells);
    InitBoxes(work->Boxes);
    PutOccupiedCellsInFirstBox(work->Cells, work->Boxes[0], header.biWidth * header.biHeight);
    int boxCount = 1;
    SplitBoxes(work->Boxes, wanted, boxCount, work->SortList);

    for (int k = boxCount; k < wanted; ++k) colours[k] = TRGBQuad{};
    for (int k = 0; k < boxCount; ++k)
        if (work->Boxes[k].CellCount > 0) colours[k] = ColourOfBox(work->Boxes[k], static_cast<uint8_t>(k));
    MapCellsToBoxes(header, source, kept, destination, work->Cells);
    colorCount = boxCount;
}

}  // namespace zelk
