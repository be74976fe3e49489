// The LZW encoder: exact bytes of small rasters, table resets, sub-block cutting,
// progress and failures, and byte identity with the plain encoder on many rasters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "WriteFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::ShortStream;

using test::Bytes;
using test::EmittedCode;
using test::MakeRaster;
using test::PlainLzwEncoder;
using test::RandomIndices;
using test::Raster;

// ---- exact bytes -------------------------------------------------------------------

struct ExactCase {
    const char* name;
    int width;
    int height;
    // Also sets the first output byte: 8 and 4 are written as they are, while 1-bit pixels use
    // code size 2, so clear is 4, end is 5 and codes start at 3 bits.
    int bits;
    Bytes indices;  // top row first
    // Every case fits in one sub-block: the code size byte, a length byte, that many bytes of
    // codes packed from the low bit up, and the zero terminator.
    Bytes expected;
};

TEST(LzwEncoder, SmallRastersGiveExactBytes) {
    // The codes for 5 5 are 256, 5, 5 and 257 at 9 bits each, 36 bits in five bytes. Bit 8 is the
    // clear code, bits 9 and 11 the first 5 (together 0x0B), bits 18 and 20 the second (0x14),
    // bits 27 and 35 the end code (0x08 0x08). For 0 1 1 0 the third pixel code assigns string 8,
    // which no longer fits 3 bits, so the last 0 and the end code take 4 bits.
    const ExactCase cases[] = {
        {"8 bits, no rows", 0, 0, 8, {}, {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}},
        {"8 bits, 5 5", 2, 1, 8, {5, 5}, {0x08, 0x05, 0x00, 0x0B, 0x14, 0x08, 0x08, 0x00}},
        {"1 bit, 0 1 1 0", 4, 1, 1, {0, 1, 1, 0}, {0x02, 0x03, 0x44, 0x02, 0x05, 0x00}},
        {"4 bits, two rows", 3, 2, 4, {1, 2, 3, 4, 5, 6}, {0x04, 0x05, 0x30, 0x88, 0x41, 0x8A, 0x89, 0x00}},
        // Rows without pixels still leave Prefix at 0: clear, 0, end at 3 bits.
        {"1 bit, rows of no pixels", 0, 3, 1, {}, {0x02, 0x02, 0x44, 0x01, 0x00}},
        // One pixel: clear 16, 7, end 17 at 5 bits.
        {"4 bits, one pixel", 1, 1, 4, {7}, {0x04, 0x02, 0xF0, 0x44, 0x00}},
        // A string spans the row boundary: 1 1 / 1 1 codes 4 1 6 1 5.
        {"1 bit, string across rows", 2, 2, 1, {1, 1, 1, 1}, {0x02, 0x02, 0x8C, 0x53, 0x00}},
    };
    for (const ExactCase& c : cases) {
        const Raster r = MakeRaster(c.width, c.height, c.bits, c.indices);
        EXPECT_EQ(test::Encode(r), c.expected) << c.name;
        // The plain encoder is held to the same literal bytes, because later tests use it as the
        // reference and by themselves show only that two encoders agree.
        PlainLzwEncoder plain;
        EXPECT_EQ(plain.Encode(r, false), c.expected) << c.name << " (plain encoder)";
    }
}

TEST(LzwEncoder, BytesBeyondTheLastPixelOfARowAreIgnored) {
    // Three 4-bit pixels take 12 bits of a 4-byte row: byte 0 and the high nibble of byte 1. The
    // encoder has to stop by pixel count, not at the end of a byte or row.
    Raster r = MakeRaster(3, 2, 4, {1, 2, 3, 4, 5, 6});
    Raster noisy = r;
    for (size_t row = 0; row < 2; ++row) {
        noisy.stored[row * 4 + 1] |= 0x0F;  // the low nibble after pixel 3
        noisy.stored[row * 4 + 2] = 0xAB;   // row padding
        noisy.stored[row * 4 + 3] = 0xCD;
    }
    EXPECT_EQ(test::Encode(noisy), test::Encode(r));

    Raster bits = MakeRaster(3, 1, 1, {1, 0, 1});
    Raster noisyBits = bits;
    // 1-bit pixels fill a byte from the top, so these three are bits 7 to 5 and 0x1F sets the five
    // bits below them.
    noisyBits.stored[0] |= 0x1F;  // bits after the third pixel
    noisyBits.stored[3] = 0xFF;
    EXPECT_EQ(test::Encode(noisyBits), test::Encode(bits));
}

