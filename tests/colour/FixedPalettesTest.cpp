/*
 * Checks the fixed palettes from the bottom up: first the channel levels and the tables that find
 * the nearest one, then the colour tables built from them, then the mappings from pixels to
 * indices. Table and mapping are tested apart but must agree on the order of indices, because a
 * mapping writes only an index and the table gives it its colour. Colour tables and destination
 * rows are filled with marker bytes where the tests need to see what was written.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ColourFixtures.h"
#include "colour/Reduction.h"

namespace zelk {
namespace {

using test::MakeRowImage;
using test::Rgb;

struct LevelCase {
    const char* name;
    const uint8_t* levels;
    int count;
    const TNearestLevelTable* nearest;
    std::vector<int> lastValueOfIndex;  // the highest channel value that takes each index
};

TEST(NearestLevels, EveryChannelValueTakesTheDocumentedLevel) {
    const LevelCase cases[] = {
        {"4", Levels4, 4, &NearestLevel4, {42, 127, 212, 255}},
        {"6", Levels6, 6, &NearestLevel6, {25, 76, 127, 178, 229, 255}},
        // 64, 149 and 234 lie exactly between two levels: the lower one wins.
        {"7", Levels7, 7, &NearestLevel7, {21, 64, 106, 149, 191, 234, 255}},
        {"8", Levels8, 8, &NearestLevel8, {18, 54, 91, 127, 164, 200, 237, 255}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Doubling before the division keeps the half that integer arithmetic would drop. Level 3
        // of 7 is 127.5: 3 * 255 * 2 / 6 = 255, and (255 + 1) / 2 = 128.
        for (int k = 0; k < c.count; ++k)  // k x 255 / (n - 1), halves upward
            EXPECT_EQ(c.levels[k], (k * 255 * 2 / (c.count - 1) + 1) / 2) << "level " << k;
        int index = 0;
        for (int v = 0; v < 256; ++v) {
            // The index moves up at most once for each value, so the limits must rise strictly.
            // The last limit is 255, which keeps the index within the list. With 4 levels, 42
            // still takes index 0 and 43 takes 1.
            if (v > c.lastValueOfIndex[static_cast<size_t>(index)]) ++index;
            ASSERT_EQ((*c.nearest)[static_cast<size_t>(v)], index) << "value " << v;
        }
    }
}

TEST(NearestLevels, SearchKeepsTheLowerIndexOnATie) {
    const uint8_t levels[] = {10, 20, 30};
    // The last argument is the highest index, not the count: 2 covers all three levels. 15 is 5
    // away from both 10 and 20, 16 is nearer to 20.
    EXPECT_EQ(NearestLevelIndex(15, levels, 2), 0);
    EXPECT_EQ(NearestLevelIndex(16, levels, 2), 1);
    EXPECT_EQ(NearestLevelIndex(255, levels, 1), 1);  // only lastIndex + 1 levels are examined
}

using TColourTable = std::array<TRGBQuad, kPaletteEntries>;

// The marker shows entries that make leaves out: expected entries have a reserved byte of 0 or
// 128, so 0xEE cannot pass for one.
TColourTable Filled(void (*make)(TRGBQuad*)) {
    TColourTable table;
    table.fill(TRGBQuad{0xEE, 0xEE, 0xEE, 0xEE});
    make(table.data());
    return table;
}

TEST(FixedPalettes, Palette666HoldsTheLevelCubeThenMidGray) {
    const TColourTable table = Filled(MakePalette666);
    // Red is the slowest digit and blue the fastest, so white is 36 * 5 + 6 * 5 + 5 = 215, the
    // last entry of the cube.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                EXPECT_EQ(table[static_cast<size_t>(36 * r + 6 * g + b)], (TRGBQuad{Levels6[b], Levels6[g], Levels6[r], 0}));
    for (int i = 216; i < 256; ++i) EXPECT_EQ(table[static_cast<size_t>(i)], (TRGBQuad{128, 128, 128, 128})) << i;
}

TEST(FixedPalettes, Palette784HoldsTheLevelBoxThenMidGray) {
    const TColourTable table = Filled(MakePalette784);
    // Seven reds, eight greens and four blues: the top entry is 32 * 6 + 4 * 7 + 3 = 223.
    for (int r = 0; r < 7; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ(table[static_cast<size_t>(32 * r + 4 * g + b)], (TRGBQuad{Levels4[b], Levels8[g], Levels7[r], 0}));
    for (int i = 224; i < 256; ++i) EXPECT_EQ(table[static_cast<size_t>(i)], (TRGBQuad{128, 128, 128, 128})) << i;
}

TEST(FixedPalettes, GrayRampAndTripleRamps) {
    const TColourTable gray = Filled(MakeGrayRamp);
    const TColourTable triple = Filled(MakeTriplePalette);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        EXPECT_EQ(gray[static_cast<size_t>(i)], (TRGBQuad{v, v, v, 0}));
        // Stays black from index 192 on. The ramps climb in steps of 4, so each ends at 4 * 63 =
        // 252, not 255.
        TRGBQuad expected{};
        if (i < 64) expected.rgbRed = static_cast<uint8_t>(4 * i);
        else if (i < 128) expected.rgbGreen = static_cast<uint8_t>(4 * (i - 64));
        else if (i < 192) expected.rgbBlue = static_cast<uint8_t>(4 * (i - 128));
        EXPECT_EQ(triple[static_cast<size_t>(i)], expected) << i;
    }
}

enum class Mapping { m666, m784, Gray, Triple };

void Map(Mapping mapping, const TBitmapInfoHeader& header, const uint8_t* source, uint8_t* destination) {
    switch (mapping) {
        case Mapping::m666: Reduce666(header, source, destination); break;
        case Mapping::m784: Reduce784(header, source, destination); break;
        case Mapping::Gray: ReduceGray(header, source, destination); break;
        case Mapping::Triple: ReduceTriple(header, source, destination); break;
    }
}

struct PixelCase {
    Mapping mapping;
    Rgb colour;
    int index;
};

TEST(FixedPalettes, SinglePixelsMapToTheDocumentedIndex) {
    // Pairs of neighbouring values pin the limits: in m666 red 25 is still level 0, 26 is level 1
    // and adds 36. In m784 red 64 is a tie and takes the lower level 1, index 32. Triple looks at
    // one channel for each pixel, red for the first: 7 / 4 = 1, whatever green and blue hold.
    const PixelCase cases[] = {
        {Mapping::m666, {255, 255, 255}, 215}, {Mapping::m666, {0, 0, 0}, 0},
        {Mapping::m666, {25, 0, 0}, 0},        {Mapping::m666, {26, 0, 0}, 36},
        {Mapping::m666, {0, 0, 26}, 1},        {Mapping::m666, {0, 77, 0}, 12},
        {Mapping::m784, {255, 255, 255}, 223}, {Mapping::m784, {0, 0, 0}, 0},
        {Mapping::m784, {64, 0, 0}, 32},       {Mapping::m784, {65, 0, 0}, 64},
        {Mapping::m784, {0, 18, 0}, 0},        {Mapping::m784, {0, 19, 0}, 4},
        {Mapping::m784, {0, 0, 128}, 2},       {Mapping::Gray, {255, 0, 0}, 76},
        {Mapping::Gray, {0, 255, 0}, 149},     {Mapping::Gray, {0, 0, 255}, 28},
        {Mapping::Gray, {255, 255, 255}, 255}, {Mapping::Gray, {1, 1, 1}, 1},
        {Mapping::Triple, {255, 255, 255}, 63}, {Mapping::Triple, {7, 200, 200}, 1},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mapping " << static_cast<int>(c.mapping) << " colour " << int(c.colour.r)
                                          << "," << int(c.colour.g) << "," << int(c.colour.b));
        test::RowImage image = MakeRowImage(1, 1, {c.colour});
        Map(c.mapping, image.header, image.rows.data(), image.rows.data());
        EXPECT_EQ(image.rows[0], c.index);
    }
}

TEST(FixedPalettes, TripleShowsRedGreenBlueAlongTheDiagonals) {
    const Rgb w{255, 255, 255};
    test::RowImage image = MakeRowImage(4, 3, std::vector<Rgb>(12, w));
    Map(Mapping::Triple, image.header, image.rows.data(), image.rows.data());
    // Row 0 is the first row in memory: red, green, blue, red; each next row starts one phase later.
    EXPECT_EQ(test::IndexRows(image.rows.data(), 4, 3),
              (std::vector<int>{63, 127, 191, 63, 127, 191, 63, 127, 191, 63, 127, 191}));
}

TEST(FixedPalettes, MappingsLeaveThePaddingOfNarrowRowsAlone) {
    for (Mapping mapping : {Mapping::m666, Mapping::m784, Mapping::Gray, Mapping::Triple}) {
        test::RowImage image = MakeRowImage(1, 3, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}});
        // One pixel takes 1 byte of a 4-byte row, so three marker bytes in each row must survive.
        // MedianCut behaves differently and clears its padding.
        std::vector<uint8_t> destination(image.Stride8() * 3, 0xAA);
        Map(mapping, image.header, image.rows.data(), destination.data());
        for (size_t y = 0; y < 3; ++y)
            for (size_t pad = 1; pad < 4; ++pad) EXPECT_EQ(destination[y * 4 + pad], 0xAA);
    }
}

}  // namespace
}  // namespace zelk
