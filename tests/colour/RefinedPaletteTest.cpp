// The refined palette: its quality against the other adaptive methods and a
// bound, exact colours up to 256, the same bytes on every run, a nearest search
// that always finds the nearest, and dithering (ordered fixed to the picture,
// diffusion keeping a flat area's mean colour).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "ColourFixtures.h"
#include "colour/RefinedPalette.h"

namespace zelk {
namespace {

using test::Picture24;

// The colours a BMP image of ConvertBitmapFormat shows, top row first.
std::vector<uint32_t> ShownColours(const std::vector<uint8_t>& bmp) {
    const TBitmapInfoHeader h = ReadInfoHeader(&bmp[kBmpFileHeaderSize]);
    const uint32_t offBits = GetLe32(&bmp[kBfOffBitsOffset]);
    const auto stride = static_cast<size_t>(ScanLineBytes(h.biWidth, 8));
    std::vector<uint32_t> colours;
    for (int y = h.biHeight - 1; y >= 0; --y)
        for (int x = 0; x < h.biWidth; ++x) {
            const uint8_t* q = &bmp[kBmpFileHeaderSize + kBmpInfoHeaderSize + 4 * size_t{bmp[offBits + y * stride + x]}];
            colours.push_back(uint32_t{q[2]} << 16 | uint32_t{q[1]} << 8 | q[0]);
        }
    return colours;
}

double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const double d = static_cast<double>(a[i] >> shift & 0xFF) - static_cast<double>(b[i] >> shift & 0xFF);
            sum += d * d;
        }
    return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * 3.0 * static_cast<double>(a.size()) / sum);
}

std::vector<uint32_t> PixelsOf(int width, int height, const test::TPixelAt& at) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(at(x, y));
    return pixels;
}

double PsnrOf(TColorReduction method, int width, int height, const test::TPixelAt& at) {
    auto bitmap = Picture24(width, height, at);
    return Psnr(ShownColours(ConvertBitmapFormat(*bitmap, TPixelFormat::pf8bit, method)->Bytes()),
                PixelsOf(width, height, at));
}

// A picture of 16,384 colours: two smooth ramps crossed, with a soft spot of
// a third colour, as gradients in animations are. 256 colours cannot be
// exact there; the refined palette must stay close and well ahead of the
// older adaptive methods (measured: 34.1 dB, popularity 11.4, median cut 27.3).
TEST(RefinedPalette, SmoothPictureIsCloseAndAheadOfTheOtherAdaptiveMethods) {
    const test::TPixelAt gradient = [](int x, int y) {
        const double spot = std::exp(-((x - 80) * (x - 80) + (y - 50) * (y - 50)) / 800.0);
        const auto red = static_cast<uint32_t>(x * 255 / 127), green = static_cast<uint32_t>(y * 255 / 127);
        const auto blue = static_cast<uint32_t>(std::lround(255 * spot));
        return red << 16 | green << 8 | blue;
    };
    const double refined = PsnrOf(TColorReduction::rdRefined, 128, 128, gradient);
    EXPECT_GE(refined, 33.5);
    EXPECT_GE(refined, PsnrOf(TColorReduction::rdPopularity, 128, 128, gradient) + 6);
    EXPECT_GE(refined, PsnrOf(TColorReduction::rdMedianCut, 128, 128, gradient) + 6);
}

struct ExactCase {
    const char* name;
    int colours;
    test::TPixelAt at;
};

// Up to 256 colours every pixel keeps its colour, also colours one step apart
// (which share a cell of the fine histogram) and a single colour.
TEST(RefinedPalette, UpTo256ColoursStayExact) {
    const ExactCase cases[] = {
        {"one colour", 1, [](int, int) { return 0x336699u; }},
        {"256 colours one step apart", 256,
         [](int x, int y) {
             const auto i = static_cast<uint32_t>((y * 16 + x) % 256);
             return (100 + (i >> 4)) << 16 | 100u << 8 | (100 + (i & 15));
         }},
        {"256 colours far apart", 256,
         [](int x, int y) {
             const auto i = static_cast<uint32_t>((y * 16 + x) % 256);
             return (i * 97 % 256) << 16 | (i * 13 % 256) << 8 | (255 - i);
         }},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> pixels = PixelsOf(16, 32, c.at);
        ASSERT_EQ(static_cast<int>(std::set<uint32_t>(pixels.begin(), pixels.end()).size()), c.colours);
        auto bitmap = Picture24(16, 32, c.at);
        const auto bmp = ConvertBitmapFormat(*bitmap, TPixelFormat::pf8bit, TColorReduction::rdRefined)->Bytes();
        EXPECT_EQ(ShownColours(bmp), pixels);
        EXPECT_EQ(ReadInfoHeader(&bmp[kBmpFileHeaderSize]).biClrImportant, static_cast<uint32_t>(c.colours));
    }
}

