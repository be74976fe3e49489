// zgif frames over every animation of the corpus against giflib's indices composed
// by a plain compositor: every pixel some frame drew opaque comes out opaque in its
// colour, and a picture with a key colour is transparent exactly where no frame
// drew. (A picture without a key shows its background there instead.) Files giflib
// rejects are skipped, and pixels of indices beyond a colour table, where decoders
// differ.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/Png.h"
#include "tests/support/GiflibReference.h"
#include "tests/support/ZgifRunner.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// How a composed picture differs from the reference: pixels that should be opaque
// and are not (or have another colour), and pixels opaque where nothing was drawn.
struct AlphaDifference {
    long wrongOpaque = 0;
    long wrongTransparent = 0;
};

AlphaDifference Compare(const uint8_t* ours, const uint8_t* expected, size_t pixels, bool keyed) {
    AlphaDifference d;
    for (size_t i = 0; i < pixels; ++i, ours += 4, expected += 4) {
        if (expected[3] == reference::kUnknownAlpha) continue;
        if (expected[3] == 255 && (ours[3] != 255 || ours[0] != expected[0] || ours[1] != expected[1] ||
                                   ours[2] != expected[2]))
            ++d.wrongOpaque;
        if (expected[3] == 0 && keyed && ours[3] != 0) ++d.wrongTransparent;
    }
    return d;
}

using CorpusAlpha = test::ZgifRun;

TEST_F(CorpusAlpha, ZgifFramesShowsEveryOpaquePixelAndOnlyThose) {
    int animations = 0;
    for (const fs::path& path : reference::CorpusGifs()) {
        const reference::ComposedPictures expected = reference::ComposeWithGiflib(reference::ReadFile(path));
        if (!expected.accepted || expected.frames.size() < 2) continue;
        SCOPED_TRACE(path.filename().string());
        const std::string out = Path(path.stem().string());
        const test::ZgifResult r = Run({"frames", path.string(), out});
        ASSERT_EQ(r.status, 0) << r.err;
        ++animations;
        bool keyed = false;
        for (size_t i = 0; i < expected.frames.size(); ++i) {
            SCOPED_TRACE(i);
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%03zu.png", i);
            const cli::TRgbaPicture png = cli::ReadPngRgba(out + name);
            ASSERT_EQ(png.Width, expected.width);
            ASSERT_EQ(png.Height, expected.height);
            // A keyed picture shows its key where frame 0 drew nothing.
            if (i == 0)
                for (size_t p = 0; p < png.Pixels.size() && !keyed; p += 4) keyed = png.Pixels[p + 3] == 0;
            const AlphaDifference d =
                Compare(png.Pixels.data(), expected.frames[i].data(), png.Pixels.size() / 4, keyed);
            EXPECT_EQ(d.wrongOpaque, 0);
            EXPECT_EQ(d.wrongTransparent, 0);
            if (d.wrongOpaque != 0 || d.wrongTransparent != 0) break;
        }
        fs::remove_all(out);
    }
    EXPECT_GE(animations, 5);
}

}  // namespace
}  // namespace zelk
