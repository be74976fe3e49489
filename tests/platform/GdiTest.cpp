// The software device interface: raster operations between the surface kinds the
// units use, stretching, and the device-context state (origin, clip, saved states).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Gdi.h"

namespace zelk {
namespace {

enum class Kind { Rgb32, Palette8, Mono };

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Rgb32: return "32-bit";
        case Kind::Palette8: return "8-bit";
        case Kind::Mono: return "mono";
    }
    // Reached only for a value outside the enumerators; a new kind needs its own case above.
    return "?";
}

// The colours every 8-bit surface here can show exactly.
const std::vector<TColor> kPaletteColors = {clBlack, clWhite, clRed, clLime, clBlue, 0x00F0F0, 0x0F0F00, 0x000F00,
                                            0x0FFFF0, clFuchsia};

// A surface with its own context; owns both.
struct Surface {
    // Makes the bitmap first and the context second, since the context is created on the finished
    // bitmap.
    explicit Surface(Kind kind, int width = 1, int height = 1) {
        switch (kind) {
            case Kind::Rgb32: bitmap.reset(CreateCompatibleBitmap(nullptr, width, height)); break;
            case Kind::Mono: bitmap.reset(CreateBitmap(width, height, 1, 1, nullptr)); break;
            case Kind::Palette8: {
                bitmap = std::make_unique<TSurface>(width, height, 8);
                // Has to be a reference, because the entries are written into the surface's own
                // table.
                auto& table = bitmap->ColorTable();
                for (size_t i = 0; i < kPaletteColors.size(); ++i) {
                    const auto c = static_cast<uint32_t>(kPaletteColors[i]);
                    // A TColor holds red in its lowest byte, while the quad begins with blue.
                    // 0x00F0F0 has red F0, green F0 and blue 00, so it is stored as {00, F0, F0,
                    // 0}.
                    table[i] = TRGBQuad{GetBValue(c), GetGValue(c), GetRValue(c), 0};
                }
                // The rest of the table repeats black, so nearest matches stay on the first entries.
                break;
            }
        }
        dc = CreateSurfaceDC(bitmap.get());
    }
    // The destructor body runs before the members are destroyed, so the context goes while its
    // bitmap still exists.
    ~Surface() { DeleteDC(dc); }
    // A copy would hold the same raw context handle and delete it a second time.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // For monochrome surfaces a value is the bit; for the others an RGB colour.
    void Set(int x, int y, uint32_t value) {
        // Raw access stores the bit itself, so a monochrome test value of 0 or 1 is not treated as
        // a colour.
        if (bitmap->DeviceMonochrome())
            bitmap->SetRawPixel(x, y, value);
        else
            bitmap->SetPixel(x, y, static_cast<TColor>(value));
    }
    uint32_t Get(int x, int y) const {
        // On an 8-bit surface this gives the colour from the table, not the index, so results
        // compare directly with RGB values.
        return bitmap->DeviceMonochrome() ? bitmap->RawPixel(x, y) : static_cast<uint32_t>(bitmap->Pixel(x, y));
    }

    std::unique_ptr<TSurface> bitmap;
    HDC dc = nullptr;
};

// The three colours at the end have defaults, so a case lists them only when it departs from black
// text on a white background. They are filled by position: to set dstText, srcBk must be given
// too.
struct RopCase {
    Kind src;
    Kind dst;
    uint32_t rop;
    uint32_t srcValue;
    uint32_t dstValue;
    uint32_t expected;
    TColor srcBk = clWhite;   // colour -> mono: pixels of this colour become 1
    TColor dstText = clBlack; // mono -> colour: 0 bits take this colour
    TColor dstBk = clWhite;   // mono -> colour: 1 bits take this colour
};

// Colours print with blue first, as a TColor stores them, so clRed shows as 0000FF.
std::string Describe(const RopCase& c) {
    char text[160];
    std::snprintf(text, sizeof text, "%s -> %s rop %06X src %06X dst %06X", KindName(c.src), KindName(c.dst), c.rop,
                  c.srcValue, c.dstValue);
    return text;
}

