// zgif animate, read back by giflib as the independent decoder: frames, delays,
// loop count, colour tables, and the pictures a viewer composes from them.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/GifGenerator.h"
#include "tests/support/ZgifRunner.h"
#include "cli/Png.h"
#include "platform/base/Bitmap.h"

namespace fs = std::filesystem;

namespace zelk::test {
namespace {

constexpr uint32_t kClear = 0xFF000000u;  // a transparent pixel; others are 0xRRGGBB

// A picture as the test draws it: colours, or kClear, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; }
    bool operator==(const Picture&) const = default;
};

Picture Filled(int width, int height, uint32_t colour) {
    return Picture{width, height, std::vector<uint32_t>(static_cast<size_t>(width * height), colour)};
}

// colours distinct colours, starting at seed, laid out in stripes.
Picture Stripes(int width, int height, int colours, uint32_t seed) {
    Picture p = Filled(width, height, 0);
    for (int i = 0; i < width * height; ++i)
        p.pixels[static_cast<size_t>(i)] = ((seed + static_cast<uint32_t>(i % colours)) * 2654435761u) & 0xFFFFFF;
    return p;
}

void WritePicture(const std::string& path, const Picture& picture) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(picture.width, picture.height);
    std::vector<uint8_t> clear(picture.pixels.size());
    bool anyClear = false;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t c = picture.pixels[static_cast<size_t>(y * picture.width + x)];
            clear[static_cast<size_t>(y * picture.width + x)] = c == kClear;
            anyClear = anyClear || c == kClear;
            uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
        }
    cli::WritePng(path, bitmap, anyClear ? &clear : nullptr);
}

// ---- reading back with giflib ------------------------------------------------------

struct GifDeleter {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifDeleter>;

GifPtr OpenGif(const std::string& path) {
    int error = 0;
    GifPtr gif(DGifOpenFileName(path.c_str(), &error));
    if (gif && DGifSlurp(gif.get()) != GIF_OK) gif.reset();
    return gif;
}

// The loop count of the application extension before the first frame; -1 without one.
int LoopCount(const GifFileType& gif) {
    const SavedImage& first = gif.SavedImages[0];
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
        const ExtensionBlock& app = first.ExtensionBlocks[i];
        const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
        if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
            std::string(reinterpret_cast<char*>(app.Bytes), 11) == "NETSCAPE2.0" && data.ByteCount == 3)
            return data.Bytes[1] | data.Bytes[2] << 8;
    }
    return -1;
}

// What a viewer shows at each frame: frames drawn in turn over a canvas that
// starts transparent, each one's area cleared after it when its disposal says so.
std::vector<Picture> ComposedFrames(GifFileType& gif) {
    std::vector<Picture> shown;
    Picture canvas = Filled(gif.SWidth, gif.SHeight, kClear);
    for (int i = 0; i < gif.ImageCount; ++i) {
        const SavedImage& frame = gif.SavedImages[i];
        const GifImageDesc& d = frame.ImageDesc;
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif.SColorMap;
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(&gif, i, &gcb);
        const Picture under = canvas;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int index = frame.RasterBits[y * d.Width + x];
                if (index == gcb.TransparentColor) continue;
                const GifColorType& c = map->Colors[index];
                canvas.At(d.Left + x, d.Top + y) = uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue;
            }
        shown.push_back(canvas);
        if (gcb.DisposalMode == DISPOSE_BACKGROUND)
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x) canvas.At(d.Left + x, d.Top + y) = kClear;
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) canvas = under;
    }
    return shown;
}

// A frame's bytes with either table: its own (the colours it shows, in the order
// met, written with the frame) or the global one (written once for all frames).
// Both code the pixels with the same plain coder, so that they compare.
struct TableCost {
    size_t own = 0;
    size_t global = 0;
    bool globalHoldsIt = false;  // every colour the frame shows is in the global table
};

int BitsFor(size_t entries) {
    int bits = 1;
    while ((size_t{1} << bits) < entries) ++bits;
    return bits;
}

