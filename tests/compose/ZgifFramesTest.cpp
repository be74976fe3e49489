// zgif frames: one PNG per frame with the composed picture, the key colour at alpha
// 0; errors and usage as the other commands; nothing of a failed run left behind.
#include <filesystem>
#include <set>

#include "cli/Png.h"
#include "compose/FrameComposer.h"
#include "tests/support/ZgifRunner.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

const std::string kCorpus = ZELK_CORPUS_DIR;
const std::string kRestoreBackground =
    kCorpus + "/gif-test-suite/gifs/animated_transparent_frame_restorebackground_loop.gif";
const std::string kLoop = kCorpus + "/gif-test-suite/gifs/animated_loop.gif";
// Frame 0 decodes; frame 1 has no colour table at all and fails when composed.
const std::string kNoFrames = kCorpus + "/wuffs/artificial-gif/no-frames.gif";
const std::string kNotGif = kCorpus + "/wuffs/hat.bmp";

// Collects bare names, one level deep, so an entry within a subfolder does not show up. The set
// makes comparisons independent of the order in which the directory is iterated, and a missing
// folder throws rather than giving an empty set.
std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

using ZgifFrames = test::ZgifRun;

// Runs the command, then composes the same frames in this process and compares them pixel by pixel
// with the PNG files. The composer is thus the reference: the test checks what the command writes,
// not whether the composition itself is right.
TEST_F(ZgifFrames, WritesTheComposedPictureOfEveryFrameWithTheKeyTransparent) {
    const test::ZgifResult r = Run({"frames", kRestoreBackground, Path("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(Entries(Path("out")),
              (std::set<std::string>{"frame-000.png", "frame-001.png", "frame-002.png", "frame-003.png"}));
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"out"});  // no temporary folder left

    TGIFImage image;
    image.LoadFromFile(kRestoreBackground);
    TFrameComposer composer(image);
    // Counted over all frames, so that the alpha comparison cannot pass merely because no pixel
    // was ever transparent.
    int transparentPixels = 0;
    for (int i = 0; i < image.FrameCount(); ++i) {
        SCOPED_TRACE(i);
        TColor key = clNone;
        TBitmap& picture = *composer.ComposeFrame(i, key, true);
        ASSERT_NE(key, clNone);
        char name[32];
        // Three digits with leading zeros, as the command names its files: frame 2 is
        // out/frame-002.png.
        std::snprintf(name, sizeof name, "out/frame-%03d.png", i);
        const cli::TRgbaPicture png = cli::ReadPngRgba(Path(name));
        ASSERT_EQ(png.Width, picture.Width());
        ASSERT_EQ(png.Height, picture.Height());
        for (int y = 0; y < png.Height; ++y)
            for (int x = 0; x < png.Width; ++x) {
                // Four bytes per pixel, in the order red, green, blue, alpha: the pixel at x = 3
                // starts 12 bytes into its row.
                const uint8_t* p = png.Row(y) + static_cast<size_t>(x) * 4;
                const TColor color = picture.Surface()->Pixel(x, y);
                // Checked for transparent pixels too: they keep the key colour in their RGB bytes
                // and differ only in alpha.
                ASSERT_EQ(RGB(p[0], p[1], p[2]), color) << x << ", " << y;
                ASSERT_EQ(p[3], color == key ? 0 : 255) << x << ", " << y;
                transparentPixels += p[3] == 0;
            }
    }
    EXPECT_GT(transparentPixels, 0);
}

TEST_F(ZgifFrames, AnImageWithoutTransparencyIsOpaqueThroughout) {
    // The trailing slash is deliberate input: the folder may be named with or without one.
    ASSERT_EQ(Run({"frames", kLoop, Path("out/")}).status, 0);
    const cli::TRgbaPicture png = cli::ReadPngRgba(Path("out/frame-003.png"));
    // Visits the alpha bytes alone, at offsets 3, 7, 11 and so on.
    for (size_t i = 3; i < png.Pixels.size(); i += 4) ASSERT_EQ(png.Pixels[i], 255);
}