TEST(PlatformGdi, RasterOperationsPerPixel) {
    // The source is first converted to the destination's form and then combined. Colour: 0xF0F0F0
    // AND 0x0FFF0F gives 0x00F000. Colour to mono: blue against a red background becomes 0, and 0
    // AND 1 gives 0. Mono to colour: a 1 becomes white, which NOTSRCCOPY turns into black.
    const RopCase cases[] = {
        // Colour onto colour.
        {Kind::Rgb32, Kind::Rgb32, SRCCOPY, clRed, clBlue, clRed},
        {Kind::Rgb32, Kind::Rgb32, SRCAND, 0xF0F0F0, 0x0FFF0F, 0x00F000},
        {Kind::Rgb32, Kind::Rgb32, SRCPAINT, 0xF00000, 0x0000F0, 0xF000F0},
        {Kind::Rgb32, Kind::Rgb32, NOTSRCCOPY, 0x123456, clWhite, 0xEDCBA9},
        {Kind::Palette8, Kind::Rgb32, SRCCOPY, clLime, clBlue, clLime},
        {Kind::Palette8, Kind::Rgb32, SRCAND, 0x00F0F0, 0x0F0FFF, 0x0000F0},
        {Kind::Palette8, Kind::Rgb32, SRCPAINT, clRed, clBlue, clFuchsia},
        {Kind::Palette8, Kind::Rgb32, NOTSRCCOPY, clLime, clBlack, clFuchsia},
        {Kind::Rgb32, Kind::Palette8, SRCCOPY, 0x0000FE, clBlack, clRed},  // nearest table entry
        {Kind::Rgb32, Kind::Palette8, SRCAND, clWhite, clLime, clLime},
        {Kind::Rgb32, Kind::Palette8, SRCAND, clBlack, clLime, clBlack},
        {Kind::Palette8, Kind::Palette8, SRCPAINT, 0x00F0F0, 0x0F0F00, 0x0FFFF0},
        // Colour onto monochrome: the source's background colour becomes 1, every other colour 0.
        {Kind::Rgb32, Kind::Mono, SRCCOPY, clWhite, 0, 1},
        {Kind::Rgb32, Kind::Mono, SRCCOPY, 0xFEFFFF, 1, 0},
        {Kind::Rgb32, Kind::Mono, SRCCOPY, clFuchsia, 0, 1, clFuchsia},
        {Kind::Rgb32, Kind::Mono, SRCCOPY, clWhite, 1, 0, clFuchsia},
        {Kind::Palette8, Kind::Mono, SRCCOPY, clRed, 0, 1, clRed},
        {Kind::Palette8, Kind::Mono, SRCCOPY, clLime, 1, 0, clRed},
        {Kind::Rgb32, Kind::Mono, SRCAND, clRed, 1, 1, clRed},
        {Kind::Rgb32, Kind::Mono, SRCAND, clBlue, 1, 0, clRed},
        {Kind::Rgb32, Kind::Mono, SRCPAINT, clBlue, 1, 1, clRed},
        {Kind::Rgb32, Kind::Mono, NOTSRCCOPY, clRed, 1, 0, clRed},
        // Monochrome onto colour: 0 bits take the text colour, 1 bits the background colour.
        {Kind::Mono, Kind::Rgb32, SRCCOPY, 0, clBlue, clBlack},
        {Kind::Mono, Kind::Rgb32, SRCCOPY, 1, clBlue, clWhite},
        {Kind::Mono, Kind::Rgb32, SRCCOPY, 0, clBlue, clLime, clWhite, clLime, clRed},
        {Kind::Mono, Kind::Rgb32, SRCCOPY, 1, clBlue, clRed, clWhite, clLime, clRed},
        {Kind::Mono, Kind::Rgb32, SRCAND, 1, 0x123456, 0x123456},  // white keeps the destination
        {Kind::Mono, Kind::Rgb32, SRCAND, 0, 0x123456, clBlack},
        {Kind::Mono, Kind::Rgb32, SRCPAINT, 0, 0x123456, 0x123456},
        {Kind::Mono, Kind::Rgb32, NOTSRCCOPY, 1, clRed, clBlack},
        {Kind::Mono, Kind::Palette8, SRCCOPY, 1, clBlack, clRed, clWhite, clBlue, clRed},
        {Kind::Mono, Kind::Palette8, SRCAND, 1, clLime, clLime},
        // Monochrome onto monochrome: bits as they are.
        {Kind::Mono, Kind::Mono, SRCCOPY, 1, 0, 1},
        {Kind::Mono, Kind::Mono, NOTSRCCOPY, 1, 1, 0},
        {Kind::Mono, Kind::Mono, NOTSRCCOPY, 0, 0, 1},
        {Kind::Mono, Kind::Mono, SRCAND, 1, 0, 0},
        {Kind::Mono, Kind::Mono, SRCPAINT, 1, 0, 1},
    };
    for (const RopCase& c : cases) {
        SCOPED_TRACE(Describe(c));
        // The source pixel is at x = 1 and the first target at x = 0, so mixing up the two offsets
        // would read or write the wrong pixel.
        Surface src(c.src, 2, 1), dst(c.dst, 2, 1);
        src.Set(1, 0, c.srcValue);
        dst.Set(0, 0, c.dstValue);
        // Turning colour into bits uses the source context's background, while turning bits into
        // colour uses the destination's text and background. All three are set for each case, so a
        // mix-up of the contexts shows.
        SetBkColor(src.dc, c.srcBk);
        SetTextColor(dst.dc, c.dstText);
        SetBkColor(dst.dc, c.dstBk);
        ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 1, 0, c.rop));
        EXPECT_EQ(dst.Get(0, 0), c.expected);
        // StretchBlt at 1:1 is the same operation.
        dst.Set(1, 0, c.dstValue);
        // Writes to the second destination pixel, which starts from the same value, so the result
        // of BitBlt cannot influence it.
        ASSERT_TRUE(StretchBlt(dst.dc, 1, 0, 1, 1, src.dc, 1, 0, 1, 1, c.rop));
        EXPECT_EQ(dst.Get(1, 0), c.expected);
    }
}

