// Decoder: composed RGBA frames with alpha by transparent index, the frame's own
// data beside them, what each frame changed, and errors with their code and byte.
#include <gtest/gtest.h>
#include <zelk/gif.h>

#include <string>

#include "tests/library/LibraryFixtures.h"

namespace {

using zelk::gif::Decoder;
using zelk::gif::ErrorCode;
using zelk::test::Append;
using zelk::test::Bytes;
using zelk::test::FixtureFrame;
using zelk::test::FixtureGif;

// The picture as letters: r, k, g for red, black, green; '.' for transparent.
std::string Letters(std::span<const std::uint8_t> rgba) {
    std::string out;
    for (size_t p = 0; p < rgba.size(); p += 4) {
        if (rgba[p + 3] == 0) {
            out += '.';
            continue;
        }
        EXPECT_EQ(rgba[p + 3], 255);
        const std::uint32_t c = rgba[p] | (rgba[p + 1] << 8) | (rgba[p + 2] << 16);
        out += c == 0x0000FF ? 'r' : c == 0 ? 'k' : c == 0x00FF00 ? 'g' : '?';
    }
    return out;
}

std::vector<std::string> AllFrames(const Bytes& file) {
    Decoder decoder = Decoder::open(file);
    std::vector<std::string> frames;
    while (auto frame = decoder.next()) frames.push_back(Letters(frame->rgba));
    return frames;
}

struct CompositionCase {
    const char* name;
    int width, height;
    std::vector<FixtureFrame> frames;
    std::vector<std::string> expected;
};

TEST(Decoder, ComposesByTransparentIndexAndDisposal) {
    const std::vector<CompositionCase> cases = {
        {"opaque pixels in the key colour stay opaque; what no frame drew is transparent", 4, 1,
         {{0, 0, 4, 1, {1, 3, 0, 0}, 1}, {0, 0, 4, 1, {3, 1, 1, 2}, 1}}, {".krr", "kkrg"}},
        {"uncovered parts of the screen are transparent", 4, 1, {{1, 0, 2, 1, {0, 2}}}, {".rg."}},
        {"disposal 2 clears the frame's rectangle to transparent", 3, 1,
         {{0, 0, 2, 1, {0, 0}, -1, 2}, {2, 0, 1, 1, {2}}}, {"rr.", "..g"}},
        {"disposal 3 puts back what was under the frame", 3, 1,
         {{0, 0, 3, 1, {0, 0, 0}}, {1, 0, 2, 1, {2, 2}, -1, 3}, {0, 0, 1, 1, {3}}}, {"rrr", "rgg", "krr"}},
        {"frames reaching past the screen are cut", 2, 1, {{1, 0, 3, 1, {2, 2, 2}}}, {".g"}},
        {"interlaced rows come out in picture order", 1, 5,
         {{0, 0, 1, 5, {0, 2, 3, 0, 2}, -1, 1, 10, true}}, {"rgkrg"}},
    };
    for (const CompositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AllFrames(FixtureGif(c.width, c.height, c.frames)), c.expected);
    }
}

TEST(Decoder, GivesInfoTimingChangedAreaAndTheFramesOwnData) {
    const Bytes file =
        FixtureGif(4, 2, {{0, 0, 4, 2, {0, 0, 0, 0, 0, 0, 0, 0}, -1, 2, 7}, {1, 1, 2, 1, {2, 1}, 1, 1, 25}}, 3);
    Decoder decoder = Decoder::open(file);
    EXPECT_EQ(decoder.info().width, 4);
    EXPECT_EQ(decoder.info().height, 2);
    EXPECT_EQ(decoder.info().loop_count, 3);

    auto first = decoder.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 0);
    EXPECT_EQ(first->delay_ms, 70);
    EXPECT_EQ(first->disposal, 2);
    EXPECT_EQ(first->rgba.size(), 4u * 2 * 4);
    EXPECT_EQ((std::vector<int>{first->changed.x, first->changed.y, first->changed.width, first->changed.height}),
              (std::vector<int>{0, 0, 4, 2}));

    auto second = decoder.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->index, 1);
    EXPECT_EQ(second->delay_ms, 250);
    EXPECT_EQ(Letters(second->rgba), ".....g..");
    // The first frame's clearing and the second frame's own rectangle.
    EXPECT_EQ((std::vector<int>{second->changed.x, second->changed.y, second->changed.width, second->changed.height}),
              (std::vector<int>{0, 0, 4, 2}));
    EXPECT_EQ((std::vector<int>{second->bounds.x, second->bounds.y, second->bounds.width, second->bounds.height}),
              (std::vector<int>{1, 1, 2, 1}));
    EXPECT_EQ(Bytes(second->indices.begin(), second->indices.end()), (Bytes{2, 1}));
    EXPECT_EQ(Bytes(second->palette.begin(), second->palette.end()), (Bytes{255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0}));
    EXPECT_EQ(second->transparent_index, 1);
    EXPECT_FALSE(decoder.next());
    EXPECT_FALSE(decoder.next());

    EXPECT_EQ(Decoder::open(FixtureGif(1, 1, {{0, 0, 1, 1, {0}}})).info().loop_count, -1);
}

