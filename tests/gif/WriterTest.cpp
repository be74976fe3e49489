// The GIF stream writer: exact bytes of each element, the version rule, failures
// that leave the destination untouched, and reading back what was written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>

#include "WriteFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::ShortStream;

using test::Bytes;
using test::Concat;
using test::GifBuilder;
using test::MakeRaster;
using test::SaveBytes;

// A frame of coded pixels, coloured by the image's global table.
TGIFFrame& AddCodedFrame(TGIFImage& image, int width, int height, const Bytes& indices, TPoint at = {0, 0}) {
    auto frame = std::make_unique<TGIFFrame>(&image);
    // Read at the time of the call, so a global table must be set before the frames that use it
    // are added; MakeMinimal keeps this order.
    const TGIFColorMap& global = image.SharedData->GlobalColors;
    const uint8_t colorBits = BitsForColorCount(static_cast<uint16_t>(global.Count));
    // Rasters come in 1, 4 or 8 bits here, so the colour bits are rounded up: a table of 4 colours
    // has 2 bits and goes through a 4-bit raster.
    const int rasterBits = colorBits == 1 ? 1 : colorBits <= 4 ? 4 : 8;
    frame->Item->CodeStream = std::make_unique<TMemoryStream>();
    const Bytes coded = test::Encode(MakeRaster(width, height, rasterBits, indices));
    frame->Item->CodeStream->WriteBuffer(coded.data(), static_cast<int64_t>(coded.size()));
    frame->Item->CodeStream->SetPosition(0);
    frame->Item->Extent = TPoint{width, height};
    // The frame gets its own table even when it is drawn with the global one, so a test can alter
    // it without touching the image's.
    frame->Item->Colors = global;
    frame->Item->ColorBits = colorBits;
    frame->Placement = at;
    // Taken before the move, after which the pointer is null. The list owns the frame, and the
    // reference stays good while further frames are added.
    TGIFFrame& added = *frame;
    image.FrameList->Add(std::move(frame));
    if (image.SelectedFrame < 0) image.SelectedFrame = 0;
    return added;
}

void SetGlobalTable(TGIFImage& image, std::initializer_list<TColor> colours) {
    TGIFData& data = *image.SharedData;
    // Starts from a fresh map, so entries beyond the given colours do not linger from an earlier
    // table. Indices follow the list order: in {clBlack, clWhite, clRed, clLime}, clLime is 3.
    data.GlobalColors = TGIFColorMap{};
    data.GlobalColors.Count = static_cast<int32_t>(colours.size());
    int i = 0;
    for (TColor c : colours) {
        data.GlobalColors.Entries[i][0] = GetRValue(c);
        data.GlobalColors.Entries[i][1] = GetGValue(c);
        data.GlobalColors.Entries[i][2] = GetBValue(c);
        ++i;
    }
    data.ColorBits = BitsForColorCount(static_cast<uint16_t>(colours.size()));
}

// One frame of 2 x 1 pixels over a black-and-white global table, version 87a.
void MakeMinimal(TGIFImage& image) {
    // The table comes first because AddCodedFrame copies it. Once saved, the header, screen and
    // table take 6 + 7 + 6 = 19 bytes, the offset several tests below start from.
    SetGlobalTable(image, {clBlack, clWhite});
    image.SignatureVersion = sg87a;
    AddCodedFrame(image, 2, 1, {0, 1});
}

const Bytes kHeader87 = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61};
const Bytes kHeader89 = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61};
const Bytes kScreen2x1 = {0x02, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00};
const Bytes kBlackWhite = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
const Bytes kDescriptor2x1 = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00};
const Bytes kLoopForever = {0x21, 0xFF, 0x0B, 0x4E, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50,
                            0x45, 0x32, 0x2E, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00};

// ---- exact bytes -------------------------------------------------------------------

TEST(Writer, OneFrameImageGivesExactBytes) {
    TGIFImage image;
    MakeMinimal(image);
    // Taken from the frame instead of spelled out, so this test pins the container and not the
    // encoder's choices.
    const Bytes code = test::CodeBytes(*image.FrameAt(0));
    const Bytes expected = Concat({kHeader87, kScreen2x1, kBlackWhite, kDescriptor2x1, code, {0x3B}});
    EXPECT_EQ(SaveBytes(image), expected);
    EXPECT_EQ(SaveBytes(image), expected) << "writing twice gives the same bytes";

    // The framed form: the count first, as 32-bit little-endian.
    TMemoryStream framed;
    image.WriteData(framed);
    const auto n = static_cast<uint32_t>(expected.size());
    EXPECT_EQ(framed.Bytes(), Concat({{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0}, expected}));

    // The coded data are copied from their first byte wherever the stream stands.
    image.FrameAt(0)->Item->CodeStream->SetPosition(3);
    EXPECT_EQ(SaveBytes(image), expected);
}

