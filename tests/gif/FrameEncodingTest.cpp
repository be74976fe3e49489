// Frame encoding from BMP images and bitmaps, graphic control extensions before
// writing, preparation of frames, both routes of the gray conversion, and the
// not-implemented report of colour reduction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WriteFixtures.h"
#include "colour/ZelkGraph.h"
#include "platform/base/Errors.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::Bytes;
using test::GifBuilder;
using test::MakeRaster;
using test::PaletteBitmap;

// Quads store blue first, so entry i is the colour with red i, green 2i and blue 3i. The casts
// keep the low byte: entry 100 gets blue 300 - 256 = 44.
std::vector<TRGBQuad> Ramp(int count) {
    std::vector<TRGBQuad> table;
    for (int i = 0; i < count; ++i)
        table.push_back(TRGBQuad{static_cast<uint8_t>(3 * i), static_cast<uint8_t>(2 * i), static_cast<uint8_t>(i), 0});
    return table;
}

// The BMP file image of a palette bitmap.
TMemoryStream BmpStream(int width, int height, int bits, const Bytes& indices) {
    TMemoryStream stream;
    // The table is as long as the depth allows, 16 entries for 4 bits, so any index that fits the
    // depth has a colour.
    PaletteBitmap(width, height, bits, indices, Ramp(1 << bits))->SaveToStream(stream);
    return stream;
}

// The list owns the frame. The reference stays usable while more frames are added, which tests
// with several frames rely on. A first frame also becomes the selected one, since a new image
// starts with a negative selection.
TGIFFrame& NewFrame(TGIFImage& image) {
    image.FrameList->Add(std::make_unique<TGIFFrame>(&image));
    if (image.SelectedFrame < 0) image.SelectedFrame = 0;
    return *image.FrameAt(image.FrameCount() - 1);
}

// ---- EncodeFromBMPStream ------------------------------------------------------------

TEST(FrameEncoding, AnEightBitImageGivesTheWholeTableAndTheEncodedRows) {
    TGIFImage image;
    TGIFFrame& frame = NewFrame(image);
    // Interlacing is switched on beforehand so that the encoder's reset of it can be seen.
    frame.IsInterlaced = true;
    frame.Placement = TPoint{5, 1};
    const Bytes indices = {0, 1, 2, 1, 0, 7};
    TMemoryStream bmp = BmpStream(3, 2, 8, indices);
    frame.EncodeFromBMPStream(bmp);

    EXPECT_FALSE(frame.IsInterlaced);
    EXPECT_EQ(frame.Item->Colors.Count, 256) << "the whole BMP table, used or not";
    EXPECT_EQ(frame.Item->ColorBits, 8);
    // The entry is stored as red, green, blue, the reverse of the BMP quad (21, 14, 7, 0) it came
    // from.
    EXPECT_EQ(frame.Item->Colors.Entries[7][0], 7);
    EXPECT_EQ(frame.Item->Colors.Entries[7][1], 14);
    EXPECT_EQ(frame.Item->Colors.Entries[7][2], 21);
    EXPECT_EQ(frame.Item->Extent, (TPoint{3, 2}));
    EXPECT_EQ(test::CodeBytes(frame), test::Encode(MakeRaster(3, 2, 8, indices)));
    // The first table of an image without one becomes the global table.
    EXPECT_FALSE(frame.HasLocalColors);
    EXPECT_EQ(image.SharedData->GlobalColors.Count, 256);
    EXPECT_EQ(image.SharedData->ColorBits, 8);
    // 768 bytes are 256 entries of three channels.
    EXPECT_EQ(0, std::memcmp(image.SharedData->GlobalColors.Entries, frame.Item->Colors.Entries, 768));
    // The screen grows to hold the placed frame: 5 + 3 = 8 across and 1 + 2 = 3 down.
    EXPECT_EQ(image.StoredLogicalWidth(), 8);
    EXPECT_EQ(image.StoredLogicalHeight(), 3);

    // A second frame with the very same table still gets a local one.
    TGIFFrame& second = NewFrame(image);
    TMemoryStream again = BmpStream(1, 1, 8, {4});
    second.EncodeFromBMPStream(again);
    // Equal colours are not looked for. Once the image has a global table, each newly encoded
    // frame brings its own.
    EXPECT_TRUE(second.HasLocalColors);
    // This frame needs just 1 x 1, so a screen recomputed from it alone would have become smaller.
    EXPECT_EQ(image.StoredLogicalWidth(), 8) << "the logical screen never shrinks here";
    EXPECT_EQ(test::FrameIndices(second), (Bytes{4}));
}

