// GIF files written the way other encoders write them, to check our reader
// against: minimum code sizes below the colour table's depth, code streams with
// or without a leading Clear, a Clear put off while the table is full, frames that
// are only part of the screen, frames that end without an End code. Plain code,
// no speed tricks: what it writes is easy to follow.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zelk::generator {

using Bytes = std::vector<uint8_t>;

// Codes of given widths packed least significant bit first.
inline Bytes PackCodes(const std::vector<std::pair<uint32_t, int>>& codes) {
    Bytes out;
    uint64_t acc = 0;
    int bits = 0;
    for (const auto& [code, width] : codes) {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

// Data split into sub-blocks of at most blockSize bytes, then the terminator.
inline Bytes SubBlocks(const Bytes& data, size_t blockSize = 255, bool terminate = true) {
    Bytes out;
    for (size_t i = 0; i < data.size(); i += blockSize) {
        const size_t n = std::min(blockSize, data.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                   data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    if (terminate) out.push_back(0);
    return out;
}

struct LzwStyle {
    int codeSize = 8;
    bool leadingClear = true;
    // With the table full, go on with 12-bit codes for this many codes before the
    // Clear (0: Clear as soon as the table is full).
    int deferClearBy = 0;
    bool endCode = true;
    size_t blockSize = 255;
};

// The code stream of pixels (each below 2^codeSize): the size byte, the codes in
// sub-blocks, the terminator.
inline Bytes EncodeLzw(const Bytes& pixels, const LzwStyle& style) {
    std::vector<std::pair<uint32_t, int>> codes;
    const uint32_t clear = 1u << style.codeSize;
    int width = style.codeSize + 1;
    uint32_t next = clear + 2;
    bool full = false;
    int codesWhileFull = 0;
    std::map<uint32_t, uint32_t> table;
    auto reset = [&] {
        table.clear();
        width = style.codeSize + 1;
        next = clear + 2;
        full = false;
        codesWhileFull = 0;
    };
    // A reader adds each entry one code later, so the width grows one code later.
    auto added = [&] {
        ++next;
        if (next > (1u << width) && width < 12) ++width;
    };
    // (not "emit": Qt defines that word as a macro, and window tests include this header)
    auto putCode = [&](uint32_t code) {
        codes.emplace_back(code, width);
        if (full) ++codesWhileFull;
    };
    if (style.leadingClear) codes.emplace_back(clear, width);
    if (!pixels.empty()) {
        uint32_t s = pixels[0];
        for (size_t i = 1; i < pixels.size(); ++i) {
            const uint32_t key = (s << 8) | pixels[i];
            const auto it = table.find(key);
            if (it != table.end()) {
                s = it->second;
                continue;
            }
            putCode(s);
            if (!full) {
                table[key] = next;
                added();
                full = next == 4096;
            }
            if (full && codesWhileFull >= style.deferClearBy) {
                codes.emplace_back(clear, width);
                reset();
            }
            s = pixels[i];
        }
        putCode(s);
        if (!full) added();
    }
    if (style.endCode) codes.emplace_back(clear + 1, width);
    Bytes out{static_cast<uint8_t>(style.codeSize)};
    const Bytes sub = SubBlocks(PackCodes(codes), style.blockSize);
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
}

// Pixels below colors with runs and repeats, so strings grow long, with some noise.
inline Bytes PatternedPixels(std::mt19937& rng, size_t count, int colors) {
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

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    int localTableBits = 0;  // 0: no local table
    bool interlaced = false;
    Bytes code{};  // size byte, sub-blocks, terminator
};

inline void Append16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A table of 2^bits distinct colours.
inline void AppendTable(Bytes& out, int bits, int salt) {
    for (int i = 0; i < (1 << bits); ++i) {
        out.push_back(static_cast<uint8_t>(i * 37 + salt));
        out.push_back(static_cast<uint8_t>(i * 11 + 2 * salt));
        out.push_back(static_cast<uint8_t>(255 - i));
    }
}

// GIF89a with a global table of 2^globalTableBits colours (0: none) and the frames.
inline Bytes WriteGif(int screenWidth, int screenHeight, int globalTableBits, const std::vector<Frame>& frames) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    Append16(out, static_cast<uint16_t>(screenWidth));
    Append16(out, static_cast<uint16_t>(screenHeight));
    out.push_back(globalTableBits > 0 ? static_cast<uint8_t>(0x80 | 0x70 | (globalTableBits - 1)) : 0);
    out.push_back(0);
    out.push_back(0);
    if (globalTableBits > 0) AppendTable(out, globalTableBits, 0);
    int salt = 1;
    for (const Frame& f : frames) {
        out.insert(out.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});  // a graphic control: 100 ms
        out.push_back(0x2C);
        Append16(out, static_cast<uint16_t>(f.left));
        Append16(out, static_cast<uint16_t>(f.top));
        Append16(out, static_cast<uint16_t>(f.width));
        Append16(out, static_cast<uint16_t>(f.height));
        uint8_t packed = f.interlaced ? 0x40 : 0;
        if (f.localTableBits > 0) packed = static_cast<uint8_t>(packed | 0x80 | (f.localTableBits - 1));
        out.push_back(packed);
        if (f.localTableBits > 0) AppendTable(out, f.localTableBits, salt++);
        out.insert(out.end(), f.code.begin(), f.code.end());
    }
    out.push_back(0x3B);
    return out;
}

// Picture rows in the order an interlaced frame stores them.
inline Bytes InterlaceRows(const Bytes& pixels, int width, int height) {
    Bytes out;
    for (int pass = 0; pass < 4; ++pass) {
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < height; y += kStep[pass])
            out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * width,
                       pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
    }
    return out;
}

struct GeneratedGif {
    std::string name;
    Bytes bytes;
};

// Every combination of: minimum code size 2..8; colour table depth equal to it or
// above it (global or local); with or without a leading Clear; Clear at once or
// put off while the table is full. Each file has a full frame large enough to fill
// the table and a smaller frame placed inside the screen; some end without an End
// code, some are interlaced.
inline std::vector<GeneratedGif> GeneratedGifs() {
    std::vector<GeneratedGif> files;
    std::mt19937 rng(2024);
    int serial = 0;
    for (int codeSize = 2; codeSize <= 8; ++codeSize) {
        std::vector<int> depths = {codeSize, 8};
        if (codeSize == 2) depths.insert(depths.begin(), 1);
        if (codeSize + 2 < 8) depths.push_back(codeSize + 2);
        std::sort(depths.begin(), depths.end());
        depths.erase(std::unique(depths.begin(), depths.end()), depths.end());
        for (int depth : depths) {
            for (bool leadingClear : {true, false}) {
                for (int defer : {0, 300}) {
                    ++serial;
                    const int colors = 1 << std::min(codeSize, depth);
                    LzwStyle style{.codeSize = codeSize, .leadingClear = leadingClear, .deferClearBy = defer};
                    // Noise with runs fills the table at every code size.
                    const int width = 120, height = 150;
                    Frame full{.width = width, .height = height};
                    full.code = EncodeLzw(PatternedPixels(rng, static_cast<size_t>(width) * height, colors), style);
                    // A part of the screen, perhaps interlaced, perhaps without End code.
                    const int w2 = 37, h2 = 21;
                    Frame part{.left = 30, .top = 40, .width = w2, .height = h2, .interlaced = serial % 3 == 0};
                    const Bytes pixels = PatternedPixels(rng, static_cast<size_t>(w2) * h2, colors);
                    LzwStyle partStyle = style;
                    partStyle.endCode = serial % 2 == 0;
                    partStyle.blockSize = 1 + static_cast<size_t>(serial * 37 % 255);
                    part.code = EncodeLzw(part.interlaced ? InterlaceRows(pixels, w2, h2) : pixels, partStyle);
                    const bool local = serial % 4 == 1;
                    if (local) full.localTableBits = part.localTableBits = depth;
                    std::string name = "c";
                    name += std::to_string(codeSize) + "-table" + std::to_string(depth) +
                            (local ? "-local" : "-global") + (leadingClear ? "-clear" : "-noclear") +
                            (defer > 0 ? "-deferred" : "-prompt");
                    files.push_back({name, WriteGif(width, height, local ? 0 : depth, {full, part})});
                }
            }
        }
    }
    return files;
}

}  // namespace zelk::generator