TableCost CostOfTables(const GifFileType& gif, int i) {
    const SavedImage& frame = gif.SavedImages[i];
    const ColorMapObject* map = frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif.SColorMap;
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(const_cast<GifFileType*>(&gif), i, &gcb);
    const size_t count = static_cast<size_t>(frame.ImageDesc.Width) * static_cast<size_t>(frame.ImageDesc.Height);
    std::vector<uint32_t> shown(count);
    for (size_t p = 0; p < count; ++p) {
        const int index = frame.RasterBits[p];
        const GifColorType& c = map->Colors[index];
        shown[p] = index == gcb.TransparentColor ? kClear : uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue;
    }
    const auto coded = [](const generator::Bytes& indices, int highestBits) {
        return generator::EncodeLzw(indices, generator::LzwStyle{.codeSize = std::max(2, highestBits)}).size();
    };
    TableCost cost;
    std::vector<uint32_t> entries;
    generator::Bytes own(count);
    for (size_t p = 0; p < count; ++p) {
        auto at = std::find(entries.begin(), entries.end(), shown[p]);
        if (at == entries.end()) at = entries.insert(entries.end(), shown[p]);
        own[p] = static_cast<uint8_t>(at - entries.begin());
    }
    const int ownBits = BitsFor(entries.size());
    cost.own = (size_t{3} << ownBits) + coded(own, ownBits);
    if (gif.SColorMap == nullptr) return cost;
    const ColorMapObject& global = *gif.SColorMap;
    const auto globalIndex = [&](uint32_t colour) {
        for (int k = 0; k < global.ColorCount; ++k) {
            const GifColorType& c = global.Colors[k];
            const uint32_t entry = uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue;
            // a clear pixel takes an entry whose colour the frame does not show
            if (colour == kClear ? std::find(entries.begin(), entries.end(), entry) == entries.end() : entry == colour)
                return k;
        }
        return -1;
    };
    generator::Bytes inGlobal(count);
    int highest = 0;
    for (size_t p = 0; p < count; ++p) {
        const int k = globalIndex(shown[p]);
        if (k < 0) return cost;
        inGlobal[p] = static_cast<uint8_t>(k);
        highest = std::max(highest, k);
    }
    cost.globalHoldsIt = true;
    cost.global = coded(inGlobal, BitsFor(static_cast<size_t>(highest) + 1));
    return cost;
}

class ZgifAnimate : public ZgifRun {
protected:
    // Writes the pictures as frame-NNN.png and returns their paths.
    std::vector<std::string> WritePictures(const std::vector<Picture>& pictures) const {
        std::vector<std::string> paths;
        for (size_t i = 0; i < pictures.size(); ++i) {
            paths.push_back(Path("frame-" + std::to_string(100 + i) + ".png"));
            WritePicture(paths.back(), pictures[i]);
        }
        return paths;
    }

    ZgifResult RunAnimate(const std::vector<std::string>& pictures, const std::vector<std::string>& options) const {
        std::vector<std::string> args = {"animate", Path("out.gif")};
        args.insert(args.end(), pictures.begin(), pictures.end());
        args.insert(args.end(), options.begin(), options.end());
        return Run(args);
    }
};

struct TimingCase {
    std::vector<std::string> options;
    int delayHundredths;
    int loops;
};

TEST_F(ZgifAnimate, GiflibReadsTheFramesDelaysAndLoopCountAsked) {
    const std::vector<std::string> pictures =
        WritePictures({Filled(8, 4, 0xFF0000), Filled(8, 4, 0x00FF00), Filled(8, 4, 0x0000FF)});
    const TimingCase cases[] = {
        {{}, 10, 0},
        {{"--delay", "250", "--loop", "3"}, 25, 3},
        {{"--delay=40", "--loop=65535"}, 4, 65535},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const ZgifResult r = RunAnimate(pictures, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");  // no progress when standard error is not a terminal
        GifPtr gif = OpenGif(Path("out.gif"));
        ASSERT_TRUE(gif);
        ASSERT_EQ(gif->ImageCount, 3);
        EXPECT_EQ(gif->SWidth, 8);
        EXPECT_EQ(gif->SHeight, 4);
        EXPECT_EQ(LoopCount(*gif), c.loops);
        for (int i = 0; i < 3; ++i) {
            GraphicsControlBlock gcb{};
            ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &gcb), GIF_OK);
            EXPECT_EQ(gcb.DelayTime, c.delayHundredths) << i;
        }
    }
}