TEST(Writer, FramedDataReadBackThroughReadData) {
    TGIFImage image;
    MakeMinimal(image);
    TMemoryStream framed;
    // A prefix, so that WriteData has to append at the current position instead of at the start.
    framed.WriteBuffer("xy", 2);
    image.WriteData(framed);
    framed.WriteBuffer("tail", 4);
    framed.SetPosition(2);
    TGIFImage back;
    back.ReadData(framed);
    ASSERT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(test::CodeBytes(*back.FrameAt(0)), test::CodeBytes(*image.FrameAt(0)));
    EXPECT_EQ(framed.Position(), framed.Size() - 4) << "ReadData stops at the end of the framed data";
}

TEST(Writer, LoopExtensionOnlyWithMoreThanOneFrame) {
    TGIFImage image;
    MakeMinimal(image);
    image.Loops = true;
    image.LoopRepeats = 0;
    const Bytes one = SaveBytes(image);
    // Byte 19 is the first after the header, the screen and the two-entry table. Finding the image
    // introducer there means no block was put in between.
    EXPECT_EQ(Bytes(one.begin() + 19, one.begin() + 21), (Bytes{0x2C, 0x00})) << "no loop extension for one frame";

    AddCodedFrame(image, 2, 1, {1, 0});
    const Bytes two = SaveBytes(image);
    // With a second frame the 19-byte extension fills bytes 19 to 37, and the first descriptor
    // moves to 38.
    EXPECT_EQ(Bytes(two.begin() + 19, two.begin() + 38), kLoopForever);
    EXPECT_EQ(two[38], 0x2C);
    EXPECT_EQ(Bytes(two.begin(), two.begin() + 6), kHeader87) << "the loop extension alone keeps 87a";

    image.LoopRepeats = 0x1234;
    const Bytes counted = SaveBytes(image);
    // The count starts 16 bytes into the extension, 19 + 16 = 35, low byte first. 0x1234 is 4660,
    // below the 30000 at which the reader caps.
    EXPECT_EQ(counted[35], 0x34);
    EXPECT_EQ(counted[36], 0x12);
}

TEST(Writer, GraphicControlExtensionPrecedesItsFrameAndMakes89a) {
    TGIFImage image;
    SetGlobalTable(image, {clBlack, clWhite, clRed, clLime});
    image.SignatureVersion = sg87a;
    TGIFFrame& frame = AddCodedFrame(image, 2, 1, {0, 3});
    frame.DelayMs = 100;
    frame.Disposal = 2;
    frame.KeyColor = clLime;
    const Bytes bytes = SaveBytes(image);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), kHeader89);
    // The table has 4 entries here, so it takes 12 bytes and the extension starts at 25.
    const size_t gce = 6 + 7 + 12;
    // Flags 0x09 are disposal 2 << 2 plus the key bit; the delay of 100 ms is written as 10 units;
    // 3 is the index of clLime, looked up from the colour. The image introducer follows at once.
    EXPECT_EQ(Bytes(bytes.begin() + gce, bytes.begin() + gce + 9),
              (Bytes{0x21, 0xF9, 0x04, 0x09, 0x0A, 0x00, 0x03, 0x00, 0x2C}));
}

TEST(Writer, ImageCommentsComeBeforeTheTrailer) {
    TGIFImage image;
    MakeMinimal(image);
    image.SharedData->Comments.Add("Hi");
    // An empty line must produce nothing: its length byte would be 0, which a reader takes as the
    // terminator, cutting off what follows.
    image.SharedData->Comments.Add("");
    const Bytes bytes = SaveBytes(image);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), kHeader89);
    EXPECT_EQ(Bytes(bytes.end() - 7, bytes.end()), (Bytes{0x21, 0xFE, 0x02, 0x48, 0x69, 0x00, 0x3B}));

    // A line of 300 characters: one sub-block of its first 255 bytes.
    image.SharedData->Comments.Clear();
    // The two letters make the cut visible. The 45 b characters are dropped, not carried into
    // another sub-block, so a line longer than 255 bytes does not survive a save whole.
    image.SharedData->Comments.Add(std::string(255, 'a') + std::string(45, 'b'));
    const Bytes longLine = SaveBytes(image);
    const Bytes expected = Concat({{0x21, 0xFE, 0xFF}, Bytes(255, 'a'), {0x00, 0x3B}});
    EXPECT_EQ(Bytes(longLine.end() - static_cast<std::ptrdiff_t>(expected.size()), longLine.end()), expected);
}

