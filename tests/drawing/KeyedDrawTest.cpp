// Keyed drawing: per-pixel results of the keyed blit at equal and stretched sizes,
// the defaults and special keys of DrawBitmapKeyed, and what it restores.
#include <gtest/gtest.h>

#include <vector>

#include "drawing/KeyedDraw.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

// An untouched pixel has to be told apart from a drawn one, so this grey differs from the four
// palette colours and also from the black and white that some tests draw.
constexpr TColor kBack = RGB(7, 7, 7);
// The position in this list is the pixel value in the source bitmaps and the digit in the expected
// pictures, so reordering it changes the meaning of the test data.
const std::vector<TColor> kPalette = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

// An 8-bit palette bitmap from rows of indices into kPalette.
std::unique_ptr<TBitmap> PaletteBitmap(const std::vector<std::vector<int>>& rows) {
    // The first row sets the width, so there must be at least one row and the others must not be
    // longer, or their bytes would be written past the bitmap's width.
    auto bmp = std::make_unique<TBitmap>();
    // The format must be one byte per pixel before rows are filled, because the loop below writes
    // one index to each byte of a scan line.
    bmp->SetPixelFormat(TPixelFormat::pf8bit);
    bmp->SetSize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    std::vector<TRGBQuad> table;
    // A quad holds blue, green, red, while a TColor has red in its low byte, hence the swapped
    // order: RGB(255, 0, 0) becomes {0, 0, 255, 0}.
    for (TColor c : kPalette) table.push_back(TRGBQuad{GetBValue(c), GetGValue(c), GetRValue(c), 0});
    bmp->SetColorTable(table);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) bmp->ScanLine(static_cast<int>(y))[x] = static_cast<uint8_t>(rows[y][x]);
    return bmp;
}

// A destination filled with kBack when it is built, so whatever a blit skips can still be
// recognised. Picture() turns the result into one string per row, which makes a failed comparison
// readable.
struct Target {
    TBitmap bitmap;
    Target(int w, int h) {
        bitmap.SetSize(w, h);
        bitmap.Canvas().Brush.Color = kBack;
        // Right and bottom are exclusive in a TRect, so this covers the bitmap to its last row and
        // column.
        bitmap.Canvas().FillRect(TRect{0, 0, w, h});
    }
    TCanvas& Canvas() { return bitmap.Canvas(); }
    // 'k' for a pixel left as it was, else the palette index drawn.
    std::vector<std::string> Picture() {
        std::vector<std::string> out;
        for (int y = 0; y < bitmap.Height(); ++y) {
            std::string row;
            for (int x = 0; x < bitmap.Width(); ++x) {
                const TColor c = bitmap.Canvas().Pixels(x, y);
                // A colour that is neither the background nor in the palette stays '?', which
                // matches no expected picture; a blended or inverted pixel therefore fails the
                // test.
                char ch = '?';
                if (c == kBack) ch = 'k';
                for (size_t i = 0; i < kPalette.size(); ++i)
                    if (c == kPalette[i]) ch = static_cast<char>('0' + i);
                row += ch;
            }
            out.push_back(row);
        }
        return out;
    }
};

using Picture = std::vector<std::string>;

TEST(KeyedDraw, RectHelpersAndPaletteRelativeColours) {
    // The helpers subtract without normalising: 2 - 5 gives -3 for the swapped edges, and 9 - 1
    // gives 8.
    EXPECT_EQ(RectWidth(TRect{5, 1, 2, 9}), -3);
    EXPECT_EQ(RectHeight(TRect{5, 1, 2, 9}), 8);
    // The top byte 0x02 marks a palette-relative colour; below it come blue 3, green 2 and red 1.
    EXPECT_EQ(ToPaletteRGB(RGB(1, 2, 3)), 0x02030201);
    EXPECT_EQ(ToPaletteRGB(clBtnFace), 0x02F0F0F0);  // system colour resolved first (headless default)
}

