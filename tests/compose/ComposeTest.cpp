// Composition of frames by their disposal codes, the background and key colour of
// the composed picture, extension versus rebuild, and its placement when drawn.
#include <gtest/gtest.h>

#include "compose/FrameComposer.h"
#include "drawing/KeyedDraw.h"
#include "platform/base/Errors.h"
#include "tests/compose/ComposeFixtures.h"

namespace zelk {
namespace {

using test::FramePlan;
using test::ImagePlan;
using test::LettersOf;
using test::Picture;

// ---- composing ---------------------------------------------------------------------

struct ComposeCase {
    const char* name;
    ImagePlan image;
    // A case with the marker needs at least two entries: the marker is painted on the cached
    // picture, which does not exist before the first composition.
    std::vector<int> shown;  // frame indexes composed in this order; the last one is checked
    // Paint the cached picture with the marker before the last composition: the marker
    // ('m') survives where the last composition extended the picture.
    bool markBeforeLast;
    // Read with the key that the last composition handed back, so a picture without a key has no
    // '.' in it.
    Picture expected;  // key colour pixels as '.'
    char key;          // the key colour handed back, as a letter; 0 for none
};

// Frames of a 4 x 3 screen: a red full-screen frame, and patches.
const FramePlan kRedScreen{0, 0, {"rrrr", "rrrr", "rrrr"}};
// The defaults give an opaque patch that stays in the picture, so a case spells out only the
// disposal or key it is about.
FramePlan Patch(int left, int top, const Picture& rows, TFrameDisposal disposal = 1, char key = 0) {
    return FramePlan{left, top, rows, disposal, key};
}
// MakeImage gives this frame 9 colour bits and no rendered bitmap, so drawing it means decoding
// it, which throws. A case that contains it passes only if the composer leaves it alone. The rows
// are not used.
FramePlan Broken() { return FramePlan{0, 0, {"rrrr", "rrrr", "rrrr"}, 1, 0, true}; }

// The marker shows how a picture came about. After a frame with disposal 3, "gg" at the top left,
// the two pixels under it return as "rr", the next patch adds 'b' in column 3, and the rest stays
// 'm': "rrmb". With a disposal 5 frame before it, no 'm' survives and that frame's 'g' is gone as
// well, because a rebuild leaves out disposals 4 to 7.
const std::vector<ComposeCase>& ComposeCases() {
    // The values after the frames are, in order, the selected frame, the screen background switch
    // and the transparency setting. So 0, true, false selects frame 0 and asks for the screen
    // background with transparency off, which gives 'w' and not 's'.
    static const std::vector<ComposeCase> cases = {
        {"one frame: every paint rebuilds, background then the frame",
         {4, 3, {Patch(1, 1, {"gg"})}}, {0, 0}, true,
         {"wwww", "wggw", "wwww"}, 0},
        {"full-screen opaque frames: a jump draws only the frame jumped to",
         {4, 3, {kRedScreen, Broken(), FramePlan{0, 0, {"bbbb", "bgbb", "bbbb"}}}}, {0, 2}, true,
         {"bbbb", "bgbb", "bbbb"}, 0},
        {"frames in order: each extends the picture",
         {4, 3, {kRedScreen, Patch(0, 0, {"g"}), Patch(3, 2, {"b"})}}, {0, 1, 2}, true,
         {"mmmm", "mmmm", "mmmb"}, 0},
        {"disposal 2 in order: the frame's rectangle returns to the background",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg", "gg"}, 2), Patch(2, 2, {"b"})}}, {0, 1, 2}, false,
         {"wwrr", "wwrr", "rrbr"}, 0},
        {"disposal 2 in order extends: only its rectangle is filled",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg", "gg"}, 2), Patch(2, 2, {"b"})}}, {0, 1, 2}, true,
         {"wwmm", "wwmm", "mmbm"}, 0},
        {"disposal 2 replayed after a jump: the same picture",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg", "gg"}, 2), Patch(2, 2, {"b"})}}, {2}, false,
         {"wwrr", "wwrr", "rrbr"}, 0},
        {"disposal 3: the frame is shown, then left out",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg"}, 3), Patch(3, 0, {"b"})}}, {0, 1}, false,
         {"ggrr", "rrrr", "rrrr"}, 0},
        {"after disposal 3 the next frame shows the screen without it",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg"}, 3), Patch(3, 0, {"b"})}}, {0, 1, 2}, false,
         {"rrrb", "rrrr", "rrrr"}, 0},
        {"after disposal 3 only the screen under it is put back, not rebuilt",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg"}, 3), Patch(3, 0, {"b"})}}, {0, 1, 2}, true,
         {"rrmb", "mmmm", "mmmm"}, 0},
        {"after disposal 3 over a frame with disposal 4 to 7 kept by extension: a rebuild",
         {4, 3, {kRedScreen, Patch(0, 0, {"g"}, 5), Patch(1, 0, {"b"}, 3), Patch(3, 2, {"y"})}}, {0, 1, 2, 3}, true,
         {"rrrr", "rrrr", "rrry"}, 0},
        {"disposals 4 to 7 stay when the picture is extended",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg"}, 5), Patch(3, 0, {"b"})}}, {0, 1, 2}, false,
         {"ggrb", "rrrr", "rrrr"}, 0},
        {"disposals 4 to 7 are left out when the picture is rebuilt",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg"}, 7), Patch(3, 0, {"b"})}}, {2}, false,
         {"rrrb", "rrrr", "rrrr"}, 0},
        {"an index beyond the last frame shows the last frame",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg"}, 2), Patch(3, 0, {"b"})}}, {9}, false,
         {"wwrb", "rrrr", "rrrr"}, 0},
        {"a negative index shows frame 0",
         {4, 3, {kRedScreen, Patch(0, 0, {"gg"})}}, {-3}, false,
         {"rrrr", "rrrr", "rrrr"}, 0},
        {"a keyed full-screen frame cleared before the index is a base frame",
         {4, 3, {Broken(), FramePlan{0, 0, {"kggk", "kkkk", "kkkk"}, 2, 'k'}, Patch(1, 1, {"b"})}, 2},
         {2}, false,
         {"wwww", "wbww", "wwww"}, 0},
        {"a screen-sized frame placed off the origin hides nothing before it",
         {4, 3, {kRedScreen, Patch(1, 0, {"gggg", "gggg", "gggg"}), Patch(3, 2, {"b"})}}, {2}, false,
         {"rggg", "rggg", "rggb"}, 0},
        {"a full-screen opaque frame that restores the previous picture is no base frame",
         {4, 3, {kRedScreen, Patch(0, 0, {"g"}), FramePlan{0, 0, {"bbbb", "bbbb", "bbbb"}, 3}, Patch(3, 2, {"y"})}},
         {3}, false,
         {"grrr", "rrrr", "rrry"}, 0},
        {"background: the key colour of the selected frame, not of the frame shown",
         {4, 3, {Patch(1, 0, {"rr"}), Patch(0, 0, {"yb"}, 1, 'y')}, 1}, {0}, false,
         {".rr.", "....", "...."}, 'y'},
        {"background: a keyed frame's key pixels show the background",
         {4, 3, {FramePlan{0, 0, {"kkrr", "krrk", "rrrr"}, 1, 'k'}}}, {0}, false,
         {"..rr", ".rr.", "rrrr"}, 'k'},
        {"background: the screen background when the selected frame has no key but another has",
         {4, 3, {Patch(1, 1, {"rr"}), Patch(0, 0, {"yb"}, 1, 'y')}, 0, true}, {0}, false,
         {"ssss", "srrs", "ssss"}, 0},
        {"background: the window colour when no frame is keyed, screen background or not",
         {4, 3, {Patch(1, 1, {"rr"})}, 0, true}, {0}, false,
         {"wwww", "wrrw", "wwww"}, 0},
        {"background: the window colour when the image's transparency is switched off",
         {4, 3, {Patch(1, 1, {"rr"}), Patch(0, 0, {"yb"}, 1, 'y')}, 0, true, false}, {0}, false,
         {"wwww", "wrrw", "wwww"}, 0},
        {"a keyed frame is drawn with its key colour transparent",
         {4, 3, {kRedScreen, Patch(1, 1, {"gyg"}, 1, 'y')}}, {1}, false,
         {"rrrr", "rgrg", "rrrr"}, 0},
    };
    return cases;
}

// Each case gets its own image and composer, so no cached picture carries over. The compositions
// before the last one only set up the state; the checks look at the last result.
TEST(FrameComposer, ComposesByDisposalBackgroundAndKey) {
    for (const ComposeCase& c : ComposeCases()) {
        SCOPED_TRACE(c.name);
        auto image = test::MakeImage(c.image);
        TFrameComposer composer(*image);
        TBitmap* picture = nullptr;
        TColor key = clNone;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            if (i + 1 == c.shown.size() && c.markBeforeLast) {
                // The background brush belongs to the picture: put it back as composing left it.
                TCanvas& canvas = composer.ComposedBitmap()->Canvas();
                // Clearing after disposal 2 uses this brush. Left at the marker colour, it would
                // turn the expected "wwmm" into "mmmm".
                const TColor background = canvas.Brush.Color;
                canvas.Brush.Color = test::kMarkColor;
                canvas.FillRect(TRect{0, 0, c.image.width, c.image.height});
                canvas.Brush.Color = background;
            }
            // Cleared before each call, so the key checked below is what the last composition
            // handed back itself, also when it only extended the picture.
            key = clNone;
            picture = composer.ComposeFrame(c.shown[i], key, true);
        }
        // Ends the test here, since the checks below use the pointer.
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture, composer.ComposedBitmap());
        EXPECT_EQ(picture->Width(), c.image.width);
        EXPECT_EQ(picture->Height(), c.image.height);
        EXPECT_EQ(LettersOf(*picture, key), c.expected);
        // The key is expected unchanged as the selected frame's own colour, which holds because no
        // frame in the keyed cases draws that colour opaque. Otherwise the composer would pick a
        // nearby free colour, and the letter would not match.
        EXPECT_EQ(key, c.key != 0 ? test::ColorOfLetter(c.key) : clNone);
        EXPECT_EQ(composer.ComposedKey(), key);
        // Composing must give back each lock it takes on the picture's canvas.
        EXPECT_EQ(picture->Canvas().LockCount(), 0);
    }
}

