// The exact output of every reduction method, kept as digests of the whole BMP
// image ConvertBitmapFormat returns (headers, colour table, rows with their
// padding). The methods' results are fixed down to the order of equal colours, so
// any change of speed work that changes a byte shows here. Digests were taken
// from the plain implementation of each method.
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ColourFixtures.h"
#include "colour/PixelCells.h"
#include "colour/ZelkGraph.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Bitmap.h"

namespace zelk {
namespace {

constexpr size_t kMethods = std::size(kAllColorReductions);
using TDigests = std::array<const char*, kMethods>;  // in the order of kAllColorReductions

std::string Fnv1a64(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

// How the histogram loops run: the pixels a step when rows are made into
// cells, and whether the popularity count keeps the cells of all rows, of the
// first few or of none.
struct TLoopSetting {
    const char* name;
    TCellWidth width;
    size_t storedCells;
};

// A 24-bit bitmap's rows are read where they lie; a 32-bit one is read into a
// 24-bit image first and reduced there in place. Both give the same image,
// however the loops run.
void ExpectDigests(TBitmap& picture, const TDigests& expected) {
    TBitmap deviceForm;
    deviceForm.Assign(&picture);
    deviceForm.SetPixelFormat(TPixelFormat::pf32bit);
    const size_t allRows = StoredCellsLimit;
    const TLoopSetting settings[] = {{"sixteen pixels a step, all cells kept", TCellWidth::Wider, allRows},
                                     {"eight a step, cells of 200 pixels kept", TCellWidth::Wide, 200},
                                     {"one a step, no cells kept", TCellWidth::Plain, 0}};
    for (const TLoopSetting& setting : settings) {
        CellWidthAllowed = setting.width;
        StoredCellsLimit = setting.storedCells;
        SCOPED_TRACE(setting.name);
        for (TBitmap* bitmap : {&picture, &deviceForm}) {
            SCOPED_TRACE(std::to_string(bitmap->BitCount()) + " bits");
            for (size_t m = 0; m < kMethods; ++m) {
                SCOPED_TRACE("method " + std::to_string(static_cast<int>(kAllColorReductions[m])));
                const auto stream = ConvertBitmapFormat(*bitmap, TPixelFormat::pf8bit, kAllColorReductions[m]);
                EXPECT_EQ(Fnv1a64(stream->Bytes()), expected[m]);
            }
        }
    }
    CellWidthAllowed = TCellWidth::Wider;
    StoredCellsLimit = allRows;
}

// ---- small generated pictures ---------------------------------------------------

using test::TLcg;

using test::Picture24;
using test::TPixelAt;

// Pixels drawn at random from `colours` distinct colours; the first `colours`
// pixels show each once, so every colour is present.
TPixelAt FromPalette(int width, int colours, uint32_t seed) {
    auto palette = std::make_shared<std::vector<uint32_t>>();
    for (int i = 0; i < colours; ++i) palette->push_back((static_cast<uint32_t>(i) * 2654435761u) & 0xFFFFFF);
    return [=, rng = std::make_shared<TLcg>(TLcg{seed})](int x, int y) {
        const int n = y * width + x;
        return (*palette)[static_cast<size_t>(n < colours ? n : static_cast<int>(rng->Next() % colours))];
    };
}

TPixelAt Noise(uint32_t seed) {
    return [rng = std::make_shared<TLcg>(TLcg{seed})](int, int) { return rng->Next(); };
}

struct FixtureCase {
    const char* name;
    int width, height;
    TPixelAt pixelAt;
    TDigests digests;
};

TEST(ReductionDigests, SmallPicturesGiveTheRecordedImages) {
    const FixtureCase cases[] = {
        {"one colour", 5, 3, [](int, int) { return 0x123456u; },
         {"25fa7e7ed5f4dd71", "3010307b0057d32b", "b92cd4b289dc32b0",
          "c9ca3cca424dd64d", "b4dfcfddf79d1ca5", "52fbce6ca0be21a8"}},
        {"one pixel", 1, 1, [](int, int) { return 0xFFFFFFu; },
         {"addef1bc24a0f8ea", "b08093a36e212409", "26791fa75a868228",
          "99062aaf2efd285c", "01a795f618143ca8", "3f4e9f24c5a56fe8"}},
        {"one column", 1, 7, Noise(7),
         {"5d6f1fb57f2175fb", "07e3ecbfb60ec01e", "c212b095aa97da20",
          "41a3dd655900c7c7", "9bd5f696e83c9d47", "fe7c9f959838634b"}},
        {"fewer colours than wanted", 33, 17, FromPalette(33, 100, 1),
         {"0e321fe213258aa6", "79aa3bd38cf5f020", "fb98b31d5398fd81",
          "a749a925a0b6f6b5", "15b24291dbadf5d0", "823890c78dc41a5e"}},
        {"exactly 256 colours", 37, 29, FromPalette(37, 256, 2),
         {"406f3f1e2a805947", "ee0d62a3c90aa7d6", "767611ee613a60bf",
          "bc650f63cffb6e84", "1f2c350bd4338d5a", "01b34cb23cdd6428"}},
        {"257 colours", 31, 19, FromPalette(31, 257, 3),
         {"8eca005eae22a308", "ba12b7f2946ec1fd", "b47e8f2da14c6a2b",
          "e5a07292e721ccdf", "7fb5a6e9326a6af5", "b541751359813d84"}},
        {"2049 colours fill the histogram", 65, 41, FromPalette(65, 2049, 4),
         {"46e6298197ea3cac", "4a7a0473502dbd1d", "2bbad798b9bed8fa",
          "201af1874575ae8d", "efc09f06cbebe14d", "55665fc446386a54"}},
        {"2050 colours coarsen once", 65, 41, FromPalette(65, 2050, 5),
         {"8c6b878b61d62b1c", "8507b3653c7afa72", "3373ad175c1fdfa4",
          "b90078be7df01103", "b0f82c005b7f7a8e", "c6ed55981043c95f"}},
        {"far more colours (noise)", 97, 61, Noise(6),
         {"ee6fc24fe4965958", "a2821f0f4b76840c", "6cda174693f5e019",
          "2363204d5156c4f4", "7247558b91b8235f", "f2fdb408aac37de6"}},
        {"equal counts in every colour", 3, 5,
         [](int x, int y) { return static_cast<uint32_t>((x + y) % 5) * 0x334455u; },
         {"e6aee9f7ac61ede5", "de9087c5cadd2b4e", "22fadc998dcf00dc",
          "aea64cbc15f5ccd1", "2f67a26c00b236ce", "460b67a4f9fb4995"}},
        {"smooth gradient", 127, 93,
         [](int x, int y) { return static_cast<uint32_t>(x * 2) << 16 | static_cast<uint32_t>(y * 2) << 8 | static_cast<uint32_t>((x + y) % 256); },
         {"9412573e54bd9cab", "9bf84527be68fe5b", "077a1cbfa1b638a7",
          "bdcc1db946e75859", "ddcb2bbafdfd0eca", "edd85c7fd4980421"}},
        {"odd width 7", 7, 3, Noise(8),
         {"66e950bd1894ae64", "6315790ddc2cd98d", "4259a6fbd5c88eb0",
          "86adae1deeea3f99", "4caa99f5a7a84f18", "7fb82bdbb5ebe7fc"}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = Picture24(c.width, c.height, c.pixelAt);
        ExpectDigests(*picture, c.digests);
    }
}

// ---- the corpus ---------------------------------------------------------------------

struct CorpusCase {
    const char* file;
    TDigests digests;
};

TEST(ReductionDigests, CorpusPicturesGiveTheRecordedImages) {
    const CorpusCase cases[] = {
        {"harvesters.bmp",
         {"c9e390bea7e5285d", "9894e22038856d29", "9a3829362de280b6",
          "a27d75dbbb293c6b", "776ddee7f049ea6d", "8bfb9eed5f6cc2fe"}},
        {"hibiscus.regular.bmp",
         {"527022e7dc64fd97", "308db2f319a48b53", "d78c06f9cc877e60",
          "276ef081c4a57163", "3345d55814259d2d", "b92f0a70e1cb098e"}},
        {"bricks-color.bmp",
         {"1a2c7b1513605ae1", "13ecdaea67e8ac27", "dd8299a6160e2db5",
          "9b94920a07792819", "f56730c672d3fc42", "32425d51aeadcec8"}},
        {"hat.bmp",
         {"99fc0302c1de7438", "eb4b238f76c06069", "158f851012bec3d4",
          "5c5bfd2020684569", "6e7c50cbb5e95744", "29b8d285e5917cf8"}},
    };
    for (const CorpusCase& c : cases) {
        SCOPED_TRACE(c.file);
        TBitmap picture;
        picture.LoadFromFile(std::string(ZELK_CORPUS_DIR "/wuffs/") + c.file);
        ExpectDigests(picture, c.digests);
    }
}

// A decoded GIF frame: a real picture that already fits one palette, turned into
// true colour the way a frame is read for reduction.
TEST(ReductionDigests, DecodedGifFrameGivesTheRecordedImages) {
    TGIFImage gif;
    gif.LoadFromFile(ZELK_CORPUS_DIR "/wuffs/hibiscus.regular.gif");
    TBitmap picture;
    picture.Assign(gif.FrameAt(0)->FrameBitmap());
    picture.SetPixelFormat(TPixelFormat::pf24bit);
    ExpectDigests(picture, {"3fc87218c1b38b55", "5a60244a88e3db97", "42d1d9085da327bd",
                            "3978a42aefa300a8", "098ee93868866a71", "f15d6b1493c953b0"});
}

}  // namespace
}  // namespace zelk