TEST(Writer, SubBlocksOfStrings) {
    TStringList lines;
    lines.Add("ab");
    lines.Add("");
    // One byte over the limit of a sub-block, whose length must fit in a byte; the last z is lost.
    lines.Add(std::string(256, 'z'));
    TMemoryStream out;
    PutSubBlocks(out, &lines);
    EXPECT_EQ(out.Bytes(), Concat({{0x02, 'a', 'b', 0xFF}, Bytes(255, 'z'), {0x00}}));
    TMemoryStream none;
    PutSubBlocks(none, nullptr);
    EXPECT_EQ(none.Bytes(), (Bytes{0x00}));
}

TEST(Writer, FrameExtensionsAreWrittenInListOrder) {
    TGIFImage image;
    MakeMinimal(image);
    TGIFFrame& frame = *image.FrameAt(0);
    frame.ExtensionList = std::make_unique<TExtensionList>();
    auto app = std::make_unique<TExtension>();
    app->Kind = ekApplication;
    // The header begins with its own block size, so 11 bytes of identifier make 12 in all; the
    // plain text header below likewise holds 1 + 12.
    app->Header = {11, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', '3'};
    app->SubBlocks = std::make_unique<TStringList>();
    app->SubBlocks->Add("xyz");
    frame.ExtensionList->Add(std::move(app));
    frame.ExtensionList->Add(nullptr);  // empty entries are skipped
    auto text = std::make_unique<TExtension>();
    text->Kind = ekPlainText;
    text->Header = {12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 6, 7, 8};
    frame.ExtensionList->Add(std::move(text));  // no sub-blocks: the terminator alone
    TStringList comment;
    comment.Add("c");
    // Called after the other two were added, so the comment becomes the last entry and is expected
    // last in the output.
    frame.SetCommentLines(comment);

    const Bytes bytes = SaveBytes(image);
    const Bytes expected = Concat({
        {0x21, 0xFF, 11, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', '3', 3, 'x', 'y', 'z', 0},
        {0x21, 0x01, 12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 6, 7, 8, 0},
        {0x21, 0xFE, 1, 'c', 0},
        {0x2C},
    });
    const size_t start = 6 + 7 + 6;
    EXPECT_EQ(Bytes(bytes.begin() + start, bytes.begin() + static_cast<std::ptrdiff_t>(start + expected.size())), expected);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), kHeader89);
}

TEST(Writer, LocalTablesAndTheInterlaceFlag) {
    TGIFImage image;
    MakeMinimal(image);
    TGIFFrame& frame = *image.FrameAt(0);
    frame.HasLocalColors = true;
    frame.IsInterlaced = true;
    frame.Item->DescriptorFlags = 0x3F;  // plays no part
    frame.Item->ColorBits = 7;           // recomputed from the table and stored back
    const Bytes bytes = SaveBytes(image);
    EXPECT_EQ(frame.Item->ColorBits, 1);
    // Offset 28 is the last of the descriptor's ten bytes, its flags: local table 0x80, interlace
    // 0x40, size field 0 for two entries. Interlacing comes from IsInterlaced, not from
    // DescriptorFlags.
    EXPECT_EQ(bytes[6 + 7 + 6 + 9], 0x80 | 0x40 | 0x00);
    EXPECT_EQ(Bytes(bytes.begin() + 29, bytes.begin() + 35), kBlackWhite);

    // A local table of 3 entries announces 4 and is padded to 4, so the next block
    // stays where a reader looks for it.
    frame.Item->Colors.Count = 3;
    frame.Item->Colors.Entries[2][0] = 0x11;
    frame.IsInterlaced = false;
    const Bytes padded = SaveBytes(image);
    EXPECT_EQ(padded[6 + 7 + 6 + 9], 0x81);
    EXPECT_EQ(Bytes(padded.begin() + 29, padded.begin() + 41),
              (Bytes{0, 0, 0, 0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0, 0, 0}));
    TGIFImage back;
    test::LoadBytes(back, padded);
    ASSERT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(test::CodeBytes(*back.FrameAt(0)), test::CodeBytes(frame));
    // The padding becomes a real entry on reading, so a count of 3 does not survive the round
    // trip. A global table of 3 is refused instead of padded.
    EXPECT_EQ(back.FrameAt(0)->Item->Colors.Count, 4);
}