TEST(FrameComposer, RemembersWhatItShowsAndForgetsOnReset) {
    auto image = test::MakeImage({4, 3, {kRedScreen, Patch(0, 0, {"gg"}, 1, 'g')}});
    TFrameComposer composer(*image);
    EXPECT_EQ(composer.ComposedBitmap(), nullptr);
    EXPECT_EQ(composer.ComposedIndex(), -1);
    EXPECT_EQ(composer.ComposedKey(), clNone);
    TColor key = clNone;
    // The index is out of range on purpose: the composer has to remember 1, the frame really
    // shown, and not 5, or the next call would judge wrongly whether it can extend.
    composer.ComposeFrame(5, key, true);
    EXPECT_EQ(composer.ComposedIndex(), 1);
    EXPECT_NE(composer.ComposedBitmap(), nullptr);
    // Afterwards the composer answers as it did before its first picture, so the next composition
    // has to be a rebuild.
    composer.Reset();
    EXPECT_EQ(composer.ComposedBitmap(), nullptr);
    EXPECT_EQ(composer.ComposedIndex(), -1);
    EXPECT_EQ(composer.ComposedKey(), clNone);
}

// A null picture is the answer for an image without frames, not an exception, and the key stays at
// the caller's clNone. Callers have to test the pointer before they draw.
TEST(FrameComposer, AnImageWithoutFramesComposesNothing) {
    TGIFImage image;
    TFrameComposer composer(image);
    TColor key = clNone;
    EXPECT_EQ(composer.ComposeFrame(0, key, true), nullptr);
    EXPECT_EQ(key, clNone);
}