TEST(PlatformGdi, PaletteRelativeColoursMatchTheirRgbValue) {
    // A key colour is handed over palette-relative (bit 25 set); it must match the same RGB.
    Surface src(Kind::Rgb32, 2, 1), mask(Kind::Mono, 2, 1);
    src.Set(0, 0, clFuchsia);
    src.Set(1, 0, clRed);
    // The flag lies above the 24 colour bits. If it took part in the comparison, no pixel would
    // match and the mask would be all 0.
    SetBkColor(src.dc, clFuchsia | static_cast<TColor>(kPaletteRelative));
    BitBlt(mask.dc, 0, 0, 2, 1, src.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(mask.Get(0, 0), 1u);
    EXPECT_EQ(mask.Get(1, 0), 0u);
    // The flag byte is dropped: 0x02123456 comes back as 0x123456, and a plain colour comes back
    // unchanged.
    EXPECT_EQ(GetNearestColor(src.dc, 0x02123456), 0x123456);
    EXPECT_EQ(GetNearestColor(src.dc, 0x654321), 0x654321);
}

// Fills a surface from rows of values, top row first.
void Fill(Surface& s, const std::vector<std::vector<uint32_t>>& rows) {
    // Values go through Set, so rows hold bits for a monochrome surface and colours for the
    // others.
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) s.Set(static_cast<int>(x), static_cast<int>(y), rows[y][x]);
}

// Returns the same row layout that Fill takes, so a whole surface can be compared with a literal
// picture.
std::vector<std::vector<uint32_t>> Dump(const Surface& s) {
    std::vector<std::vector<uint32_t>> rows(static_cast<size_t>(s.bitmap->Height()));
    for (int y = 0; y < s.bitmap->Height(); ++y)
        for (int x = 0; x < s.bitmap->Width(); ++x) rows[static_cast<size_t>(y)].push_back(s.Get(x, y));
    return rows;
}