TEST(KeyedDraw, KeyPixelsLeaveTheDestinationAtEqualAndStretchedSizes) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> source;
        TColor key;
        int w, h;
        Picture expected;
    };
    // Stretching 2x turns one source pixel into a 2 x 2 block, so the key pixel at the top right
    // leaves four pixels alone. Shrinking four columns to two samples columns 0 and 2 without
    // blending; column 2 holds the key, which gives "0k".
    const std::vector<Case> cases = {
        {"no source pixel has the key", {{0, 1}, {2, 3}}, RGB(1, 2, 3), 2, 2, {"01", "23"}},
        {"every source pixel has the key", {{0, 0}, {0, 0}}, kPalette[0], 2, 2, {"kk", "kk"}},
        {"one key pixel stretched 2x", {{0, 1}, {2, 3}}, kPalette[1], 4, 4, {"00kk", "00kk", "2233", "2233"}},
        {"all entries of the key colour", {{3, 1, 3}}, kPalette[3], 3, 1, {"k1k"}},
        {"shrunk to one column", {{0, 1, 2, 3}}, kPalette[2], 2, 1, {"0k"}},
    };
    for (const Case& c : cases) {
        // The trace adds the row's name to a failure message, since the cases share the same
        // assertion.
        SCOPED_TRACE(c.name);
        auto source = PaletteBitmap(c.source);
        Target target(c.w, c.h);
        DrawBitmapKeyed(target.Canvas(), *source, c.key, 0, 0, c.w, c.h, 0, 0, source->Width(), source->Height());
        EXPECT_EQ(target.Picture(), c.expected);
    }
}

TEST(KeyedDraw, BlitStretchedKeyedWorksOnContexts) {
    auto source = PaletteBitmap({{0, 1, 2}, {3, 0, 1}});
    Target target(5, 3);
    // The destination starts at (1, 1), so a frame of background must survive around it. Source
    // row {0, 1, 2} keyed on index 0 becomes "k12" and, with the border, "kk12k"; row {3, 0, 1}
    // becomes "k3k1k".
    BlitStretchedKeyed(target.Canvas().Handle(), 1, 1, 3, 2, source->Canvas().Handle(), 0, 0, 3, 2, source->Palette(),
                       kPalette[0]);
    EXPECT_EQ(target.Picture(), (Picture{"kkkkk", "kk12k", "k3k1k"}));
}

TEST(KeyedDraw, DefaultsForSizesAndSource) {
    auto source = PaletteBitmap({{0, 1}, {2, 3}});
    Target whole(3, 3);
    // A zero source width selects the whole bitmap, so the corner (1, 1) and the height 5 are
    // ignored. The zero destination size then becomes the source's 2 x 2, drawn at (1, 1) with
    // index 3 left out.
    DrawBitmapKeyed(whole.Canvas(), *source, kPalette[3], 1, 1, 0, 0, 1, 1, 0, 5);
    EXPECT_EQ(whole.Picture(), (Picture{"kkk", "k01", "k2k"}));
    Target rect(2, 2);
    // The rectangle takes column 1 over both rows, one pixel wide, and widens it to two: indices 1
    // and 3 give "11" and "33". With clNone no pixel is held back.
    DrawBitmapRectKeyed(rect.Canvas(), 0, 0, 2, 2, TRect{1, 0, 2, 2}, *source, clNone);
    EXPECT_EQ(rect.Picture(), (Picture{"11", "33"}));
}