TEST(Writer, ScreenDescriptorFollowsTheGlobalTable) {
    TGIFImage image;
    SetGlobalTable(image, {clBlack, clWhite, clRed, clBlue});
    image.SignatureVersion = sg87a;
    AddCodedFrame(image, 2, 1, {2, 3});
    image.SharedData->PixelAspect = 49;
    image.SharedData->ColorResolution = 8;  // not written
    image.ScreenBackground = clRed;
    Bytes bytes = SaveBytes(image);
    // 0x91 is the table flag, 1 in bits 4 to 6 and size field 1, both matching the four entries; a
    // resolution of 8 would have given 0xF1. The background is looked up by colour, and clRed is
    // index 2.
    EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.begin() + 13), (Bytes{0x02, 0x00, 0x01, 0x00, 0x91, 0x02, 49}));

    // A stale ColorBits does not change the size field: it must match the table written.
    image.SharedData->ColorBits = 8;
    // A colour missing from the table is written as index 0, which reads back as the table's first
    // colour, not as no background.
    image.ScreenBackground = RGB(1, 2, 3);  // not in the table
    bytes = SaveBytes(image);
    EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.begin() + 13), (Bytes{0x02, 0x00, 0x01, 0x00, 0x91, 0x00, 49}));
    TGIFImage back;
    // Had the size field followed the stale 8, the reader would take 768 bytes for the table and
    // swallow the frame.
    test::LoadBytes(back, bytes);
    ASSERT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(test::FrameIndices(*back.FrameAt(0)), (Bytes{2, 3}));

    // Without a global table: packed byte and background index 0, no table.
    TGIFImage bare;
    bare.SignatureVersion = sg87a;
    AddCodedFrame(image, 1, 1, {1});
    bare.Assign(image.FrameAt(1));  // the frame moves over with a local table
    bare.SharedData->GlobalColors = TGIFColorMap{};
    bare.ScreenBackground = clRed;
    bytes = SaveBytes(bare);
    // The image introducer follows the seven screen bytes directly, so no table was written. The
    // aspect of 49 came over with Assign.
    EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.begin() + 14), (Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 49, 0x2C}));
}

TEST(Writer, LogicalScreenBecomesTheFramesBoundingBox) {
    const Bytes gif = GifBuilder()
                          .Start(40, 30, 2)
                          .Image(3, 4, 2, 2, 0, test::EncodeLiteral({0, 1, 1, 0}, 2))
                          .Image(1, 7, 1, 1, 0, test::EncodeLiteral({1}, 2))
                          .Trailer()
                          .bytes();
    TGIFImage image;
    test::LoadBytes(image, gif);
    const Bytes bytes = SaveBytes(image);
    // The first frame reaches 3 + 2 = 5 columns and 4 + 2 = 6 rows, the second 1 + 1 = 2 and 7 + 1
    // = 8, giving 5 x 8. The box is measured from the screen's origin, so the free column at the
    // left is not trimmed.
    EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.begin() + 10), (Bytes{5, 0, 8, 0}));
    // Saving changes the image itself: its logical size is now the fitted one, not 40 x 30.
    EXPECT_EQ(image.LogicalWidth(), 5);
    EXPECT_EQ(image.LogicalHeight(), 8);
}

