// The most frequent colours of a fixed-size histogram. When the image has more
// colours than the histogram holds, one channel loses its lowest kept bit and the
// image is counted again.
//
// A photograph overflows the histogram until the masks keep about five bits a
// channel, so counting it again per mask would read its pixels a dozen times.
// Instead, once the first count fails, the pixels are counted once into cells of
// 5 red, 6 green and 5 blue bits, with the position where each cell was met
// first. The table for any coarser masks follows from the cells: a colour's
// count is the sum over its cells and it was met first where its earliest cell
// was, so the order of equals is the one a recount would give. Finer masks
// cannot be derived, but the cells bound them from below: when the cells
// coarsened as far as they go already hold more colours than the histogram,
// so do the finer masks, and only otherwise is the image counted again.
#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

#include "colour/PixelCells.h"
#include "colour/Reduction.h"
#include "colour/ZelkGraph.h"

namespace zelk {

namespace {

constexpr uint8_t kLeftoverGray = 128;
constexpr int32_t kFartherThanAnyColour = 3 * 65536;
constexpr int kIndexBits = 8;  // of a palette index
constexpr uint32_t kNoColour = 0xFFFFFFFFu;

uint32_t PackedColour(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

uint32_t PackedColourOf(const TColorCountEntry& entry) { return PackedColour(entry.Red, entry.Green, entry.Blue); }

// Blue, red, green, blue, ... from three full masks: the channel whose mask is
// not behind the others drops its lowest kept bit.
void CoarsenMasks(uint8_t& redMask, uint8_t& greenMask, uint8_t& blueMask) {
    if (redMask < greenMask)
        greenMask = static_cast<uint8_t>(greenMask << 1);
    else if (redMask > blueMask)
        redMask = static_cast<uint8_t>(redMask << 1);
    else
        blueMask = static_cast<uint8_t>(blueMask << 1);
}

// Bits dropped from the bottom of a mask that keeps only high bits; -1 otherwise.
int DroppedLowBits(uint8_t mask) {
    const unsigned dropped = static_cast<uint8_t>(~mask);
    if ((dropped & (dropped + 1)) != 0) return -1;
    return std::popcount(dropped);
}

// Where a masked colour's entry number lives when the masks keep few bits: the
// kept bits of the three channels side by side.
struct TDirectLayout {
    int ShiftRed = 0, ShiftGreen = 0, ShiftBlue = 0;
    int PlaceRed = 0, PlaceGreen = 0;
    uint32_t Size = 0;  // 0: the colours must be hashed
};

TDirectLayout DirectLayoutOf(const TColorCountTable& histogram) {
    const int dr = DroppedLowBits(histogram.RedMask);
    const int dg = DroppedLowBits(histogram.GreenMask);
    const int db = DroppedLowBits(histogram.BlueMask);
    TDirectLayout layout;
    if (dr < 0 || dg < 0 || db < 0 || 24 - dr - dg - db > kDirectSlotBits) return layout;
    layout.ShiftRed = dr;
    layout.ShiftGreen = dg;
    layout.ShiftBlue = db;
    layout.PlaceGreen = 8 - db;
    layout.PlaceRed = layout.PlaceGreen + 8 - dg;
    layout.Size = 1u << (layout.PlaceRed + 8 - dr);
    return layout;
}

// Finds colours by the hash of the format: linear probing from ColorHash.
// Neighbouring pixels often share a colour, so the last answer is kept.
class THashedSlots {
public:
    explicit THashedSlots(TColorCountTable& histogram) : histogram_(histogram) {}
    uint16_t& SlotOf(uint32_t r, uint32_t g, uint32_t b) {
        const uint32_t colour = PackedColour(r, g, b);
        if (colour == lastColour_) return *lastSlot_;
        uint32_t slot = ColorHash(r, g, b);
        for (;;) {
            const uint16_t entry = histogram_.Slots[slot];
            if (entry == kEmptySlot || PackedColourOf(histogram_.Entries[entry]) == colour) break;
            slot = slot + 1 == kColorCountSlots ? 0 : slot + 1;
        }
        lastColour_ = colour;
        lastSlot_ = &histogram_.Slots[slot];
        return *lastSlot_;
    }

private:
    TColorCountTable& histogram_;
    uint32_t lastColour_ = kNoColour;
    uint16_t* lastSlot_ = nullptr;
};

class TDirectSlots {
public:
    TDirectSlots(TColorCountTable& histogram, const TDirectLayout& layout)
        : slots_(histogram.DirectSlots), layout_(layout) {}
    uint16_t& SlotOf(uint32_t r, uint32_t g, uint32_t b) {
        return slots_[((r >> layout_.ShiftRed) << layout_.PlaceRed) | ((g >> layout_.ShiftGreen) << layout_.PlaceGreen) |
                      (b >> layout_.ShiftBlue)];
    }

private:
    uint16_t* slots_;
    TDirectLayout layout_;
};

size_t RowStride(int width, int bits) { return static_cast<size_t>(ScanLineBytes(width, bits)); }

template <typename TSlots>
bool CountColorsWith(TColorCountTable& histogram, const TBitmapInfoHeader& header, const TPixelRows& source,
                     TSlots slots) {
    const int width = header.biWidth;
    const uint8_t redMask = histogram.RedMask, greenMask = histogram.GreenMask, blueMask = histogram.BlueMask;
    for (int y = 0; y < header.biHeight; ++y) {
        const uint8_t* p = source.Row(y);
        for (int x = 0; x < width; ++x, p += kBytesPerPixel24) {
            const uint32_t b = p[0] & blueMask, g = p[1] & greenMask, r = p[2] & redMask;
            uint16_t& slot = slots.SlotOf(r, g, b);
            if (slot != kEmptySlot) {
                ++histogram.Entries[slot].Count;
                continue;
            }
            if (histogram.Count == kColorCountEntries) return false;
            histogram.Entries[histogram.Count] =
                TColorCountEntry{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 1, 0};
            slot = static_cast<uint16_t>(histogram.Count++);
        }
    }
    return true;
}

template <typename TSlots>
void MapPopularWith(const TColorCountTable& histogram, const TBitmapInfoHeader& header, const TPixelRows& source,
                    uint8_t* destination, TSlots slots) {
    const int width = header.biWidth;
    const size_t destinationStride = RowStride(width, 8);
    const uint8_t redMask = histogram.RedMask, greenMask = histogram.GreenMask, blueMask = histogram.BlueMask;
    for (int y = 0; y < header.biHeight; ++y) {
        const uint8_t* p = source.Row(y);
        uint8_t* dst = destination + static_cast<size_t>(y) * destinationStride;
        for (int x = 0; x < width; ++x, p += kBytesPerPixel24) {
            const uint32_t b = p[0] & blueMask, g = p[1] & greenMask, r = p[2] & redMask;
            // Always present: the same pixels were counted with the same masks.
            dst[x] = histogram.Entries[slots.SlotOf(r, g, b)].PaletteIndex;
        }
    }
}

// ---- the cells counted once -------------------------------------------------------

struct TMasks {
    uint8_t Red, Green, Blue;
};

using TCell = TCellLayout<5, 6, 5>;
constexpr TMasks kCellMasks{0xF8, 0xFC, 0xF8};

// The bits of a cell number that masks keep, as far as the cells have them.
uint32_t CellKeyMask(const TMasks& masks) {
    return TCell::Of(masks.Red & kCellMasks.Red, masks.Green & kCellMasks.Green, masks.Blue & kCellMasks.Blue);
}

// Masks that keep no bit the cells lack: their colours are unions of cells.
bool CellsResolve(const TMasks& masks) {
    return (masks.Red & ~kCellMasks.Red) == 0 && (masks.Green & ~kCellMasks.Green) == 0 &&
           (masks.Blue & ~kCellMasks.Blue) == 0;
}

struct TCellHistogram {
    // Pixels per cell, even and odd pixels of a row counted apart: a photograph's
    // neighbours often share a cell, and one counter raised twice in a row waits
    // for its own store.
    uint32_t Count[2][TCell::kCount];
    uint32_t First[TCell::kCount];   // counting position of the cell's first pixel
    std::vector<uint32_t> Occupied;  // cells with pixels, in increasing order
    // Per key of a derived table: the pass that last met it and its entry there.
    uint8_t SeenInPass[TCell::kCount];
    uint16_t EntryOfKey[TCell::kCount];
    uint8_t Pass = 0;

    uint32_t CountOf(uint32_t cell) const { return Count[0][cell] + Count[1][cell]; }
};

template <bool Wide>
[[gnu::always_inline]] inline void CountCellRows(TCellHistogram& cells, const TBitmapInfoHeader& header,
                                                 const TPixelRows& source) {
    uint32_t* even = cells.Count[0];
    uint32_t* odd = cells.Count[1];
    uint32_t* first = cells.First;
    // Pixels are counted in order, so a cell new to both halves is met here first.
    auto add = [first](uint32_t* own, const uint32_t* other, uint32_t cell, uint32_t position) {
        const uint32_t count = own[cell];
        if (count == 0 && other[cell] == 0) first[cell] = position;
        own[cell] = count + 1;
    };
    const int width = header.biWidth;
    for (int y = 0; y < header.biHeight; ++y) {
        const uint32_t rowStart = static_cast<uint32_t>(y) * static_cast<uint32_t>(width);
        ForEachCellOfRow<TCell, Wide>(
            source.Row(y), width,
            [&](int x, TCells4 four) {
                const uint32_t position = rowStart + static_cast<uint32_t>(x);
                add(even, odd, four[0], position);
                add(odd, even, four[1], position + 1);
                add(even, odd, four[2], position + 2);
                add(odd, even, four[3], position + 3);
            },
            [&](int x, uint32_t cell) { add(even, odd, cell, rowStart + static_cast<uint32_t>(x)); });
    }
}

ZELK_WIDE_CELLS void CountCellRowsWide(TCellHistogram& cells, const TBitmapInfoHeader& header,
                                       const TPixelRows& source) {
    CountCellRows<true>(cells, header, source);
}

void CountCellRowsNarrow(TCellHistogram& cells, const TBitmapInfoHeader& header, const TPixelRows& source) {
    CountCellRows<false>(cells, header, source);
}

std::unique_ptr<TCellHistogram> CountColourCells(const TBitmapInfoHeader& header, const TPixelRows& source) {
    // First and EntryOfKey are written before they are read.
    auto cells = std::make_unique_for_overwrite<TCellHistogram>();
    for (auto& half : cells->Count) std::fill(std::begin(half), std::end(half), 0u);
    std::fill(std::begin(cells->SeenInPass), std::end(cells->SeenInPass), uint8_t{0});
    if (WideCellsAvailable())
        CountCellRowsWide(*cells, header, source);
    else
        CountCellRowsNarrow(*cells, header, source);
    for (uint32_t cell = 0; cell < TCell::kCount; ++cell)
        if (cells->CountOf(cell) != 0) cells->Occupied.push_back(cell);
    return cells;
}

// Whether the cells, coarsened by masks as far as they can be, hold more than
// limit colours; masks finer than the cells then hold more still.
bool DistinctColoursAbove(TCellHistogram& cells, const TMasks& masks, int limit) {
    const uint32_t keyMask = CellKeyMask(masks);
    const uint8_t pass = ++cells.Pass;
    int distinct = 0;
    for (uint32_t cell : cells.Occupied) {
        const uint32_t key = cell & keyMask;
        if (cells.SeenInPass[key] == pass) continue;
        cells.SeenInPass[key] = pass;
        if (++distinct > limit) return true;
    }
    return false;
}

// The table a count of the pixels with masks would give: the colours in the
// order first met, each with its pixel count.
void DeriveCountTable(TCellHistogram& cells, const TMasks& masks, TColorCountTable& histogram) {
    struct TKeyTotal {
        uint32_t Key, Count, First;
    };
    std::vector<TKeyTotal> keys;
    keys.reserve(kColorCountEntries);
    const uint32_t keyMask = CellKeyMask(masks);
    const uint8_t pass = ++cells.Pass;
    for (uint32_t cell : cells.Occupied) {
        const uint32_t key = cell & keyMask;
        const uint32_t count = cells.CountOf(cell), first = cells.First[cell];
        if (cells.SeenInPass[key] != pass) {
            cells.SeenInPass[key] = pass;
            cells.EntryOfKey[key] = static_cast<uint16_t>(keys.size());
            keys.push_back(TKeyTotal{key, count, first});
        } else {
            TKeyTotal& sum = keys[cells.EntryOfKey[key]];
            sum.Count += count;
            sum.First = std::min(sum.First, first);
        }
    }
    // Each pixel lies in one cell, so no two colours share a first position.
    std::sort(keys.begin(), keys.end(), [](const TKeyTotal& a, const TKeyTotal& b) { return a.First < b.First; });
    histogram.Count = static_cast<int32_t>(keys.size());
    histogram.RedMask = masks.Red;
    histogram.GreenMask = masks.Green;
    histogram.BlueMask = masks.Blue;
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint32_t key = keys[i].Key;
        histogram.Entries[i] = TColorCountEntry{static_cast<uint8_t>((key & 0x1F) << 3),
                                                static_cast<uint8_t>(((key >> 5) & 0x3F) << 2),
                                                static_cast<uint8_t>((key >> 11) << 3),
                                                static_cast<int32_t>(keys[i].Count), 0};
        cells.EntryOfKey[key] = static_cast<uint16_t>(i);
    }
}

template <bool Wide>
[[gnu::always_inline]] inline void MapCellRows(const uint8_t* index, const TBitmapInfoHeader& header,
                                               const TPixelRows& source, uint8_t* destination) {
    const int width = header.biWidth;
    const size_t destinationStride = RowStride(width, 8);
    for (int y = 0; y < header.biHeight; ++y) {
        uint8_t* dst = destination + static_cast<size_t>(y) * destinationStride;
        // In place, the indices are written after their pixels were read.
        ForEachCellOfRow<TCell, Wide>(
            source.Row(y), width,
            [&](int x, TCells4 four) {
                dst[x] = index[four[0]];
                dst[x + 1] = index[four[1]];
                dst[x + 2] = index[four[2]];
                dst[x + 3] = index[four[3]];
            },
            [&](int x, uint32_t cell) { dst[x] = index[cell]; });
    }
}

ZELK_WIDE_CELLS void MapCellRowsWide(const uint8_t* index, const TBitmapInfoHeader& header, const TPixelRows& source,
                                     uint8_t* destination) {
    MapCellRows<true>(index, header, source, destination);
}

void MapCellRowsNarrow(const uint8_t* index, const TBitmapInfoHeader& header, const TPixelRows& source,
                       uint8_t* destination) {
    MapCellRows<false>(index, header, source, destination);
}

// MapPopular for a table derived from the cells: each cell's palette index is
// looked up once, each pixel through its cell.
void MapThroughCells(const TCellHistogram& cells, const TColorCountTable& histogram, const TBitmapInfoHeader& header,
                     const TPixelRows& source, uint8_t* destination) {
    const uint32_t keyMask = CellKeyMask(TMasks{histogram.RedMask, histogram.GreenMask, histogram.BlueMask});
    auto indexOfCell = std::make_unique_for_overwrite<uint8_t[]>(TCell::kCount);
    for (uint32_t cell : cells.Occupied)
        indexOfCell[cell] = histogram.Entries[cells.EntryOfKey[cell & keyMask]].PaletteIndex;
    if (WideCellsAvailable())
        MapCellRowsWide(indexOfCell.get(), header, source, destination);
    else
        MapCellRowsNarrow(indexOfCell.get(), header, source, destination);
}

bool CountColorsIn(TColorCountTable& histogram, const TBitmapInfoHeader& header, const TPixelRows& source) {
    const TDirectLayout layout = DirectLayoutOf(histogram);
    if (layout.Size != 0) return CountColorsWith(histogram, header, source, TDirectSlots(histogram, layout));
    return CountColorsWith(histogram, header, source, THashedSlots(histogram));
}

void MapPopularIn(const TColorCountTable& histogram, const TBitmapInfoHeader& header, const TPixelRows& source,
                  uint8_t* destination) {
    // The slots are only read here; the lookups share their code with the counting.
    auto& table = const_cast<TColorCountTable&>(histogram);
    const TDirectLayout layout = DirectLayoutOf(histogram);
    if (layout.Size != 0)
        MapPopularWith(histogram, header, source, destination, TDirectSlots(table, layout));
    else
        MapPopularWith(histogram, header, source, destination, THashedSlots(table));
}

// The palette ordered by red, for a nearest search that starts at the query's
// red and stops on each side where red alone is farther than the best so far.
class TRedOrderedPalette {
public:
    TRedOrderedPalette(const TRGBQuad* colours, int count) : count_(count) {
        for (int i = 0; i < count; ++i)
            entries_[i] = TEntry{colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue, i};
        std::sort(entries_, entries_ + count, [](const TEntry& a, const TEntry& b) { return a.Red < b.Red; });
    }

