// Clipboard exchange of GIF images over the in-process clipboard: what a copy
// offers (framed GIF data, plain GIF bytes, a bitmap of frame 0) and in which
// order, what pasting prefers, and the errors on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "WriteFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::Bytes;
using test::GifBuilder;

// Two frames: a full one with a key colour and disposal 2, then a partial one at
// an offset; looping forever.
Bytes TwoFrameGif() {
    // Control flags 0x09 combine disposal 2, shifted left by two, with the key flag; the 3 is the
    // key index. The second control block has flags 0x00, so frame 1 has no key colour although an
    // index byte is present. A loop count of 0 means endless.
    return GifBuilder()
        .Start(4, 3, 4)
        .Loop(0)
        .GraphicControl(0x09, 10, 3)
        .Frame(4, 3, {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2})
        .GraphicControl(0x00, 20, 0)
        .Image(1, 1, 2, 2, 0, test::EncodeLiteral({3, 3, 0, 1}, 2))
        .Trailer()
        .bytes();
}

// Builds the framed clipboard form: a 4-byte little-endian length followed by the GIF bytes. For
// 300 bytes, 0x12C, the block begins 2C 01 00 00 and is 304 bytes long.
Bytes Framed(const Bytes& gif) {
    Bytes out(4 + gif.size());
    PutLe32(out.data(), static_cast<uint32_t>(gif.size()));
    std::copy(gif.begin(), gif.end(), out.begin() + 4);
    return out;
}

// Lists the colours row by row as the canvas shows them, so bitmaps of different pixel formats can
// be compared. The size is not part of the result.
std::vector<TColor> Colours(TBitmap& bitmap) {
    std::vector<TColor> out;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) out.push_back(bitmap.Canvas().Pixels(x, y));
    return out;
}

TClipboardData BitmapData(TBitmap& bitmap) {
    // The bitmap fills in these three values itself. Callers store the data under CF_BITMAP, so
    // the format and palette are not passed on.
    TClipboardFormat format = 0;
    TClipboardData data;
    HPALETTE palette = nullptr;
    bitmap.SaveToClipboardFormat(format, data, palette);
    return data;
}

// Each test starts with an empty in-process clipboard of its own.
class GIFClipboard : public ::testing::Test {
protected:
    // The clipboard is global to the process, so replacing it keeps the offers of one test from
    // reaching the next.
    void SetUp() override { SetClipboard(std::make_unique<TMemoryClipboard>()); }

    // Registering a name a second time gives the same number, so this matches the format the image
    // code registers under that name.
    const TClipboardFormat plainGIF_ = RegisterClipboardFormat("image/gif");
};

TEST_F(GIFClipboard, CopyOffersFramedDataPlainBytesAndFrame0Bitmap) {
    TGIFImage source;
    test::LoadBytes(source, TwoFrameGif());
    Clipboard().Assign(source);

    ASSERT_TRUE(Clipboard().HasFormat(GIFClipFormat));
    ASSERT_TRUE(Clipboard().HasFormat(plainGIF_));
    ASSERT_TRUE(Clipboard().HasFormat(CF_BITMAP));
    // Saved separately, the bytes must equal both offers: the plain one exactly, the framed one
    // after its length.
    const Bytes written = test::SaveBytes(source);
    EXPECT_EQ(Clipboard().GetData(GIFClipFormat), Framed(written));
    EXPECT_EQ(Clipboard().GetData(plainGIF_), written);

    TBitmap offered;
    offered.LoadFromClipboardFormat(CF_BITMAP, Clipboard().GetData(CF_BITMAP), nullptr);
    EXPECT_EQ(offered.Width(), 4);
    // Bitmap readers cannot see an animation, so they get the first frame as it is drawn.
    EXPECT_EQ(Colours(offered), Colours(*source.FrameAt(0)->FrameBitmap()));
}

