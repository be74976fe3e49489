// Frame bitmaps: the BMP image of a frame, the bitmap made from it, sizes, the
// image's palette and logical screen, drawing, progress and the size limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "GifFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"
#include "platform/base/Limits.h"

namespace zelk {
namespace {

using test::AcceptDamagedScope;
using test::Bytes;
using test::GifBuilder;
using test::StreamOf;

// The top byte is widened to uint32_t before the shift, because a byte of 0x80 or more shifted by
// 24 would not fit a signed int. The bytes 36 04 00 00 read as 0x436, which is 1078.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// With decodeFirst false the frames come back without a picture, so a test can set up handlers or
// jobs before the first decoding. The stream is a local and is gone on return, so later decoding
// has to work from the code data the image itself holds.
std::unique_ptr<TGIFImage> Load(const Bytes& bytes, bool decodeFirst = true) {
    auto image = std::make_unique<TGIFImage>();
    auto stream = StreamOf(bytes);
    image->LoadGIFData(stream.Size(), stream, decodeFirst);
    return image;
}

// The remainder keeps each index inside a table of the given size: Ramp(5, 2) gives 0, 1, 0, 1, 0.
// The divisor must not be 0.
Bytes Ramp(int n, int colors) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i % colors));
    return out;
}

// Each case pairs a table size and a width with the bit depth and padded row length they must lead
// to. BMP offers 1, 4 and 8 bits here, so 4 colours go up to 4 bits and 32 colours to 8. Nine
// pixels of 4 bits take 36 bits, or 5 bytes, and rows are padded to a multiple of 4, hence 8.
TEST(BmpStream, HeaderValuesFollowTheColourTable) {
    struct Case {
        int colors, width, height;
        uint16_t bits;
        uint32_t rowBytes;
    };
    const std::vector<Case> cases = {{2, 2, 2, 1, 4}, {8, 2, 2, 4, 4}, {32, 2, 2, 8, 4}, {4, 3, 1, 4, 4},
                                     {64, 5, 2, 8, 8}, {16, 9, 3, 4, 8}, {256, 1, 1, 8, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colors) + " colours, width " + std::to_string(c.width));
        // GIF data start at code size 2 even for a two-colour table, where the bit count alone
        // would give 1.
        const int codeSize = std::max(2, static_cast<int>(BitsForColorCount(static_cast<uint16_t>(c.colors))));
        auto image = Load(GifBuilder()
                              .Start(static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height), c.colors)
                              .Frame(static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height),
                                     Ramp(c.width * c.height, c.colors), 0, static_cast<uint8_t>(codeSize))
                              .bytes(),
                          false);
        TMemoryStream bmp;
        image->FrameAt(0)->DecodeToBMPStream(bmp);
        // The stream has to come back at its start; the comparison with a loaded bitmap further
        // down passes it to LoadFromStream without rewinding.
        EXPECT_EQ(bmp.Position(), 0);
        const uint8_t* p = bmp.Memory();
        // The table has one entry for each value the bit depth allows, not one for each GIF
        // colour: 32 colours at 8 bits still give 256 entries, so the pixels start at 54 + 1024 =
        // 1078. The 54 is the file header of 14 bytes plus the info header of 40.
        const uint32_t entries = 1u << c.bits;
        const uint32_t imageSize = c.rowBytes * static_cast<uint32_t>(c.height);
        EXPECT_EQ(Le16(p), 0x4D42);
        EXPECT_EQ(Le32(p + 2), imageSize + 54 + 4 * entries);  // bfSize
        EXPECT_EQ(Le32(p + 6), 0u);
        EXPECT_EQ(Le32(p + 10), 54 + 4 * entries);  // bfOffBits
        EXPECT_EQ(Le32(p + 14), 40u);
        EXPECT_EQ(Le32(p + 18), static_cast<uint32_t>(c.width));
        // The height is stored as a positive number, which in a BMP means that rows run from the
        // bottom up.
        EXPECT_EQ(Le32(p + 22), static_cast<uint32_t>(c.height));
        EXPECT_EQ(Le16(p + 26), 1);
        EXPECT_EQ(Le16(p + 28), c.bits);
        EXPECT_EQ(Le32(p + 30), 0u);
        EXPECT_EQ(Le32(p + 34), imageSize);
        // These four fields are the two resolutions and the used and important colour counts. A
        // used count of 0 tells a reader that the table has its full 2^bits entries, which matches
        // the filler checked below.
        for (int off = 38; off < 54; off += 4) EXPECT_EQ(Le32(p + off), 0u);
        EXPECT_EQ(bmp.Size(), static_cast<int64_t>(54 + 4 * entries + imageSize));
        // Table entries: blue, green, red, 0 from the GIF table; the rest gray with reserved 128.
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* q = p + 54 + 4 * i;
            // The casts keep the low byte, so for larger indices the expected colour wraps: entry
            // 100 has blue 300 - 256 = 44.
            if (i < static_cast<uint32_t>(c.colors))
                EXPECT_EQ(Bytes(q, q + 4), (Bytes{static_cast<uint8_t>(3 * i), static_cast<uint8_t>(2 * i), static_cast<uint8_t>(i), 0}));
            else
                EXPECT_EQ(Bytes(q, q + 4), (Bytes{128, 128, 128, 128}));
        }
    }
    // 2 x 2 with 2 colours: the figures of the format's own example.
    auto image = Load(GifBuilder().Start(2, 2).Frame(2, 2, {0, 1, 1, 0}).bytes(), false);
    TMemoryStream bmp;
    image->FrameAt(0)->DecodeToBMPStream(bmp);
    // Two table entries take 8 bytes, so pixels start at 54 + 8 = 62. Each row of 2 bits is padded
    // to 4 bytes, which makes 8 for the image and 70 for the file.
    EXPECT_EQ(Le32(bmp.Memory() + 10), 62u);
    EXPECT_EQ(Le32(bmp.Memory() + 34), 8u);
    EXPECT_EQ(Le32(bmp.Memory() + 2), 70u);
    // Bottom-up rows: the last picture row (1, 0) comes first.
    EXPECT_EQ(bmp.Memory()[62], 0x80);
    // The leftmost pixel is the highest bit, so row (1, 0) is binary 10 followed by zeros, 0x80,
    // and row (0, 1) is 0x40. The second stored row starts one padded row later, at 62 + 4.
    EXPECT_EQ(bmp.Memory()[66], 0x40);
}