    // The entry with the smallest squared distance; among equals the lowest
    // index, as a search from a distance beyond any real one that takes only
    // strictly nearer entries finds. Distance and index are kept in one key
    // (distance high, index low), so the smallest key gives both. An entry
    // whose red alone is farther than the best distance has a larger key; one
    // exactly as far may still tie with a lower index, so it is looked at.
    uint8_t Nearest(const TColorCountEntry& query) const {
        int32_t best = kFartherThanAnyColour << kIndexBits;
        const int start = static_cast<int>(
            std::lower_bound(entries_, entries_ + count_, query.Red,
                             [](const TEntry& e, int red) { return e.Red < red; }) -
            entries_);
        for (int i = start; i < count_ && Within(entries_[i], query, best); ++i) best = std::min(best, KeyOf(entries_[i], query));
        for (int i = start - 1; i >= 0 && Within(entries_[i], query, best); --i) best = std::min(best, KeyOf(entries_[i], query));
        return static_cast<uint8_t>(best & ((1 << kIndexBits) - 1));
    }

private:
    struct TEntry {
        int32_t Red, Green, Blue, Index;
    };

    static bool Within(const TEntry& e, const TColorCountEntry& q, int32_t best) {
        const int32_t dr = e.Red - q.Red;
        return dr * dr <= best >> kIndexBits;
    }
    static int32_t KeyOf(const TEntry& e, const TColorCountEntry& q) {
        const int32_t dr = e.Red - q.Red, dg = e.Green - q.Green, db = e.Blue - q.Blue;
        return (dr * dr + dg * dg + db * db) << kIndexBits | e.Index;
    }