TEST(FrameEncoding, OneAndFourBitImagesKeepTheirDepth) {
    TGIFImage image;
    TGIFFrame& mono = NewFrame(image);
    TMemoryStream bmp1 = BmpStream(4, 1, 1, {0, 1, 1, 0});
    mono.EncodeFromBMPStream(bmp1);
    EXPECT_EQ(mono.Item->ColorBits, 1);
    EXPECT_EQ(mono.Item->Colors.Count, 2);
    // The bytes are code size 2, a block of 3 bytes and the terminator. Codes 4, 0, 1, 1 take 3
    // bits each. By then the table has grown enough for 4-bit codes, so the last 0 and the end
    // code 5 take 4 bits each, 20 bits in all.
    EXPECT_EQ(test::CodeBytes(mono), (Bytes{0x02, 0x03, 0x44, 0x02, 0x05, 0x00}));

    TGIFFrame& nibbles = NewFrame(image);
    TMemoryStream bmp4 = BmpStream(3, 2, 4, {1, 2, 3, 4, 5, 6});
    nibbles.EncodeFromBMPStream(bmp4);
    EXPECT_EQ(nibbles.Item->ColorBits, 4);
    EXPECT_EQ(nibbles.Item->Colors.Count, 16);
    // With code size 4 the clear code is 16 and the end code 17. The eight codes 16, 1, 2, 3, 4,
    // 5, 6, 17 at 5 bits each fill exactly 5 bytes.
    EXPECT_EQ(test::CodeBytes(nibbles), (Bytes{0x04, 0x05, 0x30, 0x88, 0x41, 0x8A, 0x89, 0x00}));
    EXPECT_EQ(test::FrameIndices(nibbles), (Bytes{1, 2, 3, 4, 5, 6}));
}

// A frame with coded data, so "unchanged" can be checked byte by byte.
struct CodedFrame {
    TGIFImage image;
    TGIFFrame* frame = nullptr;
    // This plain pointer serves to tell whether the frame still holds the very same item; it does
    // not own it.
    TGIFItem* item = nullptr;
    Bytes code;
    CodedFrame() {
        frame = &NewFrame(image);
        TMemoryStream bmp = BmpStream(2, 2, 4, {1, 2, 3, 4});
        frame->EncodeFromBMPStream(bmp);
        // Delay and key colour are set after encoding and differ from their defaults, so a frame
        // that was reset by a later failure gives itself away.
        frame->DelayMs = 70;
        frame->KeyColor = RGB(1, 2, 3);
        item = frame->Item.Get();
        code = test::CodeBytes(*frame);
    }
    // The item's address is compared as well as its contents, since an equal copy in its place
    // would also be a change. The count of 16 differs from the 256 an 8-bit image would bring, so
    // a table filled too early is noticed.
    void ExpectUnchanged(const char* name) {
        EXPECT_EQ(frame->Item.Get(), item) << name;
        EXPECT_EQ(test::CodeBytes(*frame), code) << name;
        EXPECT_EQ(frame->Item->Colors.Count, 16) << name;
        EXPECT_EQ(frame->DelayMs, 70) << name;
    }
};

// Each case damages one thing in a valid BMP file. The encoder has to find every such fault before
// it alters the frame, because nothing restores the old state afterwards.
TEST(FrameEncoding, BmpImagesThatCannotBeEncodedLeaveTheFrameAsItWas) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    };
    // The offsets are BMP header fields: 10 is the start of the pixels, 18 the width, 22 the
    // height and 28 the bit count. The valid 3 x 1 file has 54 + 1024 + 4 = 1082 bytes. Cutting 3
    // leaves 1 byte of the padded row, and moving the pixel offset to 1079 puts the row's end 1
    // byte past the file. Length 60 ends inside the table and length 30 inside the headers. A
    // negative height means rows stored from the top down.
    const Case cases[] = {
        {"24 bits", [](Bytes& b) { b[28] = 24; }},
        {"16 bits", [](Bytes& b) { b[28] = 16; }},
        {"no pixel rows", [](Bytes& b) { b.erase(b.end() - 3, b.end()); }},
        {"pixel rows beyond the end", [](Bytes& b) { PutLe32(&b[10], static_cast<uint32_t>(b.size()) - 3); }},
        {"offset past the end", [](Bytes& b) { PutLe32(&b[10], 0xFFFFFFF0u); }},
        {"colour table cut", [](Bytes& b) { b.resize(60); }},
        {"headers cut", [](Bytes& b) { b.resize(30); }},
        {"top-down rows", [](Bytes& b) { PutLe32(&b[22], static_cast<uint32_t>(-1)); }},
        {"negative width", [](Bytes& b) { PutLe32(&b[18], static_cast<uint32_t>(-3)); }},
        {"wider than a GIF frame", [](Bytes& b) { PutLe32(&b[18], 70000); }},
        {"huge height", [](Bytes& b) { PutLe32(&b[22], 0x7FFFFFFF); }},
    };
    for (const Case& c : cases) {
        // A fresh frame for each case keeps one failure from hiding or causing another.
        CodedFrame f;
        TMemoryStream good = BmpStream(3, 1, 8, {1, 2, 3});
        Bytes bytes = good.Bytes();
        c.spoil(bytes);
        TMemoryStream bad = test::StreamOf(bytes);
        try {
            f.frame->EncodeFromBMPStream(bad);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EInvalidGraphicOperation& e) {
            // All these faults give the same message, so callers cannot tell them apart by the
            // text.
            EXPECT_STREQ(e.what(), "GIF image encoding error") << c.name;
        }
        f.ExpectUnchanged(c.name);
    }
}

