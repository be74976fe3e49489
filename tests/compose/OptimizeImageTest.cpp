// The optimiser rewrites an image without changing what it shows: composed
// frame by frame (by the animator's composer) before and after, every picture,
// key colour and the time each shows are the same; loop settings and comments
// stay. Lossy, every pixel stays within the allowed distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "compose/FrameComposer.h"
#include "compose/OptimizeImage.h"
#include "gif/AnimationOptimizer.h"
#include "platform/base/Errors.h"
#include "tests/support/GifGenerator.h"
#include "tests/support/GiflibReference.h"

namespace zelk {
namespace {

// One composed picture and how long it shows: its colours, kClearPixel where no
// frame drew an opaque pixel (the key colour the composer picks for that is its
// own affair, not something a viewer shows).
struct TShownFrame {
    std::vector<uint32_t> Pixels;
    uint32_t DelayMs = 0;
};

std::vector<TShownFrame> ShownFrames(TGIFImage& image) {
    std::vector<TShownFrame> frames;
    TFrameComposer composer(image);
    for (int i = 0; i < image.FrameCount(); ++i) {
        TShownFrame shown;
        TColor key = clNone;
        TBitmap& picture = *composer.ComposeFrame(i, key, true);
        const TSurface& surface = *picture.Surface();
        for (int y = 0; y < surface.Height(); ++y)
            for (int x = 0; x < surface.Width(); ++x) {
                const TColor pixel = surface.Pixel(x, y) & 0xFFFFFF;
                shown.Pixels.push_back(key != clNone && pixel == key ? kClearPixel : static_cast<uint32_t>(pixel));
            }
        shown.DelayMs = image.FrameAt(i)->DelayMs;
        frames.push_back(std::move(shown));
    }
    return frames;
}

bool SamePicture(const TShownFrame& a, const TShownFrame& b, int lossy) {
    if (a.Pixels.size() != b.Pixels.size()) return false;
    for (size_t p = 0; p < a.Pixels.size(); ++p) {
        if ((a.Pixels[p] == kClearPixel) != (b.Pixels[p] == kClearPixel)) return false;
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((a.Pixels[p] >> shift) & 0xFF) - static_cast<int>((b.Pixels[p] >> shift) & 0xFF)) >
                lossy)
                return false;
    }
    return true;
}

// Each frame before is shown, for its time, by the frame after that holds it:
// frames the optimiser joined are one frame showing for their delays together.
void ExpectSameShow(const std::vector<TShownFrame>& before, const std::vector<TShownFrame>& after, int lossy = 0) {
    ASSERT_FALSE(after.empty());
    size_t j = 0;
    uint32_t shownFor = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const bool joins = i > 0 && shownFor + before[i].DelayMs <= after[j].DelayMs &&
                           SamePicture(before[i], after[j], lossy);
        if (i > 0 && !joins) {
            ASSERT_EQ(shownFor, after[j].DelayMs);
            ++j;
            shownFor = 0;
            ASSERT_LT(j, after.size());
        }
        ASSERT_TRUE(SamePicture(before[i], after[j], lossy)) << "shown as frame " << j;
        shownFor += before[i].DelayMs;
    }
    EXPECT_EQ(shownFor, after[j].DelayMs);
    EXPECT_EQ(j + 1, after.size());
}

// Writes the image and reads it back, as a file on disk would be.
void Reload(TGIFImage& image, TGIFImage& again) {
    TMemoryStream data;
    image.SaveToStream(data);
    data.Seek(0, TSeekOrigin::soBeginning);
    again.LoadFromStream(data);
}

constexpr int kMostFrames = 100;

TEST(OptimizeImage, EveryCorpusAnimationShowsTheSameFramesForTheSameTime) {
    int animations = 0, leftAlone = 0;
    for (const auto& path : reference::CorpusGifs()) {
        TGIFImage image;
        try {
            image.LoadFromFile(path.string());
        } catch (const Exception&) {
            continue;  // files our reader rejects have no frames to optimise
        }
        if (image.FrameCount() < 2) continue;
        SCOPED_TRACE(path.filename().string());
        // The long animation's first frames are enough, and keep the test quick.
        while (image.FrameCount() > kMostFrames) image.FrameList->Delete(image.FrameCount() - 1);
        const std::vector<TShownFrame> before = ShownFrames(image);
        const bool loops = image.Loops;
        const uint16_t repeats = image.LoopRepeats;
        const std::vector<std::string> comments(image.SharedData->Comments.begin(), image.SharedData->Comments.end());
        // Left as it is, the file is written as it came (zgif optimize does).
        if (!OptimizeImage(image, TOptimizeOptions{})) {
            ++leftAlone;
            continue;
        }
        TGIFImage again;
        Reload(image, again);
        ExpectSameShow(before, ShownFrames(again));
        EXPECT_EQ(again.Loops, loops && again.FrameCount() > 1);
        if (again.Loops) {
            EXPECT_EQ(again.LoopRepeats, repeats);
        }
        EXPECT_EQ(std::vector<std::string>(again.SharedData->Comments.begin(), again.SharedData->Comments.end()),
                  comments);
        ++animations;
    }
    EXPECT_GE(animations, 15);
    // Those whose first frame, without a key colour, does not cover the screen, and
    // the one with frames beyond the screen.
    EXPECT_LE(leftAlone, 4);
}

