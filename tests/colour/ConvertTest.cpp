/*
 * Takes small bitmaps built in memory through ConvertBitmapFormat and checks the BMP file image
 * that comes out. The usual path is a builder for the bitmap, Convert for the call, and Bmp to
 * read headers, colour table and rows back from a copy of the stream. Other tests cover bitmaps
 * handed through as they are, requests that end in an exception, and the reduction methods run
 * with separate and shared buffers. The last test converts picture files from the corpus directory
 * and loads each result again.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "ColourFixtures.h"
#include "colour/Reduction.h"
#include "colour/RefinedPalette.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::Rgb;

// A 24-bit bitmap; pixels top row first, as a bitmap's scan lines run.
std::unique_ptr<TBitmap> Bitmap24(int width, int height, const std::vector<Rgb>& pixels) {
    // Red and green are widened to 32 bits before the shift. Picture24 takes the value apart again
    // from the low byte up, so {255, 0, 0} travels as 0xFF0000.
    return test::Picture24(width, height, [&](int x, int y) {
        const Rgb& c = pixels[static_cast<size_t>(y * width + x)];
        return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
    });
}

std::unique_ptr<TBitmap> Bitmap8(int width, int height, const std::vector<TRGBQuad>& table, const std::vector<uint8_t>& indices) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf8bit);
    bitmap->SetSize(width, height);
    bitmap->SetColorTable(table);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap->ScanLine(y)[x] = indices[static_cast<size_t>(y * width + x)];
    return bitmap;
}

// The fields of a BMP file image as the conversion writes them.
struct Bmp {
    // A copy, because the stream is local to Convert and the readers below are used after it is
    // gone.
    std::vector<uint8_t> bytes;
    explicit Bmp(const std::vector<uint8_t>& data) : bytes(data) {}
    // The BMP file header is packed: 2 bytes of type, 4-byte fields at 2, 6 and 10, then the info
    // header at 14. A plain struct laid over it would be padded to other offsets.
    uint16_t Type() const { return GetLe16(&bytes[0]); }
    uint32_t FileSize() const { return GetLe32(&bytes[2]); }
    uint32_t Reserved() const { return GetLe32(&bytes[6]); }
    uint32_t OffBits() const { return GetLe32(&bytes[10]); }
    TBitmapInfoHeader Info() const { return ReadInfoHeader(&bytes[14]); }
    TRGBQuad Entry(int i) const {
        // 14 bytes of file header and 40 of info header put the table at 54, so entry 10 starts at
        // 94. The index must stay within the table of the depth: 2, 16 or 256 entries.
        const uint8_t* p = &bytes[54 + 4 * static_cast<size_t>(i)];
        return TRGBQuad{p[0], p[1], p[2], p[3]};
    }
    // Row r in file order (the bottom row of the picture first).
    const uint8_t* Row(int r) const {
        const TBitmapInfoHeader h = Info();
        return &bytes[OffBits() + static_cast<size_t>(r) * ScanLineBytes(h.biWidth, h.biBitCount)];
    }
};

Bmp Convert(TBitmap& bitmap, TPixelFormat format, TColorReduction method) {
    auto stream = ConvertBitmapFormat(bitmap, format, method);
    // The stream must come back rewound; the corpus test loads from it without a seek.
    EXPECT_EQ(stream->Position(), 0);
    return Bmp(stream->Bytes());
}

std::vector<uint8_t> SavedBytes(TBitmap& bitmap) {
    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    return stream.Bytes();
}

// Ten 4-bit colour cells in a 5 x 3 picture; the last five pixels repeat cells.
std::vector<Rgb> TenCells() {
    std::vector<Rgb> pixels;
    // Red grows by 25, more than the 16 values a cell spans, so each of the ten colours lands in a
    // cell of its own: 0, 25 and 50 fall in red cells 0, 1 and 3.
    for (int i = 0; i < 10; ++i) pixels.push_back(Rgb{static_cast<uint8_t>(i * 25), static_cast<uint8_t>(255 - i * 20), 7});
    for (int i = 0; i < 5; ++i) pixels.push_back(pixels[static_cast<size_t>(i)]);
    return pixels;
}

struct LayoutCase {
    TPixelFormat format;
    TColorReduction method;
    int bits;
    // Info header plus colour table, without the 14-byte file header: 40 + 4 * 2 = 48, 40 + 4 * 16
    // = 104, 40 + 4 * 256 = 1064.
    uint32_t headerSize;
    uint32_t colourCount;  // biClrImportant
};

TEST(ConvertBitmapFormat, HeadersSizesAndOffsetsFollowTheDepth) {
    using enum TColorReduction;
    // The last column is 10 for the cells median cut finds, 7 * 8 * 4 = 224 and 6 * 6 * 6 = 216
    // for the fixed boxes. The other cases write 0, which in a BMP means that all colours matter.
    const LayoutCase cases[] = {
        {TPixelFormat::pf1bit, rdGray, 1, 48, 0},          {TPixelFormat::pf4bit, rdGray, 4, 104, 0},
        {TPixelFormat::pf8bit, rdPopularity, 8, 1064, 0},  {TPixelFormat::pf8bit, rdMedianCut, 8, 1064, 10},
        {TPixelFormat::pf8bit, rdTruncate784, 8, 1064, 224}, {TPixelFormat::pf8bit, rdTruncate666, 8, 1064, 216},
        {TPixelFormat::pf8bit, rdTriple, 8, 1064, 0},      {TPixelFormat::pf8bit, rdGray, 8, 1064, 0},
    };
    auto bitmap = Bitmap24(5, 3, TenCells());
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bits " << c.bits << " method " << static_cast<int>(c.method));
        const Bmp bmp = Convert(*bitmap, c.format, c.method);
        // Rows are padded to 4 bytes, so 5 pixels take 4, 4 and 8 bytes in 1, 4 and 8 bits; three
        // rows make 12, 12 and 24.
        const uint32_t imageSize = static_cast<uint32_t>(ScanLineBytes(5, c.bits)) * 3;
        EXPECT_EQ(bmp.bytes.size(), 14 + c.headerSize + imageSize);
        EXPECT_EQ(bmp.Type(), 0x4D42);
        EXPECT_EQ(bmp.FileSize(), bmp.bytes.size());
        EXPECT_EQ(bmp.Reserved(), 0u);
        EXPECT_EQ(bmp.OffBits(), 14 + c.headerSize);
        const TBitmapInfoHeader h = bmp.Info();
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 5);
        EXPECT_EQ(h.biHeight, 3);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biSizeImage, imageSize);
        EXPECT_EQ(h.biXPelsPerMeter, 0);
        EXPECT_EQ(h.biYPelsPerMeter, 0);
        EXPECT_EQ(h.biClrUsed, 0u);
        EXPECT_EQ(h.biClrImportant, c.colourCount);
    }
}

TEST(ConvertBitmapFormat, UnusedEntriesAfterFixedAndAdaptivePalettes) {
    auto bitmap = Bitmap24(5, 3, TenCells());
    const Bmp truncated = Convert(*bitmap, TPixelFormat::pf8bit, TColorReduction::rdTruncate666);
    for (int i = 216; i < 256; ++i) EXPECT_EQ(truncated.Entry(i), (TRGBQuad{128, 128, 128, 128})) << i;
    // Only ten cells are occupied, so both adaptive methods run out of colours at entry 10. They
    // differ in what follows: median cut leaves zeros, popularity writes mid gray with a reserved
    // byte of 0.
    const Bmp cut = Convert(*bitmap, TPixelFormat::pf8bit, TColorReduction::rdMedianCut);
    for (int i = 10; i < 256; ++i) EXPECT_EQ(cut.Entry(i), TRGBQuad{}) << i;
    const Bmp popular = Convert(*bitmap, TPixelFormat::pf8bit, TColorReduction::rdPopularity);
    for (int i = 10; i < 256; ++i) EXPECT_EQ(popular.Entry(i), (TRGBQuad{128, 128, 128, 0})) << i;
}

TEST(ConvertBitmapFormat, RowsRunBottomUpAndNarrowRowsArePadded) {
    // One pixel wide: every 8-bit row takes 4 bytes.
    auto bitmap = Bitmap24(1, 3, {{255, 255, 255}, {255, 0, 0}, {0, 0, 0}});
    const Bmp bmp = Convert(*bitmap, TPixelFormat::pf8bit, TColorReduction::rdGray);
    EXPECT_EQ(bmp.bytes.size(), 1078u + 3 * 4);
    // The bitmap is white, red, black from the top, so the file begins with black. With the gray
    // ramp an index is the brightness itself.
    EXPECT_EQ(bmp.Row(0)[0], 0);
    EXPECT_EQ(bmp.Row(1)[0], 76);
    EXPECT_EQ(bmp.Row(2)[0], 255);
}

TEST(ConvertBitmapFormat, BitmapAlreadyInTheFormatSavesItselfUnlessGrayIsAsked) {
    const std::vector<TRGBQuad> table = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 255, 255, 0}};
    auto bitmap = Bitmap8(3, 2, table, {0, 1, 2, 2, 1, 0});
    for (TColorReduction method : kAllColorReductions) {
        // Gray is left out because it replaces the table and recomputes the rows even when the
        // depth already fits.
        if (method == TColorReduction::rdGray) continue;
        EXPECT_EQ(Convert(*bitmap, TPixelFormat::pf8bit, method).bytes, SavedBytes(*bitmap));
    }
    const Bmp gray = Convert(*bitmap, TPixelFormat::pf8bit, TColorReduction::rdGray);
    EXPECT_EQ(gray.OffBits(), 1078u);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        EXPECT_EQ(gray.Entry(i), (TRGBQuad{v, v, v, 0}));
    }
    // Bottom row first: red 76, green 149, white 255.
    EXPECT_EQ(std::vector<uint8_t>(gray.Row(0), gray.Row(0) + 3), (std::vector<uint8_t>{255, 149, 76}));
    EXPECT_EQ(std::vector<uint8_t>(gray.Row(1), gray.Row(1) + 3), (std::vector<uint8_t>{76, 149, 255}));

    auto deep = Bitmap24(2, 1, {{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(Convert(*deep, TPixelFormat::pf24bit, TColorReduction::rdMedianCut).bytes, SavedBytes(*deep));
}

TEST(ConvertBitmapFormat, LowDepthsKeepThePlatformColoursWhateverTheMethod) {
    auto bitmap = Bitmap24(3, 1, {{255, 0, 0}, {250, 250, 250}, {0, 0, 120}});
    const Bmp four = Convert(*bitmap, TPixelFormat::pf4bit, TColorReduction::rdGray);
    const std::vector<TRGBQuad> standard = StandardColorTable(4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(four.Entry(i), standard[static_cast<size_t>(i)]) << i;
    // The left pixel sits in the high half of the byte: 9 for red, F for white. The third pixel
    // opens the next byte, whose low half is unused and 0.
    EXPECT_EQ(four.Row(0)[0], 0x9F);  // bright red, white
    EXPECT_EQ(four.Row(0)[1], 0x40);  // dark blue

    const Bmp one = Convert(*bitmap, TPixelFormat::pf1bit, TColorReduction::rdPopularity);
    EXPECT_EQ(one.Entry(0), (TRGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(one.Entry(1), (TRGBQuad{255, 255, 255, 0}));
    EXPECT_EQ(one.Row(0)[0], 0x40);  // red is nearer black; only the middle pixel is white

    // A 4-bit bitmap asked for gray in 4 bits keeps its own table and indices.
    auto paletted = Bitmap24(2, 1, {{0, 0, 0}, {0, 0, 0}});
    paletted->SetPixelFormat(TPixelFormat::pf4bit);
    paletted->SetColorTable({{1, 2, 3, 0}, {40, 50, 60, 0}});
    paletted->ScanLine(0)[0] = 0x10;
    const Bmp own = Convert(*paletted, TPixelFormat::pf4bit, TColorReduction::rdGray);
    EXPECT_EQ(own.Entry(1), (TRGBQuad{40, 50, 60, 0}));
    EXPECT_EQ(own.Entry(2), TRGBQuad{});
    EXPECT_EQ(own.Row(0)[0], 0x10);
}

TEST(ConvertBitmapFormat, DeviceBitmapsAreReadAsTrueColour) {
    TBitmap device;  // a new bitmap has the device's 32-bit form
    device.SetSize(2, 1);
    device.Canvas().SetPixels(0, 0, RGB(0, 255, 0));
    device.Canvas().SetPixels(1, 0, RGB(0, 0, 255));
    // Stops the test if a new bitmap has some other format, since the gray values below would then
    // say nothing about device bitmaps.
    ASSERT_EQ(device.PixelFormat(), TPixelFormat::pfDevice);
    const Bmp gray = Convert(device, TPixelFormat::pf8bit, TColorReduction::rdGray);
    EXPECT_EQ(gray.Row(0)[0], 149);
    EXPECT_EQ(gray.Row(0)[1], 28);
}

// Collects the messages sent to the hook while it lives. The hook holds this pointer, so the
// destructor has to take it out before messages is destroyed. It sets an empty hook, not the
// earlier one, so two captures must not overlap.
class NotImplementedCapture {
public:
    NotImplementedCapture() {
        SetNotImplementedHook([this](const std::string& message) { messages.push_back(message); });
    }
    ~NotImplementedCapture() { SetNotImplementedHook({}); }
    std::vector<std::string> messages;
};

TEST(ConvertBitmapFormat, BitmapWithoutAnImageIsNotValid) {
    TBitmap never;
    TBitmap cleared;
    cleared.SetPixelFormat(TPixelFormat::pf24bit);
    cleared.SetSize(4, 0);
    for (TBitmap* bitmap : {&never, &cleared})
        for (TPixelFormat format : {TPixelFormat::pf8bit, TPixelFormat::pf4bit, TPixelFormat::pf16bit}) {
            // pf16bit is in the list because it ends in EAbort for a bitmap with an image: the
            // image has to be checked before the format. An exception of another type is not
            // caught here and fails the test.
            try {
                ConvertBitmapFormat(*bitmap, format, TColorReduction::rdGray);
                ADD_FAILURE() << "no error";
            } catch (const EInvalidGraphic& e) {
                EXPECT_STREQ(e.what(), "Bitmap image is not valid");
            }
        }
}

TEST(ConvertBitmapFormat, OtherFormatsAreReportedAndAbortSilently) {
    auto deep = Bitmap24(2, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
    auto paletted = Bitmap8(1, 1, {{1, 1, 1, 0}}, {0});
    struct Request {
        TBitmap* bitmap;
        TPixelFormat format;
        TColorReduction method;
    };
    const Request requests[] = {
        {deep.get(), TPixelFormat::pf16bit, TColorReduction::rdPopularity},
        {deep.get(), TPixelFormat::pf15bit, TColorReduction::rdPopularity},
        {deep.get(), TPixelFormat::pf32bit, TColorReduction::rdMedianCut},
        {deep.get(), TPixelFormat::pfDevice, TColorReduction::rdPopularity},
        {deep.get(), TPixelFormat::pfCustom, TColorReduction::rdPopularity},
        // 24 bits is only ever the bitmap as it is.
        {deep.get(), TPixelFormat::pf24bit, TColorReduction::rdGray},
        {paletted.get(), TPixelFormat::pf24bit, TColorReduction::rdPopularity},
    };
    for (const Request& r : requests) {
        // A new capture for each request, so the comparison below asks for exactly one message,
        // not none and not two.
        NotImplementedCapture capture;
        EXPECT_THROW(ConvertBitmapFormat(*r.bitmap, r.format, r.method), EAbort);
        EXPECT_EQ(capture.messages, (std::vector<std::string>{"Функция не реализована"}));
    }
}

using TMethodRun = void (*)(const TBitmapInfoHeader&, const uint8_t*, uint8_t*, TRGBQuad*);

// Gives the methods one call shape. The truncating, triple and gray methods are not handed
// colours, so for them the caller's table stays as it was and only the rows are compared.
void RunMethod(TColorReduction method, const TBitmapInfoHeader& h, const uint8_t* source, uint8_t* destination,
               TRGBQuad* colours) {
    // MedianCut reads the wanted number from count and writes back the number it made, so it needs
    // a variable; the result is dropped here.
    int count = 256;
    switch (method) {
        case TColorReduction::rdPopularity: PopularityReduce(h, colours, source, 255, 255, 255, 256, destination); break;
        case TColorReduction::rdMedianCut: MedianCut(h, source, destination, colours, count); break;
        case TColorReduction::rdTruncate784: Reduce784(h, source, destination); break;
        case TColorReduction::rdTruncate666: Reduce666(h, source, destination); break;
        case TColorReduction::rdTriple: ReduceTriple(h, source, destination); break;
        case TColorReduction::rdGray: ReduceGray(h, source, destination); break;
        case TColorReduction::rdRefined: RefinedReduce(h, BmpRows(h, source), destination, colours, TDithering::None); break;
    }
}

TEST(ConvertBitmapFormat, EveryMethodGivesTheSameRowsInPlace) {
    std::vector<test::Rgb> pixels;
    for (int i = 0; i < 7 * 9; ++i)
        pixels.push_back(Rgb{static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 11 + 5), static_cast<uint8_t>(255 - i * 3)});
    for (TColorReduction method : kAllColorReductions) {
        SCOPED_TRACE(static_cast<int>(method));
        test::RowImage image = test::MakeRowImage(7, 9, pixels);
        std::array<TRGBQuad, 256> apart{}, inPlace{};
        std::vector<uint8_t> separate(image.Stride8() * 9, 0);
        // The separate run has to come first, since the in-place run overwrites its source.
        // Sharing is possible because no 8-bit row starts beyond its 24-bit row: 7 pixels give
        // strides of 8 and 24, so row 2 is written at 16 and read at 48.
        RunMethod(method, image.header, image.rows.data(), separate.data(), apart.data());
        RunMethod(method, image.header, image.rows.data(), image.rows.data(), inPlace.data());
        // Padding is left out of the comparison: in place it may still hold bytes of the picture.
        EXPECT_EQ(test::IndexRows(image.rows.data(), 7, 9), test::IndexRows(separate.data(), 7, 9));
        EXPECT_EQ(apart, inPlace);
    }
}

TEST(ConvertBitmapFormat, CorpusPhotographsLoadBackAsEightBitImages) {
    // Counted so that a directory without pictures fails at the end and does not pass with nothing
    // converted.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZELK_CORPUS_DIR "/wuffs")) {
        if (entry.path().extension() != ".bmp") continue;
        ++files;
        TBitmap photo;
        photo.LoadFromFile(entry.path().string());
        for (TColorReduction method : kAllColorReductions) {
            SCOPED_TRACE(entry.path().filename().string() + " method " + std::to_string(static_cast<int>(method)));
            auto stream = ConvertBitmapFormat(photo, TPixelFormat::pf8bit, method);
            TBitmap back;
            back.LoadFromStream(*stream);
            EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf8bit);
            EXPECT_EQ(back.Width(), photo.Width());
            EXPECT_EQ(back.Height(), photo.Height());
            EXPECT_EQ(stream->Size(), 1078 + ScanLineBytes(photo.Width(), 8) * photo.Height());
        }
    }
    EXPECT_GE(files, 4);
}

}  // namespace
}  // namespace zelk
