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

// One decode as a test sets it up: the frame, its raster and what to tell the decoder.
struct FrameSetup {
    int width = 1;
    int height = 1;
    int bits = 8;
    bool interlaced = false;
    uint8_t colorBits = 8;
    TDamagePolicy damage = dpTolerate;
    bool listen = false;
    bool topDown = false;
};

struct Outcome {
    Bytes raster;  // always bottom-up, as a BMP pixel array
    bool damaged = false;
    bool complete = false;
    bool beyondTable = false;
    std::string error;
    int64_t position = 0;
    std::vector<Event> events;
    bool operator==(const Outcome&) const = default;
};

size_t RowSize(const FrameSetup& s) { return ScanLineBytes(s.width, s.bits); }

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuard = 0xA5;

Outcome Decode(const Bytes& code, const FrameSetup& s) {
    Outcome out;
    const size_t rowSize = RowSize(s);
    const size_t size = rowSize * static_cast<size_t>(s.height);
    Bytes raster(size + kGuardBytes, 0);
    std::fill(raster.begin() + static_cast<std::ptrdiff_t>(size), raster.end(), kGuard);
    auto stream = test::StreamOf(code);
    TLzwDecodeOptions options{.Interlaced = s.interlaced, .ColorBits = s.colorBits, .Damage = s.damage};
    if (s.listen)
        options.Progress = [&](TProgressStage stage, uint8_t percent, const std::string& msg) {
            out.events.push_back({stage, percent, msg});
        };
    const TLzwRaster target = s.topDown ? TopDownRaster(raster.data(), s.width, s.height, s.bits)
                                        : BottomUpRaster(raster.data(), s.width, s.height, s.bits);
    try {
        const TLzwDecodeResult result = DecodeLZW(stream, target, options);
        out.damaged = result.Damaged;
        out.complete = result.Complete;
        out.beyondTable = result.CodeBeyondTable;
    } catch (const Exception& e) {
        out.error = e.Message();
    }
    out.position = stream.Position();
    EXPECT_TRUE(std::all_of(raster.begin() + static_cast<std::ptrdiff_t>(size), raster.end(),
                            [](uint8_t b) { return b == kGuard; }))
        << "wrote past the raster";
    raster.resize(size);
    if (s.topDown)
        for (int y = 0; y < s.height / 2; ++y)
            std::swap_ranges(raster.begin() + static_cast<std::ptrdiff_t>(rowSize * y),
                             raster.begin() + static_cast<std::ptrdiff_t>(rowSize * (y + 1)),
                             raster.begin() + static_cast<std::ptrdiff_t>(rowSize * (s.height - 1 - y)));
    out.raster = raster;
    return out;
}

// The index of picture pixel (x, y) in a bottom-up raster.
int PixelAt(const Bytes& raster, const FrameSetup& s, int x, int y) {
    return static_cast<int>(GetRowPixel(raster.data() + static_cast<size_t>(s.height - 1 - y) * RowSize(s), x, s.bits));
}

Bytes Picture(const Outcome& o, const FrameSetup& s) {
    Bytes out;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) out.push_back(static_cast<uint8_t>(PixelAt(o.raster, s, x, y)));
    return out;
}

// ---- the plain decoder ------------------------------------------------------------

