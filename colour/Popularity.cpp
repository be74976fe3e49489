// The most frequent colours of a fixed-size histogram. When the image has more
// colours than the histogram holds, one channel loses its lowest kept bit and the
// image is counted again.
//
// A photograph overflows the histogram until the masks keep about five bits a
// channel, so counting it again per mask would read its pixels a dozen times.
// Instead, once the first count fails, the pixels are counted once into cells of
// 5 red, 6 green and 5 blue bits. The table for any coarser masks follows from
// the cells: a colour's count is the sum over its cells. Finer masks cannot be
// derived, but the cells bound them from below: when the cells coarsened as far
// as they go already hold more colours than the histogram, so do the finer
// masks, and only otherwise is the image counted again.
//
// Where each colour was met first only matters between colours of equal count
// that both reach the palette (or compete for its last places). Keeping the
// first position of every cell while counting would cost a fifth of the count,
// so the image is read again from its start for those few colours only, and
// that read stops as soon as all of them were met.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "colour/PixelCells.h"
#include "colour/Reduction.h"
#include "colour/ZelkGraph.h"

namespace zelk {

namespace {

constexpr uint8_t kLeftoverGray = 128;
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
    const size_t destinationStride = ScanLineBytes(width, 8);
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
    std::vector<uint32_t> Occupied;  // cells with pixels, in increasing order
    // Per key of a derived table: the pass that last met it and its entry there.
    uint8_t SeenInPass[TCell::kCount];
    uint16_t EntryOfKey[TCell::kCount];
    uint8_t Pass = 0;
    std::optional<TKeptCells<TCell>> Kept;  // the pixels' cells, for the passes after the count

    uint32_t CountOf(uint32_t cell) const { return Count[0][cell] + Count[1][cell]; }
};

void CountCellsOfRow(TCellHistogram& cells, const uint16_t* rowCells, int width) {
    uint32_t* even = cells.Count[0];
    uint32_t* odd = cells.Count[1];
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        ++even[rowCells[x]];
        ++odd[rowCells[x + 1]];
    }
    if (x < width) ++even[rowCells[x]];
}

std::unique_ptr<TCellHistogram> CountColourCells(const TBitmapInfoHeader& header, const TPixelRows& source) {
    // EntryOfKey is written before it is read.
    auto cells = std::make_unique_for_overwrite<TCellHistogram>();
    for (auto& half : cells->Count) std::fill(std::begin(half), std::end(half), 0u);
    std::fill(std::begin(cells->SeenInPass), std::end(cells->SeenInPass), uint8_t{0});
    TKeptCells<TCell>& kept = cells->Kept.emplace(header.biWidth, header.biHeight);
    for (int y = 0; y < header.biHeight; ++y) CountCellsOfRow(*cells, kept.Make(y, source.Row(y)), header.biWidth);
    // Without a branch: about every other cell of a photograph holds pixels, at random.
    cells->Occupied.resize(TCell::kCount);
    size_t occupied = 0;
    for (uint32_t cell = 0; cell < TCell::kCount; ++cell) {
        cells->Occupied[occupied] = cell;
        occupied += cells->CountOf(cell) != 0 ? 1 : 0;
    }
    cells->Occupied.resize(occupied);
    return cells;
}