TEST(FrameEncoding, SharedCodedDataAreNotChangedByReencoding) {
    CodedFrame f;
    TGIFImage copy;
    copy.Assign(&f.image);
    // Assign lets both images point at one item. Without that sharing the rest of the test would
    // prove nothing, so it stops here.
    ASSERT_EQ(copy.FrameAt(0)->Item.Get(), f.item);
    TMemoryStream bmp = BmpStream(1, 1, 8, {9});
    copy.FrameAt(0)->EncodeFromBMPStream(bmp);
    // Encoding gives the copy an item of its own instead of writing into the shared one, which the
    // first image still uses.
    EXPECT_NE(copy.FrameAt(0)->Item.Get(), f.item);
    f.ExpectUnchanged("the other frame");
    EXPECT_EQ(test::FrameIndices(*copy.FrameAt(0)), (Bytes{9}));
}

TEST(FrameEncoding, AnAbortWhileEncodingResetsTheFrame) {
    CodedFrame f;
    // The handler is installed after CodedFrame has done its own encoding, so it interrupts just
    // the encoding below, at the first psRunning event.
    f.image.OnProgress = [](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        if (stage == TProgressStage::psRunning) Abort();
    };
    TMemoryStream bmp = BmpStream(2, 2, 8, {1, 2, 3, 4});
    EXPECT_THROW(f.frame->EncodeFromBMPStream(bmp), EAbort);
    // An abort differs from a rejected BMP: the old item is not kept. The frame is left with a new
    // one without coded data, and delay and key colour go back to their defaults.
    EXPECT_NE(f.frame->Item.Get(), f.item);
    EXPECT_FALSE(f.frame->Item->CodeStream);
    EXPECT_EQ(f.frame->DelayMs, 0);
    EXPECT_EQ(f.frame->KeyColor, clNone);
}

TEST(FrameEncoding, OtherFailuresWhileEncodingPassOnWithTheTableFilled) {
    CodedFrame f;
    f.image.OnProgress = [](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        // Throwing at psStarting stops the encoder before it has written any pixel codes.
        if (stage == TProgressStage::psStarting) throw EInvalidGraphicOperation("no");
    };
    TMemoryStream bmp = BmpStream(2, 2, 8, {1, 2, 3, 4});
    EXPECT_THROW(f.frame->EncodeFromBMPStream(bmp), EInvalidGraphicOperation);
    // The table was already replaced when the failure came: 256 entries stand where the first
    // encoding had left 16. Code that catches such an error must not expect the old picture to be
    // there.
    EXPECT_EQ(f.frame->Item->Colors.Count, 256);
    // The single byte is the code size for 8-bit pixels, which the encoder writes before it
    // reports its start.
    EXPECT_EQ(test::CodeBytes(*f.frame), (Bytes{0x08})) << "what the encoder wrote before the failure";
    EXPECT_EQ(f.frame->DelayMs, 70);
}

// ---- EncodeFromBitmap ------------------------------------------------------------------

TEST(FrameEncoding, FromBitmapNeedsAPicture) {
    TGIFImage image;
    TGIFFrame& frame = NewFrame(image);
    // The first pass has no bitmap at all and the second has an empty one. Both count as having no
    // picture and must give the same error.
    for (bool withEmptyBitmap : {false, true}) {
        if (withEmptyBitmap) frame.ResetBitmap();
        try {
            frame.EncodeFromBitmap();
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "No GIF Data to write");
        }
        // The failed call must not leave a code stream behind, because a stream makes a frame look
        // as if it had data.
        EXPECT_FALSE(frame.Item->CodeStream);
    }
}