// Distinct values for tracking where pixels end up. Z is black, which the tests also expect of
// pixels that no drawing has reached.
constexpr uint32_t A = 0x0000AA, B = 0x00BB00, C = 0xCC0000, D = 0x0D0D0D, Z = 0x000000;

TEST(PlatformGdi, StretchGrowsAndShrinksByNearestNeighbour) {
    for (Kind kind : {Kind::Rgb32, Kind::Mono}) {
        SCOPED_TRACE(KindName(kind));
        const bool mono = kind == Kind::Mono;
        // A monochrome surface has just two values, so the four pixels become a chequered pattern
        // of 1 and 0.
        const uint32_t a = mono ? 1 : A, b = mono ? 0 : B, c = mono ? 0 : C, d = mono ? 1 : D;
        Surface small(kind, 2, 2), large(kind, 4, 4);
        Fill(small, {{a, b}, {c, d}});
        // Doubling both sides turns each source pixel into a 2 x 2 block.
        ASSERT_TRUE(StretchBlt(large.dc, 0, 0, 4, 4, small.dc, 0, 0, 2, 2, SRCCOPY));
        EXPECT_EQ(Dump(large), (std::vector<std::vector<uint32_t>>{{a, a, b, b}, {a, a, b, b}, {c, c, d, d}, {c, c, d, d}}));

        Surface back(kind, 2, 2);
        // Each 2 x 2 block of the large surface holds a single value, so shrinking must give back
        // the small picture whichever pixel of the block is read.
        ASSERT_TRUE(StretchBlt(back.dc, 0, 0, 2, 2, large.dc, 0, 0, 4, 4, SRCCOPY));
        EXPECT_EQ(Dump(back), Dump(small));
    }
    // Growing from a palette surface into the device form expands through the table.
    Surface small(Kind::Palette8, 2, 2), large(Kind::Rgb32, 4, 4);
    Fill(small, {{clRed, clLime}, {clBlue, clWhite}});
    StretchBlt(large.dc, 0, 0, 4, 4, small.dc, 0, 0, 2, 2, SRCCOPY);
    // At twice the size, destination (x, y) comes from source (x / 2, y / 2): (1, 1) from (0, 0),
    // (2, 1) from (1, 0), (1, 3) from (0, 1) and (3, 2) from (1, 1).
    EXPECT_EQ(large.Get(1, 1), static_cast<uint32_t>(clRed));
    EXPECT_EQ(large.Get(2, 1), static_cast<uint32_t>(clLime));
    EXPECT_EQ(large.Get(1, 3), static_cast<uint32_t>(clBlue));
    EXPECT_EQ(large.Get(3, 2), static_cast<uint32_t>(clWhite));
}

TEST(PlatformGdi, NegativeExtentsMirror) {
    Surface src(Kind::Rgb32, 3, 1), dst(Kind::Rgb32, 3, 1);
    Fill(src, {{A, B, C}});
    // A width of -3 from x = 2 reads columns 2, 1 and 0 in that order, so the row comes out
    // reversed.
    StretchBlt(dst.dc, 0, 0, 3, 1, src.dc, 2, 0, -3, 1, SRCCOPY);
    EXPECT_EQ(Dump(dst), (std::vector<std::vector<uint32_t>>{{C, B, A}}));
}

