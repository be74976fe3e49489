// The composer's shortcuts against the rules as they read: the tight copy of
// frames and of the keyed picture, and the screen put back after a frame with
// disposal 3 instead of a rebuild, must give exactly the pixels that the general
// blits and the rebuild give. Random images and random orders of frames.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "compose/FrameComposer.h"
#include "compose/UnscaledCopy.h"
#include "drawing/KeyedDraw.h"
#include "tests/compose/ComposeFixtures.h"

namespace zelk {
namespace {

using test::FramePlan;
using test::ImagePlan;

// ---- the rules as they read -----------------------------------------------------------

// Composition step by step with the general drawing (PaintFrame): extend only the
// frame right after the one shown unless that one has disposal 3, rebuild from the
// base frame otherwise.
class ReferenceComposer {
public:
    explicit ReferenceComposer(TGIFImage& image) : image_(image) {}

    // Keeps picture_, shown_ and key_ as the state that the next call extends from. A rebuild
    // writes key only when the picture has one, so the caller must pass in clNone. The returned
    // bitmap stays owned here and is destroyed by the next rebuild.
    TBitmap* Compose(int index, TColor& key, bool transparent) {
        // Needs at least one frame: with none the bounds would be 0 and -1, which std::clamp does
        // not allow.
        index = std::clamp(index, 0, image_.FrameCount() - 1);
        // Showing 2 after 1 extends; showing 1 again, or 3 after 1, rebuilds. A shown frame with
        // disposal 3 has to vanish, and no copy of the pixels under it is kept here, so it forces
        // a rebuild too.
        const bool extending = picture_ && shown_ >= 0 && shown_ == index - 1 && Frame(shown_).Disposal != 3;
        if (extending) {
            key = key_;
            // The fill uses the brush that Background left on this canvas; another brush would
            // clear the rectangle to the wrong colour. Disposals 4 to 7 are not cleared, so such a
            // frame stays in the picture.
            if (Frame(shown_).Disposal == 2) picture_->Canvas().FillRect(RectOf(shown_));
        } else {
            picture_ = std::make_unique<TBitmap>();
            picture_->SetSize(image_.LogicalWidth(), image_.LogicalHeight());
            Background(key);
            const int base = Base(index);
            for (int i = base; i < index; ++i) {
                // The frame's pixels would be gone again before the index, so it is not painted;
                // only its rectangle is cleared. The base needs not even that, since the canvas is
                // still all background.
                if (Frame(i).Disposal == 2) {
                    if (i > base) picture_->Canvas().FillRect(RectOf(i));
                } else if (Frame(i).Disposal < 3) {
                    // Reached for disposals 0 and 1. A replay leaves out 3 to 7, so a frame 1 with
                    // disposal 5 stays when 0, 1, 2 are shown in order but is missing after a jump
                    // to 2.
                    PaintFrame(Frame(i), picture_->Canvas(), RectOf(i), true);
                }
            }
        }
        PaintFrame(Frame(index), picture_->Canvas(), RectOf(index), true);
        // Only a rebuild sets the mark. An extended picture keeps the one from its rebuild, even
        // if this call passes another value for transparent.
        if (!extending && key != clNone && transparent) {
            picture_->SetTransparentColor(ToPaletteRGB(key));
            picture_->SetTransparent(true);
        }
        shown_ = index;
        key_ = key;
        return picture_.get();
    }

