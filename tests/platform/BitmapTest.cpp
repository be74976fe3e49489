// TBitmap: BMP reading (corpus files and small fixtures of every layout), writing,
// bad data, the size limit, pixel formats, the canvas and transparency.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Bitmap.h"
#include "platform/base/Limits.h"

namespace zelk {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests bitmaps from the file bytes up to drawing on a canvas. BuildBmp turns a BmpSpec into a BMP
// file image using Put16 and Put32, StreamOf wraps the bytes in a rewound stream, and Load or
// LoadError passes them to TBitmap. Expected pixels are worked out from the raw bytes or written
// as literals, so the reader is not checked against itself. Later tests make bitmaps directly and
// check saving, format conversion, drawing, locking, change events, transparency and assignment.
// The pixel limit is shared state outside the bitmaps, and PixelLimit puts it back after a test
// that lowers it.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Overwrites four existing bytes, lowest first, and does not grow the vector: the caller must
// already have room up to at + 4.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiBitfields = 3;

// Describes a BMP file image to build byte by byte, independently of the reader.
struct BmpSpec {
    uint32_t headerSize = 40;  // 12 (core), 40, 108 (V4) or 124 (V5)
    int32_t width = 1;
    int32_t height = 1;        // negative: rows stored top-down
    uint16_t bitCount = 24;
    uint32_t compression = kBiRgb;
    uint32_t colorsUsed = 0;
    std::vector<TRGBQuad> table;  // written as is (3 bytes an entry for core headers)
    std::vector<uint32_t> masks;  // R, G, B; inside V4/V5 headers, after a 40-byte one
    std::vector<Bytes> rows;      // in file order, each padded by the builder
    // Changes only the offset field. The rows stay where they are, so a value other than 0 makes
    // the header disagree with the layout.
    int64_t offBitsDelta = 0;     // added to the true pixel offset
};

// Lays the file out in order: the file header, the info header, masks after a 40-byte header, the
// colour table, then the rows. The two fields that depend on sizes, the pixel offset at 10 and the
// file size at 2, are filled in only once the parts they measure have been added. Nothing is
// validated, so a spec can describe a broken file.
Bytes BuildBmp(const BmpSpec& s) {
    const bool core = s.headerSize == 12;
    // Zero-filled, so the fields not set below, such as the image size and the resolution, are
    // written as 0.
    Bytes header(14 + s.headerSize, 0);
    header[0] = 'B';
    header[1] = 'M';
    const size_t h = 14;
    Put32(header, h, s.headerSize);
    // A core header has 16-bit width and height and ends after the bit count, so compression,
    // colorsUsed and masks from the spec are not written into it.
    if (core) {
        Put16(header, h + 4, static_cast<uint32_t>(s.width));
        Put16(header, h + 6, static_cast<uint32_t>(s.height));
        Put16(header, h + 8, 1);
        Put16(header, h + 10, s.bitCount);
    } else {
        Put32(header, h + 4, static_cast<uint32_t>(s.width));
        Put32(header, h + 8, static_cast<uint32_t>(s.height));
        Put16(header, h + 12, 1);
        Put16(header, h + 14, s.bitCount);
        Put32(header, h + 16, s.compression);
        Put32(header, h + 32, s.colorsUsed);
        if (s.headerSize >= 52)
            for (size_t i = 0; i < s.masks.size(); ++i) Put32(header, h + 40 + 4 * i, s.masks[i]);
    }
    // A 40-byte header has no room for masks, so they follow it and push the table and pixels
    // back: three masks move the pixel offset from 54 to 66.
    if (s.headerSize == 40)
        for (uint32_t mask : s.masks) {
            header.resize(header.size() + 4);
            Put32(header, header.size() - 4, mask);
        }
    for (const TRGBQuad& q : s.table) {
        header.push_back(q.rgbBlue);
        header.push_back(q.rgbGreen);
        header.push_back(q.rgbRed);
        if (!core) header.push_back(0);
    }
    // At this point the vector ends exactly where the first row will go, so its size is the true
    // pixel offset. The sum is made in 64 signed bits because the delta may be negative.
    Put32(header, 10, static_cast<uint32_t>(static_cast<int64_t>(header.size()) + s.offBitsDelta));
    // Rows are padded to whole 32-bit units: 2 pixels of 24 bits are 48 bits, (48 + 31) / 32 = 2
    // units, so 8 bytes. A zero or negative width counts as 0, which keeps the cast to size_t from
    // making a huge stride.
    const size_t stride = ((static_cast<size_t>(s.width > 0 ? s.width : 0) * s.bitCount + 31) / 32) * 4;
    // Each row is copied, so padding leaves the spec untouched and a test can build from it again.
    // The maximum means a row longer than the stride keeps its bytes instead of being cut.
    for (Bytes row : s.rows) {
        row.resize(std::max(row.size(), stride), 0);
        header.insert(header.end(), row.begin(), row.end());
    }
    Put32(header, 2, static_cast<uint32_t>(header.size()));
    return header;
}

// Writing leaves the position at the end, so it goes back to 0 for the load to start at the
// signature.
TMemoryStream StreamOf(const Bytes& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    return stream;
}

// Loads a BMP image into a new bitmap.
std::unique_ptr<TBitmap> Load(const Bytes& bytes) {
    auto bitmap = std::make_unique<TBitmap>();
    TMemoryStream stream = StreamOf(bytes);
    bitmap->LoadFromStream(stream);
    return bitmap;
}

TColor PixelOf(TBitmap& bitmap, int x, int y) { return bitmap.Surface()->Pixel(x, y); }

// A TColor keeps red in its lowest byte while a table entry begins with blue, so the channels
// change places: RGB(1, 2, 3) becomes {3, 2, 1, 0}.
TRGBQuad Quad(TColor c) {
    const auto v = static_cast<uint32_t>(c);
    return TRGBQuad{GetBValue(v), GetGValue(v), GetRValue(v), 0};
}

// A file that cannot be opened gives an empty vector and no error, so the caller has to check for
// that.
Bytes ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---- the corpus BMPs ------------------------------------------------------

// Every pixel, read straight from the file bytes: 24-bit rows bottom-up from the pixel offset.
TEST(PlatformBmp, CorpusBitmapsLoadWithTheirSizeAndPixels) {
    struct Expected {
        const char* name;
        int width, height;
    };
    for (const Expected& e : {Expected{"bricks-color.bmp", 160, 120}, Expected{"hat.bmp", 90, 112},
                              Expected{"hibiscus.regular.bmp", 312, 442}, Expected{"harvesters.bmp", 1165, 859}}) {
        SCOPED_TRACE(e.name);
        const Bytes file = ReadFile(std::string(ZELK_CORPUS_DIR) + "/wuffs/" + e.name);
        ASSERT_FALSE(file.empty());
        // 138 is 14 bytes of file header plus 124 of V5 header. The pixel arithmetic below starts
        // from this number, so a file with another layout has to stop the test here.
        ASSERT_EQ(Get32(file, 10), 138u);  // V5 header
        ASSERT_EQ(Get32(file, 14), 124u);
        TBitmap bitmap;
        TMemoryStream stream = StreamOf(file);
        bitmap.LoadFromStream(stream);
        ASSERT_EQ(bitmap.Width(), e.width);
        ASSERT_EQ(bitmap.Height(), e.height);
        EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
        const size_t stride = ((static_cast<size_t>(e.width) * 24 + 31) / 32) * 4;
        int mismatches = 0;
        // Limits the output for a badly decoded picture: the first four mismatches are reported,
        // and no new row is started once five have been counted.
        for (int y = 0; y < e.height && mismatches < 5; ++y)
            for (int x = 0; x < e.width; ++x) {
                // The file stores the bottom row first, so row y is found height - 1 - y strides
                // in. In hat.bmp, 90 pixels wide, the stride is 272, and pixel (0, 0) lies at 138
                // + 111 * 272 = 30330.
                const size_t at = 138 + static_cast<size_t>(e.height - 1 - y) * stride + static_cast<size_t>(x) * 3;
                const TColor expected = RGB(file[at + 2], file[at + 1], file[at]);
                if (PixelOf(bitmap, x, y) != expected && ++mismatches < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
    }
}

TEST(PlatformBmp, CorpusSpotChecksWorkedOutByHand) {
    TBitmap bitmap;
    bitmap.LoadFromFile(std::string(ZELK_CORPUS_DIR) + "/wuffs/bricks-color.bmp");
    // (x, y) from the top-left corner, as RGB triples.
    EXPECT_EQ(bitmap.Canvas().Pixels(0, 0), RGB(16, 167, 247));
    // The corners lie in different rows and columns, so a picture flipped or mirrored by mistake
    // would show up here. The values are literals and do not depend on the offset arithmetic of
    // the test above.
    EXPECT_EQ(bitmap.Canvas().Pixels(159, 0), RGB(183, 69, 119));
    EXPECT_EQ(bitmap.Canvas().Pixels(0, 119), RGB(39, 197, 251));
    EXPECT_EQ(bitmap.Canvas().Pixels(159, 119), RGB(2, 36, 96));
    EXPECT_EQ(bitmap.Canvas().Pixels(80, 60), RGB(84, 4, 29));
    // Loads into the same bitmap on purpose: the 90 x 112 picture has to replace the 160 x 120 one
    // completely.
    bitmap.LoadFromFile(std::string(ZELK_CORPUS_DIR) + "/wuffs/hat.bmp");
    EXPECT_EQ(bitmap.Canvas().Pixels(89, 0), RGB(224, 196, 145));
    EXPECT_EQ(bitmap.Canvas().Pixels(45, 56), RGB(220, 185, 124));
}

// ---- layouts --------------------------------------------------------------

TEST(PlatformBmp, PaletteLayoutsLoad) {
    // 1 bit, 3 x 2: rows bottom-up.
    BmpSpec mono;
    mono.width = 3;
    mono.height = 2;
    mono.bitCount = 1;
    mono.table = {Quad(clRed), Quad(clBlue)};
    // The highest bit is the leftmost pixel. The first row is the bottom one, 010: red, blue, red.
    // The second is the top one, 101: blue, red, blue.
    mono.rows = {{0b01000000}, {0b10100000}};
    auto b1 = Load(BuildBmp(mono));
    EXPECT_EQ(b1->PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(PixelOf(*b1, 0, 0), clBlue);
    EXPECT_EQ(PixelOf(*b1, 1, 0), clRed);
    EXPECT_EQ(PixelOf(*b1, 1, 1), clBlue);
    EXPECT_EQ(b1->ColorTable(), (std::vector<TRGBQuad>{Quad(clRed), Quad(clBlue)}));

    // 4 bits with only 3 colours in the table (colorsUsed).
    BmpSpec nibble;
    nibble.width = 3;
    nibble.height = 1;
    nibble.bitCount = 4;
    nibble.colorsUsed = 3;
    nibble.table = {Quad(clBlack), Quad(clLime), Quad(clFuchsia)};
    // The high nibble is the left pixel: 0x21 gives index 2, then index 1, and the next byte gives
    // index 0.
    nibble.rows = {{0x21, 0x00}};
    auto b4 = Load(BuildBmp(nibble));
    EXPECT_EQ(b4->PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(PixelOf(*b4, 0, 0), clFuchsia);
    EXPECT_EQ(PixelOf(*b4, 1, 0), clLime);
    EXPECT_EQ(PixelOf(*b4, 2, 0), clBlack);
    // The table keeps the three entries the file declares and is not filled up to the 16 that 4
    // bits could address.
    EXPECT_EQ(b4->ColorTable().size(), 3u);

    // 8 bits, 256 entries.
    BmpSpec byte;
    byte.width = 2;
    byte.height = 1;
    byte.bitCount = 8;
    byte.table.assign(256, Quad(clBlack));
    byte.table[200] = Quad(RGB(1, 2, 3));
    byte.table[255] = Quad(clWhite);
    byte.rows = {{200, 255}};
    auto b8 = Load(BuildBmp(byte));
    EXPECT_EQ(b8->PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(PixelOf(*b8, 0, 0), RGB(1, 2, 3));
    // ScanLine gives the stored index, not the colour it stands for.
    EXPECT_EQ(b8->ScanLine(0)[1], 255);

    // A core header: 12 bytes, 3-byte table entries.
    BmpSpec core = byte;
    // Only the header form changes. The builder now writes three bytes an entry, so the pixels
    // start at 14 + 12 + 768 = 794. Reading four bytes an entry would shift the colours after the
    // first and run into the pixels.
    core.headerSize = 12;
    core.table.resize(256);
    auto bc = Load(BuildBmp(core));
    EXPECT_EQ(PixelOf(*bc, 0, 0), RGB(1, 2, 3));
    EXPECT_EQ(PixelOf(*bc, 1, 0), clWhite);
}

TEST(PlatformBmp, TopDownAndV5Layouts) {
    BmpSpec s;
    s.width = 2;
    s.height = -2;
    // With a negative height the first row is the top one. Each row has 6 bytes of pixels and gets
    // 2 of padding.
    s.rows = {{0, 0, 0xFF, 0xFF, 0, 0}, {0, 0xFF, 0, 0x10, 0x20, 0x30}};  // B, G, R
    auto topDown = Load(BuildBmp(s));
    ASSERT_EQ(topDown->Height(), 2);
    EXPECT_EQ(PixelOf(*topDown, 0, 0), clRed);
    EXPECT_EQ(PixelOf(*topDown, 1, 0), clBlue);
    EXPECT_EQ(PixelOf(*topDown, 0, 1), clLime);
    EXPECT_EQ(PixelOf(*topDown, 1, 1), RGB(0x30, 0x20, 0x10));

    s.headerSize = 124;
    // The same rows with a positive height are read from the bottom up, so the red that was at (0,
    // 0) is now at (0, 1).
    s.height = 2;
    auto bottomUp = Load(BuildBmp(s));
    EXPECT_EQ(PixelOf(*bottomUp, 0, 1), clRed);
    EXPECT_EQ(PixelOf(*bottomUp, 1, 0), RGB(0x30, 0x20, 0x10));

    // Pixels need not follow the table directly: the offset says where they are.
    s.headerSize = 40;
    Bytes gap = BuildBmp(s);
    // Six filler bytes go in right after the 14 + 40 bytes of headers, and the offset field moves
    // from 54 to 60 to match. A reader that took pixels straight after the header would see 0xEE
    // values. The file size field still says 70 although there are now 76 bytes, and the load is
    // expected to succeed all the same.
    gap.insert(gap.begin() + 54, 6, 0xEE);
    Put32(gap, 10, 60);
    auto shifted = Load(gap);
    EXPECT_EQ(PixelOf(*shifted, 1, 0), RGB(0x30, 0x20, 0x10));
}

TEST(PlatformBmp, BitfieldLayoutsLoad) {
    // 16 bits 5-6-5 after a 40-byte header, top-down.
    BmpSpec s565;
    s565.width = 3;
    s565.height = -1;
    s565.bitCount = 16;
    s565.compression = kBiBitfields;
    s565.masks = {0xF800, 0x07E0, 0x001F};
    // Values are stored low byte first. 0x8410 splits into red 16, green 32 and blue 16. Scaled to
    // 255 these are 131.6, 129.5 and 131.6, so cutting off the fraction would give 131, 129, 131
    // and fail the check below.
    s565.rows = {{0x00, 0xF8, 0xE0, 0x07, 0x10, 0x84}};  // red, green, 0x8410 (half of each)
    auto b565 = Load(BuildBmp(s565));
    EXPECT_EQ(PixelOf(*b565, 0, 0), clRed);
    EXPECT_EQ(PixelOf(*b565, 1, 0), clLime);
    EXPECT_EQ(PixelOf(*b565, 2, 0), RGB(132, 130, 132));  // 16/31, 32/63, 16/31 of 255, rounded

    // 16 bits without masks are 5-5-5.
    BmpSpec s555 = s565;
    s555.compression = kBiRgb;
    s555.masks.clear();
    // The words are 0x7C00, 0x03E0 and 0x001F, each with one 5-bit channel full. Read as 5-6-5,
    // the first would be red 15 and green 32 instead of pure red, so the test tells the two
    // layouts apart.
    s555.rows = {{0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}};
    auto b555 = Load(BuildBmp(s555));
    EXPECT_EQ(PixelOf(*b555, 0, 0), clRed);
    EXPECT_EQ(PixelOf(*b555, 1, 0), clLime);
    EXPECT_EQ(PixelOf(*b555, 2, 0), clBlue);

    // 32 bits, standard masks in a V4 header.
    BmpSpec s32;
    s32.headerSize = 108;
    s32.width = 1;
    s32.bitCount = 32;
    s32.compression = kBiBitfields;
    s32.masks = {0xFF0000, 0x00FF00, 0x0000FF};
    // The fourth byte lies outside the three masks and must not affect the colour.
    s32.rows = {{0x11, 0x22, 0x33, 0xFF}};
    auto b32 = Load(BuildBmp(s32));
    EXPECT_EQ(PixelOf(*b32, 0, 0), RGB(0x33, 0x22, 0x11));

    // 32 bits, odd masks: red in the low byte, 10-bit green, 2-bit blue at the top.
    s32.headerSize = 40;
    s32.masks = {0x000000FF, 0x0003FF00, 0xC0000000};
    // Together the bytes are 0x8003FF40. Red is 0x40, green is 0x3FF or 1023 of 1023, which scales
    // to 255, and blue is binary 10, so 2 / 3 of 255 = 170. Each channel has to be scaled by the
    // width of its own mask.
    s32.rows = {{0x40, 0xFF, 0x03, 0x80}};  // red 0x40, green all ones, blue 2 of 3
    auto odd = Load(BuildBmp(s32));
    EXPECT_EQ(PixelOf(*odd, 0, 0), RGB(0x40, 0xFF, 170));
}

// ---- bad data -------------------------------------------------------------

template <typename E>
std::string LoadError(const Bytes& bytes) {
    // Turns the outcome of a load into text that can be compared: the message of an E, the message
    // of another standard exception with a prefix, or "loaded". The E handler has to come first,
    // because the general one would also catch exceptions derived from std::exception. The prefix
    // makes a right message from a wrong type fail the comparison.
    try {
        Load(bytes);
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("wrong exception: ") + error.what();
    }
    return "loaded";
}

// A valid file of 70 bytes: 54 of headers and two rows of 8, padding included. The bad cases start
// from it, so each differs from a good file in the one way it names.
BmpSpec Small24() {
    BmpSpec s;
    s.width = 2;
    s.height = 2;
    s.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    return s;
}

TEST(PlatformBmp, BadDataIsRefusedWithTheRightError) {
    const std::string invalid = "Bitmap image is not valid";
    const std::string readError = "Stream read error";
    const Bytes good = BuildBmp(Small24());
    // If the unchanged file did not load, the refusals below would prove nothing about the
    // changes.
    ASSERT_EQ(LoadError<EInvalidGraphic>(good), "loaded");

    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    std::vector<Case> cases;
    // Changes the description before building, so the stride, offset and file size follow the
    // change.
    auto with = [&](const char* what, auto change, const std::string& message) {
        BmpSpec s = Small24();
        change(s);
        cases.push_back({what, BuildBmp(s), message});
    };
    // Overwrites four bytes of the finished file and leaves the rest alone, for values the builder
    // would otherwise act on, such as the header size.
    auto patched = [&](const char* what, size_t at, uint32_t value, const std::string& message) {
        Bytes b = good;
        Put32(b, at, value);
        cases.push_back({what, b, message});
    };
    cases.push_back({"empty", {}, readError});
    cases.push_back({"file header cut", Bytes(good.begin(), good.begin() + 10), readError});
    cases.push_back({"info header cut", Bytes(good.begin(), good.begin() + 30), readError});
    // The byte cut off is only padding of the last row, and the load must fail even so: rows are
    // needed at their full padded length.
    cases.push_back({"pixels cut", Bytes(good.begin(), good.end() - 1), readError});
    Bytes signature = good;
    signature[0] = 'X';
    cases.push_back({"signature", signature, invalid});
    patched("header size 20", 14, 20, invalid);
    patched("header size 200", 14, 200, invalid);
    with("zero width", [](BmpSpec& s) { s.width = 0; }, invalid);
    with("negative width", [](BmpSpec& s) { s.width = -2; }, invalid);
    with("zero height", [](BmpSpec& s) { s.height = 0; }, invalid);
    // The table is complete, so the compression is what gets the file refused, not a missing
    // palette.
    with("RLE8", [](BmpSpec& s) { s.bitCount = 8; s.compression = kBiRle8; s.table.assign(256, {}); }, invalid);
    with("bitfields on 24 bits", [](BmpSpec& s) { s.compression = kBiBitfields; s.masks = {0xFF0000, 0xFF00, 0xFF}; }, invalid);
    with("JPEG compression", [](BmpSpec& s) { s.compression = 4; }, invalid);
    with("7 bits", [](BmpSpec& s) { s.bitCount = 7; }, invalid);
    Bytes planes = good;
    // The plane count is a 16-bit field 12 bytes into the info header, at 14 + 12 = 26.
    planes[26] = 2;
    cases.push_back({"two planes", planes, invalid});
    with("300 colours in 8 bits", [](BmpSpec& s) { s.bitCount = 8; s.colorsUsed = 300; s.table.assign(300, {}); }, invalid);
    with("palette past the pixel offset", [](BmpSpec& s) {
        s.bitCount = 8;
        s.table.assign(256, {});
        // The palette ends at 54 + 1024 = 1078, but the offset now says 566, in the middle of it.
        // The bytes are there, so this is an invalid picture and not a read error.
        s.offBitsDelta = -512;
    }, invalid);
    with("pixel offset inside the header", [](BmpSpec& s) { s.offBitsDelta = -20; }, invalid);
    // The offset becomes 1054 in a file of 70 bytes. The header could be true of a longer file, so
    // the error is that the data run out.
    with("pixel offset past the end", [](BmpSpec& s) { s.offBitsDelta = 1000; }, readError);
    // A palette that runs past the end of the data.
    BmpSpec cutPalette;
    // With colorsUsed at 0 an 8-bit picture has 256 entries, but only 10 are written, so the file
    // ends after 94 bytes.
    cutPalette.bitCount = 8;
    cutPalette.table.assign(10, {});
    Bytes cut = BuildBmp(cutPalette);
    // Moves the offset to 1078, where a full palette would end. Otherwise the palette would
    // overlap the pixel offset and the file would be refused as invalid before the data ran out.
    Put32(cut, 10, 14 + 40 + 1024);
    cases.push_back({"palette past the end", cut, readError});
    // Height -2^31 has no positive counterpart.
    patched("height INT32_MIN", 22, 0x80000000u, invalid);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected message also selects the expected exception type, so both are checked for
        // each case.
        if (c.message == readError)
            EXPECT_EQ(LoadError<EReadError>(c.bytes), c.message);
        else
            EXPECT_EQ(LoadError<EInvalidGraphic>(c.bytes), c.message);
    }
}

TEST(PlatformBmp, AbsurdSizesAreRefusedBeforeAnyPixelMemory) {
    // Holds only while no other test has left a changed limit behind, which is why PixelLimit
    // restores it.
    EXPECT_EQ(MaxBitmapPixels(), kDefaultMaxBitmapPixels);
    EXPECT_EQ(kDefaultMaxBitmapPixels, int64_t{1} << 28);
    struct Case {
        int32_t width, height;
        uint16_t bits;
        const char* size;
    };
    // The sizes exceed the limit in different ways. 2147483647 squared still fits a signed 64-bit
    // count, but at 4 bytes a pixel the byte count would not. The last case needs only about 2^28
    // bytes at 1 bit a pixel, yet it is refused, because the limit counts pixels and not bytes.
    // The negative height is reported without its sign.
    for (const Case& c : {Case{100000, 100000, 24, "100000 x 100000"}, Case{100000, -100000, 32, "100000 x 100000"},
                          Case{0x7FFFFFFF, 0x7FFFFFFF, 32, "2147483647 x 2147483647"},
                          Case{0x7FFFFFFF, 1, 1, "2147483647 x 1"}}) {
        SCOPED_TRACE(c.size);
        BmpSpec s;
        s.width = c.width;
        s.height = c.height;
        s.bitCount = c.bits;
        if (c.bits == 1) s.table = {Quad(clBlack), Quad(clWhite)};
        Bytes bytes = BuildBmp(s);
        bytes.resize(bytes.size() + 6, 0);  // a few bytes of "pixels": about 60 in all
        const std::string message = LoadError<EOutOfResources>(bytes);
        EXPECT_NE(message.find(c.size), std::string::npos) << "message: " << message;
    }
    // Within the limit but larger than the data: the data run out, nothing is allocated.
    BmpSpec s;
    // 16000 x 16000 is 256000000 pixels, below the limit of 268435456, so the size check lets it
    // through. The file holds only the 54 header bytes.
    s.width = 16000;
    s.height = 16000;
    Bytes bytes = BuildBmp(s);
    EXPECT_EQ(LoadError<EReadError>(bytes), "Stream read error");
}

// Sets the pixel limit for one test and puts the old one back.
class PixelLimit {
public:
    // The old limit is read in the initializer list, before the body replaces it.
    explicit PixelLimit(int64_t pixels) : saved_(MaxBitmapPixels()) { SetMaxBitmapPixels(pixels); }
    // Runs also when the test leaves early through a failed assertion or an exception, so the
    // lowered limit does not reach later tests.
    ~PixelLimit() { SetMaxBitmapPixels(saved_); }

private:
    int64_t saved_;
};

TEST(PlatformBmp, LoweredLimitAppliesToFilesAndNewBitmaps) {
    // The limit itself is allowed: 10 x 10 makes exactly 100 pixels and passes, while 11 x 10
    // makes 110 and is refused.
    PixelLimit limit(100);
    TBitmap bitmap;
    bitmap.SetSize(10, 10);
    try {
        bitmap.SetSize(11, 10);
        FAIL() << "a bitmap above the limit was made";
    } catch (const EOutOfResources& error) {
        EXPECT_EQ(std::string(error.what()), "Bitmap of 11 x 10 pixels exceeds the limit of 100 pixels");
    }
    EXPECT_EQ(bitmap.Width(), 10);  // unchanged by the refused request

    BmpSpec s;
    s.width = 20;
    s.height = 20;
    s.rows.assign(20, Bytes(60, 0x7F));
    EXPECT_NE(LoadError<EOutOfResources>(BuildBmp(s)).find("20 x 20"), std::string::npos);
    s.width = 10;
    // At exactly 100 pixels the file loads, so the boundary is the same for files as for SetSize.
    s.height = 10;
    s.rows.assign(10, Bytes(30, 0x7F));
    EXPECT_EQ(LoadError<EOutOfResources>(BuildBmp(s)), "loaded");
}

TEST(PlatformBmp, FailedLoadLeavesTheBitmapAsItWas) {
    TBitmap bitmap;
    bitmap.SetSize(2, 1);
    bitmap.Canvas().SetPixels(1, 0, clRed);
    Bytes bad = BuildBmp(Small24());
    // Cuts two bytes of padding and the last byte of a pixel. The headers and the first row are
    // intact, so the failure comes only after the new size is known. A reader that changed the
    // bitmap as it went along would lose the red pixel.
    bad.resize(bad.size() - 3);
    TMemoryStream stream = StreamOf(bad);
    EXPECT_THROW(bitmap.LoadFromStream(stream), EReadError);
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.Canvas().Pixels(1, 0), clRed);
}

// ---- writing --------------------------------------------------------------

TEST(PlatformBmp, EveryPixelFormatSurvivesARoundTrip) {
    for (TPixelFormat format :
         {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TBitmap bitmap;
        // Chosen before the size, so the pixels are made in this format and not converted to it.
        bitmap.SetPixelFormat(format);
        bitmap.SetSize(13, 5);  // odd width: rows need padding
        SCOPED_TRACE(bitmap.BitCount());
        ASSERT_EQ(bitmap.PixelFormat(), format);
        if (bitmap.BitCount() <= 8) {
            // One entry for each index the depth can hold: 2, 16 or 256. The green values 255 - i
            // differ from one another, so a shifted or shortened table does not compare equal.
            std::vector<TRGBQuad> table(size_t{1} << bitmap.BitCount());
            for (size_t i = 0; i < table.size(); ++i)
                table[i] = TRGBQuad{static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x55), 0};
            bitmap.SetColorTable(table);
        }
        TSurface& s = *bitmap.Surface();
        // Keeps the values within what a pixel can hold: an index below 2, 16 or 256, or 24 bits
        // of colour. In the 32-bit format the top byte stays 0.
        const uint32_t valueMask = s.BitCount() <= 8 ? (1u << s.BitCount()) - 1 : 0xFFFFFFu;
        // Fills the surface with a scattered pattern that is the same in each run. The
        // multiplication by an unsigned constant wraps around, which is well defined.
        for (int y = 0; y < s.Height(); ++y)
            for (int x = 0; x < s.Width(); ++x)
                s.SetRawPixel(x, y, static_cast<uint32_t>((x * 7919 + y * 104729) * 2654435761u) & valueMask);

        TMemoryStream stream;
        bitmap.SaveToStream(stream);
        stream.SetPosition(0);
        TBitmap loaded;
        loaded.LoadFromStream(stream);
        EXPECT_EQ(loaded.PixelFormat(), format);
        EXPECT_EQ(loaded.Width(), 13);
        EXPECT_EQ(loaded.Height(), 5);
        EXPECT_EQ(loaded.ColorTable(), bitmap.ColorTable());
        // Compares the stored row bytes, so two different indices with the same colour would still
        // count as a difference.
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(Bytes(loaded.ScanLine(y), loaded.ScanLine(y) + loaded.RowBytes()),
                      Bytes(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowBytes()))
                << "row " << y;
        EXPECT_TRUE(loaded.Equals(&bitmap));
    }
}

TEST(PlatformBmp, WrittenFileHasThePlainLayout) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    bitmap.SetSize(3, 2);
    bitmap.ScanLine(0)[0] = 9;  // top row: written last
    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    const Bytes& b = stream.Bytes();
    // The table is written in full, 256 entries of 4 bytes, and each row of 3 pixels is padded to
    // 4 bytes: 1086 bytes in all.
    ASSERT_EQ(b.size(), 14u + 40u + 1024u + 2u * 4u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(Get32(b, 2), b.size());
    EXPECT_EQ(Get32(b, 10), 1078u);
    EXPECT_EQ(Get32(b, 14), 40u);
    EXPECT_EQ(Get32(b, 18), 3u);
    EXPECT_EQ(Get32(b, 22), 2u);
    EXPECT_EQ(b[28], 8);
    EXPECT_EQ(Get32(b, 30), kBiRgb);
    // Rows go out bottom first, so the top row starts one stride of 4 bytes after the pixel
    // offset.
    EXPECT_EQ(b[1078 + 4], 9);
}

// ---- pixel formats --------------------------------------------------------

TEST(PlatformBitmap, NewBitmapsAreInTheDeviceForm) {
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.Empty());
    // The empty bitmap already reports the device form. The 32 bits belong to the pixels and are
    // checked only after SetSize has made some.
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pfDevice);
    EXPECT_EQ(bitmap.HandleType(), TBitmapHandleType::bmDDB);
    bitmap.SetSize(2, 2);
    EXPECT_FALSE(bitmap.Empty());
    EXPECT_EQ(bitmap.BitCount(), 32);
    EXPECT_EQ(bitmap.Canvas().Pixels(1, 1), clBlack);

    // A format chosen before the size is the one the pixels get.
    TBitmap eight;
    eight.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(eight.PixelFormat(), TPixelFormat::pf8bit);
    eight.SetSize(4, 1);
    EXPECT_EQ(eight.BitCount(), 8);
    EXPECT_EQ(eight.ColorTable(), StandardColorTable(8));
}

TEST(PlatformBitmap, PixelFormatConversions) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(4, 1);
    // Two colours that the smaller tables can hold exactly and two that they cannot, so both kept
    // and replaced colours are covered.
    const TColor colours[] = {clRed, clWhite, RGB(0x7F, 0x7F, 0x7F), RGB(10, 20, 30)};
    for (int x = 0; x < 4; ++x) bitmap.Canvas().SetPixels(x, 0, colours[x]);

    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelOf(bitmap, x, 0), colours[x]);