TEST(FrameEncoding, PaletteBitmapsAreEncodedAsTheyAre) {
    TGIFImage image;
    TGIFFrame& frame = NewFrame(image);
    const Bytes indices = {3, 3, 1, 0, 2, 15};
    frame.RenderedBitmap = PaletteBitmap(3, 2, 4, indices, Ramp(16));
    frame.EncodeFromBitmap();
    EXPECT_EQ(frame.Item->ColorBits, 4);
    // The expected bytes come from encoding the same 4-bit raster directly, so a detour through
    // colour reduction that changed an index would show.
    EXPECT_EQ(test::CodeBytes(frame), test::Encode(MakeRaster(3, 2, 4, indices)));
    EXPECT_FALSE(frame.IsGray);
}

TEST(FrameEncoding, TrueColourBitmapsAreReducedWithTheDefaultMethodOrGray) {
    // The largest products are 160 and 180, so nothing wraps and the 20 pixels have 20 different
    // colours.
    auto colours = [](int x, int y) { return RGB(static_cast<uint8_t>(40 * x), static_cast<uint8_t>(60 * y), 200); };
    for (bool gray : {false, true}) {
        TGIFImage image;
        TGIFFrame& frame = NewFrame(image);
        frame.RenderedBitmap = test::TrueColorBitmap(5, 4, colours);
        frame.IsGray = gray;
        frame.EncodeFromBitmap();

        // The expected result is built step by step from a second bitmap with the same pixels:
        // reduce to 8 bits, then encode the resulting BMP stream. The frame's single call has to
        // match that in codes and in table.
        auto source = test::TrueColorBitmap(5, 4, colours);
        std::unique_ptr<TMemoryStream> reduced = ConvertBitmapFormat(
            *source, TPixelFormat::pf8bit, gray ? TColorReduction::rdGray : DefaultColorReduction);
        TGIFImage expected;
        TGIFFrame& reference = NewFrame(expected);
        reference.EncodeFromBMPStream(*reduced);
        EXPECT_EQ(test::CodeBytes(frame), test::CodeBytes(reference)) << gray;
        EXPECT_EQ(0, std::memcmp(frame.Item->Colors.Entries, reference.Item->Colors.Entries, 768)) << gray;
        // The gray flag selects the reduction method, and encoding leaves it as it was set.
        EXPECT_EQ(frame.IsGray, gray);
    }
}

// ---- SyncExtensions ------------------------------------------------------------------

TEST(FrameEncoding, GraphicControlFollowsDelayKeyColourAndDisposal) {
    // The header bytes are the block size 4, the packed flags, the delay in hundredths of a second
    // with the low byte first, the transparent index and a closing 0. hasControl says whether the
    // block should exist at all.
    struct Case {
        const char* name;
        uint16_t delayMs;
        TColor key;
        TFrameDisposal disposal;
        bool hasControl;
        Bytes header;  // the six bytes when there is one
    };
    // Colours of the frame's table: index i is (i, 2i, 3i).
    const Case cases[] = {
        {"nothing to say", 0, clNone, 0, false, {}},
        {"250 ms", 250, clNone, 0, true, {4, 0x00, 25, 0, 0, 0}},
        {"5 ms", 5, clNone, 0, true, {4, 0x00, 0, 0, 0, 0}},
        {"key colour", 0, RGB(3, 6, 9), 0, true, {4, 0x01, 0, 0, 3, 0}},
        {"key colour missing", 0, RGB(3, 6, 10), 0, true, {4, 0x00, 0, 0, 0, 0}},
        {"disposal 7", 65535, clNone, 7, true, {4, 0x1C, 0x99, 0x19, 0, 0}},
    };
    for (const Case& c : cases) {
        TGIFImage image;
        // Starting from a GIF87a file makes the rise of the version visible.
        test::LoadBytes(image, GifBuilder().Start(2, 1, 4, 0, "GIF87a").Frame(2, 1, {0, 1}).Trailer().bytes());
        TGIFFrame& frame = *image.FrameAt(0);
        // Milliseconds are divided by ten and cut: 250 gives 25, 5 gives 0, and 65535 gives 6553,
        // which is 0x1999 and is stored as 99 19. A delay of 5 ms still creates the block although
        // the stored value is 0.
        frame.DelayMs = c.delayMs;
        frame.KeyColor = c.key;
        // Disposal sits from bit 2 upwards in the packed byte, so 7 becomes 0x1C.
        frame.Disposal = c.disposal;
        frame.SyncExtensions();
        TExtension* control = LastExtensionOfKind(frame.ExtensionList.get(), ekGraphicControl);
        ASSERT_EQ(control != nullptr, c.hasControl) << c.name;
        // The version rises to 89a together with the block, and stays at 87a when there is nothing
        // to write.
        EXPECT_EQ(image.SignatureVersion, c.hasControl ? sg89a : sg87a) << c.name;
        if (control != nullptr) {
            EXPECT_EQ(Bytes(control->Header.begin(), control->Header.begin() + 6), c.header) << c.name;
        }
    }
}