TEST(KeyedDraw, SpecialKeys) {
    auto source = PaletteBitmap({{0, 1}, {2, 0}});
    Target opaque(2, 2);
    opaque.Canvas().CopyMode = NOTSRCCOPY;  // the canvas's copy mode is the raster operation
    DrawBitmapKeyed(opaque.Canvas(), *source, clNone, 0, 0, 2, 2, 0, 0, 2, 2);
    // Pixel (0, 0) is red in the source, and inverting RGB(255, 0, 0) gives RGB(0, 255, 255). A
    // draw that ignored the copy mode would leave red here.
    EXPECT_EQ(opaque.Canvas().Pixels(0, 0), RGB(0, 255, 255));
    Target bottomLeft(2, 2);
    // With clDefault the key is read from the bitmap's bottom left pixel, here the first value of
    // the second row.
    DrawBitmapKeyed(bottomLeft.Canvas(), *source, clDefault, 0, 0, 2, 2, 0, 0, 2, 2);
    EXPECT_EQ(bottomLeft.Picture(), (Picture{"01", "k0"}));  // keyed on index 2
    Target system(2, 2);
    // The system colour has to be set before the draw, which resolves clHighlight to its current
    // value. Green then becomes the key, and index 1 is left out.
    SetSystemColor(COLOR_HIGHLIGHT, kPalette[1]);
    DrawBitmapKeyed(system.Canvas(), *source, clHighlight, 0, 0, 2, 2, 0, 0, 2, 2);
    EXPECT_EQ(system.Picture(), (Picture{"0k", "20"}));
    // The system colour is shared state that outlives this test, so the green must not stay behind
    // for later ones.
    SetSystemColor(COLOR_HIGHLIGHT, RGB(0x33, 0x99, 0xFF));
}

TEST(KeyedDraw, AMonochromeBitmapIsKeyedOnWhiteAndKeepsTheStretchMode) {
    TBitmap mono;
    mono.SetMonochrome(true);
    mono.SetSize(2, 1);
    mono.Canvas().SetPixels(0, 0, clWhite);
    mono.Canvas().SetPixels(1, 0, clBlack);
    Target target(2, 1);
    // A mode other than the one the blit may want for itself shows whether the keyed draw puts the
    // old one back.
    SetStretchBltMode(target.Canvas().Handle(), HALFTONE);
    DrawBitmapKeyed(target.Canvas(), mono, kPalette[0], 0, 0, 2, 1, 0, 0, 2, 1);
    // The key passed in was red, yet the white pixel is the one left out: for a monochrome source
    // the given key does not count.
    EXPECT_EQ(target.Canvas().Pixels(0, 0), kBack);
    EXPECT_EQ(target.Canvas().Pixels(1, 0), clBlack);
    EXPECT_EQ(GetStretchBltMode(target.Canvas().Handle()), HALFTONE);
    auto colour = PaletteBitmap({{0}});
    DrawBitmapKeyed(target.Canvas(), *colour, clNone, 0, 0, 1, 1, 0, 0, 1, 1);
    // The unkeyed copy behaves differently from the keyed one: it leaves its own stretch mode on
    // the destination.
    EXPECT_EQ(GetStretchBltMode(target.Canvas().Handle()), COLORONCOLOR);
}

