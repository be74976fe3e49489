// The LZW decoder: the edge cases of the code-stream rules as tiny fixtures, and a
// comparison with a plain decoder that follows the rules step by step (output
// stack, lazily refilled bit buffer) on valid, mutated and random code streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "GifFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

using test::Bytes;
using test::CodeStream;
using test::PackCodes;
using test::SubBlocks;

struct Event {
    TProgressStage stage;
    int percent;
    std::string msg;
    bool operator==(const Event&) const = default;
};

struct Outcome {
    Bytes raster;
    bool damaged = false;
    std::string error;
    int64_t position = 0;
    std::vector<Event> events;
    bool operator==(const Outcome&) const = default;
};

int RowBytes(int width, int bits) { return (width * bits + 31) / 32 * 4; }

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuard = 0xA5;

Outcome Decode(const Bytes& code, int width, int height, int bits, bool interlaced, uint8_t colorBits, bool accept,
               bool listen = false) {
    Outcome out;
    const size_t size = static_cast<size_t>(RowBytes(width, bits)) * static_cast<size_t>(height);
    Bytes raster(size + kGuardBytes, 0);
    std::fill(raster.begin() + static_cast<std::ptrdiff_t>(size), raster.end(), kGuard);
    auto stream = test::StreamOf(code);
    TCodecProgressEvent progress;
    if (listen)
        progress = [&](TProgressStage stage, uint8_t percent, const std::string& msg) {
            out.events.push_back({stage, percent, msg});
        };
    try {
        DecodeLZW(stream, width, height, bits, interlaced, progress, out.damaged, raster.data(), colorBits, accept);
    } catch (const Exception& e) {
        out.error = e.Message();
    }
    out.position = stream.Position();
    EXPECT_TRUE(std::all_of(raster.begin() + static_cast<std::ptrdiff_t>(size), raster.end(),
                            [](uint8_t b) { return b == kGuard; }))
        << "wrote past the raster";
    raster.resize(size);
    out.raster = raster;
    return out;
}

// The index of picture pixel (x, y) in a bottom-up raster.
int PixelAt(const Bytes& raster, int width, int height, int bits, int x, int y) {
    const uint8_t* row = raster.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(RowBytes(width, bits));
    switch (bits) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15;
        default: return row[x];
    }
}

Bytes Picture(const Outcome& o, int width, int height, int bits = 8) {
    Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(static_cast<uint8_t>(PixelAt(o.raster, width, height, bits, x, y)));
    return out;
}

// ---- the plain decoder ------------------------------------------------------------

