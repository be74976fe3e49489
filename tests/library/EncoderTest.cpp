// Encoder: frames written as added, read back by the library's own decoder; alpha
// below 128 becomes transparency, few colours are kept exactly, many are reduced;
// a file appears whole at finish() or not at all.
#include <gtest/gtest.h>
#include <zelk/gif.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

namespace fs = std::filesystem;
using zelk::gif::Decoder;
using zelk::gif::Encoder;
using Bytes = std::vector<std::uint8_t>;

// A width x height RGBA picture: a gradient of many colours or a few stripes,
// with a transparent hole (alpha 0 to 127) in the middle.
Bytes Picture(int width, int height, bool manyColours) {
    Bytes rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Integer division sets the edges: at 12 x 8 the hole is columns 3 to 8 and rows 2 to
            // 5, so opaque pixels surround it on every side.
            const bool hole = x >= width / 4 && x < 3 * width / 4 && y >= height / 4 && y < 3 * height / 4;
            const auto r = static_cast<std::uint8_t>(manyColours ? x * 255 / width : (x % 3) * 100);
            const auto g = static_cast<std::uint8_t>(manyColours ? y * 255 / height : 50);
            // Alpha varies with x on both sides of 128, so reading it back as plain 0 or 255
            // proves the threshold: at width 12 it runs from 21 to 56 in the hole and from 128 to
            // 183 outside.
            rgba.insert(rgba.end(), {r, g, static_cast<std::uint8_t>(manyColours ? (x ^ y) : 7),
                                     static_cast<std::uint8_t>(hole ? (x * 7) % 128 : 128 + (x * 5) % 128)});
        }
    return rgba;
}

Bytes Encode(const std::vector<Bytes>& frames, int width, int height, const zelk::gif::EncodeOptions& options = {}) {
    // Declared before the encoder, whose sink holds a reference to it, so that it outlives the
    // encoder.
    Bytes out;
    Encoder encoder([&](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); },
                    width, height, options);
    for (const Bytes& f : frames) encoder.add_rgba(f, 40);
    encoder.finish();
    return out;
}

TEST(Encoder, RgbaFramesComeBackWithTheirTransparencyAndFewColoursExactly) {
    const int w = 12, h = 8;
    const Bytes stripes = Picture(w, h, false);
    // At 48 x 32 the hole takes 24 x 16 pixels and leaves 1152 opaque ones. No two of them share
    // both red and green, so their colours are far too many for one table.
    const Bytes gradient = Picture(w * 4, h * 4, true);
    for (auto reduction : {zelk::gif::ColorReduction::median_cut, zelk::gif::ColorReduction::popularity,
                           zelk::gif::ColorReduction::web_palette}) {
        SCOPED_TRACE(static_cast<int>(reduction));
        // The two frames are identical on purpose: merging or dropping the repeat would break the
        // count of 2 below.
        Decoder decoder = Decoder::open(Encode({stripes, stripes}, w, h, {.loop_count = 2, .reduction = reduction}));
        EXPECT_EQ(decoder.info().loop_count, 2);
        int frames = 0;
        while (auto frame = decoder.next()) {
            ++frames;
            EXPECT_EQ(frame->delay_ms, 40);
            for (size_t p = 0; p < stripes.size(); p += 4) {
                ASSERT_EQ(frame->rgba[p + 3], stripes[p + 3] >= 128 ? 255 : 0) << p / 4;
                // Only the three colour bytes are compared, since an alpha such as 133 comes back
                // as 255. Stripe colours such as (100, 50, 7) are not in the web palette, so an
                // exact match there shows that few colours bypass the reduction.
                if (stripes[p + 3] >= 128) {
                    ASSERT_TRUE(std::equal(&stripes[p], &stripes[p + 3], &frame->rgba[p])) << p / 4;
                }
            }
        }
        EXPECT_EQ(frames, 2);

        // More than 255 colours: reduced, alpha exact, colours near (popularity keeps
        // the most frequent colours and may leave a smooth gradient far off).
        Decoder reduced = Decoder::open(Encode({gradient}, w * 4, h * 4, {.reduction = reduction}));
        auto frame = reduced.next();
        ASSERT_TRUE(frame);
        for (size_t p = 0; p < gradient.size(); p += 4) {
            ASSERT_EQ(frame->rgba[p + 3], gradient[p + 3] >= 128 ? 255 : 0) << p / 4;
            if (gradient[p + 3] < 128 || reduction == zelk::gif::ColorReduction::popularity) continue;
            // The tolerance holds for each channel by itself, and a failure prints the pixel's
            // number, y * 48 + x.
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(frame->rgba[p + c], gradient[p + c], 64) << p / 4;
        }
    }
}