TEST(Writer, FramesWithoutRowsOrColumnsComeBackAsTheyWere) {
    // A screen 0 pixels high; frame 1 says height 0, which a reader takes as the
    // screen's height. Fitting the screen to frame 0 would turn frame 1 into a
    // 3 x 2 frame without the data for it.
    const Bytes gif = GifBuilder()
                          .Start(4, 0, 2)
                          .Image(0, 0, 2, 2, 0, test::EncodeLiteral({0, 1, 1, 0}, 2))
                          .Image(1, 0, 3, 0, 0, test::EncodeLiteral({}, 2))
                          .Trailer()
                          .bytes();
    TGIFImage image;
    test::LoadBytes(image, gif);
    ASSERT_EQ(image.FrameAt(1)->Item->Extent, (TPoint{3, 0}));
    const Bytes bytes = SaveBytes(image);
    // The width of 2 comes from frame 0 alone. Frame 1 reaches column 1 + 3 = 4 but has no rows,
    // so it does not count.
    EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.begin() + 10), (Bytes{2, 0, 0, 0})) << "width fitted, height kept at 0";
    TGIFImage back;
    test::LoadBytes(back, bytes);
    ASSERT_EQ(back.FrameCount(), 2);
    EXPECT_EQ(back.FrameAt(0)->Item->Extent, (TPoint{2, 2}));
    EXPECT_EQ(back.FrameAt(1)->Item->Extent, (TPoint{3, 0}));
    EXPECT_EQ(test::FrameIndices(*back.FrameAt(0)), (Bytes{0, 1, 1, 0}));
    EXPECT_EQ(SaveBytes(back), bytes);
}

TEST(Writer, AFrameWithoutRowsBelowTheScreenSavesToDataThatLoad) {
    // Found by fuzzing: frame 256 x 0 at (0, 512) on a 28 x 0 screen. Fitting the
    // screen to 0 x 512 made the reader take the frame for 256 x 512 pixels, and the
    // saved data did not load.
    const Bytes fuzzed = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x1C, 0x00, 0x00, 0x00, 0x81, 0x03, 0x00, 0x80, 0x00, 0x00,
        0x80, 0x00, 0xC1, 0x80, 0xC2, 0x00, 0x80, 0xC3, 0xC3, 0x21, 0xFF, 0x0B, 0x4E, 0x45, 0x54, 0x53,
        0x43, 0x41, 0x50, 0x45, 0x32, 0x2E, 0x30, 0x03, 0x01, 0x01, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x08,
        0x0A, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x02, 0x04,
        0x08, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x2A, 0x00,
        0x3B,
    };
    TGIFImage image;
    test::LoadBytes(image, fuzzed);
    TGIFImage back;
    ASSERT_NO_THROW(test::LoadBytes(back, SaveBytes(image)));
    ASSERT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(back.FrameAt(0)->Placement, (TPoint{0, 512}));
    // A height of 0 can only come back if the written screen height is 0 too, since the reader
    // replaces a zero extent by the screen's.
    EXPECT_EQ(back.FrameAt(0)->Item->Extent, (TPoint{256, 0}));
}

TEST(Writer, OfTwoGraphicControlsTheLastTakesTheDelay) {
    // The reader takes the longest delay; writing puts it into the last extension
    // and leaves the earlier one as it was read, so reading back gives it again.
    const Bytes gif = GifBuilder()
                          .Start(2, 1, 2)
                          .GraphicControl(0x00, 30, 0)
                          .GraphicControl(0x05, 20, 1)
                          .Frame(2, 1, {0, 1})
                          .Trailer()
                          .bytes();
    TGIFImage image;
    test::LoadBytes(image, gif);
    ASSERT_EQ(image.FrameAt(0)->DelayMs, 300);
    const Bytes bytes = SaveBytes(image);
    // The second control had 20 and now carries 30. Its flags 0x05, key bit and disposal 1, and
    // its index 1 are unchanged, and the first control is as before.
    const Bytes controls = {0x21, 0xF9, 4, 0x00, 30, 0, 0, 0, 0x21, 0xF9, 4, 0x05, 30, 0, 1, 0, 0x2C};
    EXPECT_EQ(Bytes(bytes.begin() + 19, bytes.begin() + 36), controls);
    TGIFImage back;
    test::LoadBytes(back, bytes);
    EXPECT_EQ(back.FrameAt(0)->DelayMs, 300);
    EXPECT_EQ(back.FrameAt(0)->KeyColor, image.FrameAt(0)->KeyColor);
    EXPECT_EQ(back.FrameAt(0)->Disposal, 1);
    EXPECT_EQ(SaveBytes(back), bytes);
}

// ---- the version rule ------------------------------------------------------------------

