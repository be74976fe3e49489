// The image model: colour helpers, extension lists, frames' comment lines, the
// image's derived state, shared data counting and the start-up registration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "GifFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::GifBuilder;
using test::StreamOf;

TEST(ColorHelpers, BitsForColorCountAcceptsOnlyPowersOfTwoUpTo256) {
    // 1 << bits runs from 2 to 256. The count 1 is a power of two as well but is refused below,
    // since it would need 0 bits.
    for (int bits = 1; bits <= 8; ++bits) EXPECT_EQ(BitsForColorCount(static_cast<uint16_t>(1 << bits)), bits);
    for (uint16_t bad : {0, 1, 3, 6, 255, 257, 512}) {
        try {
            BitsForColorCount(bad);
            // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
            // so that the message text can be checked too.
            ADD_FAILURE() << bad << " accepted";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "Wrong number of colors; must be a power of 2");
        }
    }
}

TEST(ColorHelpers, GrayKeepsGrayAndWeighsChannels) {
    // The three pure channels give 76 + 149 + 28 = 253, while white has to stay 255 below. The
    // weighted sum can therefore be cut to a whole number only once, after adding, and not per
    // channel.
    EXPECT_EQ(GrayOfColor(RGB(255, 0, 0)), RGB(76, 76, 76));
    EXPECT_EQ(GrayOfColor(RGB(0, 255, 0)), RGB(149, 149, 149));
    EXPECT_EQ(GrayOfColor(RGB(0, 0, 255)), RGB(28, 28, 28));
    for (int v : {0, 1, 127, 200, 255}) EXPECT_EQ(GrayOfColor(RGB(v, v, v)), RGB(v, v, v));
    // System colours are not resolved: only the three low bytes count.
    EXPECT_EQ(GrayOfColor(clBtnFace), GrayOfColor(static_cast<TColor>(clBtnFace & 0xFFFFFF)));

    TGIFColorMap map;
    map.Count = 2;
    // Only one byte of each colour is set, so the expected values rely on a fresh map holding
    // zeros elsewhere.
    map.Entries[0][0] = 255;  // red
    map.Entries[2][1] = 255;  // beyond Count: untouched
    GrayColorMap(map);
    EXPECT_EQ(TripleToColor(map.Entries[0]), RGB(76, 76, 76));
    EXPECT_EQ(TripleToColor(map.Entries[2]), RGB(0, 255, 0));
    // Entry 2 was left alone while Count was 2. With Count 0 it is converted, which shows that 0
    // means the whole array and not an empty range.
    map.Count = 0;  // no table: all 256 entries
    GrayColorMap(map);
    EXPECT_EQ(TripleToColor(map.Entries[2]), RGB(149, 149, 149));
}

TEST(ColorHelpers, IndexOfColorLooksAtTheFirstCountEntries) {
    TGIFColorMap map;
    map.Count = 4;
    const uint8_t entries[5][3] = {{1, 2, 3}, {9, 9, 9}, {1, 2, 3}, {0xF0, 0xF0, 0xF0}, {7, 7, 7}};
    // Copies 15 bytes over the first five triples, one more than Count, so that the last one can
    // only be found by a search that runs too far.
    std::memcpy(map.Entries, entries, sizeof entries);
    // Red is the lowest byte of a TColor, so the triple 1, 2, 3 reads as 0x030201.
    EXPECT_EQ(TripleToColor(map.Entries[0]), 0x030201);
    EXPECT_EQ(IndexOfColor(map, clNone), -1);
    EXPECT_EQ(IndexOfColor(map, RGB(1, 2, 3)), 0);  // present twice: the first
    EXPECT_EQ(IndexOfColor(map, RGB(7, 7, 7)), -1);  // only beyond Count
    EXPECT_EQ(IndexOfColor(map, clBtnFace), 3);      // system colour resolved (0xF0F0F0 headless)
}

std::unique_ptr<TExtension> Ext(TExtensionKind kind, std::string block = {}) {
    auto ext = std::make_unique<TExtension>();
    ext->Kind = kind;
    // An empty block leaves SubBlocks null, which is not the same as an empty list: the Assign and
    // comment tests below depend on that difference.
    if (!block.empty()) {
        ext->SubBlocks = std::make_unique<TStringList>();
        ext->SubBlocks->Add(block);
    }
    return ext;
}