TEST(FrameComposer, ARebuiltKeyedPictureIsMarkedTransparentOnlyWhenAskedTo) {
    for (bool transparent : {true, false}) {
        SCOPED_TRACE(transparent);
        // The only frame is also the selected one, so the picture has a key in both runs and the
        // flag alone decides about the mark.
        auto image = test::MakeImage({2, 1, {FramePlan{0, 0, {"rk"}, 1, 'k'}}});
        TFrameComposer composer(*image);
        TColor key = clNone;
        // The composer is new in each run, so this is a rebuild, the case in which the flag takes
        // effect.
        TBitmap* picture = composer.ComposeFrame(0, key, transparent);
        EXPECT_EQ(picture->Transparent(), transparent);
        if (transparent) {
            // The picture stores its transparent colour in the ToPaletteRGB form, so the plain RGB
            // value is converted before comparing.
            EXPECT_EQ(picture->TransparentColor(), ToPaletteRGB(RGB(0, 0, 0)));
        }
    }
}

// The second frame cannot be decoded. Reached directly from frame 0 it fails while extending; on a
// jump from 0 to 2 it fails while being replayed in a rebuild. The two paths leave different
// states behind.
TEST(FrameComposer, AFailedRebuildLeavesNoPictureAFailedExtensionKeepsThePrevious) {
    auto image = test::MakeImage({4, 3, {kRedScreen, Broken(), Patch(0, 0, {"g"})}});
    TFrameComposer composer(*image);
    TColor key = clNone;
    TBitmap* first = composer.ComposeFrame(0, key, true);
    ASSERT_NE(first, nullptr);

    key = clNone;
    EXPECT_THROW(composer.ComposeFrame(1, key, true), EInvalidGraphicOperation);  // extending
    // The picture and its index still belong together after the failure, so frame 0 can go on
    // being shown and a later call can extend from it.
    EXPECT_EQ(composer.ComposedBitmap(), first);
    EXPECT_EQ(composer.ComposedIndex(), 0);
    // The canvas lock must be released on the way out of the exception too.
    EXPECT_EQ(first->Canvas().LockCount(), 0);

    key = clNone;
    EXPECT_THROW(composer.ComposeFrame(2, key, true), EInvalidGraphicOperation);  // replays frame 1
    // The earlier picture is gone as well, so first must not be used from here on. With the index
    // at -1 the next call cannot extend a half-built picture.
    EXPECT_EQ(composer.ComposedBitmap(), nullptr);
    EXPECT_EQ(composer.ComposedIndex(), -1);
}