TEST_F(ZgifAnimate, ADelayForEachPicture) {
    const std::vector<std::string> pictures =
        WritePictures({Filled(8, 4, 0xFF0000), Filled(8, 4, 0x00FF00), Filled(8, 4, 0x0000FF)});
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--delay", "100,250,30"}, {"--delay=100,250,30", "--optimize"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const ZgifResult r = RunAnimate(pictures, options);
        ASSERT_EQ(r.status, 0) << r.err;
        GifPtr gif = OpenGif(Path("out.gif"));
        ASSERT_TRUE(gif);
        ASSERT_EQ(gif->ImageCount, 3);
        const int hundredths[] = {10, 25, 3};
        for (int i = 0; i < 3; ++i) {
            GraphicsControlBlock gcb{};
            ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &gcb), GIF_OK);
            EXPECT_EQ(gcb.DelayTime, hundredths[i]) << i;
        }
    }
    const ZgifResult fewer = RunAnimate(pictures, {"--delay", "100,250"});
    EXPECT_EQ(fewer.status, 2);
    EXPECT_EQ(fewer.err.rfind("zgif: --delay gives 2 delays for 3 pictures", 0), 0u) << fewer.err;
    const ZgifResult bad = RunAnimate(pictures, {"--delay", "100,,30"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("zgif: --delay takes a whole number from 0 to 65535, not ''", 0), 0u) << bad.err;
    const ZgifResult lossy = RunAnimate(pictures, {"--lossy", "4"});
    EXPECT_EQ(lossy.status, 2);
    EXPECT_EQ(lossy.err.rfind("zgif: --lossy works with --optimize", 0), 0u) << lossy.err;
    EXPECT_FALSE(fs::exists(Path("out.gif.tmp")));
}

struct RoundTripCase {
    const char* name;
    std::vector<Picture> pictures;
    std::vector<std::string> options;
    bool oneTable;  // a global table and no local ones
    std::vector<Picture> shown = {};  // the frames' pictures, when not one per picture
};