TEST(ExtensionList, LastOfKindScansBackwardsSkippingEmptyEntries) {
    EXPECT_EQ(LastExtensionOfKind(nullptr, ekComment), nullptr);
    auto list = std::make_unique<TExtensionList>();
    list->Add(Ext(ekComment, "first"));
    list->Add(Ext(ekGraphicControl));
    list->Add(Ext(ekComment, "second"));
    // The null entry is last, so a backward scan meets it first and has to step over it before it
    // can reach "second".
    list->Add(nullptr);
    EXPECT_EQ((*LastExtensionOfKind(list.get(), ekComment)->SubBlocks)[0], "second");
    EXPECT_EQ(LastExtensionOfKind(list.get(), ekApplication), nullptr);
    // Takes the owning pointer by reference and clears it, so a second call finds null and does
    // nothing.
    DisposeExtensionList(list);
    EXPECT_EQ(list, nullptr);
    DisposeExtensionList(list);  // no list: nothing
}

TEST(ExtensionList, AssignCopiesKindHeaderAndSubBlocksWhenThere) {
    auto source = Ext(ekApplication, "abc");
    source->Header[0] = 11;
    TExtension target;
    target.Assign(source.get());
    EXPECT_EQ(target.Kind, ekApplication);
    EXPECT_EQ(target.Header, source->Header);
    ASSERT_TRUE(target.SubBlocks);
    EXPECT_EQ((*target.SubBlocks)[0], "abc");
    // A source without sub-blocks leaves the target's as they are.
    auto bare = Ext(ekComment);
    // Kind is overwritten while the old "abc" stays, so a target that is used again can end up
    // with a new kind and the sub-blocks of an earlier source.
    target.Assign(bare.get());
    EXPECT_EQ(target.Kind, ekComment);
    EXPECT_EQ((*target.SubBlocks)[0], "abc");
    TStringList notAnExtension;
    EXPECT_THROW(target.Assign(&notAnExtension), EConvertError);
}

TEST(FrameComments, FindCreatesOnlyOnRequest) {
    TGIFImage image;
    TGIFFrame frame(&image);
    // Asking without creating has no side effect: the frame does not even get an extension list.
    EXPECT_EQ(frame.FindCommentLines(false), nullptr);
    EXPECT_EQ(frame.ExtensionList, nullptr);
    // Builds whatever is missing on the way: the extension list, a comment extension in it and
    // that extension's empty line list. The returned pointer belongs to the frame.
    TStrings* lines = frame.CommentLines();
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->Count(), 0);
    ASSERT_TRUE(frame.ExtensionList);
    EXPECT_EQ(frame.ExtensionList->Count(), 1);
    EXPECT_EQ((*frame.ExtensionList)[0]->Kind, ekComment);
    TStringList given;
    given.Add("one");
    given.Add("two");
    // Replaces the lines inside the comment extension made above, so the count stays 1 instead of
    // growing with each call.
    frame.SetCommentLines(given);
    EXPECT_EQ(frame.FindCommentLines(false)->Text(), "one\r\ntwo\r\n");
    EXPECT_EQ(frame.ExtensionList->Count(), 1);
}

TEST(FrameComments, AnExistingCommentWithoutSubBlocksGetsAnEmptyList) {
    // The frame has no owning image here; finding and creating comment lines works without one.
    TGIFFrame frame(nullptr);
    frame.ExtensionList = std::make_unique<TExtensionList>();
    frame.ExtensionList->Add(Ext(ekComment));
    EXPECT_EQ(frame.FindCommentLines(false), nullptr);
    // The extension that is already there is completed with a line list. Adding another one would
    // make the count below 2.
    ASSERT_NE(frame.FindCommentLines(true), nullptr);
    EXPECT_EQ(frame.ExtensionList->Count(), 1);
}

TEST(Image, NewImageIsEmpty) {
    TGIFImage image;
    EXPECT_EQ(image.FrameCount(), 0);
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.LogicalWidth(), 0);
    EXPECT_EQ(image.LogicalHeight(), 0);
    EXPECT_FALSE(image.Transparent());
    EXPECT_EQ(image.SelectedFrame, -1);
    EXPECT_EQ(image.SignatureVersion, sgNone);
    EXPECT_EQ(image.ScreenBackground, clNone);
    EXPECT_EQ(image.LoopRepeats, 1);
    EXPECT_FALSE(image.Loops);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.Palette(), nullptr);
    EXPECT_THROW(image.FrameAt(0), EListError);
}

