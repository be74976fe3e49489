// Assignment between images, frames and other graphics: what is shared, what is
// copied, the fallback drawing, AppendFrame and CurrentBitmap, and sources that
// live inside the image they are assigned to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WriteFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::Bytes;
using test::GifBuilder;

// Three frames: 0 and 2 over the global table, 1 with a local table, a key colour,
// a delay, disposal 2 and a comment; image comment, loop and background.
Bytes ThreeFrameGif() {
    // Graphic control and comment precede the image they belong to, so their order here matters.
    // Flags 0x09 hold disposal 2 in bits 2 to 4 and the key flag in bit 0; delay 25 is in
    // hundredths of a second, read as 250 ms. In 0x81 the high bit announces a local table and the
    // low bits 1 give 2^(1+1) = 4 entries.
    return GifBuilder()
        .Start(6, 4, 4, 1)
        .Loop(3)
        .Frame(2, 2, {0, 1, 2, 3})
        .GraphicControl(0x09, 25, 2)
        .Comment({"frame note"})
        .Image(2, 1, 3, 1, 0x81, test::EncodeLiteral({3, 2, 1}, 2), GifBuilder().Table(4, {0x112233, 0x445566, 0x778899, 0xAABBCC}).bytes())
        .Image(5, 3, 1, 1, 0, test::EncodeLiteral({1}, 2))
        .Comment({"image note"})
        .Trailer()
        .bytes();
}

// Loads the three-frame file anew for each instance, so a test can alter or empty its image
// without touching another one.
struct Loaded {
    TGIFImage image;
    Loaded() { test::LoadBytes(image, ThreeFrameGif()); }
};

// A graphic a bitmap cannot take by assignment; it draws one lime pixel.
class TSwatch : public TGraphic {
public:
    ZELK_CLASS_NAME(TSwatch)
    void Draw(TCanvas& canvas, const TRect& rect) override { canvas.SetPixels(rect.Left + 1, rect.Top, clLime); }
    // Streaming has to be overridden but does nothing, as assignment takes the picture by drawing.
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}

protected:
    // An empty graphic would count as no source at all, so this must be false for the drawing path
    // to run.
    bool GetEmpty() override { return false; }
    // The fallback bitmap gets its size from here, 3 x 2, and the setters below ignore requests to
    // change it.
    int GetWidth() override { return 3; }
    int GetHeight() override { return 2; }
    void SetWidthImpl(int) override {}
    void SetHeightImpl(int) override {}
};

// ---- image from image ----------------------------------------------------------------

TEST(Assign, ImageFromImageSharesHeaderAndCodedData) {
    Loaded source;
    // The selection, the damage mark and the colour flag are set away from what loading gave, so
    // the checks below can tell copied values from defaults.
    source.image.SelectedFrame = 2;
    source.image.Damaged = true;
    source.image.FrameAt(0)->HasLocalColors = true;  // kept as the source has it
    TGIFImage copy;
    int changes = 0;
    copy.OnChange = [&](TObject*) { ++changes; };
    copy.Assign(&source.image);

    // Listeners hear of one change for the whole assignment, not one for each frame added.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(copy.Equals(&source.image));
    // The pointers are compared, not the contents: header and coded data are shared by reference,
    // which makes the copy cheap.
    EXPECT_EQ(copy.SharedData.Get(), source.image.SharedData.Get());
    ASSERT_EQ(copy.FrameCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy.FrameAt(i)->Item.Get(), source.image.FrameAt(i)->Item.Get()) << i;
        EXPECT_EQ(copy.FrameAt(i)->HasLocalColors, source.image.FrameAt(i)->HasLocalColors) << i;
        // The frame objects themselves are not shared. Each new frame must point to its new image,
        // or it would look up the global table in the wrong place.
        EXPECT_EQ(copy.FrameAt(i)->OwnerImage, &copy) << i;
    }
    EXPECT_EQ(copy.FrameAt(1)->KeyColor, source.image.FrameAt(1)->KeyColor);
    EXPECT_EQ(copy.FrameAt(1)->DelayMs, 250);
    EXPECT_EQ(copy.FrameAt(1)->Disposal, 2);
    EXPECT_EQ(copy.LogicalWidth(), source.image.LogicalWidth());
    EXPECT_EQ(copy.LogicalHeight(), source.image.LogicalHeight());
    EXPECT_EQ(copy.SelectedFrame, 2);
    EXPECT_EQ(copy.SignatureVersion, sg89a);
    EXPECT_EQ(copy.ScreenBackground, source.image.ScreenBackground);
    EXPECT_TRUE(copy.Loops);
    EXPECT_EQ(copy.LoopRepeats, 3);
    EXPECT_TRUE(copy.Damaged);

    // Reloading either side releases its references and leaves the shared objects alone.
    TGIFItem* shared = copy.FrameAt(0)->Item.Get();
    // The code bytes are saved before the source lets go, to prove afterwards that the shared item
    // was left intact.
    const Bytes code = test::CodeBytes(*copy.FrameAt(0));
    // Assigning null empties the image and drops its references.
    source.image.Assign(nullptr);
    EXPECT_EQ(source.image.FrameCount(), 0);
    EXPECT_EQ(test::CodeBytes(*copy.FrameAt(0)), code);
    // Two frames held the item before; with the source emptied the copy is its one remaining
    // holder.
    EXPECT_EQ(shared->RefCount(), 1);
}