// The table holds black twice: at the transparent index 1 and at the opaque index
// 3. Black drawn by index 3 is a picture's pixel like any other and must stay
// opaque; only index 1 leaves what was there.
TEST(OptimizeImage, OpaquePixelsInTheKeyColourStayOpaque) {
    constexpr uint8_t kRedIndex = 0, kKeyIndex = 1, kGreenIndex = 2, kBlackIndex = 3;
    generator::Bytes file = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0x81, 0, 0,
                             255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0};
    for (const generator::Bytes& pixels : {generator::Bytes{kKeyIndex, kBlackIndex, kRedIndex, kRedIndex},
                                           generator::Bytes{kBlackIndex, kKeyIndex, kKeyIndex, kGreenIndex}}) {
        for (uint8_t b : {0x21, 0xF9, 4, 0x05, 10, 0, 1, 0, 0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0}) file.push_back(b);
        for (uint8_t b : generator::EncodeLzw(pixels, generator::LzwStyle{.codeSize = 2})) file.push_back(b);
    }
    file.push_back(0x3B);
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);
    TGIFImage image;
    image.LoadFromStream(stream);
    const std::vector<TShownFrame> before = ShownFrames(image);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before[0].Pixels, (std::vector<uint32_t>{kClearPixel, 0, 0x0000FF, 0x0000FF}));
    ASSERT_TRUE(OptimizeImage(image, TOptimizeOptions{}));
    TGIFImage again;
    Reload(image, again);
    ExpectSameShow(before, ShownFrames(again));
}

// ---- pictures made here -------------------------------------------------------

constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

TAnimationPicture Filled(uint32_t color, uint16_t delayMs, std::vector<std::string> comments = {}) {
    return TAnimationPicture{std::vector<uint32_t>(16 * 12, color), delayMs, std::move(comments), {}};
}

TAnimationPicture With(TAnimationPicture picture, int left, int top, int right, int bottom, uint32_t color) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) picture.Pixels[static_cast<size_t>(y) * 16 + static_cast<size_t>(x)] = color;
    return picture;
}

// The pictures optimised, written, read back and composed again.
TAnimationPictures RoundTrip(const TAnimationPictures& pictures, const TOptimizeOptions& options, TGIFImage& again) {
    TGIFImage image;
    EncodeOptimizedFrames(pictures, options, image);
    Reload(image, again);
    return ComposedPictures(again);
}

TAnimationPictures Sixteen(std::vector<TAnimationPicture> pictures) {
    return TAnimationPictures{16, 12, std::move(pictures), clNone, {}};
}

TEST(OptimizeImage, EqualPicturesJoinWithTheirDelaysAddedUnlessTheyHaveComments) {
    const TAnimationPicture red = Filled(kRed, 100), spot = With(Filled(kRed, 30), 3, 4, 5, 6, kWhite);
    TAnimationPicture again = spot;
    again.DelayMs = 70;
    TAnimationPicture noted = spot;
    noted.Comments = {"kept", "as written"};
    TGIFImage image;
    const TAnimationPictures shown = RoundTrip(Sixteen({red, spot, again, again, noted, red}), {}, image);
    ASSERT_EQ(shown.Pictures.size(), 4u);
    EXPECT_EQ(shown.Pictures[1].Pixels, spot.Pixels);
    EXPECT_EQ(shown.Pictures[3].Pixels, red.Pixels);
    const uint16_t delays[] = {100, 170, 30, 100};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image.FrameAt(i)->DelayMs, delays[i]) << i;
    EXPECT_EQ(shown.Pictures[2].Comments, noted.Comments);
    // The spot's frame holds the spot only.
    EXPECT_EQ(image.FrameAt(1)->Placement, (TPoint{3, 4}));
    EXPECT_EQ(image.FrameAt(1)->Item->Extent, (TPoint{2, 2}));
}