TEST(BmpStream, ColorMapToQuadsCoversCountOrAll) {
    TGIFColorMap map;
    map.Count = 0;
    // Channel 0 of a map entry is red, and red is the third member of the quad, which is why the 9
    // turns up there.
    map.Entries[200][0] = 9;
    EXPECT_EQ(ColorMapToQuads(map)[200], (TRGBQuad{0, 0, 9, 0}));  // no table: all 256 entries
    map.Count = 2;
    // Index 200 now lies past Count, so the value still stored in the map is ignored and the
    // filler appears instead.
    EXPECT_EQ(ColorMapToQuads(map)[200], (TRGBQuad{128, 128, 128, 128}));
}

// Two routes to the same picture are compared: the BMP image read back by the bitmap class, and
// the bitmap the frame builds directly. A change to depth, padding or table filler in one of them
// has to be made in the other too.
TEST(FrameBitmap, EqualsTheBitmapLoadedFromTheBmpImage) {
    // The second value goes into the packed byte of the image descriptor, where 0x40 is the
    // interlace bit, so both routes are also compared on interlaced frames.
    const std::vector<std::pair<int, uint8_t>> tables = {{2, 0}, {4, 0x40}, {16, 0}, {128, 0x40}, {256, 0}};
    for (const auto& [colors, packed] : tables) {
        SCOPED_TRACE(colors);
        const int codeSize = std::max(2, static_cast<int>(BitsForColorCount(static_cast<uint16_t>(colors))));
        auto image = Load(GifBuilder()
                              .Start(13, 7, colors)
                              .Frame(13, 7, Ramp(13 * 7, colors), packed, static_cast<uint8_t>(codeSize))
                              .bytes(),
                          false);
        TGIFFrame* frame = image->FrameAt(0);
        TMemoryStream bmp;
        frame->DecodeToBMPStream(bmp);
        TBitmap expected;
        expected.LoadFromStream(bmp);
        TBitmap* actual = frame->FrameBitmap();
        EXPECT_EQ(actual->Width(), expected.Width());
        EXPECT_EQ(actual->Height(), expected.Height());
        EXPECT_EQ(actual->BitCount(), expected.BitCount());
        EXPECT_EQ(actual->ColorTable(), expected.ColorTable());
        // Whole row bytes are compared, so bits that belong to no pixel must match as well. At 1
        // bit a row of 13 pixels leaves 3 such bits in its second byte.
        for (int y = 0; y < expected.Height(); ++y)
            EXPECT_EQ(Bytes(actual->ScanLine(y), actual->ScanLine(y) + expected.RowBytes()),
                      Bytes(expected.ScanLine(y), expected.ScanLine(y) + expected.RowBytes()));
        // The two-colour frame stays a device-independent bitmap, while the deeper ones end up in
        // the device form.
        EXPECT_EQ(actual->HandleType(), colors == 2 ? TBitmapHandleType::bmDIB : TBitmapHandleType::bmDDB);
        // After both decodings the code stream stands at its start again, ready to be decoded or
        // copied from the first byte.
        EXPECT_EQ(frame->Item->CodeStream->Position(), 0);
    }
}