Outcome ReferenceDecode(const Bytes& code, int width, int height, int bits, bool interlaced, uint8_t colorBits,
                        bool accept, bool listen) {
    Outcome out;
    const int rowSize = RowBytes(width, bits);
    out.raster.assign(static_cast<size_t>(rowSize) * static_cast<size_t>(height), 0);
    const int64_t size = static_cast<int64_t>(code.size());
    int64_t pos = 0;
    auto report = [&](TProgressStage stage, int percent, const std::string& msg) {
        if (listen) out.events.push_back({stage, percent, msg});
    };
    report(TProgressStage::psStarting, 0, "");
    try {
        std::vector<uint16_t> prefix(4096, 0), suffix(4096, 0), stack;
        if (pos >= size) throw EReadError(SReadError);
        int c = code[static_cast<size_t>(pos++)];
        if (c < 2 || c > 9) {
            if (!accept) throw EInvalidGraphicOperation(SCodeSizeNotInRange);
            out.damaged = true;
            c = std::max(2, std::min(c, 9));
        }
        uint8_t buf[300] = {};
        int bitIndex = 0, bitCount = 0;
        int codeWidth = c + 1;
        uint32_t readMask = (1u << codeWidth) - 1;
        const uint32_t pixelMask = (1u << colorBits) - 1;
        const uint32_t clear = 1u << c, end = clear + 1;
        uint32_t nextFree = clear + 2, limit = 1u << codeWidth;
        uint32_t oldCode = 0, firstChar = 0;
        bool full = false;
        int col = 0, row = 0, pass = 0;

        auto nextCode = [&]() -> uint32_t {
            while (bitIndex + codeWidth > bitCount && pos < size) {
                const int drop = bitIndex / 8;
                std::memmove(buf, buf + drop, 3);
                bitIndex &= 7;
                bitCount -= drop * 8;
                const int length = code[static_cast<size_t>(pos++)];
                const int n = static_cast<int>(std::min<int64_t>(length, size - pos));
                std::memcpy(buf + bitCount / 8, code.data() + pos, static_cast<size_t>(n));
                pos += n;
                bitCount += 8 * n;
            }
            if (bitIndex + codeWidth > bitCount) return 0xFFFF;
            uint32_t v = buf[bitIndex / 8] | (buf[bitIndex / 8 + 1] << 8);
            if (codeWidth > 8) v |= buf[bitIndex / 8 + 2] << 16;
            v >>= bitIndex & 7;
            bitIndex += codeWidth;
            return v & readMask;
        };
        auto putPixel = [&](uint32_t value8) {
            const auto value = static_cast<uint8_t>(value8);
            if (row >= height) return;
            if (width > 0) {
                uint8_t* p = out.raster.data() + static_cast<size_t>(height - 1 - row) * static_cast<size_t>(rowSize);
                if (bits == 1) {
                    uint8_t& b = p[col / 8];
                    b = col % 8 == 0 ? static_cast<uint8_t>(value << 7) : static_cast<uint8_t>(b | (value << (7 - col % 8)));
                } else if (bits == 4) {
                    uint8_t& b = p[col / 2];
                    b = col % 2 == 0 ? static_cast<uint8_t>(value << 4) : static_cast<uint8_t>(b | value);
                } else if (bits == 8) {
                    p[col] = value;
                }
            }
            if (++col == width) {
                col = 0;
                row = interlaced ? NextInterlacedRow(row, height, pass) : row + 1;
            }
        };

        uint32_t cd = nextCode();
        while (cd != end && cd != 0xFFFF && row < height) {
            if (cd == clear) {
                codeWidth = c + 1;
                limit = 1u << codeWidth;
                readMask = limit - 1;
                nextFree = clear + 2;
                cd = nextCode();
                oldCode = cd;
                if (cd == 0xFFFF) break;
                firstChar = cd & pixelMask;
                putPixel(firstChar);
                full = false;
            } else {
                uint32_t current = cd;
                const uint32_t in = cd;
                stack.clear();
                if (current >= nextFree) {
                    current = oldCode;
                    stack.push_back(static_cast<uint16_t>(firstChar));
                }
                while (current > pixelMask) {
                    if (stack.size() > 4096) {
                        if (!accept) throw EInvalidGraphicOperation(SEncodedDataCorrupt);
                        out.damaged = true;
                        break;
                    }
                    stack.push_back(suffix[current]);
                    current = prefix[current];
                }
                if (out.damaged) break;
                firstChar = current & pixelMask;
                stack.push_back(static_cast<uint16_t>(firstChar));
                while (!stack.empty()) {
                    putPixel(stack.back());
                    stack.pop_back();
                }
                if (!full) {
                    prefix[nextFree] = static_cast<uint16_t>(oldCode);
                    suffix[nextFree] = static_cast<uint16_t>(firstChar);
                    ++nextFree;
                    if (nextFree >= limit) {
                        if (codeWidth < 12) {
                            ++codeWidth;
                            limit <<= 1;
                            readMask = (1u << codeWidth) - 1;
                        } else {
                            full = true;
                        }
                    }
                }
                oldCode = in;
            }
            cd = nextCode();
            if (size > 0) report(TProgressStage::psRunning, static_cast<int>(pos * 100 / size), "");
        }
        if (cd == 0xFFFF) throw EInvalidGraphicOperation(SReadError);
    } catch (const Exception& e) {
        out.error = e.Message();
        report(TProgressStage::psEnding, 0, out.error);
        out.position = pos;
        return out;
    }
    report(TProgressStage::psEnding, 100, "");
    out.position = pos;
    return out;
}

// ---- a plain encoder for test data ---------------------------------------------