// ---- table resets and sub-blocks ------------------------------------------------------

// Noise fills the table quickly: each pixel pair is a new string.
Raster NoiseRaster(int width, int height, uint32_t seed) {
    // The factors are widened first, so the product is not computed in int.
    return MakeRaster(width, height, 8, RandomIndices(static_cast<size_t>(width) * static_cast<size_t>(height), 8, seed));
}

// The index in emitted of the first clear code after the one that starts the data.
size_t FirstResetClear(const std::vector<EmittedCode>& emitted, uint32_t clear) {
    // The search starts at 1 because entry 0 is the opening clear code. For the same reason 0 can
    // stand for "no reset found".
    for (size_t i = 1; i < emitted.size(); ++i)
        if (emitted[i].code == clear) return i;
    return 0;
}

TEST(LzwEncoder, AFullTableEmitsThePixelThenAClearAndStartsAgainAtTheFirstWidth) {
    const Raster r = NoiseRaster(100, 60, 7);
    PlainLzwEncoder plain;
    const Bytes expected = plain.Encode(r, false);
    // The checks below read the plain encoder's record of codes. They describe the tested encoder
    // only because the bytes of both are equal, so the test stops here if they are not.
    ASSERT_EQ(test::Encode(r), expected);
    ASSERT_FALSE(plain.resetPixels.empty());

    const auto& e = plain.emitted;
    // The expected place is 3839: entry 0 is the opening clear, 1 to 3837 are string codes that
    // each assign one table entry from 258 on, and 3838 is the pixel.
    const size_t clearAt = FirstResetClear(e, 256);
    ASSERT_GT(clearAt, 2u);
    // Codes 258..4094 were assigned by the codes emitted before the pixel code:
    // the clear at the start, 4094 - 257 string codes, the pixel, the clear.
    EXPECT_EQ(clearAt, 1 + (4094 - 257) + 1);
    // Positions count pixels along the rows from the top, so at width 100 position 4210 would be x
    // 10, y 42.
    const size_t resetPixel = plain.resetPixels[0];
    const int x = static_cast<int>(resetPixel % 100);
    const int y = static_cast<int>(resetPixel / 100);
    // Rows are stored bottom up: the top row, y 0, is row 59 of the 60 in memory.
    const uint8_t* row = r.stored.data() + static_cast<size_t>(r.height - 1 - y) * ScanLineBytes(100, 8);
    EXPECT_EQ(e[clearAt - 1], (EmittedCode{row[x], 12})) << "the pixel's own code, still at 12 bits";
    EXPECT_EQ(e[clearAt], (EmittedCode{256, 12}));
    // The old width holds up to and including the clear code, and only the code after it is
    // narrow. Switching one code earlier or later would shift every bit that follows.
    EXPECT_EQ(e[clearAt + 1].width, 9) << "coding goes on at m + 1 bits";
}

TEST(LzwEncoder, AFullTableReadsBackThroughTheDecoder) {
    // Several resets, with long strings as well as short ones, at every depth.
    for (int bits : {1, 4, 8}) {
        // 301 pixels take 38, 151 or 301 bytes at 1, 4 and 8 bits. None is a multiple of 4, so
        // each depth has row padding, and the two lower depths also have unused bits in the last
        // pixel byte.
        const int width = 301;
        const int height = 97;
        const Bytes indices = RandomIndices(static_cast<size_t>(width) * height, bits, 11u + bits, 3);
        const Raster r = MakeRaster(width, height, bits, indices);
        const Bytes coded = test::Encode(r);
        TMemoryStream in = test::StreamOf(coded);
        // Starts as zeros, and the comparison below covers whole stored rows, so the padding has
        // to match as well as the pixels.
        Bytes raster(r.stored.size(), 0);
        const TLzwDecodeResult result = DecodeLZW(in, BottomUpRaster(raster.data(), width, height, bits),
                                                  {.ColorBits = static_cast<uint8_t>(bits), .Damage = dpReject});
        EXPECT_FALSE(result.Damaged) << bits;
        EXPECT_TRUE(result.Complete) << bits;
        EXPECT_EQ(raster, r.stored) << bits;
    }
}