TEST_F(GIFClipboard, PasteTakesTheCodedDataAndFrame0BitmapFromTheClipboard) {
    TGIFImage source;
    test::LoadBytes(source, TwoFrameGif());
    Clipboard().Assign(source);
    // A bitmap that decoding frame 0 could never give shows where its picture came from.
    auto marker = test::TrueColorBitmap(3, 1, [](int x, int) { return x == 0 ? clLime : clBlue; });
    // This replaces the bitmap offer and leaves the two GIF offers as they were. The clipboard now
    // holds frame data and a picture that disagree: 3 x 1 against the 4 x 3 of frame 0.
    Clipboard().SetData(CF_BITMAP, BitmapData(*marker));

    TGIFImage pasted;
    int changes = 0;
    pasted.OnChange = [&](TObject*) { ++changes; };
    Clipboard().AssignTo(pasted);

    // Frames, properties and bitmap arrive as one change.
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(pasted.FrameCount(), 2);
    EXPECT_EQ(pasted.SelectedFrame, 0);
    EXPECT_TRUE(pasted.Loops);
    // Zero repeats with Loops set stands for endless, so both values must survive the exchange.
    EXPECT_EQ(pasted.LoopRepeats, 0);
    for (int i = 0; i < 2; ++i) {
        const TGIFFrame& got = *pasted.FrameAt(i);
        const TGIFFrame& want = *source.FrameAt(i);
        // Equal code bytes show that the frames were taken over as coded, not decoded and encoded
        // again.
        EXPECT_EQ(test::CodeBytes(got), test::CodeBytes(want)) << i;
        EXPECT_EQ(got.Placement, want.Placement) << i;
        EXPECT_EQ(got.DelayMs, want.DelayMs) << i;
        EXPECT_EQ(got.KeyColor, want.KeyColor) << i;
        EXPECT_EQ(got.Disposal, want.Disposal) << i;
    }
    ASSERT_NE(pasted.FrameAt(0)->RenderedBitmap, nullptr);
    // The marker's colours show that the offered bitmap was used, which spares decoding frame 0.
    EXPECT_EQ(Colours(*pasted.FrameAt(0)->FrameBitmap()), Colours(*marker));
    EXPECT_EQ(pasted.FrameAt(1)->RenderedBitmap, nullptr);  // decoded when first drawn
}

TEST_F(GIFClipboard, BitmapOnlyImageOffersGifDataOnlyAfterItWasWritten) {
    TGIFImage image;
    auto picture = test::TrueColorBitmap(4, 3, [](int x, int y) { return x == y ? clRed : clFuchsia; });
    image.Assign(picture.get());

    // The image has a picture but no coded stream, so the bitmap is the one thing that can be
    // offered.
    Clipboard().Assign(image);
    EXPECT_TRUE(Clipboard().HasFormat(CF_BITMAP));
    EXPECT_FALSE(Clipboard().HasFormat(GIFClipFormat));
    EXPECT_FALSE(Clipboard().HasFormat(plainGIF_));
    EXPECT_EQ(image.FrameAt(0)->Item->CodeStream, nullptr);  // copying encodes nothing

    // Writing encodes the frame and keeps the result, so the next copy can offer both GIF formats.
    const Bytes written = test::SaveBytes(image);
    Clipboard().Assign(image);
    EXPECT_EQ(Clipboard().GetData(GIFClipFormat), Framed(written));
    EXPECT_EQ(Clipboard().GetData(plainGIF_), written);
}

