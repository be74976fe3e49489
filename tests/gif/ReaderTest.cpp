// The GIF stream reader: what loads, what is tolerated, and every error it raises.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "GifFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::AcceptDamagedScope;
using test::Bytes;
using test::GifBuilder;
using test::StreamOf;

// Loads bytes and counts the change notifications.
struct Loaded {
    TGIFImage image;
    int changes = 0;
    // Loading happens in the constructor, so anything the load depends on, such as an
    // AcceptDamagedScope, must be set up before a Loaded is made. A stream that raises leaves no
    // object, which is why the failure tests drive TGIFImage themselves.
    explicit Loaded(const Bytes& bytes) {
        // The handler captures this, so a copied Loaded would go on counting into the first one.
        image.OnChange = [this](TObject*) { ++changes; };
        auto stream = StreamOf(bytes);
        image.LoadFromStream(stream);
    }
};

// Rows 0 1 and 1 0 of a 2 x 2 image. The indices stay below 2, so they fit even a table of two
// colours.
const Bytes kPixels4 = {0, 1, 1, 0};

// ---- what loads -------------------------------------------------------------------

TEST(Reader, HeaderScreenAndTablesFillTheModel) {
    // Screen 5 x 3, global table of 4, background index 2, aspect 49, resolution 3.
    Bytes bytes = GifBuilder().Text("GIF87a").Raw({5, 0, 3, 0, 0x80 | 0x20 | 1, 2, 49}).Table(4).bytes();
    // The packed byte 0x80 | 0x20 | 1 sets the table flag, resolution 2 + 1 = 3 in bits 4 to 6,
    // and size field 1, hence 2^(1+1) = 4 entries. Frame 1 has 0x80 | 0x40 | 2: local table,
    // interlaced, 2^(2+1) = 8 entries, so its pixels are coded with size 3 instead of 2.
    bytes = GifBuilder()
                .Raw(bytes)
                .Image(1, 2, 2, 2, 0, test::EncodeLiteral(kPixels4, 2))
                .Image(0, 0, 2, 2, 0x80 | 0x40 | 2, test::EncodeLiteral(kPixels4, 3), GifBuilder().Table(8).bytes())
                .Trailer()
                .bytes();
    Loaded l(bytes);
    TGIFImage& image = l.image;
    EXPECT_EQ(l.changes, 1);
    EXPECT_TRUE(image.PaletteModified());
    EXPECT_EQ(image.SignatureVersion, sg87a);
    EXPECT_EQ(image.LogicalWidth(), 5);
    EXPECT_EQ(image.LogicalHeight(), 3);
    EXPECT_EQ(image.SharedData->PixelAspect, 49);
    EXPECT_EQ(image.SharedData->ColorBits, 2);
    EXPECT_EQ(image.SharedData->ColorResolution, 3);
    EXPECT_EQ(image.SharedData->GlobalColors.Count, 4);
    EXPECT_EQ(image.ScreenBackground, RGB(2, 4, 6));
    ASSERT_EQ(image.FrameCount(), 2);
    EXPECT_EQ(image.SelectedFrame, 0);

    TGIFFrame* f0 = image.FrameAt(0);
    EXPECT_EQ(f0->Placement, (TPoint{1, 2}));
    EXPECT_EQ(f0->Item->Extent, (TPoint{2, 2}));
    EXPECT_FALSE(f0->HasLocalColors);
    EXPECT_EQ(f0->Item->ColorBits, 2);
    EXPECT_EQ(f0->Item->Colors.Count, 4);
    EXPECT_EQ(TripleToColor(f0->Item->Colors.Entries[3]), RGB(3, 6, 9));
    const Bytes code = test::EncodeLiteral(kPixels4, 2);
    EXPECT_EQ(f0->Item->CodeStream->Bytes(), code);  // copied unchanged
    EXPECT_EQ(f0->Item->CodeStream->Position(), 0);
    EXPECT_NE(f0->RenderedBitmap, nullptr);  // the load-time decode check

    TGIFFrame* f1 = image.FrameAt(1);
    EXPECT_TRUE(f1->HasLocalColors);
    EXPECT_TRUE(f1->IsInterlaced);
    EXPECT_EQ(f1->Item->DescriptorFlags, 0x80 | 0x40 | 2);
    EXPECT_EQ(f1->Item->ColorBits, 3);
    EXPECT_EQ(f1->Item->Colors.Count, 8);
    EXPECT_EQ(f1->RenderedBitmap, nullptr);  // decoded when first needed
    EXPECT_EQ(f1->DelayMs, 0);
    EXPECT_EQ(f1->KeyColor, clNone);
}