TEST(FrameEncoding, AnExistingGraphicControlKeepsItsOtherBitsAndStays) {
    TGIFImage image;
    // Packed E3: reserved bits, user input and transparency set, disposal 0; index 2.
    test::LoadBytes(image,
                    GifBuilder().Start(2, 1, 4).GraphicControl(0xE3, 50, 2).Frame(2, 1, {0, 1}).Trailer().bytes());
    TGIFFrame& frame = *image.FrameAt(0);
    // Index 2 of the table is (2, 4, 6), so the loaded transparent index has turned into that
    // colour.
    ASSERT_EQ(frame.KeyColor, RGB(2, 4, 6));
    frame.KeyColor = RGB(9, 9, 9);  // not in the table: the flag goes, the index byte stays
    frame.Disposal = 2;
    frame.DelayMs = 0;
    frame.SyncExtensions();
    TExtension* control = LastExtensionOfKind(frame.ExtensionList.get(), ekGraphicControl);
    ASSERT_NE(control, nullptr);
    // From 0xE3 the transparency bit is cleared, which gives 0xE2, and disposal 2 adds 8, which
    // gives 0xEA. The reserved and user input bits pass through untouched.
    EXPECT_EQ(Bytes(control->Header.begin(), control->Header.begin() + 6), (Bytes{4, 0xEA, 0, 0, 2, 0}));

    // With nothing left to say it is still there and still written.
    frame.KeyColor = clNone;
    frame.Disposal = 0;
    frame.SyncExtensions();
    // A block that exists is updated in place, neither removed nor doubled, so the pointer fetched
    // earlier can still be read. This differs from a frame without a block, where none is created
    // for empty settings.
    EXPECT_EQ(frame.ExtensionList->Count(), 1);
    EXPECT_EQ(Bytes(control->Header.begin(), control->Header.begin() + 6), (Bytes{4, 0xE2, 0, 0, 2, 0}));
}

TEST(FrameEncoding, CommentExtensionsWithoutLinesAreDropped) {
    TGIFImage image;
    test::LoadBytes(image, GifBuilder().Start(2, 1, 2, 0, "GIF87a").Frame(2, 1, {0, 1}).Trailer().bytes());
    TGIFFrame& frame = *image.FrameAt(0);
    // The call is made for its side effect: it leaves a comment extension with an empty list of
    // lines.
    frame.CommentLines();
    // The second kind of empty comment has no list at all, and the clean-up has to cope with that
    // too.
    auto listless = std::make_unique<TExtension>();
    listless->Kind = ekComment;
    frame.ExtensionList->Add(std::move(listless));
    frame.SyncExtensions();
    EXPECT_EQ(frame.FindCommentLines(false), nullptr);
    // The version is judged after the empty comments are gone, so they do not raise it.
    EXPECT_EQ(image.SignatureVersion, sg87a);

    frame.CommentLines()->Add("one line");
    frame.SyncExtensions();
    EXPECT_EQ(frame.FindCommentLines(false)->Count(), 1);
    EXPECT_EQ(image.SignatureVersion, sg89a);
}

// ---- PrepareFrames --------------------------------------------------------------------