TEST_F(GIFClipboard, PastingABitmapOnlyGivesAOneFrame87aImage) {
    auto picture = test::TrueColorBitmap(5, 2, [](int x, int) { return x < 2 ? clBlue : clWhite; });
    // No GIF format is set, which leaves the bitmap as the one thing to paste.
    Clipboard().SetData(CF_BITMAP, BitmapData(*picture));
    TGIFImage image;
    test::LoadBytes(image, TwoFrameGif());  // replaced by the paste

    Clipboard().AssignTo(image);

    ASSERT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(image.SignatureVersion, sg87a);
    // The image looped before the paste, so this shows that its old properties went together with
    // its frames.
    EXPECT_FALSE(image.Loops);
    // A pasted picture is encoded when it is written, not on arrival.
    EXPECT_EQ(image.FrameAt(0)->Item->CodeStream, nullptr);
    EXPECT_EQ(Colours(*image.FrameAt(0)->FrameBitmap()), Colours(*picture));
}

TEST_F(GIFClipboard, PastingFromAClipboardWithoutPictureOrGifDataChangesNothing) {
    Clipboard().SetData(RegisterClipboardFormat("text/plain"), {'h', 'i'});
    TGIFImage image;
    test::LoadBytes(image, TwoFrameGif());
    // The block is written out because the message is checked as well as the type; the failure
    // line is reached when nothing was raised.
    try {
        Clipboard().AssignTo(image);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& error) {
        EXPECT_STREQ(error.what(), "Unsupported clipboard format");
    }
    // The formats are checked before the old content is dropped, so a refused paste keeps both
    // frames.
    EXPECT_EQ(image.FrameCount(), 2);
}

TEST_F(GIFClipboard, CopyingAnEmptyImageAnswersNothing) {
    TGIFImage empty;
    // The three values are arbitrary but recognisable, so the checks below notice if the call
    // writes to one of them.
    TClipboardFormat format = 77;
    TClipboardData data{1, 2};
    auto* palette = reinterpret_cast<HPALETTE>(0x10);
    EXPECT_NO_THROW(empty.SaveToClipboardFormat(format, data, palette));
    EXPECT_EQ(format, 77);
    EXPECT_EQ(data, (TClipboardData{1, 2}));
    EXPECT_EQ(palette, reinterpret_cast<HPALETTE>(0x10));

    // A single byte is no bitmap, but here just the presence of the format counts and it is not
    // decoded.
    Clipboard().SetData(CF_BITMAP, {9});
    EXPECT_NO_THROW(Clipboard().Assign(empty));
    // A copy replaces what the clipboard held even when the image has nothing to offer, so the old
    // picture is gone.
    EXPECT_FALSE(Clipboard().HasFormat(CF_BITMAP));
    EXPECT_FALSE(Clipboard().HasFormat(GIFClipFormat));
}