TEST(Reader, SignatureLetterCaseIsIgnored) {
    for (const char* sig : {"gif89A", "GiF89a"}) {
        Loaded l(GifBuilder().Start(1, 1, 2, 0, sig).Trailer().bytes());
        EXPECT_EQ(l.image.SignatureVersion, sg89a) << sig;
    }
}

TEST(Reader, ToleratedInputs) {
    struct Case {
        const char* name;
        Bytes bytes;
        int frames;
    };
    const Bytes start = GifBuilder().Start(2, 2).bytes();
    const Bytes frame = GifBuilder().Frame(2, 2, kPixels4).bytes();
    // The cut global table announces 256 entries with 0x87 but brings two bytes, and the load ends
    // quietly. The stray 0x58 after a frame stops the reading without an error, so the good frame
    // behind it is not reached and the count stays 1. The same byte straight after the screen is
    // an error in the failure test.
    const std::vector<Case> cases = {
        {"no bytes at all", {}, 0},
        {"header, screen and trailer", GifBuilder().Raw(start).Trailer().bytes(), 0},
        {"screen descriptor cut short", GifBuilder().Text("GIF89a").Raw({2, 0, 2}).bytes(), 0},
        {"global table cut short", GifBuilder().Text("GIF89a").Raw({2, 0, 2, 0, 0x87, 0, 0, 1, 2}).bytes(), 0},
        {"no trailer", GifBuilder().Raw(start).Raw(frame).bytes(), 1},
        {"zero bytes between blocks", GifBuilder().Raw(start).Raw({0, 0}).Raw(frame).Raw({0, 0, 0}).Raw(frame).Trailer().bytes(), 2},
        {"a byte that starts no block after a frame", GifBuilder().Raw(start).Raw(frame).Raw({0x58}).Raw(frame).bytes(), 1},
        {"an introducer as the last byte", GifBuilder().Raw(start).Raw(frame).Raw({0x21}).bytes(), 1},
        {"an image introducer as the last byte", GifBuilder().Raw(start).Raw({0x2C}).bytes(), 0},
        {"extensions after the last frame", GifBuilder().Raw(start).Raw(frame).GraphicControl(0, 1, 0).Trailer().bytes(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l(c.bytes);
        EXPECT_EQ(l.image.FrameCount(), c.frames);
        EXPECT_EQ(l.image.SelectedFrame, c.frames > 0 ? 0 : -1);
        EXPECT_EQ(l.changes, 1);
    }
}

// ---- failures --------------------------------------------------------------------

enum class Raised { GraphicOperation, ReadError };

struct FailureCase {
    const char* name;
    Bytes bytes;
    // Handed to AcceptDamagedScope for this case alone. The cases with true show errors that
    // accepting damage does not suppress, such as a first frame that ends early.
    bool accept;
    Raised kind;
    std::string message;
    // Frames read before the error stay in the image, so this is 1 where a good frame came first.
    int framesLeft;
};

TEST(Reader, EveryFailureRaisesItsMessageAndNoChangeNotification) {
    const Bytes start = GifBuilder().Start(2, 2).bytes();
    const Bytes noTables = GifBuilder().Text("GIF89a").Raw({2, 0, 2, 0, 0, 0, 0}).bytes();
    const Bytes frame = GifBuilder().Frame(2, 2, kPixels4).bytes();
    Bytes cutFrame = frame;
    // Drops the terminator and the last data byte. Dropping the terminator alone would not do,
    // since such a frame loads undamaged.
    cutFrame.resize(cutFrame.size() - 2);  // inside the last sub-block
    // An introducer 0x21 at the very end is tolerated right after a frame, but with a graphic
    // control pending the missing label is reported as 00. Likewise 0x58 is an error straight
    // after the screen or while comments are pending, not right after a frame. 0x2C behind 0x21 is
    // read as a label, not as an image. Within a frame, fixed parts that end early, namely the
    // descriptor, the local table and the code size byte, raise EReadError; the other cases raise
    // EInvalidGraphicOperation.
    const std::vector<FailureCase> cases = {
        {"not GIF", GifBuilder().Text("GIX89a").bytes(), true, Raised::GraphicOperation, "Unknown GIF version", 0},
        {"version 88a", GifBuilder().Text("GIF88a").bytes(), true, Raised::GraphicOperation, "Unknown GIF version", 0},
        {"signature cut short", GifBuilder().Text("GI").bytes(), true, Raised::GraphicOperation, "Unknown GIF version", 0},
        {"version cut short", GifBuilder().Text("GIF8").bytes(), true, Raised::GraphicOperation, "Unknown GIF version", 0},
        {"label 2C", GifBuilder().Raw(start).Raw({0x21, 0x2C}).bytes(), true, Raised::GraphicOperation,
         "Unrecognized extension block: 2C", 0},
        {"label 05", GifBuilder().Raw(start).Raw({0x21, 0x05, 0}).bytes(), true, Raised::GraphicOperation,
         "Unrecognized extension block: 05", 0},
        {"label missing", GifBuilder().Raw(start).GraphicControl(0, 0, 0).Raw({0x21}).bytes(), true,
         Raised::GraphicOperation, "Unrecognized extension block: 00", 0},
        {"no block after the screen", GifBuilder().Raw(start).Raw({0x58}).Raw(frame).bytes(), true,
         Raised::GraphicOperation, "Stream read error", 0},
        {"no block after extensions once there are comments",
         GifBuilder().Raw(start).Raw(frame).Comment({"a"}).Raw({0x58}).Raw(frame).bytes(), true,
         Raised::GraphicOperation, "Stream read error", 1},
        {"frame cut short, damage not accepted", GifBuilder().Raw(start).Raw(frame).Raw(cutFrame).bytes(), false,
         Raised::GraphicOperation, "Stream read error", 1},
        {"image descriptor cut short", GifBuilder().Raw(start).Raw({0x2C, 0, 0, 0}).bytes(), true, Raised::ReadError,
         "Stream read error", 0},
        {"local table cut short", GifBuilder().Raw(start).Raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1, 2, 3}).bytes(), true,
         Raised::ReadError, "Stream read error", 0},
        {"code size byte missing", GifBuilder().Raw(start).Raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}).bytes(), true,
         Raised::ReadError, "Stream read error", 0},
        {"frame 0 ends before its End code", GifBuilder().Raw(start).Raw(cutFrame).bytes(), true,
         Raised::GraphicOperation, "Stream read error", 0},
        {"frame 0 code size 1, damage not accepted",
         GifBuilder().Raw(start).Image(0, 0, 1, 1, 0, test::CodeStream(1, {2, 0, 3}, 2)).bytes(), false,
         Raised::GraphicOperation, "GIF code size not in range 2 to 9", 0},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        AcceptDamagedScope accept(c.accept);
        TGIFImage image;
        int changes = 0;
        image.OnChange = [&](TObject*) { ++changes; };
        auto stream = StreamOf(c.bytes);
        try {
            image.LoadFromStream(stream);
            ADD_FAILURE() << "loaded";
        } catch (const EReadError& e) {
            // The type needs its own check: "Stream read error" is the text of both exceptions, so
            // the message alone would not tell them apart.
            EXPECT_EQ(c.kind, Raised::ReadError);
            EXPECT_EQ(e.Message(), c.message);
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(c.kind, Raised::GraphicOperation);
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(image.FrameCount(), c.framesLeft);
    }
}