    // Down to 8 bits: nearest entry of the standard table.
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    EXPECT_EQ(bitmap.BitCount(), 8);
    EXPECT_EQ(PixelOf(bitmap, 0, 0), clRed);
    EXPECT_EQ(PixelOf(bitmap, 1, 0), clWhite);
    EXPECT_EQ(PixelOf(bitmap, 2, 0), RGB(124, 124, 124));  // nearest entries of the standard table
    EXPECT_EQ(PixelOf(bitmap, 3, 0), RGB(20, 20, 20));

    // Starts from the 8-bit result, not from the first colours: the grey is already 124, and 128
    // is 4 away from it in each channel.
    bitmap.SetPixelFormat(TPixelFormat::pf4bit);
    EXPECT_EQ(PixelOf(bitmap, 0, 0), clRed);
    EXPECT_EQ(PixelOf(bitmap, 2, 0), RGB(128, 128, 128));

    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    EXPECT_TRUE(bitmap.Monochrome());
    // Of the two colours left, black is nearer to pure red, which differs from it in one channel
    // and from white in two.
    EXPECT_EQ(PixelOf(bitmap, 0, 0), clBlack);
    EXPECT_EQ(PixelOf(bitmap, 1, 0), clWhite);

    // Going back up drops the table but cannot bring back lost colours. Only white is checked,
    // because it came through each step unchanged.
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.ColorTable().size(), 0u);
    EXPECT_EQ(PixelOf(bitmap, 1, 0), clWhite);
}