TEST_F(ZgifFrames, AddsToAnExistingFolderAndKeepsWhatElseItHolds) {
    fs::create_directory(Path("out"));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // command runs.
    std::ofstream(Path("out/notes.txt")) << "mine";
    ASSERT_EQ(Run({"frames", kLoop, Path("out")}).status, 0);
    EXPECT_EQ(Entries(Path("out")), (std::set<std::string>{"frame-000.png", "frame-001.png", "frame-002.png",
                                                           "frame-003.png", "notes.txt"}));
    EXPECT_EQ(test::SlurpFile(Path("out/notes.txt")), "mine");
}

// Having nothing to write is a success, and the folder is still created.
TEST_F(ZgifFrames, AnImageWithoutFramesGivesAnEmptyFolder) {
    ASSERT_EQ(Run({"frames", kNoFrames, Path("out")}).status, 0);
    EXPECT_TRUE(fs::is_directory(Path("out")));
    EXPECT_TRUE(Entries(Path("out")).empty());
}

TEST_F(ZgifFrames, AFailedRunLeavesNothingBehind) {
    std::ofstream(Path("a-file")) << "x";
    fs::create_directory(Path("existing"));
    std::ofstream(Path("existing/frame-000.png")) << "older";
    struct Case {
        std::vector<std::string> args;
        std::string stderrStart;
    };
    // In order: an input that is no GIF, with a target whose parents do not exist either, then
    // with an existing target; a target that is a file; a target below a file; an input that does
    // not exist.
    const std::vector<Case> cases = {
        {{"frames", kNotGif, Path("new/deeper/out")}, "zgif: " + kNotGif + ": "},
        {{"frames", kNotGif, Path("existing")}, "zgif: " + kNotGif + ": "},
        {{"frames", kLoop, Path("a-file")}, "zgif: " + Path("a-file") + ": Not a directory"},
        {{"frames", kLoop, Path("a-file/out")}, "zgif: " + Path("a-file/out") + ": "},
        {{"frames", Path("missing.gif"), Path("out")}, "zgif: " + Path("missing.gif") + ": No such file or directory"},
    };
    // The cases share one folder, so whatever one of them left behind would also fail those after
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const test::ZgifResult r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        // Compares only the start, as the rest of the message may vary. substr stops at the end of
        // a shorter message, which then fails the comparison.
        EXPECT_EQ(r.err.substr(0, c.stderrStart.size()), c.stderrStart) << r.err;
        EXPECT_EQ(Entries(dir_), (std::set<std::string>{"a-file", "existing"}));
        EXPECT_EQ(Entries(Path("existing")), std::set<std::string>{"frame-000.png"});
        // The older file has the name a first frame would get, so this shows that a failed run
        // does not overwrite it.
        EXPECT_EQ(test::SlurpFile(Path("existing/frame-000.png")), "older");
    }
}

TEST_F(ZgifFrames, HelpAndUsageErrors) {
    const test::ZgifResult help = Run({"frames", "--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(help.out.rfind("Usage: zgif frames FILE DIR", 0), 0u) << help.out;
    EXPECT_NE(Run({"--help"}).out.find("zgif frames FILE DIR"), std::string::npos);

    const test::ZgifResult missing = Run({"frames", kLoop});
    // Usage errors exit with 2, unlike the 1 of a run that fails on its files.
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("zgif: 'frames' takes 2 arguments", 0), 0u) << missing.err;
    const test::ZgifResult option = Run({"frames", kLoop, Path("out"), "--json"});
    EXPECT_EQ(option.status, 2);
    EXPECT_EQ(option.err.rfind("zgif: unknown option '--json'", 0), 0u) << option.err;
    // File and folder were both valid in the run with the unknown option, so the arguments must be
    // rejected before the folder is created.
    EXPECT_TRUE(Entries(dir_).empty());
}

}  // namespace
}  // namespace zelk