// Whether the cells, coarsened by masks as far as they can be, hold more than
// limit colours; masks finer than the cells then hold more still.
bool DistinctColoursAbove(TCellHistogram& cells, const TMasks& masks, int limit) {
    const uint32_t keyMask = CellKeyMask(masks);
    if (keyMask == TCell::kCount - 1) return cells.Occupied.size() > static_cast<size_t>(limit);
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

// The colours and counts a count of the pixels with masks would give. The
// entries follow the cells, not the order the colours were met in: that order
// comes from FirstPositionsOfTies where it matters.
void DeriveCountTable(TCellHistogram& cells, const TMasks& masks, TColorCountTable& histogram) {
    const uint32_t keyMask = CellKeyMask(masks);
    const uint8_t pass = ++cells.Pass;
    int32_t count = 0;
    for (uint32_t cell : cells.Occupied) {
        const uint32_t key = cell & keyMask;
        if (cells.SeenInPass[key] != pass) {
            cells.SeenInPass[key] = pass;
            cells.EntryOfKey[key] = static_cast<uint16_t>(count);
            histogram.Entries[count++] = TColorCountEntry{static_cast<uint8_t>((key & 0x1F) << 3),
                                                          static_cast<uint8_t>(((key >> 5) & 0x3F) << 2),
                                                          static_cast<uint8_t>((key >> 11) << 3), 0, 0};
        }
        histogram.Entries[cells.EntryOfKey[key]].Count += static_cast<int32_t>(cells.CountOf(cell));
    }
    histogram.Count = count;
    histogram.RedMask = masks.Red;
    histogram.GreenMask = masks.Green;
    histogram.BlueMask = masks.Blue;
}

// The entries whose place in the palette depends on which was met first: they
// share their count with another entry, and that count reaches the palette
// (it is at least the count of the last colour chosen).
std::vector<int> EntriesTiedForAPlace(const TColorCountTable& histogram, int wanted) {
    const int count = histogram.Count;
    const int chosen = std::min(wanted, count);
    if (chosen <= 0) return {};
    std::vector<int32_t> counts(static_cast<size_t>(count));
    for (int e = 0; e < count; ++e) counts[static_cast<size_t>(e)] = histogram.Entries[e].Count;
    std::nth_element(counts.begin(), counts.begin() + (chosen - 1), counts.end(), std::greater<>());
    const int32_t least = counts[static_cast<size_t>(chosen - 1)];
    std::vector<int32_t> contenders;
    for (int32_t c : counts)
        if (c >= least) contenders.push_back(c);
    std::sort(contenders.begin(), contenders.end());
    std::vector<int32_t> shared;
    for (size_t i = 1; i < contenders.size(); ++i)
        if (contenders[i] == contenders[i - 1] && (shared.empty() || shared.back() != contenders[i]))
            shared.push_back(contenders[i]);
    std::vector<int> tied;
    if (shared.empty()) return tied;
    for (int e = 0; e < count; ++e) {
        const int32_t c = histogram.Entries[e].Count;
        if (c >= least && std::binary_search(shared.begin(), shared.end(), c)) tied.push_back(e);
    }
    return tied;
}

// Reads the pixels in counting order until every sought entry was met, and
// notes where. A cell stops being sought once its entry was met, so the
// colours that keep coming cost no more than any other pixel.
struct TFirstPositionSearch {
    static constexpr uint16_t kNotSought = 0xFFFF;

    std::vector<uint16_t> EntryOfCell;      // per cell: its entry if sought, else kNotSought
    std::vector<uint32_t> CellsByEntry;     // the sought cells grouped by entry
    std::vector<uint32_t> EntryCellsStart;  // per entry: where its cells start in CellsByEntry
    std::vector<uint32_t>& FirstOf;         // per entry
    size_t Remaining = 0;

    void Meet(uint32_t cell, uint32_t position) {
        const uint16_t entry = EntryOfCell[cell];
        FirstOf[entry] = position;
        for (uint32_t i = EntryCellsStart[entry]; i < EntryCellsStart[entry + 1u]; ++i)
            EntryOfCell[CellsByEntry[i]] = kNotSought;
        --Remaining;
    }

    void Run(const TCellHistogram& cells, const TBitmapInfoHeader& header, const TPixelRows& source) {
        const int width = header.biWidth;
        for (int y = 0; y < header.biHeight && Remaining != 0; ++y) {
            const uint16_t* rowCells = cells.Kept->Read(y, source.Row(y));
            const uint32_t rowStart = static_cast<uint32_t>(y) * static_cast<uint32_t>(width);
            for (int x = 0; x < width; ++x)
                if (EntryOfCell[rowCells[x]] != kNotSought) [[unlikely]]
                    Meet(rowCells[x], rowStart + static_cast<uint32_t>(x));
        }
    }
};

// Per entry of a derived table, a rank that orders the entries of equal count
// that compete for the palette as a count in pixel order would have met them.
// The others get rank 0: no equal of theirs is chosen instead of them.
std::vector<uint32_t> RanksOfTies(const TCellHistogram& cells, const TColorCountTable& histogram, int wanted,
                                  const TBitmapInfoHeader& header, const TPixelRows& source) {
    std::vector<uint32_t> rank(static_cast<size_t>(histogram.Count), 0);
    const std::vector<int> tied = EntriesTiedForAPlace(histogram, wanted);
    if (tied.empty()) return rank;
    std::vector<bool> isTied(rank.size(), false);
    for (int e : tied) isTied[static_cast<size_t>(e)] = true;

    TFirstPositionSearch pass{{}, {}, {}, rank, tied.size()};
    pass.EntryOfCell.assign(TCell::kCount, TFirstPositionSearch::kNotSought);
    pass.EntryCellsStart.assign(rank.size() + 1, 0);
    const uint32_t keyMask = CellKeyMask(TMasks{histogram.RedMask, histogram.GreenMask, histogram.BlueMask});
    auto entryOf = [&](uint32_t cell) { return cells.EntryOfKey[cell & keyMask]; };
    for (uint32_t cell : cells.Occupied)
        if (isTied[entryOf(cell)]) ++pass.EntryCellsStart[entryOf(cell) + 1u];
    for (size_t e = 1; e < pass.EntryCellsStart.size(); ++e) pass.EntryCellsStart[e] += pass.EntryCellsStart[e - 1];
    pass.CellsByEntry.resize(pass.EntryCellsStart.back());
    std::vector<uint32_t> filled(pass.EntryCellsStart.begin(), pass.EntryCellsStart.end() - 1);
    for (uint32_t cell : cells.Occupied) {
        const uint16_t entry = entryOf(cell);
        if (!isTied[entry]) continue;
        pass.EntryOfCell[cell] = entry;
        pass.CellsByEntry[filled[entry]++] = cell;
    }
    pass.Run(cells, header, source);
    return rank;
}

// MapPopular for a table derived from the cells: each cell's palette index is
// looked up once, each pixel through its cell.
void MapThroughCells(const TCellHistogram& cells, const TColorCountTable& histogram, const TBitmapInfoHeader& header,
                     const TPixelRows& source, uint8_t* destination) {
    const uint32_t keyMask = CellKeyMask(TMasks{histogram.RedMask, histogram.GreenMask, histogram.BlueMask});
    auto indexOfCell = std::make_unique_for_overwrite<uint8_t[]>(TCell::kCount);
    for (uint32_t cell : cells.Occupied)
        indexOfCell[cell] = histogram.Entries[cells.EntryOfKey[cell & keyMask]].PaletteIndex;
    const int width = header.biWidth;
    const size_t destinationStride = ScanLineBytes(width, 8);
    for (int y = 0; y < header.biHeight; ++y) {
        // In place, the row's cells are made before its indices are written.
        const uint16_t* rowCells = cells.Kept->Read(y, source.Row(y));
        uint8_t* dst = destination + static_cast<size_t>(y) * destinationStride;
#pragma GCC unroll 4
        for (int x = 0; x < width; ++x) dst[x] = indexOfCell[rowCells[x]];
    }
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

// The palette ordered by red, in blocks of eight entries kept as columns so
// that a block's distances are computed at once in the vector unit. A search
// starts at the block that holds the query's red and goes outwards while a
// block's reds alone are no farther than the best distance so far.
class TPaletteBlocks {
public:
    static constexpr int kLanes = 8;

    TPaletteBlocks(const TRGBQuad* colours, int count) : blockCount_((std::max(count, 0) + kLanes - 1) / kLanes) {
        int order[kPaletteEntries];
        for (int i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order, order + count,
                         [&](int a, int b) { return colours[a].rgbRed < colours[b].rgbRed; });
        for (int k = 0; k < blockCount_; ++k) {
            TBlock& block = blocks_[k];
            for (int lane = 0; lane < kLanes; ++lane) {
                const int at = k * kLanes + lane;
                // Lanes that only fill the last block lie farther than any colour.
                const bool real = at < count;
                block.Red[lane] = real ? colours[order[at]].rgbRed : kFarChannel;
                block.Green[lane] = real ? colours[order[at]].rgbGreen : kFarChannel;
                block.Blue[lane] = real ? colours[order[at]].rgbBlue : kFarChannel;
                block.Index[lane] = real ? order[at] : 0;
            }
            block.LowRed = colours[order[k * kLanes]].rgbRed;
            block.HighRed = colours[order[std::min(count, (k + 1) * kLanes) - 1]].rgbRed;
        }
    }

    // The entry with the smallest squared distance; among equals the lowest
    // index, as a search from a distance beyond any real one that takes only
    // strictly nearer entries finds. Distance and index are kept in one key
    // (distance high, index low), so the smallest key gives both. A block whose
    // reds alone are as far as the best distance may still hold a lower index
    // at that distance, so it is looked at.
    [[gnu::always_inline]] uint8_t Nearest(const TColorCountEntry& query) const {
        if (blockCount_ == 0) return 0;  // nothing wanted: the index stays 0
        const int32_t r = query.Red;
        int start = 0;
        while (start + 1 < blockCount_ && blocks_[start].HighRed < r) ++start;
        int32_t best = KeyOf(blocks_[start], query);
        for (int k = start + 1; k < blockCount_ && Square(blocks_[k].LowRed - r) <= best >> kIndexBits; ++k)
            best = std::min(best, KeyOf(blocks_[k], query));
        for (int k = start - 1; k >= 0 && Square(r - blocks_[k].HighRed) <= best >> kIndexBits; --k)
            best = std::min(best, KeyOf(blocks_[k], query));
        return static_cast<uint8_t>(best & ((1 << kIndexBits) - 1));
    }

private:
    // Far enough that its key passes every real one, near enough not to overflow.
    static constexpr int32_t kFarChannel = 1000;

    using TLanes = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));
    struct TBlock {
        TLanes Red, Green, Blue, Index;
        int32_t LowRed, HighRed;  // of the block's real entries
    };

    static int32_t Square(int32_t v) { return v * v; }

    // The smallest key of a block: eight lanes at once, then the halves folded.
    [[gnu::always_inline]] static int32_t KeyOf(const TBlock& block, const TColorCountEntry& query) {
        const TLanes dr = block.Red - int32_t{query.Red}, dg = block.Green - int32_t{query.Green},
                     db = block.Blue - int32_t{query.Blue};
        TLanes key = (dr * dr + dg * dg + db * db) << kIndexBits | block.Index;
        TLanes other = __builtin_shufflevector(key, key, 4, 5, 6, 7, 0, 1, 2, 3);
        key = key < other ? key : other;
        other = __builtin_shufflevector(key, key, 2, 3, 0, 1, 6, 7, 4, 5);
        key = key < other ? key : other;
        other = __builtin_shufflevector(key, key, 1, 0, 3, 2, 5, 4, 7, 6);
        key = key < other ? key : other;
        return key[0];
    }

    TBlock blocks_[kPaletteEntries / kLanes];
    int blockCount_;
};