TEST(PlatformGdi, BlitsOutsideEitherSurfaceAreCut) {
    Surface src(Kind::Rgb32, 2, 2), dst(Kind::Rgb32, 3, 3);
    Fill(src, {{A, B}, {C, D}});
    // Of the 5 x 5 target only (2, 2) lies on the surface, and it takes source (0, 0), which is A.
    EXPECT_TRUE(BitBlt(dst.dc, 2, 2, 5, 5, src.dc, 0, 0, SRCCOPY));
    // Only the lower right pixel of the block lands on the surface, so (0, 0) takes source (1, 1),
    // which is D. Cutting the target must move the source start by the same amount.
    EXPECT_TRUE(BitBlt(dst.dc, -1, -1, 2, 2, src.dc, 0, 0, SRCCOPY));
    // The target (0, 2) has no source pixel and stays untouched, while (1, 2) takes source (0, 1),
    // which is C.
    EXPECT_TRUE(BitBlt(dst.dc, 0, 2, 2, 1, src.dc, -1, 1, SRCCOPY));  // source column -1 does not exist
    EXPECT_EQ(Dump(dst), (std::vector<std::vector<uint32_t>>{{D, Z, Z}, {Z, Z, Z}, {Z, C, A}}));
    // Empty extents count as success with nothing to draw. This includes a source width of 0, from
    // which no scale could be computed.
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 0, 3, src.dc, 0, 0, SRCCOPY));
    EXPECT_TRUE(StretchBlt(dst.dc, 0, 0, 3, 3, src.dc, 0, 0, 0, 2, SRCCOPY));
}

TEST(PlatformGdi, OverlappingBlitWithinOneSurfaceCopiesTheOriginalPixels) {
    Surface s(Kind::Rgb32, 4, 1);
    Fill(s, {{A, B, C, D}});
    // Copying from left to right in place would read pixels already overwritten and spread A over
    // the whole row.
    BitBlt(s.dc, 1, 0, 3, 1, s.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(Dump(s), (std::vector<std::vector<uint32_t>>{{A, A, B, C}}));
}

TEST(PlatformGdi, ViewportOriginShiftsDestinationAndSource) {
    Surface src(Kind::Rgb32, 3, 3), dst(Kind::Rgb32, 3, 3);
    Fill(src, {{Z, Z, Z}, {Z, A, Z}, {Z, Z, Z}});
    // Starts with a value other than the origin, so the check below proves that the call filled it
    // in.
    TPoint previous{9, 9};
    EXPECT_TRUE(SetViewportOrgEx(dst.dc, 2, 1, &previous));
    EXPECT_EQ(previous, (TPoint{0, 0}));
    SetViewportOrgEx(src.dc, 1, 1, nullptr);
    BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, SRCCOPY);  // src (1,1) -> dst (2,1)
    EXPECT_EQ(dst.Get(2, 1), A);
    SetPixel(dst.dc, -2, 1, B);  // logical (-2,1) is device (0,2)
    EXPECT_EQ(dst.Get(0, 2), B);
    EXPECT_EQ(GetPixel(dst.dc, -2, 1), static_cast<TColor>(B));
    // Logical (1, 0) plus the origin (2, 1) is (3, 1), just past the last column. Reading there
    // returns all bits set, which is not a colour.
    EXPECT_EQ(GetPixel(dst.dc, 1, 0), static_cast<TColor>(0xFFFFFFFF));  // device (3,1) is outside
    // Shifted by (2, 1) the rectangle is (0, 0)-(1, 1). Right and bottom edges are exclusive, so
    // exactly one pixel is filled.
    FillSolidRect(dst.dc, Rect(-2, -1, -1, 0), C);
    EXPECT_EQ(dst.Get(0, 0), C);
}