TEST(Image, SizeCannotBeSet) {
    TGIFImage image;
    // A loaded 3x2 picture gives real sizes, so the checks at the end would notice a setter that
    // changed something before it threw.
    auto data = StreamOf(GifBuilder().Start(3, 2).Frame(3, 2, {0, 1, 0, 1, 0, 1}).Trailer().bytes());
    image.LoadFromStream(data);
    for (int pass = 0; pass < 2; ++pass) {
        try {
            // The first pass tries the width, the second the height; both have to throw the same
            // message.
            pass == 0 ? image.SetWidth(10) : image.SetHeight(10);
            ADD_FAILURE();
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "Cannot change the Size of a GIF image");
        }
    }
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 2);
}

TEST(Image, EqualsMeansTheSameSharedData) {
    const auto bytes = GifBuilder().Start(1, 1).Frame(1, 1, {1}).Trailer().bytes();
    TGIFImage a, b;
    auto s1 = StreamOf(bytes), s2 = StreamOf(bytes);
    a.LoadFromStream(s1);
    b.LoadFromStream(s2);
    // Both images were loaded from the same bytes, yet they differ: the comparison is by identity
    // of the shared data, not by content.
    EXPECT_FALSE(a.Equals(&b));
    EXPECT_TRUE(a.Equals(&a));
    b.SharedData = a.SharedData;  // what assignment does
    EXPECT_TRUE(b.Equals(&a));
    // The two holders are a and b; the data b loaded itself was let go by the assignment.
    EXPECT_EQ(a.SharedData->RefCount(), 2);
    TBitmap bitmap;
    EXPECT_FALSE(a.Equals(&bitmap));
}

TEST(Image, TransparentNeedsTheSettingAndOneKeyedFrame) {
    TGIFImage image;
    image.FrameList->Add(std::make_unique<TGIFFrame>(&image));
    image.FrameList->Add(std::make_unique<TGIFFrame>(&image));
    EXPECT_FALSE(image.Transparent());
    // The second frame gets the key colour, so looking at the first frame alone would not be
    // enough. Any value other than clNone counts.
    image.FrameAt(1)->KeyColor = clRed;
    EXPECT_TRUE(image.Transparent());
    // Only the setting changes. The frame keeps its KeyColor, and the setting overrides it.
    image.SetTransparent(false);
    EXPECT_FALSE(image.Transparent());
}

TEST(Image, ResetToEmptyKeepsTheStoredScreenSizeButReportsZero) {
    TGIFImage image;
    auto data = StreamOf(GifBuilder().Start(7, 5).Frame(1, 1, {1}).Trailer().bytes());
    image.LoadFromStream(data);
    EXPECT_EQ(image.LogicalWidth(), 7);
    // Kept for comparing addresses only and never followed, because the image was the sole holder
    // of this data and lets go of it in the reset.
    TGIFData* before = image.SharedData.Get();
    image.ResetToEmpty();
    EXPECT_NE(image.SharedData.Get(), before);
    EXPECT_EQ(image.SharedData->RefCount(), 1);
    // The stored size outlives the reset, while the logical size reads 0 once there are no frames.
    // Code that needs the size of an empty image has to pick the right one of the two.
    EXPECT_EQ(image.StoredLogicalWidth(), 7);
    EXPECT_EQ(image.LogicalWidth(), 0);
    EXPECT_EQ(image.LogicalHeight(), 0);
    EXPECT_EQ(image.FrameCount(), 0);
    EXPECT_EQ(image.SelectedFrame, -1);
}

TEST(Image, EmptyLooksAtTheSelectedFramesData) {
    TGIFImage image;
    image.FrameList->Add(std::make_unique<TGIFFrame>(&image));
    EXPECT_TRUE(image.Empty());  // no coded data
    image.FrameAt(0)->Item->CodeStream = std::make_unique<TMemoryStream>();
    EXPECT_TRUE(image.Empty());  // coded data of size 0
    image.FrameAt(0)->Item->CodeStream->WriteByte(2);
    EXPECT_FALSE(image.Empty());
    // The stream is removed first, so that the bitmap alone decides the next answer.
    image.FrameAt(0)->Item->CodeStream.reset();
    image.FrameAt(0)->ResetBitmap();
    EXPECT_FALSE(image.Empty());  // a bitmap, even an empty one
}

