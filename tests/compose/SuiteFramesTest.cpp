// The independent check of composition: every animation of the gif-test-suite,
// composed frame by frame in playing order as the animator shows it, against the
// suite's expected frames (gifs/frames/NAME-N.png; a still picture has NAME.png).
//
// How the key colour maps to transparency: the animator draws the composed
// picture keyed, so a pixel shows the parent's background exactly when the picture
// has a key colour (ComposeFrame hands it back) and the pixel has that colour;
// every other pixel is opaque in its own colour. The expected frames start from a
// transparent screen, where ours starts from the background chosen for the image
// (the key colour when the selected frame has one), so only the pixels the
// expected frame shows opaque are compared: ours must be opaque there, in the same
// colour. Where the expected pixel is transparent and our picture has a key colour
// (so that the parent can show through at all), ours must show the key colour
// there: this is what checks that disposal to the background clears to
// transparent. Where our picture is larger than the expected one (an image may fit its
// logical screen to its frames), the expected frame's area at the top left is
// compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/Png.h"
#include "compose/FrameComposer.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(ZELK_CORPUS_DIR) / "gif-test-suite" / "gifs";

std::vector<std::string> SuiteAnimations() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(kSuite))
        if (entry.path().extension() == ".gif") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

fs::path ExpectedFrame(const std::string& name, int index, int frameCount) {
    if (frameCount == 1 && fs::exists(kSuite / "frames" / (name + ".png"))) return kSuite / "frames" / (name + ".png");
    return kSuite / "frames" / (name + "-" + std::to_string(index) + ".png");
}

// The first pixel where ours and the expected frame differ, or "" when they agree;
// compared counts the opaque pixels looked at.
std::string FirstDifference(TBitmap& ours, TColor key, const cli::TRgbaPicture& expected, int64_t& compared) {
    if (ours.Width() < expected.Width || ours.Height() < expected.Height)
        return "composed " + std::to_string(ours.Width()) + " x " + std::to_string(ours.Height()) +
               " is smaller than expected " + std::to_string(expected.Width) + " x " + std::to_string(expected.Height);
    const TSurface& surface = *ours.Surface();
    for (int y = 0; y < expected.Height; ++y)
        for (int x = 0; x < expected.Width; ++x) {
            const uint8_t* e = expected.Row(y) + static_cast<size_t>(x) * 4;
            const TColor color = surface.Pixel(x, y);
            const bool transparent = key != clNone && color == key;
            if (e[3] == 0 && key != clNone && !transparent) {
                char text[160];
                std::snprintf(text, sizeof text, "pixel (%d, %d): ours opaque #%06x, expected transparent", x, y,
                              static_cast<unsigned>(color));
                return text;
            }
            if (e[3] != 255) continue;
            ++compared;
            if (transparent || color != RGB(e[0], e[1], e[2])) {
                char text[160];
                std::snprintf(text, sizeof text, "pixel (%d, %d): ours %s#%06x, expected opaque #%02x%02x%02x", x, y,
                              transparent ? "transparent " : "", static_cast<unsigned>(color), e[0], e[1], e[2]);
                return text;
            }
        }
    return "";
}

// Animations whose composed frames differ from the expected ones, with the reason,
// and the frames that differ. A listed frame that starts to match fails the test,
// so the list cannot go stale. Empty: every animation of the suite matches.
struct KnownDifference {
    const char* reason;
    std::set<int> frames;
};

const std::map<std::string, KnownDifference>& KnownDifferences() {
    static const std::map<std::string, KnownDifference> table = {};
    return table;
}

TEST(SuiteFrames, ComposedFramesMatchTheExpectedFramesWhereTheyAreOpaque) {
    const std::vector<std::string> names = SuiteAnimations();
    ASSERT_GE(names.size(), 13u) << "the gif-test-suite is missing from " << kSuite;
    int64_t compared = 0, total = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TGIFImage image;
        image.LoadFromFile((kSuite / (name + ".gif")).string());
        ASSERT_GT(image.FrameCount(), 0);
        const auto known = KnownDifferences().find(name);
        TFrameComposer composer(image);
        for (int i = 0; i < image.FrameCount(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            TColor key = clNone;
            TBitmap* ours = composer.ComposeFrame(i, key, true);
            ASSERT_NE(ours, nullptr);
            const cli::TRgbaPicture expected = cli::ReadPngRgba(ExpectedFrame(name, i, image.FrameCount()).string());
            const std::string difference = FirstDifference(*ours, key, expected, compared);
            total += static_cast<int64_t>(expected.Width) * expected.Height;
            const bool listed = known != KnownDifferences().end() && known->second.frames.count(i) > 0;
            if (listed)
                EXPECT_NE(difference, "") << "listed as different (" << known->second.reason << ") but matches";
            else
                EXPECT_EQ(difference, "");
        }
    }
    // Most expected pixels are opaque: a reader that lost the alpha would compare nothing.
    EXPECT_GT(compared, total / 2);
}

}  // namespace
}  // namespace zelk