// The framed block as the clipboard holds it, the error expected (none: it loads),
// and the frames the image holds afterwards.
TEST_F(GIFClipboard, PastedFramedDataAreReadAsFarAsTheirLength) {
    const Bytes good = TwoFrameGif();
    Bytes trailing = Framed(good);
    // The length field still describes the GIF alone, so a reader that respects it stops before
    // these three bytes.
    trailing.insert(trailing.end(), {0x58, 0x58, 0x58});
    Bytes tooLong = Framed(good);
    // The length claims one byte more than the block holds, which must be reported although the
    // GIF inside is complete.
    PutLe32(tooLong.data(), static_cast<uint32_t>(good.size() + 1));
    // 0x21 introduces an extension, and the label 0x2C after it is not a known kind. The frame
    // before it is complete and has been read by then.
    const Bytes badExtension = GifBuilder().Start(2, 1).Frame(2, 1, {0, 1}).Raw({0x21, 0x2C}).bytes();
    // A null error means the paste succeeds. The block {5, 0, 0} has three bytes where the length
    // field alone needs four.
    struct Case {
        const char* name;
        Bytes block;
        const char* error;
        int frames;
    } cases[] = {
        {"bytes beyond the length are ignored", trailing, nullptr, 2},
        {"unknown version", Framed(GifBuilder().Start(2, 1, 2, 0, "GIF88a").bytes()), "Unknown GIF version", 0},
        {"block shorter than the length field", {5, 0, 0}, "Stream read error", 0},
        {"length beyond the block", tooLong, "Stream read error", 0},
        {"frames before the error stay", Framed(badExtension), "Unrecognized extension block: 2C", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard lasts for the whole test, so the block of the previous case has to go
        // first.
        Clipboard().Clear();
        Clipboard().SetData(GIFClipFormat, c.block);
        TGIFImage image;
        if (c.error == nullptr) {
            Clipboard().AssignTo(image);
        } else {
            try {
                Clipboard().AssignTo(image);
                ADD_FAILURE() << "no error";
            } catch (const Exception& error) {
                EXPECT_STREQ(error.what(), c.error);
            }
        }
        // This is checked after failures as well: a bad signature leaves no frame, while an error
        // after the first frame leaves that one.
        EXPECT_EQ(image.FrameCount(), c.frames);
    }
}

TEST_F(GIFClipboard, PlainGifBytesOfAnotherProgramPasteAsAnimationButFramedDataComeFirst) {
    Clipboard().SetData(plainGIF_, TwoFrameGif());
    TGIFImage image;
    Clipboard().AssignTo(image);
    ASSERT_EQ(image.FrameCount(), 2);
    EXPECT_NE(image.FrameAt(0)->RenderedBitmap, nullptr);  // checked like a file: frame 0 decoded

    // The plain offer with two frames is still there, so a count of one proves that the framed
    // data were preferred.
    Clipboard().SetData(GIFClipFormat, Framed(GifBuilder().Start(2, 1).Frame(2, 1, {0, 1}).Trailer().bytes()));
    Clipboard().AssignTo(image);
    EXPECT_EQ(image.FrameCount(), 1);
}

// Records the calls a window-system clipboard would see.
class TRecordingClipboard : public TMemoryClipboard {
public:
    // The log is held by reference, so the test can read and clear it after handing the clipboard
    // over.
    explicit TRecordingClipboard(std::vector<std::string>& log) : log_(log) {}
    void Open() override { log_.push_back("open"); }
    void Close() override { log_.push_back("close"); }
    void Clear() override {
        log_.push_back("clear");
        // Forwarding to the base keeps the storage real, so the recorded clipboard still behaves
        // like the in-memory one.
        TMemoryClipboard::Clear();
    }
    void SetData(TClipboardFormat format, const TClipboardData& data) override {
        // CF_BITMAP is a predefined format without a registered name, so it needs a word of its
        // own in the log.
        log_.push_back(format == CF_BITMAP ? "bitmap" : GetClipboardFormatName(format));
        TMemoryClipboard::SetData(format, data);
    }

private:
    std::vector<std::string>& log_;
};

TEST_F(GIFClipboard, CopyIsOneOfferAndAWriterErrorLeavesTheClipboardEmptyAndClosed) {
    std::vector<std::string> log;
    // Takes the place of the clipboard that SetUp installed.
    SetClipboard(std::make_unique<TRecordingClipboard>(log));
    TGIFImage image;
    test::LoadBytes(image, TwoFrameGif());

    Clipboard().Assign(image);
    // The order is part of the contract, because programs that take the first format they know
    // should meet the fullest one first. One open and one close enclose the offers, so others
    // never see half a copy.
    EXPECT_EQ(log, (std::vector<std::string>{"open", "clear", "GIF Image", "image/gif", "bitmap", "close"}));

    log.clear();
    // Colour tables in a GIF have a power of two as their size, which 3 is not.
    image.SharedData->GlobalColors.Count = 3;  // the writer refuses such a table
    try {
        Clipboard().Assign(image);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphicOperation& error) {
        EXPECT_STREQ(error.what(), SWrongColorCount);
    }
    // The error comes before the first offer, so no format is recorded after the clear. The close
    // must still follow, or the clipboard would stay open and block other programs.
    EXPECT_EQ(log, (std::vector<std::string>{"open", "clear", "close"}));
}

}  // namespace
}  // namespace zelk