    // The rectangle comes from TFrameComposer itself, so a comparison with this drawing checks the
    // blits and not the placement.
    void Draw(TCanvas& canvas, const TRect& client, int index, const TImageDrawOptions& options) {
        TColor key = clNone;
        TBitmap* b = Compose(index, key, options.Transparent);
        const TRect d = TFrameComposer::DestinationRect(client, b->Width(), b->Height(), options);
        if (key != clNone && options.Transparent)
            DrawBitmapRectKeyed(canvas, d.Left, d.Top, RectWidth(d), RectHeight(d), TRect{0, 0, b->Width(), b->Height()},
                                *b, key);
        else
            canvas.StretchDraw(d, b);
    }

private:
    TGIFFrame& Frame(int i) { return *image_.FrameAt(i); }
    TRect RectOf(int i) {
        return Bounds(Frame(i).Placement.X, Frame(i).Placement.Y, Frame(i).FrameWidth(), Frame(i).FrameHeight());
    }
    // The selected frame decides the key, not the frame being shown. Only the first branch writes
    // it; in the other two the picture has no transparent colour.
    void Background(TColor& key) {
        TCanvas& canvas = picture_->Canvas();
        const int selected = image_.SelectedFrame >= 0 && image_.SelectedFrame < image_.FrameCount() ? image_.SelectedFrame : 0;
        if (Frame(selected).KeyColor != clNone) {
            // GetNearestColor gives the colour this canvas can hold, so that pixels read back
            // compare equal to the key.
            key = GetNearestColor(canvas.Handle(), FreeKey(ColorToRGB(Frame(selected).KeyColor)));
            canvas.Brush.Color = ToPaletteRGB(key);
        } else if (image_.ScreenBackground != clNone && image_.Transparent()) {
            canvas.Brush.Color = ToPaletteRGB(image_.ScreenBackground);
        } else {
            canvas.Brush.Color = ToPaletteRGB(clWindow);
        }
        // The brush stays selected after this fill, because Compose clears disposal 2 rectangles
        // with it later.
        canvas.FillRect(TRect{0, 0, picture_->Width(), picture_->Height()});
    }
    // The picture's key: a colour no frame draws opaque, the selected frame's key
    // colour when free, else the first free one by flipping its low bits.
    TColor FreeKey(TColor preferred) {
        // A pixel of c in a frame whose own key is c is transparent and does not count. The search
        // covers all frames, not just those up to the index, because later extensions keep the
        // same key.
        const auto drawn = [&](TColor c) {
            for (int i = 0; i < image_.FrameCount(); ++i) {
                TBitmap& b = *Frame(i).FrameBitmap();
                for (int y = 0; y < b.Height(); ++y)
                    for (int x = 0; x < b.Width(); ++x)
                        if (b.Surface()->Pixel(x, y) == c && c != Frame(i).KeyColor) return true;
            }
            return false;
        };
        // Flip 0 tries the preferred colour itself. If a frame draws red, 0x0000FF, opaque, flip 1
        // gives 0x0000FE. With the fixtures' five paints the loop ends at flip 1 at the latest, as
        // no two of them differ in the lowest bit alone.
        for (TColor flip = 0;; ++flip)
            if (!drawn(preferred ^ flip)) return preferred ^ flip;
    }
    // A frame placed at the origin that covers the screen, opaque and staying (or
    // the frame itself), or cleared before the index.
    int Base(int index) {
        // Searches backwards for the latest frame that hides everything before it. Frame 0 is the
        // fallback, so the loop need not test it.
        for (int s = index; s > 0; --s) {
            TGIFFrame& f = Frame(s);
            if (f.Placement != TPoint{0, 0} || f.FrameWidth() < image_.LogicalWidth() ||
                f.FrameHeight() < image_.LogicalHeight())
                continue;
            // The frame shown now covers the screen whatever its disposal. An earlier one must
            // leave something the replay reproduces: its pixels for 0 or 1, or a cleared screen
            // for 2, where a key makes no difference. An opaque frame with disposal 3 before the
            // index is therefore passed over.
            if ((f.KeyColor == clNone && (s == index || f.Disposal < 3)) || (f.Disposal == 2 && s < index)) return s;
        }
        return 0;
    }