TEST(FrameEncoding, PrepareEncodesOnlyFramesWithoutCodedData) {
    TGIFImage image;
    test::LoadBytes(image, GifBuilder().Start(3, 1, 4, 0, "GIF87a").Frame(3, 1, {0, 1, 2}).Trailer().bytes());
    // The bytes are saved first to show that a frame which already has coded data is passed over,
    // not encoded again.
    const Bytes loaded = test::CodeBytes(*image.FrameAt(0));
    TGIFFrame& drawn = NewFrame(image);
    drawn.RenderedBitmap = PaletteBitmap(2, 1, 8, {7, 8}, Ramp(256));
    drawn.DelayMs = 30;
    TGIFFrame& emptied = NewFrame(image);
    emptied.RenderedBitmap = PaletteBitmap(1, 1, 1, {1}, Ramp(2));
    emptied.Item->CodeStream = std::make_unique<TMemoryStream>();  // present but empty

    image.PrepareFrames();
    EXPECT_EQ(test::CodeBytes(*image.FrameAt(0)), loaded);
    EXPECT_EQ(test::CodeBytes(drawn), test::Encode(MakeRaster(2, 1, 8, {7, 8})));
    EXPECT_TRUE(drawn.HasLocalColors) << "the image already had a global table";
    // The delay of 30 ms has produced a control block, so preparing also brings the extensions up
    // to date.
    EXPECT_NE(LastExtensionOfKind(drawn.ExtensionList.get(), ekGraphicControl), nullptr);
    // An empty stream counts as no coded data. The codes 4, 1, 5 at 3 bits each make 9 bits, so
    // the last one spills into a second byte: 4C 01.
    EXPECT_EQ(test::CodeBytes(emptied), (Bytes{0x02, 0x02, 0x4C, 0x01, 0x00}));
    EXPECT_EQ(image.SignatureVersion, sg89a);
}

// ---- gray conversion --------------------------------------------------------------------

// Two frames over a global table with background index 2; frame 1 has its own
// table and a key colour.
Bytes TwoFrameGif() {
    // The second frame's packed byte 0x81 announces a local table of four entries. Its control
    // block marks index 1, green, as transparent, and that is also the frame's first pixel.
    return GifBuilder()
        .Start(4, 2, 4, 2)
        .Frame(2, 2, {0, 1, 2, 3})
        .GraphicControl(0x01, 10, 1)
        .Image(2, 0, 2, 1, 0x81, test::EncodeLiteral({1, 0}, 2), GifBuilder().Table(4, {0x0000FF, 0x00FF00, 0xFF0000, 0x808080}).bytes())
        .Trailer()
        .bytes();
}

// Only the first Count entries are looked at, so an empty table passes as gray. Tests that depend
// on the size check Count separately.
bool IsGrayTable(const TGIFColorMap& map) {
    for (int i = 0; i < map.Count; ++i)
        if (map.Entries[i][0] != map.Entries[i][1] || map.Entries[i][1] != map.Entries[i][2]) return false;
    return true;
}

TEST(GrayConversion, LoadedFramesTurnGrayThroughTheirTables) {
    TGIFImage image;
    test::LoadBytes(image, TwoFrameGif());
    int changes = 0;
    // The counter is attached after loading, so it counts the notices of the conversion alone.
    image.OnChange = [&](TObject*) { ++changes; };
    const Bytes code0 = test::CodeBytes(*image.FrameAt(0));
    const Bytes code1 = test::CodeBytes(*image.FrameAt(1));
    const Bytes indices1 = test::FrameIndices(*image.FrameAt(1));

    image.ConvertToGray(false);
    // There is one notice for the whole image, not one for each frame.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(image.PaletteModified());
    EXPECT_TRUE(IsGrayTable(image.SharedData->GlobalColors));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(image.FrameAt(i)->IsGray);
        EXPECT_TRUE(IsGrayTable(image.FrameAt(i)->Item->Colors)) << i;
    }
    // The route for loaded frames changes colours and not pixels, so the coded data stay the same
    // byte for byte.
    EXPECT_EQ(test::CodeBytes(*image.FrameAt(0)), code0);
    EXPECT_EQ(test::CodeBytes(*image.FrameAt(1)), code1);
    EXPECT_EQ(test::FrameIndices(*image.FrameAt(1)), indices1) << "decoded again with the same indices";
    // (2, 4, 6) -> (77*2 + 150*4 + 29*6) >> 8 = 3; green (0, 255, 0) -> 149.
    EXPECT_EQ(image.ScreenBackground, RGB(3, 3, 3));
    EXPECT_EQ(image.FrameAt(1)->KeyColor, RGB(149, 149, 149));
    // The first pixel is index 1, so the new gray shows that the bitmap was built again from the
    // changed table and is not the old one.
    EXPECT_EQ(image.FrameAt(1)->FrameBitmap()->Surface()->Pixel(0, 0), RGB(149, 149, 149));

    // Once gray, always gray: a second call changes no colour but still notifies.
    const TGIFColorMap global = image.SharedData->GlobalColors;
    image.ConvertToGray(true);
    EXPECT_EQ(changes, 2);
    // The weights 77, 150 and 29 add up to 256, so for a gray value v the sum is 256v >> 8 = v and
    // a further pass could not shift it.
    EXPECT_EQ(0, std::memcmp(global.Entries, image.SharedData->GlobalColors.Entries, sizeof global.Entries));
    EXPECT_EQ(image.ScreenBackground, RGB(3, 3, 3));
}

