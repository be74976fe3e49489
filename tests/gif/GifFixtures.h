// Small GIF byte fixtures, built block by block so each test shows what it feeds in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "gif/ZelkGIF.h"
#include "tests/support/GifGenerator.h"

namespace zelk::test {

using Bytes = std::vector<uint8_t>;

using generator::Append16;
using generator::PackCodes;
using generator::SubBlocks;

// A code stream (size byte + sub-blocks) of codes all of one width.
inline Bytes CodeStream(uint8_t codeSize, const std::vector<uint32_t>& codes, int width) {
    std::vector<std::pair<uint32_t, int>> packed;
    for (uint32_t c : codes) packed.emplace_back(c, width);
    Bytes out{codeSize};
    const Bytes sub = SubBlocks(PackCodes(packed));
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
}

// Pixels as literal codes, with a Clear often enough that the width never grows.
inline Bytes EncodeLiteral(const Bytes& pixels, uint8_t codeSize) {
    const uint32_t clear = 1u << codeSize;
    const int width = codeSize + 1;
    const size_t perClear = clear - 2;
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i % perClear == 0) codes.push_back(clear);
        codes.push_back(pixels[i]);
    }
    codes.push_back(clear + 1);
    return CodeStream(codeSize, codes, width);
}

// A GIF file block by block.
class GifBuilder {
public:
    GifBuilder& Raw(std::initializer_list<uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    GifBuilder& Raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    GifBuilder& Text(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    // Header and logical screen; with colors, a global table of that many entries
    // (colour i is (i, 2i, 3i) unless given).
    GifBuilder& Start(uint16_t width, uint16_t height, int colors = 2, uint8_t background = 0,
                      const char* signature = "GIF89a") {
        Text(signature);
        Append16(bytes_, width);
        Append16(bytes_, height);
        const uint8_t packed = colors > 0 ? static_cast<uint8_t>(0x80 | 0x70 | (BitsForColorCount(colors) - 1)) : 0x70;
        Raw({packed, background, 0});
        if (colors > 0) Table(colors);
        return *this;
    }
    GifBuilder& Table(int colors, const std::vector<uint32_t>& rgb = {}) {
        for (int i = 0; i < colors; ++i) {
            if (static_cast<size_t>(i) < rgb.size())
                Raw({static_cast<uint8_t>(rgb[i]), static_cast<uint8_t>(rgb[i] >> 8), static_cast<uint8_t>(rgb[i] >> 16)});
            else
                Raw({static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), static_cast<uint8_t>(3 * i)});
        }
        return *this;
    }
    GifBuilder& GraphicControl(uint8_t packed, uint16_t delay, uint8_t transparentIndex) {
        Raw({0x21, 0xF9, 4, packed});
        Append16(bytes_, delay);
        return Raw({transparentIndex, 0});
    }
    GifBuilder& Comment(const std::vector<std::string>& blocks) {
        Raw({0x21, 0xFE});
        return Blocks(blocks);
    }
    GifBuilder& Application(const std::string& identifier11, const std::vector<std::string>& blocks,
                            uint8_t blockSize = 11) {
        Raw({0x21, 0xFF, blockSize});
        Text(identifier11);
        return Blocks(blocks);
    }
    GifBuilder& Loop(uint16_t repeats) {
        return Application("NETSCAPE2.0", {std::string{'\x01', static_cast<char>(repeats & 0xFF),
                                                       static_cast<char>(repeats >> 8)}});
    }
    GifBuilder& PlainText() {
        Raw({0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0});
        return Blocks({"hi"});
    }
    GifBuilder& Blocks(const std::vector<std::string>& blocks) {
        for (const std::string& b : blocks) {
            bytes_.push_back(static_cast<uint8_t>(b.size()));
            Text(b);
        }
        bytes_.push_back(0);
        return *this;
    }
    // Image descriptor (packed as given), then the code stream as is.
    GifBuilder& Image(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t packed,
                      const Bytes& codeStream, const Bytes& localTable = {}) {
        bytes_.push_back(0x2C);
        Append16(bytes_, left);
        Append16(bytes_, top);
        Append16(bytes_, width);
        Append16(bytes_, height);
        bytes_.push_back(packed);
        Raw(localTable);
        return Raw(codeStream);
    }
    // A frame of the given pixels (literal codes at code size max(2, bits)).
    GifBuilder& Frame(uint16_t width, uint16_t height, const Bytes& pixels, uint8_t packed = 0, uint8_t codeSize = 2) {
        return Image(0, 0, width, height, packed, EncodeLiteral(pixels, codeSize));
    }
    GifBuilder& Trailer() { return Raw({0x3B}); }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

inline TMemoryStream StreamOf(const Bytes& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    return s;
}

// Sets AcceptDamagedData for one test and puts it back.
class AcceptDamagedScope {
public:
    explicit AcceptDamagedScope(bool value) : saved_(AcceptDamagedData) { AcceptDamagedData = value; }
    ~AcceptDamagedScope() { AcceptDamagedData = saved_; }
    AcceptDamagedScope(const AcceptDamagedScope&) = delete;
    AcceptDamagedScope& operator=(const AcceptDamagedScope&) = delete;

private:
    bool saved_;
};

// The colour indices of a frame's bitmap, top row first.
inline Bytes FrameIndices(TGIFFrame& frame) {
    TBitmap* bmp = frame.FrameBitmap();
    Bytes out;
    for (int y = 0; y < bmp->Height(); ++y)
        for (int x = 0; x < bmp->Width(); ++x) out.push_back(static_cast<uint8_t>(bmp->Surface()->RawPixel(x, y)));
    return out;
}

}  // namespace zelk::test