TEST(PlatformGdi, ClipRectangleLimitsEveryDrawing) {
    Surface src(Kind::Rgb32, 4, 4), dst(Kind::Rgb32, 4, 4);
    FillSolidRect(src.dc, Rect(0, 0, 4, 4), A);
    EXPECT_EQ(GetClipBox(dst.dc), Rect(0, 0, 4, 4));
    // The result tells what is left of the clip: 2 for a rectangle, 1 when nothing remains, as
    // further down.
    EXPECT_EQ(IntersectClipRect(dst.dc, 1, 1, 3, 4), 2);
    EXPECT_EQ(IntersectClipRect(dst.dc, 0, 0, 4, 3), 2);  // clips accumulate
    // (1, 1)-(3, 4) cut with (0, 0)-(4, 3) leaves (1, 1)-(3, 3). The second call cannot widen the
    // clip again.
    EXPECT_EQ(GetClipBox(dst.dc), Rect(1, 1, 3, 3));
    BitBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(Dump(dst), (std::vector<std::vector<uint32_t>>{{Z, Z, Z, Z}, {Z, A, A, Z}, {Z, A, A, Z}, {Z, Z, Z, Z}}));
    // This pixel and the bottom row filled next both lie outside the clip, so both calls must
    // leave the surface black.
    SetPixel(dst.dc, 0, 0, B);
    FillSolidRect(dst.dc, Rect(0, 3, 4, 4), B);
    EXPECT_EQ(dst.Get(0, 0), Z);
    EXPECT_EQ(dst.Get(1, 3), Z);

    // The rectangle is taken in logical coordinates, shifted by the viewport origin.
    Surface shifted(Kind::Rgb32, 4, 4);
    SetViewportOrgEx(shifted.dc, 2, 2, nullptr);
    IntersectClipRect(shifted.dc, -2, -2, 0, -1);  // device (0,0)-(2,1)
    // The fill covers the whole surface in device terms, but the clip lets through just the first
    // two pixels of the top row.
    FillSolidRect(shifted.dc, Rect(-2, -2, 2, 2), C);
    EXPECT_EQ(Dump(shifted), (std::vector<std::vector<uint32_t>>{{C, C, Z, Z}, {Z, Z, Z, Z}, {Z, Z, Z, Z}, {Z, Z, Z, Z}}));
    // The box is reported in logical coordinates again: device (0, 0)-(2, 1) less the origin (2,
    // 2).
    EXPECT_EQ(GetClipBox(shifted.dc), Rect(-2, -2, 0, -1));

    EXPECT_EQ(IntersectClipRect(shifted.dc, 5, 5, 6, 6), 1);  // nothing left
    // An empty clip must block all drawing and must not be taken for having no clip, so the pixel
    // keeps C.
    FillSolidRect(shifted.dc, Rect(-2, -2, 2, 2), D);
    EXPECT_EQ(shifted.Get(0, 0), C);
}

TEST(PlatformGdi, SaveAndRestoreTheContextState) {
    Surface s(Kind::Rgb32, 4, 4);
    // The returned number is the depth of the saved states, counted from 1, and can be passed to
    // RestoreDC as an absolute level.
    const int first = SaveDC(s.dc);
    EXPECT_EQ(first, 1);
    SetViewportOrgEx(s.dc, 1, 1, nullptr);
    // With the origin at (1, 1) this keeps device (1, 1)-(2, 2).
    IntersectClipRect(s.dc, 0, 0, 1, 1);
    SetBkColor(s.dc, clRed);
    SetTextColor(s.dc, clLime);
    SetStretchBltMode(s.dc, COLORONCOLOR);
    EXPECT_EQ(SaveDC(s.dc), 2);
    SetViewportOrgEx(s.dc, 3, 3, nullptr);
    SetBkColor(s.dc, clBlue);

    // -1 takes back the newest saved state. The clip box checked below depends on the origin as
    // well: had the origin stayed at (3, 3), the box would read (-2, -2)-(-1, -1).
    EXPECT_TRUE(RestoreDC(s.dc, -1));
    EXPECT_EQ(GetBkColor(s.dc), clRed);
    EXPECT_EQ(GetClipBox(s.dc), Rect(0, 0, 1, 1));
    // The restore removed level 2 from the stack, so the next save gets that number again.
    EXPECT_TRUE(SaveDC(s.dc) == 2);
    EXPECT_TRUE(RestoreDC(s.dc, first));  // back to level 1 drops the newer states too
    EXPECT_EQ(GetBkColor(s.dc), clWhite);
    EXPECT_EQ(GetTextColor(s.dc), clBlack);
    EXPECT_EQ(GetStretchBltMode(s.dc), BLACKONWHITE);
    EXPECT_EQ(GetClipBox(s.dc), Rect(0, 0, 4, 4));
    // With the state of level 2 still in force, logical (0, 0) would be device (1, 1). Device (0,
    // 0) changes only if the origin has been restored, and the clip lets it through.
    SetPixel(s.dc, 0, 0, A);
    EXPECT_EQ(s.Get(0, 0), A);
    // Restoring level 1 emptied the stack, so both the relative and the absolute form must now
    // fail.
    EXPECT_FALSE(RestoreDC(s.dc, -1));
    EXPECT_FALSE(RestoreDC(s.dc, 1));
}