TEST(FrameBitmap, TheDeviceFormKeepsOneBytePerPixel) {
    auto image = Load(GifBuilder().Start(64, 32, 256).Frame(64, 32, Ramp(64 * 32, 256), 0, 8).bytes());
    TBitmap* bmp = image->FrameAt(0)->RenderedBitmap.get();
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->HandleType(), TBitmapHandleType::bmDDB);
    EXPECT_EQ(bmp->BitCount(), 8);
    // 64 x 32 pixels at one byte each are 2048 bytes. Four bytes per pixel would be 8192, so the
    // check notices a surface that was expanded too early.
    EXPECT_EQ(bmp->Surface()->ByteSize(), 64u * 32u);
    EXPECT_EQ(bmp->Canvas().Pixels(5, 0), RGB(5, 10, 15));  // expanded when drawn
}

TEST(FrameBitmap, WithoutCodedDataItIsEmptyAndDecodesNothing) {
    TGIFImage image;
    int events = 0;
    image.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) { ++events; };
    // The frame knows its image but is not in the image's list, and its item has no code stream.
    // Any progress event it caused would still reach the handler above.
    TGIFFrame frame(&image);
    EXPECT_EQ(frame.FrameWidth(), 0);
    // Asking for the width must not create a bitmap as a side effect, so this check stands before
    // the first FrameBitmap call.
    EXPECT_EQ(frame.RenderedBitmap, nullptr);
    EXPECT_TRUE(frame.FrameBitmap()->Empty());
    // The second call starts with an empty bitmap already in place and has to give the same
    // answer, still without trying to decode.
    EXPECT_TRUE(frame.FrameBitmap()->Empty());
    EXPECT_EQ(frame.FrameWidth(), 0);
    EXPECT_EQ(events, 0);
}

TEST(FrameBitmap, DecodesOnceAndReportsProgressThroughTheImage) {
    // Decoding is put off so that the handler is installed before it starts; with the default
    // argument the events would already be over.
    auto image = Load(GifBuilder().Start(4, 2).Frame(4, 2, Ramp(8, 2)).bytes(), false);
    std::vector<std::tuple<TObject*, TProgressStage, int, bool, TRect, std::string>> events;
    image->OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                            const std::string& msg) { events.emplace_back(sender, stage, percent, redraw, r, msg); };
    TGIFFrame* frame = image->FrameAt(0);
    TBitmap* first = frame->FrameBitmap();
    // The same pointer shows that the first bitmap is kept. The single psStarting event counted
    // below confirms that neither this call nor FrameWidth decoded again.
    EXPECT_EQ(frame->FrameBitmap(), first);
    EXPECT_EQ(frame->FrameWidth(), 4);
    ASSERT_GE(events.size(), 3u);
    int starting = 0;
    for (const auto& [sender, stage, percent, redraw, rect, msg] : events) {
        // The sender is the image and not the frame, so a handler sees one source whichever frame
        // is being decoded.
        EXPECT_EQ(sender, image.get());
        EXPECT_FALSE(redraw);
        EXPECT_EQ(rect, (TRect{0, 0, 0, 0}));
        starting += stage == TProgressStage::psStarting;
    }
    EXPECT_EQ(starting, 1);
    EXPECT_EQ(std::get<1>(events.back()), TProgressStage::psEnding);
    EXPECT_EQ(std::get<2>(events.back()), 100);
}