TEST(Writer, VersionIsRaisedBySavedExtensionsButNeverLowered) {
    struct Case {
        const char* name;
        TGIFSignature start;
        std::function<void(TGIFImage&)> change;
        Bytes header;
    };
    // A delay, key colour, disposal or image comment raises 87a to 89a. An 89a image stays so even
    // without extensions, and the loop extension does not count. With sgNone, zeros take the place
    // of the three version characters.
    const Case cases[] = {
        {"plain 87a", sg87a, [](TGIFImage&) {}, kHeader87},
        {"plain 89a stays", sg89a, [](TGIFImage&) {}, kHeader89},
        {"no version", sgNone, [](TGIFImage&) {}, {0x47, 0x49, 0x46, 0, 0, 0}},
        {"delay", sg87a, [](TGIFImage& i) { i.FrameAt(0)->DelayMs = 10; }, kHeader89},
        {"key colour", sg87a, [](TGIFImage& i) { i.FrameAt(0)->KeyColor = clWhite; }, kHeader89},
        {"disposal", sg87a, [](TGIFImage& i) { i.FrameAt(0)->Disposal = 1; }, kHeader89},
        {"image comment", sg87a, [](TGIFImage& i) { i.SharedData->Comments.Add("x"); }, kHeader89},
        {"empty frame comment is dropped", sg87a, [](TGIFImage& i) { i.FrameAt(0)->CommentLines(); }, kHeader87},
        {"loops with two frames", sg87a,
         [](TGIFImage& i) {
             // The loop extension is written only with more than one frame, so one is added;
             // otherwise the case would pass without testing it.
             i.Loops = true;
             AddCodedFrame(i, 1, 1, {0});
         },
         kHeader87},
    };
    for (const Case& c : cases) {
        TGIFImage image;
        MakeMinimal(image);
        image.SignatureVersion = c.start;
        c.change(image);
        const Bytes bytes = SaveBytes(image);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), c.header) << c.name;
    }
}

// ---- failures ------------------------------------------------------------------------

TEST(Writer, ImageWithoutFramesHasNothingToWrite) {
    TGIFImage image;
    TMemoryStream out;
    // Content already there must outlive the failed calls, so WriteData may not put out even its
    // length first.
    out.WriteBuffer("keep", 4);
    EXPECT_THROW(
        try { image.SaveToStream(out); } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "No GIF Data to write");
            // Rethrown so that the outer macro still sees the exception; the inner handler is
            // there to check the text.
            throw;
        },
        EInvalidGraphicOperation);
    EXPECT_THROW(image.WriteData(out), EInvalidGraphicOperation);
    EXPECT_EQ(out.Bytes(), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST(Writer, AGlobalTableOfThreeColoursFailsAndLeavesTheDestinationUntouched) {
    TGIFImage image;
    MakeMinimal(image);
    image.SharedData->GlobalColors.Count = 3;
    for (bool framed : {false, true}) {
        TMemoryStream out;
        out.WriteBuffer("keep", 4);
        try {
            framed ? image.WriteData(out) : image.SaveToStream(out);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "Wrong number of colors; must be a power of 2");
        }
        // In the framed form this covers the length as well: the table has to be rejected before
        // the first byte goes out.
        EXPECT_EQ(out.Bytes(), (Bytes{'k', 'e', 'e', 'p'}));
    }
}

TEST(Writer, ADestinationThatTakesFewerBytesIsAnError) {
    TGIFImage image;
    MakeMinimal(image);
    // Room for the 6-byte header and part of the screen descriptor. Write then reports fewer bytes
    // than asked for, which must surface as EWriteError rather than as a silently cut image.
    ShortStream plain(10);
    EXPECT_THROW(image.SaveToStream(plain), EWriteError);
    // Too small even for the 4-byte length.
    ShortStream framed(2);
    EXPECT_THROW(image.WriteData(framed), EWriteError);
}

// ---- saving to files -----------------------------------------------------------------------

class SaveToFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name keeps the tests of this fixture in separate folders, so that the file
        // counts below are not disturbed when they run side by side.
        dir_ = std::filesystem::temp_directory_path() /
               ("zelk-gif-save-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted earlier run can leave the folder behind, and leftovers would upset the file
        // count.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        file_ = (dir_ / "picture.gif").string();
        // The unnamed stream closes at the end of the statement, so the old content is written out
        // before the test body starts.
        std::ofstream(file_, std::ios::binary) << "old content";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string FileContent() const {
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t FilesInFolder() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
    }

    std::filesystem::path dir_;
    std::string file_;
};