TEST(PlatformBitmap, MonochromeConvertsToBlackAndWhite) {
    TBitmap bitmap;
    bitmap.SetSize(2, 1);
    bitmap.Canvas().SetPixels(0, 0, RGB(250, 250, 240));
    bitmap.Canvas().SetPixels(1, 0, RGB(20, 0, 40));
    bitmap.SetMonochrome(true);
    EXPECT_TRUE(bitmap.Monochrome());
    EXPECT_EQ(bitmap.BitCount(), 1);
    EXPECT_EQ(bitmap.Canvas().Pixels(0, 0), clWhite);
    EXPECT_EQ(bitmap.Canvas().Pixels(1, 0), clBlack);
    // Leaving monochrome changes the form and not the picture: the near-white pixel stays pure
    // white.
    bitmap.SetMonochrome(false);
    EXPECT_FALSE(bitmap.Monochrome());
    EXPECT_EQ(bitmap.Canvas().Pixels(0, 0), clWhite);

    TBitmap empty;
    // With no pixels to convert, the setting is kept and applied when SetSize makes them.
    empty.SetMonochrome(true);
    EXPECT_TRUE(empty.Monochrome());
    empty.SetSize(3, 3);
    EXPECT_TRUE(empty.Monochrome());
}

TEST(PlatformBitmap, DeviceFormKeepsPaletteIndices) {
    BmpSpec s;
    s.width = 64;
    s.height = 64;
    s.bitCount = 8;
    s.table.assign(256, Quad(clBlack));
    // Only index 3 has a colour other than black, so a lost or changed index would show at once in
    // the drawing at the end.
    s.table[3] = Quad(clFuchsia);
    s.rows.assign(64, Bytes(64, 3));
    auto bitmap = Load(BuildBmp(s));
    EXPECT_EQ(bitmap->HandleType(), TBitmapHandleType::bmDIB);
    EXPECT_FALSE(bitmap->Monochrome());
    bitmap->SetHandleType(TBitmapHandleType::bmDDB);
    EXPECT_EQ(bitmap->HandleType(), TBitmapHandleType::bmDDB);
    // The form and the depth are separate: the bitmap reports pfDevice while its surface keeps 8
    // bits. 64 x 64 pixels take 4096 bytes, where 32 bits a pixel would take 16384.
    EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pfDevice);
    EXPECT_EQ(bitmap->Surface()->BitCount(), 8);
    EXPECT_EQ(bitmap->Surface()->ByteSize(), 64u * 64u);  // one byte a pixel, not four
    EXPECT_EQ(bitmap->ScanLine(10)[5], 3);

    // Drawn, the indices come out as colours.
    TBitmap target;
    target.SetSize(64, 64);
    target.Canvas().Draw(0, 0, bitmap.get());
    EXPECT_EQ(target.Canvas().Pixels(63, 63), clFuchsia);
}