// ---- drawing -----------------------------------------------------------------------

TEST(FrameComposer, DestinationRectangles) {
    struct Case {
        const char* name;
        TRect client;
        int width, height;
        TImageDrawOptions options;
        TRect expected;
    };
    // Centring takes half the difference on each axis: (100 - 30) / 2 = 35 and (50 - 20) / 2 = 15,
    // so the right and bottom edges are 65 and 35. For 3 - 6 = -3 integer division gives -1, where
    // a right shift would give -2 and move the picture by one pixel.
    const std::vector<Case> cases = {
        {"plain: top left at the picture's size", {0, 0, 100, 50}, 30, 20, {}, {0, 0, 30, 20}},
        {"centred", {0, 0, 100, 50}, 30, 20, {.Center = true}, {35, 15, 65, 35}},
        {"centred, 20 wider than the client: starts at -10", {0, 0, 100, 50}, 120, 10, {.Center = true},
         {-10, 20, 110, 30}},
        {"centred, an odd excess truncates toward zero", {0, 0, 3, 3}, 6, 6, {.Center = true}, {-1, -1, 5, 5}},
        {"stretched: the client rectangle", {0, 0, 100, 50}, 30, 20, {.Stretch = true}, {0, 0, 100, 50}},
        {"stretch wins over centre", {0, 0, 100, 50}, 30, 20, {.Stretch = true, .Center = true}, {0, 0, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called on the class: the result depends only on the client rectangle, the picture's size
        // and the options.
        EXPECT_EQ(TFrameComposer::DestinationRect(c.client, c.width, c.height, c.options), c.expected);
    }
}

struct DrawCase {
    const char* name;
    ImagePlan image;
    int clientWidth, clientHeight;
    TImageDrawOptions options;
    Picture expected;  // 'p': the parent's background the canvas showed before
    // True for a keyed image even when it is drawn opaque, and for an empty image; false when no
    // frame has a key.
    bool parentBackground;  // NeedsParentBackground
};

TEST(FrameComposer, DrawsPlainCentredStretchedOpaqueOrKeyed) {
    const FramePlan keyed{0, 0, {"rk", "kg"}, 1, 'k'};
    // Empty options leave Transparent on, as the keyed case that expects 'p' pixels shows. For the
    // picture of 22 columns on a client of 2, (2 - 22) / 2 = -10, so columns 10 and 11 are
    // visible, which hold 'g' and 'b'. In the screen background case frame 0 starts at column 1,
    // so column 0 shows 's', and the third column lies beyond the picture and stays 'p'.
    const std::vector<DrawCase> cases = {
        {"plain at the top left", {2, 2, {FramePlan{0, 0, {"rg", "bb"}}}}, 4, 3, {},
         {"rgpp", "bbpp", "pppp"}, false},
        {"centred", {2, 1, {FramePlan{0, 0, {"rg"}}}}, 4, 3, {.Center = true},
         {"pppp", "prgp", "pppp"}, false},
        {"centred, 20 wider than the client: the middle shows",
         {22, 1, {FramePlan{0, 0, {"rrrrrrrrrrgbrrrrrrrrrr"}}}}, 2, 1, {.Center = true},
         {"gb"}, false},
        {"stretched to the client", {2, 2, {FramePlan{0, 0, {"rg", "bb"}}}}, 4, 4, {.Stretch = true},
         {"rrgg", "rrgg", "bbbb", "bbbb"}, false},
        {"stretch and centre fill the client", {2, 1, {FramePlan{0, 0, {"rg"}}}}, 4, 2,
         {.Stretch = true, .Center = true}, {"rrgg", "rrgg"}, false},
        {"keyed and transparent: the parent shows through", {2, 2, {keyed}}, 3, 2, {},
         {"rpp", "pgp"}, true},
        {"keyed, stretched and transparent", {2, 2, {keyed}}, 4, 4, {.Stretch = true},
         {"rrpp", "rrpp", "ppgg", "ppgg"}, true},
        {"keyed but not transparent: the key colour is painted", {2, 2, {keyed}}, 3, 2, {.Transparent = false},
         {"rkp", "kgp"}, true},
        {"keyed image, selected frame without key, screen background: opaque over the parent",
         {2, 1, {FramePlan{1, 0, {"r"}}, FramePlan{0, 0, {"k"}, 1, 'k'}}, 0, true}, 3, 1, {},
         {"srp"}, true},
        {"an empty image paints nothing", {0, 0, {}}, 2, 1, {}, {"pp"}, true},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = test::MakeImage(c.image);
        TFrameComposer composer(*image);
        auto target = test::ParentCanvas(c.clientWidth, c.clientHeight);
        composer.DrawImageContent(target->Canvas(), TRect{0, 0, c.clientWidth, c.clientHeight}, 0, c.options);
        // Read without a key, so a key colour painted on the canvas shows as 'k' and is told apart
        // from the parent's 'p'.
        EXPECT_EQ(LettersOf(*target), c.expected);
        EXPECT_EQ(composer.NeedsParentBackground(), c.parentBackground);
        // The empty image has no composed picture, so there is no canvas to check.
        if (composer.ComposedBitmap() != nullptr) {
            EXPECT_EQ(composer.ComposedBitmap()->Canvas().LockCount(), 0);
        }
    }
}

}  // namespace
}  // namespace zelk