TEST(Frame, ResetItemGivesFreshDataAndDefaultsButKeepsBitmapAndExtensions) {
    TGIFImage image;
    TGIFFrame frame(&image);
    TGIFItem* first = frame.Item.Get();
    EXPECT_EQ(first->RefCount(), 1);
    // Every field that the reset covers is first moved away from its default, so one that was
    // forgotten would show up below.
    frame.IsDamaged = frame.IsGray = frame.IsInterlaced = frame.HasLocalColors = true;
    frame.KeyColor = clRed;
    frame.Placement = TPoint{3, 4};
    frame.DelayMs = 100;
    frame.Disposal = 2;
    // This and the comment lines create the two things that have to survive ResetItem, which are
    // checked at the end.
    frame.ResetBitmap();
    frame.CommentLines();
    frame.ResetItem();
    EXPECT_NE(frame.Item.Get(), nullptr);
    EXPECT_FALSE(frame.IsDamaged || frame.IsGray || frame.IsInterlaced || frame.HasLocalColors);
    EXPECT_EQ(frame.KeyColor, clNone);
    EXPECT_EQ(frame.Placement, (TPoint{0, 0}));
    EXPECT_EQ(frame.DelayMs, 0);
    EXPECT_EQ(frame.Disposal, 0);
    EXPECT_NE(frame.RenderedBitmap, nullptr);
    EXPECT_NE(frame.ExtensionList, nullptr);
}

TEST(SharedData, LivesAsLongAsItHasHolders) {
    // Released to zero: FreeHandle runs, then the object goes (checked under the sanitizers).
    TSharedRef<TGIFItem> a(new TGIFItem);
    a->CodeStream = std::make_unique<TMemoryStream>();
    TSharedRef<TGIFItem> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    a.Reset(nullptr);
    EXPECT_EQ(b->RefCount(), 1);
    const TSharedRef<TGIFItem>& same = b;
    // This is self-assignment through an alias. Releasing the old object before taking the new one
    // would drop the only count to zero and free the object in use.
    b = same;  // the same object again keeps it alive
    EXPECT_EQ(b->RefCount(), 1);
}

TEST(Registration, NamesTheFormatsAndClasses) {
    RegisterZelkGIF();
    RegisterZelkGIF();  // idempotent
    EXPECT_EQ(GetClipboardFormatName(GIFClipFormat), "GIF Image");
    EXPECT_TRUE(IsClassRegistered("TGIFFrame"));
    EXPECT_TRUE(IsClassRegistered("TGIFImage"));
    // The lookup ignores case: the format is registered as "gif".
    const TFileFormat* format = TPicture::FindFileFormat("GIF");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->Extension, "gif");
    EXPECT_EQ(format->Description, "CompuServe GIF Image");
    EXPECT_EQ(format->GraphicClass.Name, "TGIFImage");
    EXPECT_STREQ(format->GraphicClass.Create()->ClassName(), "TGIFImage");
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(GIFClipFormat));
    int gifFormats = 0;
    // Each match adds 1, so the total shows that the second registration did not add a duplicate.
    for (const auto& f : TPicture::FileFormats()) gifFormats += f.Extension == "gif";
    EXPECT_EQ(gifFormats, 1);

    // One call undoes the registration although it was made at least twice, so registrations are
    // not counted.
    UnregisterZelkGIF();
    EXPECT_EQ(TPicture::FindFileFormat("gif"), nullptr);
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(GIFClipFormat));
    // The registration is shared by the whole process, so it is put back for tests that run later.
    // The next one loads a file without registering anything itself.
    RegisterZelkGIF();
    EXPECT_NE(TPicture::FindFileFormat("gif"), nullptr);
}

TEST(Registration, APictureLoadsAGifFile) {
    // TPicture chooses the graphic class by the file extension, so the name has to end in .gif.
    const std::string path = ::testing::TempDir() + "zelk-model-test.gif";
    const auto bytes = GifBuilder().Start(2, 1).Frame(2, 1, {1, 0}).Trailer().bytes();
    TMemoryStream(StreamOf(bytes)).SaveToFile(path);
    TPicture picture;
    picture.LoadFromFile(path);
    ASSERT_NE(picture.Graphic(), nullptr);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TGIFImage");
    EXPECT_EQ(picture.Width(), 2);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zelk
