// zgif as a script sees it: exit status, standard output and error, files written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ZgifRunner.h"
#include "cli/Png.h"
#include "gif/LoopBlocks.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Bitmap.h"

namespace fs = std::filesystem;

namespace {

// Tests zgif's commands by running the binary and then reading its results back with the project's
// own image classes. Most tests follow one path: run a command, assert its exit status, load what
// it wrote and compare that with the source or with fixed values. The last two cover failures,
// where the status, the start of standard error and an empty standard output matter, and the help
// texts. Inputs come from the corpus folder or are made in the test's own folder.
const std::string kCorpus = ZELK_CORPUS_DIR;
// The paths below are built from kCorpus, which must stay defined above them: globals in one file
// are initialised in order of definition.
const std::string kHarvesters = kCorpus + "/wuffs/harvesters.gif";
const std::string kLoop = kCorpus + "/gif-test-suite/gifs/animated_loop.gif";
const std::string kTruncated = kCorpus + "/wuffs/hippopotamus.interlaced.truncated.gif";
const std::string kHatBmp = kCorpus + "/wuffs/hat.bmp";

using zelk::test::ZgifResult;
using zelk::test::SlurpFile;
using Zgif = zelk::test::ZgifRun;

TEST_F(Zgif, InfoDescribesTheImageAndEveryFrame) {
    const ZgifResult r = Run({"info", kLoop});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("GIF89a, logical screen 100 x 100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loops forever"), std::string::npos);
    EXPECT_NE(r.out.find("4 frames"), std::string::npos);
    // Frames are numbered from 0, so this is the second of the four. GIF stores delays in
    // hundredths of a second, so 1000 ms is a stored 100.
    EXPECT_NE(r.out.find("frame 1: 30 x 30 at (10, 10), local table of 2 colours, delay 1000 ms, disposal 1"),
              std::string::npos)
        << r.out;
}