TEST(LzwEncoder, ARasterEndingRightAfterAResetRepeatsThePixelCodeBeforeTheEnd) {
    // Find where the first reset happens on a long noise row, then cut the row there.
    const Bytes noise = RandomIndices(20000, 8, 3);
    PlainLzwEncoder probe;
    probe.Encode(MakeRaster(20000, 1, 8, noise), false);
    ASSERT_FALSE(probe.resetPixels.empty());
    // The probe gives the index of the pixel that met the full table; adding 1 makes it a count,
    // so that pixel becomes the last of the row. Codes depend only on pixels already read, so the
    // cut leaves the first reset where it was.
    const int width = static_cast<int>(probe.resetPixels[0]) + 1;

    const Raster r = MakeRaster(width, 1, 8, Bytes(noise.begin(), noise.begin() + width));
    PlainLzwEncoder plain;
    const Bytes expected = plain.Encode(r, false);
    EXPECT_EQ(test::Encode(r), expected);
    const auto& e = plain.emitted;
    ASSERT_GE(e.size(), 4u);
    const uint8_t last = noise[static_cast<size_t>(width - 1)];
    // The pixel goes out at 12 bits before the clear, yet it also remains the pending string for
    // the new table. With no pixel left to extend it, the end of the data writes it again at 9
    // bits. These reads go through a reference to plain.emitted, so they have to stay ahead of the
    // second plain.Encode below.
    EXPECT_EQ(e[e.size() - 4], (EmittedCode{last, 12}));
    EXPECT_EQ(e[e.size() - 3], (EmittedCode{256, 12}));
    EXPECT_EQ(e[e.size() - 2], (EmittedCode{last, 9}));
    EXPECT_EQ(e[e.size() - 1], (EmittedCode{257, 9}));

    // The same at the end of a row that is not the last: the next row starts afresh.
    const Bytes two = test::Concat({Bytes(noise.begin(), noise.begin() + width), Bytes(noise.begin(), noise.begin() + width)});
    const Raster r2 = MakeRaster(width, 2, 8, two);
    EXPECT_EQ(test::Encode(r2), plain.Encode(r2, false));
}

TEST(LzwEncoder, EverySubBlockButTheLastHolds255Bytes) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{40, 30}, {255, 8}, {1000, 7}}) {
        const Bytes coded = test::Encode(NoiseRaster(width, height, 5));
        const std::vector<int> lengths = test::SubBlockLengths(coded);
        ASSERT_GE(lengths.size(), 3u);
        EXPECT_EQ(lengths.back(), 0);
        // The last two entries are the final data block, which may be short, and the terminator.
        // Of lengths 255, 255, 40, 0 the loop checks the first two.
        for (size_t i = 0; i + 2 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 255) << width << "x" << height << " #" << i;
        EXPECT_GE(lengths[lengths.size() - 2], 1);
        EXPECT_LE(lengths[lengths.size() - 2], 255);
    }
}

TEST(LzwEncoder, CodesThatFillTheLastSubBlockExactlyLeaveOnlyTheTerminator) {
    // 1-bit noise with the width grown to 4 bits early: search a pixel count whose
    // codes end exactly on a sub-block boundary and compare with the plain encoder.
    const Bytes noise = RandomIndices(6000, 1, 9);
    bool found = false;
    for (int width = 1000; width < 6000 && !found; ++width) {
        const Raster r = MakeRaster(width, 1, 1, Bytes(noise.begin(), noise.begin() + width));
        PlainLzwEncoder plain;
        const Bytes expected = plain.Encode(r, false);
        const std::vector<int> lengths = test::SubBlockLengths(expected);
        // With the last data block exactly full, nothing is left to flush at the end. Writing an
        // empty block there would add a second zero, since a zero length is itself the terminator.
        if (lengths.size() >= 2 && lengths[lengths.size() - 2] == 255) {
            found = true;
            EXPECT_EQ(test::Encode(r), expected) << width;
        }
    }
    // Without this check the test would pass with nothing compared if no width reached the
    // boundary.
    EXPECT_TRUE(found);
}

// ---- identity with the plain encoder -------------------------------------------------------