TEST_F(SaveToFileTest, FailedSavesLeaveTheFileAsItWas) {
    TGIFImage empty;
    EXPECT_THROW(empty.SaveToFile(file_), EInvalidGraphicOperation);
    EXPECT_EQ(FileContent(), "old content");
    EXPECT_EQ(FilesInFolder(), 1u) << "no temporary file left behind";

    TGIFImage badTable;
    MakeMinimal(badTable);
    badTable.SharedData->GlobalColors.Count = 3;
    EXPECT_THROW(badTable.SaveToFile(file_), EInvalidGraphicOperation);
    EXPECT_EQ(FileContent(), "old content");
    EXPECT_EQ(FilesInFolder(), 1u);

    // A frame that cannot be encoded (a bitmap-only frame with an empty bitmap).
    TGIFImage noData;
    // Frame 0 can be written, so the failure comes from the second frame alone, and the old file
    // must still survive.
    MakeMinimal(noData);
    noData.FrameList->Add(std::make_unique<TGIFFrame>(&noData));
    noData.FrameAt(1)->ResetBitmap();
    EXPECT_THROW(noData.SaveToFile(file_), EInvalidGraphicOperation);
    EXPECT_EQ(FileContent(), "old content");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(SaveToFileTest, ASuccessfulSaveReplacesTheFile) {
    TGIFImage image;
    MakeMinimal(image);
    image.SaveToFile(file_);
    const Bytes expected = SaveBytes(image);
    EXPECT_EQ(FileContent(), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(FilesInFolder(), 1u);
}

// ---- reading back ----------------------------------------------------------------------

TEST(Writer, ReadingBackGivesTheSameFrames) {
    TGIFImage image;
    SetGlobalTable(image, {clBlack, clWhite, clRed, clLime});
    image.SignatureVersion = sg87a;
    image.Loops = true;
    image.LoopRepeats = 7;
    image.SharedData->Comments.Add("made here");
    TGIFFrame& a = AddCodedFrame(image, 3, 2, {0, 1, 2, 3, 2, 1}, {1, 1});
    a.DelayMs = 123;
    a.KeyColor = clRed;
    a.Disposal = 2;
    TGIFFrame& b = AddCodedFrame(image, 2, 2, {3, 3, 0, 0}, {4, 0});
    b.HasLocalColors = true;
    b.Item->Colors.Entries[3][1] = 0x80;  // its own table differs from the global one
    // Has to match the altered entry 3, (0, 0x80, 0), because the key is looked up in the frame's
    // own table; the global one has no such colour.
    b.KeyColor = RGB(0, 0x80, 0);
    b.Disposal = 3;
    b.IsInterlaced = false;
    TGIFFrame& c = AddCodedFrame(image, 1, 1, {2}, {0, 0});
    c.DelayMs = 9;  // cut to 0

    const Bytes bytes = SaveBytes(image);
    TGIFImage back;
    test::LoadBytes(back, bytes);
    ASSERT_EQ(back.FrameCount(), 3);
    EXPECT_TRUE(back.Loops);
    EXPECT_EQ(back.LoopRepeats, 7);
    ASSERT_EQ(back.SharedData->Comments.Count(), 1);
    EXPECT_EQ(back.SharedData->Comments[0], "made here");
    EXPECT_EQ(back.SignatureVersion, sg89a);
    // Delays are stored in units of 10 ms with the rest cut off: 123 gives 12 units, thus 120, and
    // 9 gives 0. That is why the loaded delays are compared with this list and not with the values
    // set above.
    const uint16_t delays[] = {120, 0, 0};
    for (int i = 0; i < 3; ++i) {
        TGIFFrame& f = *image.FrameAt(i);
        TGIFFrame& g = *back.FrameAt(i);
        EXPECT_EQ(g.Placement, f.Placement) << i;
        EXPECT_EQ(g.Item->Extent, f.Item->Extent) << i;
        EXPECT_EQ(test::CodeBytes(g), test::CodeBytes(f)) << i;
        EXPECT_EQ(g.Item->Colors.Count, f.Item->Colors.Count) << i;
        EXPECT_EQ(0, std::memcmp(g.Item->Colors.Entries, f.Item->Colors.Entries, 3 * f.Item->Colors.Count)) << i;
        EXPECT_EQ(g.HasLocalColors, f.HasLocalColors) << i;
        EXPECT_EQ(g.KeyColor, f.KeyColor) << i;
        EXPECT_EQ(g.Disposal, f.Disposal) << i;
        EXPECT_EQ(g.DelayMs, delays[i]) << i;
        EXPECT_EQ(test::FrameIndices(g), test::FrameIndices(f)) << i;
    }
}

}  // namespace
}  // namespace zelk