TEST(Assign, ImageToItselfChangesNothing) {
    Loaded l;
    // Assignment normally replaces the old content first, which would destroy the source when both
    // sides are one object. The unchanged pointer shows that nothing was rebuilt.
    TGIFData* data = l.image.SharedData.Get();
    int changes = 0;
    l.image.OnChange = [&](TObject*) { ++changes; };
    l.image.Assign(&l.image);
    EXPECT_EQ(l.image.SharedData.Get(), data);
    EXPECT_EQ(l.image.FrameCount(), 3);
    EXPECT_EQ(changes, 0);
}

TEST(Assign, ImpossibleAssignmentsRaiseTheConversionError) {
    Loaded l;
    // A string list is neither an image, a frame nor a graphic, so no side knows a conversion,
    // whichever direction is tried.
    TStringList lines;
    EXPECT_THROW(l.image.Assign(&lines), EConvertError);
    EXPECT_THROW(l.image.AssignTo(&lines), EConvertError);
    EXPECT_THROW(l.image.FrameAt(0)->Assign(&lines), EConvertError);
    EXPECT_THROW(l.image.FrameAt(0)->AssignTo(&lines), EConvertError);
    // The refused assignments must not have cleared the image before they raised.
    EXPECT_EQ(l.image.FrameCount(), 3);
}

// ---- image from a frame ------------------------------------------------------------------

TEST(Assign, ImageFromAFrameTakesTheFrameAndTheGlobalTable) {
    Loaded source;
    TGIFImage single;
    single.Assign(source.image.FrameAt(0));
    ASSERT_EQ(single.FrameCount(), 1);
    EXPECT_EQ(single.SelectedFrame, 0);
    // The version starts again at 87a although the source is an 89a file: one plain frame needs no
    // more.
    EXPECT_EQ(single.SignatureVersion, sg87a);
    // The header is a new object, since comments, loop and background of the source do not come
    // along. The global colours are copied into it by value.
    EXPECT_NE(single.SharedData.Get(), source.image.SharedData.Get());
    const TGIFColorMap& from = source.image.SharedData->GlobalColors;
    EXPECT_EQ(single.SharedData->GlobalColors.Count, from.Count);
    // The whole entry array is compared, including the places beyond Count.
    EXPECT_EQ(0, std::memcmp(single.SharedData->GlobalColors.Entries, from.Entries, sizeof from.Entries));
    EXPECT_EQ(single.SharedData->ColorBits, source.image.SharedData->ColorBits);
    EXPECT_EQ(single.SharedData->Comments.Count(), 0);
    EXPECT_FALSE(single.Loops);
    EXPECT_EQ(single.ScreenBackground, clNone);
    EXPECT_EQ(single.FrameAt(0)->Item.Get(), source.image.FrameAt(0)->Item.Get());
    // In the source this frame used the global table. After the move it carries its colours
    // itself, so it no longer depends on the header it came with.
    EXPECT_TRUE(single.FrameAt(0)->HasLocalColors);

    // Written with a local table: descriptor packed byte 0x81 after the global table.
    const Bytes bytes = test::SaveBytes(single);
    // The offset is 6 signature bytes, 7 of screen descriptor and 4 x 3 of colour table, so byte
    // 25 is the image separator. The packed byte follows 9 later, after the separator and four
    // 2-byte fields for position and size.
    EXPECT_EQ(bytes[6 + 7 + 12], 0x2C);
    EXPECT_EQ(bytes[6 + 7 + 12 + 9], 0x81);
}

