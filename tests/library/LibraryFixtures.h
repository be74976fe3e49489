// Small GIF files for the library's tests, block by block.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tests/support/GifGenerator.h"

namespace zelk::test {

using Bytes = std::vector<std::uint8_t>;

// Builds a complete GIF file in memory. FixtureGif writes the header, colour table and optional
// loop extension, then for each FixtureFrame a graphic control extension, an image descriptor and
// LZW data, and closes with the trailer. Append and Append16 only add at the end, so the order of
// the calls is the order of the file. Frame pixels are table indices in display row order, for
// interlaced frames too.
struct FixtureFrame {
    int left = 0, top = 0, width = 0, height = 0;
    Bytes pixels;
    int transparent = -1;  // -1: none
    int disposal = 1;
    int delayCs = 10;
    bool interlaced = false;
};

inline void Append(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) out.push_back(b);
}

inline void Append16(Bytes& out, int value) {
    Append(out, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

// GIF89a with a global table of 4 colours (red, black, green, black: black at
// indices 1 and 3), looping loopCount times when given.
inline Bytes FixtureGif(int width, int height, const std::vector<FixtureFrame>& frames, int loopCount = -1) {
    Bytes out;
    Append(out, {'G', 'I', 'F', '8', '9', 'a'});
    Append16(out, width);
    Append16(out, height);
    Append(out, {0x81, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0});
    if (loopCount >= 0) {
        Append(out, {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1});
        Append16(out, loopCount);
        out.push_back(0);
    }
    for (const FixtureFrame& f : frames) {
        // Disposal starts at bit 2 and the transparency flag is bit 0: disposal 1 with a
        // transparent index packs to 5, without one to 4.
        const std::uint8_t packed = static_cast<std::uint8_t>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0));
        Append(out, {0x21, 0xF9, 4, packed});
        Append16(out, f.delayCs);
        Append(out, {static_cast<std::uint8_t>(f.transparent >= 0 ? f.transparent : 0), 0, 0x2C});
        Append16(out, f.left);
        Append16(out, f.top);
        Append16(out, f.width);
        Append16(out, f.height);
        out.push_back(f.interlaced ? 0x40 : 0);
        // The interlace flag promises rows in interlaced order, so they are rearranged before
        // compression.
        const Bytes stored = f.interlaced ? generator::InterlaceRows(f.pixels, f.width, f.height) : f.pixels;
        for (std::uint8_t b : generator::EncodeLzw(stored, generator::LzwStyle{.codeSize = 2})) out.push_back(b);
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace zelk::test