TEST(FrameBitmap, MissingPixelsShowIndexZeroAndDamageIsMarked) {
    // One pixel, then End: the other three stay 0.
    auto image = Load(GifBuilder().Start(2, 2, 4).Image(0, 0, 2, 2, 0, test::CodeStream(2, {4, 3, 5}, 3)).bytes());
    // With code size 2, code 4 clears the table and code 5 ends the data, so the single 3 between
    // them is the one pixel delivered. An early end like this loads without the tolerant scope
    // below.
    EXPECT_EQ(test::FrameIndices(*image->FrameAt(0)), (Bytes{3, 0, 0, 0}));
    // The scope lasts until the end of the test, so it covers the second image and not the first.
    AcceptDamagedScope accept(true);
    auto clamped = Load(GifBuilder().Start(2, 1, 2).Image(0, 0, 2, 1, 0, test::CodeStream(1, {4, 1, 1, 5}, 3)).bytes());
    // The code size byte is 1, below the allowed range of 2 to 9. Under the tolerant policy the
    // load succeeds, but the frame carries the mark and its second pixel reads as 0.
    EXPECT_TRUE(clamped->FrameAt(0)->IsDamaged);
    EXPECT_EQ(test::FrameIndices(*clamped->FrameAt(0)), (Bytes{1, 0}));
}