// ---- canvas ---------------------------------------------------------------

TEST(PlatformCanvas, FillRectRectangleAndPixels) {
    TBitmap bitmap;
    bitmap.SetSize(5, 4);
    TCanvas& canvas = bitmap.Canvas();
    canvas.Brush.Color = clBlue;
    // Covers columns 1 and 2 and rows 1 and 2, since the right and bottom edges are left out.
    canvas.FillRect(Rect(1, 1, 3, 3));
    EXPECT_EQ(canvas.Pixels(1, 1), clBlue);
    EXPECT_EQ(canvas.Pixels(2, 2), clBlue);
    EXPECT_EQ(canvas.Pixels(3, 3), clBlack);  // right and bottom edges are outside

    canvas.Brush.Color = clWhite;
    canvas.Pen.Color = clRed;
    // The same edge rule puts the outline on columns 0 and 4 and rows 0 and 3. The pen draws that
    // border and the brush fills what lies inside it.
    canvas.Rectangle(0, 0, 5, 4);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(canvas.Pixels(x, 0), clRed);
        EXPECT_EQ(canvas.Pixels(x, 3), clRed);
    }
    EXPECT_EQ(canvas.Pixels(0, 2), clRed);
    EXPECT_EQ(canvas.Pixels(4, 1), clRed);
    EXPECT_EQ(canvas.Pixels(2, 1), clWhite);

    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Pen.Color = clLime;
    // Only columns 1 to 3 and rows 1 and 2 are covered, so the whole figure is outline and (2, 1)
    // becomes lime too. The FillRect below must leave it so.
    canvas.Rectangle(1, 1, 4, 3);  // outline only
    EXPECT_EQ(canvas.Pixels(1, 1), clLime);
    EXPECT_EQ(canvas.Pixels(3, 2), clLime);
    canvas.FillRect(Rect(0, 0, 5, 4));  // a clear brush fills nothing
    EXPECT_EQ(canvas.Pixels(2, 1), clLime);
    EXPECT_EQ(canvas.Pixels(0, 0), clRed);

    canvas.SetPixels(4, 3, clFuchsia);
    EXPECT_EQ(canvas.Pixels(4, 3), clFuchsia);
    // Column 5 is the first one outside the bitmap. Reading there gives the invalid colour value
    // and no exception.
    EXPECT_EQ(canvas.Pixels(5, 0), static_cast<TColor>(0xFFFFFFFF));
    EXPECT_EQ(canvas.ClipRect(), Rect(0, 0, 5, 4));
}