TEST(LzwEncoder, MatchesThePlainEncoderOnRandomRasters) {
    for (int bits : {1, 4, 8}) {
        for (int run : {1, 4, 40}) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                // std::mt19937 gives the same sequence for a seed everywhere, so the bits, run and
                // seed in a failure message are enough to rebuild the raster.
                std::mt19937 rng(seed * 31 + static_cast<uint32_t>(bits) + static_cast<uint32_t>(run));
                const int width = 1 + static_cast<int>(rng() % 700);
                const int height = 1 + static_cast<int>(rng() % 90);
                const int distinct = static_cast<int>(rng() % 2) ? 0 : 2 + static_cast<int>(rng() % 3);
                const Bytes indices =
                    RandomIndices(static_cast<size_t>(width) * static_cast<size_t>(height), bits, seed, run, distinct);
                const Raster r = MakeRaster(width, height, bits, indices);
                for (bool interlaced : {false, true}) {
                    PlainLzwEncoder plain;
                    // A fresh plain encoder is used for each comparison, and the first mismatch
                    // ends the test instead of printing many long byte lists.
                    ASSERT_EQ(test::Encode(r, interlaced), plain.Encode(r, interlaced))
                        << bits << " bits, run " << run << ", seed " << seed << ", " << width << "x" << height
                        << (interlaced ? " interlaced" : "");
                }
            }
        }
    }
}

TEST(LzwEncoder, MatchesThePlainEncoderOnFlatAndStripedRasters) {
    // Very long strings: a flat picture grows one string by one pixel per code.
    const struct {
        int width, height, bits;
        Bytes indices;
    } cases[] = {
        {4000, 40, 8, Bytes(160000, 200)},
        {3001, 3, 1, Bytes(9003, 1)},
        {513, 257, 4, RandomIndices(513 * 257, 4, 77, 300, 2)},
    };
    // In the flat 160000-pixel picture the codes cover 1, 2, 3 and so on pixels. 565 codes cover
    // 565 * 566 / 2 = 159895, and one more takes the remaining 105, so this case tests long
    // strings without ever filling the table.
    for (const auto& c : cases) {
        const Raster r = MakeRaster(c.width, c.height, c.bits, c.indices);
        PlainLzwEncoder plain;
        EXPECT_EQ(test::Encode(r), plain.Encode(r, false)) << c.width << "x" << c.height;
    }
}

// ---- progress and failures ---------------------------------------------------------------

struct ProgressCall {
    TProgressStage stage;
    // In the final psEnding call this is 100 after success and 0 after a failure.
    uint8_t percent;
    // Empty unless an exception that carries a text ended the coding; then it is that text.
    std::string message;
    bool operator==(const ProgressCall&) const = default;
};

TEST(LzwEncoder, ReportsStartingEachRowAndEnding) {
    std::vector<ProgressCall> calls;
    // The percentage is finished rows * 100 / height, cut to a whole number: 33, 66 and 100 for
    // three rows.
    const Raster r = MakeRaster(2, 3, 8, {1, 2, 3, 4, 5, 6});
    test::Encode(r, false, [&](TProgressStage s, uint8_t p, const std::string& m) { calls.push_back({s, p, m}); });
    const std::vector<ProgressCall> expected = {
        {TProgressStage::psStarting, 0, ""}, {TProgressStage::psRunning, 33, ""}, {TProgressStage::psRunning, 66, ""},
        {TProgressStage::psRunning, 100, ""}, {TProgressStage::psEnding, 100, ""},
    };
    EXPECT_EQ(calls, expected);
}

TEST(LzwEncoder, InterlacedProgressNeverPassesAHundred) {
    std::vector<ProgressCall> calls;
    const Raster r = MakeRaster(3, 5, 4, RandomIndices(15, 4, 1));
    test::Encode(r, true, [&](TProgressStage s, uint8_t p, const std::string& m) { calls.push_back({s, p, m}); });
    // One start, one call for each of the five rows over all passes together, and one end.
    ASSERT_EQ(calls.size(), 7u);
    for (const ProgressCall& c : calls) EXPECT_LE(c.percent, 100);
    EXPECT_EQ(calls.back(), (ProgressCall{TProgressStage::psEnding, 100, ""}));
}