Bytes Encode(const Bytes& pixels, int codeSize, size_t blockSize = 255) {
    std::vector<std::pair<uint32_t, int>> codes;
    const uint32_t clear = 1u << codeSize;
    int width = codeSize + 1;
    uint32_t next = clear + 2;
    std::map<uint32_t, uint32_t> table;
    auto reset = [&] {
        table.clear();
        width = codeSize + 1;
        next = clear + 2;
    };
    // The decoder adds each entry one code later, so the width grows one code later.
    auto added = [&] {
        ++next;
        if (next > (1u << width) && width < 12) ++width;
    };
    codes.emplace_back(clear, width);
    if (!pixels.empty()) {
        uint32_t s = pixels[0];
        for (size_t i = 1; i < pixels.size(); ++i) {
            const uint32_t key = (s << 8) | pixels[i];
            const auto it = table.find(key);
            if (it != table.end()) {
                s = it->second;
                continue;
            }
            codes.emplace_back(s, width);
            table[key] = next;
            added();
            if (next == 4096) {
                codes.emplace_back(clear, width);
                reset();
            }
            s = pixels[i];
        }
        codes.emplace_back(s, width);
        added();
    }
    codes.emplace_back(clear + 1, width);
    Bytes out{static_cast<uint8_t>(codeSize)};
    const Bytes sub = SubBlocks(PackCodes(codes), blockSize);
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
}

// Pixels with runs and repeats, so strings grow long.
Bytes PatternedPixels(std::mt19937& rng, size_t count, int colors) {
    Bytes out;
    std::uniform_int_distribution<int> color(0, colors - 1), run(1, 40), kind(0, 3);
    while (out.size() < count) {
        const int k = kind(rng);
        if (k == 0 && out.size() > 8) {  // repeat an earlier stretch
            const size_t from = std::uniform_int_distribution<size_t>(0, out.size() - 8)(rng);
            const size_t n = std::min<size_t>(std::uniform_int_distribution<size_t>(1, 200)(rng), out.size() - from);
            for (size_t i = 0; i < n; ++i) out.push_back(out[from + i]);
        } else if (k == 1) {
            out.insert(out.end(), static_cast<size_t>(run(rng)), static_cast<uint8_t>(color(rng)));
        } else {
            out.push_back(static_cast<uint8_t>(color(rng)));
        }
    }
    out.resize(count);
    return out;
}

// ---- interlaced rows ----------------------------------------------------------------

std::vector<int> RowOrder(int height) {
    std::vector<int> rows;
    int row = 0, pass = 0;
    while (row < height && rows.size() < 100) {
        rows.push_back(row);
        row = NextInterlacedRow(row, height, pass);
    }
    return rows;
}