TEST(GrayConversion, WithoutABackgroundTheGlobalTableKeepsItsColours) {
    TGIFImage image;
    test::LoadBytes(image, TwoFrameGif());
    // The global table is converted along with the background colour; taking the background away
    // is what leaves that table alone.
    image.ScreenBackground = clNone;
    const TGIFColorMap global = image.SharedData->GlobalColors;
    image.ConvertToGray(false);
    EXPECT_EQ(0, std::memcmp(global.Entries, image.SharedData->GlobalColors.Entries, sizeof global.Entries));
    EXPECT_TRUE(IsGrayTable(image.FrameAt(0)->Item->Colors)) << "the frame's copy of it turns gray";
    EXPECT_EQ(image.ScreenBackground, clNone);
}

TEST(GrayConversion, ABackgroundMissingFromTheTableIsGrayedOnItsOwn) {
    TGIFImage image;
    test::LoadBytes(image, TwoFrameGif());
    // This red is not among the global colours. The result is 77 * 255 >> 8 = 76, worked out from
    // the colour itself and not looked up in the table.
    image.ScreenBackground = RGB(255, 0, 0);
    image.ConvertToGray(false);
    EXPECT_EQ(image.ScreenBackground, RGB(76, 76, 76));
    EXPECT_TRUE(IsGrayTable(image.SharedData->GlobalColors));
}

TEST(GrayConversion, ImagesWithoutFramesCannotTurnGray) {
    TGIFImage image;
    int changes = 0;
    image.OnChange = [&](TObject*) { ++changes; };
    try {
        image.ConvertToGray(false);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "No GIF Data to write");
    }
    // The error comes before any notice, so listeners are not told of a change that did not
    // happen.
    EXPECT_EQ(changes, 0);
}

// Red runs from 200 upwards, green in steps of 30, and blue stays at 10. The sizes used in these
// tests keep all values within a byte and clearly not gray.
auto kWarm = [](int x, int y) { return RGB(static_cast<uint8_t>(200 + x), static_cast<uint8_t>(30 * y), 10); };

TEST(GrayConversion, BitmapFramesKeepAGrayBitmapUntilTheyAreWritten) {
    TGIFImage image;
    auto bitmap = test::TrueColorBitmap(4, 3, kWarm);
    image.Assign(bitmap.get());
    TGIFFrame& frame = *image.FrameAt(0);
    frame.KeyColor = RGB(255, 0, 0);
    frame.DelayMs = 40;
    image.ConvertToGray(false);
    EXPECT_TRUE(frame.IsGray);
    // Without force the frame keeps just a reduced bitmap. Encoding waits until the image is
    // saved.
    EXPECT_FALSE(frame.Item->CodeStream) << "no coded data yet";
    EXPECT_EQ(frame.RenderedBitmap->PixelFormat(), TPixelFormat::pf8bit);
    // The frame has no colour table to search, so the key colour is turned gray by the formula:
    // red gives 76.
    EXPECT_EQ(frame.KeyColor, RGB(76, 76, 76));
    EXPECT_EQ(frame.DelayMs, 40) << "timing stays";
    const TColor corner = frame.RenderedBitmap->Surface()->Pixel(0, 0);
    // A gray colour is its own gray value, so this checks the pixel without knowing which gray the
    // reduction picked.
    EXPECT_EQ(corner, GrayOfColor(corner));

    // Writing encodes the gray bitmap without reducing it again.
    const Bytes saved = test::SaveBytes(image);
    ASSERT_TRUE(frame.Item->CodeStream);
    EXPECT_EQ(frame.Item->Colors.Count, 256);
    EXPECT_TRUE(IsGrayTable(frame.Item->Colors));
    TGIFImage back;
    test::LoadBytes(back, saved);
    // The pixel survives the way through the file unchanged, which a second reduction on saving
    // might have altered.
    EXPECT_EQ(back.FrameAt(0)->FrameBitmap()->Surface()->Pixel(0, 0), corner);
}

TEST(GrayConversion, ForcedBitmapFramesAreEncodedAtOnce) {
    TGIFImage image;
    auto bitmap = test::TrueColorBitmap(4, 3, kWarm);
    image.Assign(bitmap.get());
    // The image has no global table at first, so the 256 entries found below must come from the
    // conversion.
    ASSERT_EQ(image.SharedData->GlobalColors.Count, 0);
    image.ConvertToGray(true);
    TGIFFrame& frame = *image.FrameAt(0);
    // With force set, the coded data exist right after the call, without any saving.
    ASSERT_TRUE(frame.Item->CodeStream);
    EXPECT_GT(frame.Item->CodeStream->Size(), 0);
    EXPECT_TRUE(frame.IsGray);
    EXPECT_FALSE(frame.HasLocalColors);
    EXPECT_EQ(image.SharedData->GlobalColors.Count, 256) << "its table became the global table";
    EXPECT_TRUE(IsGrayTable(image.SharedData->GlobalColors));
}