// The rules step by step: a bit buffer refilled one sub-block at a time, an output
// stack, one pixel stored at a time.
Outcome ReferenceDecode(const Bytes& code, const FrameSetup& s) {
    Outcome out;
    const int width = std::max(s.width, 0), height = std::max(s.height, 0);
    const size_t rowSize = RowSize(s);
    out.raster.assign(rowSize * static_cast<size_t>(height), 0);
    const int64_t size = static_cast<int64_t>(code.size());
    int64_t pos = 0;
    auto report = [&](TProgressStage stage, int percent, const std::string& msg) {
        if (s.listen) out.events.push_back({stage, percent, msg});
    };
    report(TProgressStage::psStarting, 0, "");
    try {
        std::vector<uint16_t> prefix(4096, 0), suffix(4096, 0), stack;
        if (pos >= size) throw EReadError(SReadError);
        int c = code[static_cast<size_t>(pos++)];
        bool sizeDamaged = false;
        if (c < 2 || c > 9) {
            if (s.damage == dpReject) throw EInvalidGraphicOperation(SCodeSizeNotInRange);
            sizeDamaged = true;
            c = std::max(2, std::min(c, 9));
        }
        out.damaged = sizeDamaged;
        uint8_t buf[300] = {};
        int bitIndex = 0, bitCount = 0;
        int codeWidth = c + 1;
        uint32_t readMask = (1u << codeWidth) - 1;
        const int storedBits = s.bits == 1 || s.bits == 4 ? s.bits : 8;
        const uint32_t pixelMask = (1u << std::min<int>(s.colorBits, storedBits)) - 1;
        const uint32_t clear = 1u << c, end = clear + 1;
        uint32_t nextFree = clear + 2, limit = 1u << codeWidth;
        uint32_t oldCode = 0, firstChar = 0;
        bool full = false, startOfStrings = true;
        int col = 0, row = 0, pass = 0;
        int64_t put = 0;
        const int64_t total = int64_t{width} * height;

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
        auto putPixel = [&](uint32_t value) {
            if (put >= total) return;
            ++put;
            uint8_t* p = out.raster.data() + static_cast<size_t>(height - 1 - row) * rowSize;
            SetRowPixel(p, col, s.bits, value);
            if (++col == width) {
                col = 0;
                row = s.interlaced ? NextInterlacedRow(row, height, pass) : row + 1;
            }
        };
        auto progress = [&] {
            if (size > 0) report(TProgressStage::psRunning, static_cast<int>(std::min<int64_t>(pos * 100 / size, 100)), "");
        };

        while (put < total) {
            const uint32_t cd = nextCode();
            if (cd == 0xFFFF) throw EInvalidGraphicOperation(SReadError);
            if (cd == end) break;
            if (cd == clear) {
                codeWidth = c + 1;
                limit = 1u << codeWidth;
                readMask = limit - 1;
                nextFree = clear + 2;
                full = false;
                startOfStrings = true;
                progress();
                continue;
            }
            if (startOfStrings) {
                firstChar = cd & pixelMask;
                putPixel(firstChar);
                oldCode = cd;
                startOfStrings = false;
                progress();
                continue;
            }
            if (sizeDamaged) break;
            uint32_t current = cd;
            stack.clear();
            if (current >= nextFree) {
                current = oldCode;
                stack.push_back(static_cast<uint16_t>(firstChar));
            }
            bool loop = false;
            while (current >= clear) {
                if (stack.size() > 4096) {
                    if (s.damage == dpReject) throw EInvalidGraphicOperation(SEncodedDataCorrupt);
                    loop = true;
                    break;
                }
                stack.push_back(suffix[current]);
                current = prefix[current];
            }
            if (loop) {
                out.damaged = true;
                break;
            }
            firstChar = current & pixelMask;
            stack.push_back(static_cast<uint16_t>(firstChar));
            while (!stack.empty()) {
                putPixel(stack.back());
                stack.pop_back();
            }
            if (!full) {
                prefix[nextFree] = static_cast<uint16_t>(oldCode);
                suffix[nextFree] = static_cast<uint16_t>(firstChar);
                if (++nextFree >= limit) {
                    if (codeWidth < 12) {
                        ++codeWidth;
                        limit <<= 1;
                        readMask = limit - 1;
                    } else {
                        full = true;
                    }
                }
            }
            oldCode = cd;
            progress();
        }
        out.complete = put >= total;
    } catch (const Exception& e) {
        out.error = e.Message();
        out.damaged = false;
        report(TProgressStage::psEnding, 0, out.error);
        out.position = pos;
        return out;
    }
    report(TProgressStage::psEnding, 100, "");
    out.position = pos;
    return out;
}

Bytes Encode(const Bytes& pixels, int codeSize, size_t blockSize = 255) {
    return generator::EncodeLzw(pixels, {.codeSize = codeSize, .blockSize = blockSize});
}

