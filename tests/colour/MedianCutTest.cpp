/*
 * Pins the exact output of MedianCut: the colours, their order in the table and the index of each
 * pixel. The method gathers pixels into cells of 16 values per channel, sorts and splits boxes of
 * cells until the wanted number is reached or nothing is left to split, and gives each box one
 * colour. RunMedianCut is the common way in and keeps table, count and indices together. SortCells
 * is also tested alone, because the order it leaves among equal cells decides which box they go
 * to.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "ColourFixtures.h"
#include "colour/Reduction.h"

namespace zelk {
namespace {

using test::ColourOf;
using test::MakeRowImage;
using test::Rgb;

struct MedianCutResult {
    int count = 0;
    std::array<TRGBQuad, kPaletteEntries> colours{};
    std::vector<int> indices;
};

// Runs the method out of place, on a colour table filled with a marker.
MedianCutResult RunMedianCut(const test::RowImage& image, int wanted) {
    MedianCutResult result;
    result.colours.fill(TRGBQuad{0xEE, 0xEE, 0xEE, 0xEE});
    std::vector<uint8_t> destination(image.Stride8() * static_cast<size_t>(image.header.biHeight), 0xAA);
    // Goes in as the wanted number and comes back as the number of boxes made, which can be lower;
    // Palette reads only that many entries.
    result.count = wanted;
    MedianCut(image.header, image.rows.data(), destination.data(), result.colours.data(), result.count);
    result.indices = test::IndexRows(destination.data(), image.header.biWidth, image.header.biHeight);
    return result;
}

std::vector<Rgb> Palette(const MedianCutResult& result) {
    std::vector<Rgb> palette;
    for (int i = 0; i < result.count; ++i) palette.push_back(ColourOf(result.colours[static_cast<size_t>(i)]));
    return palette;
}

// A 6 x 4 image of 11 occupied cells with uneven pixel counts.
const std::vector<Rgb> kElevenCells = {
    {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}, {0xF0, 0x00, 0x00}, {0x80, 0x80, 0x80}, {0x85, 0x8F, 0x80}, {0x00, 0xFF, 0x40},
    {0x30, 0x20, 0x10}, {0x30, 0x20, 0x10}, {0x30, 0x20, 0x10}, {0xA0, 0x40, 0xC0}, {0xA0, 0x40, 0xC0}, {0x00, 0xFF, 0x40},
    {0x70, 0x70, 0x00}, {0x70, 0x71, 0x02}, {0x20, 0x90, 0xE0}, {0xF0, 0xF0, 0xF0}, {0x80, 0x80, 0x80}, {0x55, 0x00, 0x99},
    {0x10, 0x20, 0x30}, {0xF0, 0x00, 0x00}, {0xF0, 0x00, 0x00}, {0x05, 0x05, 0x05}, {0x05, 0x05, 0x05}, {0x55, 0x00, 0x99},
};

struct ExactCase {
    int wanted;
    std::vector<Rgb> palette;
    std::vector<int> indices;
};

TEST(MedianCut, SplitsAtThePixelMedianOfTheWidestBox) {
    // With 16 wanted the eleven cells end up alone in their boxes, so the count comes back as 11
    // and a colour is the top of its cell: 0x10, 0x20, 0x30 gives 31, 47, 63.
    const ExactCase cases[] = {
        {3,
         {{31, 23, 15}, {162, 93, 119}, {21, 143, 117}},
         {2, 2, 1, 1, 1, 2, 0, 0, 0, 1, 1, 2, 1, 1, 2, 1, 1, 1, 2, 1, 1, 0, 0, 1}},
        // Box 0 averages to (15, 15, 15) or less and becomes exact black.
        {5,
         {{0, 0, 0}, {167, 7, 79}, {21, 143, 117}, {63, 47, 31}, {163, 139, 143}},
         {2, 2, 1, 4, 4, 2, 3, 3, 3, 4, 4, 2, 4, 4, 2, 4, 4, 1, 2, 1, 1, 0, 0, 1}},
        {16,
         {{0, 0, 0}, {255, 15, 15}, {31, 47, 63}, {63, 47, 31}, {127, 127, 15}, {95, 15, 159}, {47, 159, 239},
          {175, 79, 207}, {15, 255, 79}, {143, 143, 143}, {255, 255, 255}},
         {2, 2, 1, 9, 9, 8, 3, 3, 3, 7, 7, 8, 4, 4, 6, 10, 9, 5, 2, 1, 1, 0, 0, 5}},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.wanted);
        const MedianCutResult result = RunMedianCut(MakeRowImage(6, 4, kElevenCells), c.wanted);
        EXPECT_EQ(result.count, static_cast<int>(c.palette.size()));
        EXPECT_EQ(Palette(result), c.palette);
        EXPECT_EQ(result.indices, c.indices);
        // For 16 wanted and 11 made, entries 11 to 15 are zero and the marker starts at 16.
        for (int i = result.count; i < kPaletteEntries; ++i) {
            // Cleared up to the wanted count, untouched from there on.
            const TRGBQuad expected = i < c.wanted ? TRGBQuad{} : TRGBQuad{0xEE, 0xEE, 0xEE, 0xEE};
            EXPECT_EQ(result.colours[static_cast<size_t>(i)], expected) << i;
        }
    }
}

struct SingleBoxCase {
    const char* name;
    std::vector<Rgb> pixels;
    int wanted;
    Rgb colour;
};

TEST(MedianCut, ColourOfABoxIsTheUnweightedMeanOfItsCells) {
    // The expected channels equal (16 * sum of the 4-bit cell values + 15) / number of cells,
    // rounded down. In the last case red cells 0 and 15 give (240 + 15) / 2 = 127, though 1000 of
    // the 1001 pixels are black; green gives 15 / 2 = 7.
    const SingleBoxCase cases[] = {
        {"one colour takes the top of its cell", {{0x35, 0x80, 0xF0}}, 256, {0x3F, 0x8F, 0xFF}},
        {"near black is exact black", {{15, 0, 7}, {3, 15, 15}}, 256, {0, 0, 0}},
        {"just above the black limit", {{0x10, 0x00, 0x0F}}, 256, {31, 15, 15}},
        {"pixel counts do not weight", [] {
             std::vector<Rgb> p(1000, Rgb{0x00, 0, 0});
             p.push_back(Rgb{0xF0, 0, 0});
             return p;
         }(), 1, {127, 7, 7}},
    };
    for (const SingleBoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MedianCutResult result = RunMedianCut(MakeRowImage(static_cast<int>(c.pixels.size()), 1, c.pixels), c.wanted);
        ASSERT_EQ(result.count, 1);
        EXPECT_EQ(ColourOf(result.colours[0]), c.colour);
        EXPECT_EQ(result.colours[0].rgbReserved, 0);
    }
}

TEST(MedianCut, TwoCellsAlwaysSplitOneToOne) {
    // The cells differ only in blue, but all extents are 255 and red comes first;
    // on equal red values the insertion sort puts the later cell in front.
    std::vector<Rgb> pixels(1000, Rgb{0, 0, 0x10});
    pixels.push_back(Rgb{0, 0, 0x20});
    // The later cell, sorted to the front, becomes entry 0 with blue 2 * 16 + 15 = 47. The 1000
    // pixels of the first cell go to entry 1.
    const MedianCutResult result = RunMedianCut(MakeRowImage(static_cast<int>(pixels.size()), 1, pixels), 2);
    ASSERT_EQ(result.count, 2);
    EXPECT_EQ(Palette(result), (std::vector<Rgb>{{15, 15, 47}, {15, 15, 31}}));
    EXPECT_EQ(result.indices.front(), 1);
    EXPECT_EQ(result.indices.back(), 0);
}

TEST(MedianCut, EveryCellOccupiedGivesExactly256Boxes) {
    std::vector<Rgb> pixels;
    // The three 4-bit digits of n are the red, green and blue cell, so pixel n lies in cell n; the
    // added 3, 9 and 15 stay below 16 and do not leave it.
    for (int n = 0; n < kColorCells; ++n)
        pixels.push_back(Rgb{static_cast<uint8_t>((n >> 8) * 16 + 3), static_cast<uint8_t>(((n >> 4) & 15) * 16 + 9),
                             static_cast<uint8_t>((n & 15) * 16 + 15)});
    const MedianCutResult result = RunMedianCut(MakeRowImage(64, 64, pixels), 256);
    ASSERT_EQ(result.count, 256);
    // Boxes are chosen by extent, not by size: they end up holding 8 to 64 cells.
    std::array<int, 256> cellsPerBox{};
    // Each cell has one pixel here, so counting pixels by index counts the cells of a box.
    for (int index : result.indices) ++cellsPerBox[static_cast<size_t>(index)];
    std::map<int, int> boxesOfSize;
    for (int cells : cellsPerBox) ++boxesOfSize[cells];
    EXPECT_EQ(boxesOfSize, (std::map<int, int>{{8, 122}, {16, 77}, {32, 55}, {64, 2}}));
    // Entry 1 fits a box of 8 cells: red values adding up to 68 give (16 * 68 + 15) / 8 = 137,
    // green and blue adding up to 4 give 79 / 8 = 9.
    const std::vector<Rgb> firstColours = {{0, 0, 0}, {137, 9, 9}, {9, 137, 9}, {9, 9, 137}, {137, 137, 9}, {137, 9, 137}};
    const std::vector<Rgb> palette = Palette(result);
    EXPECT_EQ(std::vector<Rgb>(palette.begin(), palette.begin() + 6), firstColours);
    EXPECT_EQ(ColourOf(result.colours[255]), (Rgb{72, 168, 88}));
    EXPECT_EQ(result.indices[0], 0);
    EXPECT_EQ(result.indices[1234], 220);
    EXPECT_EQ(result.indices[4095], 124);
}

TEST(MedianCut, DestinationPaddingIsCleared) {
    test::RowImage image = MakeRowImage(1, 2, {{1, 2, 3}, {200, 100, 50}});
    std::vector<uint8_t> destination(8, 0xAA);
    int count = 256;
    std::array<TRGBQuad, kPaletteEntries> colours{};
    MedianCut(image.header, image.rows.data(), destination.data(), colours.data(), count);
    EXPECT_EQ(destination, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}));
}

std::vector<int> SortedIds(const std::vector<int>& values) {
    // Sized once before pointers are taken, so they stay valid. SortCells moves only the pointers,
    // and the distance from the first cell is therefore the original position.
    std::vector<TColorCell> cells(values.size());
    std::vector<TColorCell*> list;
    for (size_t i = 0; i < values.size(); ++i) {
        cells[i].Green = static_cast<uint8_t>(values[i]);
        list.push_back(&cells[i]);
    }
    SortCells(list.data(), static_cast<int>(list.size()), 1);
    std::vector<int> ids;
    for (TColorCell* cell : list) ids.push_back(static_cast<int>(cell - cells.data()));
    return ids;
}

// In the short list the last 2 goes in front of the two earlier ones but stays behind the 1, hence
// 2, 3, 1, 0. The long list shows no such simple reversal: its 3s come out as 0, 7, 2, 4. A stable
// sort would fail both and could change the palettes expected above.
TEST(MedianCut, SortOrdersEqualCellsExactlyAsThePartitionLeavesThem) {
    // Fewer than 8 cells: insertion, each cell in front of equal earlier ones.
    EXPECT_EQ(SortedIds({2, 2, 1, 2}), (std::vector<int>{2, 3, 1, 0}));
    // 8 and more: partition around the middle cell's value first.
    EXPECT_EQ(SortedIds({3, 1, 3, 2, 3, 1, 0, 3, 2, 1}), (std::vector<int>{6, 5, 9, 1, 8, 3, 0, 7, 2, 4}));
}

}  // namespace
}  // namespace zelk