struct ErrorCase {
    const char* name;
    Bytes file;
    zelk::gif::DecodeOptions options;
    ErrorCode code;
    std::uint64_t offset;
};

// The fixture's frame (its descriptor at byte 33) with other coded data, from byte 43.
Bytes WithCodeStream(const Bytes& code) {
    Bytes file = FixtureGif(2, 1, {{0, 0, 2, 1, {0, 0}}});
    file.resize(43);
    file.insert(file.end(), code.begin(), code.end());
    file.push_back(0x3B);
    return file;
}

// Clear, pixel 0, then code 7 where 6 is the next free entry, End: 3 bits a code
// at code size 2, in one sub-block.
const Bytes kCodeBeyondTable = {2, 2, 0xC4, 0x0B, 0};

TEST(Decoder, ErrorsSayWhatAndWhere) {
    const Bytes good = FixtureGif(2, 1, {{0, 0, 2, 1, {0, 0}}});
    zelk::gif::DecodeOptions small;
    small.limits.max_frame_pixels = 1;
    zelk::gif::DecodeOptions fewFrames;
    fewFrames.limits.max_frames = 0;
    const std::vector<ErrorCase> cases = {
        {"no bytes", {}, {}, ErrorCode::not_a_gif, 0},
        {"another format", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, {}, ErrorCode::not_a_gif, 0},
        {"the logical screen cut short", Bytes(good.begin(), good.begin() + 9), {}, ErrorCode::truncated, 9},
        {"a frame cut inside its data", Bytes(good.begin(), good.end() - 4), {}, ErrorCode::truncated, good.size() - 4},
        {"a code size beyond 9", WithCodeStream({12, 1, 0, 0}), {}, ErrorCode::damaged_data, 43},
        {"a code beyond the table", WithCodeStream(kCodeBeyondTable), {}, ErrorCode::damaged_data, 46},
        {"a screen larger than the limit", good, small, ErrorCode::too_large, 6},
        {"more frames than the limit", good, fewFrames, ErrorCode::too_large, 33},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Decoder decoder = Decoder::open(c.file, c.options);
            while (decoder.next()) {
            }
            ADD_FAILURE() << "no error";
        } catch (const zelk::gif::Error& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
            EXPECT_EQ(e.offset(), c.offset) << e.what();
            EXPECT_NE(std::string(e.what()), "");
        }
    }
}

TEST(Decoder, ToleratesDamageWhenAskedTo) {
    // A code size beyond 9 (taken as 9), then pixel codes enough for the frame;
    // a code beyond the table, decoded as the classic decoders take it.
    for (const Bytes& code : {Bytes{12, 4, 0, 0, 0, 0, 0}, kCodeBeyondTable}) {
        Decoder decoder = Decoder::open(WithCodeStream(code), {.tolerate_damage = true});
        auto frame = decoder.next();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->damaged);
    }
}

TEST(Decoder, ACutFrameShowsIndexZeroWhereItsDataEnd) {
    // Green all over, then a frame whose data end after one black pixel (Clear,
    // 1, End at 3 bits a code): the rest of it is index 0, red, whatever the
    // frame before left in the decoder's blocks (wide enough to pass what the
    // decoder clears after the last pixel itself).
    constexpr int kWidth = 64;
    Bytes file = FixtureGif(kWidth, 1, {{0, 0, kWidth, 1, Bytes(kWidth, 2)}});
    file.pop_back();
    Append(file, {0x2C, 0, 0, 0, 0, kWidth, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    Decoder decoder = Decoder::open(file, {.tolerate_damage = true});
    ASSERT_TRUE(decoder.next());
    auto cut = decoder.next();
    ASSERT_TRUE(cut);
    EXPECT_EQ(Letters(cut->rgba), "k" + std::string(kWidth - 1, 'r'));
}

TEST(Decoder, OpensFilesAndReportsThoseItCannotRead) {
    try {
        Decoder::open_file("/nonexistent/folder/file.gif");
        ADD_FAILURE() << "no error";
    } catch (const zelk::gif::Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::input_output);
        EXPECT_EQ(e.offset(), zelk::gif::Error::no_offset);
    }
}

}  // namespace