    TEntry entries_[kPaletteEntries];
    int count_;
};

}  // namespace

std::unique_ptr<TColorCountTable> NewCountTable(uint8_t redMask, uint8_t greenMask, uint8_t blueMask) {
    // Entries are written before they are read; only the header and slots need setting.
    auto histogram = std::make_unique_for_overwrite<TColorCountTable>();
    ResetCountTable(*histogram, redMask, greenMask, blueMask);
    return histogram;
}

void ResetCountTable(TColorCountTable& histogram, uint8_t redMask, uint8_t greenMask, uint8_t blueMask) {
    histogram.Count = 0;
    histogram.RedMask = redMask;
    histogram.GreenMask = greenMask;
    histogram.BlueMask = blueMask;
    std::fill(std::begin(histogram.Slots), std::end(histogram.Slots), kEmptySlot);
    std::fill_n(histogram.DirectSlots, DirectLayoutOf(histogram).Size, kEmptySlot);
}

bool CountColors(TColorCountTable& histogram, const TBitmapInfoHeader& header, const uint8_t* source) {
    return CountColorsIn(histogram, header, BmpRows(header, source));
}

void ChoosePopular(TColorCountTable& histogram, TRGBQuad* colours, int wanted) {
    // Most pixels first; among equals the colour met first, as repeated scans for a
    // strictly larger count would pick them. Only the chosen ones need an order.
    const int count = histogram.Count;
    const int chosen = std::min(wanted, count);
    int order[kColorCountEntries];
    std::iota(order, order + count, 0);
    std::partial_sort(order, order + chosen, order + count, [&](int a, int b) {
        const int32_t countA = histogram.Entries[a].Count, countB = histogram.Entries[b].Count;
        return countA != countB ? countA > countB : a < b;
    });
    for (int i = 0; i < chosen; ++i) {
        TColorCountEntry& entry = histogram.Entries[order[i]];
        entry.PaletteIndex = static_cast<uint8_t>(i);
        entry.Count = 0;
        colours[i] = TRGBQuad{entry.Blue, entry.Green, entry.Red, 0};
    }
    for (int i = chosen; i < kPaletteEntries; ++i) colours[i] = TRGBQuad{kLeftoverGray, kLeftoverGray, kLeftoverGray, 0};
    const TRedOrderedPalette palette(colours, wanted);
    for (int e = 0; e < count; ++e) {
        TColorCountEntry& entry = histogram.Entries[e];
        if (entry.Count != 0) entry.PaletteIndex = palette.Nearest(entry);
    }
}

void MapPopular(const TColorCountTable& histogram, const TBitmapInfoHeader& header, const uint8_t* source,
                uint8_t* destination) {
    MapPopularIn(histogram, header, BmpRows(header, source), destination);
}

void PopularityReduce(const TBitmapInfoHeader& header, TRGBQuad* colours, const uint8_t* source, uint8_t redMask,
                      uint8_t greenMask, uint8_t blueMask, int wanted, uint8_t* destination) {
    PopularityReduce(header, colours, BmpRows(header, source), redMask, greenMask, blueMask, wanted, destination);
}

void PopularityReduce(const TBitmapInfoHeader& header, TRGBQuad* colours, const TPixelRows& source, uint8_t redMask,
                      uint8_t greenMask, uint8_t blueMask, int wanted, uint8_t* destination) {
    std::unique_ptr<TColorCountTable> histogram = NewCountTable(redMask, greenMask, blueMask);
    if (CountColorsIn(*histogram, header, source)) {
        ChoosePopular(*histogram, colours, wanted);
        MapPopularIn(*histogram, header, source, destination);
        return;
    }
    // Masks that keep other than high bits do not nest as they coarsen: each
    // table is counted from the pixels.
    const bool nested = DroppedLowBits(redMask) >= 0 && DroppedLowBits(greenMask) >= 0 && DroppedLowBits(blueMask) >= 0;
    std::unique_ptr<TCellHistogram> cells = nested ? CountColourCells(header, source) : nullptr;
    for (;;) {
        CoarsenMasks(redMask, greenMask, blueMask);
        const TMasks masks{redMask, greenMask, blueMask};
        if (cells != nullptr && DistinctColoursAbove(*cells, masks, kColorCountEntries)) continue;
        if (cells != nullptr && CellsResolve(masks)) {
            DeriveCountTable(*cells, masks, *histogram);
            ChoosePopular(*histogram, colours, wanted);
            MapThroughCells(*cells, *histogram, header, source, destination);
            return;
        }
        ResetCountTable(*histogram, redMask, greenMask, blueMask);
        if (CountColorsIn(*histogram, header, source)) break;
    }
    ChoosePopular(*histogram, colours, wanted);
    MapPopularIn(*histogram, header, source, destination);
}

}  // namespace zelk