// Pictures of few colours come back pixel for pixel, through the shared table
// when all fit one, and with the methods that reduce each frame on its own,
// through each frame's own exact table when they do not. (The refined method
// gives such small frames a table of their own only where it pays for its
// bytes.)
TEST_F(ZgifAnimate, PalettePicturesComeBackPixelForPixel) {
    Picture moved = Stripes(23, 9, 40, 1);
    for (int y = 2; y < 5; ++y)
        for (int x = 7; x < 12; ++x) moved.At(x, y) = 0x123456;
    const RoundTripCase cases[] = {
        {"colours fit one table", {Stripes(23, 9, 100, 1), Stripes(23, 9, 100, 50), Stripes(23, 9, 7, 90)}, {}, true},
        {"each frame fits its own table", {Stripes(23, 9, 200, 1), Stripes(23, 9, 256, 300)},
         {"--reduction", "popularity"}, false},
        {"median cut too, when the colours fit", {Stripes(5, 5, 25, 1), Stripes(5, 5, 25, 9)},
         {"--reduction", "median-cut"}, true},
        // Nearly every pixel changes: the frames are made as they come.
        {"every pixel changes, optimised", {Stripes(23, 9, 100, 1), Stripes(23, 9, 100, 50), Stripes(23, 9, 7, 90)},
         {"--optimize"}, true},
        {"rectangles that changed, the same picture twice in one frame",
         {Stripes(23, 9, 40, 1), moved, moved, Stripes(23, 9, 40, 1)},
         {"--optimize"},
         true,
         {Stripes(23, 9, 40, 1), moved, Stripes(23, 9, 40, 1)}},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ZgifResult r = RunAnimate(WritePictures(c.pictures), c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        GifPtr gif = OpenGif(Path("out.gif"));
        ASSERT_TRUE(gif);
        const std::vector<Picture>& shown = c.shown.empty() ? c.pictures : c.shown;
        ASSERT_EQ(gif->ImageCount, static_cast<int>(shown.size()));
        EXPECT_EQ(ComposedFrames(*gif), shown);
        bool anyLocal = false;
        for (int i = 0; i < gif->ImageCount; ++i) anyLocal = anyLocal || gif->SavedImages[i].ImageDesc.ColorMap != nullptr;
        EXPECT_EQ(anyLocal, !c.oneTable);
    }
}

TEST_F(ZgifAnimate, OptimizeStoresOnlyWhatChangedAndSavesBytes) {
    std::vector<Picture> pictures;
    for (int i = 0; i < 6; ++i) {
        Picture p = Stripes(64, 48, 30, 7);
        for (int y = 10; y < 18; ++y)
            for (int x = 5 * i; x < 5 * i + 8; ++x) p.At(x, y) = 0xFFFFFF;
        pictures.push_back(p);
    }
    const std::vector<std::string> paths = WritePictures(pictures);
    ASSERT_EQ(RunAnimate(paths, {}).status, 0);
    const auto plainSize = fs::file_size(Path("out.gif"));
    const ZgifResult r = RunAnimate(paths, {"--optimize"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(fs::file_size(Path("out.gif")), plainSize / 2);
    GifPtr gif = OpenGif(Path("out.gif"));
    ASSERT_TRUE(gif);
    EXPECT_EQ(ComposedFrames(*gif), pictures);
    const GifImageDesc& second = gif->SavedImages[1].ImageDesc;
    EXPECT_EQ(second.Left, 0);
    EXPECT_EQ(second.Top, 10);
    EXPECT_EQ(second.Width, 13);
    EXPECT_EQ(second.Height, 8);
}

// Pictures of more colours than a table holds share one palette made of all
// of them, and frames take tables of their own where those pay; with or without ordered dithering a pixel that stays the same gets
// the same index, so a frame still holds only the rectangle that changed.
TEST_F(ZgifAnimate, ManyColoursShareOnePaletteAndStillPixelsStayStill) {
    std::vector<Picture> pictures;
    for (int i = 0; i < 4; ++i) {
        Picture p = Filled(64, 48, 0);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                p.At(x, y) = static_cast<uint32_t>(x * 4) << 16 | static_cast<uint32_t>(y * 5) << 8 |
                             static_cast<uint32_t>(x + y);
        for (int y = 10; y < 18; ++y)
            for (int x = 5 * i; x < 5 * i + 8; ++x) p.At(x, y) = 0xFFFFFF;
        pictures.push_back(p);
    }
    const std::vector<std::string> paths = WritePictures(pictures);
    for (const char* dithering : {"none", "ordered"}) {
        SCOPED_TRACE(dithering);
        const ZgifResult r = RunAnimate(paths, {"--optimize", "--dither", dithering});
        ASSERT_EQ(r.status, 0) << r.err;
        GifPtr gif = OpenGif(Path("out.gif"));
        ASSERT_TRUE(gif);
        ASSERT_EQ(gif->ImageCount, 4);
        // One palette serves the first picture; a frame carries a table of its
        // own only where that makes it smaller.
        ASSERT_NE(gif->SColorMap, nullptr);
        EXPECT_EQ(gif->SavedImages[0].ImageDesc.ColorMap, nullptr);
        for (int i = 0; i < 4; ++i) {
            const TableCost cost = CostOfTables(*gif, i);
            if (gif->SavedImages[i].ImageDesc.ColorMap != nullptr)
                EXPECT_TRUE(!cost.globalHoldsIt || cost.own < cost.global) << i << ": " << cost.own << " " << cost.global;
            else
                EXPECT_LE(cost.global, cost.own) << i;
        }
        const GifImageDesc& second = gif->SavedImages[1].ImageDesc;
        EXPECT_EQ(second.Left, 0);
        EXPECT_EQ(second.Top, 10);
        EXPECT_EQ(second.Width, 13);
        EXPECT_EQ(second.Height, 8);
        // A pixel that stays in the pictures stays on the screen.
        const std::vector<Picture> shown = ComposedFrames(*gif);
        for (size_t f = 1; f < shown.size(); ++f)
            for (size_t k = 0; k < shown[f].pixels.size(); ++k) {
                if (pictures[f].pixels[k] == pictures[f - 1].pixels[k]) {
                    ASSERT_EQ(shown[f].pixels[k], shown[f - 1].pixels[k]) << "frame " << f << " pixel " << k;
                }
            }
        // Close to the pictures: no channel of any pixel more than 16 levels off.
        for (size_t f = 0; f < shown.size(); ++f)
            for (size_t k = 0; k < shown[f].pixels.size(); ++k)
                for (int shift : {0, 8, 16})
                    ASSERT_LE(std::abs(static_cast<int>(shown[f].pixels[k] >> shift & 0xFF) -
                                       static_cast<int>(pictures[f].pixels[k] >> shift & 0xFF)),
                              16)
                        << "frame " << f << " pixel " << k;
    }
}

// A frame cannot make pixels transparent again: the one before it must be
// cleared after it is shown, and the last one before the first comes round.
TEST_F(ZgifAnimate, TransparentPixelsStayTransparentFrameAfterFrame) {
    // right keeps 400 colours: it is reduced with a table of its own.
    Picture left = Stripes(40, 20, 20, 3), right = Stripes(40, 20, 800, 5);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) (x < 20 ? right : left).At(x, y) = kClear;
    const Picture opaque = Stripes(40, 20, 20, 11);
    const std::vector<Picture> pictures = {left, left, right, opaque};
    // Optimised, the two equal pictures are one frame.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--transparent"}, {"--transparent", "--optimize"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const ZgifResult r = RunAnimate(WritePictures(pictures), options);
        ASSERT_EQ(r.status, 0) << r.err;
        GifPtr gif = OpenGif(Path("out.gif"));
        ASSERT_TRUE(gif);
        std::vector<Picture> shown = ComposedFrames(*gif);
        if (options.size() == 2) {
            ASSERT_EQ(shown.size(), pictures.size() - 1);
            shown.insert(shown.begin(), shown[0]);
        }
        ASSERT_EQ(shown.size(), pictures.size());
        EXPECT_EQ(shown[0], left);
        EXPECT_EQ(shown[1], left);
        EXPECT_EQ(shown[3], opaque);
        // The reduced picture keeps its transparent pixels exactly.
        for (size_t i = 0; i < right.pixels.size(); ++i)
            EXPECT_EQ(shown[2].pixels[i] == kClear, right.pixels[i] == kClear) << i;
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif.get(), gif->ImageCount - 1, &gcb);
        EXPECT_EQ(gcb.DisposalMode, DISPOSE_BACKGROUND) << "the first picture is transparent where the last is not";
    }
    // Without --transparent the alpha channel plays no part.
    ASSERT_EQ(RunAnimate(WritePictures(pictures), {}).status, 0);
    GifPtr gif = OpenGif(Path("out.gif"));
    ASSERT_TRUE(gif);
    for (const Picture& shown : ComposedFrames(*gif))
        for (uint32_t pixel : shown.pixels) EXPECT_NE(pixel, kClear);
}