TEST_F(Zgif, InfoJsonHasTheDocumentedKeys) {
    const ZgifResult r = Run({"info", kLoop, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The keys are searched as plain text, so the space after each colon is part of what is
    // pinned. A match may come from any frame, and for the background only the leading # is fixed.
    // A repeat count of 0 beside loops true is the endless loop of the test above.
    for (const char* key : {"\"version\": \"89a\"", "\"width\": 100", "\"height\": 100", "\"background\": \"#",
                            "\"loops\": true", "\"loop_repeats\": 0", "\"comments\": []", "\"frames\": [",
                            "\"left\": 10", "\"top\": 10", "\"interlaced\": false", "\"local_colors\": true",
                            "\"colors\": 2", "\"delay_ms\": 1000", "\"disposal\": 1", "\"key_color\": null",
                            "\"damaged\": false", "\"damage\": null"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
}

TEST_F(Zgif, IndexesWritesOnePgmPerFrameWithTheDecodedIndices) {
    const ZgifResult r = Run({"indexes", kLoop, Path("idx")});
    ASSERT_EQ(r.status, 0) << r.err;
    zelk::TGIFImage image;
    image.LoadFromFile(kLoop);
    ASSERT_EQ(image.FrameCount(), 4);
    for (int i = 0; i < image.FrameCount(); ++i) {
        char name[32];
        // The number is padded to three digits, so frame 2 is idx/frame-002.pgm.
        std::snprintf(name, sizeof name, "idx/frame-%03d.pgm", i);
        const std::string pgm = SlurpFile(Path(name));
        zelk::TBitmap* bitmap = image.FrameAt(i)->FrameBitmap();
        const std::string header =
            "P5\n" + std::to_string(bitmap->Width()) + " " + std::to_string(bitmap->Height()) + "\n255\n";
        ASSERT_EQ(pgm.substr(0, header.size()), header);
        // One byte per pixel follows the header: a 30 x 30 bitmap has a 13-byte header and 900
        // indices, 913 bytes in all. The size is asserted before the loop reads by offset.
        ASSERT_EQ(pgm.size(), header.size() + static_cast<size_t>(bitmap->Width() * bitmap->Height()));
        // Rows lie end to end without padding, so pixel (x, y) is at y * width + x after the
        // header. The cast to uint8_t keeps indices above 127 from turning negative where char is
        // signed.
        for (int y = 0; y < bitmap->Height(); ++y)
            for (int x = 0; x < bitmap->Width(); ++x)
                ASSERT_EQ(static_cast<uint8_t>(pgm[header.size() + static_cast<size_t>(y * bitmap->Width() + x)]),
                          bitmap->Surface()->RawPixel(x, y));
    }
}

TEST_F(Zgif, ResaveKeepsEveryFramesIndices) {
    ASSERT_EQ(Run({"resave", kLoop, Path("again.gif")}).status, 0);
    zelk::TGIFImage original, again;
    original.LoadFromFile(kLoop);
    again.LoadFromFile(Path("again.gif"));
    ASSERT_EQ(again.FrameCount(), original.FrameCount());
    EXPECT_TRUE(again.Loops);
    for (int i = 0; i < original.FrameCount(); ++i) {
        zelk::TSurface* a = original.FrameAt(i)->FrameBitmap()->Surface();
        zelk::TSurface* b = again.FrameAt(i)->FrameBitmap()->Surface();
        // Equal sizes are asserted first, so that memcmp cannot read past the smaller surface.
        ASSERT_EQ(a->ByteSize(), b->ByteSize());
        EXPECT_EQ(std::memcmp(a->Bits(), b->Bits(), a->ByteSize()), 0) << "frame " << i;
        EXPECT_EQ(again.FrameAt(i)->DelayMs, original.FrameAt(i)->DelayMs);
    }
}

// What optimize keeps is shown by the compose tests; here: the file as a script
// sees it, never larger than it came, read back with its frames and loop.
TEST_F(Zgif, OptimizeWritesAFileNoLargerThanItCame) {
    const std::string restore = kCorpus + "/gif-test-suite/gifs/animated_transparent_restoreprev_loop.gif";
    const std::string stuck = kCorpus + "/wuffs/artificial-gif/multiple-loop-counts.gif";
    // The order matters: each run overwrites small.gif, and the checks after the loop need the
    // result for stuck, so it must stay last.
    for (const std::string& in : {kLoop, restore, stuck}) {
        SCOPED_TRACE(in);
        const ZgifResult r = Run({"optimize", in, Path("small.gif")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LE(fs::file_size(Path("small.gif")), fs::file_size(in));
        zelk::TGIFImage image;
        image.LoadFromFile(Path("small.gif"));
        EXPECT_TRUE(image.Loops);
    }
    // Whose first frame lets the screen show through keeps its frames as they
    // came; of its three loop blocks only the one the reader takes (the last, 40
    // times) stays, in front of the frames.
    zelk::TGIFImage before, after;
    before.LoadFromFile(stuck);
    after.LoadFromFile(Path("small.gif"));
    // Two of the three loop blocks go. Each takes 19 bytes: 3 to introduce the extension, 11 for
    // the application name and 5 for the loop count with its terminator. The exact difference also
    // shows that nothing else in the file changed size.
    EXPECT_EQ(fs::file_size(Path("small.gif")), fs::file_size(stuck) - 2 * 19);
    EXPECT_EQ(after.LoopRepeats, before.LoopRepeats);
    EXPECT_EQ(after.LoopRepeats, 40);
    EXPECT_EQ(after.LogicalWidth(), before.LogicalWidth());
    ASSERT_EQ(after.FrameCount(), before.FrameCount());
    // Equal code stream sizes show that no frame was cropped or packed anew to a different length;
    // the bytes themselves are not compared.
    for (int i = 0; i < before.FrameCount(); ++i)
        EXPECT_EQ(after.FrameAt(i)->Item->CodeStream->Size(), before.FrameAt(i)->Item->CodeStream->Size());
    // Blocks that cannot be walked to the trailer are left alone.
    const std::string cut = SlurpFile(stuck).substr(0, fs::file_size(stuck) - 8);
    EXPECT_FALSE(zelk::WithOneLoopBlock(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()));
    // 300 lies outside 0 to 255 and is a usage error, status 2. The truncated input below is a
    // fault in a file, status 1, and must leave no output.
    const ZgifResult lossy = Run({"optimize", kLoop, Path("lossy.gif"), "--lossy", "300"});
    EXPECT_EQ(lossy.status, 2);
    EXPECT_EQ(lossy.err.rfind("zgif: --lossy takes a number from 0 to 255, not '300'", 0), 0u) << lossy.err;
    const ZgifResult damaged = Run({"optimize", kTruncated, Path("cut.gif")});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_FALSE(fs::exists(Path("cut.gif")));
}

TEST_F(Zgif, GrayTurnsEveryColourGray) {
    ASSERT_EQ(Run({"gray", kLoop, Path("gray.gif")}).status, 0);
    zelk::TGIFImage image;
    image.LoadFromFile(Path("gray.gif"));
    for (int i = 0; i < image.FrameCount(); ++i) {
        // Each frame's own colour map is checked. Gray means equal red, green and blue, which the
        // two comparisons establish between them.
        const zelk::TGIFColorMap& map = image.FrameAt(i)->Item->Colors;
        for (int k = 0; k < map.Count; ++k) {
            EXPECT_EQ(map.Entries[k][0], map.Entries[k][1]);
            EXPECT_EQ(map.Entries[k][1], map.Entries[k][2]);
        }
    }
}

TEST_F(Zgif, EncodeAndQuantizeWithEveryMethod) {
    for (const char* method : {"popularity", "median-cut", "666", "784", "triple", "gray"}) {
        SCOPED_TRACE(method);
        // Here the method is an argument of its own, while quantize below gets it joined with an
        // equals sign, so every method goes through both spellings of the option.
        const ZgifResult e = Run({"encode", kHatBmp, Path("hat.gif"), "--reduction", method});
        ASSERT_EQ(e.status, 0) << e.err;
        zelk::TGIFImage gif;
        gif.LoadFromFile(Path("hat.gif"));
        ASSERT_EQ(gif.FrameCount(), 1);
        zelk::TBitmap source;
        source.LoadFromFile(kHatBmp);
        EXPECT_EQ(gif.FrameAt(0)->FrameWidth(), source.Width());
        EXPECT_EQ(gif.FrameAt(0)->FrameHeight(), source.Height());

        const ZgifResult q = Run({"quantize", kHatBmp, Path("hat8.bmp"), std::string("--reduction=") + method});
        ASSERT_EQ(q.status, 0) << q.err;
        zelk::TBitmap reduced;
        reduced.LoadFromFile(Path("hat8.bmp"));
        // The reduced picture must be stored with 8 bits per pixel, that is, with a palette, and
        // keep its width.
        EXPECT_EQ(reduced.BitCount(), 8);
        EXPECT_EQ(reduced.Width(), source.Width());
    }
}

TEST_F(Zgif, EncodeReadsPng) {
    zelk::TBitmap picture;
    picture.SetPixelFormat(zelk::TPixelFormat::pf32bit);
    picture.SetSize(2, 1);
    picture.Surface()->SetPixel(0, 0, zelk::RGB(255, 0, 0));
    picture.Surface()->SetPixel(1, 0, zelk::RGB(0, 0, 255));
    // The PNG is written here with the tool's own writer, so the test needs no PNG from the
    // corpus.
    zelk::cli::WritePng(Path("two.png"), picture);
    const ZgifResult r = Run({"encode", Path("two.png"), Path("two.gif")});
    ASSERT_EQ(r.status, 0) << r.err;
    zelk::TGIFImage gif;
    gif.LoadFromFile(Path("two.gif"));
    zelk::TSurface* s = gif.FrameAt(0)->FrameBitmap()->Surface();
    // No reduction method was given, and two colours fit any palette, so both must come back
    // exactly.
    EXPECT_EQ(s->Pixel(0, 0), zelk::RGB(255, 0, 0));
    EXPECT_EQ(s->Pixel(1, 0), zelk::RGB(0, 0, 255));
}

// One failing command line. stderrStart is compared as a prefix only, so a message may go on with
// text the test does not fix, such as the system's reason.
struct Failure {
    std::vector<std::string> args;
    int status;
    std::string stderrStart;
};

TEST_F(Zgif, ErrorsNameTheFileAndUsageErrorsExitTwo) {
    // The first three letters are right but 88a is neither 87a nor 89a, so the reader must
    // complain of the version.
    std::ofstream(Path("broken.gif"), std::ios::binary) << "GIF88a not really";
    // Status 1 is for a file that cannot be read, used or written, and the message starts with
    // that file's path, be it input or output. Status 2 is for a command line that is wrong in
    // itself: no command, an unknown one, a missing file, or a bad or absent option.
    const std::vector<Failure> cases = {
        {{"info", kTruncated}, 1,
         "zgif: " + kTruncated + ": frame 0 is damaged (its data end before the picture is full)"},
        {{"info", Path("broken.gif")}, 1, "zgif: " + Path("broken.gif") + ": Unknown GIF version"},
        {{"info", Path("missing.gif")}, 1, "zgif: " + Path("missing.gif") + ": No such file or directory"},
        {{"resave", Path("broken.gif"), Path("out.gif")}, 1, "zgif: " + Path("broken.gif") + ": Unknown GIF version"},
        {{"quantize", kHarvesters, Path("q.bmp"), "--reduction", "popularity"}, 1,
         "zgif: " + kHarvesters + ": Bitmap image is not valid"},
        {{"encode", kHatBmp, Path("no-such-folder/x.gif")}, 1, "zgif: " + Path("no-such-folder/x.gif") + ": "},
        {{}, 2, "Usage: zgif"},
        {{"explode"}, 2, "zgif: unknown command 'explode'"},
        {{"info"}, 2, "zgif: 'info' takes 1 file"},
        {{"info", kLoop, "--frobnicate"}, 2, "zgif: unknown option '--frobnicate'"},
        {{"quantize", kHatBmp, Path("q.bmp")}, 2, "zgif: quantize needs --reduction METHOD"},
        {{"encode", kHatBmp, Path("x.gif"), "--reduction", "best"}, 2, "zgif: unknown reduction method 'best'"},
    };
    for (const Failure& c : cases) {
        const ZgifResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // substr cuts at the end of a shorter message, so too little text fails the comparison
        // instead of throwing.
        EXPECT_EQ(r.err.substr(0, c.stderrStart.size()), c.stderrStart);
        // A failed command must print nothing to standard output, so a script that captures it
        // does not take an error for a result.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Nothing half-written is left behind.
    EXPECT_FALSE(fs::exists(Path("out.gif")));
    // Two failing quantize cases name q.bmp, one with an unusable input and one without a method;
    // neither may create it.
    EXPECT_FALSE(fs::exists(Path("q.bmp")));
}

TEST_F(Zgif, HelpForTheToolAndEachCommand) {
    // Help that was asked for goes to standard output with status 0, whereas running zgif without
    // arguments gives the usage text on standard error with status 2.
    const ZgifResult tool = Run({"--help"});
    EXPECT_EQ(tool.status, 0);
    // A command added to the tool must be added to this list to have its help checked.
    for (const char* command : {"info", "indexes", "gray", "resave", "optimize", "encode", "quantize", "animate"}) {
        EXPECT_NE(tool.out.find(std::string("zgif ") + command), std::string::npos) << command;
        const ZgifResult one = Run({command, "--help"});
        EXPECT_EQ(one.status, 0) << command;
        EXPECT_EQ(one.out.rfind(std::string("Usage: zgif ") + command, 0), 0u) << one.out;
    }
}

}  // namespace