TEST(LzwEncoder, AHandlerRaisingAtTheStartLeavesOnlyTheCodeSizeByte) {
    std::vector<ProgressCall> calls;
    TMemoryStream out;
    const Raster r = MakeRaster(2, 1, 8, {5, 5});
    auto handler = [&](TProgressStage s, uint8_t p, const std::string& m) {
        calls.push_back({s, p, m});
        // The start is reported after the code size byte is written but before any code, which is
        // why 0x08 alone remains in the stream.
        if (s == TProgressStage::psStarting) Abort();
    };
    EXPECT_THROW(EncodeLZW(out, r.Header(), false, handler, r.stored.data()), EAbort);
    EXPECT_EQ(out.Bytes(), (Bytes{0x08}));
    const std::vector<ProgressCall> expected = {{TProgressStage::psStarting, 0, ""},
                                                {TProgressStage::psEnding, 0, SOperationAborted}};
    EXPECT_EQ(calls, expected);
}

TEST(LzwEncoder, AHandlerRaisingMidwayLeavesWholeSubBlocksAndEndsWithItsMessage) {
    const Raster r = NoiseRaster(500, 20, 2);
    std::vector<ProgressCall> calls;
    TMemoryStream out;
    auto handler = [&](TProgressStage s, uint8_t p, const std::string& m) {
        calls.push_back({s, p, m});
        // Row 10 of 20 is the first to reach 50 percent. By then 5000 noise pixels are coded, so
        // whole sub-blocks have been written.
        if (s == TProgressStage::psRunning && p >= 50) throw EInvalidGraphicOperation("stop here");
    };
    EXPECT_THROW(EncodeLZW(out, r.Header(), false, handler, r.stored.data()), EInvalidGraphicOperation);
    EXPECT_EQ(calls.back(), (ProgressCall{TProgressStage::psEnding, 0, "stop here"}));
    // What reached the stream is a prefix of the full output, cut after a whole sub-block.
    const Bytes full = test::Encode(r);
    const Bytes& got = out.Bytes();
    ASSERT_GT(got.size(), 1u);
    // After the code size byte each full sub-block takes 256 bytes, a length byte and 255 of data.
    // A remainder other than 0 would mean that a partial block, the end code or the terminator was
    // written after the failure.
    EXPECT_EQ((got.size() - 1) % 256, 0u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
}

TEST(LzwEncoder, AnythingAHandlerThrowsStillGetsTheEnding) {
    const Raster r = MakeRaster(2, 2, 8, {1, 2, 3, 4});
    std::vector<ProgressCall> calls;
    auto handler = [&](TProgressStage s, uint8_t p, const std::string& m) {
        calls.push_back({s, p, m});
        // An int is not a std::exception and has no text, so the ending carries an empty message
        // while the int itself still reaches the caller.
        if (s == TProgressStage::psRunning) throw 42;
    };
    TMemoryStream out;
    EXPECT_THROW(EncodeLZW(out, r.Header(), false, handler, r.stored.data()), int);
    EXPECT_EQ(calls.back(), (ProgressCall{TProgressStage::psEnding, 0, ""}));
}

TEST(LzwEncoder, AShortWriteFailsAndStillReportsTheEnd) {
    const Raster r = NoiseRaster(60, 60, 4);
    // The first sub-block ends at byte 257, counting the code size byte. Limit 0 therefore fails
    // on the code size byte, 1 and 100 in the first sub-block, and 300 in the second.
    for (int64_t limit : {0, 1, 100, 300}) {
        ShortStream out(limit);
        std::vector<ProgressCall> calls;
        auto handler = [&](TProgressStage s, uint8_t p, const std::string& m) { calls.push_back({s, p, m}); };
        EXPECT_THROW(EncodeLZW(out, r.Header(), false, handler, r.stored.data()), EWriteError) << limit;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), (ProgressCall{TProgressStage::psEnding, 0, SWriteError})) << limit;
    }
}

TEST(LzwEncoder, AppendsAtTheStreamPosition) {
    TMemoryStream out;
    // Existing content shows that the encoder neither rewinds nor clears the stream; the bytes
    // after it are those of the 5 5 case above.
    out.WriteBuffer("abc", 3);
    const Raster r = MakeRaster(2, 1, 8, {5, 5});
    EncodeLZW(out, r.Header(), false, {}, r.stored.data());
    EXPECT_EQ(out.Bytes(), (Bytes{'a', 'b', 'c', 0x08, 0x05, 0x00, 0x0B, 0x14, 0x08, 0x08, 0x00}));
}

}  // namespace
}  // namespace zelk