TEST_F(ZgifAnimate, FixedPalettesWriteOneTableAndManyColoursOnePerFrame) {
    const std::vector<std::string> pictures =
        WritePictures({Stripes(40, 30, 1000, 1), Stripes(40, 30, 1000, 2000), Stripes(40, 30, 1000, 4000)});
    struct Case {
        const char* method;
        bool oneTable;
    };
    for (const Case& c : {Case{"gray", true}, Case{"666", true}, Case{"popularity", false}, Case{"median-cut", false}}) {
        SCOPED_TRACE(c.method);
        const ZgifResult r = RunAnimate(pictures, {"--reduction", c.method});
        ASSERT_EQ(r.status, 0) << r.err;
        GifPtr gif = OpenGif(Path("out.gif"));
        ASSERT_TRUE(gif);
        ASSERT_EQ(gif->ImageCount, 3);
        ASSERT_NE(gif->SColorMap, nullptr);
        for (int i = 1; i < 3; ++i) EXPECT_EQ(gif->SavedImages[i].ImageDesc.ColorMap == nullptr, c.oneTable) << i;
    }
}

struct Failure {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string stderrStart;
};

// A PNG of a few dozen bytes whose header announces width x height pixels: its
// data (one empty chunk) would fail, but the size must be refused first.
std::string PngClaiming(uint32_t width, uint32_t height) {
    const auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        const auto crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
    };
    // 8-bit RGB, no interlace.
    const std::string header = be32(width) + be32(height) + std::string{8, 2, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", "") + chunk("IEND", "");
}