// A frame decoded on another thread from its job, while the frame is left alone,
// gets the picture and the decode result its own decoding gives, damage included.
TEST(FrameBitmap, ADecodeAheadGivesWhatFrameBitmapGivesAndLeavesTheFrameAlone) {
    const Bytes gif = GifBuilder().Start(13, 7, 16).Frame(13, 7, Ramp(13 * 7, 16), 0, 4).bytes();
    // Two images are loaded from the same bytes: one is decoded through a job, the other decodes
    // by itself and supplies the expected values.
    auto ahead = Load(gif, false);
    auto own = Load(gif, false);
    TGIFFrame& frame = *ahead->FrameAt(0);
    TFrameDecodeJob job;
    ASSERT_TRUE(DecodeJobFor(frame, job));
    std::unique_ptr<TBitmap> decoded;
    TLzwDecodeResult result;
    // The flag starts out wrong on purpose, so the check after the thread shows that the decoder
    // really writes it.
    result.Damaged = true;
    // Joining at once keeps the captured locals alive for the whole run and makes the thread's
    // writes visible to the checks that follow.
    std::thread([&] { decoded = DecodeFrameJob(job, result); }).join();
    EXPECT_FALSE(result.Damaged);
    EXPECT_TRUE(frame.RenderedBitmap == nullptr || frame.RenderedBitmap->Empty()) << "the frame is not touched";
    EXPECT_EQ(frame.Item->CodeStream->Position(), 0);
    TBitmap* expected = own->FrameAt(0)->FrameBitmap();
    // The raw address is taken before the move, since the smart pointer is empty afterwards and
    // the test still has to recognise the bitmap.
    TBitmap* adopted = decoded.get();
    AdoptDecodedBitmap(frame, std::move(decoded), result);
    ASSERT_EQ(frame.FrameBitmap(), adopted) << "adopted, not decoded again";
    EXPECT_TRUE(frame.LastDecode.Complete);
    EXPECT_EQ(frame.LastDecode.Pixels, own->FrameAt(0)->LastDecode.Pixels);
    EXPECT_EQ(adopted->BitCount(), expected->BitCount());
    EXPECT_EQ(adopted->HandleType(), expected->HandleType());
    EXPECT_EQ(adopted->ColorTable(), expected->ColorTable());
    EXPECT_EQ(test::FrameIndices(frame), test::FrameIndices(*own->FrameAt(0)));
    EXPECT_FALSE(DecodeJobFor(frame, job)) << "a frame with its picture has nothing to decode ahead";
    // Adopting a second result must leave the existing picture in place. Otherwise pointers handed
    // out by FrameBitmap, like the ones held here, would dangle.
    AdoptDecodedBitmap(frame, std::make_unique<TBitmap>(), TLzwDecodeResult{});
    EXPECT_EQ(frame.FrameBitmap(), adopted) << "a picture is never replaced";

    auto followed = Load(gif, false);
    // A handler that does nothing is enough to refuse the job: its presence counts, not what it
    // does.
    followed->OnProgress = [](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {};
    EXPECT_FALSE(DecodeJobFor(*followed->FrameAt(0), job)) << "progress is reported on the image's own thread";

    const Bytes broken = GifBuilder().Start(2, 1, 2).Image(0, 0, 2, 1, 0, test::CodeStream(1, {4, 1, 1, 5}, 3)).bytes();
    // Under either policy, the job fails exactly where the frame's own decoding does.
    const auto throws = [](const auto& decode) {
        // Reducing each route to a yes or no lets the strict case compare the two outcomes without
        // fixing which one it must be. Exceptions outside the Exception family are not caught and
        // would fail the test.
        try {
            decode();
        } catch (const Exception&) {
            return true;
        }
        return false;
    };
    auto strict = Load(broken, false);
    ASSERT_TRUE(DecodeJobFor(*strict->FrameAt(0), job));
    EXPECT_EQ(throws([&] { DecodeFrameJob(job, result); }), throws([&] { strict->FrameAt(0)->FrameBitmap(); }));
    AcceptDamagedScope accept(true);
    auto tolerated = Load(broken, false);
    ASSERT_TRUE(DecodeJobFor(*tolerated->FrameAt(0), job));
    std::unique_ptr<TBitmap> clamped = DecodeFrameJob(job, result);
    EXPECT_TRUE(result.Damaged);
    AdoptDecodedBitmap(*tolerated->FrameAt(0), std::move(clamped), result);
    // The decoding ran without touching the frame, so the damage can reach it only through the
    // result passed along with the bitmap.
    EXPECT_TRUE(tolerated->FrameAt(0)->IsDamaged);
    EXPECT_TRUE(tolerated->FrameAt(0)->LastDecode.DamageSeen()) << "what a damage check after opening reads";
    EXPECT_EQ(test::FrameIndices(*tolerated->FrameAt(0)), (Bytes{1, 0}));
}

TEST(FrameBitmap, ColourTableErrorsComeBeforeDecoding) {
    TGIFImage image;
    TGIFFrame frame(&image);
    // An empty stream is still a stream, so the frame does not take the early way out for frames
    // without coded data.
    frame.Item->CodeStream = std::make_unique<TMemoryStream>();
    frame.Item->ColorBits = 9;
    // The extent asks for 3.6 billion pixels. With the bad bit count of 9 set as well, the kind of
    // error shows that the colour check comes before anything is sized or decoded.
    frame.Item->Extent = TPoint{60000, 60000};
    try {
        frame.FrameBitmap();
        ADD_FAILURE();
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_EQ(e.Message(), "Wrong number of colors; must be a power of 2");
    }
    // The failed call leaves an empty bitmap behind, not a null pointer, so it can be dereferenced
    // here.
    EXPECT_TRUE(frame.RenderedBitmap->Empty());
}

TEST(FrameBitmap, AFrameWithoutAnyColourTableShowsGraysAndSavesWithoutOne) {
    // No global table, no local one; code size 3: eight grays from black to white.
    const Bytes file = GifBuilder()
                           .Start(4, 1, 0)
                           .Image(0, 0, 4, 1, 0, test::CodeStream(3, {8, 0, 7, 3, 5, 9}, 4))
                           .Image(0, 0, 3, 1, 0, test::CodeStream(2, {4, 3, 0, 1, 5}, 3))
                           .Trailer()
                           .bytes();
    auto image = Load(file);
    TGIFFrame* frame = image->FrameAt(0);
    // Code size 3 makes 8 the clear code and 9 the end code, which leaves 0, 7, 3, 5 as the
    // pixels.
    EXPECT_EQ(test::FrameIndices(*frame), (Bytes{0, 7, 3, 5}));
    TSurface* surface = frame->FrameBitmap()->Surface();
    EXPECT_EQ(surface->Pixel(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(surface->Pixel(1, 0), RGB(255, 255, 255));
    // Index 3 of eight steps is 3 * 255 / 7 = 109.3, cut to 109.
    EXPECT_EQ(surface->Pixel(2, 0), RGB(109, 109, 109));
    EXPECT_EQ(test::FrameIndices(*image->FrameAt(1)), (Bytes{3, 0, 1}));
    // The second frame has code size 2 and so its own scale of four grays, in which index 3 is
    // already white.
    EXPECT_EQ(image->FrameAt(1)->FrameBitmap()->Surface()->Pixel(1, 0), RGB(0, 0, 0));
    EXPECT_EQ(image->FrameAt(1)->FrameBitmap()->Surface()->Pixel(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(frame->Item->ColorBits, 0);  // the model still has no table

    TMemoryStream saved;
    image->SaveToStream(saved);
    saved.SetPosition(0);
    TGIFImage again;
    again.LoadFromStream(saved);
    // The grays belong to the decoded bitmap alone. Saving writes no table, and the same grays are
    // worked out again after loading.
    EXPECT_EQ(again.SharedData->GlobalColors.Count, 0);
    EXPECT_FALSE(again.FrameAt(0)->HasLocalColors);
    EXPECT_EQ(test::FrameIndices(*again.FrameAt(0)), (Bytes{0, 7, 3, 5}));
}

TEST(FrameBitmap, AHugeFrameInATinyFileFailsFastWithoutTakingMemory) {
    const auto start = std::chrono::steady_clock::now();
    // The descriptor promises 65535 x 65535 pixels, about 4.29 billion, while the data hold a
    // single pixel code.
    const Bytes huge = GifBuilder().Start(65535, 65535).Image(0, 0, 65535, 65535, 0, test::CodeStream(2, {4, 1, 5}, 3)).bytes();
    TGIFImage image;
    auto stream = StreamOf(huge);
    EXPECT_THROW(image.LoadFromStream(stream), EOutOfResources);
    // The failed load must not leave a half-built frame in the image.
    EXPECT_EQ(image.FrameCount(), 0);
    // Loading without decoding succeeds, so the size limit has to hold again when the frame is
    // decoded later.
    auto lazy = Load(huge, false);
    TMemoryStream bmp;
    EXPECT_THROW(lazy->FrameAt(0)->DecodeToBMPStream(bmp), EOutOfResources);
    // Headers and a full table take 1078 bytes, so the bound allows for those but not for pixel
    // rows.
    EXPECT_LT(bmp.Size(), 4096);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(FrameBitmap, AFrameWithoutColumnsGivesAnEmptyBitmap) {
    // Width 0 in the descriptor and on the screen.
    auto image = Load(GifBuilder().Start(0, 3).Image(0, 0, 0, 3, 0, test::CodeStream(2, {4, 1, 5}, 3)).bytes());
    TGIFFrame* frame = image->FrameAt(0);
    EXPECT_TRUE(frame->FrameBitmap()->Empty());
    // The descriptor says 3 rows, yet the height reads 0, as it does for a frame with an empty
    // bitmap.
    EXPECT_EQ(frame->FrameHeight(), 0);
    TMemoryStream bmp;
    frame->DecodeToBMPStream(bmp);
    EXPECT_EQ(Le32(bmp.Memory() + 34), 0u);
    // It has no pixels to wait for: its data are not read past the code size.
    TGIFImage cut;
    // These data lack the end code, and loading still succeeds because the frame needs no pixels.
    auto stream = StreamOf(GifBuilder().Start(0, 3).Image(0, 0, 0, 3, 0, test::CodeStream(2, {4, 1}, 3)).bytes());
    EXPECT_NO_THROW(cut.LoadFromStream(stream));
}

TEST(ImageSizes, FollowTheSelectedFrameAndFitTheScreen) {
    auto image = Load(GifBuilder()
                          .Start(1, 1)
                          .Frame(10, 10, Bytes(100, 1))
                          .Image(20, 3, 5, 5, 0, test::EncodeLiteral(Bytes(25, 0), 2))
                          .bytes());
    // The size comes from the selected frame, not from the logical screen, which is stored as 1 x
    // 1 here.
    EXPECT_EQ(image->Width(), 10);
    image->SelectedFrame = 1;
    EXPECT_EQ(image->Width(), 5);
    EXPECT_EQ(image->Palette(), image->FrameAt(1)->FrameBitmap()->Palette());
    // An index past the last frame gives size 0, while the palette falls back to the first frame.
    image->SelectedFrame = 7;
    EXPECT_EQ(image->Height(), 0);
    EXPECT_EQ(image->Palette(), image->FrameAt(0)->FrameBitmap()->Palette());
    image->FitLogicalScreen();
    // The second frame reaches 20 + 5 = 25 across and 3 + 5 = 8 down, and the first reaches 10
    // each way, so the screen becomes 25 x 10. The invalid selection above plays no part in it.
    EXPECT_EQ(image->StoredLogicalWidth(), 25);
    EXPECT_EQ(image->StoredLogicalHeight(), 10);
}

// ---- drawing -----------------------------------------------------------------------

struct Canvas32 {
    TBitmap bitmap;
    // Filling the bitmap with a known colour first makes pixels that a drawing leaves out
    // recognisable afterwards.
    Canvas32(int w, int h, TColor fill) {
        bitmap.SetSize(w, h);
        bitmap.Canvas().Brush.Color = fill;
        bitmap.Canvas().FillRect(TRect{0, 0, w, h});
    }
    TColor At(int x, int y) { return bitmap.Canvas().Pixels(x, y); }
};

TEST(PaintFrame, PlainOrKeyedOnTheFramesKeyColour) {
    // Entries 1 and 3 are both pure red; the key colour is red.
    const std::vector<uint32_t> colours = {RGB(0, 0, 255), RGB(255, 0, 0), RGB(0, 255, 0), RGB(255, 0, 0)};
    // The header is written by hand because the table needs a duplicate colour. In the packed byte
    // 0x81 the high bit announces a global table and the low bits give its size, 2^(1 + 1) = 4
    // entries.
    Bytes gif = GifBuilder().Text("GIF89a").Raw({2, 0, 2, 0, 0x81, 0, 0}).Table(4, colours).bytes();
    gif = GifBuilder().Raw(gif).GraphicControl(0x01, 0, 1).Frame(2, 2, {0, 1, 2, 3}).bytes();
    auto image = Load(gif);
    TGIFFrame& frame = *image->FrameAt(0);
    // The transparent index 1 from the control block has become a colour, and that is why index 3
    // with the same red drops out as well.
    ASSERT_EQ(frame.KeyColor, RGB(255, 0, 0));
    const TColor back = RGB(9, 9, 9);

    Canvas32 keyed(2, 2, back);
    PaintFrame(frame, keyed.bitmap.Canvas(), TRect{0, 0, 2, 2}, true);
    EXPECT_EQ(keyed.At(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(keyed.At(1, 0), back);
    EXPECT_EQ(keyed.At(0, 1), RGB(0, 255, 0));
    EXPECT_EQ(keyed.At(1, 1), back);  // the other red entry is left out too

    Canvas32 plain(2, 2, back);
    PaintFrame(frame, plain.bitmap.Canvas(), TRect{0, 0, 2, 2}, false);
    EXPECT_EQ(plain.At(1, 0), RGB(255, 0, 0));
    // Without a key colour, asking for keyed drawing gives the plain picture.
    frame.KeyColor = clNone;
    Canvas32 unkeyed(2, 2, back);
    PaintFrame(frame, unkeyed.bitmap.Canvas(), TRect{0, 0, 2, 2}, true);
    EXPECT_EQ(unkeyed.At(1, 1), RGB(255, 0, 0));

    // The image draws its selected frame, keyed when it is transparent; nothing without one.
    frame.KeyColor = RGB(255, 0, 0);
    // The 2 x 2 frame is stretched to twice its size, so target pixel (2, 0) comes from source
    // pixel (1, 0), the red one.
    Canvas32 drawn(4, 4, back);
    drawn.bitmap.Canvas().StretchDraw(TRect{0, 0, 4, 4}, image.get());
    EXPECT_EQ(drawn.At(2, 0), back);
    EXPECT_EQ(drawn.At(0, 0), RGB(0, 0, 255));
    image->SelectedFrame = -1;
    Canvas32 none(2, 2, back);
    none.bitmap.Canvas().StretchDraw(TRect{0, 0, 2, 2}, image.get());
    EXPECT_EQ(none.At(0, 0), back);
}

TEST(PaintFrame, ATwoColourFrameIsKeyedOnItsKeyColourNotOnWhite) {
    // One bit per pixel: the decoded bitmap is monochrome, its colours are white and black.
    for (const uint8_t transparentIndex : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(transparentIndex));
        const std::vector<uint32_t> colours = {RGB(255, 255, 255), RGB(0, 0, 0)};
        Bytes gif = GifBuilder().Text("GIF89a").Raw({2, 0, 1, 0, 0x80, 0, 0}).Table(2, colours).bytes();
        gif = GifBuilder().Raw(gif).GraphicControl(0x01, 0, transparentIndex).Frame(2, 1, {0, 1}).bytes();
        auto image = Load(gif);
        TGIFFrame& frame = *image->FrameAt(0);
        // The test says something only for a one-bit bitmap, so it stops here if the frame was
        // decoded deeper.
        ASSERT_TRUE(frame.FrameBitmap()->Monochrome());
        const TColor back = RGB(9, 9, 9);
        Canvas32 keyed(2, 1, back);
        PaintFrame(frame, keyed.bitmap.Canvas(), TRect{0, 0, 2, 1}, true);
        // White is index 0 and black index 1, so each pass must drop exactly one of the two pixels
        // and draw the other in its own colour.
        EXPECT_EQ(keyed.At(0, 0), transparentIndex == 0 ? back : RGB(255, 255, 255));
        EXPECT_EQ(keyed.At(1, 0), transparentIndex == 1 ? back : RGB(0, 0, 0));
        // Painting has to release every lock it takes on the frame's canvas.
        EXPECT_EQ(frame.FrameBitmap()->Canvas().LockCount(), 0);
    }
}

// ---- the corpus ----------------------------------------------------------------------

bool Documented(const std::string& message) {
    static const std::set<std::string> known = {"Stream read error", "Unknown GIF version",
                                                "GIF encoded data is corrupt", "GIF code size not in range 2 to 9",
                                                "Wrong number of colors; must be a power of 2"};
    // An rfind limited to position 0 is a prefix test; the rest of that message varies and is not
    // compared.
    return known.count(message) != 0 || message.rfind("Unrecognized extension block: ", 0) == 0;
}

TEST(Corpus, EveryFileLoadsOrFailsWithADocumentedErrorAndEveryFrameDecodes) {
    const std::filesystem::path root(ZELK_CORPUS_DIR);
    // Without the corpus directory the test is skipped, not failed.
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "no corpus at " << root;
    int files = 0, loaded = 0, frames = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // The comparison is case-sensitive, so a file ending in .GIF is passed over and not
        // counted.
        if (entry.path().extension() != ".gif") continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        TGIFImage image;
        try {
            image.LoadFromFile(entry.path().string());
            ++loaded;
        } catch (const Exception& e) {
            EXPECT_TRUE(Documented(e.Message())) << e.Message();
        }
        // The loop runs after a failed load too: whatever frames the image still holds must decode
        // or fail with a known message.
        for (int i = 0; i < image.FrameCount(); ++i) {
            TGIFFrame* frame = image.FrameAt(i);
            try {
                TBitmap* bmp = frame->FrameBitmap();
                EXPECT_EQ(bmp->Width(), frame->Item->Extent.X);
                ++frames;
            } catch (const Exception& e) {
                EXPECT_TRUE(Documented(e.Message())) << "frame " << i << ": " << e.Message();
            }
        }
    }
    // These lower bounds keep the test from passing on a directory that is nearly empty or whose
    // files nearly all fail.
    EXPECT_GT(files, 30);
    EXPECT_GT(loaded, 25);
    EXPECT_GT(frames, 400);
}

}  // namespace
}  // namespace zelk