template <typename TPalette>
[[gnu::always_inline]] inline void MatchLeftovers(TColorCountTable& histogram, const TPalette& palette) {
    for (int e = 0; e < histogram.Count; ++e) {
        TColorCountEntry& entry = histogram.Entries[e];
        if (entry.Count != 0) entry.PaletteIndex = palette.Nearest(entry);
    }
}

ZELK_WIDER_CELLS void MatchLeftoversWide(TColorCountTable& histogram, const TPaletteBlocks& palette) {
    MatchLeftovers(histogram, palette);
}

// Every colour not chosen takes its nearest palette entry.
void MatchLeftoverColours(TColorCountTable& histogram, const TRGBQuad* colours, int wanted) {
    const TPaletteBlocks palette(colours, wanted);
    if (CellWidthAvailable() == TCellWidth::Wider)
        MatchLeftoversWide(histogram, palette);
    else
        MatchLeftovers(histogram, palette);
}

// Most pixels first; among equals the lower rank, the colour met first, as
// repeated scans for a strictly larger count would pick them. Only the chosen
// ones need an order.
template <typename TRankOf>
void ChooseByCount(TColorCountTable& histogram, TRGBQuad* colours, int wanted, TRankOf rankOf) {
    const int count = histogram.Count;
    const int chosen = std::min(wanted, count);
    // The order as one number per entry: fewer pixels, then a higher rank, sort later.
    struct TPlace {
        uint64_t CountAndRank;
        int Entry;
        bool operator<(const TPlace& other) const {
            return CountAndRank != other.CountAndRank ? CountAndRank < other.CountAndRank : Entry < other.Entry;
        }
    };
    TPlace places[kColorCountEntries];
    for (int e = 0; e < count; ++e) {
        const auto fewer = static_cast<uint32_t>(INT32_MAX - histogram.Entries[e].Count);
        places[e] = TPlace{uint64_t{fewer} << 32 | static_cast<uint32_t>(rankOf(e)), e};
    }
    if (chosen < count) std::nth_element(places, places + chosen, places + count);
    std::sort(places, places + chosen);
    for (int i = 0; i < chosen; ++i) {
        TColorCountEntry& entry = histogram.Entries[places[i].Entry];
        entry.PaletteIndex = static_cast<uint8_t>(i);
        entry.Count = 0;
        colours[i] = TRGBQuad{entry.Blue, entry.Green, entry.Red, 0};
    }
    for (int i = chosen; i < kPaletteEntries; ++i) colours[i] = TRGBQuad{kLeftoverGray, kLeftoverGray, kLeftoverGray, 0};
    MatchLeftoverColours(histogram, colours, wanted);
}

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
    ChooseByCount(histogram, colours, wanted, [](int entry) { return entry; });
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
            const std::vector<uint32_t> rank = RanksOfTies(*cells, *histogram, wanted, header, source);
            ChooseByCount(*histogram, colours, wanted, [&](int entry) { return rank[static_cast<size_t>(entry)]; });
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