TEST(Encoder, IndexedFramesKeepTheirIndicesPaletteAndTransparentIndex) {
    // Colour 0 and colour 2 are both black: only index 2 is transparent.
    const Bytes palette{0, 0, 0, 255, 255, 255, 0, 0, 0};
    const Bytes indices{0, 1, 2, 2, 1, 0};
    Bytes out;
    Encoder encoder([&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }, 3, 2,
                    {.loop_count = -1});
    encoder.add_indexed(indices, palette, 100, 2);
    encoder.finish();
    Decoder decoder = Decoder::open(out);
    EXPECT_EQ(decoder.info().loop_count, -1);
    auto frame = decoder.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(Bytes(frame->indices.begin(), frame->indices.end()), indices);
    // GIF colour tables hold a power of two of entries, so three colours come back in a table of
    // at least four; only the 9 bytes given are compared.
    EXPECT_EQ(Bytes(frame->palette.begin(), frame->palette.begin() + 9), palette);
    EXPECT_EQ(frame->transparent_index, 2);
    // Index 2 stands at places 2 and 3. The black of index 0 at both ends must stay opaque, which
    // fails if transparency is matched by colour instead of index.
    const Bytes alpha{255, 255, 0, 0, 255, 255};
    for (size_t i = 0; i < alpha.size(); ++i) EXPECT_EQ(frame->rgba[i * 4 + 3], alpha[i]) << i;
}

TEST(Encoder, RefusesArgumentsThatCannotBeRight) {
    Encoder encoder([](std::span<const std::uint8_t>) {}, 2, 2);
    const Bytes palette{0, 0, 0, 9, 9, 9};
    // An exception of another type is not caught here and fails the test as well.
    const auto refuses = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const zelk::gif::Error& e) {
            EXPECT_EQ(e.code(), zelk::gif::ErrorCode::invalid_argument) << e.what();
        }
    };
    // A 2 x 2 frame needs 16 bytes of RGBA; this is one short.
    refuses([&] { encoder.add_rgba(Bytes(15), 0); });
    // The palette's 6 bytes make two colours, so index 2 is the first beyond it, as a pixel here
    // and as the transparent index in the next call.
    refuses([&] { encoder.add_indexed(Bytes{0, 1, 0, 2}, palette, 0); });
    refuses([&] { encoder.add_indexed(Bytes{0, 1, 0, 1}, palette, 0, 2); });
    // Two bytes are not a whole colour of three.
    refuses([&] { encoder.add_indexed(Bytes{0, 1, 0, 1}, Bytes{1, 2}, 0); });
    refuses([] { Encoder([](std::span<const std::uint8_t>) {}, 0, 5); });
}

TEST(Encoder, AFileAppearsWholeAtFinishOrNotAtAll) {
    // A random name keeps runs apart, and the count of entries below relies on the folder holding
    // nothing else.
    const fs::path folder = fs::temp_directory_path() / ("zelk-encoder-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const Bytes picture = Picture(6, 4, false);
    {
        Encoder encoder(folder / "kept.gif", 6, 4);
        encoder.add_rgba(picture, 40);
        EXPECT_FALSE(fs::exists(folder / "kept.gif"));
        encoder.finish();
    }
    {
        // This encoder is destroyed without finish(), so its frame must leave no file.
        Encoder encoder(folder / "dropped.gif", 6, 4);
        encoder.add_rgba(picture, 40);
    }
    // Counting entries, rather than looking for dropped.gif, also catches a leftover under any
    // other name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    std::ifstream in(folder / "kept.gif", std::ios::binary);
    const Bytes written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Writing to a path and writing to a sink must give the same bytes for the same picture, delay
    // and default options.
    EXPECT_EQ(written, Encode({picture}, 6, 4));
    Decoder decoder = Decoder::open_file(folder / "kept.gif");
    EXPECT_TRUE(decoder.next());
    fs::remove_all(folder);
}

}  // namespace