TEST(KeyedDraw, TheSourceCanvasIsRestoredAlsoWhenTheCopyRaises) {
    auto source = PaletteBitmap({{0, 1}});
    int changing = 0;
    // A counting handler shows two things at once: whether drawing raises the event, and whether
    // the same handler is in place afterwards.
    source->Canvas().OnChanging = [&](TObject*) { ++changing; };
    Target target(2, 1);
    DrawBitmapKeyed(target.Canvas(), *source, kPalette[0], 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(source->Canvas().LockCount(), 0);
    ASSERT_TRUE(source->Canvas().OnChanging);
    // A work bitmap beyond the platform's limit cannot be made.
    EXPECT_THROW(DrawBitmapKeyed(target.Canvas(), *source, kPalette[0], 0, 0, 100000, 100000, 0, 0, 2, 1),
                 EOutOfResources);
    // The failed draw must release its lock and put the handler back just as the successful one
    // did, or the source would stay locked for later users.
    EXPECT_EQ(source->Canvas().LockCount(), 0);
    ASSERT_TRUE(source->Canvas().OnChanging);
    source->Canvas().OnChanging(nullptr);
    // The count comes from the direct call above alone: neither draw raised the event, and the
    // handler put back is the one that was set.
    EXPECT_EQ(changing, 1);
}

// At equal sizes the blit takes a direct route; it must keep the per-pixel rule
// (key pixels leave the destination, the rest are copied) wherever the rectangle
// lies: partly outside the destination, under a clip, from a device-form source.
TEST(KeyedDraw, UnstretchedBlitsKeepTheRuleAtEveryPlacement) {
    struct Case {
        const char* name;
        int bits;           // of the source
        int dstX, dstY;     // where the 9 x 7 source rectangle goes on the 12 x 10 destination
        int srcX, srcY;     // its corner in the 11 x 9 source
        bool clipped;       // the destination clips to (2, 1)-(10, 8)
    };
    // At (-3, -2) the first three columns and two rows of the source fall outside; at (6, 5) just
    // 6 columns and 5 rows fit. From source corner (5, 5) the rectangle reaches column 13 and row
    // 11, so its last three columns and rows lie beyond the 11 x 9 source.
    const std::vector<Case> cases = {
        {"inside", 8, 2, 2, 1, 1, false},       {"over the left and top edges", 8, -3, -2, 0, 0, false},
        {"over the right and bottom", 8, 6, 5, 2, 2, false}, {"under a clip", 8, 1, 1, 0, 0, true},
        {"four-bit source", 4, 2, 1, 1, 2, false},           {"device-form source", 32, -1, 3, 2, 0, true},
        {"one-bit source with a colour table", 1, 1, 2, 0, 1, false},
        {"source rectangle beyond the source", 8, 0, 0, 5, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap source;
        // The 32-bit case also starts as 8-bit, because the pattern is written as palette indices;
        // it is converted once they are in place.
        source.SetPixelFormat(c.bits == 1 ? TPixelFormat::pf1bit : c.bits == 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit);
        source.SetSize(11, 9);
        std::vector<TRGBQuad> table;
        for (TColor col : kPalette) table.push_back(TRGBQuad{GetBValue(col), GetGValue(col), GetRValue(col), 0});
        table.push_back(table[1]);  // a second entry of the key colour
        if (c.bits == 1) table = {table[0], table[1]};
        source.SetColorTable(table);
        // Five values let index 4, the repeated key colour, occur as well. For example (3, 0)
        // gives 21 % 5 = 1 and (2, 0) gives 14 % 5 = 4, and both must be left out. With two values
        // the pattern is a checkerboard.
        const int values = c.bits == 1 ? 2 : 5;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x)
                source.Surface()->SetRawPixel(x, y, static_cast<uint32_t>((x * 7 + y * 3) % values));
        if (c.bits == 32) source.SetPixelFormat(TPixelFormat::pf32bit);

        Target target(12, 10);
        HDC dc = target.Canvas().Handle();
        // The clip belongs to the context, so the blit must get this same dc. Its right and bottom
        // edges are exclusive: columns 2 to 9 and rows 1 to 7 stay writable, as inClip below
        // repeats.
        if (c.clipped) IntersectClipRect(dc, 2, 1, 10, 8);
        const TColor key = kPalette[1];
        BlitStretchedKeyed(dc, c.dstX, c.dstY, 9, 7, source.Canvas().Handle(), c.srcX, c.srcY, 9, 7, source.Palette(), key);

        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                // Maps a destination pixel back to its source: with the corner at 2 and source
                // corner 1, x = 3 comes from column 2. Outside the rectangle the result may be
                // negative, so it is used after the inRect test.
                const int sx = x - c.dstX + c.srcX, sy = y - c.dstY + c.srcY;
                const bool inRect = x >= c.dstX && x < c.dstX + 9 && y >= c.dstY && y < c.dstY + 7;
                const bool inClip = !c.clipped || (x >= 2 && x < 10 && y >= 1 && y < 8);
                TColor expected = kBack;
                if (inRect && inClip) {
                    // Beyond the source the copy has no pixels: black, as the mask-and-combine steps give.
                    const TColor colour = sx < 11 && sy < 9 ? source.Surface()->Pixel(sx, sy) : RGB(0, 0, 0);
                    // Colours are compared, not indices, so both entries of the key colour count
                    // as key. Black from beyond the source is not the key and does overwrite the
                    // background.
                    if (colour != key) expected = colour;
                }
                // Reading the surface directly keeps the clip of the context out of the check, so
                // pixels outside it can be verified too.
                ASSERT_EQ(target.bitmap.Surface()->Pixel(x, y), expected) << x << ", " << y;
            }
    }
}

}  // namespace
}  // namespace zelk