// The same picture gives the same bytes, whether read where it lies (24 bits)
// or reduced in place in a copy (32 bits), run after run, with every dithering.
TEST(RefinedPalette, SameBytesEveryRunAndInPlace) {
    test::TLcg random{7};
    std::vector<uint32_t> noise;
    for (int i = 0; i < 61 * 37; ++i) noise.push_back(random.Next());
    auto picture = Picture24(61, 37, [&](int x, int y) { return noise[static_cast<size_t>(y * 61 + x)]; });
    TBitmap deviceForm;
    deviceForm.Assign(picture.get());
    deviceForm.SetPixelFormat(TPixelFormat::pf32bit);
    for (TDithering dithering : {TDithering::None, TDithering::Ordered, TDithering::Diffusion}) {
        SCOPED_TRACE(static_cast<int>(dithering));
        const TReductionOptions options{TColorReduction::rdRefined, dithering};
        const auto first = ConvertBitmapFormat(*picture, TPixelFormat::pf8bit, options)->Bytes();
        EXPECT_EQ(ConvertBitmapFormat(*picture, TPixelFormat::pf8bit, options)->Bytes(), first);
        EXPECT_EQ(ConvertBitmapFormat(deviceForm, TPixelFormat::pf8bit, options)->Bytes(), first);
    }
}

// The search with its pruned neighbour lists finds what looking at every
// colour finds, from any starting guess, also beyond the listed neighbours.
TEST(RefinedPalette, NearestSearchAgreesWithLookingAtEveryColour) {
    test::TLcg random{11};
    for (int count : {1, 2, 25, 26, 256}) {
        std::vector<TColourPoint> points;
        for (int i = 0; i < count; ++i) points.push_back(PointOf(random.Next() & 0xFFFFFF));
        const TPaletteSearch search(points);
        for (int probe = 0; probe < 2000; ++probe) {
            const TColourPoint p = PointOf(random.Next() & 0xFFFFFF);
            float best = INFINITY;
            for (const TColourPoint& q : points) best = std::min(best, Distance2(p, q));
            float found = 0;
            const int index = search.Nearest(p, static_cast<int>(random.Next() % static_cast<uint32_t>(count)), &found);
            ASSERT_EQ(found, best) << count << " colours, probe " << probe;
            ASSERT_EQ(Distance2(p, points[static_cast<size_t>(index)]), best);
        }
    }
}

// Rows of 0xRRGGBB pixels, top first, as BMP rows (bottom first) of 24 bits.
struct TRows {
    TBitmapInfoHeader header{};
    std::vector<uint8_t> bytes;
    TRows(int width, int height, const test::TPixelAt& at) {
        header.biWidth = width;
        header.biHeight = height;
        header.biBitCount = 24;
        const auto stride = static_cast<size_t>(ScanLineBytes(width, 24));
        bytes.resize(stride * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &bytes[static_cast<size_t>(height - 1 - y) * stride + 3 * static_cast<size_t>(x)];
                const uint32_t c = at(x, y);
                p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
            }
    }
    // Indices top row first.
    std::vector<uint8_t> Map(TColourMapper& mapper, TDithering dithering, TPoint origin) const {
        const auto stride = static_cast<size_t>(ScanLineBytes(header.biWidth, 8));
        std::vector<uint8_t> rows(stride * static_cast<size_t>(header.biHeight));
        MapRows(header, BmpRows(header, bytes.data()), rows.data(), mapper, dithering, origin);
        std::vector<uint8_t> indices;
        for (int y = header.biHeight - 1; y >= 0; --y)
            indices.insert(indices.end(), &rows[static_cast<size_t>(y) * stride],
                           &rows[static_cast<size_t>(y) * stride + static_cast<size_t>(header.biWidth)]);
        return indices;
    }
};

std::vector<TRgb> GrayRamp(int levels) {
    std::vector<TRgb> colours;
    for (int i = 0; i < levels; ++i) colours.push_back(static_cast<uint32_t>(i * 255 / (levels - 1)) * 0x010101u);
    return colours;
}