using generator::PatternedPixels;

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
        const FrameSetup s{.width = 2, .height = height, .interlaced = true, .colorBits = 4};
        const Outcome o = Decode(Encode(pixels, 4), s);
        EXPECT_EQ(o.error, "");
        for (int r = 0; r < height; ++r) EXPECT_EQ(PixelAt(o.raster, s, 0, order[static_cast<size_t>(r)]), r);
    }
}

// ---- the code-stream rules as fixtures ----------------------------------------------

TEST(Decoder, FixturesOfTheCodeRules) {
    struct Case {
        const char* name;
        Bytes code;
        FrameSetup setup;
        Bytes picture;
        std::string error = "";
        bool complete = true;
        // A code no encoder writes was read: one above the next free code, or a
        // string code where only a pixel may come. The decode goes on regardless.
        bool beyondTable = false;
    };
    // A code stream of codes with their widths.
    auto codes = [](uint8_t codeSize, const std::vector<std::pair<uint32_t, int>>& list) {
        Bytes b{codeSize};
        const Bytes sub = SubBlocks(PackCodes(list));
        b.insert(b.end(), sub.begin(), sub.end());
        return b;
    };
    const Bytes onePixelPadded = {2, 2, PackCodes({{4, 3}, {1, 3}})[0], 0, 0};
    const std::vector<Case> cases = {
        {"one pixel", CodeStream(2, {4, 0, 5}, 3), {.colorBits = 1}, {0}},
        // Without a leading Clear the first code is a pixel and adds no entry: code 6
        // is the next free code, the first string "1 1".
        {"no leading Clear", CodeStream(2, {1, 6, 5}, 3), {.width = 3, .colorBits = 2}, {1, 1, 1}},
        {"KwKwK", CodeStream(2, {4, 1, 6, 5}, 3), {.width = 3, .colorBits = 2}, {1, 1, 1}},
        // A code beyond the next free code reads like the next free code.
        {"code above next free", CodeStream(2, {4, 2, 7, 5}, 3), {.width = 3, .colorBits = 2}, {2, 2, 2}, "", true,
         true},
        // Codes below Clear are pixels and strings start at Clear + 2, whatever the
        // colour table's depth: entry 6 is "1 2" with an 8-bit table too.
        {"strings from Clear + 2 under a deeper table", CodeStream(2, {4, 1, 2, 6, 5}, 3), {.width = 4}, {1, 2, 1, 2}},
        {"a string code first is a pixel of its low bits", CodeStream(2, {4, 7, 5}, 3), {.colorBits = 2}, {3}, "",
         true, true},
        // The picture is complete with its last pixel: no End code, no code after it.
        {"complete without End", CodeStream(2, {4, 1, 2, 3}, 3), {.width = 3, .colorBits = 2}, {1, 2, 3}},
        // Four pixels in exactly two bytes: the last code is already 4 bits wide.
        {"two by two without End, no bits left", codes(2, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {0, 4}}),
         {.width = 2, .height = 2, .colorBits = 2}, {0, 1, 2, 0}},
        {"complete with padding", onePixelPadded, {.colorBits = 2}, {1}},
        // Frames that lack pixels: an End code leaves the rest at 0, the end of the
        // data is an error.
        {"End before the last pixel", CodeStream(2, {4, 1, 5}, 3), {.width = 3, .colorBits = 2}, {1, 0, 0}, "", false},
        {"End right after Clear", CodeStream(2, {4, 5, 5}, 3), {.colorBits = 2}, {0}, "", false},
        {"data end before End", CodeStream(3, {8, 1}, 4), {.width = 2, .colorBits = 3}, {1, 0}, "Stream read error", false},
        {"nothing after the code size", Bytes{2}, {.colorBits = 2}, {0}, "Stream read error", false},
        {"a terminator inside the data is passed over",
         [] {
             Bytes b{2};
             const Bytes data = PackCodes({{4, 3}, {1, 3}, {2, 3}, {5, 3}});
             b.insert(b.end(), {1, data[0], 0, 0, static_cast<uint8_t>(data.size() - 1)});
             b.insert(b.end(), data.begin() + 1, data.end());
             b.push_back(0);
             return b;
         }(),
         {.width = 2, .colorBits = 2}, {1, 2}},
        // Indices are cut to the colour table's bits.
        {"indices cut to the table", CodeStream(3, {8, 5, 6, 9}, 4), {.width = 2, .colorBits = 2}, {1, 2}},
        {"a frame without columns stores nothing", CodeStream(2, {4, 1, 1, 5}, 3), {.width = 0, .height = 5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Decode(c.code, c.setup);
        EXPECT_EQ(o.error, c.error);
        EXPECT_FALSE(o.damaged);
        EXPECT_EQ(o.complete, c.complete);
        EXPECT_EQ(o.beyondTable, c.beyondTable);
        EXPECT_EQ(Picture(o, c.setup), c.picture);
    }
}

TEST(Decoder, DamagedData) {
    // Code size 1 is clamped to 2: Clear (4) and the pixel after it still work, the
    // first code that would extend a string stops decoding.
    const Bytes smallSize = CodeStream(1, {4, 1, 4, 1, 2, 5}, 3);
    // Clear, 7 (a pixel), then 6 and 7 as codes not yet in the table make entry 6
    // point to 7 and entry 7 to 6; code 6 then never reaches a pixel.
    Bytes loop = {2};
    const Bytes loopBlocks = SubBlocks(PackCodes({{4, 3}, {7, 3}, {6, 3}, {7, 3}, {6, 4}, {5, 4}}));
    loop.insert(loop.end(), loopBlocks.begin(), loopBlocks.end());
    struct Case {
        const char* name;
        Bytes code;
        FrameSetup setup;
        std::string rejected;
    };
    const std::vector<Case> cases = {
        {"code size 1", smallSize, {.width = 4, .colorBits = 1}, "GIF code size not in range 2 to 9"},
        {"code size 10", CodeStream(10, {1024, 1, 2}, 11), {.width = 3}, "GIF code size not in range 2 to 9"},
        {"a loop in the table", loop, {.width = 20, .colorBits = 1}, "GIF encoded data is corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome tolerated = Decode(c.code, c.setup);
        EXPECT_EQ(tolerated.error, "");
        EXPECT_TRUE(tolerated.damaged);
        EXPECT_FALSE(tolerated.complete);
        FrameSetup strict = c.setup;
        strict.damage = dpReject;
        const Outcome rejected = Decode(c.code, strict);
        EXPECT_EQ(rejected.error, c.rejected);
        if (c.rejected == SEncodedDataCorrupt) {
            EXPECT_EQ(rejected.raster, tolerated.raster);  // what was stored stays
        }
    }
    EXPECT_EQ(Picture(Decode(smallSize, {.width = 4, .colorBits = 1}), {.width = 4}), (Bytes{1, 1, 0, 0}));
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
    const FrameSetup s{.width = pixels + 3, .colorBits = 1};
    const Outcome o = Decode(stream, s);
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.complete);
    const Bytes picture = Picture(o, s);
    EXPECT_EQ(picture[pixels], 0);
    EXPECT_EQ(picture[pixels + 1], 1);
    EXPECT_EQ(picture[pixels + 2], 1);
}

TEST(Decoder, PixelsPackAtOneAndFourBits) {
    const Bytes pixels = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
    EXPECT_EQ(Decode(Encode(pixels, 2), {.width = 10, .bits = 1, .colorBits = 1}).raster, (Bytes{0xB2, 0xC0, 0, 0}));
    EXPECT_EQ(Decode(Encode({15, 1, 7}, 4), {.width = 3, .bits = 4, .colorBits = 4}).raster, (Bytes{0xF1, 0x70, 0, 0}));
}

TEST(Decoder, ProgressIsReportedOnlyToAListener) {
    const Bytes code = Encode({1, 2, 3, 1, 2, 3}, 2, 2);
    const FrameSetup s{.width = 3, .height = 2, .colorBits = 2, .listen = true};
    const Outcome o = Decode(code, s);
    ASSERT_GE(o.events.size(), 3u);
    EXPECT_EQ(o.events.front(), (Event{TProgressStage::psStarting, 0, ""}));
    EXPECT_EQ(o.events.back(), (Event{TProgressStage::psEnding, 100, ""}));
    for (size_t i = 1; i + 1 < o.events.size(); ++i) {
        EXPECT_EQ(o.events[i].stage, TProgressStage::psRunning);
        EXPECT_LE(o.events[i].percent, 100);
    }
    Bytes cut = code;
    cut.resize(cut.size() - 3);
    EXPECT_EQ(Decode(cut, s).events.back(), (Event{TProgressStage::psEnding, 0, "Stream read error"}));
    EXPECT_EQ(Decode({}, s).events, (std::vector<Event>{{TProgressStage::psStarting, 0, ""},
                                                      {TProgressStage::psEnding, 0, "Stream read error"}}));
}

// ---- against the plain decoder ------------------------------------------------------

void ExpectSameAsReference(const Bytes& code, const FrameSetup& s, const std::string& what) {
    const Outcome mine = Decode(code, s);
    const Outcome ref = ReferenceDecode(code, s);
    ASSERT_EQ(mine.error, ref.error) << what;
    ASSERT_EQ(mine.damaged, ref.damaged) << what;
    ASSERT_EQ(mine.complete, ref.complete) << what;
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
        const generator::LzwStyle style{.codeSize = std::max(2, colorBits + static_cast<int>(rng() % 2)),
                                        .leadingClear = rng() % 2 == 0,
                                        .deferClearBy = static_cast<int>(rng() % 3) * 50,
                                        .endCode = rng() % 2 == 0,
                                        .blockSize = 1 + rng() % 255};
        const Bytes code = generator::EncodeLzw(pixels, style);
        const FrameSetup s{.width = width,
                      .height = height,
                      .bits = colorBits == 1 ? 1 : colorBits <= 4 ? 4 : 8,
                      .interlaced = round % 3 == 0,
                      .colorBits = static_cast<uint8_t>(colorBits),
                      .damage = dpReject,
                      .listen = round % 5 == 0,
                      .topDown = round % 2 == 1};
        const std::string what = "round " + std::to_string(round);
        const Outcome mine = Decode(code, s);
        ASSERT_EQ(mine.error, "") << what;
        ASSERT_TRUE(mine.complete) << what;
        if (!s.interlaced) {
            ASSERT_EQ(Picture(mine, s), pixels) << what;
        }
        ExpectSameAsReference(code, s, what);
    }
}