TEST(OptimizeImage, PicturesThatClearWhatWasPaintedShowClear) {
    const TAnimationPicture clear = Filled(kClearPixel, 10);
    const std::vector<TAnimationPicture> cases[] = {
        // the frame before must be cleared after it, over more than it painted
        {With(clear, 0, 0, 16, 12, kBlue), With(With(clear, 0, 0, 16, 12, kBlue), 2, 2, 6, 6, kRed), With(clear, 0, 0, 4, 4, kRed)},
        // the screen from before the frame comes back
        {With(clear, 0, 0, 8, 12, kBlue), With(With(clear, 0, 0, 8, 12, kBlue), 10, 2, 14, 6, kRed),
         With(clear, 0, 0, 8, 12, kBlue)},
    };
    for (const auto& pictures : cases) {
        TAnimationPictures animation = Sixteen(pictures);
        animation.FirstKey = kWhite;
        TGIFImage image;
        const TAnimationPictures shown = RoundTrip(animation, {}, image);
        ASSERT_EQ(shown.Pictures.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(shown.Pictures[i].Pixels, pictures[i].Pixels) << i;
        EXPECT_EQ(image.FrameAt(0)->KeyColor, kWhite);
        // After a frame taken away, a frame that stays says so (1), for readers
        // that take a 0 to repeat the code of the frame before.
        bool takenAway = false;
        for (int i = 0; i < image.FrameCount(); ++i) {
            if (takenAway) {
                EXPECT_NE(image.FrameAt(i)->Disposal, 0) << i;
            }
            takenAway = takenAway || image.FrameAt(i)->Disposal >= 2;
        }
        EXPECT_TRUE(takenAway);
        EXPECT_EQ(image.LogicalWidth(), 16);
        EXPECT_EQ(image.LogicalHeight(), 12);
    }
}

// Pictures given as indices into a list of colours come out as the same bytes
// as given as colours: where the list tells its colours apart (ranked by
// index) and where it does not (a clear entry, a colour listed twice and both
// used, a picture painted differently by a clear pixel).
TEST(OptimizeImage, PicturesGivenAsIndicesCodeAsTheirColoursDo) {
    const TAnimationPicture red = Filled(kRed, 100), spot = With(Filled(kRed, 30), 3, 4, 5, 6, kWhite);
    const TAnimationPicture clear = Filled(kClearPixel, 10);
    const struct {
        const char* name;
        std::vector<TAnimationPicture> pictures;
        std::vector<uint32_t> colours;
        TColor firstKey;
    } cases[] = {
        {"distinct colours", {red, spot, With(spot, 8, 0, 16, 12, kBlue), red}, {kBlue, kRed, kWhite}, clNone},
        {"a clear entry, red twice",
         {With(clear, 0, 0, 16, 12, kBlue), With(With(clear, 0, 0, 16, 12, kBlue), 2, 2, 6, 6, kRed),
          With(clear, 0, 0, 4, 4, kRed)},
         {kRed, kClearPixel, kBlue, kRed},
         kWhite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAnimationPictures asColours = Sixteen(c.pictures), asIndices = Sixteen({});
        asColours.FirstKey = asIndices.FirstKey = c.firstKey;
        asIndices.Colours = c.colours;
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            TAnimationPicture indexed{{}, c.pictures[i].DelayMs, {}, {}};
            // Odd pictures take the last entry of a colour listed twice.
            for (uint32_t pixel : c.pictures[i].Pixels) {
                const auto at = i % 2 == 0 ? std::find(c.colours.begin(), c.colours.end(), pixel)
                                           : std::find(c.colours.rbegin(), c.colours.rend(), pixel).base() - 1;
                indexed.Indices.push_back(static_cast<uint8_t>(at - c.colours.begin()));
            }
            asIndices.Pictures.push_back(std::move(indexed));
        }
        TGIFImage fromColours, fromIndices;
        EncodeOptimizedFrames(asColours, {}, fromColours);
        EncodeOptimizedFrames(asIndices, {}, fromIndices);
        TMemoryStream a, b;
        fromColours.SaveToStream(a);
        fromIndices.SaveToStream(b);
        ASSERT_EQ(a.Size(), b.Size());
        EXPECT_EQ(std::memcmp(a.Memory(), b.Memory(), static_cast<size_t>(a.Size())), 0);
    }
}

TEST(OptimizeImage, LossyKeepsEveryPixelWithinItsDistanceAndSavesBytes) {
    // A noisy picture that drifts a little from frame to frame.
    std::vector<TAnimationPicture> pictures;
    uint32_t seed = 1;
    for (int f = 0; f < 6; ++f) {
        TAnimationPicture p = Filled(0, 10);
        for (uint32_t& pixel : p.Pixels) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t g = 100 + (seed >> 16) % 12 + static_cast<uint32_t>(f);
            pixel = g | g << 8 | (g / 2) << 16;
        }
        pictures.push_back(p);
    }
    const TAnimationPictures animation = Sixteen(pictures);
    TGIFImage exact, lossy;
    RoundTrip(animation, {}, exact);
    const TAnimationPictures shown = RoundTrip(animation, TOptimizeOptions{8}, lossy);
    TMemoryStream exactBytes, lossyBytes;
    exact.SaveToStream(exactBytes);
    lossy.SaveToStream(lossyBytes);
    EXPECT_LT(lossyBytes.Size() * 4, exactBytes.Size() * 3);
    ASSERT_EQ(shown.Pictures.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        for (size_t p = 0; p < pictures[i].Pixels.size(); ++p)
            for (int shift = 0; shift < 24; shift += 8)
                ASSERT_LE(std::abs(static_cast<int>((shown.Pictures[i].Pixels[p] >> shift) & 0xFF) -
                                   static_cast<int>((pictures[i].Pixels[p] >> shift) & 0xFF)),
                          8)
                    << i << ", " << p;
}

}  // namespace
}  // namespace zelk