TEST(PlatformCanvas, DashedPenDrawsFourOnTwoOff) {
    TBitmap bitmap;
    bitmap.SetSize(12, 1);
    bitmap.Canvas().Pen.Style = TPenStyle::psDash;
    bitmap.Canvas().Pen.Color = clWhite;
    bitmap.Canvas().MoveTo(0, 0);
    // The line covers x from 0 to 11, two full periods of 4 drawn and 2 skipped pixels. The
    // skipped ones keep the black of the new bitmap.
    bitmap.Canvas().LineTo(12, 0);
    std::string pattern;
    for (int x = 0; x < 12; ++x) pattern += bitmap.Canvas().Pixels(x, 0) == clWhite ? '#' : '.';
    EXPECT_EQ(pattern, "####..####..");
}

TEST(PlatformCanvas, DrawAndStretchDraw) {
    TBitmap source;
    source.SetSize(2, 2);
    source.Canvas().SetPixels(0, 0, clRed);
    source.Canvas().SetPixels(1, 0, clLime);
    source.Canvas().SetPixels(0, 1, clBlue);
    source.Canvas().SetPixels(1, 1, clWhite);

    TBitmap target;
    target.SetSize(6, 6);
    target.Canvas().Draw(1, 2, &source);
    EXPECT_EQ(target.Canvas().Pixels(1, 2), clRed);
    EXPECT_EQ(target.Canvas().Pixels(2, 3), clWhite);
    EXPECT_EQ(target.Canvas().Pixels(0, 2), clBlack);

    // A 2 x 2 source in a 4 x 4 area makes each pixel a 2 x 2 block. Target (4, 1) comes from
    // source column (4 - 2) / 2 = 1 and row 1 / 2 = 0, which is lime.
    target.Canvas().StretchDraw(Rect(2, 0, 6, 4), &source);
    EXPECT_EQ(target.Canvas().Pixels(2, 0), clRed);
    EXPECT_EQ(target.Canvas().Pixels(3, 1), clRed);
    EXPECT_EQ(target.Canvas().Pixels(4, 1), clLime);
    EXPECT_EQ(target.Canvas().Pixels(5, 3), clWhite);
    EXPECT_EQ(target.Canvas().Pixels(2, 2), clBlue);

    // The copy mode of the target canvas is the raster operation.
    target.Canvas().CopyMode = SRCAND;
    target.Canvas().Brush.Color = clFuchsia;
    target.Canvas().FillRect(Rect(0, 0, 2, 2));
    target.Canvas().Draw(0, 0, &source);
    EXPECT_EQ(target.Canvas().Pixels(0, 0), clRed);
    EXPECT_EQ(target.Canvas().Pixels(1, 0), clBlack);
    EXPECT_EQ(target.Canvas().Pixels(1, 1), clFuchsia);

    TBitmap empty;
    target.Canvas().Draw(0, 0, &empty);  // nothing to draw
    target.Canvas().Draw(0, 0, nullptr);
}