TEST(InterlacedRows, VisitEveryRowOnceInPassOrder) {
    EXPECT_EQ(RowOrder(10), (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
    EXPECT_EQ(RowOrder(1), (std::vector<int>{0}));
    EXPECT_EQ(RowOrder(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(RowOrder(3), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(RowOrder(5), (std::vector<int>{0, 4, 2, 1, 3}));
    int pass = 0;
    EXPECT_EQ(NextInterlacedRow(0, 1, pass), 1);  // a picture 1 row high: row 1 ends it
    EXPECT_EQ(pass, 3);
    for (int h = 1; h < 40; ++h) {
        std::vector<int> rows = RowOrder(h);
        std::sort(rows.begin(), rows.end());
        ASSERT_EQ(rows.size(), static_cast<size_t>(h));
        for (int i = 0; i < h; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)], i);
    }
}

TEST(Decoder, InterlacedRowsAreStoredInTheirPlaces) {
    // Row r of the stream holds value r: decoded, picture row y holds the stream row
    // that the pass order puts there.
    for (int height : {10, 3, 1}) {
        SCOPED_TRACE(height);
        const std::vector<int> order = RowOrder(height);
        Bytes pixels;
        for (int r = 0; r < height; ++r) pixels.insert(pixels.end(), 2, static_cast<uint8_t>(r));
        const Outcome o = Decode(Encode(pixels, 4), 2, height, 8, true, 4, true);
        EXPECT_EQ(o.error, "");
        for (int r = 0; r < height; ++r) EXPECT_EQ(PixelAt(o.raster, 2, height, 8, 0, order[static_cast<size_t>(r)]), r);
    }
}

// ---- the code-stream rules as fixtures ----------------------------------------------

TEST(Decoder, OnePixelFrame) {
    const Outcome o = Decode(CodeStream(2, {4, 0, 5}, 3), 1, 1, 8, false, 1, true);
    EXPECT_EQ(o.error, "");
    EXPECT_FALSE(o.damaged);
    EXPECT_EQ(Picture(o, 1, 1), (Bytes{0}));
}

TEST(Decoder, FixturesOfTheCodeRules) {
    struct Case {
        const char* name;
        Bytes code;
        int width, height;
        uint8_t colorBits;
        Bytes picture;
        std::string error;
        bool damaged;
    };
    const std::vector<Case> cases = {
        // Without a leading Clear the first code adds entry 6 from old code 0 and its
        // own first pixel: "0 1".
        {"no leading Clear", CodeStream(2, {1, 6, 5}, 3), 3, 1, 2, {1, 0, 1}, "", false},
        // KwKwK: 1, then 6 = next free code: "1" + "1".
        {"KwKwK", CodeStream(2, {4, 1, 6, 5}, 3), 3, 1, 2, {1, 1, 1}, "", false},
        // A code beyond the next free code is taken as KwKwK too.
        {"code above next free", CodeStream(2, {4, 2, 7, 5}, 3), 3, 1, 2, {2, 2, 2}, "", false},
        // The code after a Clear is masked and stored as a pixel (5 & 3 = 1).
        {"End right after Clear is a pixel", CodeStream(2, {4, 5, 5}, 3), 1, 1, 2, {1}, "", false},
        // Codes up to the pixel mask are pixels: with 8 colour bits, entry 6 ("1 2") is pixel 6.
        {"literal rule", CodeStream(2, {4, 1, 2, 6, 5}, 3), 3, 1, 8, {1, 2, 6}, "", false},
        {"the same codes with 2 colour bits", CodeStream(2, {4, 1, 2, 6, 5}, 3), 4, 1, 2, {1, 2, 1, 2}, "", false},
        // The picture is complete: the code after the last pixel is read, then decoding stops.
        {"picture complete without End", CodeStream(2, {4, 1, 2, 3}, 3), 3, 1, 2, {1, 2, 3}, "", false},
        // Clear and one pixel fill the only byte; the next code cannot be read.
        {"data end before End", CodeStream(3, {8, 1}, 4), 2, 1, 3, {1, 0}, "Stream read error", false},
        {"nothing after the code size", Bytes{2}, 1, 1, 2, {0}, "Stream read error", false},
        {"a terminator inside the data is passed over",
         [] {
             Bytes b{2};
             const Bytes data = PackCodes({{4, 3}, {1, 3}, {2, 3}, {5, 3}});
             b.insert(b.end(), {1, data[0], 0, 0, static_cast<uint8_t>(data.size() - 1)});
             b.insert(b.end(), data.begin() + 1, data.end());
             b.push_back(0);
             return b;
         }(),
         2, 1, 2, {1, 2}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Decode(c.code, c.width, c.height, 8, false, c.colorBits, true);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.damaged, c.damaged);
        EXPECT_EQ(Picture(o, c.width, c.height), c.picture);
    }
}

TEST(Decoder, EndingExactlyAfterTheLastPixel) {
    // 1 x 1 picture, code size 2: Clear and one pixel take 6 bits of the only byte.
    // The 2 bits left cannot form a 3-bit code: the read of the code after the pixel fails.
    EXPECT_EQ(Decode(Bytes{2, 1, PackCodes({{4, 3}, {1, 3}})[0], 0}, 1, 1, 8, false, 2, true).error, "Stream read error");
    // With a padding byte the next code can be read, and the complete picture ends decoding.
    const Outcome padded = Decode(Bytes{2, 2, PackCodes({{4, 3}, {1, 3}})[0], 0, 0}, 1, 1, 8, false, 2, true);
    EXPECT_EQ(padded.error, "");
    EXPECT_EQ(Picture(padded, 1, 1), (Bytes{1}));
}

TEST(Decoder, CodeSizeOutsideTwoToNine) {
    // Code size 1 is clamped to 2: the Clear code (4) still works, the first other code stops decoding.
    const Bytes code = CodeStream(1, {4, 1, 4, 1, 2, 5}, 3);
    const Outcome tolerated = Decode(code, 4, 1, 8, false, 1, true);
    EXPECT_EQ(tolerated.error, "");
    EXPECT_TRUE(tolerated.damaged);
    EXPECT_EQ(Picture(tolerated, 4, 1), (Bytes{1, 1, 0, 0}));
    EXPECT_EQ(Decode(code, 4, 1, 8, false, 1, false).error, "GIF code size not in range 2 to 9");
    EXPECT_TRUE(Decode(CodeStream(10, {1024}, 11), 1, 1, 8, false, 8, true).damaged);
    EXPECT_EQ(Decode(CodeStream(12, {0}, 13), 1, 1, 8, false, 8, false).error, "GIF code size not in range 2 to 9");
}

TEST(Decoder, ALoopInTheTableIsCorruptData) {
    // Clear, 7 (beyond the table: a pixel), then 6 and 7 as KwKwK codes make entry 6
    // point to 7 and entry 7 to 6; code 6 then never reaches a pixel.
    std::vector<std::pair<uint32_t, int>> codes = {{4, 3}, {7, 3}, {6, 3}, {7, 3}, {6, 4}, {5, 4}};
    Bytes data = PackCodes(codes);
    Bytes stream{2, static_cast<uint8_t>(data.size())};
    stream.insert(stream.end(), data.begin(), data.end());
    stream.push_back(0);
    const Outcome tolerated = Decode(stream, 20, 1, 8, false, 1, true);
    EXPECT_EQ(tolerated.error, "");
    EXPECT_TRUE(tolerated.damaged);
    const Outcome rejected = Decode(stream, 20, 1, 8, false, 1, false);
    EXPECT_EQ(rejected.error, "GIF encoded data is corrupt");
    EXPECT_EQ(rejected.raster, tolerated.raster);  // what was stored stays
}

TEST(Decoder, AFullTableAddsNothingUntilAClear) {
    // 4096 - 6 entries fill the table at code size 2; the width then stays 12.
    const int pixels = 4200;
    std::vector<std::pair<uint32_t, int>> codes = {{4, 3}};
    int width = 3;
    uint32_t next = 6;
    for (int i = 0; i < pixels; ++i) {
        codes.emplace_back(static_cast<uint32_t>(i % 2), width);
        if (i > 0 && next < 4096) {
            ++next;
            if (next >= (1u << width) && width < 12) ++width;
        }
    }
    // With the table full, code 6 (entry "0 1") still expands; then a Clear goes back to 3 bits.
    codes.emplace_back(6, 12);
    codes.emplace_back(4, 12);
    codes.emplace_back(1, 3);
    codes.emplace_back(5, 3);
    Bytes stream{2};
    const Bytes sub = SubBlocks(PackCodes(codes));
    stream.insert(stream.end(), sub.begin(), sub.end());
    const Outcome o = Decode(stream, pixels + 3, 1, 8, false, 1, true);
    EXPECT_EQ(o.error, "");
    const Bytes picture = Picture(o, pixels + 3, 1);
    EXPECT_EQ(picture[pixels], 0);
    EXPECT_EQ(picture[pixels + 1], 1);
    EXPECT_EQ(picture[pixels + 2], 1);
}

TEST(Decoder, PixelsPackAtOneAndFourBits) {
    const Bytes pixels = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
    const Outcome one = Decode(Encode(pixels, 2), 10, 1, 1, false, 1, true);
    EXPECT_EQ(one.raster, (Bytes{0xB2, 0xC0, 0, 0}));
    const Bytes nibbles = {15, 1, 7};
    const Outcome four = Decode(Encode(nibbles, 4), 3, 1, 4, false, 4, true);
    EXPECT_EQ(four.raster, (Bytes{0xF1, 0x70, 0, 0}));
}

TEST(Decoder, ProgressIsReportedOnlyToAListener) {
    const Bytes code = Encode({1, 2, 3, 1, 2, 3}, 2, 2);
    const Outcome o = Decode(code, 3, 2, 8, false, 2, true, true);
    ASSERT_GE(o.events.size(), 3u);
    EXPECT_EQ(o.events.front(), (Event{TProgressStage::psStarting, 0, ""}));
    EXPECT_EQ(o.events.back(), (Event{TProgressStage::psEnding, 100, ""}));
    for (size_t i = 1; i + 1 < o.events.size(); ++i) {
        EXPECT_EQ(o.events[i].stage, TProgressStage::psRunning);
        EXPECT_LE(o.events[i].percent, 100);
    }
    Bytes cut = code;
    cut.resize(cut.size() - 3);
    const Outcome failed = Decode(cut, 3, 2, 8, false, 2, true, true);
    EXPECT_EQ(failed.events.back(), (Event{TProgressStage::psEnding, 0, "Stream read error"}));
    const Outcome missing = Decode({}, 3, 2, 8, false, 2, true, true);
    EXPECT_EQ(missing.events, (std::vector<Event>{{TProgressStage::psStarting, 0, ""},
                                                  {TProgressStage::psEnding, 0, "Stream read error"}}));
}

TEST(Decoder, AFrameWithoutColumnsStoresNothing) {
    const Outcome o = Decode(CodeStream(2, {4, 1, 1, 5}, 3), 0, 5, 8, false, 1, true);
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.raster.empty());
}

// ---- against the plain decoder ------------------------------------------------------

void ExpectSameAsReference(const Bytes& code, int width, int height, int bits, bool interlaced, uint8_t colorBits,
                           bool accept, bool listen, const std::string& what) {
    const Outcome mine = Decode(code, width, height, bits, interlaced, colorBits, accept, listen);
    const Outcome ref = ReferenceDecode(code, width, height, bits, interlaced, colorBits, accept, listen);
    ASSERT_EQ(mine.error, ref.error) << what;
    ASSERT_EQ(mine.damaged, ref.damaged) << what;
    ASSERT_EQ(mine.raster, ref.raster) << what;
    ASSERT_EQ(mine.events, ref.events) << what;
    ASSERT_EQ(mine.position, ref.position) << what;
}

TEST(DecoderAgainstReference, ValidStreamsGiveTheirPixels) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        const int colorBits = 1 + round % 8;
        const int width = 1 + static_cast<int>(rng() % 70), height = 1 + static_cast<int>(rng() % 30);
        const Bytes pixels = PatternedPixels(rng, static_cast<size_t>(width * height), 1 << colorBits);
        const Bytes code = Encode(pixels, std::max(2, colorBits), 1 + rng() % 255);
        const bool interlaced = round % 3 == 0;
        const int bits = colorBits == 1 ? 1 : colorBits <= 4 ? 4 : 8;
        const std::string what = "round " + std::to_string(round);
        const Outcome mine = Decode(code, width, height, bits, interlaced, static_cast<uint8_t>(colorBits), false);
        ASSERT_EQ(mine.error, "") << what;
        ASSERT_FALSE(mine.damaged) << what;
        if (!interlaced) {
            ASSERT_EQ(Picture(mine, width, height, bits), pixels) << what;
        }
        ExpectSameAsReference(code, width, height, bits, interlaced, static_cast<uint8_t>(colorBits), false, round % 5 == 0,
                              what);
    }
}