TEST(Assign, ImageFromOneOfItsOwnFrames) {
    Loaded l;
    // The frame passed in belongs to the image being replaced and may be gone after the call, so
    // the values to compare are taken out first.
    const Bytes code = test::CodeBytes(*l.image.FrameAt(1));
    const TColor key = l.image.FrameAt(1)->KeyColor;
    const uint8_t aspect = l.image.SharedData->PixelAspect;
    // This is a copy by value; a reference would follow the header that the assignment replaces.
    const TGIFColorMap global = l.image.SharedData->GlobalColors;
    l.image.Assign(l.image.FrameAt(1));
    ASSERT_EQ(l.image.FrameCount(), 1);
    // The reference is taken after the assignment, because references to the earlier frames are no
    // longer valid.
    TGIFFrame& frame = *l.image.FrameAt(0);
    EXPECT_EQ(test::CodeBytes(frame), code);
    EXPECT_EQ(frame.KeyColor, key);
    EXPECT_EQ(frame.DelayMs, 250);
    EXPECT_EQ(l.image.SharedData->PixelAspect, aspect);
    EXPECT_EQ(0, std::memcmp(l.image.SharedData->GlobalColors.Entries, global.Entries, sizeof global.Entries))
        << "the header comes from the image as it was";
    // Decoding gives the indices of the original frame 1, so code and colour depth still fit
    // together.
    EXPECT_EQ(test::FrameIndices(frame), (Bytes{3, 2, 1}));
}

// ---- image from a bitmap ------------------------------------------------------------------

TEST(Assign, ImageFromATransparentBitmap) {
    // The 256 entries are alike, blue 9, green 8, red 7, which as a TColor is RGB(7, 8, 9). The
    // transparent colour set next is thus one the bitmap really contains.
    auto bitmap = test::PaletteBitmap(3, 2, 8, {1, 2, 3, 4, 5, 6}, std::vector<TRGBQuad>(256, TRGBQuad{9, 8, 7, 0}));
    bitmap->SetTransparentColor(RGB(7, 8, 9));
    bitmap->SetTransparent(true);
    TGIFImage image;
    image.Assign(bitmap.get());
    ASSERT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(image.SelectedFrame, 0);
    EXPECT_EQ(image.SignatureVersion, sg87a);
    EXPECT_EQ(image.FrameAt(0)->KeyColor, RGB(7, 8, 9));
    EXPECT_FALSE(image.FrameAt(0)->Item->CodeStream) << "no coded data until written";
    // Without a file to give a screen size, the logical size is that of the bitmap.
    EXPECT_EQ(image.LogicalWidth(), 3);
    EXPECT_EQ(image.LogicalHeight(), 2);
}

TEST(Assign, ImageFromTheBitmapOfOneOfItsOwnFrames) {
    Loaded l;
    // This bitmap is owned by frame 0, which the assignment discards. The image has to take over
    // the pixels before it lets the frame go.
    TBitmap* own = l.image.FrameAt(0)->FrameBitmap();
    const Bytes indices = test::FrameIndices(*l.image.FrameAt(0));
    l.image.Assign(own);
    ASSERT_EQ(l.image.FrameCount(), 1);
    EXPECT_EQ(test::FrameIndices(*l.image.FrameAt(0)), indices);
    // The picture arrived as a bitmap, so the old coded data of that frame are not reused.
    EXPECT_FALSE(l.image.FrameAt(0)->Item->CodeStream);
}

// ---- frames ---------------------------------------------------------------------------

