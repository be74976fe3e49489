// Palettes that do not depend on the image: 6x6x6 and 7x8x4 levels, three ramps
// and gray. The nearest-level search is paid once at start, not per pixel.
#include <cstdlib>
#include <cstring>

#include "colour/Reduction.h"
#include "colour/ZelkGraph.h"

namespace zelk {

// Each table maps a channel value from 0 to 255 to the index of its nearest level, among 4, 6, 7
// or 8 levels. They hold zeros until BuildLevelTables has run.
TNearestLevelTable NearestLevel4{};
TNearestLevelTable NearestLevel6{};
TNearestLevelTable NearestLevel7{};
TNearestLevelTable NearestLevel8{};

namespace {

constexpr uint8_t kUnusedEntryFill = 128;  // entries past a fixed palette read mid gray
// A channel cut to its top 6 bits gives 64 steps, so the three ramps occupy entries 0 to 191.
constexpr int kTripleRampLength = 64;
constexpr int kGreenRampStart = 64;
constexpr int kBlueRampStart = 128;
constexpr int kBytesPerPixel24 = 3;

// The tables are ready before any conversion can run.
struct LevelTablesAtStart {
    // Static objects of one source file are initialised in order of definition, so this object
    // belongs below the tables it fills.
    LevelTablesAtStart() { BuildLevelTables(); }
} levelTablesAtStart;

// Takes red first, while TRGBQuad stores blue first; the swap happens only here.
TRGBQuad Quad(uint8_t red, uint8_t green, uint8_t blue, uint8_t reserved = 0) {
    return TRGBQuad{blue, green, red, reserved};
}

void FillTable(TRGBQuad* colours, TRGBQuad value) {
    for (int i = 0; i < kPaletteEntries; ++i) colours[i] = value;
}

size_t RowOffset(int y, int width, int bits) { return static_cast<size_t>(y) * ScanLineBytes(width, bits); }

// Pure red gives 77 * 255 >> 8 = 76, and white gives exactly 255, so the result always fits a
// byte.
uint8_t GrayOf(const uint8_t* bgr) {
    // The weights add up to 256: the index is the truncated luminance.
    return static_cast<uint8_t>((77u * bgr[2] + 150u * bgr[1] + 29u * bgr[0]) >> 8);
}

void RowGray(const uint8_t* source, uint8_t* destination, int width) {
    for (int x = 0; x < width; ++x) destination[x] = GrayOf(source + x * kBytesPerPixel24);
}

// The ramp a pixel shows follows a diagonal pattern: phase (x + y) mod 3.
void RowTriple(const uint8_t* source, uint8_t* destination, int width, int y) {
    // Row 1 starts with green, then blue, then red. Stepping the phase avoids a division per
    // pixel.
    int phase = y % 3;
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = source + x * kBytesPerPixel24;
        switch (phase) {
            // Red 200 becomes index 50, whose palette entry is red 4 * 50 = 200.
            case 0: destination[x] = static_cast<uint8_t>(p[2] >> 2); break;
            case 1: destination[x] = static_cast<uint8_t>(kGreenRampStart + (p[1] >> 2)); break;
            default: destination[x] = static_cast<uint8_t>(kBlueRampStart + (p[0] >> 2)); break;
        }
        phase = phase == 2 ? 0 : phase + 1;
    }
}

// Rows and pixels must be taken in rising order, because ConvertTo8Bit may reduce inside the
// source image. At width 5 an output row has 8 bytes and a source row 16, so output row 1 lands in
// source row 0, which has already been read. Going backwards, output row 2 would overwrite source
// row 1 before it was read.
void ReduceRowsOf(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination, TRowProc rowProc,
                  int destinationBits) {
    const int width = header.biWidth;
    for (int y = 0; y < header.biHeight; ++y)
        rowProc(source.Row(y), destination + RowOffset(y, width, destinationBits), width);
}

}  // namespace

// The last index is inclusive, so levels must hold lastIndex + 1 values. The strict comparison
// below gives a tie to the lower index.
uint8_t NearestLevelIndex(uint8_t value, const uint8_t* levels, uint8_t lastIndex) {
    uint8_t best = 0;
    int bestDistance = std::abs(value - levels[0]);
    for (int i = 1; i <= lastIndex; ++i) {
        const int distance = std::abs(value - levels[i]);
        if (distance < bestDistance) {
            best = static_cast<uint8_t>(i);
            bestDistance = distance;
        }
    }
    return best;
}