TEST(DecoderAgainstReference, LargePicturesFillAndClearTheTable) {
    std::mt19937 rng(99);
    for (int round = 0; round < 6; ++round) {
        const int width = 300 + round * 17, height = 200;
        const Bytes pixels = PatternedPixels(rng, static_cast<size_t>(width * height), round % 2 ? 256 : 16);
        const Bytes code = Encode(pixels, 8);
        ExpectSameAsReference(code, width, height, 8, round % 3 == 2, 8, false, false, "round " + std::to_string(round));
        const Outcome mine = Decode(code, width, height, 8, false, 8, false);
        EXPECT_EQ(Picture(mine, width, height), pixels);
    }
}

TEST(DecoderAgainstReference, MutatedAndRandomStreams) {
    std::mt19937 rng(77);
    for (int round = 0; round < 3000; ++round) {
        const int width = static_cast<int>(rng() % 40), height = 1 + static_cast<int>(rng() % 20);
        const uint8_t colorBits = static_cast<uint8_t>(rng() % 9);
        const int bits = std::vector<int>{1, 4, 8, 8}[rng() % 4];
        Bytes code;
        if (round % 3 == 0) {
            // Random sub-block bytes behind a random code size.
            code.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 12 : 2 + rng() % 8));
            Bytes data(rng() % 200);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            const Bytes sub = SubBlocks(data, 1 + rng() % 255, rng() % 4 != 0);
            code.insert(code.end(), sub.begin(), sub.end());
        } else {
            const int cs = 2 + static_cast<int>(rng() % 7);
            code = Encode(PatternedPixels(rng, static_cast<size_t>(std::max(width, 1) * height), 1 << cs), cs);
            for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips) {
                const size_t at = 2 + rng() % std::max<size_t>(code.size() - 2, 1);
                if (at < code.size()) code[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            if (rng() % 4 == 0) code.resize(rng() % code.size());
        }
        const bool accept = rng() % 2 == 0;
        ExpectSameAsReference(code, width, height, bits, rng() % 3 == 0, colorBits, accept, rng() % 4 == 0,
                              "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace zelk