TEST(Assign, FrameFromFrameSharesItemsAndCopiesFields) {
    Loaded a;
    Loaded b;
    TGIFFrame& source = *a.image.FrameAt(1);
    // The three flags are switched on in the source so that their arrival in the target shows they
    // were copied.
    source.IsGray = true;
    source.IsDamaged = true;
    source.IsInterlaced = true;
    TGIFFrame& target = *b.image.FrameAt(0);
    target.Assign(&source);
    EXPECT_EQ(target.Item.Get(), source.Item.Get());
    // The target's image has its own global table, so the frame must keep using the colours of its
    // item.
    EXPECT_TRUE(target.HasLocalColors) << "moved to another image";
    EXPECT_EQ(target.Placement, source.Placement);
    EXPECT_TRUE(target.IsInterlaced);
    EXPECT_EQ(target.KeyColor, source.KeyColor);
    EXPECT_EQ(target.DelayMs, 250);
    EXPECT_EQ(target.Disposal, 2);
    EXPECT_TRUE(target.IsGray);
    EXPECT_TRUE(target.IsDamaged);
    ASSERT_NE(target.FindCommentLines(false), nullptr);
    EXPECT_EQ((*target.FindCommentLines(false))[0], "frame note");
    // Delay, disposal and key colour have arrived as fields of the frame, so the source's graphic
    // control block is not needed in the list.
    EXPECT_EQ(LastExtensionOfKind(target.ExtensionList.get(), ekGraphicControl), nullptr)
        << "only the comment lines travel";

    // Within one image the source's flag is kept.
    TGIFFrame& sibling = *a.image.FrameAt(2);
    // Both frames use the same global table here, so the flag need not be forced on: frame 0 gives
    // false, and frame 1 with its local table gives true.
    sibling.Assign(a.image.FrameAt(0));
    EXPECT_FALSE(sibling.HasLocalColors);
    sibling.Assign(a.image.FrameAt(1));
    EXPECT_TRUE(sibling.HasLocalColors);
}

TEST(Assign, FrameFromAnImageTakesItsSelectedFrameOrNothing) {
    Loaded source;
    Loaded target;
    TGIFFrame& frame = *target.image.FrameAt(1);
    // With nothing selected, frame 0 stands in; a valid selection is followed, as the second
    // assignment shows.
    source.image.SelectedFrame = -1;
    frame.Assign(&source.image);
    EXPECT_EQ(frame.Item.Get(), source.image.FrameAt(0)->Item.Get());
    source.image.SelectedFrame = 2;
    frame.Assign(&source.image);
    EXPECT_EQ(frame.Item.Get(), source.image.FrameAt(2)->Item.Get());

    // An image without frames and an empty graphic act as no source at all.
    for (int i = 0; i < 2; ++i) {
        TGIFImage none;
        TBitmap empty;
        // A delay other than zero is set in each round, so the zero checked below must come from
        // this assignment.
        frame.DelayMs = 40;
        // The list stems from the frame's own graphic control and comment in the file, and it has
        // outlived the two assignments above.
        ASSERT_TRUE(frame.ExtensionList);
        if (i == 0)
            frame.Assign(&none);
        else
            frame.Assign(&empty);
        EXPECT_FALSE(frame.Item->CodeStream) << i;
        EXPECT_FALSE(frame.RenderedBitmap) << i;
        EXPECT_EQ(frame.DelayMs, 0) << i;
        EXPECT_TRUE(frame.ExtensionList) << "extensions stay";
    }
}

TEST(Assign, AGraphicABitmapCannotTakeIsDrawnOverFuchsia) {
    Loaded l;
    TSwatch swatch;
    swatch.SetTransparent(true);
    TGIFFrame& frame = *l.image.FrameAt(0);
    // The bitmap cannot convert a TSwatch, so the frame makes one of the graphic's size, fills it
    // with fuchsia and lets the graphic draw on it.
    frame.Assign(&swatch);
    ASSERT_TRUE(frame.RenderedBitmap);
    TBitmap& bitmap = *frame.RenderedBitmap;
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.Surface()->Pixel(0, 0), clFuchsia);
    // The swatch draws at Left + 1, Top, so lime at (1, 0) places the drawing at the bitmap's
    // origin.
    EXPECT_EQ(bitmap.Surface()->Pixel(1, 0), clLime);
    EXPECT_EQ(bitmap.Surface()->Pixel(2, 1), clFuchsia);
    // The key equals the fill colour, so whatever the graphic did not draw becomes transparent.
    EXPECT_EQ(frame.KeyColor, clFuchsia);
    EXPECT_FALSE(frame.Item->CodeStream);

    // Not transparent: no key colour.
    TSwatch opaque;
    frame.Assign(&opaque);
    EXPECT_EQ(frame.KeyColor, clNone);
}

TEST(Assign, FrameFromItsOwnBitmap) {
    Loaded l;
    TGIFFrame& frame = *l.image.FrameAt(0);
    const Bytes indices = test::FrameIndices(frame);
    // Source and target share this bitmap: its pixels must be taken over before the frame releases
    // it. The indices read beforehand prove that none were lost.
    frame.Assign(frame.RenderedBitmap.get());
    ASSERT_TRUE(frame.RenderedBitmap);
    EXPECT_EQ(test::FrameIndices(frame), indices);
    EXPECT_FALSE(frame.Item->CodeStream);
}

