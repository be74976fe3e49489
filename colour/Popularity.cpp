// The most frequent colours of a fixed-size histogram. When the image has more
// colours than the histogram holds, one channel loses its lowest kept bit and the
// image is counted again.
#include <algorithm>
#include <bit>
#include <numeric>

#include "colour/Reduction.h"
#include "colour/ZelkGraph.h"

namespace zelk {

namespace {

constexpr int kBytesPerPixel24 = 3;
constexpr uint8_t kLeftoverGray = 128;
constexpr int32_t kFartherThanAnyColour = 3 * 65536;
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
bool CountColorsWith(TColorCountTable& histogram, const TBitmapInfoHeader& header, const uint8_t* source,
                     TSlots slots) {
    const int width = header.biWidth;
    const size_t stride = RowStride(width, 24);
    const uint8_t redMask = histogram.RedMask, greenMask = histogram.GreenMask, blueMask = histogram.BlueMask;
    for (int y = 0; y < header.biHeight; ++y) {
        const uint8_t* p = source + static_cast<size_t>(y) * stride;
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
void MapPopularWith(const TColorCountTable& histogram, const TBitmapInfoHeader& header, const uint8_t* source,
                    uint8_t* destination, TSlots slots) {
    const int width = header.biWidth;
    const size_t sourceStride = RowStride(width, 24);
    const size_t destinationStride = RowStride(width, 8);
    const uint8_t redMask = histogram.RedMask, greenMask = histogram.GreenMask, blueMask = histogram.BlueMask;
    for (int y = 0; y < header.biHeight; ++y) {
        const uint8_t* p = source + static_cast<size_t>(y) * sourceStride;
        uint8_t* dst = destination + static_cast<size_t>(y) * destinationStride;
        for (int x = 0; x < width; ++x, p += kBytesPerPixel24) {
            const uint32_t b = p[0] & blueMask, g = p[1] & greenMask, r = p[2] & redMask;
            // Always present: the same pixels were counted with the same masks.
            dst[x] = histogram.Entries[slots.SlotOf(r, g, b)].PaletteIndex;
        }
    }
}

int32_t SquaredDistance(const TColorCountEntry& entry, const TRGBQuad& colour) {
    const int32_t dr = entry.Red - colour.rgbRed;
    const int32_t dg = entry.Green - colour.rgbGreen;
    const int32_t db = entry.Blue - colour.rgbBlue;
    return dr * dr + dg * dg + db * db;
}

uint8_t NearestPaletteIndex(const TColorCountEntry& entry, const TRGBQuad* colours, int wanted) {
    int32_t bestDistance = kFartherThanAnyColour;
    int best = 0;
    for (int i = 0; i < wanted; ++i) {
        const int32_t distance = SquaredDistance(entry, colours[i]);
        if (distance < bestDistance) {  // ties go to the lower index
            bestDistance = distance;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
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
    const TDirectLayout layout = DirectLayoutOf(histogram);
    if (layout.Size != 0) return CountColorsWith(histogram, header, source, TDirectSlots(histogram, layout));
    return CountColorsWith(histogram, header, source, THashedSlots(histogram));
}

void ChoosePopular(TColorCountTable& histogram, TRGBQuad* colours, int wanted) {
    // Most pixels first; among equals the colour met first, as repeated scans for a
    // strictly larger count would pick them.
    const int count = histogram.Count;
    int order[kColorCountEntries];
    std::iota(order, order + count, 0);
    std::stable_sort(order, order + count,
                     [&](int a, int b) { return histogram.Entries[a].Count > histogram.Entries[b].Count; });
    const int chosen = std::min(wanted, count);
    for (int i = 0; i < chosen; ++i) {
        TColorCountEntry& entry = histogram.Entries[order[i]];
        entry.PaletteIndex = static_cast<uint8_t>(i);
        entry.Count = 0;
        colours[i] = TRGBQuad{entry.Blue, entry.Green, entry.Red, 0};
    }
    for (int i = chosen; i < kPaletteEntries; ++i) colours[i] = TRGBQuad{kLeftoverGray, kLeftoverGray, kLeftoverGray, 0};
    for (int e = 0; e < count; ++e) {
        TColorCountEntry& entry = histogram.Entries[e];
        if (entry.Count != 0) entry.PaletteIndex = NearestPaletteIndex(entry, colours, wanted);
    }
}

void MapPopular(const TColorCountTable& histogram, const TBitmapInfoHeader& header, const uint8_t* source,
                uint8_t* destination) {
    // The slots are only read here; the lookups share their code with the counting.
    auto& table = const_cast<TColorCountTable&>(histogram);
    const TDirectLayout layout = DirectLayoutOf(histogram);
    if (layout.Size != 0)
        MapPopularWith(histogram, header, source, destination, TDirectSlots(table, layout));
    else
        MapPopularWith(histogram, header, source, destination, THashedSlots(table));
}

void PopularityReduce(const TBitmapInfoHeader& header, TRGBQuad* colours, const uint8_t* source, uint8_t redMask,
                      uint8_t greenMask, uint8_t blueMask, int wanted, uint8_t* destination) {
    std::unique_ptr<TColorCountTable> histogram = NewCountTable(redMask, greenMask, blueMask);
    while (!CountColors(*histogram, header, source)) {
        CoarsenMasks(redMask, greenMask, blueMask);
        ResetCountTable(*histogram, redMask, greenMask, blueMask);
    }
    ChoosePopular(*histogram, colours, wanted);
    MapPopular(*histogram, header, source, destination);
}

}  // namespace zelk
