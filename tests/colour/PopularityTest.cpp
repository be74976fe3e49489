/*
 * Checks the popularity colour reduction: its palette, pixel indices, tie order and coarsening of
 * crowded histograms. Small pictures have their results written out by hand, while photographs and
 * a seeded noise picture are compared with PlainPopularity, a slow model in this namespace.
 * RunPopularity gives the reduction prefilled buffers and returns the palette and indices in the
 * same struct the model returns, so the two compare directly. Pixels are listed in memory order
 * throughout, because that order decides which of several equally frequent colours comes first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "ColourFixtures.h"
#include "colour/Reduction.h"
#include "platform/base/Bitmap.h"

namespace zelk {
namespace {

using test::ColourOf;
using test::MakeRowImage;
using test::Rgb;

struct PopularityResult {
    std::array<TRGBQuad, kPaletteEntries> colours{};
    std::vector<int> indices;
};

// Fills both outputs with marker bytes first, so a palette entry or index the reduction leaves
// unwritten shows up as 0xEE or 0xAA instead of passing as a zero. The masks of 255 keep every bit
// at the start.
PopularityResult RunPopularity(const test::RowImage& image, int wanted) {
    PopularityResult result;
    result.colours.fill(TRGBQuad{0xEE, 0xEE, 0xEE, 0xEE});
    std::vector<uint8_t> destination(image.Stride8() * static_cast<size_t>(image.header.biHeight), 0xAA);
    PopularityReduce(image.header, result.colours.data(), image.rows.data(), 255, 255, 255, wanted, destination.data());
    result.indices = test::IndexRows(destination.data(), image.header.biWidth, image.header.biHeight);
    return result;
}

// Entries from `first` on got no colour and must be mid gray with a zero reserved byte; this also
// proves that the 0xEE filling was overwritten.
void ExpectGrayFrom(const PopularityResult& result, int first) {
    for (int i = first; i < kPaletteEntries; ++i)
        EXPECT_EQ(result.colours[static_cast<size_t>(i)], (TRGBQuad{128, 128, 128, 0})) << i;
}

// The counts are a 3, c 2, b 2 and d 1, so only the b and c places depend on the order of meeting.
TEST(Popularity, FewColoursBecomeThePaletteInOrderOfFrequency) {
    const Rgb a{10, 20, 30}, b{200, 0, 0}, c{0, 0, 255}, d{1, 1, 1};
    // b and c both cover two pixels: c is met first, in the first row in memory.
    const PopularityResult result = RunPopularity(MakeRowImage(4, 2, {a, a, d, c, b, c, b, a}), 256);
    EXPECT_EQ(ColourOf(result.colours[0]), a);
    EXPECT_EQ(ColourOf(result.colours[1]), c);
    EXPECT_EQ(ColourOf(result.colours[2]), b);
    EXPECT_EQ(ColourOf(result.colours[3]), d);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(result.colours[static_cast<size_t>(i)].rgbReserved, 0);
    ExpectGrayFrom(result, 4);
    EXPECT_EQ(result.indices, (std::vector<int>{0, 0, 3, 1, 2, 1, 2, 0}));
}

TEST(Popularity, LeftoverColoursTakeTheNearestEntryAndTheLowerOnATie) {
    // Against blue 0 and 20, halfway is 100 away from both (10 squared) and goes to entry 0; nearB
    // is 324 from a and 4 from b, so it goes to entry 1.
    const Rgb a{0, 0, 0}, b{0, 0, 20}, halfway{0, 0, 10}, nearB{0, 0, 18};
    const PopularityResult result = RunPopularity(MakeRowImage(7, 1, {a, a, a, b, b, halfway, nearB}), 2);
    EXPECT_EQ(ColourOf(result.colours[0]), a);
    EXPECT_EQ(ColourOf(result.colours[1]), b);
    ExpectGrayFrom(result, 2);
    EXPECT_EQ(result.indices, (std::vector<int>{0, 0, 0, 1, 1, 0, 1}));
}

// A white majority followed by `bases` colours, each in every combination of the
// given numbers of free low bits per channel; one pixel each.
std::vector<Rgb> WhiteAndVariants(int bases, int redLowBits, int greenLowBits, int blueLowBits) {
    // Fifty whites keep white at entry 0: with at most four free bits, merging a base's variants
    // gives no more than 16 pixels.
    std::vector<Rgb> pixels(50, Rgb{255, 255, 255});
    for (int i = 0; i < bases; ++i) {
        // Bases lie 8 apart in each channel, so up to three free low bits never run into the next
        // base. Base 1099 is red 88, green 16, blue 8.
        const int r = (i % 32) * 8, g = ((i / 32) % 32) * 8, b = (i / 1024) * 8;
        for (int vr = 0; vr < (1 << redLowBits); ++vr)
            for (int vg = 0; vg < (1 << greenLowBits); ++vg)
                for (int vb = 0; vb < (1 << blueLowBits); ++vb)
                    pixels.push_back(Rgb{static_cast<uint8_t>(r + vr), static_cast<uint8_t>(g + vg), static_cast<uint8_t>(b + vb)});
    }
    return pixels;
}

struct CoarseningCase {
    const char* name;
    std::vector<Rgb> pixels;
    Rgb white;  // white as counted: the masks in force after the last coarsening
};

TEST(Popularity, FullHistogramDropsBitsInTheOrderBlueRedGreen) {
    // 1024 bases with two blues each make 2048 colours, and white makes 2049. One more colour
    // forces a coarsening.
    std::vector<Rgb> withOneMore = WhiteAndVariants(1024, 0, 0, 1);
    withOneMore.push_back(Rgb{255, 255, 254});
    const CoarseningCase cases[] = {
        {"2049 colours fit", WhiteAndVariants(1024, 0, 0, 1), {255, 255, 255}},
        {"2050 colours drop a blue bit", withOneMore, {255, 255, 254}},
        {"then a red bit", WhiteAndVariants(1100, 1, 0, 1), {254, 255, 254}},
        {"then a green bit", WhiteAndVariants(1100, 1, 1, 1), {254, 254, 254}},
        {"then blue again", WhiteAndVariants(1100, 1, 1, 2), {254, 254, 252}},
    };
    // Each dropped bit halves the variants: 1100 bases with one free bit per channel start at 8801
    // colours with white, then 4401, 2201 and 1101, which fits after blue, red and green have each
    // lost a bit.
    for (const CoarseningCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PopularityResult result = RunPopularity(MakeRowImage(static_cast<int>(c.pixels.size()), 1, c.pixels), 256);
        EXPECT_EQ(ColourOf(result.colours[0]), c.white);
        EXPECT_EQ(result.indices.front(), 0);
        // No averaging: every entry is a masked colour of the image.
        for (const TRGBQuad& q : result.colours) {
            EXPECT_EQ(q.rgbRed & ~c.white.r & 0xFF, 0);
            EXPECT_EQ(q.rgbGreen & ~c.white.g & 0xFF, 0);
            EXPECT_EQ(q.rgbBlue & ~c.white.b & 0xFF, 0);
        }
    }
}

TEST(Popularity, MasksGivenByTheCallerApplyFromTheStart) {
    const Rgb a{0x12, 0x34, 0x56}, sameCell{0x1F, 0x3F, 0x5F}, red{0xFF, 0x00, 0x00};
    const test::RowImage image = MakeRowImage(4, 1, {red, a, sameCell, a});
    struct MaskCase {
        uint8_t red, green, blue;
        std::vector<Rgb> palette;
        std::vector<int> indices;
    };
    // Under 0xF0 a and sameCell merge into three pixels and overtake red. Under 0x0F, 0xFF, 0x0F
    // they stay apart, and red precedes sameCell at one pixel each because it is met first. The
    // second case also shows that a mask need not keep the high bits.
    const MaskCase cases[] = {
        {0xF0, 0xF0, 0xF0, {{0x10, 0x30, 0x50}, {0xF0, 0, 0}}, {1, 0, 0, 0}},
        {0x0F, 0xFF, 0x0F, {{0x02, 0x34, 0x06}, {0x0F, 0x00, 0x00}, {0x0F, 0x3F, 0x0F}}, {1, 0, 2, 0}},
    };
    for (const MaskCase& c : cases) {
        std::array<TRGBQuad, kPaletteEntries> colours{};
        std::vector<uint8_t> destination(4);
        PopularityReduce(image.header, colours.data(), image.rows.data(), c.red, c.green, c.blue, 256, destination.data());
        for (size_t i = 0; i < c.palette.size(); ++i) EXPECT_EQ(ColourOf(colours[i]), c.palette[i]) << i;
        EXPECT_EQ(test::IndexRows(destination.data(), 4, 1), c.indices);
    }
}

// The method written plainly: first-met counting with the coarsening, repeated
// scans for the most frequent colour, nearest search for the rest.
PopularityResult PlainPopularity(const test::RowImage& image) {
    const int width = image.header.biWidth, height = image.header.biHeight;
    uint8_t masks[3] = {255, 255, 255};  // red, green, blue
    std::vector<uint32_t> order;
    std::map<uint32_t, int> counts;
    // Pixels lie in memory as blue, green, red; the key packs them as 0xRRGGBB after masking, so
    // it changes whenever a mask does.
    auto masked = [&](int x, int y) {
        const uint8_t* p = image.rows.data() + static_cast<size_t>(y) * image.Stride24() + 3 * static_cast<size_t>(x);
        return (uint32_t{uint8_t(p[2] & masks[0])} << 16) | (uint32_t{uint8_t(p[1] & masks[1])} << 8) | uint8_t(p[0] & masks[2]);
    };
    for (;;) {
        // Counting starts over after each coarsening, so the order of meeting is that of the
        // merged colours under the new masks.
        order.clear();
        counts.clear();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (counts[masked(x, y)]++ == 0) order.push_back(masked(x, y));
        // The loop must end: after at most 13 coarsenings 4 red, 4 green and 3 blue bits remain,
        // which allow only 2048 colours.
        if (order.size() <= 2049) break;
        if (masks[0] < masks[1]) masks[1] = uint8_t(masks[1] << 1);
        else if (masks[0] > masks[2]) masks[0] = uint8_t(masks[0] << 1);
        else masks[2] = uint8_t(masks[2] << 1);
    }
    // Unused entries stay black here, while the reduction makes them gray, so whole palettes can
    // be compared only for pictures that still have at least 256 colours after coarsening.
    PopularityResult result;
    std::map<uint32_t, int> index;
    for (int i = 0; i < 256 && i < static_cast<int>(order.size()); ++i) {
        uint32_t best = 0;
        int bestCount = 0;
        // The strict comparison keeps the first-met colour on equal counts. Setting the winner's
        // count to zero afterwards takes it out of later scans.
        for (uint32_t colour : order)
            if (counts[colour] > bestCount) bestCount = counts[best = colour];
        counts[best] = 0;
        index[best] = i;
        result.colours[static_cast<size_t>(i)] = TRGBQuad{uint8_t(best), uint8_t(best >> 8), uint8_t(best >> 16), 0};
    }
    for (uint32_t colour : order) {
        if (index.count(colour)) continue;
        // The starting distance is above the largest possible one, 3 * 255 * 255 = 195075, so
        // entry 0 is always taken first and a later entry must be strictly nearer.
        int best = 0, bestDistance = 1 << 30;
        for (int i = 0; i < 256; ++i) {
            const TRGBQuad& q = result.colours[static_cast<size_t>(i)];
            const int dr = int(colour >> 16) - q.rgbRed, dg = int((colour >> 8) & 255) - q.rgbGreen, db = int(colour & 255) - q.rgbBlue;
            if (dr * dr + dg * dg + db * db < bestDistance) bestDistance = dr * dr + dg * dg + db * db, best = i;
        }
        index[colour] = best;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) result.indices.push_back(index[masked(x, y)]);
    return result;
}

TEST(Popularity, PhotographsGiveWhatThePlainMethodGives) {
    for (const char* name : {"hat.bmp", "bricks-color.bmp"}) {
        SCOPED_TRACE(name);
        TBitmap photo;
        photo.LoadFromFile(std::string(ZELK_CORPUS_DIR "/wuffs/") + name);
        std::vector<Rgb> pixels;  // memory order: the bottom row first
        for (int y = photo.Height() - 1; y >= 0; --y)
            for (int x = 0; x < photo.Width(); ++x) {
                // Steps three bytes per pixel, so the photographs must load as 24-bit bitmaps.
                const uint8_t* p = photo.ScanLine(y) + 3 * x;
                pixels.push_back(Rgb{p[2], p[1], p[0]});
            }
        const test::RowImage image = MakeRowImage(photo.Width(), photo.Height(), pixels);
        const PopularityResult expected = PlainPopularity(image);
        const PopularityResult actual = RunPopularity(image, 256);
        EXPECT_TRUE(std::equal(actual.colours.begin(), actual.colours.end(), expected.colours.begin()));
        EXPECT_EQ(actual.indices, expected.indices);
    }
}

// Noise where red is below 128 and, above it, 300 colours of 12 pixels each in
// shuffled places: once the masks keep 4, 4 and 3 bits, far more colours than
// fit share the count 12, and which of them reach the palette depends on where
// each was met first. Two colours of 40 pixels tie for a place too, the one in
// the last row met after the other.
TEST(Popularity, EqualCountsAfterCoarseningGoInTheOrderTheColoursWereMet) {
    test::TLcg rng{11};
    std::vector<Rgb> pixels;
    for (int i = 0; i < 5008; ++i) {
        const uint32_t c = rng.Next();
        // Masking red to seven bits keeps the noise out of the planted colours' cells, which all
        // have red of 128 or more.
        pixels.push_back(Rgb{static_cast<uint8_t>((c >> 16) & 0x7F), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    }
    for (int i = 0; i < 300; ++i) {
        // Distinct on a grid of 4 red, 4 green and 3 blue bits.
        const Rgb planted{static_cast<uint8_t>(128 + (i % 8) * 16), static_cast<uint8_t>(((i / 8) % 16) * 16),
                          static_cast<uint8_t>((i / 128) * 32)};
        pixels.insert(pixels.end(), 12, planted);
    }
    const Rgb early{240, 240, 224}, late{208, 240, 224};
    pixels.insert(pixels.end(), 40, early);
    // Shuffles with the fixed seed, so every run sees the same picture. It must come before the
    // last two insertions, which keep those 52 pixels at the end of the last row, after every
    // other colour has been met.
    for (size_t i = pixels.size() - 1; i > 0; --i) std::swap(pixels[i], pixels[rng.Next() % (i + 1)]);
    pixels.insert(pixels.end(), 40, late);
    pixels.insert(pixels.end(), 12, Rgb{176, 240, 224});
    ASSERT_EQ(pixels.size(), 8700u);

    const test::RowImage image = MakeRowImage(100, 87, pixels);
    const PopularityResult expected = PlainPopularity(image);
    const PopularityResult actual = RunPopularity(image, 256);
    EXPECT_TRUE(std::equal(actual.colours.begin(), actual.colours.end(), expected.colours.begin()));
    EXPECT_EQ(actual.indices, expected.indices);
    // Looks in the model's palette to prove that the picture really produces the tie: late must
    // have a place and early must stand before it. If early were missing, its iterator would be
    // the end and the comparison would fail.
    const auto at = [&](Rgb c) {
        return std::find_if(expected.colours.begin(), expected.colours.end(), [&](const TRGBQuad& q) { return ColourOf(q) == c; });
    };
    ASSERT_NE(at(late), expected.colours.end());
    EXPECT_LT(at(early), at(late));
}

TEST(Popularity, ColorHashIgnoresTheOrderOfTheChannels) {
    // 510 cubed is 132651000, which leaves 186 modulo 5191.
    EXPECT_EQ(ColorHash(255, 255, 255), (510u * 510u * 510u) % 5191u);
    // Colours with the same channel values in another order share a hash, so an equal hash does
    // not mean an equal colour.
    EXPECT_EQ(ColorHash(1, 2, 3), ColorHash(3, 1, 2));
    EXPECT_EQ(ColorHash(0, 0, 0), 0u);
}

}  // namespace
}  // namespace zelk