TEST(GrayConversion, SharedTablesTurnGrayInBothImages) {
    TGIFImage source;
    test::LoadBytes(source, TwoFrameGif());
    TGIFImage copy;
    copy.Assign(&source);
    const TColor key = source.FrameAt(1)->KeyColor;
    // The source frame is decoded before the copy is converted. That matters: the kept bitmap
    // preserves the old colours, while the table it was made from changes.
    TBitmap* decoded = source.FrameAt(1)->FrameBitmap();
    const TColor pixel = decoded->Surface()->Pixel(0, 0);

    copy.ConvertToGray(false);
    EXPECT_TRUE(IsGrayTable(source.FrameAt(1)->Item->Colors)) << "the same item, changed in place";
    // The gray flag and the key colour belong to each frame and are not shared, so the source
    // keeps its own although the table beneath has changed.
    EXPECT_FALSE(source.FrameAt(1)->IsGray);
    EXPECT_EQ(source.FrameAt(1)->KeyColor, key);
    EXPECT_EQ(source.FrameAt(1)->FrameBitmap(), decoded);
    EXPECT_EQ(decoded->Surface()->Pixel(0, 0), pixel) << "its decoded bitmap stays as it was";
    EXPECT_TRUE(IsGrayTable(source.SharedData->GlobalColors));
}

TEST(GrayConversion, AFailingFrameStopsTheConversionWithoutNotice) {
    TGIFImage image;
    test::LoadBytes(image, TwoFrameGif());
    // A third frame with neither coded data nor a picture colour reduction accepts.
    TGIFFrame& broken = NewFrame(image);
    broken.ResetBitmap();
    broken.RenderedBitmap->SetSize(0, 0);
    broken.Item->CodeStream = std::make_unique<TMemoryStream>();
    // One byte makes the stream count as coded data, so the frame is not skipped as empty, but its
    // table has no entries to turn gray.
    broken.Item->CodeStream->WriteByte(2);  // coded data without a colour table: the bitmap route
    int changes = 0;
    image.OnChange = [&](TObject*) { ++changes; };
    const TGIFColorMap global = image.SharedData->GlobalColors;
    EXPECT_ANY_THROW(image.ConvertToGray(false));
    // Frames are converted in order and nothing is rolled back: those before the failing one stay
    // gray.
    EXPECT_TRUE(image.FrameAt(0)->IsGray);
    EXPECT_TRUE(image.FrameAt(1)->IsGray);
    EXPECT_FALSE(broken.IsGray);
    // The global table and the background come after the frames, so a failure in any frame leaves
    // both in colour.
    EXPECT_EQ(0, std::memcmp(global.Entries, image.SharedData->GlobalColors.Entries, sizeof global.Entries));
    EXPECT_EQ(image.ScreenBackground, RGB(2, 4, 6));
    EXPECT_EQ(changes, 0);
}

// ---- the not-implemented report ------------------------------------------------------------

TEST(NotImplemented, GoesThroughTheHookThenAbortsSilently) {
    std::vector<std::string> shown;
    // The hook holds a reference to the local vector and stays installed until it is replaced. It
    // has to be cleared before the vector goes out of scope, or a later report would write into a
    // dead object.
    SetNotImplementedHook([&](const std::string& message) { shown.push_back(message); });
    auto bitmap = test::TrueColorBitmap(2, 2, kWarm);
    // The message goes out first and the EAbort follows, so a caller that swallows EAbort still
    // leaves the user informed once.
    EXPECT_THROW(ConvertBitmapFormat(*bitmap, TPixelFormat::pf16bit, TColorReduction::rdPopularity), EAbort);
    SetNotImplementedHook({});
    EXPECT_EQ(shown, (std::vector<std::string>{"Функция не реализована"}));

    // Headless, without a hook: one line on stderr.
    ::testing::internal::CaptureStderr();
    // Another target depth is used here, which shows that the report is not tied to the 16-bit
    // format.
    EXPECT_THROW(ConvertBitmapFormat(*bitmap, TPixelFormat::pf32bit, TColorReduction::rdGray), EAbort);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Функция не реализована\n");
}

}  // namespace
}  // namespace zelk