// ---- AssignTo ---------------------------------------------------------------------------

TEST(Assign, ToABitmapCarriesTheKeyColour) {
    Loaded l;
    TBitmap fromFrame;
    // A bitmap keeps transparency as a flag and a colour, so the frame's key colour has to set
    // both.
    l.image.FrameAt(1)->AssignTo(&fromFrame);
    EXPECT_EQ(fromFrame.Width(), 3);
    EXPECT_TRUE(fromFrame.Transparent());
    EXPECT_EQ(fromFrame.TransparentColor(), l.image.FrameAt(1)->KeyColor);

    TBitmap fromImage;
    // The image passes on its selected frame, so the result equals that of assigning frame 1
    // directly.
    l.image.SelectedFrame = 1;
    l.image.AssignTo(&fromImage);
    EXPECT_TRUE(fromImage.Transparent());
    EXPECT_EQ(fromImage.TransparentColor(), l.image.FrameAt(1)->KeyColor);

    // No frame selected: the current bitmap, frame 0, without a key colour.
    TBitmap unselected;
    l.image.SelectedFrame = -1;
    l.image.AssignTo(&unselected);
    // Width 2 identifies frame 0; the frame with the key colour is 3 wide.
    EXPECT_EQ(unselected.Width(), 2);
    EXPECT_FALSE(unselected.Transparent());

    TBitmap fromEmpty;
    // The bitmap starts with a size, so being empty afterwards shows that it was actively cleared.
    fromEmpty.SetSize(4, 4);
    TGIFImage empty;
    empty.AssignTo(&fromEmpty);
    EXPECT_TRUE(fromEmpty.Empty());

    // To images and frames the other side assigns.
    TGIFImage viaAssignTo;
    l.image.AssignTo(&viaAssignTo);
    EXPECT_TRUE(viaAssignTo.Equals(&l.image));
}

// ---- AppendFrame and CurrentBitmap -------------------------------------------------------------

TEST(Assign, AppendFrameSelectsTheNewFrameAndSetsTheVersion) {
    TGIFImage image;
    auto bitmap = test::PaletteBitmap(2, 2, 4, {1, 2, 3, 4}, std::vector<TRGBQuad>(16));
    // The return value is the index of the new frame, so the first is 0 and the second 1.
    EXPECT_EQ(image.AppendFrame(bitmap.get()), 0);
    EXPECT_EQ(image.SignatureVersion, sg87a);
    EXPECT_EQ(image.AppendFrame(bitmap.get()), 1);
    EXPECT_EQ(image.SelectedFrame, 1);
    // A second frame makes the image an animation, which raises the version from 87a.
    EXPECT_EQ(image.SignatureVersion, sg89a);
    // Written, both frames are encoded; the second gets a local table.
    TGIFImage back;
    // Saving encodes the bitmaps and loading decodes them again, so the flags below describe what
    // was really written. Frame 0 relies on the global table.
    test::LoadBytes(back, test::SaveBytes(image));
    ASSERT_EQ(back.FrameCount(), 2);
    EXPECT_FALSE(back.FrameAt(0)->HasLocalColors);
    EXPECT_TRUE(back.FrameAt(1)->HasLocalColors);
    EXPECT_EQ(test::FrameIndices(*back.FrameAt(1)), (Bytes{1, 2, 3, 4}));
}

TEST(Assign, CurrentBitmapOfAnImageWithoutFramesMakesOneEmptyFrame) {
    TGIFImage image;
    // The caller gets a pointer to a bitmap that a frame owns, so an image without frames first
    // has to create one.
    TBitmap* bitmap = image.CurrentBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_TRUE(bitmap->Empty());
    EXPECT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(image.SelectedFrame, 0);
    // The pointer is the frame's own bitmap, not a copy, and must not be deleted by the caller.
    EXPECT_EQ(bitmap, image.FrameAt(0)->RenderedBitmap.get());

    Loaded l;
    // The valid range is 0 to 2, so 7 is treated like no selection and falls back to frame 0.
    l.image.SelectedFrame = 7;
    EXPECT_EQ(l.image.CurrentBitmap(), l.image.FrameAt(0)->FrameBitmap());
    l.image.SelectedFrame = 2;
    EXPECT_EQ(l.image.CurrentBitmap(), l.image.FrameAt(2)->FrameBitmap());
}

}  // namespace
}  // namespace zelk