TEST(Reader, AFailedFirstFrameDecodeLeavesFrameZeroSelectedButRemoved) {
    Bytes cutFrame = GifBuilder().Frame(2, 2, kPixels4).bytes();
    cutFrame.resize(cutFrame.size() - 2);
    TGIFImage image;
    auto stream = StreamOf(GifBuilder().Start(2, 2).Raw(cutFrame).bytes());
    EXPECT_THROW(image.LoadFromStream(stream), EInvalidGraphicOperation);
    EXPECT_EQ(image.FrameCount(), 0);
    // SelectedFrame was already 0 when the decode failed and is not put back to -1 when the frame
    // is removed. After a failed load, callers must go by FrameCount, not by the selection.
    EXPECT_EQ(image.SelectedFrame, 0);
}

TEST(Reader, ALaterFrameCutShortIsKeptDamagedWhenAccepted) {
    // An intact first frame is needed, because a damaged frame 0 raises even when damage is
    // accepted.
    const Bytes frame = GifBuilder().Frame(8, 8, Bytes(64, 1)).bytes();
    // 600 pixels of a 40 x 20 frame in two sub-blocks (255 and 83 bytes).
    const Bytes data = test::EncodeLiteral(Bytes(600, 1), 2);
    // Size byte, then 1 + 255, then 1 + 83, then the terminator: 342 bytes. The cut and the
    // expected remainder below rest on this layout.
    ASSERT_EQ(data.size(), 1u + 256 + 84 + 1);
    const Bytes bigFrame = GifBuilder().Image(0, 0, 40, 20, 0, data).bytes();
    Bytes bytes = GifBuilder().Start(40, 20).Raw(frame).Raw(bigFrame).bytes();
    // Takes the terminator and 9 of the 83 data bytes; the length byte still says 83 while 74
    // follow.
    bytes.resize(bytes.size() - 10);  // cut inside the second sub-block
    AcceptDamagedScope accept(true);
    Loaded l(bytes);
    ASSERT_EQ(l.image.FrameCount(), 2);
    TGIFFrame* damaged = l.image.FrameAt(1);
    EXPECT_FALSE(l.image.FrameAt(0)->IsDamaged);
    EXPECT_TRUE(damaged->IsDamaged);
    // Damage is noted on the frame alone and the image's own flag stays clear, so a caller has to
    // look at each frame.
    EXPECT_FALSE(l.image.Damaged);
    // The coded data end after the last complete sub-block.
    const Bytes kept(data.begin(), data.begin() + 1 + 256);
    EXPECT_EQ(damaged->Item->CodeStream->Bytes(), kept);
    try {
        damaged->FrameBitmap();
        ADD_FAILURE();
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    // The failed decode leaves a bitmap object behind, but an empty one. A test for null would not
    // reveal the failure.
    EXPECT_TRUE(damaged->RenderedBitmap->Empty());
}

TEST(Reader, AFrameWithoutTerminatorIsNotDamaged) {
    Bytes frame = GifBuilder().Frame(2, 2, kPixels4).bytes();
    frame.pop_back();  // the terminator
    // The stream ends where the terminator would stand. The coded bytes are all there, so the end
    // of the stream serves as the end of the frame.
    Loaded l(GifBuilder().Start(2, 2).Raw(frame).bytes());
    ASSERT_EQ(l.image.FrameCount(), 1);
    EXPECT_FALSE(l.image.FrameAt(0)->IsDamaged);
}

// ---- extensions --------------------------------------------------------------------

TEST(Reader, CommentsAfterTheLastFrameAreTheImagesLines) {
    const Bytes frame = GifBuilder().Frame(2, 2, kPixels4).bytes();
    Loaded l(GifBuilder()
                 .Start(2, 2)
                 .Comment({"frame comment"})
                 .Raw(frame)
                 .Comment({"one", "two"})
                 .GraphicControl(0, 0, 0)
                 .Comment({"three"})
                 .Trailer()
                 .bytes());
    const TStrings& comments = l.image.SharedData->Comments;
    // Two comment extensions with a graphic control between them give 4 entries: two lines, a
    // separator and one line. The graphic control itself adds nothing.
    ASSERT_EQ(comments.Count(), 4);
    EXPECT_EQ(comments[0], "one");
    EXPECT_EQ(comments[1], "two");
    EXPECT_EQ(comments[2], "\r\n\r\n");
    EXPECT_EQ(comments[3], "three");
    TStrings* frameLines = l.image.FrameAt(0)->FindCommentLines(false);
    ASSERT_NE(frameLines, nullptr);
    EXPECT_EQ((*frameLines)[0], "frame comment");
}

TEST(Reader, PlainTextDropsWhatCameBeforeItSinceTheLastFrame) {
    Loaded l(GifBuilder()
                 .Start(2, 2)
                 .GraphicControl(0x01, 7, 1)
                 .Comment({"dropped"})
                 .PlainText()
                 .GraphicControl(0x08, 9, 0)
                 .Frame(2, 2, kPixels4)
                 .Trailer()
                 .bytes());
    TGIFFrame* f = l.image.FrameAt(0);
    ASSERT_TRUE(f->ExtensionList);
    // The count is what proves the drop. The delay alone would not, as the longest of 70 and 90 ms
    // is 90 either way. The plain text is not kept in the list either.
    ASSERT_EQ(f->ExtensionList->Count(), 1);
    EXPECT_EQ((*f->ExtensionList)[0]->Kind, ekGraphicControl);
    EXPECT_EQ(f->DelayMs, 90);
    // Flags 0x08 hold the disposal from bit 2 up, 0x08 >> 2 = 2, and leave bit 0 clear, so index 0
    // is not taken as a key.
    EXPECT_EQ(f->Disposal, 2);
    EXPECT_EQ(f->KeyColor, clNone);
}

TEST(Reader, LoopExtensions) {
    struct Case {
        const char* name;
        Bytes extension;
        bool loops;
        uint16_t repeats;
    };
    // A loop sub-block is id 1 and a 16-bit count, low byte first: 01 03 00 means 3. The strings
    // carry explicit lengths because a C string would end at its first zero byte. Cases that do
    // not match leave the defaults, no looping and 1 repeat. The block size sets how many
    // identifier bytes are compared, so with 8, NETSCAPEx.y passes on NETSCAPE alone.
    const std::vector<Case> cases = {
        {"forever", GifBuilder().Loop(0).bytes(), true, 0},
        {"five", GifBuilder().Loop(5).bytes(), true, 5},
        {"65535 is capped", GifBuilder().Loop(65535).bytes(), true, 30000},
        {"other identifier", GifBuilder().Application("ANIMEXTS1.0", {std::string("\x01\x03\x00", 3)}).bytes(), true, 3},
        {"block size 8 compares 8 bytes", GifBuilder().Application("NETSCAPEx.y", {std::string("\x01\x02\x00", 3)}, 8).bytes(),
         true, 2},
        {"block size 12 never matches", GifBuilder().Application("NETSCAPE2.0", {std::string("\x01\x02\x00", 3)}, 12).Raw({0}).bytes(),
         false, 1},
        {"unknown identifier", GifBuilder().Application("XMP DataXMP", {std::string("\x01\x02\x00", 3)}).bytes(), false, 1},
        {"sub-block too short", GifBuilder().Application("NETSCAPE2.0", {std::string("\x01\x02", 2)}).bytes(), false, 1},
        {"sub-block id not 1", GifBuilder().Application("NETSCAPE2.0", {std::string("\x02\x02\x00", 3)}).bytes(), false, 1},
        {"no sub-block", GifBuilder().Application("NETSCAPE2.0", {}).bytes(), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l(GifBuilder().Start(2, 2).Raw(c.extension).Frame(2, 2, kPixels4).Trailer().bytes());
        EXPECT_EQ(l.image.Loops, c.loops);
        EXPECT_EQ(l.image.LoopRepeats, c.repeats);
        ASSERT_EQ(l.image.FrameCount(), 1);
        EXPECT_EQ(l.image.FrameAt(0)->ExtensionList, nullptr);  // never kept
    }
}

TEST(Reader, GraphicControlsSetDelayKeyAndDisposal) {
    struct Case {
        const char* name;
        std::function<void(GifBuilder&)> controls;
        uint16_t delay;
        TColor key;
        TFrameDisposal disposal;
    };
    // Global table entry i is (i, 2i, 3i); the table has 4 entries.
    const std::vector<Case> cases = {
        {"the longest delay, the last key and disposal",
         [](GifBuilder& b) { b.GraphicControl(0x01 | (1 << 2), 5, 1).GraphicControl(0x01 | (3 << 2), 3, 2); }, 50,
         RGB(2, 4, 6), 3},
        {"delay 7000 keeps the low 16 bits of 70000", [](GifBuilder& b) { b.GraphicControl(0, 7000, 0); }, 4464,
         clNone, 0},
        {"index equal to the table size leaves no key", [](GifBuilder& b) { b.GraphicControl(0x01, 0, 4); }, 0, clNone, 0},
        {"index outside keeps the earlier key",
         [](GifBuilder& b) { b.GraphicControl(0x01, 0, 3).GraphicControl(0x01, 0, 200); }, 0, RGB(3, 6, 9), 0},
        {"a clear flag removes the key", [](GifBuilder& b) { b.GraphicControl(0x01, 0, 3).GraphicControl(0x00, 0, 3); },
         0, clNone, 0},
        {"disposal 7 as it came", [](GifBuilder& b) { b.GraphicControl(7 << 2, 0, 0); }, 0, clNone, 7},
    };
    // Flags carry the key bit in bit 0 and the disposal from bit 2 up; delays are in units of 10
    // ms. In the first case 50 and 30 ms give 50, while key index 2 and disposal 3 come from the
    // second control. 7000 units are 70000 ms, and 70000 - 65536 = 4464. Valid key indices are 0
    // to 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder b;
        b.Start(2, 2, 4);
        c.controls(b);
        b.Frame(2, 2, kPixels4).Trailer();
        Loaded l(b.bytes());
        TGIFFrame* f = l.image.FrameAt(0);
        EXPECT_EQ(f->DelayMs, c.delay);
        EXPECT_EQ(f->KeyColor, c.key);
        EXPECT_EQ(f->Disposal, c.disposal);
    }
}

TEST(Reader, ExtensionFixedPartsAreReadAtTheirNominalSize) {
    // A graphic control whose block-size byte says 2 still takes 6 bytes.
    Loaded l(GifBuilder().Start(2, 2, 4).Raw({0x21, 0xF9, 2, 0x01, 10, 0, 3, 0}).Frame(2, 2, kPixels4).bytes());
    const TExtension& gce = *(*l.image.FrameAt(0)->ExtensionList)[0];
    // The size byte is kept as it was read, though it did not steer the reading. Had it done so,
    // the delay bytes 10, 0 and the key index 3 would have been cut apart.
    EXPECT_EQ(gce.Header[0], 2);
    EXPECT_EQ(l.image.FrameAt(0)->DelayMs, 100);
    EXPECT_EQ(l.image.FrameAt(0)->KeyColor, RGB(3, 6, 9));
    EXPECT_EQ(gce.SubBlocks, nullptr);
}

TEST(Reader, ZeroSizedDescriptorTakesTheLogicalScreen) {
    // Width and height 0 stand for the screen's 3 x 2, so the data must hold six pixels for the
    // decode of frame 0 to succeed.
    Loaded l(GifBuilder().Start(3, 2).Image(0, 0, 0, 0, 0, test::EncodeLiteral(Bytes(6, 1), 2)).bytes());
    EXPECT_EQ(l.image.FrameAt(0)->Item->Extent, (TPoint{3, 2}));
    EXPECT_EQ(l.image.Width(), 3);
}

TEST(Reader, BackgroundIndexOutsideTheTableGivesNoBackground) {
    // A table of 2 has indices 0 and 1; background index 2 is the first one outside.
    Loaded l(GifBuilder().Start(2, 2, 2, 2).Trailer().bytes());
    EXPECT_EQ(l.image.ScreenBackground, clNone);
}

// ---- entry points --------------------------------------------------------------------

TEST(Reader, ReadDataLoadsExactlyTheFramedBytes) {
    const Bytes gif = GifBuilder().Start(2, 2).Frame(2, 2, kPixels4).Trailer().bytes();
    TMemoryStream stream;
    const auto n = static_cast<uint32_t>(gif.size());
    const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
    stream.WriteBuffer(length, 4);
    stream.WriteBuffer(gif.data(), static_cast<int64_t>(gif.size()));
    // Bytes behind the framed data, which the load must not consume; the position check below
    // would expose a read past the length.
    stream.WriteBuffer("tail", 4);
    stream.SetPosition(0);
    TGIFImage image;
    image.ReadData(stream);
    EXPECT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(stream.Position(), 4 + static_cast<int64_t>(gif.size()));
}

TEST(Reader, AFramedLengthBeyondTheDataIsAReadError) {
    TMemoryStream stream;
    const uint8_t framed[] = {0xFF, 0xFF, 0xFF, 0x7F, 'G', 'I', 'F'};
    stream.WriteBuffer(framed, sizeof framed);
    stream.SetPosition(0);
    TGIFImage image;
    EXPECT_THROW(image.ReadData(stream), EReadError);
    stream.SetPosition(0);
    stream.SetSize(2);
    EXPECT_THROW(image.ReadData(stream), EReadError);  // the length itself cut short
}

TEST(Reader, LoadGIFDataStartsAtTheStreamPositionAndCanSkipTheDecode) {
    const Bytes gif = GifBuilder().Start(2, 2).Frame(2, 2, kPixels4).Trailer().bytes();
    TMemoryStream stream;
    stream.WriteBuffer("xx", 2);
    stream.WriteBuffer(gif.data(), static_cast<int64_t>(gif.size()));
    stream.SetPosition(2);
    TGIFImage image;
    // The two leading bytes are stepped over by position alone, as the load does not rewind. The
    // last argument, false, leaves out the check decode of frame 0, so its bitmap stays null where
    // LoadFromStream would have filled it.
    image.LoadGIFData(static_cast<int64_t>(gif.size()), stream, false);
    ASSERT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(image.FrameAt(0)->RenderedBitmap, nullptr);
    EXPECT_EQ(image.SelectedFrame, 0);
}

TEST(Reader, ReloadingStartsFromNothing) {
    Loaded l(GifBuilder().Start(2, 2).Loop(0).Comment({"c"}).Frame(2, 2, kPixels4).Comment({"d"}).Trailer().bytes());
    // Kept for comparison only and not read through, since the reload puts another data object in
    // its place.
    TGIFData* first = l.image.SharedData.Get();
    auto second = StreamOf(GifBuilder().Start(1, 1).Frame(1, 1, {1}).Trailer().bytes());
    l.image.LoadFromStream(second);
    EXPECT_NE(l.image.SharedData.Get(), first);
    // The second stream has neither loop nor comment, so values left over from the first load,
    // looping with 0 repeats and the line "d", would show here.
    EXPECT_FALSE(l.image.Loops);
    EXPECT_EQ(l.image.LoopRepeats, 1);
    EXPECT_EQ(l.image.SharedData->Comments.Count(), 0);
    EXPECT_EQ(l.image.FrameCount(), 1);
}

}  // namespace
}  // namespace zelk