TEST(PlatformCanvas, LockIsRecursiveAndCounted) {
    TBitmap bitmap;
    TCanvas& canvas = bitmap.Canvas();
    canvas.Lock();
    canvas.Lock();
    EXPECT_EQ(canvas.LockCount(), 2);
    // Starts as true, so the first false can only come from the refused TryLock. Joining before
    // the check makes the read of the result well ordered.
    std::atomic<bool> otherGotIt{true};
    // The attempt has to come from another thread, because the lock is recursive and would let the
    // thread that holds it in again.
    std::thread([&] { otherGotIt = canvas.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    canvas.Unlock();
    EXPECT_EQ(canvas.LockCount(), 1);
    // One Unlock has undone only one of the two Locks, so the canvas must still be closed to other
    // threads.
    std::thread([&] { otherGotIt = canvas.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    canvas.Unlock();
    EXPECT_EQ(canvas.LockCount(), 0);
    std::thread([&] {
        otherGotIt = canvas.TryLock();
        // The thread that took the lock has to release it before it ends, since no other thread
        // can do so for it.
        if (otherGotIt) canvas.Unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(PlatformCanvas, ChangingAndChangeSurroundEveryDrawing) {
    TBitmap bitmap;
    bitmap.SetSize(3, 3);
    std::string events;
    int bitmapChanges = 0;
    bitmap.OnChange = [&](TObject*) { ++bitmapChanges; };
    TCanvas& canvas = bitmap.Canvas();
    canvas.OnChanging = [&](TObject* sender) {
        EXPECT_EQ(sender, &canvas);
        events += '<';
    };
    // The canvas already carries a handler through which the bitmap learns of changes. It is
    // copied before being replaced and called from the new one. Without that call bitmapChanges
    // would stay 0.
    canvas.OnChange = [&, previous = canvas.OnChange](TObject* sender) {
        events += '>';
        if (previous) previous(sender);
    };
    canvas.FillRect(Rect(0, 0, 1, 1));
    canvas.SetPixels(1, 1, clRed);
    canvas.Rectangle(0, 0, 2, 2);
    TBitmap other;
    other.SetSize(1, 1);
    canvas.Draw(0, 0, &other);
    (void)canvas.Pixels(0, 0);  // reading changes nothing
    // Four drawings give four separate pairs. Rectangle fills and outlines but counts as one
    // change, and Draw reports on the target canvas.
    EXPECT_EQ(events, "<><><><>");
    EXPECT_EQ(bitmapChanges, 4);
}

// ---- transparency ---------------------------------------------------------

TEST(PlatformBitmap, TransparentColorDefaultsToTheBottomLeftPixel) {
    TBitmap bitmap;
    EXPECT_EQ(bitmap.TransparentColor(), clDefault);  // nothing to look at yet
    bitmap.SetSize(2, 2);
    // In a bitmap 2 rows high the bottom-left pixel is (0, 1), not (0, 0).
    bitmap.Canvas().SetPixels(0, 1, clLime);
    EXPECT_EQ(bitmap.TransparentMode(), TTransparentMode::tmAuto);
    EXPECT_EQ(bitmap.TransparentColor(), clLime);

    // Setting a colour also switches the mode to fixed. Setting clDefault switches back to
    // automatic, and the colour is then taken from the pixel again.
    bitmap.SetTransparentColor(clRed);
    EXPECT_EQ(bitmap.TransparentMode(), TTransparentMode::tmFixed);
    EXPECT_EQ(bitmap.TransparentColor(), clRed);
    bitmap.SetTransparentColor(clDefault);
    EXPECT_EQ(bitmap.TransparentMode(), TTransparentMode::tmAuto);
    EXPECT_EQ(bitmap.TransparentColor(), clLime);

    bitmap.SetMonochrome(true);
    EXPECT_EQ(bitmap.TransparentColor(), clWhite);  // monochrome keys white
}

TEST(PlatformBitmap, TransparentDrawLeavesKeyPixelsOut) {
    TBitmap source;
    source.SetSize(2, 2);
    source.Canvas().SetPixels(0, 0, clRed);
    source.Canvas().SetPixels(1, 0, clFuchsia);
    source.Canvas().SetPixels(0, 1, clFuchsia);
    source.Canvas().SetPixels(1, 1, clBlue);
    source.SetTransparent(true);  // auto: the bottom-left pixel, fuchsia

    TBitmap target;
    target.SetSize(4, 4);
    target.Canvas().Brush.Color = clLime;
    target.Canvas().FillRect(Rect(0, 0, 4, 4));
    // Each source pixel covers a 2 x 2 block. The two fuchsia blocks, top right and bottom left,
    // are skipped and show the lime below, while red and blue are drawn.
    target.Canvas().StretchDraw(Rect(0, 0, 4, 4), &source);
    EXPECT_EQ(target.Canvas().Pixels(1, 1), clRed);
    EXPECT_EQ(target.Canvas().Pixels(2, 0), clLime);
    EXPECT_EQ(target.Canvas().Pixels(3, 1), clLime);
    EXPECT_EQ(target.Canvas().Pixels(0, 3), clLime);
    EXPECT_EQ(target.Canvas().Pixels(3, 3), clBlue);
}

// ---- assignment -----------------------------------------------------------

TEST(PlatformBitmap, AssignCopiesPixelsTableAndSettings) {
    TBitmap source;
    source.SetPixelFormat(TPixelFormat::pf4bit);
    source.SetSize(3, 3);
    source.Canvas().SetPixels(2, 2, clRed);
    source.SetTransparentColor(clRed);
    source.SetTransparent(true);

    TBitmap copy;
    copy.Assign(&source);
    EXPECT_TRUE(copy.Equals(&source));
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(copy.ColorTable(), source.ColorTable());
    EXPECT_TRUE(copy.Transparent());
    EXPECT_EQ(copy.TransparentColor(), clRed);
    source.Canvas().SetPixels(0, 0, clRed);  // the copy does not share pixels
    // Pixel (0, 0) was not set before the copy was made, so red here would mean that both bitmaps
    // use the same pixels.
    EXPECT_NE(copy.Canvas().Pixels(0, 0), clRed);

    // Assigning an empty bitmap empties the copy, whose canvas stays usable.
    TBitmap empty;
    copy.Assign(&empty);
    EXPECT_TRUE(copy.Empty());
    // With no pixels behind it, the canvas ignores drawing, and reading gives the invalid colour
    // value. After SetSize the same canvas works on the new pixels.
    copy.Canvas().FillRect(Rect(0, 0, 2, 2));
    copy.Canvas().SetPixels(0, 0, clRed);
    EXPECT_EQ(copy.Canvas().Pixels(0, 0), static_cast<TColor>(0xFFFFFFFF));
    copy.SetSize(1, 1);
    copy.Canvas().SetPixels(0, 0, clRed);
    EXPECT_EQ(copy.Canvas().Pixels(0, 0), clRed);

    TStringList strings;
    try {
        // Reached only if Assign did not throw. The message has to name both classes, source
        // first.
        copy.Assign(&strings);
        FAIL() << "a string list was assigned to a bitmap";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "Cannot assign a TStringList to a TBitmap");
    }
}

}  // namespace
}  // namespace zelk