    // The image must outlive this object, and its frames must stay unchanged between calls, or the
    // kept picture and key no longer fit them.
    TGIFImage& image_;
    std::unique_ptr<TBitmap> picture_;
    int shown_ = -1;
    TColor key_ = clNone;
};

// ---- random images ----------------------------------------------------------------------

std::vector<std::string> RandomRows(std::mt19937& random, int width, int height) {
    static const char letters[] = {'r', 'g', 'b', 'y', 'k'};
    std::vector<std::string> rows(static_cast<size_t>(height), std::string(static_cast<size_t>(width), 'r'));
    for (std::string& row : rows)
        for (char& c : row) c = letters[random() % 5];
    return rows;
}

// highestDisposal is inclusive. The random() calls are taken in a fixed order, so adding or moving
// one changes all later images of a seed.
ImagePlan RandomImage(std::mt19937& random, int highestDisposal) {
    ImagePlan plan;
    plan.width = 3 + static_cast<int>(random() % 6);
    plan.height = 3 + static_cast<int>(random() % 5);
    const int frames = 2 + static_cast<int>(random() % 7);
    for (int i = 0; i < frames; ++i) {
        FramePlan f;
        // About one frame in four fills the screen from the origin, so that rebuilds can also
        // start from a base other than frame 0.
        if (random() % 4 == 0) {
            f.rows = RandomRows(random, plan.width, plan.height);
        } else {
            // A patch, now and then reaching past the screen's edge.
            const int w = 1 + static_cast<int>(random() % static_cast<unsigned>(plan.width));
            const int h = 1 + static_cast<int>(random() % static_cast<unsigned>(plan.height));
            // At most one column lies outside: with a width of 5 and a patch of 3, left runs from
            // 0 to 3, and at 3 the patch covers columns 3 to 5 of a screen ending at 4.
            f.left = static_cast<int>(random() % static_cast<unsigned>(plan.width - w + 2));
            f.top = static_cast<int>(random() % static_cast<unsigned>(plan.height - h + 2));
            f.rows = RandomRows(random, w, h);
        }
        f.disposal = static_cast<TFrameDisposal>(random() % static_cast<unsigned>(highestDisposal + 1));
        // Another frame may draw this letter opaque, which makes the composers look for a free
        // key.
        if (random() % 2 == 0) f.key = "rgbyk"[random() % 5];
        plan.frames.push_back(f);
    }
    plan.selected = static_cast<int>(random() % static_cast<unsigned>(frames));
    plan.screenBackground = random() % 2 == 0;
    plan.transparentSetting = random() % 4 != 0;
    return plan;
}

// Mostly the next frame (wrapping), now and then the same one, a step back, a jump.
std::vector<int> RandomShowing(std::mt19937& random, int frames, int count) {
    std::vector<int> shown{0};
    while (static_cast<int>(shown.size()) < count) {
        const int last = shown.back();
        switch (random() % 8) {
            case 0: shown.push_back(last); break;
            case 1: shown.push_back(std::max(0, last - 1)); break;
            // The range includes the value of frames, one past the last index, which must be shown
            // as the last frame. The default branch goes from there to 0.
            case 2: shown.push_back(static_cast<int>(random() % static_cast<unsigned>(frames + 1))); break;
            default: shown.push_back(last + 1 < frames ? last + 1 : 0); break;
        }
    }
    return shown;
}

// The image and the frames shown so far, to reproduce a failure by hand.
std::string Describe(const ImagePlan& plan, const std::vector<int>& shown, size_t step) {
    std::ostringstream out;
    out << "screen " << plan.width << "x" << plan.height << ", selected " << plan.selected
        << (plan.screenBackground ? ", screen background" : "") << "\n";
    for (const FramePlan& f : plan.frames) {
        out << "frame at " << f.left << "," << f.top << " disposal " << int{f.disposal} << " key "
            << (f.key != 0 ? std::string(1, f.key) : "none") << ":";
        for (const std::string& row : f.rows) out << " " << row;
        out << "\n";
    }
    out << "shown:";
    for (size_t k = 0; k <= step; ++k) out << " " << shown[k];
    return out.str();
}

// Raw colours instead of the fixtures' letters: a key moved to 0x0000FE has no letter, and '?' on
// both sides would hide a difference.
std::vector<TColor> PixelsOf(TBitmap& bitmap) {
    std::vector<TColor> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(bitmap.Surface()->Pixel(x, y));
    return pixels;
}

// Both composers live through all 40 steps, so a picture can depend on those before it, and both
// must get the same index and flag. The second run adds disposals 4 to 7, whose result differs
// between extending and rebuilding.
TEST(ComposeShortcuts, EveryPictureIsTheOneTheRulesGive) {
    std::mt19937 random(20261215);
    for (int highestDisposal : {3, 7}) {
        for (int round = 0; round < 300; ++round) {
            const ImagePlan plan = RandomImage(random, highestDisposal);
            auto image = test::MakeImage(plan);
            TFrameComposer composer(*image);
            ReferenceComposer reference(*image);
            const std::vector<int> shown = RandomShowing(random, static_cast<int>(plan.frames.size()), 40);
            for (size_t step = 0; step < shown.size(); ++step) {
                SCOPED_TRACE("disposals up to " + std::to_string(highestDisposal) + ", round " + std::to_string(round) +
                             ", step " + std::to_string(step) + ", frame " + std::to_string(shown[step]));
                const bool transparent = random() % 5 != 0;
                TColor key = clNone, expectedKey = clNone;
                TBitmap* picture = composer.ComposeFrame(shown[step], key, transparent);
                TBitmap* expected = reference.Compose(shown[step], expectedKey, transparent);
                // ASSERT ends the test at the first difference, before later pictures are extended
                // from a wrong one.
                ASSERT_EQ(key, expectedKey);
                ASSERT_EQ(PixelsOf(*picture), PixelsOf(*expected)) << Describe(plan, shown, step);
                ASSERT_EQ(picture->Transparent(), expected->Transparent());
                if (expected->Transparent()) {
                    ASSERT_EQ(picture->TransparentColor(), expected->TransparentColor());
                }
            }
        }
    }
}

// Each round makes new composers and draws once, so the picture comes from a rebuild and the blit
// to the canvas is what varies.
TEST(ComposeShortcuts, TheControlGetsThePixelsTheGeneralBlitsGive) {
    std::mt19937 random(4242);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const ImagePlan plan = RandomImage(random, 3);
        auto image = test::MakeImage(plan);
        TFrameComposer composer(*image);
        ReferenceComposer reference(*image);
        const TImageDrawOptions options{random() % 4 == 0, random() % 2 == 0, random() % 4 != 0};
        const int w = 2 + static_cast<int>(random() % 10), h = 2 + static_cast<int>(random() % 10);
        auto target = test::ParentCanvas(w, h);
        auto expected = test::ParentCanvas(w, h);
        // Drawn where a paint draws: a shifted origin and a clip region.
        const int ox = static_cast<int>(random() % 3) - 1, oy = static_cast<int>(random() % 3) - 1;
        // Each side loses 0 or 1 pixel. On a canvas 2 wide, left 1 and right 1 leave an empty
        // clip, where neither drawing may change anything.
        const TRect clip{static_cast<int>(random() % 2), static_cast<int>(random() % 2), w - static_cast<int>(random() % 2),
                         h - static_cast<int>(random() % 2)};
        for (TBitmap* b : {target.get(), expected.get()}) {
            // The origin is set first because IntersectClipRect takes logical coordinates: in this
            // order the clip moves with the origin.
            SetViewportOrgEx(b->Canvas().Handle(), ox, oy, nullptr);
            IntersectClipRect(b->Canvas().Handle(), clip.Left, clip.Top, clip.Right, clip.Bottom);
        }
        const int index = static_cast<int>(random() % plan.frames.size());
        composer.DrawImageContent(target->Canvas(), TRect{0, 0, w, h}, index, options);
        reference.Draw(expected->Canvas(), TRect{0, 0, w, h}, index, options);
        ASSERT_EQ(PixelsOf(*target), PixelsOf(*expected));
        // The stretch mode belongs to the caller's device context, so the shortcut must leave the
        // same value there as the general path.
        ASSERT_EQ(GetStretchBltMode(target->Canvas().Handle()), GetStretchBltMode(expected->Canvas().Handle()));
    }
}

// The tight copy against the general keyed and plain blits, for each source format,
// keys that several table entries share, and a clipped, shifted destination.
TEST(ComposeShortcuts, TheTightCopyMatchesTheGeneralBlits) {
    std::mt19937 random(77);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int bits = std::vector<int>{4, 8, 32}[random() % 3];
        const int sw = 1 + static_cast<int>(random() % 9), sh = 1 + static_cast<int>(random() % 9);
        TBitmap source;
        source.SetPixelFormat(bits == 4 ? TPixelFormat::pf4bit : bits == 8 ? TPixelFormat::pf8bit : TPixelFormat::pf32bit);
        source.SetSize(sw, sh);
        if (bits <= 8) {
            // Fewer colours than entries: some entries repeat a colour.
            std::vector<TRGBQuad> table(static_cast<size_t>(1) << bits);
            // Blue is 0, 100 or 200 and red 0 or 200: six colours for 16 or 256 entries, so the
            // key has to be matched by colour and not by one index.
            for (TRGBQuad& q : table) q = TRGBQuad{static_cast<uint8_t>(random() % 3 * 100), 0, static_cast<uint8_t>(random() % 2 * 200), 0};
            source.SetColorTable(table);
        }
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                source.Surface()->SetRawPixel(x, y, bits <= 8 ? random() % (1u << bits) : (random() % 3 * 100) | ((random() % 2 * 200) << 16));
        // A key is taken from the source's own pixels, so at least one pixel is left out of the
        // copy.
        const TColor key = random() % 3 == 0 ? clNone : source.Surface()->Pixel(static_cast<int>(random() % sw), static_cast<int>(random() % sh));

        const int w = 12, h = 10;
        auto target = test::ParentCanvas(w, h);
        auto expected = test::ParentCanvas(w, h);
        const int ox = static_cast<int>(random() % 5) - 2, oy = static_cast<int>(random() % 5) - 2;
        // x runs from -3 to 10 and y from -3 to 8, against a clip of columns 1 to 8 and rows 2 to
        // 7. The copy can be cut on any side or miss the clip, as at x = 10.
        const int x = static_cast<int>(random() % 14) - 3, y = static_cast<int>(random() % 12) - 3;
        for (TBitmap* b : {target.get(), expected.get()}) {
            SetViewportOrgEx(b->Canvas().Handle(), ox, oy, nullptr);
            IntersectClipRect(b->Canvas().Handle(), 1, 2, 9, 8);
        }
        // All three formats must be accepted, and a copy that falls wholly outside the clip counts
        // as done.
        ASSERT_TRUE(CopyUnscaled(target->Canvas().Handle(), x, y, *source.Surface(), key));
        if (key == clNone)
            expected->Canvas().StretchDraw(Bounds(x, y, sw, sh), &source);
        else
            DrawBitmapRectKeyed(expected->Canvas(), x, y, sw, sh, TRect{0, 0, sw, sh}, source, key);
        ASSERT_EQ(PixelsOf(*target), PixelsOf(*expected));
    }
}

}  // namespace
}  // namespace zelk