TEST(PlatformGdi, NewMemoryContextDefaultsAndObjectSelection) {
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetBkColor(dc), clWhite);
    EXPECT_EQ(GetTextColor(dc), clBlack);
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    EXPECT_EQ(GetMapMode(dc), MM_TEXT);
    // The setters return the previous value, which here is still the default.
    EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
    EXPECT_EQ(SetMapMode(dc, MM_TEXT), MM_TEXT);

    HBITMAP mask = CreateBitmap(3, 2, 1, 1, nullptr);
    HBITMAP colour = CreateCompatibleBitmap(dc, 3, 2);
    EXPECT_TRUE(mask->DeviceMonochrome());
    EXPECT_EQ(colour->BitCount(), 32);
    // Selecting returns the bitmap held before. A new context holds a 1 x 1 monochrome one, which
    // the caller has to keep in order to put it back later.
    HBITMAP stock = SelectObject(dc, mask);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(stock->Width(), 1);
    EXPECT_TRUE(stock->DeviceMonochrome());
    EXPECT_EQ(SelectObject(dc, colour), mask);
    // Putting the stock bitmap back releases the test's own two, so that neither is selected when
    // it is deleted below.
    EXPECT_EQ(SelectObject(dc, stock), colour);

    TPaletteObject palette;
    EXPECT_EQ(SelectPalette(dc, &palette, true), nullptr);
    EXPECT_EQ(RealizePalette(dc), 0u);
    // Deselects the palette before the context is deleted and gets back the one selected above.
    EXPECT_EQ(SelectPalette(dc, nullptr, false), &palette);

    DeleteObject(mask);
    DeleteObject(colour);
    DeleteDC(dc);
}

TEST(PlatformGdi, CreateBitmapTakesWordPaddedMonochromeRows) {
    // A row of three pixels fits in one byte but is padded to a 16-bit word, so the second row
    // starts at index 2. The highest bit is the leftmost pixel.
    const uint8_t rows[] = {0xA0, 0x00, 0x40, 0x00};  // 3 x 2: 1 0 1 / 0 1 0
    std::unique_ptr<TSurface> mask(CreateBitmap(3, 2, 1, 1, rows));
    EXPECT_EQ(mask->RawPixel(0, 0), 1u);
    EXPECT_EQ(mask->RawPixel(1, 0), 0u);
    EXPECT_EQ(mask->RawPixel(2, 0), 1u);
    EXPECT_EQ(mask->RawPixel(1, 1), 1u);
    EXPECT_EQ(mask->RawPixel(2, 1), 0u);
}