TEST(DecoderAgainstReference, LargePicturesFillAndClearTheTable) {
    std::mt19937 rng(99);
    for (int round = 0; round < 6; ++round) {
        const FrameSetup s{.width = 300 + round * 17, .height = 200, .interlaced = round % 3 == 2, .topDown = round % 2 == 0};
        const Bytes pixels = PatternedPixels(rng, static_cast<size_t>(s.width * s.height), round % 2 ? 256 : 16);
        const Bytes code = generator::EncodeLzw(pixels, {.codeSize = 8, .deferClearBy = round * 100});
        ExpectSameAsReference(code, s, "round " + std::to_string(round));
        if (!s.interlaced) {
            EXPECT_EQ(Picture(Decode(code, s), s), pixels);
        }
    }
}

TEST(DecoderAgainstReference, MutatedAndRandomStreams) {
    std::mt19937 rng(77);
    for (int round = 0; round < 3000; ++round) {
        const int width = static_cast<int>(rng() % 40), height = 1 + static_cast<int>(rng() % 20);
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
            code = generator::EncodeLzw(PatternedPixels(rng, static_cast<size_t>(std::max(width, 1) * height), 1 << cs),
                                        {.codeSize = cs, .leadingClear = rng() % 2 == 0});
            for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips) {
                const size_t at = 2 + rng() % std::max<size_t>(code.size() - 2, 1);
                if (at < code.size()) code[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            if (rng() % 4 == 0) code.resize(rng() % code.size());
        }
        const FrameSetup s{.width = width,
                      .height = height,
                      .bits = std::vector<int>{1, 4, 8, 8}[rng() % 4],
                      .interlaced = rng() % 3 == 0,
                      .colorBits = static_cast<uint8_t>(rng() % 9),
                      .damage = rng() % 2 == 0 ? dpTolerate : dpReject,
                      .listen = rng() % 4 == 0,
                      .topDown = rng() % 2 == 0};
        ExpectSameAsReference(code, s, "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace zelk