TEST_F(ZgifAnimate, ErrorsNameTheFileAndLeaveNoGifBehind) {
    const std::vector<std::string> small = WritePictures({Filled(4, 4, 1), Filled(4, 4, 2)});
    WritePicture(Path("wide.png"), Filled(5, 4, 3));
    std::ofstream(Path("junk.png"), std::ios::binary) << "not a picture at all";
    std::ofstream(Path("empty.png"), std::ios::binary);
    std::ofstream(Path("huge.png"), std::ios::binary) << PngClaiming(20000, 20000);
    const std::string out = Path("out.gif");
    const Failure cases[] = {
        {"another size", {"animate", out, small[0], Path("wide.png"), small[1]}, 1,
         "zgif: " + Path("wide.png") + ": 5 x 4 pixels, but " + small[0] + " is 4 x 4"},
        {"a missing picture", {"animate", out, small[0], Path("missing.png")}, 1,
         "zgif: " + Path("missing.png") + ": No such file or directory"},
        {"not a picture", {"animate", out, small[0], Path("junk.png")}, 1, "zgif: " + Path("junk.png") + ": "},
        {"an empty file", {"animate", out, small[0], Path("empty.png")}, 1,
         "zgif: " + Path("empty.png") + ": empty file, not a picture"},
        {"a PNG claiming 20000 x 20000 pixels", {"animate", out, Path("huge.png"), small[0]}, 1,
         "zgif: " + Path("huge.png") + ": Bitmap of 20000 x 20000 pixels exceeds the limit"},
        {"no pictures", {"animate", out}, 1, "zgif: " + out + ": no pictures to animate"},
        {"no OUT", {"animate"}, 2, "zgif: 'animate' takes at least 1 file"},
        {"a delay that is no number", {"animate", out, small[0], "--delay", "soon"}, 2,
         "zgif: --delay takes a whole number from 0 to 65535, not 'soon'"},
        {"a loop count too large", {"animate", out, small[0], "--loop=70000"}, 2,
         "zgif: --loop takes a whole number from 0 to 65535, not '70000'"},
        {"an option of another command", {"animate", out, small[0], "--json"}, 2, "zgif: unknown option '--json'"},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        const ZgifResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.substr(0, c.stderrStart.size()), c.stderrStart) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // A failure keeps an older OUT as it was.
    std::ofstream(out, std::ios::binary) << "old";
    EXPECT_EQ(Run({"animate", out, small[0], Path("wide.png")}).status, 1);
    EXPECT_EQ(SlurpFile(out), "old");
}

}  // namespace
}  // namespace zelk::test