// The mask-and-combine sequence of the keyed blit, written with the primitives
// alone: key pixels must leave the destination as it was, also when stretching.
void KeyedBlit(HDC dst, int dx, int dy, int dw, int dh, HDC src, int sx, int sy, int sw, int sh, TColor key) {
    HDC inverseDC = CreateCompatibleDC(dst), maskDC = CreateCompatibleDC(dst), workDC = CreateCompatibleDC(dst),
        copyDC = CreateCompatibleDC(dst);
    // The masks have the size of the source and are stretched later; the work bitmap has the size
    // of the destination. Colour bitmaps are made to match dst, as a new memory context still
    // holds a monochrome bitmap.
    HBITMAP inverse = CreateBitmap(sw, sh, 1, 1, nullptr), mask = CreateBitmap(sw, sh, 1, 1, nullptr);
    HBITMAP work = CreateCompatibleBitmap(dst, dw, dh), copy = CreateCompatibleBitmap(dst, sw, sh);
    HBITMAP old[] = {SelectObject(inverseDC, inverse), SelectObject(maskDC, mask), SelectObject(workDC, work),
                     SelectObject(copyDC, copy)};
    // Works on a copy, because the key pixels are blacked out below and the source must stay as it
    // is.
    BitBlt(copyDC, 0, 0, sw, sh, src, sx, sy, SRCCOPY);
    // Makes the key the background colour, so the next blit sets 1 for key pixels and 0 for the
    // others.
    const TColor oldBk = SetBkColor(copyDC, key | static_cast<TColor>(kPaletteRelative));
    BitBlt(maskDC, 0, 0, sw, sh, copyDC, 0, 0, SRCCOPY);
    // Must come before the copy is masked. There the 1 bits take this context's background colour,
    // and only white keeps a pixel unchanged: lime AND a leftover fuchsia would give black.
    SetBkColor(copyDC, oldBk);
    BitBlt(inverseDC, 0, 0, sw, sh, maskDC, 0, 0, NOTSRCCOPY);
    BitBlt(workDC, 0, 0, dw, dh, dst, dx, dy, SRCCOPY);
    // Key pixels are white in the mask and keep the destination; the others are black and cut a
    // hole for the picture.
    StretchBlt(workDC, 0, 0, dw, dh, maskDC, 0, 0, sw, sh, SRCAND);
    // The inverse mask turns the key pixels of the copy black and keeps the rest.
    BitBlt(copyDC, 0, 0, sw, sh, inverseDC, 0, 0, SRCAND);
    // Black adds nothing to an OR, so key areas keep the destination and the picture fills the
    // holes. Both stretches use the same extents, so mask and picture line up pixel for pixel.
    StretchBlt(workDC, 0, 0, dw, dh, copyDC, 0, 0, sw, sh, SRCPAINT);
    // The destination is written just once, with the finished result.
    BitBlt(dst, dx, dy, dw, dh, workDC, 0, 0, SRCCOPY);
    HDC dcs[] = {inverseDC, maskDC, workDC, copyDC};
    // Selecting the old bitmap returns the temporary one, which is then free to be deleted. The
    // contexts must be listed in the same order as old.
    for (int i = 0; i < 4; ++i) DeleteObject(SelectObject(dcs[i], old[i]));
    for (HDC dc : dcs) DeleteDC(dc);
}

TEST(PlatformGdi, MaskAndCombineKeepsTheDestinationUnderKeyPixels) {
    for (Kind srcKind : {Kind::Rgb32, Kind::Palette8}) {
        SCOPED_TRACE(KindName(srcKind));
        Surface src(srcKind, 2, 2), dst(Kind::Rgb32, 6, 6);
        Fill(src, {{clRed, clLime}, {clFuchsia, clBlue}});
        FillSolidRect(dst.dc, Rect(0, 0, 6, 6), 0x0F0F00);
        // Each source pixel covers 2 x 2 pixels from (1, 1) on. The key pixel at source (0, 1)
        // falls on columns 1 and 2 of rows 3 and 4, which must keep the background.
        KeyedBlit(dst.dc, 1, 1, 4, 4, src.dc, 0, 0, 2, 2, clFuchsia);
        const uint32_t G = 0x0F0F00, R = clRed, L = clLime, U = clBlue;
        EXPECT_EQ(Dump(dst), (std::vector<std::vector<uint32_t>>{{G, G, G, G, G, G},
                                                                 {G, R, R, L, L, G},
                                                                 {G, R, R, L, L, G},
                                                                 {G, G, G, U, U, G},
                                                                 {G, G, G, U, U, G},
                                                                 {G, G, G, G, G, G}}));
        // A source made only of the key colour changes nothing.
        Surface keyOnly(srcKind, 2, 2);
        Fill(keyOnly, {{clFuchsia, clFuchsia}, {clFuchsia, clFuchsia}});
        const auto before = Dump(dst);
        // Stretches by three over the whole surface, so a single wrongly masked pixel would show
        // in the comparison.
        KeyedBlit(dst.dc, 0, 0, 6, 6, keyOnly.dc, 0, 0, 2, 2, clFuchsia);
        EXPECT_EQ(Dump(dst), before);
    }
}

}  // namespace
}  // namespace zelk