void BuildLevelTables() {
    // The counter is an int because a uint8_t would wrap to 0 after 255 and the loop would never
    // end.
    for (int v = 0; v < 256; ++v) {
        const auto value = static_cast<uint8_t>(v);
        NearestLevel4[v] = NearestLevelIndex(value, Levels4, 3);
        NearestLevel6[v] = NearestLevelIndex(value, Levels6, 5);
        NearestLevel7[v] = NearestLevelIndex(value, Levels7, 6);
        NearestLevel8[v] = NearestLevelIndex(value, Levels8, 7);
    }
}

// The entry order must match the index formula in Row666: levels 5, 0 and 2 give 180 + 0 + 2 = 182
// in both. The 216 combinations end at entry 215, and the rest keep the fill.
void MakePalette666(TRGBQuad* colours) {
    FillTable(colours, Quad(kUnusedEntryFill, kUnusedEntryFill, kUnusedEntryFill, kUnusedEntryFill));
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) colours[36 * r + 6 * g + b] = Quad(Levels6[r], Levels6[g], Levels6[b]);
}

// Shares its index formula with Row784, so the two must change together. The highest index is 32 *
// 6 + 4 * 7 + 3 = 223.
void MakePalette784(TRGBQuad* colours) {
    FillTable(colours, Quad(kUnusedEntryFill, kUnusedEntryFill, kUnusedEntryFill, kUnusedEntryFill));
    for (int r = 0; r < 7; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b) colours[32 * r + 4 * g + b] = Quad(Levels7[r], Levels8[g], Levels4[b]);
}

// Entry i is gray level i, which lets RowGray store the luminance directly as the index.
void MakeGrayRamp(TRGBQuad* colours) {
    for (int i = 0; i < kPaletteEntries; ++i) {
        const auto level = static_cast<uint8_t>(i);
        colours[i] = Quad(level, level, level);
    }
}

void MakeTriplePalette(TRGBQuad* colours) {
    FillTable(colours, TRGBQuad{});
    for (int i = 0; i < kTripleRampLength; ++i) {
        // Undoes the shift by 2 in RowTriple, so the brightest step is 4 * 63 = 252. Entries from
        // 192 on stay black.
        const auto level = static_cast<uint8_t>(4 * i);
        colours[i] = Quad(level, 0, 0);
        colours[kGreenRampStart + i] = Quad(0, level, 0);
        colours[kBlueRampStart + i] = Quad(0, 0, level);
    }
}

// For rows lying one after another: BmpRows derives the source stride from the header's width and
// bit count, so the header must describe the source, not the result.
void ReduceRows(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination, TRowProc rowProc,
                int destinationBits) {
    ReduceRowsOf(header, BmpRows(header, source), destination, rowProc, destinationBits);
}

void Row666(const uint8_t* source, uint8_t* destination, int width) {
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = source + x * kBytesPerPixel24;
        // Pixels are stored blue, green, red, so p[2] is red and gets the largest weight, as in
        // MakePalette666.
        destination[x] = static_cast<uint8_t>(36 * NearestLevel6[p[2]] + 6 * NearestLevel6[p[1]] + NearestLevel6[p[0]]);
    }
}

void Row784(const uint8_t* source, uint8_t* destination, int width) {
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = source + x * kBytesPerPixel24;
        destination[x] = static_cast<uint8_t>(32 * NearestLevel7[p[2]] + 4 * NearestLevel8[p[1]] + NearestLevel4[p[0]]);
    }
}

// The pointer forms of the four reductions wrap a contiguous image with BmpRows and pass it to the
// TPixelRows forms, which also accept rows with another stride.
void Reduce666(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination) {
    Reduce666(header, BmpRows(header, source), destination);
}

void Reduce784(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination) {
    Reduce784(header, BmpRows(header, source), destination);
}

void ReduceGray(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination) {
    ReduceGray(header, BmpRows(header, source), destination);
}

void ReduceTriple(const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination) {
    ReduceTriple(header, BmpRows(header, source), destination);
}

void Reduce666(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination) {
    ReduceRowsOf(header, source, destination, Row666, 8);
}

void Reduce784(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination) {
    ReduceRowsOf(header, source, destination, Row784, 8);
}

void ReduceGray(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination) {
    ReduceRowsOf(header, source, destination, RowGray, 8);
}

// Has its own loop because the diagonal pattern needs the row number, which a TRowProc does not
// receive. Rows run upwards from 0 for the same in-place reason as in ReduceRowsOf.
void ReduceTriple(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination) {
    const int width = header.biWidth;
    for (int y = 0; y < header.biHeight; ++y)
        RowTriple(source.Row(y), destination + RowOffset(y, width, 8), width, y);
}

}  // namespace zelk