// An animation's frame holds only a changed rectangle: mapped with the
// rectangle's place in the picture, ordered dithering gives its pixels the
// indices the whole picture gives them, so what did not change stays equal.
TEST(RefinedPalette, OrderedDitheringIsFixedToThePicture) {
    const test::TPixelAt ramp = [](int x, int y) { return static_cast<uint32_t>((x * 3 + y) % 256) * 0x010101u; };
    TColourMapper mapper(GrayRamp(9));
    const TRows whole(40, 24, ramp);
    const std::vector<uint8_t> all = whole.Map(mapper, TDithering::Ordered, TPoint{0, 0});
    EXPECT_GT(std::set<uint8_t>(all.begin(), all.end()).size(), 2u);
    for (const TPoint at : {TPoint{0, 0}, TPoint{5, 3}, TPoint{13, 9}}) {
        SCOPED_TRACE(std::to_string(at.X) + ", " + std::to_string(at.Y));
        const TRows part(11, 7, [&](int x, int y) { return ramp(at.X + x, at.Y + y); });
        const std::vector<uint8_t> indices = part.Map(mapper, TDithering::Ordered, at);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x)
                ASSERT_EQ(indices[static_cast<size_t>(y * 11 + x)],
                          all[static_cast<size_t>((at.Y + y) * 40 + at.X + x)]);
    }
}

// A flat colour between two palette colours: without dithering every pixel
// takes the nearer one; both ditherings mix the two so the area's mean stays
// near the colour.
TEST(RefinedPalette, DitheringKeepsTheMeanOfAFlatArea) {
    const TRows flat(32, 32, [](int, int) { return 0x505050u; });  // 80, between 64 and 96
    TColourMapper mapper(GrayRamp(9));
    auto mean = [&](const std::vector<uint8_t>& indices) {
        double sum = 0;
        for (uint8_t i : indices) sum += BlueOf(mapper.Colours()[i]);
        return sum / static_cast<double>(indices.size());
    };
    const std::vector<uint8_t> plain = flat.Map(mapper, TDithering::None, {});
    EXPECT_EQ(std::set<uint8_t>(plain.begin(), plain.end()).size(), 1u);
    EXPECT_NEAR(mean(flat.Map(mapper, TDithering::Ordered, {})), 80, 4);
    EXPECT_NEAR(mean(flat.Map(mapper, TDithering::Diffusion, {})), 80, 1);
}

// One palette from several pictures serves all; a picture unlike the others
// tries a palette of its own, and a frame whose colours fit a table keeps them.
TEST(RefinedPalette, AnimationPaletteTriesOwnTablesWhereTheSharedOneServesWorse) {
    auto histogramOf = [](const test::TPixelAt& at) {
        const TRows rows(64, 64, at);
        TFineHistogram h;
        h.AddRows(rows.header, BmpRows(rows.header, rows.bytes.data()));
        return h;
    };
    const test::TPixelAt reds = [](int x, int y) { return static_cast<uint32_t>(x * 4) << 16 | static_cast<uint32_t>(y * 4) << 8; };
    const test::TPixelAt blues = [](int x, int y) {
        return static_cast<uint32_t>(x * 4) | static_cast<uint32_t>(y * 4) << 8 | static_cast<uint32_t>((x ^ y) * 4) << 16;
    };
    const test::TPixelAt few = [](int x, int) { return static_cast<uint32_t>(x % 8) * 0x202020u; };
    TFineHistogram all;
    for (int i = 0; i < 30; ++i) {
        const TRows rows(64, 64, reds);
        all.AddRows(rows.header, BmpRows(rows.header, rows.bytes.data()));
    }
    const TRows other(64, 64, blues);
    all.AddRows(other.header, BmpRows(other.header, other.bytes.data()));
    TAnimationPalette palette(all, 256);
    double shared = 0, own = 0;
    EXPECT_EQ(palette.OwnCandidate(histogramOf(reds), shared, own), nullptr);
    ASSERT_NE(palette.OwnCandidate(histogramOf(blues), shared, own), nullptr);
    EXPECT_LT(own, shared / 4);
    ASSERT_NE(palette.OwnCandidate(histogramOf(few), shared, own), nullptr);
    EXPECT_EQ(own, 0);
    // Exact colours pay for a third more bytes, not for more.
    EXPECT_TRUE(TAnimationPalette::OwnPays(shared, 0, 3000, 3900));
    EXPECT_FALSE(TAnimationPalette::OwnPays(shared, 0, 300, 1068));
    // A fifth less error is worth at most a fifteenth more bytes.
    EXPECT_TRUE(TAnimationPalette::OwnPays(100, 80, 1500, 1580));
    EXPECT_FALSE(TAnimationPalette::OwnPays(100, 80, 1500, 1700));
}

}  // namespace
}  // namespace zelk
